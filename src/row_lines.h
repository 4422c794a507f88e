// Row lines: where each row line of a table begins in the input, found in
// one SSE2 pass that also counts what the row checks need (a large table's
// slice by slice, on several threads), and the rows worth a look handed to
// RowChecks in row order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "big_array.h"
#include "catalog.h"
#include "row_checks.h"
#include "threads.h"

namespace natjoin {

// The rows of a table found: how many bytes of the text after its schema
// line they take, line ends included, and where the line after them begins.
struct FoundRows {
  std::size_t taken = 0, count = 0;
  std::uint64_t after = 0;
};

// Where the empty lines of a text begin (each at a line start), from the
// first large table on: found in one pass over the rest of the text, on
// several threads, so that the end of that table and of every later one is
// known before its rows are looked at. A text of small tables alone makes
// no such pass.
class EmptyLines {
 public:
  // Whether the empty lines from AT on are known.
  bool known_from(std::size_t at) const { return known_ && at >= from_; }
  // Finds those of TEXT from FROM on, on the threads PARALLELISM gives.
  void find_from(std::string_view text, std::size_t from, const Parallelism& parallelism);
  // Where the first empty line at or after AT begins; the text's size when
  // none does. Once known from AT.
  std::size_t first_from(std::size_t at) const;

 private:
  std::vector<std::size_t> starts_;
  std::size_t from_ = 0, size_ = 0;
  bool known_ = false;
};

// Finds the rows of TABLE at the start of REST, a part of TEXT: every line
// up to the first empty one or the end of REST. Appends their starts in
// TEXT to STARTS and gives CHECKS those worth a look, in row order. A large
// table's rows are found on the threads PARALLELISM gives; the starts and
// the warnings are the same at every thread count. Fails when the table has
// more rows than 32 bits count.
// EMPTY says where the table ends once a large table has made it find
// the empty lines.
FoundRows find_table_rows(std::string_view text, std::string_view rest, const Table& table,
                          std::string_view file, RowChecks& checks,
                          BigVector<std::uint64_t>& starts, const Parallelism& parallelism,
                          EmptyLines& empty);

}  // namespace natjoin
