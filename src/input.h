// Input loading: a regular file is mapped read-only, never copied (a small
// one's pages all at once); a pipe, a terminal or a device is read whole
// into memory. The catalog, the join and the echo all refer to these bytes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "big_array.h"

namespace natjoin {

// Checks LINE, the input's first line, its line end removed, naming the
// input NAME in messages.
using FirstLineCheck = void (*)(std::string_view line, std::string_view name);

// The bytes of the input file and which file it was.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  std::string_view text() const { return {data_, size_}; }
  // The open file the text was mapped from, for copying ranges of it
  // straight from file to file; -1 when the text was read into memory.
  int descriptor() const { return mapped_ ? fd_ : -1; }
  // Where in that file the text begins: a descriptor is read from where it
  // stands.
  off_t start() const { return start_; }
  dev_t device() const { return status_.st_dev; }  // to notice an output that is the input
  ino_t inode() const { return status_.st_ino; }
  mode_t mode() const { return status_.st_mode; }  // its type and permissions
  // Fails naming NAME when a regular file's size, modification or change
  // time is no longer what it was when it was loaded.
  void check_unchanged(std::string_view name) const;
  // Runs WORK, which reads the text. A failure of any kind under it is
  // reported as the input having changed when it has (checked as above):
  // what went wrong is then the input's doing, whatever it looked like.
  template <class Work>
  void while_reading(std::string_view name, Work&& work) const {
    try {
      work();
    } catch (...) {
      check_unchanged(name);
      throw;
    }
  }

 private:
  friend InputFile load_input(const char* path, FirstLineCheck check);
  void map(std::size_t size);
  // Reads the rest of the file into memory, into CAPACITY bytes to begin
  // with, giving the first line to CHECK, when there is one, as soon as it
  // has come; NAME names the input in messages.
  void read_rest(std::size_t capacity, FirstLineCheck check, std::string_view name);

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  off_t start_ = 0;                // of the text in the file
  std::size_t mapped_before_ = 0;  // bytes mapped before the text, to reach a page boundary
  BigArray<char> read_;            // the text of an input read into memory
  int fd_ = -1;
  bool mapped_ = false;
  bool watched_ = false;  // a regular file, whose status check_unchanged() compares
  struct stat status_ {};
};

// How messages name the input PATH: "-" is standard input.
const char* input_name(const char* path);

// What a mapped input that shrinks during the run is reported as.
std::string changed_message(std::string_view name);

// Maps the regular file at PATH, or reads standard input ("-") or any other
// file whole, from where its descriptor
// stands to its end; fails with the system's reason, or when the file is
// empty or a folder. A mapped file that
// is cut short while it is read ends the run with changed_message(), status
// 2 and no temporary file left behind. An input that is read is given to
// CHECK, when there is one, as soon as its first line has come, so that an
// endless stream whose first line fails is not read on.
InputFile load_input(const char* path, FirstLineCheck check = nullptr);

}  // namespace natjoin
