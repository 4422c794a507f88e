#include "parse.h"
#include "result_text.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "bits.h"
#include "errors.h"
#include "hash.h"
#include "lines.h"
#include "row_cut.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace natjoin {

std::vector<std::string_view> parse_join_line(std::string_view line, std::string_view file) {
  if (line.size() < 6) fail(file, join_line_number, "the join line is shorter than 6 characters");
  if (line.back() != ')') {
    const std::size_t close = line.rfind(')');
    fail(file, join_line_number,
         "the join line does not end in ')': " +
             (close == std::string_view::npos
                  ? std::string("it has none")
                  : printable(line.substr(close + 1)) + " follows its last ')'"));
  }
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
  if (!closed) {
    const std::size_t last = line.rfind(')');
    fail(file, line_number,
         "the attribute list is not closed by a ')' right after 't' or ')': " +
             (last == std::string_view::npos || last <= open
                  ? std::string("the line has no ')' after its '('")
                  : "its last ')' follows " + printable(line.substr(last - 1, 1))));
  }
  if (pos != line.size())
    fail(
        file, line_number,
        "characters follow the ')' that closes the attribute list: " + printable(line.substr(pos)));
  const std::size_t count = count_attributes(line);
  if (count != table.declarations.size())
    fail(file, line_number,
         "the schema line has " + std::to_string(count) + " attributes by its commas but " +
             std::to_string(table.declarations.size()) +
             " by its declarations (a comma in the table name, or two in a row?)");
}

std::optional<std::string_view> name_as_schema_line(std::string_view row) {
  if (row.empty() || row.back() != ')') return std::nullopt;
  const std::size_t open = row.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  return row.substr(0, open);
}

namespace {

// Row numbers are 32 bits wide wherever the join refers to rows.
constexpr std::size_t most_rows = UINT32_MAX;

// What some editors put before the first line of a UTF-8 file.
constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

// The scope of the warnings that are bounded in the whole file.
constexpr std::size_t whole_file = 0;

// Warns of the declarations of TABLE that likely do not read as their author
// meant: a character after a comma that is skipped but is not a space,
// parentheses that do not balance, blanks at either end. One warning a
// declaration at most; a '(' left open explains the declaration after it.
void warn_about_declarations(const Table& table, std::string_view file, Warnings& warnings) {
  bool explained = false;  // by the declaration before
  for (std::size_t k = 0; k < table.declarations.size(); ++k) {
    const std::string_view declaration = table.declarations[k];
    if (std::exchange(explained, false)) continue;
    long depth = 0, lowest = 0;
    for (const char c : declaration) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      lowest = std::min(lowest, depth);
    }
    // Every declaration after the first begins two characters after a comma.
    const char skipped = k > 0 ? declaration.data()[-1] : ' ';
    const auto which = [&] {
      return "declaration " + std::to_string(k + 1) + ", " + printable(declaration) + ",";
    };
    const auto add = [&](std::string_view kind, const auto& what) {
      warnings.add(kind, table.line, file, table.line, what);
    };
    if (depth > 0) {
      explained = true;
      add("declarations whose parentheses do not balance", [&] {
        return which() +
               " leaves a '(' open (a comma inside a type's parentheses ends the declaration, "
               "and the character after that comma is skipped)";
      });
    } else if (skipped != ' ') {
      add("characters after a comma that are not a space", [&] {
        return printable(std::string_view(&skipped, 1)) +
               " after a comma is skipped unread, so declaration " + std::to_string(k + 1) +
               " reads " + printable(declaration) + " (write ', ' between declarations)";
      });
    } else if (lowest < 0) {
      add("declarations whose parentheses do not balance",
          [&] { return which() + " has a ')' that closes no '('"; });
    } else if (without_blanks(declaration).size() != declaration.size()) {
      add("declarations that begin or end in a blank", [&] {
        const bool begins = is_blank(declaration.front()), ends = is_blank(declaration.back());
        return which() +
               (begins && ends ? " begins and ends"
                : begins       ? " begins"
                               : " ends") +
               " with a blank, which belongs to it: it does not equal " +
               printable(without_blanks(declaration));
      });
    }
  }
}

// Warns of a declaration of TABLE that repeats an earlier one: the second
// column can never be told from the first.
void warn_about_repeated_declarations(const Table& table, std::string_view file,
                                      Warnings& warnings) {
  if (table.declarations.size() < 2) return;
  std::unordered_map<std::string_view, std::size_t, SeededHash> seen;
  for (std::size_t k = 0; k < table.declarations.size(); ++k) {
    const auto [at, inserted] = seen.try_emplace(table.declarations[k], k);
    if (inserted) continue;
    const std::size_t earlier = at->second;
    warnings.add("declarations that stand twice in a table", table.line, file, table.line, [&] {
      return "declaration " + std::to_string(k + 1) + ", " + printable(table.declarations[k]) +
             ", repeats declaration " + std::to_string(earlier + 1) + " of table " +
             printable(table.name);
    });
  }
}

#ifdef __SSE2__
// The sum of the two 64-bit counts of SUMS.
inline std::size_t total(__m128i sums) {
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  return static_cast<std::size_t>(halves[0] + halves[1]);
}
#endif

// Finds the row lines of a table at the start of TEXT: every line up to the
// first empty one or the end of TEXT. Calls on_row(row, next, commas,
// has_paren) for each, its line end removed, with where the line after it
// begins in TEXT (one past its LF, or past the end of TEXT), the number of
// its commas and whether it holds a '('. Returns how many bytes of TEXT the rows take, their line
// ends included. One pass finds the line ends, counts the commas and spots
// the parentheses.
template <class OnRow>
std::size_t scan_rows(std::string_view text, OnRow&& on_row) {
  const char* const base = text.data();
  const std::size_t length = text.size();
  std::size_t start = 0;   // of the current line
  std::size_t commas = 0;  // in it so far
  bool paren = false;
  // Ends the current line at END, its LF or the end of TEXT; false when the
  // line is empty, which ends the table.
  const auto end_line = [&](std::size_t end) {
    const std::string_view row = without_cr(std::string_view(base + start, end - start));
    if (row.empty()) return false;
    on_row(row, end + 1, commas, paren);
    start = end + 1;
    commas = 0;
    paren = false;
    return true;
  };
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time. A block without a line end only adds its commas
  // and parentheses to two accumulators; a block with one settles them into
  // COMMAS and PAREN first and then walks its line ends by bit masks.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i open = _mm_set1_epi8('(');
  __m128i comma_sums = zero;  // two 64-bit counts
  __m128i parens = zero;
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i is_comma = _mm_cmpeq_epi8(v, comma);
    const __m128i is_open = _mm_cmpeq_epi8(v, open);
    unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (!lfs) {
      comma_sums = _mm_add_epi64(comma_sums, _mm_sad_epu8(_mm_sub_epi8(zero, is_comma), zero));
      parens = _mm_or_si128(parens, is_open);
      continue;
    }
    commas += total(comma_sums);
    paren |= _mm_movemask_epi8(parens) != 0;
    comma_sums = zero;
    parens = zero;
    unsigned cs = static_cast<unsigned>(_mm_movemask_epi8(is_comma));
    unsigned ps = static_cast<unsigned>(_mm_movemask_epi8(is_open));
    while (lfs) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(lfs));
      const unsigned before = (1u << bit) - 1;
      commas += bits_in(cs & before);
      paren |= (ps & before) != 0;
      if (!end_line(i + bit)) return start;
      cs &= ~before;
      ps &= ~before;
      lfs &= lfs - 1;
    }
    commas += bits_in(cs);
    paren |= ps != 0;
  }
  commas += total(comma_sums);
  paren |= _mm_movemask_epi8(parens) != 0;
#endif
  for (; i < length; ++i) {
    const char c = base[i];
    if (c == '\n') {
      if (!end_line(i)) return start;
    } else {
      commas += c == ',';
      paren |= c == '(';
    }
  }
  if (start < length && !end_line(length)) return start;
  return length;
}

// What read_catalog checks of each row as it is found.
class RowChecks {
 public:
  RowChecks(const Catalog& catalog, std::string_view file, Warnings& warnings)
      : join_names_(catalog.join_names.begin(), catalog.join_names.end()),
        file_(file),
        warnings_(warnings) {
    for (const std::string_view name : catalog.join_names)
      longest_name_ = std::max(longest_name_, name.size());
  }

  // Whether the row ROW of TABLE, with COMMAS commas, a '(' when HAS_PAREN,
  // needs a look of its own: when its fields are not as many as the
  // attributes, or it holds a '(' or begins with a blank. FIELDS is room for
  // cutting a row whose commas outnumber the attributes, which quoted values
  // may hold: on the thread that found it.
  static bool worth_a_look(const Table& table, std::string_view row, std::size_t commas,
                           bool has_paren, std::vector<Field>& fields) {
    const std::size_t attributes = table.declarations.size();
    // A blank is at most ' ': one comparison rules most rows out.
    if (commas + 1 == attributes && !has_paren && static_cast<unsigned char>(row.front()) > ' ')
        [[likely]]
      return false;
    return commas + 1 < attributes || has_paren || static_cast<unsigned char>(row.front()) <= ' ' ||
           field_count(row, attributes, fields) != attributes;
  }

  // Checks the row ROW of TABLE on line LINE, with a '(' when HAS_PAREN: a
  // row worth a look.
  [[gnu::noinline]] void check(const Table& table, std::string_view row, std::size_t line,
                               bool has_paren) {
    if (without_blanks(row).empty()) {
      warnings_.add("rows of blanks only", table.line, file_, line, [&] {
        return "the line holds only blanks, so it is a row of table " + printable(table.name) +
               " (of empty values), not the empty line that ends a table";
      });
      return;
    }
    check_field_count(table, row, line);
    const auto name = has_paren ? name_as_schema_line(row) : std::nullopt;
    if (!name || name->size() > longest_name_ || !join_names_.contains(*name)) return;
    warnings_.add("rows that read like a schema line", table.line, file_, line, [&] {
      return "the row " + printable(row) + " of table " + printable(table.name) +
             " reads like the schema line of " + printable(*name) +
             ", which the join line names (an empty line missing before it?)";
    });
  }

 private:
  // Warns when the row ROW of TABLE on line LINE has not as many fields as
  // the table has attributes, saying when a comma between apostrophes that
  // do not make a quoted value is the cause.
  void check_field_count(const Table& table, std::string_view row, std::size_t line) {
    const std::size_t attributes = table.declarations.size();
    const std::size_t fields = field_count(row, attributes, fields_);
    const auto counts = [&](std::string_view more_or_fewer) {
      return "the row has " + std::string(more_or_fewer) + " fields (" + std::to_string(fields) +
             ") than table " + printable(table.name) + " has attributes (" +
             std::to_string(attributes) + ")";
    };
    if (fields > attributes) {
      if (const auto quoted = comma_between_apostrophes(row)) {
        warnings_.add("rows with a comma between apostrophes", table.line, file_, line, [&] {
          std::string spelled;
          append_value(spelled, quoted->text, true);
          return "the comma in " + printable(quoted->text) +
                 " separates two fields, though it stands between apostrophes: " + quoted->why +
                 "; " + counts("more") + ", and the fields after it shift (" + unquoted(spelled) +
                 " is one value)";
        });
        return;
      }
      warnings_.add("rows with more fields than attributes", table.line, file_, line, [&] {
        return counts("more") + ": what follows field " + std::to_string(attributes) +
               " is dropped";
      });
    } else if (fields < attributes) {
      warnings_.add("rows with fewer fields than attributes", table.line, file_, line,
                    [&] { return counts("fewer") + ": the values it lacks are empty"; });
    }
  }

  // A comma that stands between apostrophes which do not make a quoted value.
  struct CommaBetween {
    std::string_view text;  // between the apostrophes
    std::string why;        // why they do not make a quoted value
  };
  // The first such comma of ROW: a field that is not quoted but opens with an
  // apostrophe (blanks aside) and does not close it, up to a later one that
  // closes one it did not open.
  static std::optional<CommaBetween> comma_between_apostrophes(std::string_view row) {
    std::optional<Field> opened;  // the field that opens the apostrophes
    for (std::size_t at = 0; at <= row.size();) {
      const Field field = field_at(row, at);
      at = field.end + 1;
      if (field.quoted()) continue;
      const std::string_view text =
          without_blanks(row.substr(field.begin, field.end - field.begin));
      const bool opens = text.starts_with('\''), closes = text.ends_with('\'');
      if (!opened) {
        if (opens && (text.size() == 1 || !closes)) opened = field;
        continue;
      }
      if (!closes || opens) continue;
      const auto open = static_cast<std::size_t>(
          without_blanks(row.substr(opened->begin, opened->end - opened->begin)).data() -
          row.data());
      const auto close = static_cast<std::size_t>(text.data() - row.data()) + text.size() - 1;
      return CommaBetween{row.substr(open + 1, close - open - 1), why_not_quoted(row, open)};
    }
    return std::nullopt;
  }

  // How many fields ROW holds, ATTRIBUTES if it holds as many: one field
  // more than them tells, cut into FIELDS; the slow count is for the others.
  static std::size_t field_count(std::string_view row, std::size_t attributes,
                                 std::vector<Field>& fields) {
    fields.resize(attributes + 1);
    cut_fields(row, fields.size(), fields.data());
    return fields[attributes - 1].present && !fields.back().present ? attributes
                                                                    : count_fields(row);
  }

  std::unordered_set<std::string_view, SeededHash> join_names_;
  std::size_t longest_name_ = 0;  // of join_names_
  std::vector<Field> fields_;     // of the row being checked
  std::string_view file_;
  Warnings& warnings_;
};

// The rows of a table found: how many bytes of the text after its schema
// line they take, line ends included, and where the line after them begins.
struct FoundRows {
  std::size_t taken = 0, count = 0;
  std::uint64_t after = 0;
};

// Whether a line that begins at AT of TEXT is empty, its CR removed.
bool empty_line_at(std::string_view text, std::size_t at) {
  return at < text.size() && (text[at] == '\n' || (text[at] == '\r' && (at + 1 == text.size() ||
                                                                        text[at + 1] == '\n')));
}

// Finds the rows of TABLE at the start of REST, a part of TEXT, in one pass:
// appends their starts in TEXT to STARTS and gives CHECKS those worth a look.
FoundRows find_rows(std::string_view text, std::string_view rest, const Table& table,
                    std::string_view file, RowChecks& checks, BigVector<std::uint64_t>& starts) {
  FoundRows found;
  std::vector<Field> fields;
  const auto offset = static_cast<std::uint64_t>(rest.data() - text.data());
  found.taken = scan_rows(
      rest, [&](std::string_view row, std::size_t next, std::size_t commas, bool has_paren) {
        if (found.count == most_rows)
          fail(file, table.line,
               "table " + printable(table.name) + " has more rows than this tool can count");
        starts.push_back(static_cast<std::uint64_t>(row.data() - text.data()));
        ++found.count;
        found.after = offset + next;
        if (RowChecks::worth_a_look(table, row, commas, has_paren, fields)) [[unlikely]]
          checks.check(table, row, table.line + found.count, has_paren);
      });
  return found;
}

// The same for a large table, on several threads, slice by slice. A first
// pass finds where the table ends and how many line ends each slice holds;
// a second finds the rows of each slice, from a line start on, and writes
// their starts where they belong. The rows worth a look are checked last,
// in row order, so that the warnings are the same. The first pass looks at
// as much of the text as the table takes, give or take: its first bytes on
// this thread (a table that ends within them is found in one pass), then
// stretches that double, each cut into slices for every thread, up to the
// one that holds the table's end.
std::optional<FoundRows> find_rows_in_slices(std::string_view text, std::string_view rest,
                                             const Table& table, RowChecks& checks,
                                             BigVector<std::uint64_t>& starts,
                                             const Parallelism& parallelism) {
  const std::size_t n = rest.size();
  constexpr std::size_t bytes_a_row = Parallelism::bytes_a_row;
  if (!parallelism.shares(static_cast<double>(n) / bytes_a_row) || empty_line_at(rest, 0))
    return std::nullopt;
  constexpr std::size_t none = std::string_view::npos;
  struct Slice {
    std::size_t from, to;          // its bytes in REST
    std::size_t line_ends = 0;     // before the empty line, if it holds one
    std::size_t first_end = none;  // its first LF
    std::size_t empty = none;      // where the first empty line begins after one of its LFs
  };
  std::vector<Slice> slice;
  // The first slice seen to hold an empty line: the slices past it are not
  // looked at (the slices of a stretch are taken in order).
  std::atomic<std::size_t> ended{none};
  const auto scan = [&](std::size_t k) {
    Slice& s = slice[k];
    // Notes the LF at AT; true at the first empty line after one.
    const auto line_end = [&](std::size_t at) {
      if (s.first_end == none) s.first_end = at;
      ++s.line_ends;
      if (!empty_line_at(rest, at + 1)) return false;
      s.empty = at + 1;
      for (std::size_t seen = ended.load(); k < seen && !ended.compare_exchange_weak(seen, k);) {
      }
      return true;
    };
    const std::size_t end = s.to;
    std::size_t at = s.from;
#ifdef __SSE2__
    // Sixteen bytes at a time: their LFs counted, and looked at one by one
    // only where a LF or CR follows one, which an empty line needs.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const auto mask = [&](std::size_t from, __m128i of) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + from));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, of)));
    };
    for (; at + 17 <= end; at += 16) {
      unsigned lfs = mask(at, lf);
      if (!lfs) continue;
      if (s.first_end == none) s.first_end = at + static_cast<unsigned>(__builtin_ctz(lfs));
      if (!(lfs & (mask(at + 1, lf) | mask(at + 1, cr)))) {
        s.line_ends += bits_in(lfs);
        continue;
      }
      for (; lfs; lfs &= lfs - 1)
        if (line_end(at + static_cast<unsigned>(__builtin_ctz(lfs)))) return;
    }
#endif
    for (; at < end; ++at)
      if (rest[at] == '\n' && line_end(at)) return;
  };
  // Below twice this, work is not shared.
  const std::size_t alone = 2 * parallelism.least_rows * bytes_a_row;
  slice.push_back({0, alone});
  scan(0);
  if (slice[0].empty != none) return std::nullopt;  // a small table
  while (ended.load() == none && slice.back().to < n) {
    const std::size_t from = slice.back().to, bytes = std::min(n, 2 * from) - from;
    const std::size_t first = slice.size();
    const std::size_t count = std::max<std::size_t>(
        1, parallelism.pieces(static_cast<double>(bytes) / bytes_a_row, bytes / bytes_a_row));
    for (std::size_t k = 0; k < count; ++k)
      slice.push_back(
          {from + piece_start(k, count, bytes), from + piece_start(k + 1, count, bytes)});
    for_each_piece(parallelism.threads, count, [&](std::size_t k) {
      if (first + k <= ended.load(std::memory_order_relaxed)) scan(first + k);
    });
  }
  const std::size_t slices = slice.size();
  // The table ends at the first empty line, or at the end of the text.
  std::size_t end = n, rows = 0, last = slices;
  for (std::size_t k = 0; k < slices; ++k) {
    rows += slice[k].line_ends;
    if (slice[k].empty != none) {
      end = slice[k].empty;
      last = k + 1;
      break;
    }
  }
  if (end == n && rest.back() != '\n') ++rows;  // the last line, without a LF
  if (rows >= most_rows) return std::nullopt;   // failed as one pass fails
  // Slice k of rows begins after the first LF of byte slice k; the rows
  // before it are the line ends before that one.
  std::vector<std::size_t> begin(last + 1, end), first_row(last + 1, rows);
  begin[0] = first_row[0] = 0;
  for (std::size_t k = 1, ends = slice[0].line_ends; k < last; ends += slice[k++].line_ends)
    if (slice[k].first_end != none && slice[k].first_end < end)
      begin[k] = slice[k].first_end + 1, first_row[k] = ends + 1;
  for (std::size_t k = last - 1; k > 0; --k)  // a slice without a LF begins where the next does
    if (begin[k] == end && begin[k + 1] < end)
      begin[k] = begin[k + 1], first_row[k] = first_row[k + 1];
  const std::size_t base = starts.size();
  starts.grow_to(base + rows);
  struct Look {
    std::string_view row;
    std::size_t number;
    bool has_paren;
  };
  std::vector<std::vector<Look>> looks(last);
  const auto offset = static_cast<std::uint64_t>(rest.data() - text.data());
  for_each_piece(parallelism.threads, last, [&](std::size_t k) {
    std::size_t number = first_row[k];
    std::uint64_t* const into = starts.data() + base;
    std::vector<Field> fields;
    scan_rows(rest.substr(begin[k], begin[k + 1] - begin[k]),
              [&](std::string_view row, std::size_t, std::size_t commas, bool has_paren) {
                into[number] = static_cast<std::uint64_t>(row.data() - text.data());
                if (RowChecks::worth_a_look(table, row, commas, has_paren, fields)) [[unlikely]]
                  looks[k].push_back({row, number, has_paren});
                ++number;
              });
  });
  for (const std::vector<Look>& some : looks)
    for (const Look& look : some)
      checks.check(table, look.row, table.line + 1 + look.number, look.has_paren);
  // A last row without a LF ends as if it had one.
  const bool unended = end == n && rest.back() != '\n';
  return FoundRows{end, rows, offset + end + (unended ? 1 : 0)};
}

}  // namespace

Catalog read_catalog(std::string_view text, std::string_view file, Warnings& warnings,
                     const Parallelism& parallelism) {
  Catalog catalog;
  std::vector<std::size_t> firsts;  // each table's first entry in row_starts

  Lines lines(text);
  // An empty text has no line at all: its join line is empty.
  std::string_view join_line = lines.done() ? std::string_view() : lines.next();
  if (join_line.starts_with(byte_order_mark)) {
    join_line.remove_prefix(byte_order_mark.size());
    warnings.add("byte order marks", join_line_number, file, join_line_number, [] {
      return std::string(
          "the file begins with a UTF-8 byte order mark, which is skipped (the output keeps "
          "it)");
    });
  }
  catalog.join_names = parse_join_line(join_line, file);
  if (!join_line.starts_with("join("))
    warnings.add("join lines that do not begin with 'join('", join_line_number, file,
                 join_line_number, [&] {
                   return "the join line begins with " + printable(join_line.substr(0, 5)) +
                          ", not 'join(': those five characters are skipped unread";
                 });
  if (!lines.done() && !lines.peek().empty())
    warnings.add("second lines that are not empty", join_line_number, file, 2, [] {
      return std::string(
          "line 2 is not empty: it is read as a schema line, but the output shows an empty line "
          "in its place (an empty line missing after the join line?)");
    });
  RowChecks checks(catalog, file, warnings);
  for (;;) {
    while (!lines.done() && lines.peek().empty()) lines.next();
    if (lines.done()) break;
    Table table;
    const std::string_view schema = lines.next();
    parse_schema_line(schema, table, file, lines.number());
    warn_about_declarations(table, file, warnings);
    warn_about_repeated_declarations(table, file, warnings);
    const std::size_t first = catalog.row_starts.size();
    const std::string_view rest = lines.remaining();
    std::optional<FoundRows> found =
        find_rows_in_slices(text, rest, table, checks, catalog.row_starts, parallelism);
    if (!found) found = find_rows(text, rest, table, file, checks, catalog.row_starts);
    lines.skip(found->taken, found->count);
    catalog.row_starts.push_back(found->after);
    firsts.push_back(first);
    if (const auto earlier = catalog.find(table.name))
      warnings.add("tables of a name already taken", whole_file, file, table.line, [&] {
        return "table " + printable(table.name) + " has the name of the table on line " +
               std::to_string(catalog.tables[*earlier].line) +
               ": the join line's name means that one, and this one is only echoed";
      });
    catalog.add(std::move(table));
  }
  // The starts stay where they are from here on.
  for (std::size_t t = 0; t < catalog.tables.size(); ++t) {
    Table& table = catalog.tables[t];
    const std::size_t count =
        (t + 1 < firsts.size() ? firsts[t + 1] : catalog.row_starts.size()) - 1 - firsts[t];
    table.rows = RowLines(text.data(), catalog.row_starts.data() + firsts[t], count);
  }
  return catalog;
}

Catalog read_catalog(std::string_view text, std::string_view file) {
  Warnings dropped;
  return read_catalog(text, file, dropped);
}

}  // namespace natjoin
