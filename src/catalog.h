// The catalog: the join list and every table of the input, in file order.
// Names, declarations and row lines are views into the input's bytes, which
// outlive the catalog. A declaration is an attribute's name and type together,
// as one string ("pno int"); two tables share an attribute when they carry
// equal declarations.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "big_array.h"
#include "lines.h"
#include "number_index.h"

namespace natjoin {

// The row lines of one table, found once: where each begins in the input.
// Row k ends where row k + 1 begins, less its line end; one more start, past
// the last row's line end, closes the last.
class RowLines {
 public:
  RowLines() = default;
  // COUNT rows of TEXT beginning at STARTS[0] to STARTS[COUNT - 1], and
  // STARTS[COUNT] one past the last one's LF (or past the end of TEXT).
  RowLines(const char* text, const std::uint64_t* starts, std::size_t count)
      : text_(text), starts_(starts), count_(count) {}
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Row K, its line end (LF, or CR LF) removed. A row is never empty.
  std::string_view operator[](std::size_t k) const {
    assert(k < count_);
    return without_cr({text_ + starts_[k], starts_[k + 1] - 1 - starts_[k]});
  }

  class Iterator {
   public:
    // NOLINTBEGIN(readability-identifier-naming): the names iterators must have
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;
    // NOLINTEND(readability-identifier-naming)
    Iterator() = default;
    Iterator(const RowLines* rows, std::size_t k) : rows_(rows), k_(k) {}
    std::string_view operator*() const { return (*rows_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++k_;
      return before;
    }
    bool operator==(const Iterator& other) const { return k_ == other.k_; }

   private:
    const RowLines* rows_ = nullptr;
    std::size_t k_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, count_}; }

 private:
  const char* text_ = nullptr;
  const std::uint64_t* starts_ = nullptr;
  std::size_t count_ = 0;
};

// The number of the join line, the input's first: errors and warnings about
// it name this line.
inline constexpr std::size_t join_line_number = 1;

// Row numbers are 32 bits wide: a table, and each side of a join step, has
// fewer rows than this.
inline constexpr std::size_t most_rows = UINT32_MAX;

// One table as read. Its declarations lie with those of every other table
// (Catalog::declarations): an input of many small tables holds no list of
// its own for each.
struct Table {
  std::string_view name;                           // everything before the first '('
  std::span<const std::string_view> declarations;  // in column order
  RowLines rows;                                   // its row lines
  std::size_t line = 0;                            // number of the schema line
};

// Everything the input holds.
class Catalog {
 public:
  std::vector<std::string_view> join_names;  // the join line's names, in order
  // In file order; in blocks, so that many tables take no room to spare and
  // are not moved as more come.
  std::deque<Table> tables;
  // Every table's declarations, table after table: what each table's
  // declarations view.
  std::vector<std::string_view> declarations;
  // Where every table's row lines begin, table after table, each table's
  // closed by one more start: what each table's RowLines read.
  BigVector<std::uint64_t> row_starts;

  // Adds TABLE after the others.
  void add(Table table);
  // The position of the earliest table whose name equals NAME byte for byte,
  // or nothing when no table carries it.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  NumberIndex by_name_;  // the earliest table of each name
};

}  // namespace natjoin
