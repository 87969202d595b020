#pragma once

#include <cstdint>
#include <span>

// Sparse direct solver for symmetric positive definite systems, with its version
// banner. Every argument is passed by address; arrays come with their extents so
// that the solver never reads or writes outside them.
namespace sparse_solver {

inline constexpr int kControlCount = 64;

// Opaque state of one solver instance; zero before initialisation.
struct Handle {
  void* words[64];
};

// Fills `buffer` with the banner, then blanks up to `length`; a longer banner is cut.
// No terminating zero is written.
void query_banner(char* buffer, std::int32_t length);

// Zeroes the handle and sets the 64 controls to the defaults for the matrix type.
void solver_init(Handle* handle, const std::int32_t* mtype, std::span<std::int32_t, kControlCount> iparm);

// Runs the stages that `phase` selects (13: analysis, factorization, solve with
// iterative refinement; -1: release all memory held through the handle).
void solver_run(Handle* handle, const std::int32_t* max_factors, const std::int32_t* factor_number,
                const std::int32_t* mtype, const std::int32_t* phase, const std::int32_t* n,
                std::span<const double> a, std::span<const std::int32_t> ia,
                std::span<const std::int32_t> ja, std::span<std::int32_t> perm,
                const std::int32_t* nrhs, std::span<std::int32_t, kControlCount> iparm,
                const std::int32_t* message_level, std::span<const double> b, std::span<double> x,
                std::int32_t* error);

}  // namespace sparse_solver
