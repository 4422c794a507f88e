#include "cuts.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "errors.h"

namespace natjoin {

void fail_uncountable(const char* what, const RunContext& run) {
  fail(run.file, join_line_number, std::string(what) + " has more rows than this tool can count");
}

Cuts::Cuts(const JoinPlan& plan, const RunContext& run) : plan_(&plan), text_(run.text) {
  const Catalog& catalog = *plan.catalog;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const StepPlan& step = plan.steps[i];
    if (step.right_is_join) continue;
    check_countable(catalog.tables[step.right_table].rows.size(), "a join step's right side", run);
  }
  const CutNeeds needs(plan);
  tables_.reserve(needs.size());
  // The texts of a table of one batch of rows or fewer lie with those of
  // the others, where each would take a block of the heap of its own: of
  // each such table, where its words begin.
  constexpr std::size_t alone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> room(needs.size(), alone);
  std::size_t words = 0;
  for (std::size_t k = 0; k < needs.size(); ++k) {
    tables_.push_back(static_cast<std::uint32_t>(needs.table(k)));
    const Table& table = catalog.tables[needs.table(k)];
    const TableNeeds n = needs.of(k);
    // The indexes the cuts fill, each finished by its table's cut.
    for (const TableNeeds::Key& key : n.keys)
      if (plan.steps[plan.indexes[key.index].first_step].index_made == IndexMade::by_cut)
        indexes_[key.index] = std::make_shared<KeyIndex>(table.rows.size(), run.text);
    if (table.rows.size() > KeyBatch::most) continue;
    room[k] = words;
    words += TableCut::words(table, n);
  }
  small_texts_ = BigArray<std::uint64_t>(words);
  cuts_.resize(needs.size());
  // Several tables are cut side by side, the threads shared out among
  // those cut at once: a table's cut waits for the one thread that takes in
  // its runs in row order, and a small table's for the one that cuts it.
  const std::size_t at_once =
      std::max<std::size_t>(1, std::min(needs.size(), run.parallelism.threads));
  const Parallelism within{run.parallelism.threads / at_once, run.parallelism.least_rows};
  // What each cut noticed, kept only where it noticed something, until it
  // is told in file order.
  std::vector<std::unique_ptr<CutNotes>> noticed(needs.size());
  for_each_piece(at_once, needs.size(), [&](std::size_t k) {
    const TableNeeds n = needs.of(k);
    std::vector<KeyIndex*> indexes;
    for (const TableNeeds::Key& key : n.keys)
      if (const auto held = indexes_.find(key.index); held != indexes_.end())
        indexes.push_back(held->second.get());
    CutNotes notes(run.warnings);
    std::uint64_t* const words_at = room[k] == alone ? nullptr : small_texts_.data() + room[k];
    cuts_[k] = TableCut(catalog.tables[n.table], run.text, n, indexes, notes, within, words_at);
    if (!notes.empty()) noticed[k] = std::make_unique<CutNotes>(std::move(notes));
  });
  for (std::size_t k = 0; k < needs.size(); ++k)
    if (noticed[k])
      warn_about(catalog.tables[needs.table(k)], *noticed[k], key_columns(needs.of(k)), run.file,
                 run.warnings);
}

std::shared_ptr<const KeyIndex> Cuts::index(std::size_t step) {
  const StepPlan& s = plan_->steps[step];
  assert(!s.right_is_join && "the join so far indexes itself");
  const IndexUse& use = plan_->indexes[s.index];
  if (s.index_made == IndexMade::from_rows && step == use.first_step) {
    assert(!indexes_.contains(s.index) && "an index made from rows, made once");
    std::shared_ptr<KeyIndex> made =
        index_rows(plan_->catalog->tables[s.right_table], s.pairing.right_key, text_);
    // Most such indexes are read by their one step: never held.
    if (step == use.last_step) return made;
    indexes_.emplace(s.index, std::move(made));
  }
  const auto held = indexes_.find(s.index);
  assert(held != indexes_.end() && "an index held for every step that reads it, until the last");
  if (step != use.last_step) return held->second;
  std::shared_ptr<const KeyIndex> last = std::move(held->second);
  indexes_.erase(held);
  return last;
}

std::size_t Cuts::slot(std::size_t table) const {
  const auto at = std::lower_bound(tables_.begin(), tables_.end(), table);
  assert(at != tables_.end() && *at == table);
  return static_cast<std::size_t>(at - tables_.begin());
}

}  // namespace natjoin
