#include "warnings.h"

#include <cassert>

#include "errors.h"

namespace natjoin {

bool Warnings::admit(std::string_view kind, std::size_t scope, std::string_view file,
                     std::size_t line) {
  Group& group = groups_[{scope, kind}];
  if (++group.count <= shown_per_kind) return true;
  if (group.count == shown_per_kind + 1) {
    group.summary = shown_.size();
    group.first_line = line;
    shown_.push_back(heading(file, line));  // the count follows once it is known
  }
  group.last_line = line;
  return false;
}

void Warnings::count_more(std::string_view kind, std::size_t scope, std::size_t line,
                          std::size_t count) {
  if (count == 0) return;
  Group& group = groups_[{scope, kind}];
  assert(group.count > shown_per_kind);  // the count's line is in place
  group.count += count;
  group.last_line = line;
}

std::string Warnings::heading(std::string_view file, std::size_t line) {
  std::string where;
  if (line != 0) {
    where = ":";
    where += std::to_string(line);
  }
  std::string out = message_prefix(file, where);
  out += "warning: ";
  return out;
}

std::size_t Warnings::count() const {
  std::size_t total = 0;
  for (const auto& entry : groups_) total += entry.second.count;
  return total;
}

std::string Warnings::text() const {
  std::vector<std::string> lines = shown_;
  for (const auto& [key, g] : groups_) {
    if (g.count <= shown_per_kind) continue;
    std::string& line = lines[g.summary];
    line += std::to_string(g.count - shown_per_kind);
    line += " more like these on ";
    line += g.first_line == g.last_line
                ? "line " + std::to_string(g.first_line)
                : "lines " + std::to_string(g.first_line) + " to " + std::to_string(g.last_line);
    line += " (";
    line += key.second;
    line += ')';
  }
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace natjoin
