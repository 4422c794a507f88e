// The join run: every table that takes part cut once, every step of a plan
// but the last joined into a relation of row numbers, and the last step
// offered as a stream of result rows, never stored: a join whose result is
// far larger than its inputs runs in the memory of its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "big_array.h"
#include "join_plan.h"
#include "key_index.h"
#include "relation.h"
#include "row_cut.h"
#include "table_cut.h"
#include "threads.h"
#include "warnings.h"

namespace natjoin {

// Takes the result rows, a group at a time.
class GroupSink {
 public:
  virtual ~GroupSink() = default;
  // The result rows made of the left row whose sources' output texts are
  // LEFT (written one after another, a ',' between two), each followed by
  // one of the added texts FIRST to FIRST + COUNT - 1 of the result.
  virtual void group(std::span<const std::string_view> left, std::size_t first,
                     std::size_t count) = 0;
};

// The rows of a planned join. Every result row is a row of the join of every
// table but the last, the left row, followed by the columns that the last
// step adds, as one added text. Rows come in groups: one left row, then a
// run of consecutive added texts.
class JoinResult {
 public:
  // Cuts every table that takes part and runs every step of PLAN but the
  // last; TEXT is the input. Fails naming FILE when a side of a step has
  // more rows than a row number can count. Warns, in WARNINGS, of key values
  // that begin or end in a blank, and of a natural join step whose sides
  // both have rows but give none; run() adds those of the last step. No
  // warning is looked for without WARNINGS. A large table is cut on the
  // threads PARALLELISM gives.
  JoinResult(const JoinPlan& plan, std::string_view text, std::string_view file,
             Warnings* warnings = nullptr, const Parallelism& parallelism = {});
  JoinResult(const JoinResult&) = delete;
  JoinResult& operator=(const JoinResult&) = delete;

  const std::vector<std::string_view>& declarations() const { return plan_.declarations; }
  // Whether the last step adds columns: only then does an added text follow
  // the left row, behind a ','.
  bool adds_columns() const { return adds_columns_; }
  // Added text K, in group order.
  std::string_view added_text(std::size_t k) const { return added_[k]; }
  // The added texts as lines, when each is written many times: ',', the
  // text and '\n' for each, one after another in group order. Line K is
  // text[ends[K - 1], ends[K]) (from 0 for the first), and word_slack bytes
  // follow the last, so that a line may be copied a word at a time
  // (copy_words). Null when the texts are not kept so.
  struct AddedLines {
    BigArray<char> text;
    BigArray<std::uint64_t> ends;
  };
  const AddedLines* added_lines() const {
    return added_lines_.ends.size() ? &added_lines_ : nullptr;
  }
  // Hands every group to SINK, in result order: run_rows() over every left
  // row, then report().
  void run(GroupSink& sink) const;

  // What a run of left rows saw that a warning may tell.
  struct RunNotes {
    bool gave_rows = false;
    CutNotes cut_notes;  // of a first table read row by row
    // Adds what a run of other rows saw.
    void add(const RunNotes& other) {
      gave_rows = gave_rows || other.gave_rows;
      cut_notes.add(other.cut_notes);
    }
  };
  // The rows of the last step's left side, which run_rows() takes in runs.
  std::size_t left_rows() const;
  // About how many result rows the run gives, from the sizes of its sides:
  // enough to tell a small run from a large one before it starts.
  double rows_expected() const;
  // Hands the groups of left rows BEGIN to END - 1 to SINK, in result
  // order, and adds to NOTES what they show. Runs of rows may go on at once
  // on several threads, each with a sink and notes of its own.
  void run_rows(GroupSink& sink, std::size_t begin, std::size_t end, RunNotes& notes) const;
  // Warns, once every run is done, of what NOTES, of every left row, show.
  void report(const RunNotes& notes) const;

 private:
  void plan_cuts(std::string_view text);
  // Warns when step STEP, whose left side had LEFT_ROWS rows, gave none.
  void check_step_gave_rows(std::size_t step, std::size_t left_rows, bool gave_rows) const;
  Relation join_step(Relation left, std::size_t step, std::string_view file);
  std::unique_ptr<KeyIndex> index_of(const Relation& relation,
                                     const std::vector<std::size_t>& columns) const;
  void run_first_by_row(GroupSink& sink, std::size_t begin, std::size_t end, RunNotes& notes) const;
  // Starts fetching the first added text of MATCH: where it lies (HOP 0),
  // then its bytes (HOP 1).
  void prefetch_added(KeyIndex::Match match, int hop) const;

  const JoinPlan& plan_;
  const Catalog& catalog_;
  std::string_view text_;  // the input
  std::string_view file_;
  Warnings* warnings_;
  Parallelism parallelism_;
  bool first_by_row_ = false;  // the first table is the last step's left side, read row by row
  std::unordered_map<std::size_t, TableCut>
      cuts_;  // of each table that takes part, but a first table read row by row
  std::vector<std::unique_ptr<KeyIndex>> indexes_;  // of each step's right side
  std::vector<std::size_t> last_reads_;   // of each source: the last step whose key reads it
  Relation left_;                         // the last step's left side
  std::vector<std::size_t> left_keys_;    // the last step's shared columns on the left
  const KeyIndex* last_index_ = nullptr;  // of the last step's right side
  std::unique_ptr<KeyIndex> own_index_;   // the same, when its right side is left_
  Texts added_;
  AddedLines added_lines_;  // of added_, when each text is written many times
  bool adds_columns_ = false;
};

}  // namespace natjoin
