#include "test_routine.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "file_stages.h"
#include "solver_calls.h"
#include "test_system.h"

namespace zx {
namespace {

using namespace sparse_solver;

// The test system, the solver's controls and handle, and the banner live for the
// whole process, zero at its start. Entries that the data file leaves without a
// value (a null value, or after a slash) keep what they held.
double a[kStoredValues];
std::int32_t ia[kRowPointers];
std::int32_t ja[kStoredValues];
double b[kEquations];
double x[kEquations];
std::int32_t perm[kEquations];
std::int32_t iparm[kControlCount];
Handle solver_handle;
char banner[256];

// Controls are named by their one-based position.
std::int32_t& control(int position) { return iparm[position - 1]; }

}  // namespace

void Zentrolix() {
  std::int32_t max_factors = 1;
  std::int32_t factor_number = 1;
  std::int32_t mtype = kMatrixTypeRealSymmetricPositiveDefinite;
  std::int32_t phase = kPhaseAnalyseFactorizeSolve;
  std::int32_t n = kEquations;
  std::int32_t nrhs = 1;
  std::int32_t message_level = 0;  // silent
  std::int32_t error = 0;
  std::fill(std::begin(perm), std::end(perm), 0);
  std::fill(std::begin(x), std::end(x), 0.0);

  read_data_file(kDataFileName, {a, ia, ja, b});

  const solver::Calls& calls = solver::solver_calls();
  calls.solver_init(&solver_handle, &mtype, std::span(iparm));
  control(kControlOrdering) = kOrderingNestedDissection;
  control(kControlCheckMatrix) = kCheckMatrixOn;
  auto run_solver = [&] {
    calls.solver_run(&solver_handle, &max_factors, &factor_number, &mtype, &phase, &n, std::span(a),
                     std::span(ia), std::span(ja), std::span(perm), &nrhs, std::span(iparm), &message_level,
                     std::span(b), std::span(x), &error);
  };
  run_solver();  // analysis, factorization, solve and iterative refinement

  calls.query_banner(banner, sizeof banner);
  write_result_file(kResultFileName, std::string_view(banner, sizeof banner), error,
                    control(kControlNegativeCount), control(kControlFailedPivot));

  phase = kPhaseReleaseAll;
  run_solver();
}

}  // namespace zx
