// What the join needs of one table (`TableNeeds`): the plan's word for it,
// read by the cut that gives it.
#pragma once

#include <cstddef>
#include <vector>

#include "columns.h"

namespace natjoin {

// What the join needs of one table, cut once for every step that reads it.
struct TableNeeds {
  std::size_t table = 0;  // in the catalog's tables
  Columns cell_columns;   // columns whose cells later keys read
  Columns output;         // the columns it gives the result, in order; or none
  struct Key {
    Columns columns;    // the key's columns, in key order
    std::size_t index;  // the index it fills, in the plan's: of each step into
                        // the table by this key
  };
  // Of each index of the table by a key of some columns, in the order of
  // the first step that reads it: one however many steps read it.
  std::vector<Key> keys;
};

}  // namespace natjoin
