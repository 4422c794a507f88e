// A table's rows cut once: one pass over its row lines keeps the cells of
// the columns that later steps look up by, the text the output writes for
// the columns it gives the result, and feeds the key of every step whose
// right side it is to that step's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "cut_notes.h"
#include "key_index.h"
#include "row_cut.h"
#include "table_needs.h"
#include "threads.h"

namespace natjoin {

// Every column that a key reads of a table cut as NEEDS says, kept for a
// later step or fed to an index, ascending.
std::vector<std::size_t> key_columns(const TableNeeds& needs);

// The cells and output text of a table's rows.
class TableCut {
 public:
  TableCut() = default;
  // Cuts every row of TABLE, whose row lines lie in INPUT, once, as NEEDS
  // says, and feeds the key NEEDS.keys[U] of every row to INDEXES[U], which
  // it finishes (none when INDEXES is empty: the keys' cells are checked
  // all the same); a large table in runs of rows on the threads PARALLELISM
  // gives, each of which adds the keys of the runs it cut to the indexes,
  // split into parts that the threads fill at once. Adds to NOTES what
  // cutting the rows noticed. The texts' words are the words(TABLE, NEEDS)
  // zero words at ROOM, which outlive the cut, or, when ROOM is null, words
  // of their own.
  TableCut(const Table& table, std::string_view input, const TableNeeds& needs,
           std::span<KeyIndex* const> indexes, CutNotes& notes, const Parallelism& parallelism = {},
           std::uint64_t* room = nullptr);
  // How many words the texts of TABLE cut as NEEDS says take: one a row for
  // each kept column and for the output.
  static std::size_t words(const Table& table, const TableNeeds& needs);
  // The cells of a kept column COLUMN.
  const Texts& cells(std::size_t column) const;
  // The text the output writes for the table's result columns, row by row.
  const Texts& output() const { return output_; }
  Texts& output() { return output_; }

 private:
  class Cutter;
  struct Piece;
  struct CellColumn {
    std::size_t column;
    Texts cells;
  };
  // Of each kept column, in the order first needed; null when none is, as
  // for most tables of a join of many: the cut of such a table is its
  // output texts and a null pointer.
  std::unique_ptr<std::vector<CellColumn>> cell_columns_;
  std::span<CellColumn> cell_columns() const {
    if (!cell_columns_) return {};
    return *cell_columns_;
  }
  // The kept column COLUMN, or null; searched, as cells() is asked once for
  // each column of a step's key.
  const CellColumn* kept(std::size_t column) const;
  Texts output_;
};

// The finished index of TABLE's rows by the key of COLUMNS, cut anew from
// its row lines in INPUT: for a step whose table indexes late (above), or a
// cross product, whose key of no columns needs no cut.
std::shared_ptr<KeyIndex> index_rows(const Table& table, std::span<const std::size_t> columns,
                                     std::string_view input);

}  // namespace natjoin
