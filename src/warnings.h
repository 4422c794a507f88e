// Warnings: likely mistakes in an input that the format accepts all the
// same. They are gathered while the input is read, the join planned and run,
// and shown at the end: they never change the output or the exit status, and
// a run that fails shows those found so far before its error.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace natjoin {

class Warnings {
 public:
  // How many warnings of one kind are shown for one table (or for the join
  // line); the rest are counted in one line.
  static constexpr std::size_t shown_per_kind = 3;

  // Adds "natjoin: FILE:LINE: warning: WHAT()" for LINE, inside the table
  // whose schema line is SCOPE (1 for the join line, 0 for the whole
  // file); "natjoin: FILE: warning: WHAT()" for LINE 0, a warning of the
  // file as the command line names it. KIND, a string that
  // outlives the collector, names the kind in the plural ("rows with more
  // fields than attributes") for the count of those not shown; WHAT is
  // called only for a warning that is shown.
  template <class What>
  void add(std::string_view kind, std::size_t scope, std::string_view file, std::size_t line,
           What&& what) {
    if (admit(kind, scope, file, line)) shown_.push_back(heading(file, line) + what());
  }

  // Counts COUNT more warnings of KIND in SCOPE that are not shown, the last
  // on LINE: for a caller that kept only the first few of many, and added
  // one more than are shown.
  void count_more(std::string_view kind, std::size_t scope, std::size_t line, std::size_t count);

  bool empty() const { return shown_.empty(); }
  // How many warnings were added, those counted but not shown included.
  std::size_t count() const;
  // Every warning in the order added, each line ending in LF; in place of
  // the warnings of a kind past the first few, one line that counts them.
  std::string text() const;

 private:
  // The warnings of one kind in one scope.
  struct Group {
    std::size_t count = 0;       // added so far
    std::size_t summary = 0;     // where in shown_ the count of the rest goes
    std::size_t first_line = 0;  // of those not shown
    std::size_t last_line = 0;
  };
  // Whether a warning of KIND in SCOPE on LINE is shown; counts it when not.
  bool admit(std::string_view kind, std::size_t scope, std::string_view file, std::size_t line);
  static std::string heading(std::string_view file, std::size_t line);

  std::vector<std::string> shown_;  // a group's count line holds its heading only, until text()
  std::map<std::pair<std::size_t, std::string_view>, Group> groups_;  // by scope and kind
};

}  // namespace natjoin
