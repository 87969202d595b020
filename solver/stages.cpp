#include "stages.h"

#include <cmath>
#include <cstring>

#include "matrix_input.h"

namespace sparse_solver::detail {
namespace {

// Analyses `lower` with the one ordering asked for. When that ordering fails, the
// library orders with minimum degree instead (its last resort, method number 1 here)
// and clears the status that said why. On a structure that passed the checks an
// ordering fails only for want of memory, inside the library or inside the
// nested-dissection library it calls, so a fallback is answered as out of memory,
// never with the other ordering's result.
cholmod_factor* analyse_with(const cholmod_sparse* lower, int ordering, cholmod_common& common,
                             std::int32_t& error) {
  common.method[0].ordering = ordering;
  cholmod_factor* factor = cholmod_analyze(const_cast<cholmod_sparse*>(lower), &common);
  if (factor == nullptr) {
    error = library_error(common);
    return nullptr;
  }
  if (common.selected != 0) {
    cholmod_free_factor(&factor, &common);
    error = kErrorOutOfMemory;
    return nullptr;
  }
  error = kErrorNone;
  return factor;
}

// The library set to a simplicial LDL' factorization for as long as it lives.
class SimplicialLdl {
 public:
  explicit SimplicialLdl(cholmod_common& common) : common_(common), saved_supernodal_(common.supernodal) {
    common_.supernodal = CHOLMOD_SIMPLICIAL;  // supernodal factors are always LL'
    common_.final_ll = false;
  }
  SimplicialLdl(const SimplicialLdl&) = delete;
  SimplicialLdl& operator=(const SimplicialLdl&) = delete;
  ~SimplicialLdl() {
    common_.supernodal = saved_supernodal_;
    common_.final_ll = true;
    common_.status = CHOLMOD_OK;
  }

 private:
  cholmod_common& common_;
  const int saved_supernodal_;
};

// The LL' factorization stops at the first nonpositive pivot. An LDL' factorization
// of the symmetrically permuted matrix, when no pivot is exactly zero, has as many
// negative pivots as the matrix has negative eigenvalues (Sylvester's law of
// inertia). `count` is -1 when that factorization breaks down too; only lack of
// memory makes the count itself fail.
std::int32_t count_negative_eigenvalues(SolverState& state, const cholmod_sparse* lower, std::int32_t& count) {
  cholmod_common& common = state.common;
  const SimplicialLdl ldl_settings(common);
  count = -1;
  std::int32_t error = kErrorNone;
  OwnedFactor ldl(analyse_with(lower, state.ordering, common, error), &common);
  if (ldl.get() == nullptr) return error == kErrorOutOfMemory ? error : kErrorNone;
  if (!cholmod_factorize(const_cast<cholmod_sparse*>(lower), ldl.get(), &common) || common.status < CHOLMOD_OK) {
    return common.status == CHOLMOD_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorNone;
  }
  const cholmod_factor& factor = *ldl.get();
  if (common.status == CHOLMOD_NOT_POSDEF || factor.minor != factor.n || factor.is_ll) return kErrorNone;
  // A simplicial LDL' factor keeps D(j) in the diagonal slot of column j.
  const auto* starts = static_cast<const int*>(factor.p);
  const auto* values = static_cast<const double*>(factor.x);
  count = 0;
  for (std::size_t j = 0; j < factor.n; ++j) {
    if (values[starts[j]] < 0) ++count;
  }
  return kErrorNone;
}

cholmod_dense* copy_in(std::span<const double> values, std::size_t rows, std::size_t columns,
                       cholmod_common* common) {
  cholmod_dense* dense = cholmod_allocate_dense(rows, columns, rows, CHOLMOD_REAL, common);
  if (dense != nullptr) std::memcpy(dense->x, values.data(), rows * columns * sizeof(double));
  return dense;
}

// r = b - A x; null when the library fails (its status says why).
cholmod_dense* residual(const cholmod_sparse* lower, const cholmod_dense* b, const cholmod_dense* x,
                        cholmod_common* common) {
  cholmod_dense* r = cholmod_copy_dense(const_cast<cholmod_dense*>(b), common);
  if (r == nullptr) return nullptr;
  double minus_one[2] = {-1, 0};
  double one[2] = {1, 0};
  if (!cholmod_sdmult(const_cast<cholmod_sparse*>(lower), 0, minus_one, one, const_cast<cholmod_dense*>(x), r,
                      common)) {
    cholmod_free_dense(&r, common);
  }
  return r;
}

bool all_finite(const cholmod_dense* dense) {
  const auto* values = static_cast<const double*>(dense->x);
  for (std::size_t k = 0; k < dense->nrow * dense->ncol; ++k) {
    if (!std::isfinite(values[k])) return false;
  }
  return true;
}

}  // namespace

std::int32_t analyse(SolverState& state, const cholmod_sparse* lower, int ordering, Controls iparm,
                     std::span<std::int32_t> perm) {
  cholmod_common& common = state.common;
  forget_analysis(state);
  common.postorder = true;
  state.ordering = ordering;
  std::int32_t error = kErrorNone;
  OwnedFactor factor(analyse_with(lower, ordering, common, error), &common);
  if (factor.get() == nullptr) return error;
  OwnedSparse pattern(copy_pattern(lower, &common), &common);
  if (pattern.get() == nullptr) return library_error(common);

  if (control(iparm, kControlPermutation) == kPermutationWritten) {
    const auto* order = static_cast<const int*>(factor.get()->Perm);
    for (std::size_t k = 0; k < factor.get()->n; ++k) perm[k] = order[k] + 1;
  }
  state.factor = factor.release();
  state.pattern = pattern.release();
  return kErrorNone;
}

std::int32_t factorize(SolverState& state, const cholmod_sparse* lower, Controls iparm) {
  cholmod_common& common = state.common;
  control(iparm, kControlNegativeCount) = 0;
  control(iparm, kControlFailedPivot) = 0;
  state.factorized = false;
  if (state.factor == nullptr || !same_pattern(state.pattern, lower)) return kErrorPhaseOrder;
  cholmod_factor* factor = state.factor;
  if (!cholmod_factorize(const_cast<cholmod_sparse*>(lower), factor, &common) || common.status < CHOLMOD_OK) {
    return library_error(common);
  }
  if (factor->minor < factor->n) {
    std::int32_t negative_eigenvalues = -1;
    const std::int32_t error = count_negative_eigenvalues(state, lower, negative_eigenvalues);
    if (error != kErrorNone) return error;
    // The failing column counts in the permuted order.
    const auto* order = static_cast<const int*>(factor->Perm);
    control(iparm, kControlFailedPivot) = order[factor->minor] + 1;
    control(iparm, kControlNegativeCount) = negative_eigenvalues;
    return kErrorNotPositiveDefinite;
  }
  state.factorized = true;
  return kErrorNone;
}

// Solves, then refines against the original matrix while a step lowers the
// residual's largest entry.
std::int32_t solve_refined(SolverState& state, const cholmod_sparse* lower, std::span<const double> b,
                           std::span<double> x, std::size_t nrhs, Controls iparm) {
  cholmod_common* common = &state.common;
  cholmod_factor* factor = state.factor;
  const std::size_t n = factor->n;
  control(iparm, kControlRefinements) = 0;
  OwnedDense rhs(copy_in(b, n, nrhs, common), common);
  if (rhs.get() == nullptr) return library_error(*common);
  if (!all_finite(rhs.get())) return kErrorNonFinite;

  OwnedDense solution(cholmod_solve(CHOLMOD_A, factor, rhs.get(), common), common);
  if (solution.get() == nullptr) return library_error(*common);
  OwnedDense r(residual(lower, rhs.get(), solution.get(), common), common);
  if (r.get() == nullptr) return library_error(*common);
  double norm = cholmod_norm_dense(r.get(), 0, common);

  // Every library call is checked at once: the next call resets the status.
  std::int32_t steps = 0;
  while (steps < kMaxRefinementSteps && norm > 0 && std::isfinite(norm)) {
    OwnedDense correction(cholmod_solve(CHOLMOD_A, factor, r.get(), common), common);
    if (correction.get() == nullptr) return library_error(*common);
    OwnedDense trial(cholmod_copy_dense(solution.get(), common), common);
    if (trial.get() == nullptr) return library_error(*common);
    auto* trial_values = static_cast<double*>(trial.get()->x);
    const auto* correction_values = static_cast<const double*>(correction.get()->x);
    for (std::size_t k = 0; k < n * nrhs; ++k) trial_values[k] += correction_values[k];
    OwnedDense trial_r(residual(lower, rhs.get(), trial.get(), common), common);
    if (trial_r.get() == nullptr) return library_error(*common);
    const double trial_norm = cholmod_norm_dense(trial_r.get(), 0, common);
    if (!(trial_norm < norm)) break;
    solution.reset(trial.release());
    r.reset(trial_r.release());
    norm = trial_norm;
    ++steps;
  }
  control(iparm, kControlRefinements) = steps;
  if (!all_finite(solution.get())) return kErrorNonFinite;
  std::memcpy(x.data(), solution.get()->x, n * nrhs * sizeof(double));
  return kErrorNone;
}

// x = L \ (P b), x = D \ b (D is the identity of an LL' factor), x = P' (L' \ b).
std::int32_t solve_partial(SolverState& state, std::int32_t phase, std::span<const double> b,
                           std::span<double> x, std::size_t nrhs) {
  cholmod_common* common = &state.common;
  const std::size_t n = state.factor->n;
  OwnedDense current(copy_in(b, n, nrhs, common), common);
  if (current.get() == nullptr) return library_error(*common);
  if (!all_finite(current.get())) return kErrorNonFinite;
  static constexpr int kForward[] = {CHOLMOD_P, CHOLMOD_L};
  static constexpr int kDiagonal[] = {CHOLMOD_D};
  static constexpr int kBackward[] = {CHOLMOD_Lt, CHOLMOD_Pt};
  std::span<const int> systems = phase == kPhaseForward    ? std::span<const int>(kForward)
                                 : phase == kPhaseDiagonal ? std::span<const int>(kDiagonal)
                                                           : std::span<const int>(kBackward);
  for (int system : systems) {
    current.reset(cholmod_solve(system, state.factor, current.get(), common));
    if (current.get() == nullptr) return library_error(*common);
  }
  if (!all_finite(current.get())) return kErrorNonFinite;
  std::memcpy(x.data(), current.get()->x, n * nrhs * sizeof(double));
  return kErrorNone;
}

}  // namespace sparse_solver::detail

// The dense kernels report a bad argument through this routine; their stock
// version prints and stops the process. The factorization library checks every
// argument before it calls them, so this is never reached in practice; should it
// be, the call returns quietly and the library's own status tells the caller.
extern "C" void xerbla_(const char* /*routine*/, const int* /*argument*/, std::size_t /*length*/) {}
