// The result's text: how a value, a row and a line of the output are
// written. A value goes between apostrophes, its own doubled, in a quoted
// column or when it could not be read back bare; the cells of a row
// stand one after another, between_cells between two; each line ends in
// line_end. The cut of a table (table_cut, row_cutter), the result stream
// and format write the values, cells and line ends of the result's rows
// through these, taking the form of a table's output columns from form_of,
// and the warnings of a row show values through them as they would be
// written; the echo's line ends and the result's heading are written by
// format.cpp itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "big_array.h"
#include "copy.h"
#include "row_cut.h"

namespace natjoin {

inline constexpr char between_cells = ',';
inline constexpr char line_end = '\n';

// Whether a column is written in quotes: its declaration ends in anything
// but a lower-case 't'.
inline bool written_in_quotes(std::string_view declaration) {
  return declaration.empty() || declaration.back() != 't';
}

// Whether VALUE, of a bare column, is written between apostrophes all the
// same, so that it reads back as the same value with no warning: when it
// holds a comma or an apostrophe, begins or ends with a blank or a CR, or
// stands between double quotes.
bool needs_quotes(std::string_view value);

// Appends VALUE to OUT as the output writes it: between apostrophes, each
// of its own apostrophes doubled, when QUOTED or when needs_quotes(); bare
// otherwise.
void append_value(std::string& out, std::string_view value, bool quoted);

// Whether FIELD is surely written as the output writes its value: a quoted
// field when QUOTED; otherwise a bare one, or a quoted one whose value holds
// an apostrophe. (A quoted value that holds a comma but no apostrophe, of a
// bare column, is not looked for.) A bare field of a row that cut_fields
// found worth a look may need quotes all the same: not for such a row.
inline bool written_as_output(const Field& field, bool quoted) {
  if (!field.present) return false;
  if (quoted) return field.quoted();
  return field.apostrophes == 0 || (field.quoted() && field.apostrophes > 2);
}

// Which columns of a row the output writes, in order, and how.
struct OutputForm {
  // COLUMNS, each value in quotes where QUOTED says.
  OutputForm(std::vector<std::size_t> columns, std::vector<char> quoted);
  std::vector<std::size_t> columns;
  std::vector<char> quoted;
  bool side_by_side;  // the columns follow one another, in the table's order
};

// How the output writes COLUMNS of a table of DECLARATIONS.
OutputForm form_of(std::span<const std::string_view> declarations,
                   std::span<const std::size_t> columns);

// The text the output writes for FORM of a row cut into FIELDS, the values
// separated by ','; LOOK, what cut_fields said of the row. When the line
// already holds exactly that text, it is a range of LINE; otherwise it is
// built in SCRATCH, replacing what it held.
std::string_view output_text(std::string_view line, const Field* fields, const OutputForm& form,
                             std::string& scratch, bool look);

// Puts TEXTS, each the text of some cells of one row, into OUT, replacing
// what it held, between_cells between two; returns its length.
std::size_t join_cells(std::span<const std::string_view> texts, std::string& out);

// Texts, each the cells a row adds to lines it ends, written as such line
// ends, one after another: between_cells, the text and line_end for each.
// Line K is text[ends[K - 1], ends[K]) (from 0 for the first), and
// word_slack bytes follow the last, so that a line may be copied a word at
// a time (copy_words).
struct LineEnds {
  BigArray<char> text;
  BigArray<std::uint64_t> ends;
  bool empty() const { return ends.size() == 0; }
};

// The first COUNT texts of TEXTS as line ends.
LineEnds line_ends_of(const Texts& texts, std::size_t count);

}  // namespace natjoin
