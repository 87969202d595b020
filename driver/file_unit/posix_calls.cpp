#include "posix_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace zx::posix {
namespace {

// `open` is variadic in the C library; the table takes a fixed signature.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr Calls kSystemCalls = {
    open_file, ::close, ::read,   ::write,  ::pread,  ::pwrite,    ::lseek,      ::ftruncate,
    ::fstat,   ::flock, ::poll,   ::getcwd, std::malloc, std::realloc, std::free,
};

}  // namespace

ReplaceableCalls<Calls>& call_table() {
  static ReplaceableCalls<Calls> table(kSystemCalls);
  return table;
}

}  // namespace zx::posix
