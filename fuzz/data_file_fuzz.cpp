// Feeds arbitrary bytes as a whole data file through the reading stage. Every input
// must end in a completed reading or one of the reading stage's failure numbers;
// anything else, a crash or a sanitizer report is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "connection.h"
#include "record_reader.h"

namespace {

double a[217];
std::int32_t ia[58];
std::int32_t ja[217];
double b[57];

bool is_reading_outcome(int failure) {
  switch (failure) {
    case zx::kNoFailure:
    case zx::kEndOfFile:
    case zx::kReadError:
    case zx::kBufferOutOfMemory:
    case zx::kSyntaxError:
    case zx::kConversionError:
      return true;
    default:
      return false;
  }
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
  const int failure = zx::record_reader::read_stage(connection, a, ia, ja, b);
  if (!is_reading_outcome(failure)) __builtin_trap();
  zx::record_reader::release_buffer(connection);
  ::close(fd);
  return 0;
}
