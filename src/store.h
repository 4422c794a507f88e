// The table store: the join list and every table of the input, in file order.
// Every name, declaration and row line is a view into the input bytes, which
// outlive the store.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bigarray.h"

namespace natjoin {

// A failure the user is told about: the whole "natjoin: ..." line, without
// its line end.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws an Error that names FILE and LINE: "natjoin: FILE:LINE: what".
[[noreturn]] void fail(std::string_view file, std::size_t line, std::string_view what);
// Throws an Error that names FILE only: "natjoin: FILE: what".
[[noreturn]] void fail(std::string_view file, std::string_view what);

// Quotes a name for a message: 'stock', with bytes that are not printable
// shown as \xNN so that the message stays one line.
std::string shown(std::string_view text);

// One table as read: its name, its attribute declarations and its row lines.
struct Table {
  std::string_view name;                       // everything before the first '('
  std::vector<std::string_view> attributumok;  // declarations, in column order
  std::span<const std::string_view> rows;      // row lines, line ends removed
  std::size_t line = 0;                        // line number of the schema line
};

// Everything the read phase found.
struct Store {
  std::vector<std::string_view> join;   // the join list, in join-line order
  std::vector<Table> tables;            // table slots, in file order
  BigArray<std::string_view> rowlines;  // every table's row lines, table after table

  std::size_t countjoin() const { return join.size(); }
};

// The slot of the earliest table whose name equals NAME byte for byte, or
// nothing when no table carries it.
std::optional<std::size_t> getindex(const Store& store, std::string_view name);

}  // namespace natjoin
