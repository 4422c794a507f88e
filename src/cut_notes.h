// What cutting a table's rows notices for a warning: values with a blank
// outside their apostrophes, values between double quotes, values that lose
// an apostrophe, rows whose quoted values hold the commas that would have
// made up their fields. Rows are noted as they are cut, on any thread; the
// warnings are told once every row of the table is cut (or read, row by row, by
// the last step).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "row_cut.h"
#include "warnings.h"

namespace natjoin {

// Rows of a table that a warning tells of, noted as the table is cut: the
// first few, one more than a warning shows, and how many in all.
struct Sightings {
  struct Sighting {
    std::size_t row, column;
  };
  std::size_t kept = 0;         // how many `first` may hold
  std::vector<Sighting> first;  // in row order
  std::size_t count = 0;        // rows seen in all
  std::size_t last_row = 0;

  // Adds the rows OTHER saw, all of them past these.
  void add(const Sightings& other) {
    if (other.count == 0) return;
    for (const Sighting& seen : other.first)
      if (first.size() < kept) first.push_back(seen);
    count += other.count;
    last_row = other.last_row;
  }
  // Notes row ROW, for its field COLUMN.
  void note(std::size_t row, std::size_t column) {
    if (first.size() < kept) first.push_back({row, column});
    ++count;
    last_row = row;
  }
};

// What cutting a table's rows noticed that a warning may tell.
class CutNotes {
 public:
  // Notes that keep the first rows of each kind that WARNINGS shows, and
  // one more.
  explicit CutNotes(const Warnings& warnings) : CutNotes(kept_for(warnings)) {}
  // Notes that keep as many as OTHER do.
  static CutNotes like(const CutNotes& other) { return CutNotes(other.blank_edges.kept); }

  bool empty() const {
    return blank_edges.count == 0 && double_quoted.count == 0 && lost_apostrophes.count == 0 &&
           quoted_commas.count == 0;
  }
  // Adds the rows OTHER saw, all of them past these.
  void add(const CutNotes& other);

  // Notes row ROW of a table of ATTRIBUTES attributes, cut into at least as
  // many FIELDS, when cut_fields said it is worth a LOOK.
  void check(std::string_view line, const Field* fields, std::size_t attributes, std::size_t row,
             bool look) {
    if (look) [[unlikely]]
      check_fields(line, fields, attributes, row);
  }

  Sightings blank_edges;       // a field that begins or ends in a blank outside apostrophes
  Sightings double_quoted;     // a field between double quotes
  Sightings lost_apostrophes;  // a field read with an apostrophe dropped
  Sightings quoted_commas;     // fewer fields than attributes, for the commas quoted values hold

 private:
  explicit CutNotes(std::size_t kept);
  static std::size_t kept_for(const Warnings& warnings);
  [[gnu::noinline]] void check_fields(std::string_view line, const Field* fields,
                                      std::size_t attributes, std::size_t row);
};

// Warns of the rows of TABLE that NOTES tell of; KEY_COLUMNS are the columns
// a step's key reads, whose values a blank keeps from matching.
void warn_about(const Table& table, const CutNotes& notes, std::span<const std::size_t> key_columns,
                std::string_view file, Warnings& warnings);

}  // namespace natjoin
