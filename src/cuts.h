// The cuts: every table that takes part in a join cut once, side by side,
// and the indexes that cutting them fills: of each step into a table of more
// than a batch of rows, by a key of some columns. The steps and the result
// stream read kept cells, output texts and those indexes through them; what
// is not cut they read off the catalog itself: the rows of a table indexed
// at its step, the first table read row by row, and the names, declarations
// and row counts their warnings give.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <vector>

#include "join_plan.h"
#include "key_index.h"
#include "run_context.h"
#include "table_cut.h"

namespace natjoin {

// Fails, naming the join line of RUN's input: WHAT, a side of a step or
// what it gives, has more rows than a row number can count.
[[noreturn]] void fail_uncountable(const char* what, const RunContext& run);
// The same when WHAT has ROWS rows and that is too many.
inline void check_countable(std::size_t rows, const char* what, const RunContext& run) {
  if (rows >= most_rows) fail_uncountable(what, run);
}

class Cuts {
 public:
  // Cuts every table that PLAN cuts, as it says, in RUN's input; several at
  // once, and a large one on several threads. Fails when a step's right
  // side has more rows than a row number can count. Warns of what cutting
  // the tables noticed, table by table in file order. PLAN outlives the
  // cuts.
  Cuts(const JoinPlan& plan, const RunContext& run);
  Cuts(Cuts&&) = default;
  Cuts& operator=(Cuts&&) = default;

  // The cut of TABLE, one the plan cuts.
  const TableCut& of(std::size_t table) const { return cuts_[slot(table)]; }
  TableCut& of(std::size_t table) { return cuts_[slot(table)]; }
  // The finished index that cutting step STEP's right side filled (a step
  // whose index the plan has made by_cut), handed over once: the step that
  // reads it reads it for the last time.
  std::unique_ptr<KeyIndex> take_index(std::size_t step) {
    assert(indexes_[step] && "an index the cut filled, taken once");
    return std::move(indexes_[step]);
  }

 private:
  std::size_t slot(std::size_t table) const;

  const std::vector<TableNeeds>* needs_;  // the plan's, of each cut, tables ascending
  std::vector<TableCut> cuts_;
  std::vector<std::unique_ptr<KeyIndex>> indexes_;  // of each step, or null
};

}  // namespace natjoin
