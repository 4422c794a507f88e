// A table's rows cut once: one pass over its row lines keeps the cells of
// the columns that later steps look up by, the text the output writes for
// the columns it gives the result, and feeds the key of every step whose
// right side it is to that step's index.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "columns.h"
#include "key_index.h"
#include "lines.h"
#include "result_text.h"
#include "row_cut.h"
#include "threads.h"
#include "warnings.h"

namespace natjoin {

// Rows of a table that a warning tells of, noted as the table is cut: the
// first few, one more than a warning shows, and how many in all.
struct Sightings {
  static constexpr std::size_t kept = Warnings::shown_per_kind + 1;
  struct Sighting {
    std::size_t row, column;
  };
  std::vector<Sighting> first;  // at most `kept`, in row order
  std::size_t count = 0;        // rows seen in all
  std::size_t last_row = 0;

  // Adds the rows OTHER saw, all of them past these.
  void add(const Sightings& other) {
    if (other.count == 0) return;
    for (const Sighting& seen : other.first)
      if (first.size() < kept) first.push_back(seen);
    count += other.count;
    last_row = other.last_row;
  }
  // Notes row ROW, for its field COLUMN.
  [[gnu::noinline]] void note(std::size_t row, std::size_t column) {
    if (first.size() < kept) first.push_back({row, column});
    ++count;
    last_row = row;
  }
};

// What cutting a table's rows noticed that a warning may tell.
struct CutNotes {
  Sightings blank_edges;       // rows whose key fields begin or end in a blank
  Sightings lost_apostrophes;  // rows with a field read with an apostrophe dropped

  bool empty() const { return blank_edges.count == 0 && lost_apostrophes.count == 0; }
  // Adds the rows OTHER saw, all of them past these.
  void add(const CutNotes& other) {
    blank_edges.add(other.blank_edges);
    lost_apostrophes.add(other.lost_apostrophes);
  }

  // Notes row ROW, cut into N FIELDS, when the field of one of KEY_COLUMNS
  // begins or ends in a blank, and, when cut_fields said SLOW, when reading a
  // field drops an apostrophe.
  void check(std::string_view line, const Field* fields, std::size_t n,
             std::span<const std::size_t> key_columns, std::size_t row, bool slow) {
    for (const std::size_t c : key_columns) {
      const Field& f = fields[c];
      if (f.begin == f.end) continue;
      // A blank is at most ' ': one comparison an end rules most fields out.
      const auto first = static_cast<unsigned char>(line[f.begin]);
      const auto last = static_cast<unsigned char>(line[f.end - 1]);
      if ((first > ' ' && last > ' ') || (!is_blank(line[f.begin]) && !is_blank(line[f.end - 1])))
          [[likely]]
        continue;
      blank_edges.note(row, c);
      break;
    }
    if (slow) [[unlikely]]
      check_apostrophes(line, fields, n, row);
  }

 private:
  [[gnu::noinline]] void check_apostrophes(std::string_view line, const Field* fields,
                                           std::size_t n, std::size_t row) {
    for (std::size_t c = 0; c < n; ++c)
      if (loses_apostrophe(line, fields[c])) {
        lost_apostrophes.note(row, c);
        return;
      }
  }
};

// Warns of the rows of TABLE that NOTES tell of.
void warn_about(const Table& table, const CutNotes& notes, std::string_view file,
                Warnings& warnings);

// What the join needs of one table, cut once for every step that reads it.
struct TableNeeds {
  std::size_t table = 0;  // in the catalog's tables
  Columns cell_columns;   // columns whose cells later keys read
  Columns output;         // the columns it gives the result, in order; or none
  struct Key {
    Columns columns;   // the key's columns, in key order
    std::size_t step;  // the join step whose right side the table is
  };
  std::vector<Key> keys;  // of each such step with a key of some columns, in step order
};

// Whether the steps whose right side is a table of ROWS rows make its index
// themselves, from its row lines (index_rows), rather than take the one its
// cut filled: a table of one batch of rows or fewer, whose index would cost
// more than its rows, and take that room from its cut to the end of the run.
inline bool indexed_at_step(std::size_t rows) { return rows <= KeyBatch::most; }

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
  // cutting the rows noticed.
  TableCut(const Table& table, std::string_view input, const TableNeeds& needs,
           std::span<KeyIndex* const> indexes, CutNotes& notes,
           const Parallelism& parallelism = {});
  // The cells of a kept column COLUMN.
  const Texts& cells(std::size_t column) const;
  // The text the output writes for the table's result columns, row by row.
  const Texts& output() const { return output_; }
  Texts& output() { return output_; }

 private:
  class Cutter;
  struct Run;
  struct CellColumn {
    std::size_t column;
    Texts cells;
  };
  std::vector<CellColumn> cell_columns_;  // of each kept column, in the order first needed
  // The kept column COLUMN, or null; searched, as cells() is asked once for
  // each column of a step's key.
  const CellColumn* kept(std::size_t column) const;
  Texts output_;
};

// The finished index of TABLE's rows by the key of COLUMNS, cut anew from
// its row lines in INPUT: for a step whose table indexes late (above), or a
// cross product, whose key of no columns needs no cut.
std::unique_ptr<KeyIndex> index_rows(const Table& table, std::span<const std::size_t> columns,
                                     std::string_view input);

// Cuts single rows for the steps that read a table's rows as they come: the
// cells of some columns and the output text of every column, in one pass
// over each row.
class RowCutter {
 public:
  // Cuts rows of a table of DECLARATIONS for the cells of KEY_COLUMNS.
  RowCutter(const std::vector<std::string_view>& declarations,
            std::span<const std::size_t> key_columns);
  // Cuts LINE, row ROW: its key goes to BATCH, hashed as INDEX hashes,
  // unless BATCH is null; returns its output text, which lasts until SLOT,
  // below KeyBatch::most, is used again.
  std::string_view cut(std::string_view line, std::size_t row, KeyBatch* batch,
                       const KeyIndex* index, std::size_t slot);
  // What cutting the rows so far noticed.
  const CutNotes& notes() const { return notes_; }

 private:
  std::vector<std::size_t> key_columns_;
  OutputForm form_;
  std::vector<Field> fields_;
  std::string value_scratch_;
  std::vector<std::string> text_scratch_;
  CutNotes notes_;
};

}  // namespace natjoin
