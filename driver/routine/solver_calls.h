#pragma once

#include "replaceable_calls.h"
#include "sparse_solver.h"

// The solver library's entries as the test routine reaches them: through one table,
// so that a test can see what the routine hands to the solver (its controls, its
// arrays) or stand in for it, as the file unit's table does for system calls.
namespace zx::solver {

struct Calls {
  decltype(&sparse_solver::query_banner) query_banner;
  decltype(&sparse_solver::solver_init) solver_init;
  decltype(&sparse_solver::solver_run) solver_run;
};

// The solver library's own entries, and the table in use.
ReplaceableCalls<Calls>& call_table();

inline const Calls& library_calls() { return call_table().defaults(); }
inline const Calls& solver_calls() { return call_table().active(); }

// Puts a replacement in use for the life of this object (tests only).
using ScopedCalls = ScopedReplacement<Calls, call_table>;

}  // namespace zx::solver
