// Relations: a table as read, or the join of several, held as row numbers
// into the tables as read.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "big_array.h"
#include "catalog.h"

namespace natjoin {

// Row numbers of one source table, one for each row of a relation.
using RowNumbers = BigArray<std::uint32_t>;

// One table that a relation's rows refer to.
struct Source {
  std::uint32_t table = 0;  // in the catalog's tables
  std::uint32_t level = 0;
  // Which row of the table each row of level LEVEL of the relation refers
  // to: exactly as many numbers as that level has rows. Null when row r is
  // the table's row r. Held apart, so that a step whose rows keep their
  // order moves them to its result instead of copying them.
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
//
// A join whose rows do not keep the order of its left side's need not
// gather every source's row numbers anew: it may leave a source where it is,
// on a lower *level*, and reach it through the levels above. Level k + 1's
// rows are rows of level k, as levels[k] says; the relation's own rows are
// level levels.size().
struct Relation {
  std::vector<Source> sources;
  std::vector<ColumnSource> columns;  // in column order
  std::size_t rows = 0;
  std::vector<std::shared_ptr<const RowNumbers>> levels;
  std::vector<std::size_t> level_rows;  // how many rows each level below the relation's has

  std::size_t top() const { return levels.size(); }
  // The row of source SOURCE that row ROW refers to.
  std::uint32_t row_of(std::size_t row, std::size_t source) const {
    assert(row < rows && source < sources.size());
    const Source& s = sources[source];
    for (std::size_t level = top(); level > s.level; --level) row = (*levels[level - 1])[row];
    return s.rows ? (*s.rows)[row] : static_cast<std::uint32_t>(row);
  }
  // The sources from the highest level to the lowest, for rows_of().
  std::vector<std::uint32_t> sources_by_level() const;
  // The row of every source that row ROW refers to, into OUT[source], in one
  // walk down the levels; BY_LEVEL is sources_by_level().
  void rows_of(std::size_t row, const std::vector<std::uint32_t>& by_level,
               std::uint32_t* out) const {
    std::size_t level = top();
    for (const std::uint32_t source : by_level) {
      const Source& s = sources[source];
      for (; level > s.level; --level) row = (*levels[level - 1])[row];
      out[source] = s.rows ? (*s.rows)[row] : static_cast<std::uint32_t>(row);
    }
  }
  // Makes the relation's rows those LEFT names, in its order: new row k is
  // row LEFT[k]. A source that KEEP(source) holds is gathered anew at the
  // top, every other stays where it is, one level further down; every
  // source a caller keeps must be at the top already. Levels below the
  // lowest source, which no row is followed down to any more, are let go.
  template <class Keep>
  void pick_rows(RowNumbers left, Keep&& keep) {
    for (std::size_t s = 0; s < sources.size(); ++s)
      if (keep(s)) gather(s, left);
    levels.push_back(std::make_shared<RowNumbers>(std::move(left)));
    level_rows.push_back(rows);
    rows = levels.back()->size();
    drop_unreached_levels();
  }
  // Adds source TABLE of CATALOG, whose row ROWS[k] row k refers to, and its
  // columns COLUMNS, in that order.
  // Rows that are the table's own, row k its row k, are not kept.
  void add_source(const Catalog& catalog, std::size_t table, RowNumbers rows_of_table,
                  std::span<const std::size_t> columns);
  // Whether the layout above holds for the tables of CATALOG; for assertions.
  bool well_formed(const Catalog& catalog) const;

 private:
  // Gives source SOURCE, at the top, its rows for the rows LEFT names, one
  // level above.
  void gather(std::size_t source, const RowNumbers& left);
  // Lets go of the levels below every source's, renumbering the rest.
  void drop_unreached_levels();
};

// The relation of table TABLE of CATALOG as read.
Relation table_relation(const Catalog& catalog, std::size_t table);

}  // namespace natjoin
