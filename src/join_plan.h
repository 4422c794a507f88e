// The join plan: every check of the join line made, every name resolved and
// every step's shared declarations paired, before any row is joined. A plan
// that is made can be run; nothing the run finds is a fault of the input but
// a join too large to count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog.h"
#include "columns.h"
#include "run_context.h"
#include "table_needs.h"
#include "warnings.h"

namespace natjoin {

// What one join step shares and adds: its left side is the join so far, its
// right side a table as read or, when the join line names the first table
// again, the join so far itself.
struct Pairing {
  // The shared columns, pair by pair in the order of their left columns:
  // LEFT_KEY[K] on the left is RIGHT_KEY[K] on the right. They are the
  // step's key on each side.
  Columns left_key, right_key;
  Columns added;  // right columns that stand in no pair, in their order
};

// Where a step's index of its right side is made, decided once by the plan.
enum class IndexMade : std::uint8_t {
  by_cut,     // filled as its table is cut, before the steps
  from_rows,  // at the first step that reads it, from the table's row lines:
              // a small table, or a cross product, whose one key needs no cut
  from_join,  // at the step, from the join so far, which is its right side
};

// One index of a right side, made once where the plan says and read by one
// step or more, the first FIRST_STEP and the last LAST_STEP: a table's is
// shared by every step into that table by that key, the join so far's is
// its one step's. It is let go once LAST_STEP has read it.
struct IndexUse {
  std::uint32_t first_step, last_step;  // the first and the last step that read it
};

// A join of many tables holds one for each: the small members side by
// side, steps and indexes numbered in 32 bits (memory for the steps runs out
// long before they would not fit).
struct StepPlan {
  std::uint32_t right_table;  // in catalog.tables
  bool right_is_join;         // the right side is the join so far
  IndexMade index_made = IndexMade::by_cut;
  // The index the step reads, in the plan's indexes: one for every step
  // into the same table by the same key.
  std::uint32_t index = 0;
  Pairing pairing;
  // Whether the step adds columns to the join so far: only a table does.
  bool adds_columns() const { return !pairing.added.empty(); }
};

struct JoinPlan {
  const Catalog* catalog = nullptr;
  std::size_t first_table = 0;                 // in catalog.tables
  std::vector<StepPlan> steps;                 // one for each join name after the first
  std::vector<std::string_view> declarations;  // the result's, in column order
  // The first table is the last step's left side, read row by row as the
  // result is written rather than cut beforehand: a join of one table, or of
  // two where the second is a table.
  bool first_by_row = false;
  // Of each index the steps read, which steps read it, in the order of
  // their first steps: index I is the one that StepPlan::index I names.
  std::vector<IndexUse> indexes;
  // Of each source of the join so far, in the order the steps add them (the
  // first table, then each step that adds columns): the last step whose key
  // reads one of its columns, 0 when none does. A step gathers the row
  // numbers of the sources a later step reads, and leaves the rest.
  std::vector<std::size_t> last_reads;

  const StepPlan& last_step() const { return steps.back(); }
};

// Plans the join of CATALOG's join list. Fails naming the join line of RUN's
// input for a name no table carries (saying what in the file likely meant
// it), or a shared declaration that stands twice on one side. Warns of a
// step that shares no declaration though its sides have declarations that
// most likely name one attribute (see Likeness). Each step costs what its
// right side holds, not what the join so far has grown to. The plan says,
// before any row is cut, what each table must give (CutNeeds) and which step
// reads it.
JoinPlan plan_join(const Catalog& catalog, const RunContext& run);
// The same, its warnings dropped.
JoinPlan plan_join(const Catalog& catalog, std::string_view file);

// What each table that a plan cuts must give, the tables in file order: a
// few numbers a table, each table's made whole (a TableNeeds) when it is
// asked for. Made for the cuts, which let it go once the tables are cut: a
// join of many tables holds neither a TableNeeds for each table at once nor
// any of them to the end of the run.
class CutNeeds {
 public:
  // Of PLAN, which outlives it.
  explicit CutNeeds(const JoinPlan& plan);
  // How many tables the plan cuts.
  std::size_t size() const { return tables_.size(); }
  // The K-th of them, in the catalog's tables, ascending with K.
  std::size_t table(std::size_t k) const { return tables_[k]; }
  // What the K-th table must give.
  TableNeeds of(std::size_t k) const;

  // One thing a step needs of a table: a column's cells, the key of the
  // first step that reads an index, the columns the step adds, every
  // column (the first table's), or only that the table is cut.
  struct Need {
    std::uint32_t number;  // the column or the step
    enum Kind : std::uint8_t { cells, key, added, every_column, cut } kind;
  };

 private:
  const JoinPlan* plan_;
  std::vector<std::uint32_t> tables_;  // cut, ascending
  std::vector<std::size_t> firsts_;    // of each table its first need; one more past the last
  std::vector<Need> needs_;            // table by table, each table's in step order
};

// What every table that PLAN cuts must give, the tables in file order.
std::vector<TableNeeds> table_needs(const JoinPlan& plan);

}  // namespace natjoin
