#include "posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace zx::posix {
namespace {

// `open` is variadic in the C library; the table takes a fixed signature.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr Calls kSystemCalls = {
    open_file,   ::close,  ::read,   ::write,       ::lseek,      ::ftruncate,
    ::fstat,     ::flock,  ::getcwd, std::malloc,   std::realloc, std::free,
};

const Calls* active_calls = &kSystemCalls;

}  // namespace

const Calls& system_calls() { return kSystemCalls; }

const Calls& posix_calls() { return *active_calls; }

ScopedCalls::ScopedCalls(const Calls& replacement) : previous_(active_calls) {
  active_calls = &replacement;
}

ScopedCalls::~ScopedCalls() { active_calls = previous_; }

}  // namespace zx::posix
