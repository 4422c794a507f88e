// Single rows cut as they come, for the result stream's reading of the first
// table row by row: the cells of a key and the output text of every column,
// in one pass over each row.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cut_notes.h"
#include "key_index.h"
#include "result_text.h"
#include "row_cut.h"

namespace natjoin {

// Cuts single rows for the steps that read a table's rows as they come: the
// cells of some columns and the output text of every column, in one pass
// over each row.
class RowCutter {
 public:
  // Cuts rows of a table of DECLARATIONS for the cells of KEY_COLUMNS,
  // noting what NOTES would.
  RowCutter(std::span<const std::string_view> declarations,
            std::span<const std::size_t> key_columns, const CutNotes& notes);
  // Cuts LINE, row ROW: its key goes to BATCH, hashed as INDEX hashes,
  // unless BATCH is null; returns its output text, which lasts until SLOT,
  // below KeyBatch::most, is used again.
  std::string_view cut(std::string_view line, std::size_t row, KeyBatch* batch,
                       const KeyIndex* index, std::size_t slot);
  // Cuts LINE for its key alone, which goes to BATCH, hashed as INDEX
  // hashes; notes nothing.
  void cut_key(std::string_view line, KeyBatch& batch, const KeyIndex& index);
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
