// The test routine as the solver library sees it, through the seam over the
// library's entries: what the routine hands to each call, and what it writes of what
// the solver answers.
#include "test_routine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file_unit_fixtures.h"
#include "solver_calls.h"

namespace zx_test {
namespace {

using namespace sparse_solver;

// What one call of the solver entry was given, copied when it was made.
struct SolverRun {
  const Handle* handle;
  std::int32_t max_factors, factor_number, mtype, phase, n, nrhs, message_level, error_before;
  const double* a;
  const std::int32_t* ia;
  const std::int32_t* ja;
  const std::int32_t* perm;
  const double* b;
  const double* x;
  std::size_t a_size, ia_size, ja_size, perm_size, b_size, x_size;
  std::vector<std::int32_t> perm_values;
  std::vector<double> x_values;
  std::array<std::int32_t, kControlCount> iparm;
};

// A stand-in for the library. Its initialisation fills every control with a value of
// its own, so that a control the routine does not set keeps it; its combined call
// answers with an error code and two report entries that all differ; its release
// call sets an error code that must go nowhere.
struct StandIn {
  static inline std::vector<SolverRun> runs;
  static inline int inits = 0;

  static std::int32_t initial_control(int position) { return 1000 + position; }

  static void query_banner(char* buffer, std::int32_t length) {
    const std::string text = "stand-in banner";
    for (std::int32_t i = 0; i < length; ++i)
      buffer[i] = static_cast<std::size_t>(i) < text.size() ? text[i] : ' ';
  }

  static void solver_init(Handle* handle, const std::int32_t*, std::span<std::int32_t, kControlCount> iparm) {
    ++inits;
    *handle = Handle{};
    for (int position = 1; position <= kControlCount; ++position) iparm[position - 1] = initial_control(position);
  }

  static void solver_run(Handle* handle, const std::int32_t* max_factors, const std::int32_t* factor_number,
                         const std::int32_t* mtype, const std::int32_t* phase, const std::int32_t* n,
                         std::span<const double> a, std::span<const std::int32_t> ia,
                         std::span<const std::int32_t> ja, std::span<std::int32_t> perm, const std::int32_t* nrhs,
                         std::span<std::int32_t, kControlCount> iparm, const std::int32_t* message_level,
                         std::span<const double> b, std::span<double> x, std::int32_t* error) {
    SolverRun run{handle, *max_factors, *factor_number, *mtype, *phase, *n, *nrhs, *message_level, *error,
                  a.data(), ia.data(), ja.data(), perm.data(), b.data(), x.data(),
                  a.size(), ia.size(), ja.size(), perm.size(), b.size(), x.size(),
                  {perm.begin(), perm.end()}, {x.begin(), x.end()}, {}};
    std::copy(iparm.begin(), iparm.end(), run.iparm.begin());
    runs.push_back(run);
    if (*phase == kPhaseAnalyseFactorizeSolve) {
      *error = -12;
      iparm[kControlNegativeCount - 1] = 3;
      iparm[kControlFailedPivot - 1] = 41;
      x[0] = 1.0;
      perm[0] = 9;
    } else {
      *error = 99;
    }
  }
};

class TestRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_directory_ = here;
    write_file(dir_.file(kDataFileName), plain_data_file());
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    StandIn::runs.clear();
    StandIn::inits = 0;
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_directory_.c_str()), 0); }

  std::string result_file() const { return read_file(dir_.file(kResultFileName)); }

 private:
  TempDir dir_;
  std::string previous_directory_;
};

const zx::solver::Calls kStandInCalls = {StandIn::query_banner, StandIn::solver_init, StandIn::solver_run};

// The combined call: the system as the data file gives it, zero solution and
// permutation, error code 0, nested-dissection ordering and the structure check, and
// every other control as the initialisation left it.
void check_combined_call(const SolverRun& combined) {
  EXPECT_EQ(combined.phase, 13);
  EXPECT_EQ(std::vector<std::int32_t>({combined.max_factors, combined.factor_number, combined.mtype, combined.n,
                                       combined.nrhs, combined.message_level, combined.error_before}),
            std::vector<std::int32_t>({1, 1, 2, 57, 1, 0, 0}));
  EXPECT_EQ(combined.perm_values, std::vector<std::int32_t>(57, 0));
  EXPECT_EQ(combined.x_values, std::vector<double>(57, 0.0));
  EXPECT_EQ(std::vector<std::size_t>({combined.a_size, combined.ia_size, combined.ja_size, combined.perm_size,
                                      combined.b_size, combined.x_size}),
            std::vector<std::size_t>({217, 58, 217, 57, 57, 57}));
  EXPECT_EQ(combined.a[216], a_value(216));
  EXPECT_EQ(combined.ia[57], ia_value(57));
  EXPECT_EQ(combined.ja[216], ja_value(216));
  EXPECT_EQ(combined.b[56], b_value(56));
  for (int position = 1; position <= kControlCount; ++position) {
    const std::int32_t expected = position == kControlOrdering      ? kOrderingNestedDissection
                                  : position == kControlCheckMatrix ? kCheckMatrixOn
                                                                    : StandIn::initial_control(position);
    EXPECT_EQ(combined.iparm[position - 1], expected) << "iparm(" << position << ")";
  }
}

TEST_F(TestRoutine, HandsTheSolverTheSystemAndItsFixedControls) {
  {
    zx::solver::ScopedCalls scoped(kStandInCalls);
    zx::Zentrolix();
  }
  EXPECT_EQ(StandIn::inits, 1);
  ASSERT_EQ(StandIn::runs.size(), 2u);
  const SolverRun& combined = StandIn::runs[0];
  check_combined_call(combined);

  // The release call hands over the very same objects; only the phase differs.
  const SolverRun& release = StandIn::runs[1];
  EXPECT_EQ(release.phase, -1);
  EXPECT_EQ(release.handle, combined.handle);
  EXPECT_EQ(std::vector<const void*>({release.a, release.ia, release.ja, release.perm, release.b, release.x}),
            std::vector<const void*>({combined.a, combined.ia, combined.ja, combined.perm, combined.b, combined.x}));
  EXPECT_EQ(std::vector<std::int32_t>({release.max_factors, release.factor_number, release.mtype, release.n,
                                       release.nrhs, release.message_level, release.error_before}),
            std::vector<std::int32_t>({1, 1, 2, 57, 1, 0, -12}));
}

TEST_F(TestRoutine, EveryEntryStartsAfresh) {
  // The solver left its answers in x, perm and the error code: a second run of the
  // routine clears them again and hands the same controls.
  {
    zx::solver::ScopedCalls scoped(kStandInCalls);
    zx::Zentrolix();
    zx::Zentrolix();
  }
  EXPECT_EQ(StandIn::inits, 2);
  ASSERT_EQ(StandIn::runs.size(), 4u);
  check_combined_call(StandIn::runs[2]);
}

TEST_F(TestRoutine, WritesTheCombinedCallsAnswerInItsPlace) {
  {
    zx::solver::ScopedCalls scoped(kStandInCalls);
    zx::Zentrolix();
  }
  // The error code of the combined call (not of the release call), then the number
  // of negative eigenvalues, then the failed pivot.
  const std::string content = result_file();
  ASSERT_EQ(content.size(), 345u);
  EXPECT_EQ(content.substr(0, 17), " stand-in banner ");
  EXPECT_EQ(content.substr(268), " Error =          -12\r\n"
                                 " iparm(23) =            3\r\n"
                                 " iparm(30) =           41\r\n");
}

}  // namespace
}  // namespace zx_test
