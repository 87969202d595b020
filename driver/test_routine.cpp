#include "test_routine.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "file_unit.h"
#include "sparse_solver.h"

namespace zx {
namespace {

constexpr int kEquations = 57;
constexpr int kStoredValues = 217;

// The test system, the solver's controls and handle, and the banner live for the
// whole process, zero at its start. Entries that the data file leaves without a
// value (a null value, or after a slash) keep what they held.
double a[kStoredValues];
std::int32_t ia[kEquations + 1];
std::int32_t ja[kStoredValues];
double b[kEquations];
double x[kEquations];
std::int32_t perm[kEquations];
std::int32_t iparm[sparse_solver::kControlCount];
sparse_solver::Handle solver_handle;
char banner[256];

// Controls are named by their one-based position.
std::int32_t& control(int position) { return iparm[position - 1]; }

}  // namespace

void Zentrolix() {
  std::int32_t max_factors = 1;
  std::int32_t factor_number = 1;
  std::int32_t mtype = 2;  // real symmetric positive definite
  std::int32_t phase = 13;
  std::int32_t n = kEquations;
  std::int32_t nrhs = 1;
  std::int32_t message_level = 0;
  std::int32_t error = 0;
  std::fill(std::begin(perm), std::end(perm), 0);
  std::fill(std::begin(x), std::end(x), 0.0);

  file_unit::run_reading_stage("PardisoData.TXT", {a, ia, ja, b});

  sparse_solver::solver_init(&solver_handle, &mtype, iparm);
  control(2) = 2;   // nested-dissection ordering
  control(27) = 1;  // check the matrix structure
  auto run_solver = [&] {
    sparse_solver::solver_run(&solver_handle, &max_factors, &factor_number, &mtype, &phase, &n, a,
                              ia, ja, perm, &nrhs, iparm, &message_level, b, x, &error);
  };
  run_solver();  // analysis, factorization, solve and iterative refinement

  sparse_solver::query_banner(banner, sizeof banner);
  file_unit::open("PardisoResults.TXT");
  file_unit::write(std::string_view(banner, sizeof banner));
  file_unit::write("Error = ", error);
  file_unit::write("iparm(23) = ", control(23));
  file_unit::write("iparm(30) = ", control(30));
  file_unit::close();

  phase = -1;  // release all memory held through the handle
  run_solver();
}

}  // namespace zx
