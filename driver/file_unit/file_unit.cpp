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
#include "posix_calls.h"
#include "retry_after_signal.h"
#include "record_reader.h"
#include "result_writer.h"

// How the file unit maps onto POSIX:
// - The open asks for read and write access, creating a missing file with mode 0666
//   less the umask. Another process may read a connected regular file but not write
//   it: a read-write connection holds an exclusive `flock` lock, a read-only one a
//   shared lock, both taken without waiting. A lock that cannot be had is a sharing
//   violation. The locks are advisory: they bind programs that take them, as a second
//   run of this program does. Devices, FIFOs and sockets are connected without a
//   lock: a lock on a device would be shared by the whole machine.
// - A FIFO is connected for reading only, so that the close of its last writer is the
//   end of the file: with a write end of its own the program would wait for more
//   forever. The open does not wait for a writer (a result file that is a FIFO then
//   fails at its first write, as any read-only result file does); reading waits for
//   one to appear, as any reader of a FIFO does.
// - When write access is refused (EACCES, EPERM, EROFS, EISDIR) or the file is held
//   (a lock conflict, ETXTBSY), one more attempt asks for read access alone with a
//   shared lock; when it succeeds the connection is read only and there is no
//   failure. So a file that another process reads (shared lock) is connected read
//   only, and one that another process writes or holds alone (exclusive lock) fails
//   with 30.
// - A directory fails with 9, even where it could be opened for reading.
// - Only a regular file is a disk file: only its first record written cuts it.
// - A record counts as written when all its bytes went out: a short write goes on
//   from where it stopped; an interrupted read or write is retried.
// - A write past the process's file-size limit fails with EFBIG (failure 38):
//   SIGXFSZ, which by default ends the process instead, is ignored from the set-up.
namespace zx::file_unit {
namespace {

// Errors of a refused open, and the failure that each becomes once the read-only
// attempt, where there is one, has been refused too.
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

// Errors after which the open tries once more for reading only.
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

[[noreturn]] void fail(int failure, Connection* connection, bool failed_open) {
  FailureSite site;
  site.failed_open = failed_open;
  if (connection != nullptr) {
    site.file_name = connection->name();
    site.stored_error = &connection->stored_error;
  }
  report_failure(static_cast<Failure>(failure), site);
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
  if (int failure = operation(connection)) fail(failure, &connection, false);
}

// How an attempt of the open asks for the file.
enum class Access : std::uint8_t { kReadWrite, kReadOnly, kFifo };

// One attempt of the open: the file opened, its status known, and a regular file
// locked; or -1 with `error` set.
int attempt_open(const char* path, Access access, struct stat& status, int& error) {
  const posix::Calls& calls = posix::posix_calls();
  int flags = O_CREAT | O_CLOEXEC | O_NOCTTY;
  switch (access) {
    case Access::kReadWrite: flags |= O_RDWR; break;
    case Access::kReadOnly: flags |= O_RDONLY; break;
    case Access::kFifo: flags |= O_RDONLY | O_NONBLOCK; break;  // no wait for a writer here
  }
  const int fd = retry_after_signal(-1, calls.open, path, flags, mode_t{0666});
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int lock = access == Access::kReadWrite ? LOCK_EX : LOCK_SH;
  if (calls.fstat(fd, &status) != 0 ||
      (S_ISREG(status.st_mode) && calls.flock(fd, lock | LOCK_NB) != 0)) {
    error = errno;
    calls.close(fd);
    return -1;
  }
  return fd;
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

std::size_t resolve_name(std::string_view name, char (&resolved)[kMaxResolvedName + 1]) {
  std::string_view trimmed = name.substr(0, kMaxResolvedName);
  trimmed.remove_prefix(std::min(trimmed.find_first_not_of(' '), trimmed.size()));
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\0'))
    trimmed.remove_suffix(1);

  auto use = [&resolved](std::string_view text) {
    std::memcpy(resolved, text.data(), text.size());
    resolved[text.size()] = '\0';
    return text.size();
  };

  // The system sees the name up to its first zero byte.
  std::string_view path = trimmed.substr(0, trimmed.find('\0'));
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

  int error = 0;
  struct stat status;
  const bool fifo = calls.stat(connection.resolved_name, &status) == 0 && S_ISFIFO(status.st_mode);
  Access access = fifo ? Access::kFifo : Access::kReadWrite;
  int fd = attempt_open(connection.resolved_name, access, status, error);
  if (fd < 0 && access == Access::kReadWrite && read_only_may_help(error)) {
    access = Access::kReadOnly;
    fd = attempt_open(connection.resolved_name, access, status, error);
  }
  if (fd < 0) {
    OpenFailure failure = open_failure_for(error);
    if (failure.stores_code) connection.stored_error = error;
    fail(failure.failure, &connection, true);
  }
  connection.fd = fd;
  connection.read_only = access != Access::kReadWrite;

  if (S_ISDIR(status.st_mode)) fail(kAccessDenied, &connection, true);
  connection.fifo = S_ISFIFO(status.st_mode);
  if (S_ISREG(status.st_mode)) {
    connection.disk_file = true;
    connection.carriage_control = CarriageControl::kList;
    connection.cut_pending = true;
    connection.size = static_cast<std::uint64_t>(status.st_size);
  }

  if (record_reader::create_buffer(connection) != kNoFailure)
    fail(kOutOfMemory, &connection, true);
}

void close() {
  std::lock_guard lock(unit_lock());
  connected();
  if (int failure = close_connection()) fail(failure, unit98, false);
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
