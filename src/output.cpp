#include "output.h"

#include <cstring>

namespace natjoin {

namespace {

constexpr std::size_t first_buffer = 64 << 10;  // enough for a small output
constexpr std::size_t buffer_size = 2 << 20;    // one huge page, once the output is larger

}  // namespace

// The first buffer's pages are faulted in only as the output reaches them:
// a small output touches one or two.
Output::Output() : buffer_(BigArray<char>::on_small_pages(first_buffer)), capacity_(first_buffer) {}

void Output::flush() {
  if (length_ == 0) return;
  const std::size_t length = length_;
  length_ = 0;
  drain(std::string_view(buffer_.data(), length));
}

void Output::spill() {
  flush();
  if (grows_ && capacity_ < buffer_size) {
    buffer_ = BigArray<char>(buffer_size);
    capacity_ = buffer_size;
  }
}

void Output::put_large(std::string_view s) {
  spill();
  if (s.size() >= capacity_ / 2) {
    drain(s);
  } else {
    std::memcpy(buffer_.data(), s.data(), s.size());
    length_ = s.size();
  }
}

void StringOutput::drain(std::string_view bytes) {
  if (limit_ != std::string::npos && bytes.size() > limit_ - text_.size()) throw TooLarge{};
  text_.append(bytes);
}

}  // namespace natjoin
