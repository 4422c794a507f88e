// Parsing: the join line and schema lines (with the warnings their
// declarations give), and the whole input read into a catalog, its row lines
// found by row_lines.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "run_context.h"
#include "threads.h"
#include "warnings.h"

namespace natjoin {

// The names of the join line: five head characters skipped unread, then every
// name up to a ',' or ')'. FILE names the input in messages.
std::vector<std::string_view> parse_join_line(std::string_view line, std::string_view file);

// A schema line's attribute count: 1 + the commas of the whole line.
std::size_t count_attributes(std::string_view line);

// Parses a schema line into TABLE's name and declarations; fails on a line
// outside the format. The declarations are appended to DECLARATIONS, which
// TABLE's view until it grows again. LINE_NUMBER is the line's number, for
// messages.
void parse_schema_line(std::string_view line, Table& table,
                       std::vector<std::string_view>& declarations, std::string_view file,
                       std::size_t line_number);

// Reads the whole input, RUN's text: the join list and every table, in file
// order. Likely mistakes that the format accepts go to RUN's warnings. The
// rows of a large table are found on RUN's threads.
Catalog read_catalog(const RunContext& run);
// The same, its warnings dropped.
Catalog read_catalog(std::string_view text, std::string_view file);

}  // namespace natjoin
