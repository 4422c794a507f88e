#include "join_run.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "copy.h"
#include "errors.h"
#include "lines.h"

namespace natjoin {

namespace {

// Row numbers are 32 bits wide: a side of a step must have fewer rows.
constexpr std::size_t most_rows = UINT32_MAX;

void check_countable(std::size_t rows, const char* what, std::string_view file) {
  if (rows >= most_rows)
    fail(file, join_line_number, std::string(what) + " has more rows than this tool can count");
}

std::vector<std::size_t> left_columns(const Pairing& pairing) {
  std::vector<std::size_t> columns;
  for (const auto& pair : pairing.shared) columns.push_back(pair.first);
  return columns;
}

std::vector<std::size_t> right_columns(const Pairing& pairing) {
  std::vector<std::size_t> columns;
  for (const auto& pair : pairing.shared) columns.push_back(pair.second);
  return columns;
}

// Texts of a relation's rows kept by its sources' cuts: for each row, one
// text of each of some sources.
class SourceTexts {
 public:
  struct Part {
    std::size_t source;  // in the relation's sources
    const Texts* texts;  // of that source's table
  };
  SourceTexts(const Relation& relation, std::vector<Part> parts)
      : relation_(relation), parts_(std::move(parts)) {}

  std::size_t size() const { return parts_.size(); }
  // Text J of row ROW.
  std::string_view text(std::size_t row, std::size_t j) const {
    return (*parts_[j].texts)[relation_.row_of(row, parts_[j].source)];
  }
  // Starts fetching where text J of row ROW lies, then its bytes.
  void prefetch(std::size_t row, std::size_t j) const {
    parts_[j].texts->prefetch(relation_.row_of(row, parts_[j].source));
  }
  void prefetch_text(std::size_t row, std::size_t j) const {
    parts_[j].texts->prefetch_text(relation_.row_of(row, parts_[j].source));
  }

 private:
  const Relation& relation_;
  std::vector<Part> parts_;
};

// The keys of a relation's rows, read off the kept cells of its sources.
class StoredKeys {
 public:
  StoredKeys(const Relation& relation, const std::vector<std::size_t>& columns,
             const std::unordered_map<std::size_t, TableCut>& cuts)
      : cells_(relation, parts(relation, columns, cuts)) {}
  // Encodes the keys of rows FIRST to FIRST + N - 1 into BATCH.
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
  static std::vector<SourceTexts::Part> parts(
      const Relation& relation, const std::vector<std::size_t>& columns,
      const std::unordered_map<std::size_t, TableCut>& cuts) {
    std::vector<SourceTexts::Part> parts;
    for (const std::size_t c : columns) {
      const ColumnSource& from = relation.columns[c];
      parts.push_back(
          {from.source, &cuts.at(relation.sources[from.source].table).cells(from.column)});
    }
    return parts;
  }
  SourceTexts cells_;
};

// For each of COUNT rows ROWS of RELATION, the row of SOURCE it refers to.
std::shared_ptr<const RowNumbers> gather(const Relation& relation, std::size_t source,
                                         const std::uint32_t* rows, std::size_t count) {
  auto out = std::make_shared<RowNumbers>(count);
  const Source& from = relation.sources[source];
  if (from.rows) {
    const RowNumbers& numbers = *from.rows;
    for (std::size_t k = 0; k < count; ++k) (*out)[k] = numbers[rows[k]];
  } else {
    copy_bytes(out->data(), rows, count * sizeof *rows);
  }
  return out;
}

// For each source of the join so far, in the order the steps add them, the
// last step whose key reads one of its columns (0 when none does).
std::vector<std::size_t> last_reads(const JoinPlan& plan, std::size_t first_columns) {
  std::vector<std::size_t> last(1, 0);
  std::vector<std::size_t> source_of(first_columns, 0);  // each column's source
  for (std::size_t step = 0; step < plan.steps.size(); ++step) {
    const StepPlan& s = plan.steps[step];
    for (const auto& [l, r] : s.pairing.shared) {
      last[source_of[l]] = step;
      if (s.right_is_join) last[source_of[r]] = step;
    }
    if (s.pairing.added.empty()) continue;
    source_of.insert(source_of.end(), s.pairing.added.size(), last.size());
    last.push_back(0);
  }
  return last;
}

// The rows a run of left rows gives in a step: for each, its left row and
// its right row.
struct StepRows {
  BigVector<std::uint32_t> left, right;
  bool in_order = true;  // each left row of the run gave one row
};

// Probes left rows BEGIN to END - 1, whose keys KEYS reads, in INDEX.
StepRows probe_step(const KeyIndex& index, const StoredKeys& keys, std::size_t begin,
                    std::size_t end, std::string_view file) {
  const std::uint32_t* const order = index.order();
  StepRows rows;
  probe(
      index, begin, end,
      [&](std::size_t first, std::size_t n, KeyBatch& batch) { keys.fill(first, n, batch, index); },
      [&](std::size_t row, std::size_t, KeyIndex::Match match) {
        rows.in_order = rows.in_order && match.count == 1 && rows.left.size() == row - begin;
        if (match.count >= most_rows - rows.left.size())
          fail(file, join_line_number, "the join so far has more rows than this tool can count");
        for (std::uint32_t k = match.start; k < match.start + match.count; ++k) {
          rows.left.push_back(static_cast<std::uint32_t>(row));
          rows.right.push_back(order[k]);
        }
      },
      [](KeyIndex::Match, int) {});
  rows.in_order = rows.in_order && rows.left.size() == end - begin;
  return rows;
}

// The rows a step gives: for each, its left row and its right row. LEFT
// is empty when they are the left side's rows in order, one each.
struct StepResult {
  RowNumbers left, right;
  std::size_t rows = 0;
  bool in_order = false;
};

// The same, of rows that runs of left rows gave, put together in row order.
StepResult step_result(const StepRows& found, std::size_t left_rows) {
  StepResult result;
  result.rows = found.left.size();
  result.in_order = found.in_order && result.rows == left_rows;
  if (!result.in_order) {
    result.left = RowNumbers(result.rows);
    copy_bytes(result.left.data(), found.left.data(), result.rows * sizeof(std::uint32_t));
  }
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
  for_each_piece(threads, pieces, [&](std::size_t piece) {
    const std::size_t begin = piece_start(piece, pieces, left_rows),
                      end = piece_start(piece + 1, pieces, left_rows);
    std::size_t next = begin;  // the first row not yet set
    std::size_t count = 0;     // the rows that met one
    probe(
        index, begin, end,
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

// The first COUNT texts of TEXTS as lines, each behind a ','.
JoinResult::AddedLines lines_of(const Texts& texts, std::size_t count) {
  JoinResult::AddedLines lines;
  std::size_t bytes = word_slack;
  for (std::size_t k = 0; k < count; ++k) bytes += texts[k].size() + 2;
  lines.text = BigArray<char>(bytes);
  lines.ends = BigArray<std::uint64_t>(count);
  char* p = lines.text.data();
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view text = texts[k];
    *p++ = ',';
    copy_bytes(p, text.data(), text.size());
    p += text.size();
    *p++ = '\n';
    lines.ends[k] = static_cast<std::uint64_t>(p - lines.text.data());
  }
  return lines;
}

}  // namespace

JoinResult::JoinResult(const JoinPlan& plan, std::string_view text, std::string_view file,
                       Warnings* warnings, const Parallelism& parallelism)
    : plan_(plan),
      catalog_(*plan.catalog),
      text_(text),
      file_(file),
      warnings_(warnings),
      parallelism_(parallelism) {
  const std::vector<StepPlan>& steps = plan.steps;
  first_by_row_ = steps.empty() || (steps.size() == 1 && !steps[0].right_is_join);
  for (const StepPlan& step : steps)
    if (!step.right_is_join)
      check_countable(catalog_.tables[step.right_table].rows.size(), "a join step's right side",
                      file);
  plan_cuts(text);
  left_ = table_relation(catalog_, plan.first_table);
  last_reads_ = last_reads(plan, left_.columns.size());
  if (steps.empty()) return;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) left_ = join_step(std::move(left_), i, file);

  const StepPlan& last = steps.back();
  check_countable(left_.rows, "the join so far", file);
  left_keys_ = left_columns(last.pairing);
  if (last.right_is_join) {
    own_index_ = index_of(left_, right_columns(last.pairing));
    last_index_ = own_index_.get();
  } else {
    last_index_ = indexes_.back().get();
    if (!last.pairing.added.empty()) {
      added_ = std::move(cuts_.at(last.right_table).output());
      added_.permute(last_index_->order());
      adds_columns_ = true;
      // A text written many times is read from a copy in group order, where
      // the texts of one group lie side by side, rather than from all over
      // the input.
      constexpr double least_uses = 4;
      if (rows_expected() >= least_uses * static_cast<double>(last_index_->rows()))
        added_lines_ = lines_of(added_, last_index_->rows());
    }
  }
  assert(left_.well_formed(catalog_));
}

void JoinResult::plan_cuts(std::string_view text) {
  // Which table gives which column of the join so far.
  struct Origin {
    std::size_t table, column;
  };
  std::vector<Origin> origins;
  const Table& first = catalog_.tables[plan_.first_table];
  for (std::size_t c = 0; c < first.declarations.size(); ++c)
    origins.push_back({plan_.first_table, c});

  std::unordered_map<std::size_t, TableNeeds> needs;
  std::vector<std::size_t> order;  // the tables in the order of their first part
  const auto need = [&](std::size_t table) -> TableNeeds& {
    const auto [at, inserted] = needs.try_emplace(table);
    if (inserted) order.push_back(table);
    return at->second;
  };
  if (!first_by_row_) {
    TableNeeds& n = need(plan_.first_table);
    for (std::size_t c = 0; c < first.declarations.size(); ++c) n.output.push_back(c);
  }
  indexes_.resize(plan_.steps.size());
  for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
    const StepPlan& step = plan_.steps[i];
    // A first table read row by row is cut for its key as it is read.
    if (!first_by_row_)
      for (const auto& [l, r] : step.pairing.shared)
        need(origins[l].table).cell_columns.push_back(origins[l].column);
    if (step.right_is_join) {
      for (const auto& [l, r] : step.pairing.shared)
        need(origins[r].table).cell_columns.push_back(origins[r].column);
      continue;
    }
    const Table& right = catalog_.tables[step.right_table];
    indexes_[i] = std::make_unique<KeyIndex>(right.rows.size(), text);
    TableNeeds& n = need(step.right_table);
    n.keys.push_back({right_columns(step.pairing), indexes_[i].get()});
    if (step.pairing.added.empty()) continue;
    n.output = step.pairing.added;
    for (const std::size_t c : step.pairing.added) origins.push_back({step.right_table, c});
  }
  std::sort(order.begin(), order.end());  // warnings in file order
  // Several tables are cut side by side, the threads shared out among
  // those cut at once: a table's cut waits for the one thread that takes in
  // its runs in row order, and a small table's for the one that cuts it.
  std::vector<TableCut*> slots(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) slots[k] = &cuts_[order[k]];
  const std::size_t at_once =
      std::max<std::size_t>(1, std::min(order.size(), parallelism_.threads));
  const Parallelism within{parallelism_.threads / at_once, parallelism_.least_rows};
  for_each_piece(at_once, order.size(), [&](std::size_t k) {
    TableNeeds& n = needs.at(order[k]);
    *slots[k] = TableCut(catalog_.tables[order[k]], text, n, within);
    n = {};  // of no use once the table is cut
  });
  if (warnings_)
    for (std::size_t k = 0; k < order.size(); ++k)
      warn_about(catalog_.tables[order[k]], slots[k]->notes(), file_, *warnings_);
}

void JoinResult::check_step_gave_rows(std::size_t step, std::size_t left_rows,
                                      bool gave_rows) const {
  const StepPlan& plan = plan_.steps[step];
  if (!warnings_ || gave_rows || left_rows == 0 || plan.right_is_join) return;
  const Table& right = catalog_.tables[plan.right_table];
  if (right.rows.empty()) return;
  warnings_->add("natural joins that give no row", join_line_number, file_, join_line_number, [&] {
    std::string what =
        step == 0 ? printable(catalog_.join_names[0]) : std::string("the join so far");
    what += " and " + printable(catalog_.join_names[step + 1]) + " share ";
    const auto& shared = plan.pairing.shared;
    for (std::size_t k = 0; k < shared.size(); ++k) {
      if (k == 3) {
        what += " and " + std::to_string(shared.size() - k) + " more";
        break;
      }
      if (k > 0) what += k + 1 == shared.size() ? " and " : ", ";
      what += printable(right.declarations[shared[k].second]);
    }
    what += ", and both have rows, but no two rows agree on ";
    what += shared.size() == 1 ? "it" : "them";
    what += ", so the join has no rows (values are compared byte for byte)";
    return what;
  });
}

std::unique_ptr<KeyIndex> JoinResult::index_of(const Relation& relation,
                                               const std::vector<std::size_t>& columns) const {
  auto index = std::make_unique<KeyIndex>(relation.rows, text_);
  const StoredKeys keys(relation, columns, cuts_);
  KeyBatch batch;
  for_each_batch(relation.rows, [&](std::size_t first, std::size_t n) {
    batch.clear();
    keys.fill(first, n, batch, *index);
    index->add(batch, first);
  });
  index->finish();
  return index;
}

Relation JoinResult::join_step(Relation left, std::size_t step, std::string_view file) {
  const StepPlan& plan = plan_.steps[step];
  check_countable(left.rows, "the join so far", file);
  std::unique_ptr<KeyIndex> own;
  const KeyIndex* index = indexes_[step].get();
  if (plan.right_is_join) {
    own = index_of(left, right_columns(plan.pairing));
    index = own.get();
  }
  const StoredKeys keys(left, left_columns(plan.pairing), cuts_);
  const std::size_t pieces = parallelism_.pieces(static_cast<double>(left.rows), left.rows);
  StepResult result;
  if (index->keys() == index->rows()) {
    result = probe_unique_keys(*index, keys, left.rows, pieces, parallelism_.threads);
  } else if (pieces <= 1) {
    result = step_result(probe_step(*index, keys, 0, left.rows, file), left.rows);
  } else {
    StepRows found;
    // Runs of left rows probed on every thread, put together in row order
    // by this one, which has little else to do.
    in_piece_order<StepRows>(
        parallelism_.threads, pieces,
        [&](std::size_t piece) {
          return probe_step(*index, keys, piece_start(piece, pieces, left.rows),
                            piece_start(piece + 1, pieces, left.rows), file);
        },
        [&](std::size_t, StepRows& run) {
          if (run.left.size() >= most_rows - found.left.size())
            fail(file, join_line_number, "the join so far has more rows than this tool can count");
          found.in_order = found.in_order && run.in_order;
          found.left.append(run.left.data(), run.left.size());
          found.right.append(run.right.data(), run.right.size());
        });
    result = step_result(found, left.rows);
  }
  indexes_[step].reset();  // read for the last time
  check_step_gave_rows(step, left.rows, result.rows > 0);

  Relation out;
  out.rows = result.rows;
  if (!result.in_order) {
    // The sources that a later key reads are gathered; the rest stay where
    // they are, one level further down.
    for (std::size_t s = 0; s < left.sources.size(); ++s) {
      if (last_reads_[s] <= step) continue;
      assert(left.sources[s].level == left.top());
      left.sources[s].rows = gather(left, s, result.left.data(), result.rows);
      left.sources[s].level = left.top() + 1;
    }
    left.levels.push_back(std::make_shared<RowNumbers>(std::move(result.left)));
    left.level_rows.push_back(left.rows);
  }
  out.levels = std::move(left.levels);
  out.level_rows = std::move(left.level_rows);
  out.sources = std::move(left.sources);
  out.columns = std::move(left.columns);
  out.declarations = std::move(left.declarations);
  if (!plan.pairing.added.empty()) {
    // A step whose right side is the join so far adds nothing.
    assert(!plan.right_is_join);
    auto rows = std::make_shared<RowNumbers>(std::move(result.right));
    const auto source = static_cast<std::uint32_t>(out.sources.size());
    out.sources.push_back({plan.right_table, std::move(rows), out.top()});
    const Table& right = catalog_.tables[plan.right_table];
    for (const std::size_t c : plan.pairing.added) {
      out.columns.push_back({source, static_cast<std::uint32_t>(c)});
      out.declarations.push_back(right.declarations[c]);
    }
  }
  return out;
}

void JoinResult::run(GroupSink& sink) const {
  RunNotes notes;
  run_rows(sink, 0, left_rows(), notes);
  report(notes);
}

std::size_t JoinResult::left_rows() const {
  return first_by_row_ ? catalog_.tables[plan_.first_table].rows.size() : left_.rows;
}

double JoinResult::rows_expected() const {
  const auto left = static_cast<double>(left_rows());
  if (!last_index_) return left;  // one table
  if (last_index_->keys() == 0) return 0;
  // Each left row meets the rows of one key: a cross product, all of them.
  return left * static_cast<double>(last_index_->rows()) / static_cast<double>(last_index_->keys());
}

void JoinResult::report(const RunNotes& notes) const {
  if (first_by_row_ && warnings_)
    warn_about(catalog_.tables[plan_.first_table], notes.cut_notes, file_, *warnings_);
  if (!plan_.steps.empty())
    check_step_gave_rows(plan_.steps.size() - 1, left_rows(), notes.gave_rows);
}

void JoinResult::run_rows(GroupSink& sink, std::size_t begin, std::size_t end,
                          RunNotes& notes) const {
  if (first_by_row_) {
    run_first_by_row(sink, begin, end, notes);
    return;
  }
  std::vector<const Texts*> outputs;
  for (const Source& source : left_.sources) outputs.push_back(&cuts_.at(source.table).output());
  const std::vector<std::uint32_t> by_level = left_.sources_by_level();
  const std::size_t sources = outputs.size();
  // The rows of each source of a batch's left rows, slot by slot.
  std::vector<std::uint32_t> source_rows(KeyBatch::most * sources);
  std::vector<std::string_view> pieces(sources);
  const StoredKeys keys(left_, left_keys_, cuts_);
  probe(
      *last_index_, begin, end,
      [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        keys.fill(first, n, batch, *last_index_);
        // The texts of the batch's left rows lie all over the input: where
        // they lie, then their bytes, are fetched while the keys are looked
        // up.
        for (std::size_t b = 0; b < n; ++b) {
          left_.rows_of(first + b, by_level, &source_rows[b * sources]);
          for (std::size_t s = 0; s < sources; ++s)
            outputs[s]->prefetch(source_rows[b * sources + s]);
        }
        for (std::size_t b = 0; b < n; ++b)
          for (std::size_t s = 0; s < sources; ++s)
            outputs[s]->prefetch_text(source_rows[b * sources + s]);
      },
      [&](std::size_t, std::size_t slot, KeyIndex::Match match) {
        for (std::size_t s = 0; s < sources; ++s)
          pieces[s] = (*outputs[s])[source_rows[slot * sources + s]];
        sink.group(pieces, match.start, match.count);
        notes.gave_rows = true;
      },
      [&](KeyIndex::Match match, int hop) { prefetch_added(match, hop); });
}

void JoinResult::prefetch_added(KeyIndex::Match match, int hop) const {
  if (!adds_columns_) return;
  if (hop == 0)
    added_.prefetch(match.start);
  else
    added_.prefetch_text(match.start);
}

void JoinResult::run_first_by_row(GroupSink& sink, std::size_t begin, std::size_t end,
                                  RunNotes& notes) const {
  const Table& table = catalog_.tables[plan_.first_table];
  if (plan_.steps.empty()) {  // one table: each row alone
    RowCutter cutter(table.declarations, {});
    for (std::size_t row = begin; row < end; ++row) {
      const std::string_view text = cutter.cut(table.rows[row], row, nullptr, nullptr, 0);
      sink.group({&text, 1}, 0, 1);
    }
    notes.cut_notes.add(cutter.notes());
    return;
  }
  RowCutter cutter(table.declarations, left_keys_);
  std::string_view texts[KeyBatch::most];
  probe(
      *last_index_, begin, end,
      [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        for (std::size_t b = 0; b < n; ++b)
          texts[b] = cutter.cut(table.rows[first + b], first + b, &batch, last_index_, b);
      },
      [&](std::size_t, std::size_t slot, KeyIndex::Match match) {
        sink.group({&texts[slot], 1}, match.start, match.count);
        notes.gave_rows = true;
      },
      [&](KeyIndex::Match match, int hop) { prefetch_added(match, hop); });
  notes.cut_notes.add(cutter.notes());
}

}  // namespace natjoin
