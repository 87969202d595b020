#include <fcntl.h>
#include <unistd.h>

#include "entry.h"

namespace {

// A process started with a standard stream closed would give that descriptor to the
// data or result file, and the notices or the failure text would then be written
// into the file. Keep descriptors 0 to 2 taken, by /dev/null where they are free.
void keep_standard_streams_taken() {
  for (;;) {
    const int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return;
    if (fd > 2) {
      ::close(fd);
      return;
    }
  }
}

}  // namespace

// The program takes no arguments and reads no environment of its own.
int main() {
  keep_standard_streams_taken();
  return zx::program_entry();
}
