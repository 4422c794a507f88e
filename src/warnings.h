// Warnings: likely mistakes in an input that the format accepts all the
// same. They are gathered while the input is read, the join planned and run,
// and shown at the end, sorted by line: they never change the output or the
// exit status, and a run that fails shows those found so far before its
// error.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace natjoin {

class Warnings {
 public:
  // How many warnings of one kind are shown for one table (or for the join
  // line) unless every one is asked for; the rest are counted in one line.
  static constexpr std::size_t shown_per_kind = 3;

  // With ALL, every warning is shown and none is summed up.
  explicit Warnings(bool all = false)
      : most_shown_(all ? std::numeric_limits<std::size_t>::max() : shown_per_kind) {}

  // How many warnings of one kind are shown for one scope.
  std::size_t most_shown() const { return most_shown_; }

  // Adds "natjoin: FILE:LINE: warning: WHAT()" for LINE, inside the table
  // whose schema line is SCOPE (1 for the join line, 0 for the whole
  // file); "natjoin: FILE: warning: WHAT()" for LINE 0, a warning of the
  // file as the command line names it, which comes first. KIND, a string
  // that outlives the collector, names the kind in the plural ("rows with
  // more fields than attributes") for the count of those not shown. Of a
  // kind in a scope, the warnings of the earliest lines are shown, whatever
  // the order they come in; WHAT is called only for a warning that is shown
  // when it comes.
  template <class What>
  void add(std::string_view kind, std::size_t scope, std::string_view file, std::size_t line,
           What&& what) {
    Group& group = group_of(kind, scope, file);
    if (admit(group, line)) show(group, line, heading(file, line) + what());
  }

  // Counts COUNT more warnings of KIND in SCOPE that are not shown, the last
  // on LINE and none before the last one added: for a caller that kept only
  // the first few of many, and added one more than are shown.
  void count_more(std::string_view kind, std::size_t scope, std::size_t line, std::size_t count);

  bool empty() const { return groups_.empty(); }
  // How many warnings were added, those counted but not shown included.
  std::size_t count() const;
  // Every warning shown, by line (those of one line in the order added),
  // each ending in LF; for a kind with more than are shown, one line that
  // counts the rest, where the first of them would stand.
  std::string text() const;

 private:
  // The warnings of one kind in one scope.
  struct Group {
    std::string file;                                                    // named by its count line
    std::size_t count = 0;                                               // added so far
    std::vector<std::size_t> shown;                                      // in shown_
    std::size_t first_hidden = std::numeric_limits<std::size_t>::max();  // of those not shown
    std::size_t last_hidden = 0;
    std::size_t order = 0;  // of its first warning, among the groups
  };
  struct Shown {
    std::size_t line;
    std::string text;  // empty once a warning of an earlier line took its place
  };
  Group& group_of(std::string_view kind, std::size_t scope, std::string_view file);
  // Counts a warning of GROUP on LINE; whether it is shown.
  bool admit(Group& group, std::size_t line);
  // Shows TEXT, on LINE, in GROUP, in place of the latest shown when the
  // group shows as many as it may.
  void show(Group& group, std::size_t line, std::string text);
  static void hide(Group& group, std::size_t line);
  // Of the warnings GROUP shows, the one of the latest line (the first
  // added of those of that line).
  std::vector<std::size_t>::iterator latest_shown(Group& group) const;
  static std::string heading(std::string_view file, std::size_t line);

  std::size_t most_shown_;
  std::vector<Shown> shown_;                                          // in the order added
  std::map<std::pair<std::size_t, std::string_view>, Group> groups_;  // by scope and kind
};

}  // namespace natjoin
