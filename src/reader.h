// The input reader: loads the input file once and fills the table store from
// its bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "bigarray.h"
#include "store.h"

namespace natjoin {

// The whole input file, read once; the store and the echo refer to it.
struct Input {
  BigArray<char> data;
  std::size_t size = 0;  // bytes of data in use
  dev_t dev = 0;         // device and inode, to notice an output that is the input
  ino_t ino = 0;

  std::string_view text() const { return {data.data(), size}; }
};

// Reads the file at PATH whole; fails with the system's reason.
Input readinput(const char* path);

// Splits text into lines. A line ends at LF; one CR right before the LF, or a
// CR that ends the text, belongs to the line end.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) { advance(); }
  bool done() const { return !pending_; }
  // The next line, without taking it; only when !done().
  std::string_view peek() const { return line_; }
  // Takes the next line; only when !done().
  std::string_view next() {
    std::string_view line = line_;
    ++number_;
    advance();
    return line;
  }
  // The number of the line that next() returned last, from 1.
  std::size_t number() const { return number_; }

 private:
  void advance();

  std::string_view rest_;  // the text after line_
  std::string_view line_;  // the next line, its line end removed
  bool pending_ = false;   // whether line_ holds a line
  std::size_t number_ = 0;
};

// The names of the join line: five head characters skipped unread, then every
// name up to a ',' or ')'. FILE names the input in messages.
std::vector<std::string_view> readjoin(std::string_view line, std::string_view file);

// 1 + the commas of the whole schema line.
std::size_t keres(std::string_view line);

// Parses a schema line into TABLE's name and declarations; fails on a line
// outside the format. LINENO is the line's number, for messages.
void readattrs(std::string_view line, Table& table, std::string_view file, std::size_t lineno);

// Cuts a row line at every comma into the first N cell values, dropping every
// single quote; cells that get no field stay empty. A value that loses an inner
// quote is built in SCRATCH, which must not be touched while OUT is in use.
void darabol(std::string_view line, std::size_t n, std::string_view* out, std::string& scratch);

// Reads the whole input: the join list and every table, in file order.
Store readtables(std::string_view text, std::string_view file);

}  // namespace natjoin
