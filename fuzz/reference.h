// What natjoin should make of an input, computed the plainest way: its own
// line splitter, schema-line parser and row splitter, nested-loop joins and
// formatter, sharing no code with the tool. The fuzz target compares the
// tool's output with it byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reference {

struct Expected {
  enum class Kind {
    output,    // the tool writes OUTPUT
    error,     // the tool fails, naming LINE
    toolarge,  // past the budget: nothing is expected
  };
  Kind kind = Kind::output;
  std::string output;    // the whole output file
  std::size_t line = 0;  // the line a failure names: 1 for the join line and the join itself
};

// The outcome of running natjoin on INPUT. BUDGET bounds the work: row pairs
// looked at, cells joined and bytes of result rows together.
Expected expect(std::string_view input, std::size_t budget);

}  // namespace reference
