// Solves the sample system the way the program's test routine does (init, the
// combined call, the banner, the release) so that a whole run of the solver layer
// can be measured, e.g. with valgrind --tool=callgrind. Prints the error code and
// the two report entries.
//
// Usage: solve_sample [data file]   (default: the sample in the source tree)

#include <cstdint>
#include <cstdio>

#include "sample_system.h"
#include "sparse_solver.h"

int main(int argc, char** argv) {
  using namespace sparse_solver;
  const char* path = argc > 1 ? argv[1] : ZX_SAMPLE_DIR "/PardisoData.TXT";
  zx_test::SampleSystem sample;
  if (!zx_test::read_sample_system(path, sample)) {
    std::fprintf(stderr, "solve_sample: cannot read %s\n", path);
    return 2;
  }
  std::int32_t max_factors = 1, factor_number = 1, mtype = kMatrixTypeRealSymmetricPositiveDefinite;
  std::int32_t phase = kPhaseAnalyseFactorizeSolve, n = zx::kEquations, nrhs = 1;
  std::int32_t message_level = 0, error = 0;
  std::int32_t perm[zx::kEquations] = {};
  double x[zx::kEquations] = {};
  std::int32_t iparm[kControlCount];
  Handle handle{};
  char banner[256];

  // Controls are named by their one-based position.
  auto control = [&iparm](int position) -> std::int32_t& { return iparm[position - 1]; };
  solver_init(&handle, &mtype, iparm);
  control(kControlOrdering) = kOrderingNestedDissection;
  control(kControlCheckMatrix) = kCheckMatrixOn;
  auto run_solver = [&] {
    solver_run(&handle, &max_factors, &factor_number, &mtype, &phase, &n, sample.a, sample.ia, sample.ja, perm,
               &nrhs, iparm, &message_level, sample.b, x, &error);
  };
  run_solver();
  query_banner(banner, sizeof banner);
  std::printf("%.*s\nerror %d iparm(23) %d iparm(30) %d\n", 80, banner, error, control(kControlNegativeCount),
              control(kControlFailedPivot));
  phase = kPhaseReleaseAll;
  run_solver();
  return 0;
}
