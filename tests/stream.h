// A join made as a run makes it, for tests that look at its result stream.
#pragma once

#include <utility>

#include "cuts.h"
#include "join_plan.h"
#include "result_stream.h"
#include "run_context.h"
#include "steps.h"

namespace natjoin {

// The result stream of PLAN: its tables cut and every step but the last
// joined, in RUN.
inline ResultStream stream_of(const JoinPlan& plan, const RunContext& run) {
  Cuts cuts(plan, run);
  Relation joined = join_steps(plan, cuts, run);
  return ResultStream(plan, std::move(cuts), std::move(joined), run);
}

}  // namespace natjoin
