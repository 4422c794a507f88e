// The result writer: the echo of the input, then the joined table under the
// name "result", written through a large buffer.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "join.h"

namespace natjoin {

// A buffered byte sink. Bytes reach the destination, through drain(), only
// when the buffer is full or flushed.
class Output {
 public:
  Output();
  virtual ~Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(char c) {
    if (len_ == cap_) spill();
    buf_[len_++] = c;
  }
  void put(std::string_view s) {
    if (s.size() <= cap_ - len_) {
      copybytes(buf_.data() + len_, s.data(), s.size());
      len_ += s.size();
    } else {
      putlarge(s);
    }
  }
  // Hands every buffered byte to drain().
  void flush();

 protected:
  // Takes BYTES for good; throws Error when they cannot be written.
  virtual void drain(std::string_view bytes) = 0;

 private:
  void spill();
  void putlarge(std::string_view s);

  BigArray<char> buf_;
  std::size_t len_ = 0, cap_;
};

// Collects the output in memory.
class StringOutput : public Output {
 public:
  // LIMIT bounds the bytes kept; past it the output fails with TooLarge.
  explicit StringOutput(std::size_t limit = std::string::npos) : limit_(limit) {}
  struct TooLarge {};
  std::string& text() {
    flush();
    return text_;
  }

 protected:
  void drain(std::string_view bytes) override;

 private:
  std::string text_;
  std::size_t limit_;
};

// Writes the output file. A regular file, or one that does not exist yet, is
// written to a temporary file beside it and renamed over it by commit(), so a
// failed run leaves it as it was; a device or pipe is written directly.
class FileOutput : public Output {
 public:
  explicit FileOutput(const char* path);
  ~FileOutput() override;
  // Flushes, closes and puts the file in place; throws Error on any failure.
  void commit();

 protected:
  void drain(std::string_view bytes) override;

 private:
  // Closes the file and removes the temporary one, if any.
  void abandon();

  std::string path_;    // the name the user gave, for messages
  std::string target_;  // the file that commit() replaces; empty when written directly
  std::string temp_;    // the temporary file, while it exists
  int fd_ = -1;
};

// Writes the whole output: the echo of TEXT (the input as read), one empty
// line, the heading "result(...)" and the rows of RESULT.
void write(Output& out, std::string_view text, const Final& result);

}  // namespace natjoin
