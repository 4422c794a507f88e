// The cuts: every table that takes part in a join cut once, side by side,
// and the indexes of the steps' right sides that are tables, each made once
// and shared by every step into its table by its key: those that cutting
// the tables fills (of a table of more than a batch of rows, by a key of
// some columns), and those made at the first step that reads them, from a
// table's row lines. The steps and the result stream read kept cells,
// output texts and those indexes through them; what is not cut they read
// off the catalog itself: the rows of a table indexed at its step, the
// first table read row by row, and the names, declarations and row counts
// their warnings give.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "big_array.h"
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
  // Cuts every table that PLAN cuts, as its needs say (CutNeeds), in RUN's
  // input; several at once, and a large one on several threads. Fails when
  // a step's right side has more rows than a row number can count. Warns of
  // what cutting the tables noticed, table by table in file order. Keeps of
  // the needs only which table each cut is. PLAN outlives the cuts.
  Cuts(const JoinPlan& plan, const RunContext& run);
  Cuts(Cuts&&) = default;
  Cuts& operator=(Cuts&&) = default;

  // The cut of TABLE, one the plan cuts.
  const TableCut& of(std::size_t table) const { return cuts_[slot(table)]; }
  TableCut& of(std::size_t table) { return cuts_[slot(table)]; }
  // The finished index of step STEP's right side, a table: the one that
  // cutting it filled (index_made by_cut), or the one made from its row
  // lines at the first step that reads it (from_rows). Every step into
  // that table by that key reads this one index, each in step order; the
  // cuts let it go as they hand it to the last of them, and it lasts as
  // long as that step holds it.
  std::shared_ptr<const KeyIndex> index(std::size_t step);

 private:
  std::size_t slot(std::size_t table) const;

  const JoinPlan* plan_;
  std::string_view text_;              // the input's
  std::vector<std::uint32_t> tables_;  // of each cut, ascending
  // The words of the texts of every cut of a table of few rows, side by
  // side; declared before the cuts, which refer to them.
  BigArray<std::uint64_t> small_texts_;
  std::vector<TableCut> cuts_;
  // The plan's indexes that a step is still to read, by their number: made
  // by a cut, or by the first step that reads it. Only those: a join of
  // many small tables holds one or a few at a time, not a word for each.
  std::unordered_map<std::size_t, std::shared_ptr<KeyIndex>> indexes_;
};

}  // namespace natjoin
