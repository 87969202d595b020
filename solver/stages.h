#pragma once

// The stages of a solver call: analysis, factorization, solve with refinement and
// the partial solves. Each answers an error code of sparse_solver.h. Private to the
// solver library.

#include <cholmod.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "solver_state.h"

namespace sparse_solver::detail {

// Orders and analyses `lower` with `ordering` (a library ordering constant) and
// keeps the result and the structure in `state`; writes the ordering to `perm` when
// iparm(5) asks for it. Whatever the state held before is dropped.
std::int32_t analyse(SolverState& state, const cholmod_sparse* lower, int ordering, Controls iparm,
                     std::span<std::int32_t> perm);

// Factorizes `lower` on the analysis held in `state`. A matrix that is not positive
// definite gets the equation of the failed pivot and its number of negative
// eigenvalues in the controls.
std::int32_t factorize(SolverState& state, const cholmod_sparse* lower, Controls iparm);

// Solves for `nrhs` right-hand sides, then refines against `lower`.
std::int32_t solve_refined(SolverState& state, const cholmod_sparse* lower, std::span<const double> b,
                           std::span<double> x, std::size_t nrhs, Controls iparm);

// Phases 331, 332 and 333: the forward, diagonal or backward part of the factor.
std::int32_t solve_partial(SolverState& state, std::int32_t phase, std::span<const double> b,
                           std::span<double> x, std::size_t nrhs);

}  // namespace sparse_solver::detail
