// The join steps: every step of a plan but the last, each joining the join
// so far with its right side into a relation of row numbers (a step that
// meets the rows an earlier step into the same index met keeps them
// unprobed), and what the last step shares with them: the keys of a
// relation's rows read off the cuts, each step's index made where the plan
// says, and the warnings of a step that gives no row or whose rows match on
// empty values.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "cuts.h"
#include "join_plan.h"
#include "key_index.h"
#include "relation.h"
#include "row_cut.h"
#include "run_context.h"

namespace natjoin {

// Texts of a relation's rows kept by its sources' cuts: for each row, one
// text of each of some sources.
class SourceTexts {
 public:
  struct From {
    std::size_t source;  // in the relation's sources
    const Texts* texts;  // of that source's table
  };
  SourceTexts(const Relation& relation, std::vector<From> from)
      : relation_(relation), from_(std::move(from)) {}

  std::size_t size() const { return from_.size(); }
  // Text J of row ROW.
  std::string_view text(std::size_t row, std::size_t j) const {
    return (*from_[j].texts)[relation_.row_of(row, from_[j].source)];
  }
  // Starts fetching where text J of row ROW lies, then its bytes.
  void prefetch(std::size_t row, std::size_t j) const {
    from_[j].texts->prefetch(relation_.row_of(row, from_[j].source));
  }
  void prefetch_text(std::size_t row, std::size_t j) const {
    from_[j].texts->prefetch_text(relation_.row_of(row, from_[j].source));
  }

 private:
  const Relation& relation_;
  std::vector<From> from_;
};

// The keys of a relation's rows, read off the kept cells of its sources.
class StoredKeys {
 public:
  // The keys of COLUMNS of RELATION, whose cells CUTS keep.
  StoredKeys(const Relation& relation, std::span<const std::size_t> columns, const Cuts& cuts);
  // Encodes the keys of rows FIRST to FIRST + N - 1 into BATCH.
  // How many cells a key holds.
  std::size_t cells() const { return cells_.size(); }
  void fill(std::size_t first, std::size_t n, KeyBatch& batch, const KeyIndex& index) const {
    // The cells of the rows lie all over the input: where each lies, then
    // its bytes, are fetched for every row before the first is read.
    for (std::size_t j = 0; j < cells_.size(); ++j)
      for (std::size_t row = first; row < first + n; ++row) cells_.prefetch(row, j);
    for (std::size_t j = 0; j < cells_.size(); ++j)
      for (std::size_t row = first; row < first + n; ++row) cells_.prefetch_text(row, j);
    for (std::size_t row = first; row < first + n; ++row) {
      for (std::size_t j = 0; j < cells_.size(); ++j)
        batch.add_cell(cells_.text(row, j), j + 1 == cells_.size());
      batch.end_key(index);
    }
  }

 private:
  SourceTexts cells_;
};

// The finished index of the right side of step STEP of PLAN, whose left
// side is LEFT, made where the plan says: the join so far's own, made now;
// a table's from CUTS, which hold it for every step into that table by
// that key (filled by its cut, or, for a small table or a cross product,
// every row of one key, cut anew from its row lines at the first of those
// steps, so that it takes no room until then).
std::shared_ptr<const KeyIndex> step_index(const JoinPlan& plan, std::size_t step,
                                           const Relation& left, Cuts& cuts, const RunContext& run);

// Warns, in RUN's warnings, when step STEP of PLAN, whose left side had
// LEFT_ROWS rows and whose right side is a table with rows, gave none.
void warn_if_no_rows(const JoinPlan& plan, std::size_t step, std::size_t left_rows, bool gave_rows,
                     const RunContext& run);
// Warns, in RUN's warnings, when ROWS rows of step STEP of PLAN, whose
// right side is a table, came of left and right rows whose shared values
// agree on an empty one.
void warn_if_empty_values_matched(const JoinPlan& plan, std::size_t step, std::size_t rows,
                                  const RunContext& run);

// The join so far of every step of PLAN but the last, as row numbers into
// the tables CUTS holds; the first table alone when there is one step or
// none. Reads each step's index from CUTS, which let it go after the last
// step that reads it.
// Fails when a side of a step, or what it gives, has more rows than a row
// number can count; warns of a step that gives no row, or whose rows match
// on empty values.
Relation join_steps(const JoinPlan& plan, Cuts& cuts, const RunContext& run);

}  // namespace natjoin
