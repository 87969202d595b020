#pragma once

// The caller's matrix: its checks and its conversion into the library's form.
// Private to the solver library.

#include <cholmod.h>

#include <cstdint>
#include <span>

namespace sparse_solver::detail {

// One-based upper triangle by rows, as the caller passes it.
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
// Answers kErrorNone, kErrorStructure, kErrorArgumentExtent (ia too short) or
// kErrorOutOfMemory.
std::int32_t check_structure(const MatrixInput& m, bool full_check, bool& sorted);

// Whether every stored value is finite; the structure must have passed its check.
bool values_finite(const MatrixInput& m);

// The matrix as the library's lower triangle by columns; null when the library
// could not allocate it (its status says why).
cholmod_sparse* build_lower(const MatrixInput& m, bool sorted, cholmod_common* common);

// The structure of `lower` without its values; null as for build_lower.
cholmod_sparse* copy_pattern(const cholmod_sparse* lower, cholmod_common* common);

// Whether `lower` has exactly the structure kept by copy_pattern.
bool same_pattern(const cholmod_sparse* pattern, const cholmod_sparse* lower);

}  // namespace sparse_solver::detail
