#include "table_cut.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

#include "errors.h"
#include "result_text.h"

namespace natjoin {

namespace {

// How many fields a row must be cut into to reach every column of NEEDS.
std::size_t fields_needed(const TableNeeds& needs) {
  std::size_t n = 1;
  for (const std::size_t c : needs.cell_columns) n = std::max(n, c + 1);
  for (const std::size_t c : needs.output) n = std::max(n, c + 1);
  for (const TableNeeds::Key& key : needs.keys)
    for (const std::size_t c : key.columns) n = std::max(n, c + 1);
  return n;
}

// Calls each(column) for every column whose cells NEEDS keeps, once, in the
// order first needed: what the cut keeps, and the words its texts take.
template <class Each>
void for_each_kept_column(const TableNeeds& needs, Each&& each) {
  const std::size_t* const first = needs.cell_columns.begin();
  for (const std::size_t* c = first; c != needs.cell_columns.end(); ++c)
    if (std::find(first, c, *c) == c) each(*c);
}

}  // namespace

std::vector<std::size_t> key_columns(const TableNeeds& needs) {
  std::vector<std::size_t> columns(needs.cell_columns.begin(), needs.cell_columns.end());
  for (const TableNeeds::Key& key : needs.keys)
    columns.insert(columns.end(), key.columns.begin(), key.columns.end());
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

// The rows of one piece cut apart, on a thread of their own: what the texts
// hold of their own. Its keys went to the indexes on the same thread.
struct TableCut::Piece {
  std::vector<Texts::Apart> apart;  // of each cell column, then of the output
  CutNotes notes;
};

// Cuts rows of one table: the kept cells and output text set in place, the
// keys put into batches.
class TableCut::Cutter {
 public:
  Cutter(TableCut& cut, const Table& table, const TableNeeds& needs,
         std::span<KeyIndex* const> indexes)
      : cut_(cut),
        table_(table),
        indexes_(indexes),
        form_(form_of(table.declarations, needs.output)),
        output_(!needs.output.empty()) {
    // Every field, for the warnings of any column.
    fields_.resize(std::max(fields_needed(needs), table.declarations.size()));
    // Each key's columns as a span, read row after row without a look at
    // how its list holds them.
    key_columns_.reserve(needs.keys.size());
    for (const TableNeeds::Key& key : needs.keys) key_columns_.push_back(key.columns);
  }

  // Cuts rows FIRST to FIRST + COUNT - 1: key u of them into
  // BATCHES[u * STRIDE]. Texts of their own go to APART, when it is not null.
  void cut(std::size_t first, std::size_t count, KeyBatch* batches, std::size_t stride,
           Texts::Apart* apart, CutNotes& notes) {
    const std::size_t keys = indexes_.size();
    for (std::size_t u = 0; u < keys; ++u) batches[u * stride].clear();
    const auto set = [&](Texts& texts, std::size_t slot, std::size_t row, std::string_view text) {
      if (apart)
        texts.set(row, text, apart[slot]);
      else
        texts.set(row, text);
    };
    const std::span<CellColumn> cells = cut_.cell_columns();
    for (std::size_t row = first; row < first + count; ++row) {
      const std::string_view line = table_.rows[row];
      const bool look = cut_fields(line, fields_.size(), fields_.data());
      notes.check(line, fields_.data(), table_.declarations.size(), row, look);
      for (std::size_t slot = 0; slot < cells.size(); ++slot)
        set(cells[slot].cells, slot, row,
            cell_value(line, fields_[cells[slot].column], value_scratch_));
      if (output_)
        set(cut_.output_, cells.size(), row,
            output_text(line, fields_.data(), form_, text_scratch_, look));
      add_keys(line, batches, stride);
    }
  }
  // Cuts the keys alone of rows FIRST to FIRST + COUNT - 1, key u into
  // BATCHES[u].
  void cut_keys(std::size_t first, std::size_t count, KeyBatch* batches) {
    for (std::size_t u = 0; u < indexes_.size(); ++u) batches[u].clear();
    for (std::size_t row = first; row < first + count; ++row) {
      const std::string_view line = table_.rows[row];
      cut_fields(line, fields_.size(), fields_.data());
      add_keys(line, batches, 1);
    }
  }

  // Cuts rows BEGIN to END - 1 apart, and adds their keys to the indexes,
  // split, beginning with part START. Inlined where the cutter is made, so
  // that its members stay in registers: called, each row cost 13
  // instructions more.
  [[gnu::always_inline]] Piece cut_piece(std::size_t begin, std::size_t end, std::size_t start,
                                         const CutNotes& like) {
    Piece piece{{}, CutNotes::like(like)};
    const std::size_t keys = indexes_.size();
    const std::size_t batches = (end - begin + KeyBatch::most - 1) / KeyBatch::most;
    std::vector<KeyBatch> key_batches(batches * keys);  // batch b's key u at [u * batches + b]
    piece.apart.resize(cut_.cell_columns().size() + 1);
    std::size_t b = 0;
    for_each_batch(begin, end, [&](std::size_t first, std::size_t count) {
      cut(first, count, key_batches.data() + b++, batches, piece.apart.data(), piece.notes);
    });
    for (std::size_t u = 0; u < keys; ++u)
      indexes_[u]->add_shared(key_batches.data() + u * batches, begin, end - begin, start);
    return piece;
  }

  // Takes in the texts of PIECE, and adds what it noticed to NOTES.
  void adopt(Piece& piece, CutNotes& notes) {
    const std::span<CellColumn> cells = cut_.cell_columns();
    for (std::size_t slot = 0; slot < cells.size(); ++slot)
      cells[slot].cells.adopt(piece.apart[slot]);
    cut_.output_.adopt(piece.apart.back());
    notes.add(piece.notes);
  }

 private:
  // Appends every key of LINE, cut, key u to BATCHES[u * STRIDE].
  void add_keys(std::string_view line, KeyBatch* batches, std::size_t stride) {
    for (std::size_t u = 0; u < indexes_.size(); ++u)
      add_key(line, fields_.data(), key_columns_[u], batches[u * stride], *indexes_[u],
              value_scratch_);
  }

  TableCut& cut_;
  const Table& table_;
  std::span<KeyIndex* const> indexes_;  // of each key of the needs
  const OutputForm form_;
  const bool output_;                                      // the table gives output columns
  std::vector<std::span<const std::size_t>> key_columns_;  // of each key of the needs
  std::vector<Field> fields_;
  std::string value_scratch_, text_scratch_;
};

TableCut::TableCut(const Table& table, std::string_view input, const TableNeeds& needs,
                   std::span<KeyIndex* const> indexes, CutNotes& notes,
                   const Parallelism& parallelism, std::uint64_t* room) {
  assert(indexes.empty() || indexes.size() == needs.keys.size());
  const std::size_t rows = table.rows.size();
  [[maybe_unused]] const std::uint64_t* const first_word = room;
  // Texts of their own, or the next ROWS words of ROOM.
  const auto texts = [&] {
    if (!room) return Texts(input, rows);
    return Texts(input, rows, std::exchange(room, room + rows));
  };
  for_each_kept_column(needs, [&](std::size_t c) {
    if (!cell_columns_) cell_columns_ = std::make_unique<std::vector<CellColumn>>();
    cell_columns_->push_back({c, texts()});
  });
  if (!needs.output.empty()) output_ = texts();
  assert(!first_word || room == first_word + words(table, needs));

  const std::size_t pieces = parallelism.pieces(static_cast<double>(rows), rows);
  if (pieces <= 1) {
    Cutter cutter(*this, table, needs, indexes);
    std::vector<KeyBatch> batches(indexes.size());
    for_each_batch(rows, [&](std::size_t first, std::size_t count) {
      cutter.cut(first, count, batches.data(), 1, nullptr, notes);
      for (std::size_t u = 0; u < batches.size(); ++u) indexes[u]->add(batches[u], first);
    });
  } else {
    const auto start = [&](std::size_t piece) { return piece_start(piece, pieces, rows); };
    // About four parts a thread: a thread that adds a piece's keys part by
    // part, from a part of its own on, seldom waits for another.
    for (KeyIndex* const index : indexes) index->split(4 * parallelism.threads);
    Cutter taker(*this, table, needs, indexes);
    in_piece_order<Piece>(
        parallelism.threads, pieces,
        [&](std::size_t piece) {
          Cutter cutter(*this, table, needs, indexes);
          return cutter.cut_piece(start(piece), start(piece + 1), piece, notes);
        },
        [&](std::size_t, Piece& piece) { taker.adopt(piece, notes); });
    // An index whose parts could not hold their keys is filled again on one
    // thread, which draws new seeds as it needs them.
    std::vector<std::size_t> again;
    for (std::size_t u = 0; u < indexes.size(); ++u)
      if (indexes[u]->wants_refill()) again.push_back(u);
    if (!again.empty()) {
      for (const std::size_t u : again) indexes[u]->restart();
      std::vector<KeyBatch> batches(indexes.size());
      for_each_batch(rows, [&](std::size_t first, std::size_t count) {
        taker.cut_keys(first, count, batches.data());
        for (const std::size_t u : again) indexes[u]->add(batches[u], first);
      });
    }
  }
  const std::size_t finishing = std::min(parallelism.threads, pieces);
  for (KeyIndex* const index : indexes) index->finish(finishing);
}

std::size_t TableCut::words(const Table& table, const TableNeeds& needs) {
  std::size_t kept = 0;
  for_each_kept_column(needs, [&](std::size_t) { ++kept; });
  return table.rows.size() * (kept + !needs.output.empty());
}

std::shared_ptr<KeyIndex> index_rows(const Table& table, std::span<const std::size_t> columns,
                                     std::string_view input) {
  std::size_t n = 0;
  for (const std::size_t c : columns) n = std::max(n, c + 1);
  std::vector<Field> fields(n);  // none for a key of no columns, which needs no cut
  std::string scratch;
  return filled_index(
      table.rows.size(), input,
      [&](std::size_t first, std::size_t count, KeyBatch& batch, const KeyIndex& index) {
        for (std::size_t row = first; row < first + count; ++row) {
          const std::string_view line = table.rows[row];
          if (n) cut_fields(line, n, fields.data());
          add_key(line, fields.data(), columns, batch, index, scratch);
        }
      });
}

const TableCut::CellColumn* TableCut::kept(std::size_t column) const {
  for (const CellColumn& cell : cell_columns())
    if (cell.column == column) return &cell;
  return nullptr;
}

const Texts& TableCut::cells(std::size_t column) const {
  const CellColumn* const cell = kept(column);
  assert(cell && "cells() of a column the cut kept");
  return cell->cells;
}

}  // namespace natjoin
