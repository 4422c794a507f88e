// The join run: every step of a plan but the last joined into a relation,
// and the last one offered as a stream of result rows, never stored: a join
// whose result is far larger than its inputs runs in the memory of its
// inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "join_plan.h"
#include "key_index.h"
#include "relation.h"

namespace natjoin {

// The rows of a planned join. Every result row is a row of left() followed by
// a row of added(): left() holds the result's first columns (the join of every
// table but the last), added() the columns that the last step adds, in
// result order. Rows come in groups: one left row, then a run of consecutive
// added rows.
class JoinResult {
 public:
  // Runs every step of PLAN but the last. Fails naming FILE when a side of a
  // step has more rows than a row number can count.
  JoinResult(const JoinPlan& plan, std::string_view file);
  JoinResult(const JoinResult&) = delete;
  JoinResult& operator=(const JoinResult&) = delete;

  const std::vector<std::string_view>& declarations() const { return plan_.declarations; }
  const Relation& left() const { return *left_; }
  const Relation& added() const { return added_; }

  // Calls on_group(left_row, first, count) for every group, in result order:
  // the result rows left row LEFT_ROW followed by added rows FIRST to
  // FIRST + COUNT - 1. Before a batch of groups is handed on, prefetch(first,
  // 0) and then prefetch(first, 1) is called for each of them.
  template <class OnGroup, class Prefetch>
  void for_each_group(OnGroup&& on_group, Prefetch&& prefetch) const {
    if (!index_) {  // one table: every row alone
      for (std::size_t row = 0; row < left_->rows; ++row) on_group(row, std::uint32_t{0}, 1u);
      return;
    }
    probe(
        *index_, *left_, left_keys_,
        [&](std::size_t row, KeyIndex::Match match) { on_group(row, match.start, match.count); },
        [&](KeyIndex::Match match, int hop) { prefetch(match.start, hop); });
  }

 private:
  const JoinPlan& plan_;
  std::unique_ptr<Relation> left_;
  std::unique_ptr<Relation> right_table_;  // the last step's right side, when a table
  std::unique_ptr<KeyIndex> index_;        // of the last step's right side; null for one table
  std::vector<std::size_t> left_keys_;     // the last step's shared columns on the left
  Relation added_;
};

// One materialised join step: LEFT (consumed) joined with RIGHT, which may be
// LEFT itself, by PAIRING. Fails naming FILE when a side has more rows than a
// row number can count.
Relation join_step(Relation& left, const Relation& right, const Pairing& pairing,
                   std::string_view file);

}  // namespace natjoin
