// The catalog: the join list and every table of the input, in file order.
// Names, declarations and row lines are views into the input's bytes, which
// outlive the catalog. A declaration is an attribute's name and type together,
// as one string ("pno int"); two tables share an attribute when they carry
// equal declarations.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "big_array.h"
#include "hash.h"

namespace natjoin {

// One table as read.
struct Table {
  std::string_view name;                       // everything before the first '('
  std::vector<std::string_view> declarations;  // in column order
  std::span<const std::string_view> rows;      // row lines, line ends removed
  std::size_t line = 0;                        // number of the schema line
};

// Everything the input holds.
class Catalog {
 public:
  std::vector<std::string_view> join_names;  // the join line's names, in order
  std::vector<Table> tables;                 // in file order
  BigArray<std::string_view> row_lines;      // every table's row lines, table after table

  // Adds TABLE after the others.
  void add(Table table);
  // The position of the earliest table whose name equals NAME byte for byte,
  // or nothing when no table carries it.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, std::size_t, SeededHash> by_name_;  // earliest of a name
};

}  // namespace natjoin
