// The output buffer: bytes gathered in a large buffer and handed to their
// destination in few, large writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "big_array.h"
#include "copy.h"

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
  // Puts LINE followed by END COUNT times, each time with BETWEEN and one of
  // the texts AFTER(0) to AFTER(COUNT - 1) before END when ADD is set.
  template <class After>
  void put_lines(std::string_view line, std::size_t count, bool add, char between, char end,
                 After&& after) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::string_view tail = add ? after(k) : std::string_view();
      const std::size_t need = line.size() + tail.size() + 2;
      if (need > capacity_ - length_) {
        put(line);
        if (add) {
          put(between);
          put(tail);
        }
        put(end);
        continue;
      }
      char* p = buffer_.data() + length_;
      p = copy_text(p, line);
      if (add) {
        *p++ = between;
        p = copy_text(p, tail);
      }
      *p++ = end;
      length_ = static_cast<std::size_t>(p - buffer_.data());
    }
  }
  // Puts LINE before each of lines FIRST to FIRST + COUNT - 1 of TEXT, line
  // K being TEXT[ENDS[K - 1], ENDS[K]) (from 0 for line 0). At least
  // word_slack readable bytes follow LINE and the last line of TEXT.
  void put_before_lines(std::string_view line, const char* text, const std::uint64_t* ends,
                        std::size_t first, std::size_t count) {
    std::uint64_t begin = first ? ends[first - 1] : 0;
    for (std::size_t k = first; k < first + count; ++k) {
      const std::string_view tail(text + begin, ends[k] - begin);
      begin = ends[k];
      if (line.size() + tail.size() + 2 * word_slack > capacity_ - length_) {
        put(line);
        put(tail);
        continue;
      }
      char* p = buffer_.data() + length_;
      p = copy_words(p, line.data(), line.size());
      p = copy_words(p, tail.data(), tail.size());
      length_ = static_cast<std::size_t>(p - buffer_.data());
    }
  }
  // Puts BYTES, a range of the input's text: a destination that can may
  // copy them from the input file itself.
  virtual void put_input(std::string_view bytes) { put(bytes); }
  // Hands every buffered byte to drain().
  void flush();
  // Puts BYTES, many of them, straight after what is buffered: they are not
  // copied into the buffer.
  void put_unbuffered(std::string_view bytes) {
    flush();
    if (!bytes.empty()) drain(bytes);
  }

 protected:
  // An output whose buffers are BUFFER and those that exchange_buffer()
  // gives it, never one of its own: an empty one takes none until
  // exchange_buffer() gives it one.
  explicit Output(BigArray<char> buffer)
      : buffer_(std::move(buffer)), capacity_(buffer_.size()), grows_(false) {}
  // The buffered bytes.
  std::size_t buffered() const { return length_; }
  const char* buffer_start() const { return buffer_.data(); }
  // Puts FRESH, empty, in place of the buffer, which it returns with the
  // buffered bytes still in it.
  BigArray<char> exchange_buffer(BigArray<char> fresh) {
    BigArray<char> old = std::move(buffer_);
    buffer_ = std::move(fresh);
    capacity_ = buffer_.size();
    length_ = 0;
    return old;
  }
  // Takes BYTES for good; throws Error when they cannot be written, or
  // keeps the failure for a later call to report.
  virtual void drain(std::string_view bytes) = 0;

 private:
  // Copies TEXT to P and returns its end: a short text by two overlapping
  // word moves, which read and write nothing outside it.
  static char* copy_text(char* p, std::string_view text) {
    const char* from = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(p, &head, 8);
      std::memcpy(p + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(p, &head, 4);
      std::memcpy(p + n - 4, &tail, 4);
    } else {
      copy_bytes(p, from, n);
    }
    return p + n;
  }
  void spill();
  void put_large(std::string_view s);

  BigArray<char> buffer_;
  std::size_t length_ = 0, capacity_;
  bool grows_ = true;       // its first, small buffer is changed for larger ones as they fill
  std::uint8_t fills_ = 0;  // how often a buffer that grows has filled, up to the last growth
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
