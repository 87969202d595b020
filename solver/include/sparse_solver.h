#pragma once

#include <cstdint>
#include <span>

// Sparse direct solver for symmetric positive definite systems, with its version
// banner. Every argument is passed by address; arrays come with their extents so
// that the solver never reads or writes outside them.
//
// The matrix is given as the upper triangle in one-based compressed sparse row
// form: row i holds the positions ia(i) .. ia(i+1)-1 of `a` and `ja`.
namespace sparse_solver {

inline constexpr int kControlCount = 64;

// Opaque state of one solver instance; zero before initialisation.
struct Handle {
  void* words[64];
};

// Error codes of solver_run. 0 and -1 are fixed by the interface; the others are
// this layer's own.
inline constexpr std::int32_t kErrorNone = 0;
// phase, factor counts, matrix type or number of equations out of range.
inline constexpr std::int32_t kErrorArguments = -1;
// ia/ja do not describe a valid matrix, or they point outside `a` and `ja`.
inline constexpr std::int32_t kErrorStructure = -11;
// A pivot was zero or negative: iparm(30) names the equation, iparm(23) holds the
// number of negative eigenvalues (-1 when it could not be determined).
inline constexpr std::int32_t kErrorNotPositiveDefinite = -12;
// A NaN or infinity in the matrix values or the right-hand side, or a solution
// that overflowed.
inline constexpr std::int32_t kErrorNonFinite = -13;
// Memory for the checks, the ordering, the analysis, the factor or the solve could
// not be had. Every allocation failure inside the layer ends so; a factorization
// that ends so leaves iparm(23) and iparm(30) at 0.
inline constexpr std::int32_t kErrorOutOfMemory = -14;
// A stage was asked for before the stage it needs (factorization before analysis,
// solve before a successful factorization), or the structure changed since the
// analysis.
inline constexpr std::int32_t kErrorPhaseOrder = -15;
// A valid request this layer does not carry out: a matrix type other than 2, a
// factor number other than 1, nrhs below 1, iparm(2) not 0, 2 or 3, iparm(5) not 0 or 2,
// iparm(28) not 0.
inline constexpr std::int32_t kErrorUnsupported = -16;
// A required argument is missing (null address), or `ia`, `perm`, `b` or `x` is
// shorter than n and nrhs need.
inline constexpr std::int32_t kErrorArgumentExtent = -17;
// The factorization library failed for a reason not listed above.
inline constexpr std::int32_t kErrorInternal = -18;

// Positions (one-based) of the control entries this layer reads or writes.
inline constexpr int kControlDefaultsSet = 1;        // 0: solver_run fills in the defaults
inline constexpr int kControlOrdering = 2;           // 0 minimum degree, 2 and 3 nested dissection
inline constexpr int kControlPermutation = 5;        // 0 perm untouched, 2 ordering written to perm
inline constexpr int kControlRefinements = 7;        // out: refinement steps performed
inline constexpr int kControlFactorNonzeros = 18;    // -1 by default; not reported by this layer
inline constexpr int kControlFactorOperations = 19;  // -1 by default; not reported by this layer
inline constexpr int kControlNegativeCount = 23;     // out: negative eigenvalues
inline constexpr int kControlCheckMatrix = 27;       // 1: check the structure fully
inline constexpr int kControlPrecision = 28;         // 0: double precision
inline constexpr int kControlFailedPivot = 30;       // out: equation with a nonpositive pivot

// Values of the controls and scalars named above.
inline constexpr std::int32_t kDefaultsRequested = 0;
inline constexpr std::int32_t kDefaultsSet = 1;
inline constexpr std::int32_t kOrderingMinimumDegree = 0;
inline constexpr std::int32_t kOrderingNestedDissection = 2;
inline constexpr std::int32_t kOrderingParallelNestedDissection = 3;
inline constexpr std::int32_t kPermutationUntouched = 0;
inline constexpr std::int32_t kPermutationWritten = 2;
inline constexpr std::int32_t kNotReported = -1;
inline constexpr std::int32_t kCheckMatrixOff = 0;  // rows still have to lie inside the arrays
inline constexpr std::int32_t kCheckMatrixOn = 1;
inline constexpr std::int32_t kPrecisionDouble = 0;
inline constexpr std::int32_t kMatrixTypeRealSymmetricPositiveDefinite = 2;
inline constexpr std::int32_t kOnlyFactor = 1;  // the one factor number carried out

// Phases of solver_run.
inline constexpr std::int32_t kPhaseAnalyse = 11;
inline constexpr std::int32_t kPhaseAnalyseFactorize = 12;
inline constexpr std::int32_t kPhaseAnalyseFactorizeSolve = 13;  // with iterative refinement
inline constexpr std::int32_t kPhaseFactorize = 22;
inline constexpr std::int32_t kPhaseFactorizeSolve = 23;
inline constexpr std::int32_t kPhaseSolve = 33;
inline constexpr std::int32_t kPhaseForward = 331;
inline constexpr std::int32_t kPhaseDiagonal = 332;
inline constexpr std::int32_t kPhaseBackward = 333;
inline constexpr std::int32_t kPhaseReleaseFactor = 0;
inline constexpr std::int32_t kPhaseReleaseAll = -1;

// Most refinement steps a solve performs; a step is kept only while it lowers
// the residual.
inline constexpr int kMaxRefinementSteps = 2;

// None of the three entries below throws: every failure inside the layer, lack of
// memory included, comes back as an error code.

// Fills `buffer` with the banner, then blanks up to `length`; a longer banner is cut.
// No terminating zero is written.
void query_banner(char* buffer, std::int32_t length);

// Zeroes the handle and sets the 64 controls to the defaults for the matrix type.
void solver_init(Handle* handle, const std::int32_t* mtype, std::span<std::int32_t, kControlCount> iparm);

// Runs the stages that `phase` selects (13: analysis, factorization, solve with
// iterative refinement; -1: release all memory held through the handle).
//   11 analysis, 12 analysis and factorization, 13 all three, 22 factorization,
//   23 factorization and solve, 33 solve; 331, 332 and 333 apply the forward,
//   diagonal and backward parts of the factor to b (no refinement);
//   0 and -1 release all memory held through the handle.
void solver_run(Handle* handle, const std::int32_t* max_factors, const std::int32_t* factor_number,
                const std::int32_t* mtype, const std::int32_t* phase, const std::int32_t* n,
                std::span<const double> a, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                std::span<std::int32_t> perm, const std::int32_t* nrhs,
                std::span<std::int32_t, kControlCount> iparm, const std::int32_t* message_level,
                std::span<const double> b, std::span<double> x, std::int32_t* error);

}  // namespace sparse_solver
