#include "solver_state.h"

#include <cstring>
#include <new>

namespace sparse_solver::detail {

SolverState*& state_of(Handle* handle) { return reinterpret_cast<SolverState*&>(handle->words[0]); }

SolverState* create_state() {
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

void forget_analysis(SolverState& state) {
  cholmod_free_factor(&state.factor, &state.common);
  cholmod_free_sparse(&state.pattern, &state.common);
  state.factorized = false;
}

void release_state(Handle* handle) {
  SolverState*& state = state_of(handle);
  if (state != nullptr) {
    forget_analysis(*state);
    cholmod_finish(&state->common);
    delete state;
  }
  std::memset(handle->words, 0, sizeof handle->words);
}

std::int32_t library_error(const cholmod_common& common) {
  return common.status == CHOLMOD_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorInternal;
}

}  // namespace sparse_solver::detail
