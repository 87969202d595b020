#pragma once

// What the solver keeps through a handle between calls, and the library objects
// owned for the length of one call. Private to the solver library.

#include <cholmod.h>

#include <cstdint>
#include <span>

#include "sparse_solver.h"

namespace sparse_solver::detail {

using Controls = std::span<std::int32_t, kControlCount>;

// Controls are named by their one-based position.
inline std::int32_t& control(Controls iparm, int position) { return iparm[position - 1]; }

template <class T, int (*Free)(T**, cholmod_common*)>
class Owned {
 public:
  Owned(T* object, cholmod_common* common) : object_(object), common_(common) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(nullptr); }
  T* get() const { return object_; }
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(T* object) {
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

struct SolverState {
  cholmod_common common;
  cholmod_factor* factor = nullptr;  // symbolic after analysis, numeric after factorization
  bool factorized = false;
  int ordering = CHOLMOD_METIS;
  // Structure of the analysed matrix (no values), so that a later factorization can
  // refuse a matrix whose pattern the analysis does not fit.
  cholmod_sparse* pattern = nullptr;
};

// The state a handle holds; null before the first stage and after a release.
SolverState*& state_of(Handle* handle);

// A state with the library set up for this layer; null when there is no memory for it.
SolverState* create_state();

// Frees everything held through the handle and zeroes it.
void release_state(Handle* handle);

// Drops the analysis and the factor that the state holds.
void forget_analysis(SolverState& state);

// The error code for a failure the library reported through its status.
std::int32_t library_error(const cholmod_common& common);

}  // namespace sparse_solver::detail
