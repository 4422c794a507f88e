#include "join_run.h"

#include <string>

#include "errors.h"

namespace natjoin {

namespace {

// Row numbers are 32 bits wide: a side of a step must have fewer rows.
constexpr std::size_t most_rows = UINT32_MAX;

void check_countable(const Relation& side, const char* what, std::string_view file) {
  if (side.rows >= most_rows)
    fail(file, 1, std::string(what) + " has more rows than this tool can count");
}

// The shared columns of one step, on each side.
struct Keys {
  std::vector<std::size_t> left, right;
};

Keys keys_of(const Pairing& pairing) {
  Keys keys;
  for (const auto& [l, r] : pairing.shared) {
    keys.left.push_back(l);
    keys.right.push_back(r);
  }
  return keys;
}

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

// The columns ADDED of RIGHT over its COUNT rows ROWS, in that order: only the
// sources that give one of them are kept.
Relation added_part(const Relation& right, const std::vector<std::size_t>& added,
                    const std::uint32_t* rows, std::size_t count) {
  Relation part;
  part.rows = count;
  std::size_t last = SIZE_MAX;  // RIGHT's source of the part's last source
  for (const std::size_t j : added) {
    const ColumnSource& from = right.columns[j];
    if (from.source != last) {
      // RIGHT's columns stand grouped by source, and so does any run of them.
      assert(last == SIZE_MAX || from.source > last);
      part.sources.push_back(
          {right.sources[from.source].table, gather(right, from.source, rows, count)});
      last = from.source;
    }
    part.columns.push_back({static_cast<std::uint32_t>(part.sources.size() - 1), from.column});
    part.declarations.push_back(right.declarations[j]);
  }
  return part;
}

}  // namespace

Relation join_step(Relation& left, const Relation& right, const Pairing& pairing,
                   std::string_view file) {
  check_countable(left, "the join so far", file);
  check_countable(right, "a join step's right side", file);
  const Keys keys = keys_of(pairing);
  const KeyIndex index(right, keys.right);
  const std::uint32_t* const order = index.order();
  BigVector<std::uint32_t> left_rows, right_rows;  // of each result row
  bool in_order = true;                            // every left row once, in order
  probe(
      index, left, keys.left,
      [&](std::size_t row, KeyIndex::Match match) {
        in_order = in_order && match.count == 1 && left_rows.size() == row;
        if (match.count >= most_rows - left_rows.size())
          fail(file, 1, "the join so far has more rows than this tool can count");
        for (std::uint32_t k = match.start; k < match.start + match.count; ++k) {
          left_rows.push_back(static_cast<std::uint32_t>(row));
          right_rows.push_back(order[k]);
        }
      },
      [](KeyIndex::Match, int) {});
  in_order = in_order && left_rows.size() == left.rows;
  Relation added = added_part(right, pairing.added, right_rows.data(), right_rows.size());

  // RIGHT may be LEFT itself: LEFT is read up to here, and only then taken apart.
  if (!in_order)
    for (std::size_t s = 0; s < left.sources.size(); ++s)
      left.sources[s].rows = gather(left, s, left_rows.data(), left_rows.size());
  Relation out;
  out.rows = left_rows.size();
  out.sources = std::move(left.sources);
  out.columns = std::move(left.columns);
  out.declarations = std::move(left.declarations);
  const auto base = static_cast<std::uint32_t>(out.sources.size());
  for (Source& s : added.sources) out.sources.push_back(std::move(s));
  for (const ColumnSource& c : added.columns) out.columns.push_back({base + c.source, c.column});
  out.declarations.insert(out.declarations.end(), added.declarations.begin(),
                          added.declarations.end());
  return out;
}

JoinResult::JoinResult(const JoinPlan& plan, std::string_view file) : plan_(plan) {
  const Catalog& catalog = *plan.catalog;
  left_ = std::make_unique<Relation>(table_relation(catalog.tables[plan.first_table]));
  if (plan.steps.empty()) {
    added_.rows = 1;  // every row of the one table, followed by nothing
    assert(left_->well_formed());
    return;
  }
  for (std::size_t i = 0; i + 1 < plan.steps.size(); ++i) {
    const StepPlan& step = plan.steps[i];
    if (step.right_is_join) {
      *left_ = join_step(*left_, *left_, step.pairing, file);
    } else {
      const Relation right = table_relation(catalog.tables[step.right_table]);
      *left_ = join_step(*left_, right, step.pairing, file);
    }
  }
  const StepPlan& last = plan.steps.back();
  const Relation* right = left_.get();
  if (!last.right_is_join) {
    right_table_ = std::make_unique<Relation>(table_relation(catalog.tables[last.right_table]));
    right = right_table_.get();
  }
  check_countable(*right, "a join step's right side", file);
  Keys keys = keys_of(last.pairing);
  left_keys_ = std::move(keys.left);
  index_ = std::make_unique<KeyIndex>(*right, keys.right);
  added_ = added_part(*right, last.pairing.added, index_->order(), index_->rows());
  assert(left_->well_formed() && added_.well_formed());
}

}  // namespace natjoin
