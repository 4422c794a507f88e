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
  // How alike two declarations that differ are, the closest first.
  enum class Closeness {
    same_name,     // one attribute name, the declarations otherwise apart
    one_way,       // the same text but for letter case, or blanks, or underscores
    several_ways,  // the same text but for more than one of these
    one_apart,     // attribute names of three or more characters, folded and
                   // squeezed, one character apart: one added, dropped, changed,
                   // or two side by side swapped, but never a digit
  };
  // How a declaration is like one of the columns.
  struct Match {
    std::size_t column;
    Closeness closeness;
    std::string how;  // how the two differ, naming both, as a warning ends
  };

  // The columns are DECLARATIONS, which stay in place while the Likeness is
  // used, and to which columns are only added.
  explicit Likeness(const std::vector<std::string_view>& declarations)
      : declarations_(declarations) {}
  // The column closest to DECLARATION, equal to none of them, of those it is
  // like, and of those as close the earliest: the same for any order of the
  // columns but where two are as close. Indexes the columns added since the
  // last lookup first.
  std::optional<Match> find(std::string_view declaration);

  // How alike HELD and DECLARATION, which differ, are, if they are.
  static std::optional<Closeness> closeness(std::string_view held, std::string_view declaration);
  // Whether A is to be named before B: closer, or as close and of an earlier
  // column.
  static bool before(const Match& a, const Match& b) {
    return a.closeness != b.closeness ? a.closeness < b.closeness : a.column < b.column;
  }

 private:
  // The ways a column is indexed, each keeping the earliest column of a key.
  // Each key of the indexes begins with its way, in one byte.
  enum Way : char {
    by_name,      // its attribute name
    by_squeezed,  // the declaration folded, without blanks and underscores
    // The declaration with its capitals made small, without blanks, without
    // underscores: only for the columns of a squeezed key after its first,
    // which a lookup of the key finds.
    by_folded,
    by_unblanked,
    by_unscored,
    by_varied,  // its squeezed name
    // Its squeezed name less a character that is no digit, and where that
    // stood: the earliest columns of the first two names of a key. Of the
    // names of a key it looks up, a lookup is one apart from all but one at
    // most (its own name, or its own with a letter doubled before a digit),
    // so the earlier of those two that is one apart is the earliest of all.
    by_dropped,
  };
  // The key of WAY and TEXT, with ROOM for more bytes.
  static std::string key(Way way, std::string_view text, std::size_t room = 0);
  // The one key a declaration gives in WAY, any way but by_dropped: nothing
  // for a name too short or too long to be varied.
  static std::optional<std::string> key_of(Way way, std::string_view declaration);
  // The by_dropped key of NAME less its character at I: I is its last byte.
  static std::string dropped(std::string_view name, std::size_t i);
  // Whether KEY is one of the keys column COLUMN gives.
  bool gives(std::uint32_t column, std::string_view key) const;
  // Adds COLUMN to KEY, unless a column holds it: returns the column that
  // holds it.
  std::uint32_t add_key(std::string_view key, std::size_t column);
  // Adds the keys of by_folded, by_unblanked and by_unscored of COLUMN.
  void add_one_way_keys(std::uint32_t column);
  std::optional<std::uint32_t> find_key(std::string_view key) const;
  // Adds column COLUMN, of squeezed name NAME, to the by_dropped key KEY.
  void add_dropped(std::string_view key, std::size_t column, std::string_view name);
  // Calls EACH(column) for the columns of the by_dropped key KEY.
  template <class Each>
  void for_each_dropped(std::string_view key, Each&& each) const;
  // Adds the keys of the columns not yet indexed.
  void index_new_columns();

  const std::vector<std::string_view>& declarations_;
  std::size_t indexed_ = 0;  // the columns indexed, from 0 on
  // The keys of by_dropped, and those of every other way, one a column: a
  // table of many ways has less room to spare than one of each, and the
  // lookups of whole names keep to the smaller table.
  NumberIndex dropped_keys_, other_keys_;
  NumberIndex& keys_of(std::string_view key) {
    return key.front() == by_dropped ? dropped_keys_ : other_keys_;
  }
  const NumberIndex& keys_of(std::string_view key) const {
    return key.front() == by_dropped ? dropped_keys_ : other_keys_;
  }
};

}  // namespace natjoin
