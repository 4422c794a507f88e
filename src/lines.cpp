#include "lines.h"

#include <cstring>

namespace natjoin {

void Lines::advance() {
  pending_text_ = rest_;
  pending_ = !rest_.empty();
  if (!pending_) return;
  const void* lf = std::memchr(rest_.data(), '\n', rest_.size());
  const std::size_t length = lf ? static_cast<const char*>(lf) - rest_.data() : rest_.size();
  line_ = without_cr(rest_.substr(0, length));
  // The LF goes too, so a final LF starts no empty line.
  rest_.remove_prefix(lf ? length + 1 : length);
}

std::optional<std::string_view> name_as_schema_line(std::string_view row) {
  if (row.empty() || row.back() != ')') return std::nullopt;
  const std::size_t open = row.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  return row.substr(0, open);
}

}  // namespace natjoin
