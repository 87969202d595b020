#pragma once

#include <cerrno>

namespace zx {

// Calls `call(arguments...)` again for as long as it returns `failure` with errno
// EINTR: a signal that interrupted a system call is no failure of the call.
template <typename Result, typename Call, typename... Arguments>
Result retry_after_signal(const Result& failure, const Call& call, Arguments&&... arguments) {
  Result result;
  do {
    errno = 0;
    result = call(arguments...);  // the same arguments each time: never moved from
  } while (result == failure && errno == EINTR);
  return result;
}

}  // namespace zx
