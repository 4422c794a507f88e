#include "parse.h"

#include <cstdint>
#include <cstring>

#include "errors.h"
#include "lines.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace natjoin {

std::vector<std::string_view> parse_join_line(std::string_view line, std::string_view file) {
  if (line.size() < 6) fail(file, 1, "the join line is shorter than 6 characters");
  if (line.back() != ')') fail(file, 1, "the join line does not end in ')'");
  std::vector<std::string_view> names;
  // The last character is ')', so every name ends within the line.
  for (std::size_t pos = 5; pos < line.size(); ++pos) {
    const std::size_t end = line.find_first_of(",)", pos);
    names.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return names;
}

std::size_t count_attributes(std::string_view line) {
  std::size_t count = 1;
  for (const char c : line) count += c == ',';
  return count;
}

void parse_schema_line(std::string_view line, Table& table, std::string_view file,
                       std::size_t line_number) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) fail(file, line_number, "the schema line has no '('");
  table.name = line.substr(0, open);
  table.line = line_number;

  // A declaration ends at a ',' or at a ')' that follows 't' or ')'; that ')'
  // closes the list. The character after each comma is skipped unread.
  std::size_t pos = open + 1;
  bool closed = false;
  while (pos < line.size() && !closed) {
    const std::size_t start = pos;
    while (pos < line.size()) {
      const char c = line[pos];
      if (c == ',' || (c == ')' && (line[pos - 1] == 't' || line[pos - 1] == ')'))) break;
      ++pos;
    }
    if (pos == line.size()) break;
    if (pos == start)
      fail(file, line_number,
           "attribute declaration " + std::to_string(table.declarations.size() + 1) + " is empty");
    table.declarations.push_back(line.substr(start, pos - start));
    closed = line[pos] == ')';
    pos += closed ? 1 : 2;
  }
  if (!closed)
    fail(file, line_number, "the attribute list is not closed by a ')' right after 't' or ')'");
  if (pos != line.size())
    fail(file, line_number, "characters follow the ')' that closes the attribute list");
  const std::size_t count = count_attributes(line);
  if (count != table.declarations.size())
    fail(file, line_number,
         "the schema line has " + std::to_string(count) + " attributes by its commas but " +
             std::to_string(table.declarations.size()) +
             " by its declarations (a comma in the table name, or two in a row?)");
}

namespace {

// The value of the field [BEGIN, END), which holds an apostrophe: every one
// dropped. Only an apostrophe inside the value needs a copy into SCRATCH.
std::string_view without_apostrophes(const char* begin, const char* end, std::string_view line,
                                     std::string& scratch) {
  while (begin != end && *begin == '\'') ++begin;
  while (end != begin && end[-1] == '\'') --end;
  if (!std::memchr(begin, '\'', end - begin)) return std::string_view(begin, end - begin);
  // Room for the whole line before the first view into SCRATCH: it must not move.
  if (scratch.capacity() < line.size()) scratch.reserve(line.size());
  const std::size_t at = scratch.size();
  for (const char* q = begin; q != end; ++q)
    if (*q != '\'') scratch.push_back(*q);
  return std::string_view(scratch).substr(at);
}

inline std::string_view cell_value(const char* begin, const char* end, bool has_apostrophe,
                                   std::string_view line, std::string& scratch) {
  return has_apostrophe ? without_apostrophes(begin, end, line, scratch)
                        : std::string_view(begin, end - begin);
}

}  // namespace

void split_row(std::string_view line, std::size_t n, std::string_view* cells,
               std::string& scratch) {
  scratch.clear();
  const char* const base = line.data();
  const std::size_t length = line.size();
  std::size_t field = 0;        // where the current field starts
  bool has_apostrophe = false;  // whether it holds one so far
  std::size_t k = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a bit mask of the commas and one of the apostrophes.
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    unsigned apostrophes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, apostrophe)));
    while (commas) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(commas));
      has_apostrophe |= (apostrophes & ((1u << bit) - 1)) != 0;
      cells[k++] = cell_value(base + field, base + i + bit, has_apostrophe, line, scratch);
      if (k == n) return;
      field = i + bit + 1;
      has_apostrophe = false;
      apostrophes &= ~((2u << bit) - 1);
      commas &= commas - 1;
    }
    has_apostrophe |= apostrophes != 0;
  }
#endif
  for (; i < length; ++i) {
    const char c = base[i];
    if (c == ',') {
      cells[k++] = cell_value(base + field, base + i, has_apostrophe, line, scratch);
      if (k == n) return;
      field = i + 1;
      has_apostrophe = false;
    } else {
      has_apostrophe |= c == '\'';
    }
  }
  if (k < n) cells[k++] = cell_value(base + field, base + length, has_apostrophe, line, scratch);
  while (k < n) cells[k++] = std::string_view();
}

namespace {

// Row numbers are 32 bits wide wherever the join refers to rows.
constexpr std::size_t most_rows = UINT32_MAX;

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 1;
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', end - p)));
       ++p)
    ++lines;
  return lines;
}

}  // namespace

Catalog read_catalog(std::string_view text, std::string_view file) {
  Catalog catalog;
  // Room for every line of the text: only what the rows use is touched.
  catalog.row_lines = BigArray<std::string_view>(count_lines(text));
  std::size_t used = 0;

  Lines lines(text);
  catalog.join_names = parse_join_line(lines.next(), file);
  for (;;) {
    while (!lines.done() && lines.peek().empty()) lines.next();
    if (lines.done()) break;
    Table table;
    const std::string_view schema = lines.next();
    parse_schema_line(schema, table, file, lines.number());
    const std::size_t first = used;
    while (!lines.done() && !lines.peek().empty()) {
      if (used - first == most_rows)
        fail(file, table.line,
             "table " + printable(table.name) + " has more rows than this tool can count");
      catalog.row_lines[used++] = lines.next();
    }
    table.rows = std::span<const std::string_view>(catalog.row_lines.data() + first, used - first);
    catalog.add(std::move(table));
  }
  return catalog;
}

}  // namespace natjoin
