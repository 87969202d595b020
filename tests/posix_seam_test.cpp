// Failures that real files cannot show, made through the table of system calls: a
// refused close, write access refused at the open, memory that cannot be had, a
// write or a cut that fails part way, short writes, a current directory that cannot
// be found, a FIFO renamed onto a file's name right before the open. Also what the
// clean-up steps leave behind.
#include "posix_calls.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "file_unit.h"
#include "file_unit_fixtures.h"
#include "open_rules.h"

namespace zx_test {
namespace {

using namespace zx;

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Call counts and limits of the replaced calls. Death tests change them in the child.
struct Seam {
  static inline int mallocs = 0;
  static inline int fail_malloc_at = 0;  // 1-based call that fails; 0: none
  static inline int writes = 0;
  static inline int fail_write_at = 0;
  static inline std::size_t write_limit = 0;  // most bytes one write takes; 0: all
  static inline int open_refusal = 0;    // errno of every open that asks for write access
  static inline int create_refusal = 0;  // errno of every open that would create a file
  static inline int flocks = 0;

  static void reset() {
    mallocs = fail_malloc_at = writes = fail_write_at = open_refusal = create_refusal = flocks = 0, write_limit = 0;
  }
};

void* counted_malloc(std::size_t size) {
  if (++Seam::mallocs == Seam::fail_malloc_at) return nullptr;
  return std::malloc(size);
}

ssize_t limited_write(int fd, const void* bytes, std::size_t count) {
  if (++Seam::writes == Seam::fail_write_at) {
    errno = EIO;
    return -1;
  }
  if (Seam::write_limit > 0 && count > Seam::write_limit) count = Seam::write_limit;
  return ::write(fd, bytes, count);
}

// Announces every open on standard error, and refuses write access as a read-only
// medium or a protected file would, or the creation of a file as a full disk would.
int write_refusing_open(const char* path, int flags, mode_t mode) {
  static const char kNote[] = "[open]\n";
  ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  if ((flags & O_ACCMODE) != O_RDONLY && Seam::open_refusal != 0) {
    errno = Seam::open_refusal;
    return -1;
  }
  if ((flags & O_CREAT) != 0 && Seam::create_refusal != 0) {
    errno = Seam::create_refusal;
    return -1;
  }
  return ::open(path, flags, mode);
}

int refused_close(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

int announced_close(int fd) {
  static const char kNote[] = "[file closed]\n";
  ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  return ::close(fd);
}

int refused_ftruncate(int, off_t) {
  errno = EFBIG;
  return -1;
}

char* missing_getcwd(char*, std::size_t) {
  errno = ENOENT;
  return nullptr;
}

posix::Calls seam_calls() {
  Seam::reset();
  posix::Calls calls = posix::system_calls();
  calls.malloc = counted_malloc;
  calls.write = limited_write;
  return calls;
}

void write_results(const std::string& path) { write_result_file(path, std::string(256, 'r'), 0, 0, 0); }

TEST(PosixSeamDeathTest, RefusedCloseGives28WithTheSystemError) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  EXPECT_EXIT(
      {
        posix::Calls calls = seam_calls();
        calls.close = refused_close;
        posix::ScopedCalls scoped(calls);
        write_results(path);
      },
      ::testing::ExitedWithCode(28),
      StartsWith("zentrolix: Input/output error\n"
                 "zentrolix: severe (28): CLOSE error, unit 98, file " + path + "\n"));
  EXPECT_EQ(zx_test::file_size(path), 345u);
}

TEST(PosixSeamDeathTest, RefusedCloseInTheClosingStepIsASecondFailure) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  EXPECT_EXIT(
      {
        posix::Calls calls = seam_calls();
        calls.close = refused_close;
        posix::ScopedCalls scoped(calls);
        file_unit::open(path);
        file_unit::read();  // the file is empty: 24, then the close is refused
      },
      ::testing::ExitedWithCode(28),
      AllOf(StartsWith("zentrolix: severe (24): "), HasSubstr("zentrolix: severe (28): CLOSE error")));
}

TEST(PosixSeamDeathTest, MemoryThatCannotBeHadGives41) {
  // The first allocation is the connection record, the second the record buffer,
  // made after the file is opened (and created). By then the open has closed its
  // first, read-only descriptor: the second close is the discard of the connection.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    TempDir dir;
    const std::string path = dir.file(zx_test::kDataFileName);
    EXPECT_EXIT(
        {
          posix::Calls calls = seam_calls();
          calls.close = announced_close;
          posix::ScopedCalls scoped(calls);
          Seam::fail_malloc_at = failing;
          file_unit::open(path);
        },
        ::testing::ExitedWithCode(41),
        failing == 1 ? StartsWith("zentrolix: severe (41): insufficient virtual memory\n")
                     : StartsWith("[file closed]\n[file closed]\nzentrolix: severe (41): insufficient virtual memory\n"));
    EXPECT_EQ(zx_test::file_exists(path), failing == 2);
  }
}

TEST(PosixSeamDeathTest, RefusedWriteAccessFallsBackToReadingOnly) {
  // Write access refused (no permission, a read-only medium, a running program's
  // file): one more open for reading alone. The data file is then read normally, and
  // the result file fails at its first write with 47, keeping its bytes.
  for (int refusal : {EACCES, EPERM, EROFS, ETXTBSY}) {
    SCOPED_TRACE(refusal);
    TempDir dir;
    const std::string data = dir.file(zx_test::kDataFileName);
    const std::string results = dir.file(zx_test::kResultFileName);
    zx_test::write_file(data, zx_test::plain_data_file());
    zx_test::write_file(results, "old results\r\n");
    EXPECT_EXIT(
        {
          posix::Calls calls = seam_calls();
          calls.open = write_refusing_open;
          posix::ScopedCalls scoped(calls);
          Seam::open_refusal = refusal;
          zx_test::Arrays arrays;
          zx::read_data_file(data, arrays.view());
          std::fputs(zx_test::holds_generated_values(arrays) ? "values read\n" : "values wrong\n", stderr);
          write_results(results);
        },
        ::testing::ExitedWithCode(47),
        StartsWith("[open]\n[open]\nvalues read\n[open]\n[open]\n"
                   "zentrolix: severe (47): write to READONLY file, unit 98, file " + results + "\n"));
    EXPECT_EQ(zx_test::read_file(results), "old results\r\n");
  }
}

TEST(PosixSeamDeathTest, OtherRefusalsMakeNoSecondAttempt) {
  // A disk without room for a new file: one open only, failure 30 with the code.
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  EXPECT_EXIT(
      {
        posix::Calls calls = seam_calls();
        calls.open = write_refusing_open;
        posix::ScopedCalls scoped(calls);
        Seam::create_refusal = ENOSPC;
        file_unit::open(path);
      },
      ::testing::ExitedWithCode(30),
      StartsWith("[open]\nzentrolix: No space left on device\n"
                 "zentrolix: severe (30): open failure, unit 98, file " + path + "\n"));
  EXPECT_FALSE(zx_test::file_exists(path));
}

// Renames the FIFO `Renamed::fifo` onto the name that the first open asks for, right
// before that open: what another program could do between any look at the name and
// the open. The open must go by what it has opened, not by what the name was.
struct Renamed {
  static inline std::string fifo;
};

int open_after_rename(const char* path, int flags, mode_t mode) {
  if (!Renamed::fifo.empty()) {
    if (::rename(Renamed::fifo.c_str(), path) != 0) std::_Exit(90);
    Renamed::fifo.clear();
  }
  return ::open(path, flags, mode);
}

TEST(PosixSeamDeathTest, FifoRenamedOntoTheResultFileGets47AndNothing) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  zx_test::write_file(path, "old results\r\n");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        ::alarm(10);  // the run must neither write into the FIFO nor wait on it
        posix::Calls calls = seam_calls();
        calls.open = open_after_rename;
        posix::ScopedCalls scoped(calls);
        Renamed::fifo = fifo;
        write_results(path);
      },
      ::testing::ExitedWithCode(47),
      StartsWith("zentrolix: severe (47): write to READONLY file, unit 98, file " + path + "\n"));
  // Nothing went into the FIFO: a reader finds it empty, with no writer.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
}

TEST(PosixSeamDeathTest, FifoRenamedOntoTheDataFileEndsWithItsWriter) {
  // Its writer stops half way and closes: the end of the file (24), never a wait for
  // more, which a write end of the program's own would make endless.
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  zx_test::write_file(path, zx_test::plain_data_file());
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer reaches the FIFO by a second name, which the rename leaves in place.
  const std::string writer_name = dir.file("fifo-for-the-writer");
  ASSERT_EQ(::link(fifo.c_str(), writer_name.c_str()), 0);
  const std::string half = zx_test::plain_data_file().substr(0, 1000);
  EXPECT_EXIT(
      {
        ::alarm(10);
        std::thread writer([&writer_name, &half] {
          const int fd = ::open(writer_name.c_str(), O_WRONLY);  // waits for the program's open
          if (fd < 0 || ::write(fd, half.data(), half.size()) != static_cast<ssize_t>(half.size())) std::_Exit(91);
          ::close(fd);
        });
        writer.detach();
        posix::Calls calls = seam_calls();
        calls.open = open_after_rename;
        posix::ScopedCalls scoped(calls);
        Renamed::fifo = fifo;
        zx_test::Arrays arrays;
        zx::read_data_file(path, arrays.view());
      },
      ::testing::ExitedWithCode(24),
      StartsWith("zentrolix: severe (24): end-of-file during read, unit 98, file " + path + "\n"));
}

TEST(PosixSeamDeathTest, ClosingStepClosesAndKeepsTheFileAfterAFailure) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  zx_test::write_file(path, "heading only\n");
  EXPECT_EXIT(
      {
        posix::Calls calls = seam_calls();
        calls.close = announced_close;
        posix::ScopedCalls scoped(calls);
        zx_test::Arrays arrays;
        zx::read_data_file(path, arrays.view());
      },
      ::testing::ExitedWithCode(24),
      // The open's first, read-only descriptor; then the closing step after the report.
      AllOf(StartsWith("[file closed]\nzentrolix: severe (24): "), HasSubstr("\n[file closed]\n")));
  EXPECT_EQ(zx_test::read_file(path), "heading only\n");
}

TEST(PosixSeamDeathTest, FailedWriteKeepsTheRecordsWrittenBefore) {
  // Records 1 and 2 of the banner are written (the file cut after record 1), the
  // third write fails: the file holds the two records and nothing of the old file.
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  zx_test::write_file(path, std::string(1000, '#'));
  EXPECT_EXIT(
      {
        posix::Calls calls = seam_calls();
        posix::ScopedCalls scoped(calls);
        Seam::fail_write_at = 3;
        write_results(path);
      },
      ::testing::ExitedWithCode(38),
      StartsWith("zentrolix: Input/output error\nzentrolix: severe (38): error during write"));
  const std::string record = " " + std::string(79, 'r') + "\r\n";
  EXPECT_EQ(zx_test::read_file(path), record + record);
}

TEST(PosixSeamDeathTest, RecordCutShortLeavesTheFileAsItWasBeforeIt) {
  // Writes of at most 30 bytes, so that a record takes three; one of them fails. The
  // bytes the record overwrote come back and what it added is cut off again.
  const std::string record = " " + std::string(79, 'r') + "\r\n";
  std::string older_short;
  for (int i = 0; i < 50; ++i) older_short += static_cast<char>('a' + i % 26);
  const struct {
    const char* what;
    std::string older;  // the result file before the run; empty: none
    int failing_write;
    std::string left;
  } cases[] = {
      {"first record, older longer file", std::string(1000, '#'), 2, std::string(1000, '#')},
      {"first record, older shorter file", older_short, 3, older_short},
      {"first record, no older file", "", 3, ""},
      {"second record", std::string(1000, '#'), 5, record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file(zx_test::kResultFileName);
    if (!c.older.empty()) zx_test::write_file(path, c.older);
    EXPECT_EXIT(
        {
          posix::Calls calls = seam_calls();
          posix::ScopedCalls scoped(calls);
          Seam::write_limit = 30;
          Seam::fail_write_at = c.failing_write;
          write_results(path);
        },
        ::testing::ExitedWithCode(38),
        StartsWith("zentrolix: Input/output error\nzentrolix: severe (38): error during write"));
    EXPECT_EQ(zx_test::read_file(path), c.left);
  }
}

// A refused cut is a first record that could not be written whole: the bytes it
// overwrote go back, so an older file stays byte for byte as it was. An older file no
// longer than the first record needs no cut, so a refused cut never shows there.
TEST(PosixSeamDeathTest, RefusedCutLeavesTheOlderFileAsItWas) {
  const std::string full_run = " " + std::string(79, 'r') + "\r\n";  // the first record
  struct Case {
    const char* what;
    bool older_file;
    std::string older;
    int exit_code;
  } cases[] = {
      {"no older file", false, "", 0},
      {"an older empty file", true, "", 0},
      {"an older file as long as the first record", true, std::string(82, '#'), 0},
      {"an older file one byte longer", true, std::string(83, '#'), 38},
      {"an older file of 1000 bytes", true, std::string(1000, '#'), 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file(zx_test::kResultFileName);
    if (c.older_file) zx_test::write_file(path, c.older);
    EXPECT_EXIT(
        {
          posix::Calls calls = seam_calls();
          calls.ftruncate = refused_ftruncate;
          posix::ScopedCalls scoped(calls);
          write_results(path);
          std::exit(0);
        },
        ::testing::ExitedWithCode(c.exit_code),
        c.exit_code == 0 ? StartsWith("")
                         : StartsWith("zentrolix: File too large\nzentrolix: severe (38): error during write"));
    const std::string content = zx_test::read_file(path);
    if (c.exit_code == 0) {
      EXPECT_EQ(content.size(), 345u);
      EXPECT_EQ(content.substr(0, 82), full_run);
    } else {
      EXPECT_EQ(content, c.older);
    }
  }
}

TEST(PosixSeam, ShortWritesStillWriteWholeRecords) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  {
    posix::Calls calls = seam_calls();
    posix::ScopedCalls scoped(calls);
    Seam::write_limit = 7;
    write_results(path);
  }
  const std::string record = " " + std::string(79, 'r') + "\r\n";
  EXPECT_EQ(zx_test::read_file(path).substr(0, 164), record + record);
  EXPECT_EQ(zx_test::file_size(path), 345u);
}

int held_by_another(int, int) {
  ++Seam::flocks;
  errno = EWOULDBLOCK;
  return -1;
}

TEST(PosixSeam, OnlyRegularFilesTakeASharingLock) {
  // Every lock is held by someone else. A lock on a device would be the whole
  // machine's: a device is connected without one and written normally.
  TempDir dir;
  const std::string device = dir.file(zx_test::kResultFileName);
  ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
  posix::Calls calls = seam_calls();
  calls.flock = held_by_another;
  posix::ScopedCalls scoped(calls);
  write_results(device);
  EXPECT_EQ(Seam::flocks, 0);
  EXPECT_EQ(Seam::writes, 7);

  // A regular file takes its lock, and a held one is a sharing violation.
  const std::string regular = dir.file(zx_test::kDataFileName);
  EXPECT_EXIT(file_unit::open(regular), ::testing::ExitedWithCode(30),
              StartsWith("zentrolix: Resource temporarily unavailable\n"
                         "zentrolix: severe (30): open failure, unit 98, file " + regular + "\n"));
}

TEST(PosixSeam, EachRecordGoesOutInOneWrite) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  posix::Calls calls = seam_calls();
  posix::ScopedCalls scoped(calls);
  write_results(path);
  EXPECT_EQ(Seam::writes, 7);
}

TEST(PosixSeam, CurrentDirectoryThatCannotBeFoundLeavesTheTrimmedName) {
  posix::Calls calls = posix::system_calls();
  calls.getcwd = missing_getcwd;
  posix::ScopedCalls scoped(calls);
  char out[kMaxResolvedName + 1];
  std::size_t length = file_unit::resolve_name(" PardisoData.TXT ", out);
  EXPECT_EQ(std::string(out, length), "PardisoData.TXT");
}

}  // namespace
}  // namespace zx_test
