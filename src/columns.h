// Column lists: the column numbers a plan keeps for each step and table, a
// key's, what a table gives. Most are short, of low columns, and a join of
// many tables holds several for each table: a list is one pointer, and a
// list of one column below 256 points into a table of those columns, with
// no room of its own.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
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
  Columns(Columns&& other) noexcept : at_(std::exchange(other.at_, nullptr)) {}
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
    at_ = std::exchange(other.at_, nullptr);
    return *this;
  }
  ~Columns() { release(); }

  void push_back(std::size_t column) {
    if (!at_ && column < low) {
      at_ = &low_columns[column];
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
      at_ = nullptr;
  }
  std::size_t size() const {
    if (has_room()) return at_[0] & UINT32_MAX;
    return at_ != nullptr;
  }
  bool empty() const { return size() == 0; }
  const std::size_t* data() const { return has_room() ? at_ + 1 : at_; }
  const std::size_t* begin() const { return data(); }
  const std::size_t* end() const { return data() + size(); }
  std::size_t operator[](std::size_t k) const {
    assert(k < size());
    return data()[k];
  }
  operator std::span<const std::size_t>() const { return {data(), size()}; }
  friend bool operator==(const Columns& a, const Columns& b) {
    // An empty list's data() is null, which memcmp may not be given.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(std::size_t)) == 0);
  }

 private:
  // The columns below LOW, each standing for itself: a list of one of them
  // points at it.
  static constexpr std::size_t low = 256;
  static constexpr std::array<std::size_t, low> low_columns = [] {
    std::array<std::size_t, low> columns{};
    for (std::size_t c = 0; c < low; ++c) columns[c] = c;
    return columns;
  }();

  // Whether AT_ points at room of the list's own, not at a low column.
  bool has_room() const {
    return at_ && (std::less<>{}(at_, low_columns.data()) ||
                   std::greater_equal<>{}(at_, low_columns.data() + low));
  }
  // The list's room, which it allocated: writable.
  std::size_t* room() const { return const_cast<std::size_t*>(at_); }
  std::size_t capacity() const { return has_room() ? at_[0] >> 32 : 0; }
  // Room for at least N columns, when N is more than the room there is;
  // the columns there are kept.
  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    assert(n < UINT32_MAX);
    const std::size_t size = this->size();
    auto* room = new std::size_t[1 + n];
    if (size > 0) std::memcpy(room + 1, data(), size * sizeof(std::size_t));
    room[0] = n << 32 | size;
    release();
    at_ = room;
  }
  void release() {
    if (has_room()) delete[] room();
    at_ = nullptr;
  }

  // Null for no column; one of LOW_COLUMNS for one column below LOW; else
  // the list's room: a count word (the capacity in its high half, the size
  // in its low) followed by the columns.
  const std::size_t* at_ = nullptr;
};

}  // namespace natjoin
