#include "warnings.h"

#include <algorithm>
#include <cassert>
#include <tuple>

#include "errors.h"

namespace natjoin {

Warnings::Group& Warnings::group_of(std::string_view kind, std::size_t scope,
                                    std::string_view file) {
  const auto [at, made] = groups_.try_emplace({scope, kind});
  if (made) {
    at->second.file = file;
    at->second.order = groups_.size();
  }
  return at->second;
}

std::vector<std::size_t>::iterator Warnings::latest_shown(Group& group) const {
  return std::max_element(
      group.shown.begin(), group.shown.end(),
      [&](std::size_t a, std::size_t b) { return shown_[a].line < shown_[b].line; });
}

bool Warnings::admit(Group& group, std::size_t line) {
  ++group.count;
  if (group.shown.size() < most_shown_) return true;
  // Full: shown only when it comes before the latest shown.
  if (line < shown_[*latest_shown(group)].line) return true;
  hide(group, line);
  return false;
}

void Warnings::show(Group& group, std::size_t line, std::string text) {
  if (group.shown.size() >= most_shown_) {
    const auto latest = latest_shown(group);
    Shown& displaced = shown_[*latest];
    hide(group, displaced.line);
    displaced.text.clear();
    group.shown.erase(latest);
  }
  group.shown.push_back(shown_.size());
  shown_.push_back({line, std::move(text)});
}

void Warnings::hide(Group& group, std::size_t line) {
  group.first_hidden = std::min(group.first_hidden, line);
  group.last_hidden = std::max(group.last_hidden, line);
}

void Warnings::count_more(std::string_view kind, std::size_t scope, std::size_t line,
                          std::size_t count) {
  if (count == 0) return;
  const auto at = groups_.find({scope, kind});
  assert(at != groups_.end() && at->second.count > at->second.shown.size());  // one not shown
  Group& group = at->second;
  group.count += count;
  hide(group, line);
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
  // Each line to write: its line number, then the warnings shown before the
  // count lines of that line, each in the order it came.
  struct Line {
    std::size_t line, rank, order;
    std::string text;
  };
  std::vector<Line> lines;
  for (std::size_t k = 0; k < shown_.size(); ++k)
    if (!shown_[k].text.empty()) lines.push_back({shown_[k].line, 0, k, shown_[k].text});
  for (const auto& [key, g] : groups_) {
    const std::size_t hidden = g.count - g.shown.size();
    if (hidden == 0) continue;
    std::string text = heading(g.file, g.first_hidden);
    text += std::to_string(hidden);
    text += " more like these on ";
    text += g.first_hidden == g.last_hidden ? "line " + std::to_string(g.first_hidden)
                                            : "lines " + std::to_string(g.first_hidden) + " to " +
                                                  std::to_string(g.last_hidden);
    text += " (";
    text += key.second;
    text += ')';
    lines.push_back({g.first_hidden, 1, g.order, std::move(text)});
  }
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return std::tie(a.line, a.rank, a.order) < std::tie(b.line, b.rank, b.order);
  });
  std::string out;
  for (const Line& line : lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

}  // namespace natjoin
