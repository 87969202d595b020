// The solver layer's calls with every allocation inside them failing in turn,
// through the shim of failing_allocations.c, preloaded by CTest. A whole run of
// the program cannot tell a failure inside the solver that was swallowed (another
// ordering used in silence, say) from a run that had memory enough: here each
// allocation is known to be the solver's.
//
// A failed allocation has to come back as -14 from the call that made it, with
// that call's output left alone; calls after it answer as the plain run does, or
// -14, or -15 when the stage they need is missing. The handle stays usable: the
// same calls again, with memory to spare, give exactly the plain run's results.
// The sanitizer build's leak check covers what the failed calls leave behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ordering_library_notes.h"
#include "sparse_solver.h"
#include "sample_system.h"

#if defined(__SANITIZE_ADDRESS__)
// The preloaded shim comes before the sanitizer's run-time, which would refuse that.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
#endif

namespace zx_test {
namespace {

using namespace sparse_solver;

// The shim's in-process control (see failing_allocations.c).
struct FailingAllocations {
  using Start = void (*)(std::uint64_t fail_at, int from_then_on);
  using Stop = void (*)(std::uint64_t* allocations, std::uint64_t* failed);
  Start start = reinterpret_cast<Start>(dlsym(RTLD_DEFAULT, "zx_oom_start"));
  Stop stop = reinterpret_cast<Stop>(dlsym(RTLD_DEFAULT, "zx_oom_stop"));
  bool loaded() const { return start != nullptr && stop != nullptr; }
};

struct Scenario {
  const char* name;
  std::int32_t ordering;
  bool indefinite;                   // first pivot negative: plain calls answer -12
  std::vector<std::int32_t> phases;  // called in turn on one handle
};

const Scenario kScenarios[] = {
    {"CombinedCallNestedDissection", kOrderingNestedDissection, false, {kPhaseAnalyseFactorizeSolve}},
    {"CombinedCallMinimumDegree", kOrderingMinimumDegree, false, {kPhaseAnalyseFactorizeSolve}},
    {"StageByStage",
     kOrderingNestedDissection,
     false,
     {kPhaseAnalyse, kPhaseFactorize, kPhaseSolve, kPhaseForward, kPhaseDiagonal, kPhaseBackward}},
    {"NotPositiveDefinite", kOrderingNestedDissection, true, {kPhaseAnalyseFactorizeSolve}},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// What a scenario's calls gave: per call its code, x and the report entries.
struct Results {
  std::vector<std::int32_t> codes;
  std::vector<std::vector<double>> solutions;
  std::vector<std::array<std::int32_t, 2>> reports;  // iparm(23), iparm(30)
  std::vector<std::int32_t> perm;
  bool operator==(const Results&) const = default;
};

class Calls {
 public:
  explicit Calls(const Scenario& scenario) : scenario_(scenario) {
    if (!read_sample_system(ZX_SAMPLE_DIR "/PardisoData.TXT", sample_)) throw std::runtime_error("sample");
    if (scenario.indefinite) sample_.a[0] = -1.0;  // the diagonal entry of equation 1
  }

  // Sets up the controls as the test routine does, on a fresh handle.
  void init(Handle& handle) {
    std::int32_t mtype = kMatrixTypeRealSymmetricPositiveDefinite;
    solver_init(&handle, &mtype, iparm_);
    control(kControlOrdering) = scenario_.ordering;
    control(kControlCheckMatrix) = kCheckMatrixOn;
    control(kControlPermutation) = kPermutationWritten;
  }

  // Makes the scenario's calls; nothing here may allocate but the solver.
  void run(Handle& handle, Results& results) {
    std::int32_t max_factors = 1, factor_number = kOnlyFactor, mtype = kMatrixTypeRealSymmetricPositiveDefinite;
    std::int32_t n = sample_.n, nrhs = 1, message_level = 0;
    std::fill(results.perm.begin(), results.perm.end(), 0);
    for (std::size_t k = 0; k < scenario_.phases.size(); ++k) {
      std::int32_t phase = scenario_.phases[k];
      std::fill(results.solutions[k].begin(), results.solutions[k].end(), 0.0);
      solver_run(&handle, &max_factors, &factor_number, &mtype, &phase, &n, sample_.a, sample_.ia, sample_.ja,
                 results.perm, &nrhs, iparm_, &message_level, sample_.b, results.solutions[k], &results.codes[k]);
      results.reports[k] = {control(kControlNegativeCount), control(kControlFailedPivot)};
    }
  }

  // Room for the results of the scenario's calls.
  Results blank() const {
    const std::size_t calls = scenario_.phases.size();
    return {std::vector<std::int32_t>(calls, 12345),
            std::vector<std::vector<double>>(calls, std::vector<double>(sample_.n)),
            std::vector<std::array<std::int32_t, 2>>(calls), std::vector<std::int32_t>(sample_.n)};
  }

  static void release(Handle& handle) {
    std::int32_t phase = kPhaseReleaseAll, error = 0, iparm[kControlCount] = {};
    solver_run(&handle, nullptr, nullptr, nullptr, &phase, nullptr, {}, {}, {}, {}, nullptr, iparm, nullptr, {}, {},
               &error);
  }

 private:
  std::int32_t& control(int position) { return iparm_[position - 1]; }

  const Scenario& scenario_;
  SampleSystem sample_;
  std::int32_t iparm_[kControlCount] = {};
};

// What is wrong with calls made with allocations failing, against the plain calls.
std::vector<std::string> faults_of(const Results& failing, const Results& plain) {
  std::vector<std::string> faults;
  std::size_t k = 0;
  while (k < plain.codes.size() && failing.codes[k] == plain.codes[k]) ++k;
  if (k == plain.codes.size()) {
    faults.push_back("every call answered as in the plain run: the failed allocation went unreported");
    return faults;
  }
  if (failing.codes[k] != kErrorOutOfMemory)
    faults.push_back("call " + std::to_string(k + 1) + " answered " + std::to_string(failing.codes[k]) +
                     " in place of " + std::to_string(plain.codes[k]) + ", not -14");
  if (failing.solutions[k] != std::vector<double>(failing.solutions[k].size(), 0.0))
    faults.push_back("call " + std::to_string(k + 1) + " wrote x although it failed");
  if (failing.reports[k] != std::array<std::int32_t, 2>{0, 0})
    faults.push_back("call " + std::to_string(k + 1) + " left report entries 23 and 30 at " +
                     std::to_string(failing.reports[k][0]) + " and " + std::to_string(failing.reports[k][1]));
  for (std::size_t later = k + 1; later < plain.codes.size(); ++later) {
    const std::int32_t code = failing.codes[later];
    if (code != plain.codes[later] && code != kErrorOutOfMemory && code != kErrorPhaseOrder)
      faults.push_back("call " + std::to_string(later + 1) + " answered " + std::to_string(code));
  }
  return faults;
}

class SolverOutOfMemory : public ::testing::TestWithParam<std::tuple<Scenario, bool>> {};

TEST_P(SolverOutOfMemory, ReportsEveryFailedAllocation) {
  const auto& [scenario, from_then_on] = GetParam();
  const FailingAllocations shim;
  ASSERT_TRUE(shim.loaded()) << "run through CTest, which preloads the failing-allocation shim";

  Calls calls(scenario);
  Handle handle{};
  Results plain = calls.blank();
  std::uint64_t plain_allocations = 0, failed = 0;
  calls.init(handle);
  shim.start(0, 0);
  calls.run(handle, plain);
  shim.stop(&plain_allocations, &failed);
  Calls::release(handle);
  ASSERT_GT(plain_allocations, 0u);
  ASSERT_EQ(plain.codes.back(), scenario.indefinite ? kErrorNotPositiveDefinite : kErrorNone);

  std::size_t faulty = 0;
  for (std::uint64_t n = 1; n <= plain_allocations; ++n) {
    Results failing = calls.blank();
    Results again = calls.blank();
    std::uint64_t allocations = 0;
    calls.init(handle);
    ::testing::internal::CaptureStderr();
    shim.start(n, from_then_on);
    calls.run(handle, failing);
    shim.stop(&allocations, &failed);
    const std::string err = ::testing::internal::GetCapturedStderr();
    calls.run(handle, again);
    Calls::release(handle);

    std::vector<std::string> faults;
    if (failed == 0) faults.push_back("the allocation was not made");
    if (failed > 0) faults = faults_of(failing, plain);
    if (!without_ordering_library_notes(err).empty()) faults.push_back("standard error: " + err);
    if (again != plain) faults.push_back("the same calls afterwards did not give the plain results");
    if (!faults.empty() && ++faulty <= 10) {
      std::string text = "allocation " + std::to_string(n) + " of " + std::to_string(plain_allocations) + ":";
      for (const std::string& fault : faults) text += "\n  - " + fault;
      ADD_FAILURE() << text;
    }
  }
  EXPECT_EQ(faulty, 0u);
}

INSTANTIATE_TEST_SUITE_P(Solver, SolverOutOfMemory,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::Bool()), [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  (std::get<1>(test.param) ? "FailingFromThenOn" : "FailingOnce");
                         });

}  // namespace
}  // namespace zx_test
