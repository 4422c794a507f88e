#include "join_plan.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "errors.h"
#include "key_index.h"
#include "likeness.h"
#include "lines.h"
#include "number_index.h"

namespace natjoin {

namespace {

// Where each declaration of some columns first stands, and how many columns
// carry it.
class Occurrences {
 public:
  // The declarations of columns 0 on.
  explicit Occurrences(std::span<const std::string_view> declarations) { add(declarations); }
  // Takes in the columns of DECLARATIONS past those taken in before: the
  // same declarations as before, with more after them.
  void add(std::span<const std::string_view> declarations) {
    const std::size_t from = declarations_.size();
    declarations_ = declarations;
    for (std::size_t c = from; c < declarations_.size(); ++c) {
      const std::string_view declaration = declarations_[c];
      const std::uint32_t first = firsts_.add(declaration, static_cast<std::uint32_t>(c),
                                              [&](std::uint32_t f) { return is(f, declaration); });
      counts_.push_back(0);
      ++counts_[first];
    }
  }
  // The first column of DECLARATION, or nothing.
  std::optional<std::size_t> first(std::string_view declaration) const {
    return firsts_.find(declaration, [&](std::uint32_t f) { return is(f, declaration); });
  }
  // How many columns carry the declaration of column FIRST, its first.
  std::size_t count(std::size_t first) const { return counts_[first]; }

 private:
  bool is(std::size_t column, std::string_view declaration) const {
    return declarations_[column] == declaration;
  }

  std::span<const std::string_view> declarations_;
  NumberIndex firsts_;
  std::vector<std::uint32_t> counts_;  // of each first column
};

// Pairs RIGHT with the declarations at LEFT; fails when a shared declaration
// stands more than once on a side, naming the earliest by left column.
Pairing pair_step(const Occurrences& left, std::span<const std::string_view> right,
                  const std::string& left_name, const std::string& right_name,
                  std::string_view file) {
  const Occurrences right_occurrences(right);
  Pairing pairing;
  std::vector<std::pair<std::size_t, std::size_t>> shared;  // (left, right) columns
  for (std::size_t j = 0; j < right.size(); ++j) {
    if (const auto found = left.first(right[j]))
      shared.emplace_back(*found, j);
    else
      pairing.added.push_back(j);
  }
  std::sort(shared.begin(), shared.end());
  for (const auto& [l, r] : shared) {
    pairing.left_key.push_back(l);
    pairing.right_key.push_back(r);
    const std::string_view declaration = right[r];
    const bool twice_right = right_occurrences.count(*right_occurrences.first(declaration)) > 1;
    if (twice_right || left.count(l) > 1) {
      std::string what = "the declaration ";
      what += printable(declaration);
      what += " is common to ";
      what += left_name;
      what += " and ";
      what += right_name;
      what += " but stands more than once in ";
      what += twice_right ? right_name : left_name;
      fail(file, join_line_number, what);
    }
  }
  return pairing;
}

// What in CATALOG likely meant NAME, which no table carries, as the end of
// the error: a row line that reads like a schema line of that name (after a
// line of blanks where an empty line belongs, say), or a table whose name
// differs only in letter case or in blanks around it.
std::string likely_cause(const Catalog& catalog, std::string_view name) {
  for (const Table& table : catalog.tables)
    for (std::size_t r = 0; r < table.rows.size(); ++r)
      if (name_as_schema_line(table.rows[r]) == name) {
        const std::size_t line = table.line + 1 + r;
        std::string cause = "; line " + std::to_string(line) + ", " + printable(table.rows[r]) +
                            ", is read as a row of " + printable(table.name);
        if (r > 0 && without_blanks(table.rows[r - 1]).empty())
          return cause + ": line " + std::to_string(line - 1) +
                 " holds only blanks, so it is not the empty line that would end that table";
        return cause + " (an empty line missing before it?)";
      }
  for (const Table& table : catalog.tables) {
    const bool blanks = without_blanks(table.name) == without_blanks(name);
    const bool letter_case = folded(table.name) == folded(name);
    if (!blanks && !letter_case &&
        folded(without_blanks(table.name)) != folded(without_blanks(name)))
      continue;
    return "; the table " + printable(table.name) + " on line " + std::to_string(table.line) +
           " differs from it only in " +
           (blanks        ? "blanks around the name"
            : letter_case ? "letter case"
                          : "letter case and blanks around the name");
  }
  return "";
}

// Warns when a step whose sides share no declaration, and so are a cross
// product, has declarations on both sides that most likely name one
// attribute: the closest such pair of a declaration of the left side, whose
// likenesses are LEFT, and one of the right side RIGHT; of pairs as close,
// the earliest of the left side, and with it the earliest of the right.
// Costs what RIGHT holds.
void warn_about_cross_product(Likeness& left, std::span<const std::string_view> right,
                              const std::string& left_name, const std::string& right_name,
                              std::string_view file, Warnings& warnings) {
  std::optional<Likeness::Match> best;
  for (const std::string_view declaration : right) {
    auto match = left.find(declaration);
    if (match && (!best || Likeness::before(*match, *best))) best = std::move(match);
  }
  if (!best) return;
  warnings.add("cross products of sides with declarations alike", join_line_number, file,
               join_line_number, [&] {
                 return left_name + " and " + right_name +
                        " share no declaration, so their join is a cross product, though " +
                        best->how;
               });
}

// Where the index of STEP's right side is made. A table of one batch of
// rows or fewer is indexed at its step, from its row lines: its index would
// cost more than its rows, and would take that room from its cut to the end
// of the run. So is a cross product's, every row of one key.
IndexMade index_made(const Catalog& catalog, const StepPlan& step) {
  if (step.right_is_join) return IndexMade::from_join;
  if (step.pairing.right_key.empty() ||
      catalog.tables[step.right_table].rows.size() <= KeyBatch::most)
    return IndexMade::from_rows;
  return IndexMade::by_cut;
}

// Numbers the indexes PLAN's steps read: each step's `index`, and in
// PLAN.indexes the first and the last step that read each. The steps into
// one table by one key share one index, which holds the same rows by the
// same keys for all of them, and a table's cut fills it once; a step whose
// right side is the join so far, or that is a cross product, has one of its
// own. As the join so far only gains declarations, a table's steps have
// keys that only grow: a step that shares an index shares the latest of its
// table.
void number_indexes(JoinPlan& plan) {
  constexpr std::uint32_t none = UINT32_MAX;
  // Of each table, its latest index by a key of some columns.
  std::vector<std::uint32_t> latest(plan.catalog->tables.size(), none);
  plan.indexes.clear();
  plan.indexes.reserve(plan.steps.size());
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    StepPlan& step = plan.steps[i];
    const auto step_number = static_cast<std::uint32_t>(i);
    if (!step.right_is_join) {
      const std::uint32_t shared = latest[step.right_table];
      if (shared != none &&
          plan.steps[plan.indexes[shared].first_step].pairing.right_key == step.pairing.right_key) {
        step.index = shared;
        plan.indexes[shared].last_step = step_number;
        continue;
      }
    }
    step.index = static_cast<std::uint32_t>(plan.indexes.size());
    plan.indexes.push_back({step_number, step_number});
    // A cross product's one key is the same for every row: its index is
    // made at its step, and no later step shares it.
    if (!step.right_is_join && !step.pairing.right_key.empty())
      latest[step.right_table] = step.index;
  }
}

// Calls TAKE(TABLE, NEED) for each thing that PLAN's steps need of a table,
// step by step: the one rule of what each table gives.
template <class Take>
void each_need(const JoinPlan& plan, Take&& take) {
  using Need = CutNeeds::Need;
  const Catalog& catalog = *plan.catalog;
  // Which table gives which column of the join so far.
  struct Origin {
    std::size_t table, column;
  };
  std::vector<Origin> origins;
  origins.reserve(plan.declarations.size());
  const Table& first = catalog.tables[plan.first_table];
  for (std::size_t c = 0; c < first.declarations.size(); ++c)
    origins.push_back({plan.first_table, c});
  // Columns and steps fit in 32 bits: the plan refuses more columns, and
  // memory for the steps runs out long before.
  const auto number = [](std::size_t n) { return static_cast<std::uint32_t>(n); };

  if (!plan.first_by_row) take(plan.first_table, Need{0, Need::every_column});
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const StepPlan& step = plan.steps[i];
    // A first table read row by row is cut for its key as it is read.
    if (!plan.first_by_row)
      for (const std::size_t l : step.pairing.left_key)
        take(origins[l].table, Need{number(origins[l].column), Need::cells});
    if (step.right_is_join) {
      for (const std::size_t r : step.pairing.right_key)
        take(origins[r].table, Need{number(origins[r].column), Need::cells});
      continue;
    }
    // A cross product's one key is the same for every row: nothing to cut,
    // and its index is made at its step. A key that an earlier step's index
    // holds is fed to that one index.
    const bool key = !step.pairing.right_key.empty() && plan.indexes[step.index].first_step == i;
    if (key) take(step.right_table, Need{number(i), Need::key});
    if (!step.adds_columns()) {
      if (!key) take(step.right_table, Need{number(i), Need::cut});
      continue;
    }
    take(step.right_table, Need{number(i), Need::added});
    for (const std::size_t c : step.pairing.added) origins.push_back({step.right_table, c});
  }
}

// Of each source of PLAN's join so far, the last step whose key reads it.
std::vector<std::size_t> last_reads_of(const JoinPlan& plan) {
  std::size_t sources = 1;
  for (const StepPlan& step : plan.steps) sources += step.adds_columns();
  std::vector<std::size_t> last;
  last.reserve(sources);  // a join of many tables holds no room to spare
  last.push_back(0);
  // Each column's source.
  std::vector<std::size_t> source_of(plan.catalog->tables[plan.first_table].declarations.size(), 0);
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const StepPlan& step = plan.steps[i];
    for (const std::size_t l : step.pairing.left_key) last[source_of[l]] = i;
    if (step.right_is_join)
      for (const std::size_t r : step.pairing.right_key) last[source_of[r]] = i;
    if (!step.adds_columns()) continue;
    source_of.insert(source_of.end(), step.pairing.added.size(), last.size());
    last.push_back(0);
  }
  return last;
}

}  // namespace

JoinPlan plan_join(const Catalog& catalog, const RunContext& run) {
  const std::string_view file = run.file;
  Warnings& warnings = run.warnings;
  std::vector<std::size_t> tables;
  tables.reserve(catalog.join_names.size());
  for (const std::string_view name : catalog.join_names) {
    const auto table = catalog.find(name);
    if (!table)
      fail(file, join_line_number,
           "no table is named " + printable(name) + likely_cause(catalog, name));
    tables.push_back(*table);
  }

  // At most the declarations of every table the join names, numbered in 32
  // bits where they are looked up.
  std::size_t declarations = 0;
  std::vector<bool> named(catalog.tables.size());
  for (const std::size_t t : tables) {
    if (!named[t]) declarations += catalog.tables[t].declarations.size();
    named[t] = true;
  }
  if (declarations >= most_rows)
    fail(file, join_line_number, "the tables joined have more columns than this tool can count");

  JoinPlan plan;
  plan.catalog = &catalog;
  plan.first_table = tables[0];
  // A join of many tables holds no room to spare. The declarations are
  // fewer when the tables share some, but memory never touched costs
  // nothing, and a list grown step by step leaves behind the room it left.
  plan.steps.reserve(tables.size() - 1);
  plan.declarations.reserve(declarations);
  const std::span<const std::string_view> first = catalog.tables[tables[0]].declarations;
  plan.declarations.assign(first.begin(), first.end());
  Occurrences occurrences(plan.declarations);
  Likeness likeness(plan.declarations);
  for (std::size_t i = 1; i < tables.size(); ++i) {
    StepPlan step;
    step.right_table = static_cast<std::uint32_t>(tables[i]);
    step.right_is_join = tables[i] == tables[0];
    const std::string left_name = i == 1 ? printable(catalog.join_names[0]) : "the join so far";
    if (step.right_is_join) {
      // Every declaration is shared with itself: nothing is added.
      step.pairing = pair_step(occurrences, plan.declarations, left_name, "the join so far", file);
    } else {
      const std::span<const std::string_view> right = catalog.tables[tables[i]].declarations;
      const std::string right_name = printable(catalog.join_names[i]);
      step.pairing = pair_step(occurrences, right, left_name, right_name, file);
      if (step.pairing.left_key.empty())
        warn_about_cross_product(likeness, right, left_name, right_name, file, warnings);
      for (const std::size_t j : step.pairing.added) plan.declarations.push_back(right[j]);
      occurrences.add(plan.declarations);
    }
    plan.steps.push_back(std::move(step));
  }
  for (StepPlan& step : plan.steps) step.index_made = index_made(catalog, step);
  plan.first_by_row =
      plan.steps.empty() || (plan.steps.size() == 1 && !plan.steps[0].right_is_join);
  number_indexes(plan);
  plan.last_reads = last_reads_of(plan);
  return plan;
}

JoinPlan plan_join(const Catalog& catalog, std::string_view file) {
  Warnings dropped;
  return plan_join(catalog, {{}, file, dropped, {}});
}

CutNeeds::CutNeeds(const JoinPlan& plan) : plan_(&plan) {
  // How many needs each table has, the tables that have some listed as
  // they come, then each table's needs in its stretch: a catalog of many
  // tables, few of them joined, is not gone through table by table.
  const Catalog& catalog = *plan.catalog;
  std::vector<std::size_t> at(catalog.tables.size());
  tables_.reserve(std::min(plan.steps.size() + 1, catalog.tables.size()));
  each_need(plan, [&](std::size_t table, Need) {
    if (at[table]++ == 0) tables_.push_back(static_cast<std::uint32_t>(table));
  });
  if (!std::is_sorted(tables_.begin(), tables_.end())) std::sort(tables_.begin(), tables_.end());
  firsts_.reserve(tables_.size() + 1);
  std::size_t total = 0;
  for (const std::uint32_t t : tables_) {
    firsts_.push_back(total);
    total += std::exchange(at[t], total);
  }
  firsts_.push_back(total);
  needs_.resize(total);
  each_need(plan, [&](std::size_t table, Need need) { needs_[at[table]++] = need; });
}

TableNeeds CutNeeds::of(std::size_t k) const {
  const JoinPlan& plan = *plan_;
  TableNeeds n;
  n.table = tables_[k];
  for (std::size_t j = firsts_[k]; j < firsts_[k + 1]; ++j) {
    const Need need = needs_[j];
    switch (need.kind) {
      case Need::cells:
        n.cell_columns.push_back(need.number);
        break;
      case Need::key: {
        const StepPlan& step = plan.steps[need.number];
        n.keys.push_back({step.pairing.right_key, step.index});
        break;
      }
      case Need::every_column:
        for (std::size_t c = 0; c < plan.catalog->tables[n.table].declarations.size(); ++c)
          n.output.push_back(c);
        break;
      case Need::added:
        // A table adds columns in at most one step: once its columns are in
        // the join so far, a table named again shares every one of them
        // (and the first table named again is the join so far itself). The
        // result stream takes the last step's output texts out of the cut
        // on the strength of this.
        assert(n.output.empty() && "a table adds columns in at most one step");
        n.output = plan.steps[need.number].pairing.added;
        break;
      case Need::cut:
        break;
    }
  }
  return n;
}

std::vector<TableNeeds> table_needs(const JoinPlan& plan) {
  const CutNeeds needs(plan);
  std::vector<TableNeeds> all;
  all.reserve(needs.size());
  for (std::size_t k = 0; k < needs.size(); ++k) all.push_back(needs.of(k));
  return all;
}

}  // namespace natjoin
