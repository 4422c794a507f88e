// Input loading: the whole input file in memory, read once. The catalog and
// the echo both refer to these bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "big_array.h"

namespace natjoin {

// The bytes of the input file and which file it was.
struct InputFile {
  BigArray<char> data;
  std::size_t size = 0;  // bytes of data in use
  dev_t device = 0;      // device and inode, to notice an output that is the input
  ino_t inode = 0;
  mode_t mode = 0;  // its type and permissions

  std::string_view text() const { return {data.data(), size}; }
};

// How messages name the input PATH: "-" is standard input.
const char* input_name(const char* path);

// Reads the file at PATH whole, or standard input for "-"; fails with the
// system's reason, or when the file is empty or a folder.
InputFile load_input(const char* path);

}  // namespace natjoin
