// Column lists: the column numbers a plan keeps for each step and table, a
// key's, what a table gives. Most are short, and a join of many tables holds
// several for each table: a list is one word, which holds a list of one
// column in place, with no room of its own.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <utility>

namespace natjoin {

class Columns {
  static_assert(sizeof(std::size_t) == sizeof(std::uintptr_t));

 public:
  Columns() = default;
  Columns(std::initializer_list<std::size_t> columns) {
    for (const std::size_t c : columns) push_back(c);
  }
  Columns(const Columns& other) { *this = other; }
  Columns(Columns&& other) noexcept : word_(std::exchange(other.word_, none)) {}
  Columns& operator=(const Columns& other) {
    if (this == &other) return *this;
    clear();
    reserve(other.size());
    for (const std::size_t c : other) push_back(c);
    return *this;
  }
  Columns& operator=(Columns&& other) noexcept {
    if (this == &other) return *this;
    release();
    word_ = std::exchange(other.word_, none);
    return *this;
  }
  ~Columns() { release(); }

  void push_back(std::size_t column) {
    assert(column < none && "a column number fits in the word");
    if (word_ == none) {
      word_ = column;
      return;
    }
    const std::size_t n = size();
    if (n == capacity()) reserve(2 * n);
    room()[1 + n] = column;
    room()[0] = capacity() << 32 | (n + 1);
  }
  void clear() {
    if (many())
      room()[0] = capacity() << 32;
    else
      word_ = none;
  }
  std::size_t size() const {
    if (many()) return room()[0] & UINT32_MAX;
    return word_ != none;
  }
  bool empty() const { return size() == 0; }
  const std::size_t* data() const { return many() ? room() + 1 : &word_; }
  std::size_t* data() { return many() ? room() + 1 : &word_; }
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
  // The word is NONE for no column, the column itself for one (a column
  // number is below NONE: the plan refuses 2^32 columns), and for more, the
  // address of their room with MANY_BIT set: a count word (the capacity in
  // its high half, the size in its low) followed by the columns.
  static constexpr std::size_t none = std::size_t{1} << 62;
  static constexpr std::size_t many_bit = std::size_t{1} << 63;

  bool many() const { return (word_ & many_bit) != 0; }
  std::size_t* room() const { return reinterpret_cast<std::size_t*>(word_ & ~many_bit); }
  std::size_t capacity() const { return many() ? room()[0] >> 32 : 1; }
  // Room for at least N columns.
  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    assert(n < UINT32_MAX);
    const std::size_t size = this->size();
    auto* room = new std::size_t[1 + n];
    std::memcpy(room + 1, data(), size * sizeof(std::size_t));
    room[0] = n << 32 | size;
    release();
    const auto address = reinterpret_cast<std::uintptr_t>(room);
    assert((address & many_bit) == 0);
    word_ = address | many_bit;
  }
  void release() {
    if (many()) delete[] room();
    word_ = none;
  }

  std::size_t word_ = none;
};

}  // namespace natjoin
