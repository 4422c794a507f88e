// Column lists: the column numbers a plan keeps for each step and table, a
// key's, what a table gives. Most are short, of low columns, and a join of
// many tables holds several for each table: a list is one word, and a list
// of one column below 256 takes no room of its own.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <utility>

namespace natjoin {

class Columns {
 public:
  Columns() = default;
  Columns(std::initializer_list<std::size_t> columns) {
    for (const std::size_t c : columns) push_back(c);
  }
  Columns(const Columns& other) { *this = other; }
  Columns(Columns&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  Columns& operator=(const Columns& other) {
    if (this == &other) return *this;
    clear();
    if (other.size() > 1) reserve(other.size());
    for (const std::size_t c : other) push_back(c);
    return *this;
  }
  Columns& operator=(Columns&& other) noexcept {
    if (this == &other) return *this;
    release();
    word_ = std::exchange(other.word_, 0);
    return *this;
  }
  ~Columns() { release(); }

  void push_back(std::size_t column) {
    if (word_ == 0 && column < low) {
      word_ = low_bit | column;
      return;
    }
    const std::size_t n = size();
    if (!has_room() || n == capacity()) reserve(n < 2 ? 2 : 2 * n);
    room()[1 + n] = column;
    room()[0] = capacity() << 32 | (n + 1);
  }
  void clear() {
    if (has_room())
      room()[0] = capacity() << 32;
    else
      word_ = 0;
  }
  std::size_t size() const {
    if (has_room()) return room()[0] & UINT32_MAX;
    return word_ != 0;
  }
  bool empty() const { return size() == 0; }
  const std::size_t* data() const {
    if (has_room()) return room() + 1;
    return &low_columns[word_ & (low - 1)];
  }
  const std::size_t* begin() const { return data(); }
  const std::size_t* end() const { return data() + size(); }
  std::size_t operator[](std::size_t k) const {
    assert(k < size());
    return data()[k];
  }
  operator std::span<const std::size_t>() const { return {data(), size()}; }
  friend bool operator==(const Columns& a, const Columns& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(std::size_t)) == 0;
  }

 private:
  // The word is 0 for no column; LOW_BIT and the column for one column
  // below LOW, which is read in LOW_COLUMNS; else the address of the
  // columns' room, as it is, so that a leak check finds it: a count word
  // (the capacity in its high half, the size in its low) followed by the
  // columns.
  static constexpr std::size_t low = 256;
  static constexpr std::size_t low_bit = std::size_t{1} << 63;
  static constexpr std::array<std::size_t, low> low_columns = [] {
    std::array<std::size_t, low> columns{};
    for (std::size_t c = 0; c < low; ++c) columns[c] = c;
    return columns;
  }();

  bool has_room() const { return word_ != 0 && (word_ & low_bit) == 0; }
  std::size_t* room() const { return reinterpret_cast<std::size_t*>(word_); }
  std::size_t capacity() const { return has_room() ? room()[0] >> 32 : 0; }
  // Room for at least N columns, when N is more than the room there is;
  // the columns there are kept.
  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    assert(n < UINT32_MAX);
    const std::size_t size = this->size();
    auto* room = new std::size_t[1 + n];
    std::memcpy(room + 1, data(), size * sizeof(std::size_t));
    room[0] = n << 32 | size;
    release();
    word_ = reinterpret_cast<std::uintptr_t>(room);
    assert(has_room());
  }
  void release() {
    if (has_room()) delete[] room();
    word_ = 0;
  }

  std::size_t word_ = 0;
};

}  // namespace natjoin
