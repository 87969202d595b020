/*
 * Implements the public entry points on top of CHOLMOD, with METIS or AMD as the ordering.
 * solver_run packs its arguments, run checks the pointers and controls, and run_stages splits the
 * phase into analysis, factorization and solve and runs them in that order. The work happens on a
 * SolverState reached through the first word of the handle. Analysis keeps the symbolic factor and
 * the index pattern, factorization demands the same pattern, and solving demands a factorization
 * that succeeded. Except for the partial solves, every stage rebuilds the library's lower-triangle
 * copy of the matrix from the caller's arrays.
 */
#include "sparse_solver.h"

#include <cholmod.h>
#include <link.h>
#include <metis.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace sparse_solver {
namespace {

using Controls = std::span<std::int32_t, kControlCount>;

// Position 1 maps to iparm[0].
std::int32_t& control(Controls iparm, int position) { return iparm[position - 1]; }

// Defaults for the symmetric positive definite type, from `first` (one-based) on.
void set_defaults(Controls iparm, int first) {
  // solver_init passes 1 and run passes 2. With 2, iparm(1) stays 0, so every later call refills
  // the defaults and overwrites the caller's controls from position 2 on.
  for (int position = first; position <= kControlCount; ++position) control(iparm, position) = 0;
  if (first <= kControlDefaultsSet) control(iparm, kControlDefaultsSet) = 1;
  // Nested dissection is the default ordering.
  control(iparm, kControlOrdering) = 2;
  // kNotReported goes into the factor-nonzeros and operations controls, which this layer never
  // fills.
  control(iparm, 18) = -1;
  control(iparm, 19) = -1;
}

// ---------------------------------------------------------------------------
// Banner

const char* base_name(const char* path) {
  // A path without a slash is already a base name.
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Finds the loaded shared object of the nested-dissection library.
int find_metis_object(dl_phdr_info* info, std::size_t, void* found) {
  const char* name = info->dlpi_name;
  // This is the dl_iterate_phdr callback. Returning 1 stops the walk and makes dl_iterate_phdr
  // return 1. Only the first 11 characters are compared, so versioned names such as libmetis.so.5
  // also match.
  if (name == nullptr || std::strncmp(base_name(name), "libmetis.so", 11) != 0) return 0;
  *static_cast<const char**>(found) = name;
  return 1;
}

// Version of the nested-dissection library actually loaded: its shared object's
// real file name ends in the full version (libmetis.so.5.1.0); the library has no
// version call of its own. The header's numbers stand in for a static build.
void metis_version(char* out, std::size_t size) {
  const char* path = nullptr;
  char resolved[PATH_MAX];
  // When METIS is not loaded as a shared object, the walk returns 0 and realpath is never called.
  // realpath follows symbolic links to the file whose name carries the full version.
  if (dl_iterate_phdr(find_metis_object, &path) != 0 && realpath(path, resolved) != nullptr) {
    const char* suffix = std::strstr(base_name(resolved), ".so.");
    // The suffix is accepted only if it is non-empty and made only of digits and dots. "%.15s"
    // caps how much of it is copied.
    if (suffix != nullptr && suffix[4] != '\0' &&
        std::strspn(suffix + 4, "0123456789.") == std::strlen(suffix + 4)) {
      std::snprintf(out, size, "%.15s", suffix + 4);
      return;
    }
  }
  // This fallback also covers a suffix that holds letters or a path realpath cannot resolve.
  std::snprintf(out, size, "%d.%d.%d", METIS_VER_MAJOR, METIS_VER_MINOR, METIS_VER_SUBMINOR);
}

// ---------------------------------------------------------------------------
// Library objects owned for the length of one call.

template <class T, int (*Free)(T**, cholmod_common*)>
class Owned {
 public:
  // Owns one library object and frees it through the common that created it. Copying is deleted so
  // that no object is freed twice, and release() hands the object back to the caller's care.
  Owned(T* object, cholmod_common* common) : object_(object), common_(common) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (object_ != nullptr) Free(&object_, common_);
  }
  T* get() const { return object_; }
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(T* object) {
    // The old object is freed before the new one is taken.
    if (object_ != nullptr) Free(&object_, common_);
    object_ = object;
  }

 private:
  T* object_;
  cholmod_common* common_;
};
using OwnedSparse = Owned<cholmod_sparse, cholmod_free_sparse>;
using OwnedDense = Owned<cholmod_dense, cholmod_free_dense>;
using OwnedFactor = Owned<cholmod_factor, cholmod_free_factor>;

// ---------------------------------------------------------------------------
// State held through the handle

struct SolverState {
  // Holds the library's settings and workspace. Its status is what library_error reads after each
  // failing call.
  cholmod_common common;
  cholmod_factor* factor = nullptr;  // symbolic after analysis, numeric after factorization
  bool factorized = false;
  // Kept so that count_negative_eigenvalues repeats the analysis ordering and print_statistics can
  // name it.
  int ordering = CHOLMOD_METIS;
  // Structure of the analysed matrix, so that a later factorization can refuse a
  // matrix whose pattern the analysis does not fit.
  std::vector<int> pattern_columns;
  // Together with pattern_columns, this is the column-start and row-index pattern of the lower
  // triangle passed to analyse.
  std::vector<int> pattern_rows;
};

// An all-zero handle reads as a null state, which is how a fresh or released handle is recognised.
SolverState*& state_word(Handle* handle) { return reinterpret_cast<SolverState*&>(handle->words[0]); }

SolverState* create_state() {
  // nothrow makes a failed allocation a null result, which run_stages turns into
  // kErrorOutOfMemory.
  auto* state = new (std::nothrow) SolverState;
  if (state == nullptr) return nullptr;
  cholmod_common& common = state->common;
  cholmod_start(&common);
  common.print = 0;                // silent: errors only set the status
  common.error_handler = nullptr;  // the status is read after every call
  common.final_ll = true;          // LL' fails on a nonpositive pivot; LDL' would not
  common.nmethods = 1;             // the one ordering asked for, no trials
  return state;
}

void release(Handle* handle) {
  SolverState*& state = state_word(handle);
  if (state != nullptr) {
    // The factor is freed before cholmod_finish because freeing goes through the common. The
    // pattern vectors go with delete.
    cholmod_free_factor(&state->factor, &state->common);
    cholmod_finish(&state->common);
    delete state;
  }
  // After zeroing, the next call finds no state and must start with an analysis.
  std::memset(handle->words, 0, sizeof handle->words);
}

std::int32_t library_error(const cholmod_common& common) {
  // Every status other than out-of-memory is reported as an internal failure.
  return common.status == CHOLMOD_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorInternal;
}

// ---------------------------------------------------------------------------
// Matrix input

struct MatrixInput {
  std::int32_t n;
  std::span<const double> a;
  std::span<const std::int32_t> ia;
  std::span<const std::int32_t> ja;
};

// Checks that rows 1..n of ia/ja lie inside `a` and `ja` and name columns 1..n
// without repeats: what reading the matrix safely needs. The full check also asks
// for ia(1) = 1, columns strictly increasing, none below the diagonal and every
// diagonal entry present. `sorted` tells whether columns increase in every row.
std::int32_t check_structure(const MatrixInput& m, bool full_check, bool& sorted) {
  const std::int64_t n = m.n;
  // ia(n+1) is read below, so ia needs n+1 entries.
  if (m.ia.size() < static_cast<std::size_t>(n) + 1) return kErrorArgumentExtent;
  const std::int64_t first = m.ia[0];
  if (first < 1 || (full_check && first != 1)) return kErrorStructure;
  for (std::int64_t row = 0; row < n; ++row) {
    if (m.ia[row + 1] < m.ia[row]) return kErrorStructure;
  }
  // For example, ia = {1, 2, 4} gives a stored_end of 3, so both a and ja need at least 3 entries.
  const std::int64_t stored_end = std::int64_t{m.ia[n]} - 1;  // zero-based, one past last
  if (stored_end > static_cast<std::int64_t>(m.ja.size()) ||
      stored_end > static_cast<std::int64_t>(m.a.size())) {
    return kErrorStructure;
  }

  sorted = true;
  // Starting at -1, no column matches a row before it is seen.
  std::vector<std::int64_t> last_row_of_column(n, -1);  // finds repeated columns
  for (std::int64_t row = 0; row < n; ++row) {
    const std::int64_t begin = std::int64_t{m.ia[row]} - 1;
    const std::int64_t end = std::int64_t{m.ia[row + 1]} - 1;
    std::int64_t previous = 0;
    for (std::int64_t pos = begin; pos < end; ++pos) {
      const std::int64_t column = m.ja[pos];
      if (column < 1 || column > n) return kErrorStructure;
      // The column already appeared in this same row.
      if (last_row_of_column[column - 1] == row) return kErrorStructure;
      last_row_of_column[column - 1] = row;
      if (column <= previous) {
        if (full_check) return kErrorStructure;
        sorted = false;
      }
      if (full_check && column < row + 1) return kErrorStructure;
      previous = column;
    }
    // With the ordering rules above, the diagonal has to be the first entry of each row, and an
    // empty row fails.
    if (full_check && (begin == end || m.ja[begin] != row + 1)) return kErrorStructure;
  }
  return kErrorNone;
}

bool values_finite(const MatrixInput& m) {
  // Indexes a within the range that check_structure bounded.
  for (std::int64_t pos = std::int64_t{m.ia[0]} - 1; pos < std::int64_t{m.ia[m.n]} - 1; ++pos) {
    if (!std::isfinite(m.a[pos])) return false;
  }
  return true;
}

// The one-based upper triangle by rows is, zero-based, the lower triangle by
// columns. Entries below the diagonal (left by an unchecked structure) are dropped.
cholmod_sparse* build_lower(const MatrixInput& m, bool sorted, cholmod_common* common) {
  std::size_t kept = 0;
  for (std::int32_t row = 0; row < m.n; ++row) {
    for (std::int64_t pos = std::int64_t{m.ia[row]} - 1; pos < std::int64_t{m.ia[row + 1]} - 1; ++pos) {
      // First pass: count the entries that are kept, so the allocation is exact.
      if (m.ja[pos] - 1 >= row) ++kept;
    }
  }
  cholmod_sparse* lower =
      cholmod_allocate_sparse(m.n, m.n, kept, sorted, /*packed=*/true, /*stype=*/-1, CHOLMOD_REAL, common);
  if (lower == nullptr) return nullptr;
  auto* starts = static_cast<int*>(lower->p);
  auto* rows = static_cast<int*>(lower->i);
  auto* values = static_cast<double*>(lower->x);
  std::size_t k = 0;
  for (std::int32_t column = 0; column < m.n; ++column) {
    starts[column] = static_cast<int>(k);
    for (std::int64_t pos = std::int64_t{m.ia[column]} - 1; pos < std::int64_t{m.ia[column + 1]} - 1; ++pos) {
      // Entries below the diagonal are skipped here just as they were in the count, so k ends at
      // kept.
      if (m.ja[pos] - 1 < column) continue;
      rows[k] = m.ja[pos] - 1;
      values[k] = m.a[pos];
      ++k;
    }
  }
  // Closes the last column. The value equals kept.
  starts[m.n] = static_cast<int>(k);
  return lower;
}

bool same_pattern(const SolverState& state, const cholmod_sparse* lower) {
  const auto* starts = static_cast<const int*>(lower->p);
  const auto* rows = static_cast<const int*>(lower->i);
  const std::size_t columns = lower->ncol;
  // With no analysis the vectors are empty, and since columns + 1 is at least 1 the sizes differ.
  if (state.pattern_columns.size() != columns + 1) return false;
  if (!std::equal(starts, starts + columns + 1, state.pattern_columns.begin())) return false;
  // The size is compared first, so std::equal never reads past pattern_rows.
  return state.pattern_rows.size() == static_cast<std::size_t>(starts[columns]) &&
         std::equal(rows, rows + starts[columns], state.pattern_rows.begin());
}

// ---------------------------------------------------------------------------
// Stages

std::int32_t analyse(SolverState& state, const cholmod_sparse* lower, int ordering, Controls iparm,
                     std::span<std::int32_t> perm) {
  cholmod_common& common = state.common;
  // The old factor and pattern are dropped first. If the analysis then fails, state.factor is null
  // and a later factorization answers kErrorPhaseOrder.
  cholmod_free_factor(&state.factor, &common);
  state.factorized = false;
  state.pattern_columns.clear();
  state.pattern_rows.clear();
  // nmethods is 1, so only this one ordering is tried.
  common.method[0].ordering = ordering;
  common.postorder = true;
  state.ordering = ordering;
  state.factor = cholmod_analyze(const_cast<cholmod_sparse*>(lower), &common);
  if (state.factor == nullptr) return library_error(common);

  const auto* starts = static_cast<const int*>(lower->p);
  const auto* rows = static_cast<const int*>(lower->i);
  // The pattern is stored only after the analysis succeeded.
  state.pattern_columns.assign(starts, starts + lower->ncol + 1);
  state.pattern_rows.assign(rows, rows + starts[lower->ncol]);

  // run_stages already checked that perm holds n entries. For example, a zero-based order {2, 0,
  // 1} is written as {3, 1, 2}.
  if (control(iparm, kControlPermutation) == 2) {
    const auto* order = static_cast<const int*>(state.factor->Perm);
    for (std::size_t k = 0; k < state.factor->n; ++k) perm[k] = order[k] + 1;
  }
  return kErrorNone;
}

// The LL' factorization stops at the first nonpositive pivot. An LDL' factorization
// of the symmetrically permuted matrix, when no pivot is exactly zero, has as many
// negative pivots as the matrix has negative eigenvalues (Sylvester's law of
// inertia). Answers -1 when that factorization breaks down too.
std::int32_t count_negative_eigenvalues(SolverState& state, const cholmod_sparse* lower) {
  cholmod_common& common = state.common;
  // The supernodal setting is shared with the main factorization, so it is saved and restored
  // below.
  const int saved_supernodal = common.supernodal;
  common.supernodal = CHOLMOD_SIMPLICIAL;  // supernodal factors are always LL'
  common.final_ll = false;
  common.method[0].ordering = state.ordering;
  std::int32_t count = -1;
  // This is a separate analysis owned for the length of this call, so the stored factor is left as
  // it is.
  OwnedFactor ldl(cholmod_analyze(const_cast<cholmod_sparse*>(lower), &common), &common);
  // minor == n means every column was factored. Together with the status test, this makes sure D
  // has no zero pivot before the count is trusted.
  if (ldl.get() != nullptr && cholmod_factorize(const_cast<cholmod_sparse*>(lower), ldl.get(), &common) &&
      common.status >= CHOLMOD_OK && common.status != CHOLMOD_NOT_POSDEF &&
      ldl.get()->minor == ldl.get()->n && !ldl.get()->is_ll) {
    // A simplicial LDL' factor keeps D(j) in the diagonal slot of column j.
    const auto* starts = static_cast<const int*>(ldl.get()->p);
    const auto* values = static_cast<const double*>(ldl.get()->x);
    count = 0;
    for (std::size_t j = 0; j < ldl.get()->n; ++j) {
      // For example, D = {4, -1, 2} gives a count of 1.
      if (values[starts[j]] < 0) ++count;
    }
  }
  // The LL' settings come back so that the stored factor's next factorization still stops at a
  // nonpositive pivot.
  common.supernodal = saved_supernodal;
  common.final_ll = true;
  // The status is cleared so that a breakdown in this trial does not change what callers read from
  // the common afterwards.
  common.status = CHOLMOD_OK;
  return count;
}

std::int32_t factorize(SolverState& state, const cholmod_sparse* lower, Controls iparm) {
  cholmod_common& common = state.common;
  // Both outputs are cleared first, so any failure other than a nonpositive pivot leaves them at
  // 0.
  control(iparm, kControlNegativeCount) = 0;
  control(iparm, kControlFailedPivot) = 0;
  // Cleared first so that a failed factorization blocks later solves.
  state.factorized = false;
  // A null factor means there was no analysis. A different pattern means the structure changed
  // since it.
  if (state.factor == nullptr || !same_pattern(state, lower)) return kErrorPhaseOrder;
  cholmod_factor* factor = state.factor;
  // A nonpositive pivot is a warning status, not below CHOLMOD_OK, so it falls through to the
  // minor test below.
  if (!cholmod_factorize(const_cast<cholmod_sparse*>(lower), factor, &common) || common.status < CHOLMOD_OK) {
    return library_error(common);
  }
  // minor is the column where LL' stopped, and it equals n on success.
  if (factor->minor < factor->n) {
    // The failing column counts in the permuted order.
    const auto* order = static_cast<const int*>(factor->Perm);
    // Perm maps a permuted column to its original equation. For example, minor 4 with Perm[4] = 9
    // gives iparm(30) = 10.
    control(iparm, kControlFailedPivot) = order[factor->minor] + 1;
    control(iparm, kControlNegativeCount) = count_negative_eigenvalues(state, lower);
    return kErrorNotPositiveDefinite;
  }
  state.factorized = true;
  return kErrorNone;
}

cholmod_dense* copy_in(std::span<const double> values, std::size_t rows, std::size_t columns,
                       cholmod_common* common) {
  // The leading dimension is rows, so each right-hand side of length n is copied contiguously. The
  // extent of b was checked by run_stages.
  cholmod_dense* dense = cholmod_allocate_dense(rows, columns, rows, CHOLMOD_REAL, common);
  if (dense != nullptr) std::memcpy(dense->x, values.data(), rows * columns * sizeof(double));
  return dense;
}

// r = b - A x
cholmod_dense* residual(const cholmod_sparse* lower, const cholmod_dense* b, const cholmod_dense* x,
                        cholmod_common* common) {
  // Starting from a copy of b, sdmult with alpha -1 and beta 1 computes r = -A x + r. The stype of
  // lower makes it act as the full symmetric matrix.
  cholmod_dense* r = cholmod_copy_dense(const_cast<cholmod_dense*>(b), common);
  if (r == nullptr) return nullptr;
  // Library scalars are real and imaginary pairs, with the imaginary part unused here.
  double minus_one[2] = {-1, 0};
  double one[2] = {1, 0};
  cholmod_sdmult(const_cast<cholmod_sparse*>(lower), 0, minus_one, one, const_cast<cholmod_dense*>(x), r,
                 common);
  return r;
}

bool all_finite(const cholmod_dense* dense) {
  const auto* values = static_cast<const double*>(dense->x);
  for (std::size_t k = 0; k < dense->nrow * dense->ncol; ++k) {
    if (!std::isfinite(values[k])) return false;
  }
  return true;
}

// Solves, then refines against the original matrix while a step lowers the
// residual's largest entry.
std::int32_t solve_refined(SolverState& state, const cholmod_sparse* lower, std::span<const double> b,
                           std::span<double> x, std::size_t nrhs, Controls iparm) {
  cholmod_common* common = &state.common;
  cholmod_factor* factor = state.factor;
  const std::size_t n = factor->n;
  // Reset first so that a failure reports no steps.
  control(iparm, kControlRefinements) = 0;
  OwnedDense rhs(copy_in(b, n, nrhs, common), common);
  if (rhs.get() == nullptr) return library_error(*common);
  // A NaN or infinity in b is reported before any solve is attempted.
  if (!all_finite(rhs.get())) return kErrorNonFinite;

  OwnedDense solution(cholmod_solve(CHOLMOD_A, factor, rhs.get(), common), common);
  if (solution.get() == nullptr) return library_error(*common);
  OwnedDense r(residual(lower, rhs.get(), solution.get(), common), common);
  if (r.get() == nullptr) return library_error(*common);
  // Norm type 0 is the infinity norm, the largest absolute entry.
  double norm = cholmod_norm_dense(r.get(), 0, common);

  std::int32_t steps = 0;
  // There is nothing to refine when the residual is exactly zero or no longer finite.
  while (steps < kMaxRefinementSteps && norm > 0 && std::isfinite(norm)) {
    OwnedDense correction(cholmod_solve(CHOLMOD_A, factor, r.get(), common), common);
    // The step goes into a copy, so a rejected step leaves the solution as it was.
    OwnedDense trial(cholmod_copy_dense(solution.get(), common), common);
    if (correction.get() == nullptr || trial.get() == nullptr) return library_error(*common);
    auto* trial_values = static_cast<double*>(trial.get()->x);
    const auto* correction_values = static_cast<const double*>(correction.get()->x);
    for (std::size_t k = 0; k < n * nrhs; ++k) trial_values[k] += correction_values[k];
    OwnedDense trial_r(residual(lower, rhs.get(), trial.get(), common), common);
    if (trial_r.get() == nullptr) return library_error(*common);
    const double trial_norm = cholmod_norm_dense(trial_r.get(), 0, common);
    // Written as !(<) so that a NaN trial norm also stops refinement. For example, a norm of 1e-10
    // and a trial of 2e-10 keeps the previous solution.
    if (!(trial_norm < norm)) break;
    // release() passes the trial objects on, and reset() frees the solution and residual they
    // replace.
    solution.reset(trial.release());
    r.reset(trial_r.release());
    norm = trial_norm;
    ++steps;
  }
  control(iparm, kControlRefinements) = steps;
  // An overflowed solution is reported, and x is left unwritten.
  if (!all_finite(solution.get())) return kErrorNonFinite;
  std::memcpy(x.data(), solution.get()->x, n * nrhs * sizeof(double));
  return kErrorNone;
}

// Phases 331, 332 and 333: x = L \ (P b), x = D \ b (D is the identity of an LL'
// factor), x = P' (L' \ b).
std::int32_t solve_partial(SolverState& state, std::int32_t phase, std::span<const double> b,
                           std::span<double> x, std::size_t nrhs) {
  cholmod_common* common = &state.common;
  // run_stages has already required an analysed and factorized state with a matching n.
  const std::size_t n = state.factor->n;
  OwnedDense current(copy_in(b, n, nrhs, common), common);
  if (current.get() == nullptr) return library_error(*common);
  if (!all_finite(current.get())) return kErrorNonFinite;
  // Each list is applied left to right. Forward permutes b and then solves with L, and backward
  // solves with L' and then undoes the permutation.
  static constexpr int kForward[] = {CHOLMOD_P, CHOLMOD_L};
  static constexpr int kDiagonal[] = {CHOLMOD_D};
  static constexpr int kBackward[] = {CHOLMOD_Lt, CHOLMOD_Pt};
  // Phase is already one of 331, 332 and 333 here, so anything other than 331 or 332 is 333.
  std::span<const int> systems = phase == 331   ? std::span<const int>(kForward)
                                 : phase == 332 ? std::span<const int>(kDiagonal)
                                                : std::span<const int>(kBackward);
  for (int system : systems) {
    // The argument is evaluated before reset frees the old object, so the solve still reads valid
    // input.
    current.reset(cholmod_solve(system, state.factor, current.get(), common));
    if (current.get() == nullptr) return library_error(*common);
  }
  if (!all_finite(current.get())) return kErrorNonFinite;
  std::memcpy(x.data(), current.get()->x, n * nrhs * sizeof(double));
  return kErrorNone;
}

bool is_accepted_phase(std::int32_t phase) {
  // Any other phase is kErrorArguments.
  static constexpr std::int32_t kPhases[] = {11, 12, 13, 22, 23, 33, 331, 332, 333, 0, -1};
  return std::find(std::begin(kPhases), std::end(kPhases), phase) != std::end(kPhases);
}

bool is_known_matrix_type(std::int32_t mtype) {
  // These types pass the argument check, and run answers every type except 2 with
  // kErrorUnsupported.
  static constexpr std::int32_t kTypes[] = {1, 2, 3, 4, 6, 11, 13, -2, -4};
  return std::find(std::begin(kTypes), std::end(kTypes), mtype) != std::end(kTypes);
}

// The call's scalars after run has checked and dereferenced them.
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

std::int32_t run_stages(const Request& r) {
  // For example, phase 23 selects factorization and solve but no analysis, and 12 selects analysis
  // and factorization.
  const bool analysis = r.phase == 11 || r.phase == 12 || r.phase == 13;
  const bool factorization = r.phase == 12 || r.phase == 13 || r.phase == 22 || r.phase == 23;
  const bool solve = r.phase == 13 || r.phase == 23 || r.phase == 33;
  const bool partial = r.phase >= 331;
  const std::size_t n = static_cast<std::size_t>(r.n);
  const std::size_t nrhs = static_cast<std::size_t>(r.nrhs);

  // perm is only written by an analysis that has iparm(5) set to 2.
  if (analysis && control(r.iparm, kControlPermutation) == 2 && r.perm.size() < n) {
    return kErrorArgumentExtent;
  }
  // Dividing by nrhs, which is at least 1, avoids forming n * nrhs. For example, n = 4, nrhs = 3
  // and 11 values gives 3 < 4, which is rejected.
  if ((solve || partial) && (r.b.size() / nrhs < n || r.x.size() / nrhs < n)) {
    return kErrorArgumentExtent;
  }
  SolverState*& state = state_word(r.handle);
  if (!analysis) {
    // Later stages work on what an earlier call left behind.
    if (state == nullptr || state->factor == nullptr || state->factor->n != n) return kErrorPhaseOrder;
    // Phase 23 factorizes first, so only 33 and the partial phases need an earlier factorization.
    if ((solve || partial) && !factorization && !state->factorized) return kErrorPhaseOrder;
  }
  // Reached with no state only for an analysis, since the checks above reject every other phase.
  if (state == nullptr) {
    state = create_state();
    if (state == nullptr) return kErrorOutOfMemory;
  }
  // Partial solves use only the stored factor and never read the matrix.
  if (partial) return solve_partial(*state, r.phase, r.b, r.x, nrhs);

  bool sorted = true;
  std::int32_t error = check_structure(r.matrix, control(r.iparm, kControlCheckMatrix) != 0, sorted);
  if (error != kErrorNone) return error;
  // An analysis alone uses only the structure, so the values are checked only when they will be
  // factored.
  if ((factorization || solve) && !values_finite(r.matrix)) return kErrorNonFinite;
  cholmod_common* common = &state->common;
  // The converted matrix is freed on return, and the analysis keeps only its pattern.
  OwnedSparse lower(build_lower(r.matrix, sorted, common), common);
  if (lower.get() == nullptr) return library_error(*common);

  if (analysis) {
    // Both 2 and 3 select METIS.
    const int ordering = control(r.iparm, kControlOrdering) == 0 ? CHOLMOD_AMD : CHOLMOD_METIS;
    error = analyse(*state, lower.get(), ordering, r.iparm, r.perm);
    if (error != kErrorNone) return error;
  }
  if (factorization) {
    error = factorize(*state, lower.get(), r.iparm);
    if (error != kErrorNone) return error;
  }
  // The solve refines against the same converted matrix that was just factored.
  if (solve) return solve_refined(*state, lower.get(), r.b, r.x, nrhs, r.iparm);
  return kErrorNone;
}

void print_statistics(const Request& r, std::int32_t error) {
  // Printed on failure too, with the error code.
  std::printf("Sparse solver, phase %d: error %d\n", r.phase, error);
  const SolverState* state = state_word(r.handle);
  // The nonzero count is the one the library last recorded in the common.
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
  // Without a handle or a phase nothing can be done, so this is reported as a missing argument.
  if (handle == nullptr || phase == nullptr) return kErrorArgumentExtent;
  if (!is_accepted_phase(*phase)) return kErrorArguments;
  if (*phase == 0 || *phase == -1) {
    // One stored factor: releasing it is releasing everything.
    release(handle);
    return kErrorNone;
  }
  // These pointers are checked only after the release phases, so a release can pass nulls for
  // them.
  if (max_factors == nullptr || factor_number == nullptr || mtype == nullptr || n == nullptr) {
    return kErrorArgumentExtent;
  }
  if (*max_factors < 1 || *factor_number < 1 || *factor_number > *max_factors ||
      !is_known_matrix_type(*mtype) || *n < 1) {
    return kErrorArguments;
  }
  // nrhs and message_level are checked only after the range checks above, so those answer first.
  if (nrhs == nullptr || message_level == nullptr) return kErrorArgumentExtent;
  // iparm(1) = 0 asks for defaults. Filling from position 2 keeps that request in place.
  if (control(iparm, kControlDefaultsSet) == 0) set_defaults(iparm, 2);
  const std::int32_t ordering = control(iparm, kControlOrdering);
  const std::int32_t permutation = control(iparm, kControlPermutation);
  // These are valid requests this layer does not carry out. The checks follow the defaults so that
  // a default-filled iparm passes them.
  if (*mtype != 2 || *factor_number != 1 || *nrhs < 1 || (ordering != 0 && ordering != 2 && ordering != 3) ||
      (permutation != 0 && permutation != 2) || control(iparm, kControlPrecision) != 0) {
    return kErrorUnsupported;
  }
  const Request request{handle, *phase, *n, *nrhs, matrix, perm, iparm, b, x};
  const std::int32_t error = run_stages(request);
  // The summary reflects the controls as this call left them.
  if (*message_level != 0) print_statistics(request, error);
  return error;
}

}  // namespace

void query_banner(char* buffer, std::int32_t length) {
  // With no room, nothing is written.
  if (buffer == nullptr || length <= 0) return;
  int version[3];
  // The CHOLMOD version comes back as major, minor and sub-version.
  cholmod_version(version);
  char metis[32];
  metis_version(metis, sizeof metis);
  char text[160];
  const int written =
      std::snprintf(text, sizeof text, "Zentrolix sparse solver, CHOLMOD %d.%d.%d with METIS %s", version[0],
                    version[1], version[2], metis);
  // snprintf returns the length it would have written, so the result is clamped to what text
  // actually holds.
  const std::size_t banner_length = written < 0 ? 0 : std::min<std::size_t>(written, sizeof text - 1);
  const std::size_t copied = std::min<std::size_t>(banner_length, static_cast<std::size_t>(length));
  std::memcpy(buffer, text, copied);
  // The rest is filled with blanks. A banner longer than length is cut, and nothing is padded.
  std::memset(buffer + copied, ' ', static_cast<std::size_t>(length) - copied);
}

void solver_init(Handle* handle, const std::int32_t* mtype, std::span<std::int32_t, kControlCount> iparm) {
  // Every matrix type gets the same defaults; only type 2 is solved (the others
  // are answered with kErrorUnsupported).
  (void)mtype;
  // A zeroed handle holds no state, so the first solver_run must analyse.
  if (handle != nullptr) std::memset(handle->words, 0, sizeof handle->words);
  // All 64 controls, including iparm(1) = 1, are set.
  set_defaults(iparm, 1);
}

void solver_run(Handle* handle, const std::int32_t* max_factors, const std::int32_t* factor_number,
                const std::int32_t* mtype, const std::int32_t* phase, const std::int32_t* n,
                std::span<const double> a, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                std::span<std::int32_t> perm, const std::int32_t* nrhs,
                std::span<std::int32_t, kControlCount> iparm, const std::int32_t* message_level,
                std::span<const double> b, std::span<double> x, std::int32_t* error) {
  // Without an error address there is no way to report, so nothing runs.
  if (error == nullptr) return;
  // A null n gives 0 here, and run rejects the call before the matrix is read.
  const MatrixInput matrix{n != nullptr ? *n : 0, a, ia, ja};
  *error = run(handle, max_factors, factor_number, mtype, phase, n, matrix, perm, nrhs, iparm, message_level,
               b, x);
}

}  // namespace sparse_solver

// The dense kernels report a bad argument through this routine; their stock
// version prints and stops the process. The factorization library checks every
// argument before it calls them, so this is never reached in practice; should it
// be, the call returns quietly and the library's own status tells the caller.
extern "C" void xerbla_(const char* /*routine*/, const int* /*argument*/, std::size_t /*length*/) {}
