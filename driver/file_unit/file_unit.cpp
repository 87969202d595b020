#include "file_unit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "failure_report.h"
#include "open_rules.h"
#include "posix_calls.h"
#include "retry_after_signal.h"
#include "record_reader.h"
#include "result_writer.h"

// How the file unit maps onto POSIX:
// - A file is opened by its name relative to the current folder, as the system
//   resolves it; the full path formed for the failure report is never opened, since
//   it can lie (a parent folder that the user cannot search, a folder mounted over
//   the current one).
// - The file is known by its descriptor, never by a look at its name before the
//   open: the first open asks for read access alone, creating a missing file with
//   mode 0666 less the umask, and does not wait for a writer of a FIFO. The
//   descriptor's own status then decides: a FIFO stays connected for reading only,
//   so that the close of its last writer is the end of the file (with a write end of
//   its own the program would wait for more forever); any other file is opened once
//   more for reading and writing through /proc/self/fd, which reaches the very file
//   the first descriptor holds, whatever has been renamed onto its name since.
// - Another process may read a connected regular file but not write it: a
//   read-write connection holds an exclusive `flock` lock, a read-only one a shared
//   lock, both taken without waiting. A lock that cannot be had is a sharing
//   violation. The locks are advisory: they bind programs that take them, as a
//   second run of this program does. Devices, FIFOs and sockets are connected
//   without a lock: a lock on a device would be shared by the whole machine.
// - When write access is refused (EACCES, EPERM, EROFS, EISDIR) or the file is held
//   (a lock conflict, ETXTBSY), the connection stays read only with a shared lock,
//   and there is no failure. So a file that another process reads (shared lock) is
//   connected read only, and one that another process writes or holds alone
//   (exclusive lock) fails with 30. A result file connected read only fails at its
//   first write with 47 and keeps its content.
// - A directory fails with 9, even where it could be opened for reading.
// - Only a regular file is a disk file: only its first record written cuts it.
// - A record counts as written when all its bytes went out: a short write goes on
//   from where it stopped; an interrupted read or write is retried.
// - A write past the process's file-size limit fails with EFBIG (failure 38):
//   SIGXFSZ, which by default ends the process instead, is ignored from the set-up.
namespace zx::file_unit {
namespace {

// Errors of an open that cannot connect the file, and the failure that each becomes.
//
//   errno                                        failure  code kept
//   ENOENT, ENOTDIR                                29       no
//   EACCES, EPERM, EROFS, EISDIR                    9       no
//   EMFILE, ENFILE                                 30       no
//   ENXIO, ENODEV                                  42       no
//   ENAMETOOLONG, ELOOP                            43       no
//   anything else (ENOSPC, EWOULDBLOCK, ...)       30       yes
struct ErrorMapping {
  int error;
  OpenFailure failure;
};
constexpr ErrorMapping kOpenFailures[] = {
    {ENOENT, {kFileNotFound, false}},    {ENOTDIR, {kFileNotFound, false}},
    {EACCES, {kAccessDenied, false}},    {EPERM, {kAccessDenied, false}},
    {EROFS, {kAccessDenied, false}},     {EISDIR, {kAccessDenied, false}},
    {EMFILE, {kOpenFailure, false}},     {ENFILE, {kOpenFailure, false}},
    {ENXIO, {kNoSuchDevice, false}},     {ENODEV, {kNoSuchDevice, false}},
    {ENAMETOOLONG, {kBadFileName, false}}, {ELOOP, {kBadFileName, false}},
};

// Errors of the read-write access (or of its lock) after which the connection stays
// read only.
bool read_only_may_help(int error) {
  switch (error) {
    case EACCES: case EPERM: case EROFS: case EISDIR:  // write access refused
    case EWOULDBLOCK: case ETXTBSY:                     // held by another program
      return true;
    default:
      return false;
  }
}

// The unit's lock. Recursive, because the failure report runs the clean-up steps
// below on the thread of the failing operation, which holds the lock already.
std::recursive_mutex& unit_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// The connection record of unit 98, or null while nothing is connected.
Connection* unit98 = nullptr;

[[noreturn]] void caller_fault(const char* what) {
  std::fprintf(stderr, "zentrolix: file unit used out of order: %s\n", what);
  std::abort();
}

Connection& connected() {
  if (unit98 == nullptr) caller_fault("no file connected");
  return *unit98;
}

[[noreturn]] void fail(Failure failure, Connection* connection, bool failed_open) {
  FailureSite site;
  site.failed_open = failed_open;
  if (connection != nullptr) {
    site.file_name = connection->name();
    site.stored_error = &connection->stored_error;
  }
  report_failure(failure, site);
}

void discard_record() {
  record_reader::release_buffer(*unit98);
  unit98->~Connection();
  posix::posix_calls().free(unit98);
  unit98 = nullptr;
}

// Closes the file and discards the record. A refused close keeps the record, with
// the code stored, for the failure report; the descriptor is gone either way, since
// the system releases it even when it reports a failure.
Failure close_connection() {
  Connection& connection = *unit98;
  if (connection.fd >= 0) {
    int fd = connection.fd;
    connection.fd = -1;
    if (posix::posix_calls().close(fd) != 0) {
      connection.stored_error = errno;
      return kCloseError;
    }
  }
  discard_record();
  return kNoFailure;
}

// Clean-up steps for the failure report.
void discard_failed_open() {
  std::lock_guard lock(unit_lock());
  if (unit98 == nullptr) return;
  if (unit98->fd >= 0) posix::posix_calls().close(unit98->fd);
  unit98->fd = -1;
  discard_record();
}

Failure close_all() {
  std::lock_guard lock(unit_lock());
  return unit98 == nullptr ? kNoFailure : close_connection();
}

void set_up() {
  static const bool handed = [] {
    hand_cleanup_steps(CleanupSteps{discard_failed_open, close_all});
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)handed;
}

// Runs one read or write operation on the connected file, holding the unit's lock
// from its start to its end; a failure goes to the report.
template <typename Operation>
void run_operation(const Operation& operation) {
  std::lock_guard lock(unit_lock());
  Connection& connection = connected();
  if (Failure failure = operation(connection)) fail(failure, &connection, false);
}

// The first descriptor of the open: read access alone, a missing file created, no
// wait for a writer of a FIFO. -1 with `error` set when it is refused.
int open_for_reading(const char* name, int& error) {
  const int fd = retry_after_signal(-1, posix::posix_calls().open, name,
                                    O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode_t{0666});
  if (fd < 0) error = errno;
  return fd;
}

// The same file once more, for reading and writing: reopened through the first
// descriptor, so that it is the file that the first one holds, not whatever the name
// now stands for. -1 with `error` set when it is refused.
int reopen_for_writing(int fd, int& error) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int writable = retry_after_signal(-1, posix::posix_calls().open, path,
                                          O_RDWR | O_CLOEXEC | O_NOCTTY, mode_t{0});
  if (writable < 0) error = errno;
  return writable;
}

// A regular file is locked without waiting: exclusively when written, shared when
// only read. Returns false with `error` set when another program holds it.
bool lock_regular_file(int fd, const struct stat& status, int operation, int& error) {
  if (!S_ISREG(status.st_mode) || posix::posix_calls().flock(fd, operation | LOCK_NB) == 0) return true;
  error = errno;
  return false;
}

// The descriptor of the connection, decided by the file's own status: read and
// write access where it can be had and the file is not a FIFO, else read access
// alone. -1 with `error` set when the file cannot be connected at all.
int connect_descriptor(int reading, const struct stat& status, bool& read_only, int& error) {
  const posix::Calls& calls = posix::posix_calls();
  read_only = true;
  if (!S_ISFIFO(status.st_mode)) {
    const int writing = reopen_for_writing(reading, error);
    if (writing >= 0 && lock_regular_file(writing, status, LOCK_EX, error)) {
      calls.close(reading);
      read_only = false;
      return writing;
    }
    if (writing >= 0) calls.close(writing);
    if (!read_only_may_help(error)) {
      calls.close(reading);
      return -1;
    }
  }
  if (!lock_regular_file(reading, status, LOCK_SH, error)) {
    calls.close(reading);
    return -1;
  }
  return reading;
}

// Appends the path components of `path` to the full path being formed in `out`,
// resolving "." and ".." lexically.
void append_components(std::string_view path, char* out, std::size_t& length) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      while (length > 0 && out[length - 1] != '/') --length;
      if (length > 0) --length;  // the slash before the dropped component
      continue;
    }
    out[length++] = '/';
    std::memcpy(out + length, component.data(), component.size());
    length += component.size();
  }
}

}  // namespace

namespace {

// The first 260 characters of the name without leading blanks and trailing blanks or
// zero bytes: the name the report shows when no full path can be formed.
std::string_view trimmed_name(std::string_view name) {
  std::string_view trimmed = name.substr(0, kMaxResolvedName);
  trimmed.remove_prefix(std::min(trimmed.find_first_not_of(' '), trimmed.size()));
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\0'))
    trimmed.remove_suffix(1);
  return trimmed;
}

}  // namespace

std::string_view system_name(std::string_view name) {
  const std::string_view trimmed = trimmed_name(name);
  return trimmed.substr(0, trimmed.find('\0'));
}

std::size_t resolve_name(std::string_view name, char (&resolved)[kMaxResolvedName + 1]) {
  const std::string_view trimmed = trimmed_name(name);
  auto use = [&resolved](std::string_view text) {
    std::memcpy(resolved, text.data(), text.size());
    resolved[text.size()] = '\0';
    return text.size();
  };

  const std::string_view path = system_name(name);
  if (path.empty()) return use(trimmed);

  // A current directory longer than the limit cannot give a path within it, so a
  // buffer one byte longer than the limit is enough: a longer one fails with ERANGE.
  char directory[kMaxResolvedName + 2];
  char full[sizeof directory + kMaxResolvedName + 2];
  std::size_t length = 0;
  if (path.front() != '/') {
    if (posix::posix_calls().getcwd(directory, sizeof directory) == nullptr ||
        directory[0] != '/')
      return use(trimmed);
    append_components(directory, full, length);
  }
  append_components(path, full, length);
  if (length == 0) full[length++] = '/';
  else if (path.back() == '/') full[length++] = '/';
  if (length > kMaxResolvedName) return use(trimmed);
  return use(std::string_view(full, length));
}

OpenFailure open_failure_for(int error) {
  for (const ErrorMapping& mapping : kOpenFailures)
    if (mapping.error == error) return mapping.failure;
  return {kOpenFailure, true};
}

void open(std::string_view name) {
  std::lock_guard lock(unit_lock());
  set_up();
  if (unit98 != nullptr) caller_fault("open while a file is connected");

  const posix::Calls& calls = posix::posix_calls();
  void* memory = calls.malloc(sizeof(Connection));
  if (memory == nullptr) fail(kOutOfMemory, nullptr, true);
  unit98 = new (memory) Connection();
  Connection& connection = *unit98;
  connection.resolved_name_length =
      static_cast<std::uint16_t>(resolve_name(name, connection.resolved_name));

  // Opened by the name as the system sees it, relative to the current folder.
  const std::string_view opened_name = system_name(name);
  char opened_name_z[kMaxResolvedName + 1];
  std::memcpy(opened_name_z, opened_name.data(), opened_name.size());
  opened_name_z[opened_name.size()] = '\0';

  int error = 0;
  struct stat status {};
  int fd = open_for_reading(opened_name_z, error);
  if (fd >= 0 && calls.fstat(fd, &status) != 0) {
    error = errno;
    calls.close(fd);
    fd = -1;
  }
  bool read_only = true;
  if (fd >= 0) fd = connect_descriptor(fd, status, read_only, error);
  if (fd < 0) {
    OpenFailure failure = open_failure_for(error);
    if (failure.stores_code) connection.stored_error = error;
    fail(failure.failure, &connection, true);
  }
  connection.fd = fd;
  connection.read_only = read_only;

  if (S_ISDIR(status.st_mode)) fail(kAccessDenied, &connection, true);
  connection.fifo = S_ISFIFO(status.st_mode);
  if (S_ISREG(status.st_mode)) {
    connection.disk_file = true;
    connection.cut_pending = true;
    connection.size = static_cast<std::uint64_t>(status.st_size);
  }

  if (record_reader::create_buffer(connection) != kNoFailure)
    fail(kOutOfMemory, &connection, true);
}

void close() {
  std::lock_guard lock(unit_lock());
  connected();
  if (Failure failure = close_connection()) fail(failure, unit98, false);
}

void read() { run_operation([](Connection& connection) { return record_reader::read_no_items(connection); }); }

void read(std::span<double> items) {
  run_operation([items](Connection& connection) { return record_reader::read_items(connection, items); });
}

void read(std::span<std::int32_t> items) {
  run_operation([items](Connection& connection) { return record_reader::read_items(connection, items); });
}

void write(std::string_view text) {
  run_operation([text](Connection& connection) { return result_writer::write_items(connection, text); });
}

void write(std::string_view text, std::int32_t number) {
  run_operation(
      [text, number](Connection& connection) { return result_writer::write_items(connection, text, number); });
}

}  // namespace zx::file_unit
