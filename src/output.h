// The output buffer: bytes gathered in a large buffer and handed to their
// destination in few, large writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "big_array.h"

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
    if (length_ == capacity_) spill();
    buffer_[length_++] = c;
  }
  void put(std::string_view s) {
    if (s.size() <= capacity_ - length_) {
      copy_bytes(buffer_.data() + length_, s.data(), s.size());
      length_ += s.size();
    } else {
      put_large(s);
    }
  }
  // Puts BYTES, a range of the input's text: a destination that can may
  // copy them from the input file itself.
  virtual void put_input(std::string_view bytes) { put(bytes); }
  // Hands every buffered byte to drain().
  void flush();

 protected:
  // Takes BYTES for good; throws Error when they cannot be written.
  virtual void drain(std::string_view bytes) = 0;

 private:
  void spill();
  void put_large(std::string_view s);

  BigArray<char> buffer_;
  std::size_t length_ = 0, capacity_;
};

// Collects the output in memory.
class StringOutput : public Output {
 public:
  // LIMIT bounds the bytes kept; past it the output throws TooLarge.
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

}  // namespace natjoin
