// Relations: a table as read, or the join of several, held as row numbers
// into the tables as read.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "big_array.h"
#include "catalog.h"

namespace natjoin {

// Row numbers of one source table, one for each row of a relation.
using RowNumbers = BigArray<std::uint32_t>;

// One table that a relation's rows refer to.
struct Source {
  std::size_t table = 0;  // in the catalog's tables
  // Which row of the table each row of the relation refers to: exactly as
  // many numbers as the relation has rows. Null when row r is the table's
  // row r. Held apart, so that a step whose rows keep their order moves
  // them to its result instead of copying them.
  std::shared_ptr<const RowNumbers> rows;
};

// Where a column's cells come from: a column of one source's table.
struct ColumnSource {
  std::uint32_t source;  // index into Relation::sources
  std::uint32_t column;  // column of that source's table
};

// A table as read, or a join of tables. Its columns stand grouped by source,
// sources in order: every column of source 0 first, then those of source 1,
// and so on; a source gives at least one column.
struct Relation {
  std::vector<Source> sources;
  std::vector<ColumnSource> columns;           // in column order
  std::vector<std::string_view> declarations;  // in column order
  std::size_t rows = 0;

  // The row of source SOURCE that row ROW refers to.
  std::uint32_t row_of(std::size_t row, std::size_t source) const {
    assert(row < rows && source < sources.size());
    const Source& s = sources[source];
    return s.rows ? (*s.rows)[row] : static_cast<std::uint32_t>(row);
  }
  // Whether the layout above holds for the tables of CATALOG; for assertions.
  bool well_formed(const Catalog& catalog) const;
};

// The relation of table TABLE of CATALOG as read.
Relation table_relation(const Catalog& catalog, std::size_t table);

}  // namespace natjoin
