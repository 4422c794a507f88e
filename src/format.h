// Formatting: the output as a whole. The echo of the input, the heading line
// of the result, and the result's rows as the result stream gives them.
#pragma once

#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "output.h"
#include "result_stream.h"
#include "run_context.h"

namespace natjoin {

// Writes TEXT, the input, as the output begins: line 1, an empty line in
// place of line 2, then every further line as it is, each ending in one LF.
void write_echo(Output& out, std::string_view text);

// Writes the whole output: the echo of the input, the heading and the rows
// of a result stream; the rows of a large result formatted on as many
// threads as the run has, the echo and the heading written meanwhile.
class OutputWriter {
 public:
  // Writes to OUT the output of RUN's text, the input, on RUN's threads;
  // RUN outlives the writer. When UNSEEN, no one sees what OUT is given
  // before it is committed: the echo of a large input may then be written
  // at once, on a thread of its own, while the tables are read and cut.
  OutputWriter(Output& out, const RunContext& run, bool unseen);
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  // Writes the echo unless it is written already, then the heading and
  // rows of STREAM; flushes OUT. Once.
  void write(const ResultStream& stream);

 private:
  Output& out_;
  const RunContext& run_;
  std::exception_ptr echo_error_;
  std::jthread echo_;  // writing the echo, while it does; joined before the rest is freed
  [[maybe_unused]] bool written_ = false;  // whether write() was called, for an assertion
};

// The whole output of RUN's text and STREAM, on one thread but for the rows
// of a large result.
void write_output(Output& out, const RunContext& run, const ResultStream& stream);

}  // namespace natjoin
