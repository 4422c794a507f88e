#include "format.h"

#include <cstring>

#include "lines.h"

namespace natjoin {

namespace {

// Writes the lines from the third on: each line as it is, each line end a
// single LF. A CR right before an LF, or one that ends the text, is dropped.
void write_rest(Output& out, std::string_view rest) {
  if (rest.empty()) return;
  const bool ends_in_lf = rest.back() == '\n';
  if (!ends_in_lf && rest.back() == '\r') rest.remove_suffix(1);
  while (!rest.empty()) {
    const void* cr = std::memchr(rest.data(), '\r', rest.size());
    if (!cr) {
      out.put(rest);
      break;
    }
    const std::size_t at = static_cast<const char*>(cr) - rest.data();
    const bool line_end = at + 1 < rest.size() && rest[at + 1] == '\n';
    out.put(rest.substr(0, line_end ? at : at + 1));
    rest.remove_prefix(at + 1);
  }
  if (!ends_in_lf) out.put('\n');
}

// Whether each column asked for of RELATION is written in quotes.
std::vector<char> quoting(const Relation& relation, const std::vector<std::size_t>& columns) {
  std::vector<char> quoted;
  for (const std::size_t c : columns) {
    const std::string_view declaration = relation.declarations[c];
    quoted.push_back(declaration.empty() || declaration.back() != 't');
  }
  return quoted;
}

// Appends the cells of the cursor's row to TEXT, each behind a ',' but the
// first when FIRST is set, in quotes where QUOTED says.
void format_cells(RowCursor& cursor, const std::vector<char>& quoted, bool first,
                  BigVector<char>& text) {
  std::size_t need = 0;
  for (std::size_t k = 0; k < cursor.width(); ++k) need += cursor.cell(k).size() + 3;
  char* p = text.room(need);
  for (std::size_t k = 0; k < cursor.width(); ++k) {
    if (!first) *p++ = ',';
    first = false;
    const std::string_view value = cursor.cell(k);
    if (quoted[k]) *p++ = '\'';
    copy_bytes(p, value.data(), value.size());
    p += value.size();
    if (quoted[k]) *p++ = '\'';
  }
  text.settle(p);
}

std::string_view view(const BigVector<char>& text) { return {text.data(), text.size()}; }

// Some columns of every row of a relation, formatted once: piece k is the
// text of row k, each cell behind a ','.
class Pieces {
 public:
  Pieces(const Relation& relation, const std::vector<std::size_t>& columns)
      : starts_(relation.rows + 1) {
    RowCursor cursor(relation, columns);
    const std::vector<char> quoted = quoting(relation, columns);
    for (std::size_t k = 0; k < relation.rows; ++k) {
      starts_[k] = text_.size();
      cursor.at(k);
      format_cells(cursor, quoted, false, text_);
    }
    starts_[relation.rows] = text_.size();
  }
  std::string_view operator[](std::size_t k) const {
    return std::string_view(text_.data() + starts_[k], starts_[k + 1] - starts_[k]);
  }
  // Starts fetching where piece K is (HOP 0), then the piece itself (HOP 1).
  void prefetch(std::size_t k, int hop) const {
    if (hop == 0)
      __builtin_prefetch(&starts_[k]);
    else
      __builtin_prefetch(text_.data() + starts_[k]);
  }

 private:
  BigVector<char> text_;
  BigArray<std::size_t> starts_;  // where each piece starts, and where the last ends
};

// Writes LEFT followed by each of the added pieces FIRST to FIRST + COUNT - 1.
void write_group(Output& out, std::string_view left, const Pieces& added, std::size_t first,
                 std::size_t count) {
  for (std::size_t k = first; k < first + count; ++k) {
    out.put(left);
    out.put(added[k]);
    out.put('\n');
  }
}

// The columns of LEFT that come from each of its sources, in order.
std::vector<std::vector<std::size_t>> columns_by_source(const Relation& left) {
  std::vector<std::vector<std::size_t>> columns(left.sources.size());
  for (const ColumnSource& c : left.columns) columns[c.source].push_back(c.column);
  return columns;
}

}  // namespace

void write_echo(Output& out, std::string_view text) {
  Lines lines(text);
  out.put(lines.next());
  out.put("\n\n");
  if (lines.done()) return;
  lines.next();  // line 2 is replaced by the empty line just written
  write_rest(out, lines.remaining());
}

void write_heading(Output& out, const std::vector<std::string_view>& declarations) {
  out.put("\nresult(");
  for (std::size_t c = 0; c < declarations.size(); ++c) {
    if (c) out.put(", ");
    out.put(declarations[c]);
  }
  out.put(")\n");
}

void write_rows(Output& out, const JoinResult& result) {
  const Relation& left = result.left();
  // Each added row is formatted once, in group order, so that the rows of a
  // group are one run of text.
  const Pieces added(result.added(), every_column(result.added().columns.size()));
  const auto prefetch = [&](std::size_t first, int hop) { added.prefetch(first, hop); };
  BigVector<char> line;

  if (left.sources.size() <= 1) {  // rows of one table: each is cut as it comes
    const std::vector<std::size_t> columns = every_column(left.columns.size());
    RowCursor cursor(left, columns);
    const std::vector<char> quoted = quoting(left, columns);
    result.for_each_group(
        [&](std::size_t row, std::size_t first, std::size_t count) {
          cursor.at(row);
          line.clear();
          format_cells(cursor, quoted, true, line);
          write_group(out, view(line), added, first, count);
        },
        prefetch);
    return;
  }

  // A join: each source's rows are formatted once, in their order, and a left
  // row is put together from its sources' pieces, which its columns' grouping
  // by source puts in the right order.
  assert(left.well_formed());
  const std::vector<std::vector<std::size_t>> columns = columns_by_source(left);
  std::vector<Pieces> sources;
  sources.reserve(left.sources.size());
  for (std::size_t s = 0; s < left.sources.size(); ++s)
    sources.emplace_back(table_relation(*left.sources[s].table), columns[s]);
  result.for_each_group(
      [&](std::size_t row, std::size_t first, std::size_t count) {
        line.clear();
        for (std::size_t s = 0; s < sources.size(); ++s) {
          const std::string_view piece = sources[s][left.row_of(row, s)];
          line.append(piece.data(), piece.size());
        }
        write_group(out, view(line).substr(1), added, first, count);  // no ',' before the first
      },
      prefetch);
}

void write_output(Output& out, std::string_view text, const JoinResult& result) {
  write_echo(out, text);
  write_heading(out, result.declarations());
  write_rows(out, result);
  out.flush();
}

}  // namespace natjoin
