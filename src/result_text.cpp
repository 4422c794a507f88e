#include "result_text.h"

#include <algorithm>
#include <utility>

#include "copy.h"
#include "lines.h"

namespace natjoin {

bool needs_quotes(std::string_view value) {
  if (value.empty()) return false;
  // A blank or CR at an end would be read as a blank outside the value's
  // apostrophes, or as part of the line end; a value between double quotes
  // as a mistake.
  const auto at_an_end = [](char c) { return is_blank(c) || c == '\r'; };
  return value.find_first_of(",'") != std::string_view::npos || at_an_end(value.front()) ||
         at_an_end(value.back()) || between(value, '"');
}

void append_value(std::string& out, std::string_view value, bool quoted) {
  if (!quoted && !needs_quotes(value)) {
    out.append(value);
    return;
  }
  out.push_back('\'');
  for (std::size_t at = 0;;) {
    const std::size_t next = std::min(value.find('\'', at), value.size());
    out.append(value.substr(at, next - at));
    if (next == value.size()) break;
    out.append("''");
    at = next + 1;
  }
  out.push_back('\'');
}

OutputForm::OutputForm(std::vector<std::size_t> chosen, std::vector<char> quotes)
    : columns(std::move(chosen)), quoted(std::move(quotes)), side_by_side(!columns.empty()) {
  // Columns 2, 3, 4 are side by side; 2, 4 or 3, 2 are not. An empty choice stays false, which
  // keeps output_text() from calling front() on no columns.
  for (std::size_t k = 0; k < columns.size(); ++k)
    side_by_side = side_by_side && columns[k] == columns[0] + k;
}

OutputForm form_of(std::span<const std::string_view> declarations,
                   std::span<const std::size_t> columns) {
  std::vector<char> quotes;
  quotes.reserve(columns.size());
  for (const std::size_t c : columns) quotes.push_back(written_in_quotes(declarations[c]));
  return OutputForm({columns.begin(), columns.end()}, std::move(quotes));
}

std::string_view output_text(std::string_view line, const Field* fields, const OutputForm& form,
                             std::string& scratch, bool look) {
  const std::vector<std::size_t>& columns = form.columns;
  // Side by side, each field written as the output writes it: the line's own
  // text from the first field to the last. (A row worth a look may hold a
  // bare field that the output quotes.)
  if (form.side_by_side) {
    const Field* const first = fields + columns.front();
    const std::size_t count = columns.size();
    std::size_t k = 0;
    while (k < count && written_as_output(first[k], form.quoted[k] != 0)) ++k;
    // A bare field of a bare column that needs quotes all the same.
    const auto quoted_all_the_same = [&](std::size_t j) {
      return !form.quoted[j] && first[j].apostrophes == 0 && needs_quotes(first[j].text(line));
    };
    if (look && k == count) [[unlikely]]
      for (std::size_t j = 0; j < count && k == count; ++j)
        if (quoted_all_the_same(j)) k = j;
    if (k == count) return line.substr(first->begin, first[count - 1].end - first->begin);
  }
  std::string& text = scratch;
  text.clear();
  std::string value_scratch;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (k) text.push_back(between_cells);
    append_value(text, cell_value(line, fields[columns[k]], value_scratch), form.quoted[k] != 0);
  }
  return text;
}

std::size_t join_cells(std::span<const std::string_view> texts, std::string& out) {
  out.clear();
  for (std::size_t s = 0; s < texts.size(); ++s) {
    if (s) out.push_back(between_cells);
    out.append(texts[s]);
  }
  return out.size();
}

LineEnds line_ends_of(const Texts& texts, std::size_t count) {
  LineEnds lines;
  std::size_t bytes = word_slack;
  // Two more bytes for each text, its between_cells and its line_end: ab and then an empty text
  // take 4 and 2 bytes, so their ends are 4 and 6.
  for (std::size_t k = 0; k < count; ++k) bytes += texts[k].size() + 2;
  lines.text = BigArray<char>(bytes);
  lines.ends = BigArray<std::uint64_t>(count);
  char* p = lines.text.data();
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view text = texts[k];
    *p++ = between_cells;
    copy_bytes(p, text.data(), text.size());
    p += text.size();
    *p++ = line_end;
    lines.ends[k] = static_cast<std::uint64_t>(p - lines.text.data());
  }
  return lines;
}

}  // namespace natjoin
