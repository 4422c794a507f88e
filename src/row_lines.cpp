#include "row_lines.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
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

FoundRows find_table_rows(std::string_view text, std::string_view rest, const Table& table,
                          std::string_view file, RowChecks& checks,
                          BigVector<std::uint64_t>& starts, const Parallelism& parallelism) {
  std::optional<FoundRows> found =
      find_rows_in_slices(text, rest, table, checks, starts, parallelism);
  if (!found) found = find_rows(text, rest, table, file, checks, starts);
  return *found;
}

}  // namespace natjoin
