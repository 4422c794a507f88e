// The run context: what every stage of a join run shares, handed down as one
// thing: the input's text and the name messages give it, where warnings go,
// and the threads the run may use.
#pragma once

#include <string_view>

#include "threads.h"
#include "warnings.h"

namespace natjoin {

struct RunContext {
  std::string_view text;  // the input, which outlives the run
  std::string_view file;  // the input as messages name it
  Warnings& warnings;     // every stage adds what it notices here
  Parallelism parallelism;
};

}  // namespace natjoin
