// The tool's whole run: read -> join -> write.
#pragma once

#include <functional>
#include <string_view>

#include "writer.h"

namespace natjoin {

// Joins the input TEXT (named FILE in messages) and writes the output to the
// Output that OPEN returns. Throws Error for input the tool cannot join; every
// such check runs before OPEN is called.
void process(std::string_view text, std::string_view file, const std::function<Output&()>& open);

// Runs the tool on a command line; returns the exit status.
int run(int argc, char** argv);

}  // namespace natjoin
