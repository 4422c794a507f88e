#include "cuts.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "errors.h"

namespace natjoin {

void fail_uncountable(const char* what, const RunContext& run) {
  fail(run.file, join_line_number, std::string(what) + " has more rows than this tool can count");
}

Cuts::Cuts(const JoinPlan& plan, const RunContext& run)
    : needs_(&plan.needs), indexes_(plan.steps.size()) {
  const Catalog& catalog = *plan.catalog;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const StepPlan& step = plan.steps[i];
    if (step.right_is_join) continue;
    check_countable(catalog.tables[step.right_table].rows.size(), "a join step's right side", run);
  }
  for (const TableNeeds& n : plan.needs)
    for (const TableNeeds::Key& key : n.keys)
      if (plan.steps[key.step].index_made == IndexMade::by_cut)
        indexes_[key.step] =
            std::make_unique<KeyIndex>(catalog.tables[n.table].rows.size(), run.text);
  const std::vector<TableNeeds>& needs = plan.needs;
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
    std::vector<KeyIndex*> indexes;
    for (const TableNeeds::Key& key : needs[k].keys)
      if (indexes_[key.step]) indexes.push_back(indexes_[key.step].get());
    CutNotes notes(run.warnings);
    cuts_[k] = TableCut(catalog.tables[needs[k].table], run.text, needs[k], indexes, notes, within);
    if (!notes.empty()) noticed[k] = std::make_unique<CutNotes>(std::move(notes));
  });
  for (std::size_t k = 0; k < needs.size(); ++k)
    if (noticed[k])
      warn_about(catalog.tables[needs[k].table], *noticed[k], key_columns(needs[k]), run.file,
                 run.warnings);
}

std::size_t Cuts::slot(std::size_t table) const {
  const std::vector<TableNeeds>& needs = *needs_;
  const auto at = std::lower_bound(needs.begin(), needs.end(), table,
                                   [](const TableNeeds& n, std::size_t t) { return n.table < t; });
  assert(at != needs.end() && at->table == table);
  return static_cast<std::size_t>(at - needs.begin());
}

}  // namespace natjoin
