// Likeness: declarations that differ, yet most likely name one attribute
// typed two ways. A step whose sides share no declaration is a cross product;
// when one side's declaration is like one of the other's, the author most
// likely meant them to be shared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "number_index.h"

namespace natjoin {

// TEXT with its ASCII capitals made small.
std::string folded(std::string_view text);

// The name of a declaration's attribute: its first word.
std::string_view attribute_name(std::string_view declaration);

// The declarations of one side of a join step, columns from 0 on, indexed by
// the ways in which another declaration can be like one of them. What a
// lookup costs follows the declaration looked up, not the columns held.
// Nothing is indexed before the first lookup: a join without a cross product
// costs nothing here.
class Likeness {
 public:
  // How a declaration is like one of the columns.
  struct Match {
    std::size_t column;  // the earliest column it is like
    std::string how;     // how the two differ, naming both, as a warning ends
  };

  // The columns are DECLARATIONS, which stay in place while the Likeness is
  // used, and to which columns are only added.
  explicit Likeness(const std::vector<std::string_view>& declarations)
      : declarations_(declarations) {}
  // The earliest column that DECLARATION, equal to none of them, is like:
  // the same attribute name with another type; the same text but for
  // letter case, blanks and underscores; or attribute names of three or more
  // characters (so folded and squeezed) one character apart: one added,
  // dropped, changed, or two side by side swapped. Indexes the columns added
  // since the last lookup first.
  std::optional<Match> find(std::string_view declaration);

 private:
  // The ways a column is indexed, each keeping the earliest column of a key.
  enum Way : std::size_t {
    by_name,      // its attribute name
    by_squeezed,  // the declaration folded, without blanks and underscores
    by_varied,    // its squeezed name
    // Its squeezed name less a character that is no digit, and where that
    // stood: the earliest columns of the first two names of a key. Of the
    // names of a key it looks up, a lookup is one apart from all but one at
    // most (its own name, or its own with a letter doubled before a digit),
    // so the earlier of those two that is one apart is the earliest of all.
    by_dropped,
    ways
  };
  // Whether KEY is one of the keys column COLUMN gives in WAY.
  bool gives(Way way, std::uint32_t column, std::string_view key) const;
  void add_key(Way way, std::string_view key, std::size_t column);
  std::optional<std::uint32_t> find_key(Way way, std::string_view key) const;
  // Adds column COLUMN, of squeezed name NAME, to the by_dropped key KEY.
  void add_dropped(std::string_view key, std::size_t column, std::string_view name);
  // Calls EACH(column) for the columns of the by_dropped key KEY.
  template <class Each>
  void for_each_dropped(std::string_view key, Each&& each) const;
  // Adds the keys of the columns not yet indexed.
  void index_new_columns();

  const std::vector<std::string_view>& declarations_;
  std::size_t indexed_ = 0;  // the columns indexed, from 0 on
  NumberIndex by_[ways];
};

}  // namespace natjoin
