/*
 * Puts the solver library's three entries into one table as its defaults.
 */
#include "solver_calls.h"

namespace zx::solver {
namespace {

constexpr Calls kLibraryCalls = {
    sparse_solver::query_banner,
    sparse_solver::solver_init,
    sparse_solver::solver_run,
};

}  // namespace

ReplaceableCalls<Calls>& call_table() {
  // The table is built on the first call and shared by every later call.
  static ReplaceableCalls<Calls> table(kLibraryCalls);
  return table;
}

}  // namespace zx::solver
