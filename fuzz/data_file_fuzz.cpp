// Feeds arbitrary bytes as a whole data file through the reading stage. Every input
// must end in a completed reading or one of the reading stage's failure numbers;
// anything else, a crash or a sanitizer report is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "connection.h"
#include "record_reader.h"
#include "test_system.h"

namespace {

double a[zx::kStoredValues];
std::int32_t ia[zx::kRowPointers];
std::int32_t ja[zx::kStoredValues];
double b[zx::kEquations];

// The read operations of the reading stage, a skipped line before each block, on the
// connection: kNoFailure, or the failure of the first operation that fails.
zx::Failure read_data(zx::Connection& connection) {
  using namespace zx::record_reader;
  const auto block = [&connection](auto items) {
    const zx::Failure failure = read_no_items(connection);
    return failure != zx::kNoFailure ? failure : read_items(connection, items);
  };
  zx::Failure failure = block(std::span(a));
  if (failure == zx::kNoFailure) failure = block(std::span(ia));
  if (failure == zx::kNoFailure) failure = block(std::span(ja));
  if (failure == zx::kNoFailure) failure = block(std::span(b));
  return failure;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd, data, size);
    if (count <= 0) return false;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("data-file", MFD_CLOEXEC);
  if (fd < 0 || !write_all(fd, data, size)) __builtin_trap();
  zx::Connection connection;
  connection.fd = fd;
  if (zx::record_reader::create_buffer(connection) != zx::kNoFailure) __builtin_trap();
  const zx::Failure failure = read_data(connection);
  if (!zx::can_raise(zx::kReadOperation, failure)) __builtin_trap();
  zx::record_reader::release_buffer(connection);
  ::close(fd);
  return 0;
}
