// Column lists: the column numbers a plan keeps for each step and table, a
// key's, what a table gives. Most are short, and a join of many tables holds
// several for each table: a list of one column is held in place, with no
// room of its own, and the list itself is two words, not three.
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
 public:
  Columns() = default;
  Columns(std::initializer_list<std::size_t> columns) {
    for (const std::size_t c : columns) push_back(c);
  }
  Columns(const Columns& other) { *this = other; }
  Columns(Columns&& other) noexcept { *this = std::move(other); }
  Columns& operator=(const Columns& other) {
    if (this == &other) return *this;
    clear();
    reserve(other.size_);
    std::memcpy(data(), other.data(), other.size_ * sizeof(std::size_t));
    size_ = other.size_;
    return *this;
  }
  Columns& operator=(Columns&& other) noexcept {
    if (this == &other) return *this;
    release();
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 1);
    room_ = other.room_;
    return *this;
  }
  ~Columns() { release(); }

  void push_back(std::size_t column) {
    if (size_ == capacity_) reserve(2 * std::size_t{capacity_});
    data()[size_++] = column;
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::size_t* data() const { return capacity_ > 1 ? room_.many : &room_.one; }
  std::size_t* data() { return capacity_ > 1 ? room_.many : &room_.one; }
  const std::size_t* begin() const { return data(); }
  const std::size_t* end() const { return data() + size_; }
  std::size_t operator[](std::size_t k) const {
    assert(k < size_);
    return data()[k];
  }
  operator std::span<const std::size_t>() const { return {data(), size_}; }
  friend bool operator==(const Columns& a, const Columns& b) {
    return a.size_ == b.size_ &&
           std::memcmp(a.data(), b.data(), a.size_ * sizeof(std::size_t)) == 0;
  }

 private:
  // Room for at least N columns.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    assert(n < UINT32_MAX);
    auto* room = new std::size_t[n];
    std::memcpy(room, data(), size_ * sizeof(std::size_t));
    release();
    room_.many = room;
    capacity_ = static_cast<std::uint32_t>(n);
  }
  void release() {
    if (capacity_ > 1) delete[] room_.many;
    capacity_ = 1;
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;  // above 1, room_.many holds the columns; else room_.one
  union Room {
    std::size_t one = 0;
    std::size_t* many;
  } room_;
};

}  // namespace natjoin
