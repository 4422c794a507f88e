#include "result_stream.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string_view>
#include <utility>

#include "copy.h"
#include "row_cutter.h"
#include "steps.h"
#include "threads.h"

namespace natjoin {

namespace {

// The bytes of every text of TEXTS, told by where they lie, none read.
std::size_t bytes_of(const Texts& texts) {
  std::size_t size = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) size += texts[k].size();
  return size;
}

// TEXTS, of SIZE bytes in all, copied one after another into BYTES, in
// order, as texts that refer to BYTES alone: read front to back once, they
// are then read at random from memory of their own rather than from all
// over the input.
Texts copied(const Texts& texts, std::size_t size, BigArray<char>& bytes) {
  bytes = BigArray<char>(size);
  Texts copy({bytes.data(), size}, texts.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string_view text = texts[k];
    copy_bytes(bytes.data() + at, text.data(), text.size());
    copy.set(k, {bytes.data() + at, text.size()});
    at += text.size();
  }
  return copy;
}

// The most bytes a text that copied() copies averages: a copy that takes
// no more than twice the room of the words that find the texts.
constexpr std::size_t most_copied_a_text = 16;

}  // namespace

ResultStream::ResultStream(const JoinPlan& plan, Cuts cuts, Relation left, const RunContext& run)
    : plan_(plan), run_(run), cuts_(std::move(cuts)), left_(std::move(left)) {
  assert(left_.well_formed(*plan.catalog));
  assert(!plan.first_by_row || left_.rows == plan.catalog->tables[plan.first_table].rows.size());
  if (plan.steps.empty()) return;
  const StepPlan& last = plan.last_step();
  check_countable(left_.rows, "the join so far", run);
  index_ = step_index(plan, plan.steps.size() - 1, left_, cuts_, run);
  // A long key in the input is compared where it stands: looked up one by
  // one, in left row order, each lookup would read the input at random, a
  // page each, faulted in again and again when the input is larger than
  // the memory the run may keep.
  const bool ahead = index_->compares_in_input() && !index_->empty() && left_.rows != 0;
  if (ahead) found_ = find_every_entry();
  if (!last.adds_columns()) return;
  // The cut's output texts are taken, not copied: no source of the join so
  // far reads them, as a table adds columns in at most one step (the plan
  // asserts it when it sets what each table gives) and this is that step.
  added_ = std::move(cuts_.of(last.right_table).output());
  // Found ahead, the keys no longer bring the pages of the right rows' texts
  // in: short texts are copied in row order, the input read front to back.
  if (ahead) {
    const std::size_t bytes = bytes_of(added_);
    if (bytes <= most_copied_a_text * added_.size()) added_ = copied(added_, bytes, added_bytes_);
  }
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
  // Joined in a statement of its own, because the next one moves cuts away and the order in which
  // arguments are evaluated is not fixed.
  Relation joined = join_steps(plan, cuts, run);
  return ResultStream(plan, std::move(cuts), std::move(joined), run);
}

// The pointers lead into this stream, so they hold only while it lives and stays in place.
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

// An estimate from the average group: 1000 left rows against 500 rows under 50 keys give 10000.
// Doubles keep the product from wrapping around.
double ResultStream::rows_expected() const {
  const auto left = static_cast<double>(left_rows());
  if (!index_) return left;  // one table
  // Also keeps the division below from dividing by zero.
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

template <class Fill, class OnMatch>
std::size_t ResultStream::probe_left(std::size_t begin, std::size_t end, Fill&& fill,
                                     OnMatch&& on_match) const {
  const std::size_t cells = plan_.last_step().pairing.left_key.size();
  const auto prefetch = [&](KeyIndex::Match match, int hop) { prefetch_added(match, hop); };
  if (found_.size() != 0)
    return probe(*index_, cells, begin, end, fill, on_match, prefetch, found_.data());
  return probe(*index_, cells, begin, end, fill, on_match, prefetch);
}

void ResultStream::groups_of(GroupSink& sink, std::size_t begin, std::size_t end,
                             StreamNotes& notes) const {
  if (plan_.first_by_row) {
    groups_read_by_row(sink, begin, end, notes);
    return;
  }
  std::vector<const Texts*> outputs;
  outputs.reserve(left_.sources.size());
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
  notes.empty_matched += probe_left(
      begin, end,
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
      });
}

BigArray<std::uint32_t> ResultStream::find_every_entry() const {
  const Columns& key = plan_.last_step().pairing.left_key;
  const std::size_t rows = left_.rows;
  BigArray<std::uint32_t> found(rows);
  const auto find = [&](std::size_t begin, std::size_t end) {
    if (plan_.first_by_row) {
      const Table& table = plan_.catalog->tables[plan_.first_table];
      RowCutter cutter(table.declarations, key, CutNotes(run_.warnings));
      const auto fill = [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        for (std::size_t row = first; row < first + n; ++row)
          cutter.cut_key(table.rows[row], batch, *index_);
      };
      find_ahead(*index_, begin, end, fill, found.data() + begin);
    } else {
      const StoredKeys keys(left_, key, cuts_);
      const auto fill = [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        keys.fill(first, n, batch, *index_);
      };
      find_ahead(*index_, begin, end, fill, found.data() + begin);
    }
  };
  // A run of rows at a time, in pieces on every thread: each piece's keys
  // in the input are compared front to back, the pieces side by side.
  for (std::size_t start = 0; start < rows; start += rows_found_at_once) {
    const std::size_t n = std::min(rows - start, rows_found_at_once);
    const std::size_t pieces = run_.parallelism.pieces(static_cast<double>(n), n);
    for_each_piece(run_.parallelism.threads, pieces, [&](std::size_t piece) {
      find(start + piece_start(piece, pieces, n), start + piece_start(piece + 1, pieces, n));
    });
  }
  return found;
}

void ResultStream::prefetch_added(KeyIndex::Match match, int hop) const {
  if (added_.size() == 0) return;
  // The first hop fetches where the group's first text lies, a later one its bytes.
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
  notes.empty_matched += probe_left(
      begin, end,
      [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        for (std::size_t b = 0; b < n; ++b)
          texts[b] = cutter.cut(table.rows[first + b], first + b, &batch, index_.get(), b);
      },
      [&](std::size_t, std::size_t slot, KeyIndex::Match match) {
        sink.group({&texts[slot], 1}, match.start, match.count);
        notes.gave_rows = true;
      });
  notes.cut_notes.add(cutter.notes());
}

}  // namespace natjoin
