// Row checks: the warnings a row line can give as it is found (a row of
// blanks only, more or fewer fields than attributes, a comma between
// apostrophes that make no quoted value, a row that reads like a schema line
// of a name the join line names). worth_a_look() rules most rows out on the
// counts the scan made anyway; check() looks at the rest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "number_index.h"
#include "row_cut.h"
#include "warnings.h"

namespace natjoin {

// "the row has more fields (FIELDS) than table T has attributes (N)", or
// fewer, for a row of TABLE, and what becomes of the row: what it lacks is
// empty, or what follows its last attribute is dropped.
std::string field_count_warning(const Table& table, std::size_t fields);

// What read_catalog checks of each row as it is found.
class RowChecks {
 public:
  RowChecks(const Catalog& catalog, std::string_view file, Warnings& warnings)
      : join_names_(catalog.join_names), file_(file), warnings_(warnings) {
    for (std::size_t k = 0; k < join_names_.size(); ++k) {
      const std::string_view name = join_names_[k];
      by_name_.add(name, static_cast<std::uint32_t>(k),
                   [&](std::uint32_t n) { return join_names_[n] == name; });
      longest_name_ = std::max(longest_name_, name.size());
    }
  }

  // Whether the row ROW of TABLE, with COMMAS commas, a '(' when HAS_PAREN,
  // needs a look of its own: when its fields are not as many as the
  // attributes, or it holds a '(' or begins with a blank. FIELDS is room for
  // cutting a row whose commas outnumber the attributes, which quoted values
  // may hold: on the thread that found it.
  static bool worth_a_look(const Table& table, std::string_view row, std::size_t commas,
                           bool has_paren, std::vector<Field>& fields) {
    const std::size_t attributes = table.declarations.size();
    // A blank is at most ' ': one comparison rules most rows out.
    if (commas + 1 == attributes && !has_paren && static_cast<unsigned char>(row.front()) > ' ')
        [[likely]]
      return false;
    return commas + 1 < attributes || has_paren || static_cast<unsigned char>(row.front()) <= ' ' ||
           field_count(row, attributes, fields) != attributes;
  }

  // Checks the row ROW of TABLE on line LINE, with a '(' when HAS_PAREN: a
  // row worth a look.
  [[gnu::noinline]] void check(const Table& table, std::string_view row, std::size_t line,
                               bool has_paren);

 private:
  // Warns when the row ROW of TABLE on line LINE has not as many fields as
  // the table has attributes, saying when a comma between apostrophes that
  // do not make a quoted value is the cause.
  void check_field_count(const Table& table, std::string_view row, std::size_t line);

  // A comma that stands between two QUOTE characters which do not make a
  // quoted value (apostrophes that do not close one, or double quotes).
  struct CommaBetween {
    std::size_t open;       // where the opening QUOTE stands in the row
    std::string_view text;  // between the two
  };
  // The first such comma of ROW: a field that is not quoted but opens with
  // QUOTE (blanks aside) and does not close it, up to a later one that
  // closes one it did not open.
  static std::optional<CommaBetween> comma_between(std::string_view row, char quote);

  // How many fields ROW holds, ATTRIBUTES if it holds as many: one field
  // more than them tells, cut into FIELDS; the slow count is for the others.
  static std::size_t field_count(std::string_view row, std::size_t attributes,
                                 std::vector<Field>& fields) {
    fields.resize(attributes + 1);
    cut_fields(row, fields.size(), fields.data());
    return fields[attributes - 1].present && !fields.back().present ? attributes
                                                                    : count_fields(row);
  }

  // Whether the join line names NAME.
  bool joined(std::string_view name) const {
    return by_name_.find(name, [&](std::uint32_t n) { return join_names_[n] == name; }).has_value();
  }

  const std::vector<std::string_view>& join_names_;  // the catalog's
  NumberIndex by_name_;                              // of join_names_, the first of each name
  std::size_t longest_name_ = 0;                     // of join_names_
  std::vector<Field> fields_;                        // of the row being checked
  std::string_view file_;
  Warnings& warnings_;
};

}  // namespace natjoin
