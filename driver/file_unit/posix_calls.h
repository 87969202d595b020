#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "replaceable_calls.h"

// The system calls of the file unit, reached through one table so that a test can
// make any of them fail on demand (a refused close, a read error, memory that cannot
// be had), which real files cannot show. Program code always goes through
// `posix_calls()`; only tests replace the table.
namespace zx::posix {

struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* status);
  int (*flock)(int fd, int operation);
  int (*poll)(pollfd* descriptors, nfds_t count, int timeout);
  char* (*getcwd)(char* buffer, std::size_t size);
  void* (*malloc)(std::size_t size);
  void* (*realloc)(void* block, std::size_t size);
  void (*free)(void* block);
};

// The operating system's own calls, and the table in use.
ReplaceableCalls<Calls>& call_table();

inline const Calls& system_calls() { return call_table().defaults(); }
inline const Calls& posix_calls() { return call_table().active(); }

// Puts a replacement in use for the life of this object (tests only). The replacement
// usually starts as a copy of `system_calls()` with a few entries changed.
using ScopedCalls = ScopedReplacement<Calls, call_table>;

}  // namespace zx::posix
