#include "table_cut.h"

#include <algorithm>
#include <utility>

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

// How the output writes COLUMNS of a table of DECLARATIONS.
OutputForm form_of(const std::vector<std::string_view>& declarations,
                   std::vector<std::size_t> columns) {
  std::vector<char> quotes;
  quotes.reserve(columns.size());
  for (const std::size_t c : columns) quotes.push_back(written_in_quotes(declarations[c]));
  return OutputForm(std::move(columns), std::move(quotes));
}

// Every column of a table of N columns.
std::vector<std::size_t> every_column(std::size_t n) {
  std::vector<std::size_t> columns(n);
  for (std::size_t c = 0; c < n; ++c) columns[c] = c;
  return columns;
}

// Appends the key of columns COLUMNS of a row cut into FIELDS to BATCH.
void add_key(std::string_view line, const Field* fields, const std::vector<std::size_t>& columns,
             KeyBatch& batch, const KeyIndex& index, std::string& scratch) {
  for (std::size_t j = 0; j < columns.size(); ++j)
    batch.add_cell(cell_value(line, fields[columns[j]], scratch), j + 1 == columns.size());
  batch.end_key(index);
}

}  // namespace

TableCut::TableCut(const Table& table, std::string_view input, const TableNeeds& needs) {
  const std::size_t rows = table.rows.size();
  const std::size_t n = fields_needed(needs);
  cell_slot_.assign(n, no_cells);
  for (const std::size_t c : needs.cell_columns) {
    if (cell_slot_[c] != no_cells) continue;
    cell_slot_[c] = cells_.size();
    cell_columns_.push_back({c, cells_.size()});
    cells_.emplace_back(input, rows);
  }
  // Every column a key reads, kept for a later step or fed to an index.
  std::vector<std::size_t> key_columns = needs.cell_columns;
  for (const TableNeeds::Key& key : needs.keys)
    key_columns.insert(key_columns.end(), key.columns.begin(), key.columns.end());
  std::sort(key_columns.begin(), key_columns.end());
  key_columns.erase(std::unique(key_columns.begin(), key_columns.end()), key_columns.end());
  const bool outputs = !needs.output.empty();
  if (outputs) output_ = Texts(input, rows);
  const OutputForm form = form_of(table.declarations, needs.output);

  std::vector<Field> fields(n);
  std::vector<KeyBatch> batches(needs.keys.size());
  std::string value_scratch, text_scratch;
  for_each_batch(rows, [&](std::size_t first, std::size_t count) {
    for (KeyBatch& batch : batches) batch.clear();
    for (std::size_t row = first; row < first + count; ++row) {
      const std::string_view line = table.rows[row];
      cut_fields(line, n, fields.data());
      blank_edges_.check(line, fields.data(), key_columns, row);
      for (const CellColumn& cell : cell_columns_)
        cells_[cell.slot].set(row, cell_value(line, fields[cell.column], value_scratch));
      if (outputs) output_.set(row, output_text(line, fields.data(), form, text_scratch));
      for (std::size_t u = 0; u < batches.size(); ++u)
        add_key(line, fields.data(), needs.keys[u].columns, batches[u], *needs.keys[u].index,
                value_scratch);
    }
    for (std::size_t u = 0; u < batches.size(); ++u) needs.keys[u].index->add(batches[u], first);
  });
  for (const TableNeeds::Key& key : needs.keys) key.index->finish();
}

RowCutter::RowCutter(const std::vector<std::string_view>& declarations,
                     const std::vector<std::size_t>& key_columns)
    : key_columns_(key_columns),
      form_(form_of(declarations, every_column(declarations.size()))),
      text_scratch_(KeyBatch::most) {
  std::size_t n = std::max<std::size_t>(declarations.size(), 1);
  for (const std::size_t c : key_columns) n = std::max(n, c + 1);
  fields_.resize(n);
}

std::string_view RowCutter::cut(std::string_view line, std::size_t row, KeyBatch* batch,
                                const KeyIndex* index, std::size_t slot) {
  cut_fields(line, fields_.size(), fields_.data());
  if (batch) {
    blank_edges_.check(line, fields_.data(), key_columns_, row);
    add_key(line, fields_.data(), key_columns_, *batch, *index, value_scratch_);
  }
  return output_text(line, fields_.data(), form_, text_scratch_[slot]);
}

}  // namespace natjoin
