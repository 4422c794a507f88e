// Row lines: where each row line of a table begins in the input, found in
// one SSE2 pass that also counts what the row checks need (a large table's
// slice by slice, on several threads), and the rows worth a look handed to
// RowChecks in row order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Finds the rows of TABLE at the start of REST, a part of TEXT: every line
// up to the first empty one or the end of REST. Appends their starts in
// TEXT to STARTS and gives CHECKS those worth a look, in row order. A large
// table's rows are found on the threads PARALLELISM gives; the starts and
// the warnings are the same at every thread count. Fails when the table has
// more rows than 32 bits count.
FoundRows find_table_rows(std::string_view text, std::string_view rest, const Table& table,
                          std::string_view file, RowChecks& checks,
                          BigVector<std::uint64_t>& starts, const Parallelism& parallelism);

}  // namespace natjoin
