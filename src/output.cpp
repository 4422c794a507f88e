#include "output.h"

#include <cstring>

namespace natjoin {

namespace {

constexpr std::size_t first_buffer = 64 << 10;  // enough for a small output
// Then just under 1 MiB, which is carved from huge pages that other arrays
// share, and once that has filled this often, a huge page of its own: a
// writer of hundreds of MB pays for fewer writes, and an output of a few MB
// takes no more memory than it must.
constexpr std::size_t middle_buffer = (1 << 20) - (4 << 10);
constexpr std::size_t buffer_size = 2 << 20;
constexpr std::uint8_t large_after_fills = 16;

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
  if (!grows_) return;
  if (fills_ <= large_after_fills) ++fills_;
  const std::size_t next = fills_ > large_after_fills ? buffer_size : middle_buffer;
  if (capacity_ < next) {
    buffer_ = BigArray<char>(next);
    capacity_ = next;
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
