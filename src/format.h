// Formatting: the output's text. The echo of the input, the heading line of
// the result, and the result's rows, a column's values in single quotes
// unless its declaration ends in a lower-case 't'.
#pragma once

#include <string_view>
#include <vector>

#include "join_run.h"
#include "output.h"
#include "threads.h"

namespace natjoin {

// Writes TEXT, the input, as the output begins: line 1, an empty line in
// place of line 2, then every further line as it is, each ending in one LF.
void write_echo(Output& out, std::string_view text);

// Writes an empty line and the heading "result(...)" of DECLARATIONS.
void write_heading(Output& out, const std::vector<std::string_view>& declarations);

// Writes the rows of RESULT, one line each.
void write_rows(Output& out, const JoinResult& result);

// The whole output: the echo of TEXT, unless ECHOED says that it is written
// already, the heading and the rows of RESULT; then flushes OUT. The rows of
// a large result are formatted on as many threads as PARALLELISM gives, the
// echo and the heading written meanwhile.
void write_output(Output& out, std::string_view text, const JoinResult& result,
                  const Parallelism& parallelism = {}, bool echoed = false);

}  // namespace natjoin
