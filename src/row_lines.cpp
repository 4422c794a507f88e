#include "row_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bits.h"
#include "errors.h"
#include "lines.h"
#include "row_cut.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace natjoin {

namespace {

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
  // line is empty, which ends the table. Kept out of line, where GCC put it
  // while this was part of parse.cpp: inlined into the loop below, it took
  // 2.4 % fewer instructions on the quick 10k workload, a change of the hot
  // loop to be measured on its own (HACKING.md, Hot loops).
  const auto end_line = [&](std::size_t end) __attribute__((noinline)) {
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

// The LFs of TEXT.
std::size_t line_ends_in(std::string_view text) {
  std::size_t count = 0, at = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128(), lf = _mm_set1_epi8('\n');
  while (at + 16 <= text.size()) {
    // Up to 255 blocks a byte can count before the sums are taken.
    __m128i counts = zero;
    for (int block = 0; block < 255 && at + 16 <= text.size(); ++block, at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, lf));
    }
    count += total(_mm_sad_epu8(counts, zero));
  }
#endif
  for (; at < text.size(); ++at) count += text[at] == '\n';
  return count;
}

// Calls found(at) for each empty line that begins at AT, after a LF of
// TEXT's bytes FROM to TO - 1, in order, until it returns true.
template <class Found>
void for_each_empty_line(std::string_view text, std::size_t from, std::size_t to, Found&& found) {
  std::size_t at = from;
#ifdef __SSE2__
  // Sixteen bytes at a time, looked at one by one only where a LF or CR
  // follows a LF, which an empty line needs.
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  const auto mask = [&](std::size_t i, __m128i of) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, of)));
  };
  for (; at + 16 <= to && at + 17 <= text.size(); at += 16) {
    unsigned lfs = mask(at, lf);
    if (!lfs || !(lfs & (mask(at + 1, lf) | mask(at + 1, cr)))) continue;
    for (; lfs; lfs &= lfs - 1) {
      const std::size_t next = at + static_cast<unsigned>(__builtin_ctz(lfs)) + 1;
      if (empty_line_at(text, next) && found(next)) return;
    }
  }
#endif
  for (; at < to; ++at)
    if (text[at] == '\n' && empty_line_at(text, at + 1) && found(at + 1)) return;
}

// The same for a large table, on several threads, slice by slice: ROWS are
// exactly the table's row lines, up to the empty line after them or the end
// of the text. A first pass counts the line ends of each slice; a second
// finds the rows of each slice, from a line start on, and writes their
// starts where they belong. The rows worth a look are checked last, in row
// order, so that the warnings are the same.
FoundRows find_rows_in_slices(std::string_view text, std::string_view rest, const Table& table,
                              RowChecks& checks, BigVector<std::uint64_t>& starts,
                              const Parallelism& parallelism) {
  const std::size_t n = rest.size();
  constexpr std::size_t bytes_a_row = Parallelism::bytes_a_row;
  constexpr std::size_t none = std::string_view::npos;
  struct Slice {
    std::size_t from, to;          // its bytes in REST
    std::size_t line_ends = 0;     // its LFs
    std::size_t first_end = none;  // its first LF
  };
  const std::size_t slices = std::max<std::size_t>(
      1, parallelism.pieces(static_cast<double>(n) / bytes_a_row, n / bytes_a_row));
  std::vector<Slice> slice(slices);
  for_each_piece(parallelism.threads, slices, [&](std::size_t k) {
    Slice& s = slice[k];
    s.from = piece_start(k, slices, n);
    s.to = piece_start(k + 1, slices, n);
    const void* lf = std::memchr(rest.data() + s.from, '\n', s.to - s.from);
    if (!lf) return;
    s.first_end = static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data());
    s.line_ends = line_ends_in(rest.substr(s.first_end, s.to - s.first_end));
  });
  std::size_t rows = 0;
  for (const Slice& s : slice) rows += s.line_ends;
  if (rest.back() != '\n') ++rows;                // the last line, without a LF
  if (rows >= most_rows) return FoundRows{none};  // failed as one pass fails
  // Slice k of rows begins after the first LF of byte slice k; the rows
  // before it are the line ends before that one.
  std::vector<std::size_t> begin(slices + 1, n), first_row(slices + 1, rows);
  begin[0] = first_row[0] = 0;
  for (std::size_t k = 1, ends = slice[0].line_ends; k < slices; ends += slice[k++].line_ends)
    if (slice[k].first_end != none) begin[k] = slice[k].first_end + 1, first_row[k] = ends + 1;
  for (std::size_t k = slices - 1; k > 0; --k)  // a slice without a LF begins where the next does
    if (begin[k] == n && begin[k + 1] < n) begin[k] = begin[k + 1], first_row[k] = first_row[k + 1];
  const std::size_t base = starts.size();
  starts.grow_to(base + rows);
  struct Look {
    std::string_view row;
    std::size_t number;
    bool has_paren;
  };
  std::vector<std::vector<Look>> looks(slices);
  const auto offset = static_cast<std::uint64_t>(rest.data() - text.data());
  for_each_piece(parallelism.threads, slices, [&](std::size_t k) {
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
  const bool unended = rest.back() != '\n';
  return FoundRows{n, rows, offset + n + (unended ? 1 : 0)};
}

}  // namespace

FoundRows find_table_rows(std::string_view text, std::string_view rest, const Table& table,
                          std::string_view file, RowChecks& checks,
                          BigVector<std::uint64_t>& starts, const Parallelism& parallelism,
                          EmptyLines& empty) {
  const auto offset = static_cast<std::size_t>(rest.data() - text.data());
  // Below twice this, work is not shared: a table that ends within it is
  // found in one pass on this thread.
  const std::size_t alone = 2 * parallelism.least_rows * Parallelism::bytes_a_row;
  if (!empty.known_from(offset)) {
    bool small = !parallelism.shares(static_cast<double>(rest.size()) / Parallelism::bytes_a_row) ||
                 empty_line_at(rest, 0);
    if (!small)
      for_each_empty_line(rest, 0, std::min(alone, rest.size()),
                          [&](std::size_t) { return small = true; });
    if (small) return find_rows(text, rest, table, file, checks, starts);
    // The first large table: every empty line from here on is found at
    // once, and with them where this table and every later one ends.
    empty.find_from(text, offset, parallelism);
  }
  const std::string_view rows = rest.substr(0, empty.first_from(offset) - offset);
  if (rows.size() < alone) return find_rows(text, rest, table, file, checks, starts);
  const FoundRows found = find_rows_in_slices(text, rows, table, checks, starts, parallelism);
  // Too many rows to count: the one pass fails, naming the table.
  if (found.taken == std::string_view::npos)
    return find_rows(text, rest, table, file, checks, starts);
  return found;
}

void EmptyLines::find_from(std::string_view text, std::size_t from,
                           const Parallelism& parallelism) {
  const std::size_t n = text.size() - from;
  constexpr std::size_t bytes_a_row = Parallelism::bytes_a_row;
  const std::size_t count = std::max<std::size_t>(
      1, parallelism.pieces(static_cast<double>(n) / bytes_a_row, n / bytes_a_row));
  std::vector<std::vector<std::size_t>> found(count);
  for_each_piece(parallelism.threads, count, [&](std::size_t k) {
    for_each_empty_line(text, from + piece_start(k, count, n), from + piece_start(k + 1, count, n),
                        [&](std::size_t at) {
                          found[k].push_back(at);
                          return false;
                        });
  });
  starts_.clear();
  for (const std::vector<std::size_t>& some : found)
    starts_.insert(starts_.end(), some.begin(), some.end());
  from_ = from;
  size_ = text.size();
  known_ = true;
}

std::size_t EmptyLines::first_from(std::size_t at) const {
  const auto next = std::lower_bound(starts_.begin(), starts_.end(), at);
  return next == starts_.end() ? size_ : *next;
}

}  // namespace natjoin
