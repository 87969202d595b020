// The solver's entries: argument checks, the defaults of the controls, and the
// stages that a phase selects.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "matrix_input.h"
#include "solver_state.h"
#include "sparse_solver.h"
#include "stages.h"

namespace sparse_solver {
namespace {

using detail::control;
using detail::Controls;
using detail::MatrixInput;
using detail::SolverState;

// Defaults for the symmetric positive definite type, from `first` (one-based) on.
void set_defaults(Controls iparm, int first) {
  // Positions from first to kControlCount are zeroed and those before first keep the caller's
  // values, but the ordering and the two reported counts below are set whatever first is. When run
  // passes kControlDefaultsSet + 1, the defaults-set control keeps its kDefaultsRequested value,
  // so every such call applies the defaults again.
  for (int position = first; position <= kControlCount; ++position) control(iparm, position) = 0;
  if (first <= kControlDefaultsSet) control(iparm, kControlDefaultsSet) = kDefaultsSet;
  control(iparm, kControlOrdering) = kOrderingNestedDissection;
  control(iparm, kControlFactorNonzeros) = kNotReported;
  control(iparm, kControlFactorOperations) = kNotReported;
}

// Any phase outside this list is answered with kErrorArguments before any other argument is read.
bool is_accepted_phase(std::int32_t phase) {
  static constexpr std::int32_t kPhases[] = {
      kPhaseAnalyse,        kPhaseAnalyseFactorize, kPhaseAnalyseFactorizeSolve, kPhaseFactorize,
      kPhaseFactorizeSolve, kPhaseSolve,            kPhaseForward,               kPhaseDiagonal,
      kPhaseBackward,       kPhaseReleaseFactor,    kPhaseReleaseAll,
  };
  return std::find(std::begin(kPhases), std::end(kPhases), phase) != std::end(kPhases);
}

// Matrix types of the interface; only kMatrixTypeRealSymmetricPositiveDefinite is
// carried out.
bool is_known_matrix_type(std::int32_t mtype) {
  // Membership only: a listed type passes this check and is then refused with kErrorUnsupported in
  // run unless it is kMatrixTypeRealSymmetricPositiveDefinite.
  static constexpr std::int32_t kTypes[] = {1, 2, 3, 4, 6, 11, 13, -2, -4};
  return std::find(std::begin(kTypes), std::end(kTypes), mtype) != std::end(kTypes);
}

// run_stages maps minimum degree to CHOLMOD_AMD and both nested-dissection choices to
// CHOLMOD_METIS.
bool is_supported_ordering(std::int32_t ordering) {
  return ordering == kOrderingMinimumDegree || ordering == kOrderingNestedDissection ||
         ordering == kOrderingParallelNestedDissection;
}

// Holds the arguments after run has checked and dereferenced them; perm, iparm, b and x still view
// the caller's storage, so results land there directly.
struct Request {
  Handle* handle;
  std::int32_t phase;
  std::int32_t n;
  std::int32_t nrhs;
  MatrixInput matrix;
  std::span<std::int32_t> perm;
  Controls iparm;
  std::span<const double> b;
  std::span<double> x;
};

// The phase turns into stage flags. For example, kPhaseFactorizeSolve sets factorization and solve
// but not analysis, so it needs a factor of the same n left by an earlier call on this handle.
std::int32_t run_stages(const Request& r) {
  const bool analysis =
      r.phase == kPhaseAnalyse || r.phase == kPhaseAnalyseFactorize || r.phase == kPhaseAnalyseFactorizeSolve;
  const bool factorization = r.phase == kPhaseAnalyseFactorize || r.phase == kPhaseAnalyseFactorizeSolve ||
                             r.phase == kPhaseFactorize || r.phase == kPhaseFactorizeSolve;
  const bool solve = r.phase == kPhaseAnalyseFactorizeSolve || r.phase == kPhaseFactorizeSolve ||
                     r.phase == kPhaseSolve;
  const bool partial = r.phase == kPhaseForward || r.phase == kPhaseDiagonal || r.phase == kPhaseBackward;
  const std::size_t n = static_cast<std::size_t>(r.n);
  const std::size_t nrhs = static_cast<std::size_t>(r.nrhs);

  if (analysis && control(r.iparm, kControlPermutation) == kPermutationWritten && r.perm.size() < n) {
    return kErrorArgumentExtent;
  }
  // nrhs is at least 1 here, since run refuses smaller values. With n = 10 and nrhs = 2, a b of 19
  // values gives 19 / 2 = 9 < 10 and the call fails.
  if ((solve || partial) && (r.b.size() / nrhs < n || r.x.size() / nrhs < n)) {
    return kErrorArgumentExtent;
  }
  // A reference into the handle, so a state created below stays with the handle for later calls.
  SolverState*& state = detail::state_of(r.handle);
  if (!analysis) {
    // Later stages work on what an earlier call left behind.
    if (state == nullptr || state->factor == nullptr || state->factor->n != n) return kErrorPhaseOrder;
    // A solve without factorization in the same call needs an earlier factorization that
    // succeeded, not just an analysis.
    if ((solve || partial) && !factorization && !state->factorized) return kErrorPhaseOrder;
  }
  // Past the checks above, the state can only be missing in an analysis phase.
  if (state == nullptr) {
    state = detail::create_state();
    if (state == nullptr) return kErrorOutOfMemory;
  }
  // Forward, diagonal and backward phases use only the stored factor, so the matrix is neither
  // checked nor read.
  if (partial) return detail::solve_partial(*state, r.phase, r.b, r.x, nrhs);

  bool sorted = true;
  const bool full_check = control(r.iparm, kControlCheckMatrix) != kCheckMatrixOff;
  // check_structure reports through sorted whether the column indices are in order, and
  // build_lower takes that into account.
  std::int32_t error = detail::check_structure(r.matrix, full_check, sorted);
  if (error != kErrorNone) return error;
  // Values are checked only when this call factorizes or solves; an analysis alone skips the
  // check.
  if ((factorization || solve) && !detail::values_finite(r.matrix)) return kErrorNonFinite;
  cholmod_common* common = &state->common;
  // OwnedSparse releases the lower-triangle copy through common when this function returns, on
  // every path.
  detail::OwnedSparse lower(detail::build_lower(r.matrix, sorted, common), common);
  if (lower.get() == nullptr) return detail::library_error(*common);

  if (analysis) {
    const int ordering =
        control(r.iparm, kControlOrdering) == kOrderingMinimumDegree ? CHOLMOD_AMD : CHOLMOD_METIS;
    error = detail::analyse(*state, lower.get(), ordering, r.iparm, r.perm);
    if (error != kErrorNone) return error;
  }
  if (factorization) {
    error = detail::factorize(*state, lower.get(), r.iparm);
    if (error != kErrorNone) return error;
  }
  if (solve) return detail::solve_refined(*state, lower.get(), r.b, r.x, nrhs, r.iparm);
  return kErrorNone;
}

// Printed after the stages, also when they failed, so the factor line appears only once some
// analysis has left a factor.
void print_statistics(const Request& r, std::int32_t error) {
  std::printf("Sparse solver, phase %d: error %d\n", r.phase, error);
  const SolverState* state = detail::state_of(r.handle);
  if (state != nullptr && state->factor != nullptr) {
    std::printf("  equations %zu, ordering %s, nonzeros in factor %.0f\n", state->factor->n,
                state->ordering == CHOLMOD_AMD ? "minimum degree" : "nested dissection", state->common.lnz);
  }
  std::printf("  refinement steps %d, negative eigenvalues %d, failed pivot at equation %d\n",
              control(r.iparm, kControlRefinements), control(r.iparm, kControlNegativeCount),
              control(r.iparm, kControlFailedPivot));
  std::fflush(stdout);
}

std::int32_t run(Handle* handle, const std::int32_t* max_factors, const std::int32_t* factor_number,
                 const std::int32_t* mtype, const std::int32_t* phase, const std::int32_t* n,
                 const MatrixInput& matrix, std::span<std::int32_t> perm, const std::int32_t* nrhs,
                 Controls iparm, const std::int32_t* message_level, std::span<const double> b,
                 std::span<double> x) {
  // Only the handle and phase are needed for a release, so the other pointers are checked after
  // the release phases return.
  if (handle == nullptr || phase == nullptr) return kErrorArgumentExtent;
  if (!is_accepted_phase(*phase)) return kErrorArguments;
  if (*phase == kPhaseReleaseFactor || *phase == kPhaseReleaseAll) {
    // One stored factor: releasing it is releasing everything.
    detail::release_state(handle);
    return kErrorNone;
  }
  if (max_factors == nullptr || factor_number == nullptr || mtype == nullptr || n == nullptr) {
    return kErrorArgumentExtent;
  }
  if (*max_factors < 1 || *factor_number < 1 || *factor_number > *max_factors ||
      !is_known_matrix_type(*mtype) || *n < 1) {
    return kErrorArguments;
  }
  if (nrhs == nullptr || message_level == nullptr) return kErrorArgumentExtent;
  // A request for defaults fills every control after the defaults-set slot before the checks below
  // read them.
  if (control(iparm, kControlDefaultsSet) == kDefaultsRequested) set_defaults(iparm, kControlDefaultsSet + 1);
  const std::int32_t permutation = control(iparm, kControlPermutation);
  // Every combination beyond one double-precision real symmetric positive definite factor with a
  // supported ordering is refused here, before any stage runs.
  if (*mtype != kMatrixTypeRealSymmetricPositiveDefinite || *factor_number != kOnlyFactor || *nrhs < 1 ||
      !is_supported_ordering(control(iparm, kControlOrdering)) ||
      (permutation != kPermutationUntouched && permutation != kPermutationWritten) ||
      control(iparm, kControlPrecision) != kPrecisionDouble) {
    return kErrorUnsupported;
  }
  const Request request{handle, *phase, *n, *nrhs, matrix, perm, iparm, b, x};
  const std::int32_t error = run_stages(request);
  if (*message_level != 0) print_statistics(request, error);
  return error;
}

}  // namespace

// The handle's words are zeroed, which drops any state pointer without releasing it, and defaults
// are set from the defaults-set slot itself, so that slot reads kDefaultsSet.
void solver_init(Handle* handle, const std::int32_t* mtype, std::span<std::int32_t, kControlCount> iparm) {
  // Every matrix type gets the same defaults; only type 2 is solved (the others
  // are answered with kErrorUnsupported).
  (void)mtype;
  if (handle != nullptr) std::memset(handle->words, 0, sizeof handle->words);
  set_defaults(iparm, kControlDefaultsSet);
}

void solver_run(Handle* handle, const std::int32_t* max_factors, const std::int32_t* factor_number,
                const std::int32_t* mtype, const std::int32_t* phase, const std::int32_t* n,
                std::span<const double> a, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                std::span<std::int32_t> perm, const std::int32_t* nrhs,
                std::span<std::int32_t, kControlCount> iparm, const std::int32_t* message_level,
                std::span<const double> b, std::span<double> x, std::int32_t* error) {
  // Without a place for the result the call does nothing at all.
  if (error == nullptr) return;
  // A null n gives an extent of 0 here only so the matrix can be built; run refuses a null n
  // before the matrix is used.
  const MatrixInput matrix{n != nullptr ? *n : 0, a, ia, ja};
  // The layer allocates only through calls that report failure by their result;
  // this keeps that promise should a throwing one slip in.
  try {
    *error = run(handle, max_factors, factor_number, mtype, phase, n, matrix, perm, nrhs, iparm, message_level,
                 b, x);
  } catch (const std::bad_alloc&) {
    *error = kErrorOutOfMemory;
  } catch (...) {
    *error = kErrorInternal;
  }
}

}  // namespace sparse_solver
