#include "result_stream.h"

#include <cassert>
#include <utility>

#include "row_cutter.h"
#include "steps.h"

namespace natjoin {

ResultStream::ResultStream(const JoinPlan& plan, Cuts cuts, Relation left, const RunContext& run)
    : plan_(plan), run_(run), cuts_(std::move(cuts)), left_(std::move(left)) {
  assert(left_.well_formed(*plan.catalog));
  assert(!plan.first_by_row || left_.rows == plan.catalog->tables[plan.first_table].rows.size());
  if (plan.steps.empty()) return;
  const StepPlan& last = plan.last_step();
  check_countable(left_.rows, "the join so far", run);
  index_ = step_index(plan, plan.steps.size() - 1, left_, cuts_, run);
  if (!last.adds_columns()) return;
  // The cut's output texts are taken, not copied: no source of the join so
  // far reads them, as a table adds columns in at most one step (the plan
  // asserts it when it sets what each table gives) and this is that step.
  added_ = std::move(cuts_.of(last.right_table).output());
  const std::size_t texts = added_.size();
  added_.permute(index_->order(), run.parallelism.threads,
                 run.parallelism.pieces(static_cast<double>(texts), texts));
  // A text written many times is read from a copy in group order, where
  // the texts of one group lie side by side, rather than from all over the
  // input.
  constexpr double least_uses = 4;
  if (rows_expected() >= least_uses * static_cast<double>(index_->rows()))
    added_lines_ = line_ends_of(added_, index_->rows());
}

ResultStream stream_of(const JoinPlan& plan, const RunContext& run) {
  Cuts cuts(plan, run);
  Relation joined = join_steps(plan, cuts, run);
  return ResultStream(plan, std::move(cuts), std::move(joined), run);
}

AddedTexts ResultStream::added() const {
  AddedTexts added;
  if (!plan_.steps.empty() && plan_.last_step().adds_columns()) added.texts = &added_;
  if (!added_lines_.empty()) added.lines = &added_lines_;
  return added;
}

void ResultStream::each_group(GroupSink& sink) const {
  StreamNotes notes = fresh_notes();
  groups_of(sink, 0, left_rows(), notes);
  report(notes);
}

// A first table read row by row is the join so far as a relation of its
// own rows, which holds their count too.
std::size_t ResultStream::left_rows() const { return left_.rows; }

double ResultStream::rows_expected() const {
  const auto left = static_cast<double>(left_rows());
  if (!index_) return left;  // one table
  if (index_->keys() == 0) return 0;
  // Each left row meets the rows of one key: a cross product, all of them.
  return left * static_cast<double>(index_->rows()) / static_cast<double>(index_->keys());
}

void ResultStream::report(const StreamNotes& notes) const {
  if (plan_.first_by_row)
    warn_about(plan_.catalog->tables[plan_.first_table], notes.cut_notes,
               plan_.steps.empty() ? Columns() : plan_.last_step().pairing.left_key, run_.file,
               run_.warnings);
  if (!plan_.steps.empty()) {
    warn_if_no_rows(plan_, plan_.steps.size() - 1, left_rows(), notes.gave_rows, run_);
    warn_if_empty_values_matched(plan_, plan_.steps.size() - 1, notes.empty_matched, run_);
  }
}

void ResultStream::groups_of(GroupSink& sink, std::size_t begin, std::size_t end,
                             StreamNotes& notes) const {
  if (plan_.first_by_row) {
    groups_read_by_row(sink, begin, end, notes);
    return;
  }
  std::vector<const Texts*> outputs;
  for (const Source& source : left_.sources) outputs.push_back(&cuts_.of(source.table).output());
  const std::vector<std::uint32_t> by_level = left_.sources_by_level();
  const std::size_t sources = outputs.size();
  // The texts of a batch's left rows lie all over the input: where they
  // lie, then their bytes, are fetched while the keys are looked up. A left
  // row of very many sources is looked up at its match instead, so that the
  // room its batch takes stays small.
  constexpr std::size_t most_fetched = 256;
  const bool fetched = sources <= most_fetched;
  // The rows of each source of a batch's left rows, slot by slot; of one
  // row, when they are not fetched.
  std::vector<std::uint32_t> source_rows((fetched ? KeyBatch::most : 1) * sources);
  std::vector<std::string_view> left_texts(sources);  // of the left row of a group
  const StoredKeys keys(left_, plan_.last_step().pairing.left_key, cuts_);
  notes.empty_matched += probe(
      *index_, plan_.last_step().pairing.left_key.size(), begin, end,
      [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        keys.fill(first, n, batch, *index_);
        if (!fetched) return;
        for (std::size_t b = 0; b < n; ++b) {
          left_.rows_of(first + b, by_level, &source_rows[b * sources]);
          for (std::size_t s = 0; s < sources; ++s)
            outputs[s]->prefetch(source_rows[b * sources + s]);
        }
        for (std::size_t b = 0; b < n; ++b)
          for (std::size_t s = 0; s < sources; ++s)
            outputs[s]->prefetch_text(source_rows[b * sources + s]);
      },
      [&](std::size_t row, std::size_t slot, KeyIndex::Match match) {
        if (!fetched) {
          left_.rows_of(row, by_level, source_rows.data());
          slot = 0;
        }
        for (std::size_t s = 0; s < sources; ++s)
          left_texts[s] = (*outputs[s])[source_rows[slot * sources + s]];
        sink.group(left_texts, match.start, match.count);
        notes.gave_rows = true;
      },
      [&](KeyIndex::Match match, int hop) { prefetch_added(match, hop); });
}

void ResultStream::prefetch_added(KeyIndex::Match match, int hop) const {
  if (added_.size() == 0) return;
  if (hop == 0)
    added_.prefetch(match.start);
  else
    added_.prefetch_text(match.start);
}

void ResultStream::groups_read_by_row(GroupSink& sink, std::size_t begin, std::size_t end,
                                      StreamNotes& notes) const {
  const Table& table = plan_.catalog->tables[plan_.first_table];
  if (plan_.steps.empty()) {  // one table: each row alone
    RowCutter cutter(table.declarations, {}, notes.cut_notes);
    for (std::size_t row = begin; row < end; ++row) {
      const std::string_view text = cutter.cut(table.rows[row], row, nullptr, nullptr, 0);
      sink.group({&text, 1}, 0, 1);
    }
    notes.cut_notes.add(cutter.notes());
    return;
  }
  RowCutter cutter(table.declarations, plan_.last_step().pairing.left_key, notes.cut_notes);
  if (index_->empty()) {
    // No row matches, but each is read all the same, for its warnings.
    for (std::size_t row = begin; row < end; ++row)
      cutter.cut(table.rows[row], row, nullptr, nullptr, 0);
    notes.cut_notes.add(cutter.notes());
    return;
  }
  std::string_view texts[KeyBatch::most];
  notes.empty_matched += probe(
      *index_, plan_.last_step().pairing.left_key.size(), begin, end,
      [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        for (std::size_t b = 0; b < n; ++b)
          texts[b] = cutter.cut(table.rows[first + b], first + b, &batch, index_.get(), b);
      },
      [&](std::size_t, std::size_t slot, KeyIndex::Match match) {
        sink.group({&texts[slot], 1}, match.start, match.count);
        notes.gave_rows = true;
      },
      [&](KeyIndex::Match match, int hop) { prefetch_added(match, hop); });
  notes.cut_notes.add(cutter.notes());
}

}  // namespace natjoin
