#include "row_cutter.h"

#include <algorithm>

namespace natjoin {

namespace {

// Every column of a table of N columns.
std::vector<std::size_t> every_column(std::size_t n) {
  std::vector<std::size_t> columns(n);
  for (std::size_t c = 0; c < n; ++c) columns[c] = c;
  return columns;
}

}  // namespace

RowCutter::RowCutter(std::span<const std::string_view> declarations,
                     std::span<const std::size_t> key_columns, const CutNotes& notes)
    : key_columns_(key_columns.begin(), key_columns.end()),
      form_(form_of(declarations, every_column(declarations.size()))),
      text_scratch_(KeyBatch::most),
      notes_(CutNotes::like(notes)) {
  std::size_t n = std::max<std::size_t>(declarations.size(), 1);
  for (const std::size_t c : key_columns) n = std::max(n, c + 1);
  fields_.resize(n);
}

std::string_view RowCutter::cut(std::string_view line, std::size_t row, KeyBatch* batch,
                                const KeyIndex* index, std::size_t slot) {
  const bool look = cut_fields(line, fields_.size(), fields_.data());
  notes_.check(line, fields_.data(), form_.columns.size(), row, look);
  if (batch) add_key(line, fields_.data(), key_columns_, *batch, *index, value_scratch_);
  return output_text(line, fields_.data(), form_, text_scratch_[slot], look);
}

void RowCutter::cut_key(std::string_view line, KeyBatch& batch, const KeyIndex& index) {
  cut_fields(line, fields_.size(), fields_.data());
  add_key(line, fields_.data(), key_columns_, batch, index, value_scratch_);
}

}  // namespace natjoin
