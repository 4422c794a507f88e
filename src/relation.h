// Relations: a table as read, or the join of several, held as row numbers
// into the tables as read; and the cursor that reads a relation's cells.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "big_array.h"
#include "catalog.h"

namespace natjoin {

// Row numbers of one source table, one for each row of a relation.
using RowNumbers = BigArray<std::uint32_t>;

// One table that a relation's rows refer to.
struct Source {
  const Table* table = nullptr;
  // Which row of TABLE each row of the relation refers to: exactly as many
  // numbers as the relation has rows. Null when row r is the table's row r.
  // Shared between relations that refer to the same rows.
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
  // Whether the layout above holds; for assertions.
  bool well_formed() const;
};

// The relation of one table as read.
Relation table_relation(const Table& table);

// Reads some columns of a relation's rows. Each source row is cut once, at the
// first look at one of its cells, and only as far as the columns asked for.
class RowCursor {
 public:
  // Reads columns COLUMNS of RELATION; cell(k) is column COLUMNS[k].
  RowCursor(const Relation& relation, std::span<const std::size_t> columns);
  // Moves to row ROW.
  void at(std::size_t row) {
    assert(row < relation_.rows);
    row_ = row;
  }
  // The value of the K-th column asked for, in the current row.
  std::string_view cell(std::size_t k) {
    const Wanted& wanted = wanted_[k];
    Split& split = splits_[wanted.split];
    const std::uint32_t id = relation_.row_of(row_, split.source);
    if (!split.loaded || split.id != id) load(split, id);
    return split.cells[wanted.column];
  }
  std::size_t width() const { return wanted_.size(); }

 private:
  struct Wanted {
    std::size_t split;   // which of splits_ holds it
    std::size_t column;  // column of that source's table
  };
  // One source row, cut into cells.
  struct Split {
    std::size_t source = 0;
    std::size_t fields = 0;  // how many cells to cut: past the widest column asked for
    std::vector<std::string_view> cells;
    std::string scratch;  // values that lost an inner apostrophe
    std::uint32_t id = 0;
    bool loaded = false;
  };
  void load(Split& split, std::uint32_t id);

  const Relation& relation_;
  std::vector<Wanted> wanted_;
  std::vector<Split> splits_;  // one for each source asked for
  std::size_t row_ = 0;
};

// 0, 1, ..., N - 1: every column of a relation of N columns.
std::vector<std::size_t> every_column(std::size_t n);

}  // namespace natjoin
