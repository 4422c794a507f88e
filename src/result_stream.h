// The result stream: the last step of a join, run as the result is written.
// Its rows are offered as they are found, never stored: a join whose result
// is far larger than its inputs runs in the memory of its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "big_array.h"
#include "cuts.h"
#include "join_plan.h"
#include "key_index.h"
#include "relation.h"
#include "result_text.h"
#include "row_cut.h"
#include "run_context.h"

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

// The texts the last step adds to the left row of a group, one for each
// row of its right side, in group order.
struct AddedTexts {
  const Texts* texts = nullptr;     // null when the last step adds no column
  const LineEnds* lines = nullptr;  // the same as line ends, when each is written many times
};

// The rows of a planned join. Every result row is a row of the join of every
// table but the last, the left row, followed by the columns that the last
// step adds, as one added text. Rows come in groups: one left row, then a
// run of consecutive added texts.
class ResultStream {
 public:
  // The last step of PLAN, whose left side LEFT is the join of the steps
  // before it, its tables cut in CUTS. Fails when LEFT has more rows than a
  // row number can count. PLAN and RUN outlive the stream.
  ResultStream(const JoinPlan& plan, Cuts cuts, Relation left, const RunContext& run);
  ResultStream(const ResultStream&) = delete;
  ResultStream& operator=(const ResultStream&) = delete;

  const std::vector<std::string_view>& declarations() const { return plan_.declarations; }
  // What the last step adds to each left row.
  AddedTexts added() const;
  // The rows of the last step's left side, which groups_of() takes in pieces.
  std::size_t left_rows() const;
  // About how many result rows the stream gives, from the sizes of its sides:
  // enough to tell a small result from a large one before it starts.
  double rows_expected() const;

  // What a piece of left rows saw that a warning may tell.
  struct StreamNotes {
    bool gave_rows = false;
    CutNotes cut_notes;             // of a first table read row by row
    std::size_t empty_matched = 0;  // rows given by keys with an empty cell
    // Adds what a piece of other rows saw.
    void add(const StreamNotes& other) {
      gave_rows = gave_rows || other.gave_rows;
      cut_notes.add(other.cut_notes);
      empty_matched += other.empty_matched;
    }
  };
  // Notes that nothing has been seen in yet.
  StreamNotes fresh_notes() const { return {false, CutNotes(run_.warnings), 0}; }
  // Hands every group to SINK, in result order: groups_of() over every left
  // row, then report().
  void each_group(GroupSink& sink) const;
  // Hands the groups of left rows BEGIN to END - 1 to SINK, in result
  // order, and adds to NOTES what they show. Pieces of rows may go on at once
  // on several threads, each with a sink and notes of its own.
  void groups_of(GroupSink& sink, std::size_t begin, std::size_t end, StreamNotes& notes) const;
  // Warns, once every piece is done, of what NOTES, of every left row, show:
  // what cutting a first table read row by row noticed, a last step that
  // gave no row, and one whose rows matched on empty values.
  void report(const StreamNotes& notes) const;

 private:
  void groups_read_by_row(GroupSink& sink, std::size_t begin, std::size_t end,
                          StreamNotes& notes) const;
  // Starts fetching the first added text of MATCH: where it lies (HOP 0),
  // then its bytes (HOP 1).
  void prefetch_added(KeyIndex::Match match, int hop) const;
  // The entry of every left row's key, found ahead (find_ahead).
  BigArray<std::uint32_t> find_every_entry() const;
  // probe() of the left rows BEGIN to END - 1 in the index, reading the
  // entries found ahead where there are.
  template <class Fill, class OnMatch>
  std::size_t probe_left(std::size_t begin, std::size_t end, Fill&& fill, OnMatch&& on_match) const;

  const JoinPlan& plan_;
  const RunContext& run_;
  Cuts cuts_;
  Relation left_;                          // the last step's left side
  std::shared_ptr<const KeyIndex> index_;  // of the last step's right side
  Texts added_;                            // when the last step adds columns
  BigArray<char> added_bytes_;             // a copy of added_'s bytes, that it refers to, or empty
  // Where the index compares long keys in the input: every left row's
  // entry, found ahead, the keys in the input compared in input order.
  BigArray<std::uint32_t> found_;
  LineEnds added_lines_;  // of added_, when each text is written many times
};

// The result stream of PLAN in the run RUN: its tables cut (Cuts), every step
// but the last joined (join_steps), the last offered as a stream. Every run
// goes through here.
ResultStream stream_of(const JoinPlan& plan, const RunContext& run);

}  // namespace natjoin
