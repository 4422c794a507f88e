#include "steps.h"

#include <cassert>
#include <span>
#include <string>

#include "copy.h"
#include "errors.h"

namespace natjoin {

namespace {

// The rows a run of left rows gives in a step: for each, its left row and
// its right row.
struct StepRows {
  BigVector<std::uint32_t> left, right;
  bool in_order = true;           // each left row of the run gave one row
  std::size_t empty_matched = 0;  // rows given by keys with an empty cell
};

// Probes left rows BEGIN to END - 1, whose keys KEYS reads, in INDEX; the
// right rows only when RIGHT, for a step that adds columns.
StepRows probe_step(const KeyIndex& index, const StoredKeys& keys, std::size_t begin,
                    std::size_t end, bool right, const RunContext& run) {
  const std::uint32_t* const order = index.order();
  StepRows rows;
  rows.empty_matched = probe(
      index, keys.cells(), begin, end,
      [&](std::size_t first, std::size_t n, KeyBatch& batch) { keys.fill(first, n, batch, index); },
      [&](std::size_t row, std::size_t, KeyIndex::Match match) {
        rows.in_order = rows.in_order && match.count == 1 && rows.left.size() == row - begin;
        if (match.count >= most_rows - rows.left.size()) fail_uncountable("the join so far", run);
        for (std::uint32_t k = match.start; k < match.start + match.count; ++k) {
          rows.left.push_back(static_cast<std::uint32_t>(row));
          if (right) rows.right.push_back(order[k]);
        }
      },
      [](KeyIndex::Match, int) {});
  rows.in_order = rows.in_order && rows.left.size() == end - begin;
  return rows;
}

// The rows a step gives: for each, its left row and its right row. LEFT
// is empty when they are the left side's rows in order, one each; RIGHT,
// when the step adds no columns and no right row is asked for.
struct StepResult {
  RowNumbers left, right;
  std::size_t rows = 0;
  bool in_order = false;
  std::size_t empty_matched = 0;  // rows given by keys with an empty cell
};

// The same, of rows that runs of left rows gave, put together in row order.
StepResult step_result(const StepRows& found, std::size_t left_rows) {
  StepResult result;
  result.rows = found.left.size();
  result.in_order = found.in_order && result.rows == left_rows;
  result.empty_matched = found.empty_matched;
  if (!result.in_order) {
    result.left = RowNumbers(result.rows);
    copy_bytes(result.left.data(), found.left.data(), result.rows * sizeof(std::uint32_t));
  }
  if (found.right.size() == 0) return result;
  result.right = RowNumbers(result.rows);
  copy_bytes(result.right.data(), found.right.data(), result.rows * sizeof(std::uint32_t));
  return result;
}

// Probes the LEFT_ROWS left rows, whose keys KEYS reads, in INDEX, which
// holds each key once: each left row meets one right row or none, so that
// a run of left rows knows where its rows go once the runs before it have
// counted theirs. Runs are probed in PIECES pieces on THREADS threads, and
// their rows put in place on those threads too.
StepResult probe_unique_keys(const KeyIndex& index, const StoredKeys& keys, std::size_t left_rows,
                             std::size_t pieces, std::size_t threads) {
  constexpr std::uint32_t none = UINT32_MAX;  // a left row that meets no right row
  const std::uint32_t* const order = index.order();
  RowNumbers met(left_rows);                // of each left row, the right row it meets
  std::vector<std::size_t> counts(pieces);  // of each piece, the rows it gives
  std::vector<std::size_t> empty_matched(pieces);
  for_each_piece(threads, pieces, [&](std::size_t piece) {
    const std::size_t begin = piece_start(piece, pieces, left_rows),
                      end = piece_start(piece + 1, pieces, left_rows);
    std::size_t next = begin;  // the first row not yet set
    std::size_t count = 0;     // the rows that met one
    empty_matched[piece] = probe(
        index, keys.cells(), begin, end,
        [&](std::size_t first, std::size_t n, KeyBatch& batch) {
          keys.fill(first, n, batch, index);
        },
        [&](std::size_t row, std::size_t, KeyIndex::Match match) {
          for (; next < row; ++next) met[next] = none;
          met[row] = order[match.start];
          next = row + 1;
          ++count;
        },
        [](KeyIndex::Match, int) {});
    for (; next < end; ++next) met[next] = none;
    counts[piece] = count;
  });
  StepResult result;
  for (const std::size_t count : counts) result.rows += count;
  for (const std::size_t count : empty_matched) result.empty_matched += count;
  result.in_order = result.rows == left_rows;
  if (result.in_order) {
    result.right = std::move(met);
    return result;
  }
  // Some left rows met none: the rows each piece gave go after those of the
  // pieces before it.
  std::vector<std::size_t> firsts(pieces);
  for (std::size_t piece = 1; piece < pieces; ++piece)
    firsts[piece] = firsts[piece - 1] + counts[piece - 1];
  result.left = RowNumbers(result.rows);
  result.right = RowNumbers(result.rows);
  for_each_piece(threads, pieces, [&](std::size_t piece) {
    std::size_t at = firsts[piece];
    for (std::size_t row = piece_start(piece, pieces, left_rows),
                     end = piece_start(piece + 1, pieces, left_rows);
         row < end; ++row) {
      if (met[row] == none) continue;
      result.left[at] = static_cast<std::uint32_t>(row);
      result.right[at++] = met[row];
    }
  });
  return result;
}

// What the steps so far tell of the steps to come: of each index a step
// into a table read, what its last probe showed, and how many steps have
// changed the rows of the join so far.
struct Probed {
  // Of each index: the left key it was last probed by (null until then),
  // the count of steps that had changed the rows once it was, and how
  // many of its rows came of keys with an empty cell.
  struct Last {
    const Columns* left_key = nullptr;
    std::size_t changes = 0;
    std::size_t empty_matched = 0;
  };
  std::vector<Last> last;
  // Steps whose rows were not the left side's own, one each, in order.
  std::size_t changes = 0;
};

// Whether STEP, which reads INDEX, meets each left row's one right row
// again: INDEX holds each key once, an earlier step probed it by the same
// left key, and every step since kept the rows, one for each of its left
// rows, as PROBED shows. Every row of the join so far then holds the cells
// that met a row of the index then, and meets that row alone now; a step
// that adds no columns then keeps the rows as they are.
bool meets_as_before(const StepPlan& step, const KeyIndex& index, const Probed& probed) {
  if (step.right_is_join || step.adds_columns() || index.keys() != index.rows()) return false;
  const Probed::Last& last = probed.last[step.index];
  return last.left_key && *last.left_key == step.pairing.left_key && last.changes == probed.changes;
}

// Joins LEFT, the join so far, with the right side of step I of PLAN; notes
// in PROBED what the step showed.
Relation join_step(Relation left, const JoinPlan& plan, std::size_t i, Cuts& cuts, Probed& probed,
                   const RunContext& run) {
  const StepPlan& step = plan.steps[i];
  check_countable(left.rows, "the join so far", run);
  std::shared_ptr<const KeyIndex> index = step_index(plan, i, left, cuts, run);
  if (meets_as_before(step, *index, probed)) {
    index.reset();  // let go unread: freed if no later step reads it
    warn_if_no_rows(plan, i, left.rows, left.rows > 0, run);
    warn_if_empty_values_matched(plan, i, probed.last[step.index].empty_matched, run);
    return left;
  }
  const StoredKeys keys(left, step.pairing.left_key, cuts);
  const bool right = step.adds_columns();
  const Parallelism& parallelism = run.parallelism;
  const std::size_t pieces = parallelism.pieces(static_cast<double>(left.rows), left.rows);
  StepResult result;
  if (index->keys() == index->rows()) {
    result = probe_unique_keys(*index, keys, left.rows, pieces, parallelism.threads);
  } else if (pieces <= 1) {
    result = step_result(probe_step(*index, keys, 0, left.rows, right, run), left.rows);
  } else {
    StepRows found;
    // Runs of left rows probed on every thread, put together in row order
    // by this one, which has little else to do.
    in_piece_order<StepRows>(
        parallelism.threads, pieces,
        [&](std::size_t piece) {
          return probe_step(*index, keys, piece_start(piece, pieces, left.rows),
                            piece_start(piece + 1, pieces, left.rows), right, run);
        },
        [&](std::size_t, StepRows& piece_rows) {
          if (piece_rows.left.size() >= most_rows - found.left.size())
            fail_uncountable("the join so far", run);
          found.in_order = found.in_order && piece_rows.in_order;
          found.empty_matched += piece_rows.empty_matched;
          found.left.append(piece_rows.left.data(), piece_rows.left.size());
          found.right.append(piece_rows.right.data(), piece_rows.right.size());
        });
    result = step_result(found, left.rows);
  }
  index.reset();  // let go: freed if no later step reads it
  warn_if_no_rows(plan, i, left.rows, result.rows > 0, run);
  warn_if_empty_values_matched(plan, i, result.empty_matched, run);
  if (!result.in_order) ++probed.changes;
  if (!step.right_is_join)
    probed.last[step.index] = {&step.pairing.left_key, probed.changes, result.empty_matched};

  // The sources that a later key reads are gathered; the rest stay where
  // they are, one level further down.
  if (!result.in_order)
    left.pick_rows(std::move(result.left),
                   [&](std::size_t source) { return plan.last_reads[source] > i; });
  // A step whose right side is the join so far adds nothing.
  assert(!step.adds_columns() || !step.right_is_join);
  if (step.adds_columns())
    left.add_source(*plan.catalog, step.right_table, std::move(result.right), step.pairing.added);
  return left;
}

}  // namespace

StoredKeys::StoredKeys(const Relation& relation, std::span<const std::size_t> columns,
                       const Cuts& cuts)
    : cells_(relation, [&] {
        std::vector<SourceTexts::From> from;
        for (const std::size_t c : columns) {
          const ColumnSource& column = relation.columns[c];
          from.push_back({column.source,
                          &cuts.of(relation.sources[column.source].table).cells(column.column)});
        }
        return from;
      }()) {}

namespace {

// The finished index of RELATION's rows by the key of COLUMNS, whose cells
// CUTS keep; a long key is kept as a range of INPUT where it stands there.
std::shared_ptr<KeyIndex> index_of(const Relation& relation, std::span<const std::size_t> columns,
                                   const Cuts& cuts, std::string_view input) {
  const StoredKeys keys(relation, columns, cuts);
  return filled_index(relation.rows, input,
                      [&](std::size_t first, std::size_t n, KeyBatch& batch,
                          const KeyIndex& index) { keys.fill(first, n, batch, index); });
}

}  // namespace

std::shared_ptr<const KeyIndex> step_index(const JoinPlan& plan, std::size_t step,
                                           const Relation& left, Cuts& cuts,
                                           const RunContext& run) {
  const StepPlan& s = plan.steps[step];
  if (s.index_made == IndexMade::from_join)
    return index_of(left, s.pairing.right_key, cuts, run.text);
  return cuts.index(step);
}

namespace {

// "A and B share D", the sides of step STEP of PLAN and the declarations
// they share (the first three, and how many more), for its warnings.
std::string sides_and_shared(const JoinPlan& plan, std::size_t step) {
  const Catalog& catalog = *plan.catalog;
  const StepPlan& s = plan.steps[step];
  std::string what = step == 0 ? printable(catalog.join_names[0]) : std::string("the join so far");
  what += " and " + printable(catalog.join_names[step + 1]) + " share ";
  const Columns& shared = s.pairing.right_key;
  const std::span<const std::string_view> declarations =
      s.right_is_join ? std::span<const std::string_view>(plan.declarations)
                      : catalog.tables[s.right_table].declarations;
  for (std::size_t k = 0; k < shared.size(); ++k) {
    if (k == 3) {
      what += " and " + std::to_string(shared.size() - k) + " more";
      break;
    }
    if (k > 0) what += k + 1 == shared.size() ? " and " : ", ";
    what += printable(declarations[shared[k]]);
  }
  return what;
}

}  // namespace

void warn_if_no_rows(const JoinPlan& plan, std::size_t step, std::size_t left_rows, bool gave_rows,
                     const RunContext& run) {
  const StepPlan& s = plan.steps[step];
  if (gave_rows || left_rows == 0 || s.right_is_join) return;
  if (plan.catalog->tables[s.right_table].rows.empty()) return;
  run.warnings.add(
      "natural joins that give no row", join_line_number, run.file, join_line_number, [&] {
        return sides_and_shared(plan, step) + ", and both have rows, but no two rows agree on " +
               (s.pairing.right_key.size() == 1 ? "it" : "them") +
               ", so the join has no rows (values are compared byte for byte)";
      });
}

void warn_if_empty_values_matched(const JoinPlan& plan, std::size_t step, std::size_t rows,
                                  const RunContext& run) {
  // A join so far joined with itself meets each of its rows again, empty
  // values or not.
  if (rows == 0 || plan.steps[step].right_is_join) return;
  run.warnings.add(
      "natural joins that match empty values", join_line_number, run.file, join_line_number, [&] {
        return sides_and_shared(plan, step) + ", and " + std::to_string(rows) +
               (rows == 1 ? " row of the join comes" : " rows of the join come") +
               " of rows that agree on an empty value: an empty value equals an empty value "
               "(one that means unknown matches every other unknown)";
      });
}

Relation join_steps(const JoinPlan& plan, Cuts& cuts, const RunContext& run) {
  Relation left = table_relation(*plan.catalog, plan.first_table);
  // A join of many tables holds no room to spare.
  left.sources.reserve(plan.last_reads.size());
  left.columns.reserve(plan.declarations.size());
  Probed probed;
  if (plan.steps.size() > 1) probed.last.resize(plan.indexes.size());
  for (std::size_t i = 0; i + 1 < plan.steps.size(); ++i) {
    assert(left.well_formed(*plan.catalog));
    left = join_step(std::move(left), plan, i, cuts, probed, run);
  }
  assert(left.well_formed(*plan.catalog));
  return left;
}

}  // namespace natjoin
