// Opening and closing on the file unit, on real files in temporary folders: name
// resolution, creating a missing file, the read-only path, sharing with other
// processes, and the failures of a refused open.
#include "file_unit.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "file_unit_fixtures.h"
#include "open_rules.h"

namespace zx_test {
namespace {

using namespace zx;

using ::testing::StartsWith;

std::string current_directory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string resolved(std::string_view name) {
  char out[kMaxResolvedName + 1];
  std::size_t length = file_unit::resolve_name(name, out);
  EXPECT_EQ(out[length], '\0');
  return std::string(out, length);
}

TEST(ResolveName, FormsTheFullPathLexically) {
  const std::string cwd = current_directory();
  ASSERT_LT(cwd.size(), 200u) << "tests expect a current directory of ordinary length";
  const std::string long_absolute = "/" + std::string(299, 'x');
  const std::string too_long = std::string(255 - cwd.size(), 'y') + "/z.TXT";
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"PardisoData.TXT", cwd + "/PardisoData.TXT"},
      {std::string("  PardisoData.TXT  \0 \0", 23), cwd + "/PardisoData.TXT"},
      {"sub/./x/../PardisoData.TXT", cwd + "/sub/PardisoData.TXT"},
      {"/abs//dir/../f", "/abs/f"},
      {"/..", "/"},
      {"dir/", cwd + "/dir/"},
      {"", ""},
      {"     ", ""},
      // Only the first 260 characters count.
      {long_absolute, long_absolute.substr(0, 260)},
      // A full path past 260 characters: the trimmed name itself.
      {too_long, too_long},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.name), c.expected) << c.name;
}

// Runs `body` in a child process inside `directory`, as the death tests do.
void in_directory(const std::string& directory, const std::function<void()>& body) {
  if (::chdir(directory.c_str()) != 0) std::_Exit(100);
  body();
  std::_Exit(0);
}

TEST(FileUnitDeathTest, DeepCurrentDirectoryUsesTheTrimmedName) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() <= 300) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  // A folder in place of the data file makes the open fail and show the name it used.
  ASSERT_EQ(::mkdir((deep + "/" + zx_test::kDataFileName).c_str(), 0755), 0);
  EXPECT_EXIT(in_directory(deep, [] { file_unit::open(zx_test::kDataFileName); }),
              ::testing::ExitedWithCode(9),
              StartsWith("zentrolix: severe (9): permission to access file denied, unit 98, "
                         "file PardisoData.TXT\n"));
}

struct RefusedOpen {
  const char* what;
  std::function<void(const TempDir&)> prepare;  // makes the current folder refuse the open
  std::string name;
  int failure;  // the exit code
  std::string first_line;  // what standard error begins with; %p stands for the full path, %d the folder
};

TEST(FileUnitDeathTest, RefusedOpensFailAsTheTableSays) {
  const std::string long_component(256, 'n');
  const RefusedOpen cases[] = {
      {"a folder", [](const TempDir& d) { ::mkdir(d.file(zx_test::kDataFileName).c_str(), 0755); },
       zx_test::kDataFileName, 9,
       "zentrolix: severe (9): permission to access file denied, unit 98, file %p\n"},
      {"a missing folder", [](const TempDir&) {}, "missing/PardisoData.TXT", 29,
       "zentrolix: severe (29): file not found, unit 98, file %p\n"},
      {"a file as folder", [](const TempDir& d) { zx_test::write_file(d.file("plain"), "x"); },
       "plain/PardisoData.TXT", 29, "zentrolix: severe (29): file not found, unit 98, file %p\n"},
      {"a name too long for the file system", [](const TempDir&) {}, long_component, 43,
       "zentrolix: severe (43): file name specification error, unit 98, file " + long_component + "\n"},
      {"a link loop",
       [](const TempDir& d) {
         ::symlink(zx_test::kDataFileName.c_str(), d.file(zx_test::kDataFileName).c_str());
       },
       zx_test::kDataFileName, 43,
       "zentrolix: severe (43): file name specification error, unit 98, file %p\n"},
      {"a socket",
       [](const TempDir& d) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = d.file(zx_test::kDataFileName);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
       },
       zx_test::kDataFileName, 42, "zentrolix: severe (42): no such device, unit 98, file %p\n"},
      {"a folder whose name holds a line feed and an escape",
       [](const TempDir& d) {
         ::mkdir(d.file("odd\nzentrolix: fine\x1b[2J").c_str(), 0755);
         ::mkdir(d.file("odd\nzentrolix: fine\x1b[2J/PardisoData.TXT").c_str(), 0755);
       },
       "odd\nzentrolix: fine\x1b[2J/PardisoData.TXT", 9,
       "zentrolix: severe (9): permission to access file denied, unit 98, file "
       "%d/odd\\nzentrolix: fine\\x1b[2J/PardisoData.TXT\n"},
  };
  for (const RefusedOpen& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.prepare(dir);
    std::string first_line = c.first_line;
    if (std::size_t mark = first_line.find("%p"); mark != std::string::npos)
      first_line.replace(mark, 2, dir.file(c.name));
    if (std::size_t mark = first_line.find("%d"); mark != std::string::npos)
      first_line.replace(mark, 2, dir.path());
    const std::string name = c.name;
    // Standard error begins with the failure's first line: no system error line.
    EXPECT_EXIT(in_directory(dir.path(), [&] { file_unit::open(name); }),
                ::testing::ExitedWithCode(c.failure), StartsWith(first_line));
  }
}

TEST(FileUnitDeathTest, TooManyOpenFilesFailsWith30) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  EXPECT_EXIT(
      {
        rlimit none{};
        ::setrlimit(RLIMIT_NOFILE, &none);
        file_unit::open(path);
      },
      ::testing::ExitedWithCode(30),
      StartsWith("zentrolix: severe (30): open failure, unit 98, file " + path + "\n"));
  EXPECT_FALSE(zx_test::file_exists(path));
}

// Another open file description holding a lock on `path`, as another process would.
class OtherHolder {
 public:
  OtherHolder(const std::string& path, int lock) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, lock | LOCK_NB), 0);
  }
  ~OtherHolder() { ::close(fd_); }
  // Whether the holder could take `lock` now, while the file unit has the file.
  static bool could_lock(const std::string& path, int lock) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool locked = ::flock(fd, lock | LOCK_NB) == 0;
    ::close(fd);
    return locked;
  }

 private:
  int fd_;
};

TEST(FileUnitDeathTest, FileHeldAloneByAnotherProgramFailsWith30) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  zx_test::write_file(path, zx_test::plain_data_file());
  OtherHolder holder(path, LOCK_EX);
  EXPECT_EXIT(file_unit::open(path), ::testing::ExitedWithCode(30),
              StartsWith("zentrolix: Resource temporarily unavailable\n"
                         "zentrolix: severe (30): open failure, unit 98, file " + path + "\n"));
  EXPECT_EQ(zx_test::read_file(path), zx_test::plain_data_file());
}

TEST(FileUnit, MissingFileIsCreatedEmptyWithTheUsualPermissions) {
  // Read and write for everyone, less what the umask takes away.
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{027, 0640}, {000, 0666}, {002, 0664}, {077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    TempDir dir;
    const std::string path = dir.file(zx_test::kResultFileName);
    const mode_t previous = ::umask(c.umask);
    file_unit::open(path);
    file_unit::close();
    ::umask(previous);
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(status.st_mode & 0777, c.mode);
  }
}

TEST(FileUnit, OpenAndCloseLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  const std::string content = "line one\r\nline two";
  zx_test::write_file(path, content);
  file_unit::open(path);
  file_unit::close();
  EXPECT_EQ(zx_test::read_file(path), content);
}

TEST(FileUnit, ConnectedFileIsLockedAgainstOtherPrograms) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  zx_test::write_file(path, "x\n");
  file_unit::open(path);
  EXPECT_FALSE(OtherHolder::could_lock(path, LOCK_SH));
  file_unit::close();
  EXPECT_TRUE(OtherHolder::could_lock(path, LOCK_EX));
}

TEST(FileUnit, FileReadByAnotherProgramIsConnectedReadOnly) {
  TempDir dir;
  const std::string data = dir.file(zx_test::kDataFileName);
  const std::string results = dir.file(zx_test::kResultFileName);
  zx_test::write_file(data, zx_test::plain_data_file());
  {
    OtherHolder reader(data, LOCK_SH);
    zx_test::Arrays arrays;
    zx::read_data_file(data, arrays.view());
    EXPECT_TRUE(zx_test::holds_generated_values(arrays));
  }
  // The next open builds a fresh connection: nothing of the read-only one carries over.
  file_unit::open(results);
  file_unit::write("fresh", 1);
  file_unit::close();
  EXPECT_EQ(zx_test::read_file(results), " fresh           1\r\n");
}

TEST(FileUnitDeathTest, ResultFileReadByAnotherProgramGives47) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kResultFileName);
  zx_test::write_file(path, "old results\r\n");
  OtherHolder reader(path, LOCK_SH);
  EXPECT_EXIT(
      {
        file_unit::open(path);
        file_unit::write(std::string(256, ' '));
      },
      ::testing::ExitedWithCode(47),
      StartsWith("zentrolix: severe (47): write to READONLY file, unit 98, file " + path + "\n"));
  EXPECT_EQ(zx_test::read_file(path), "old results\r\n");
}

TEST(FileUnitAsOtherUser, ReadOnlyDataFileIsReadNormally) {
  TempDir dir;
  const std::string path = dir.file(zx_test::kDataFileName);
  zx_test::write_file(path, zx_test::plain_data_file());
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  bool ran = false;
  zx_test::ChildResult result = zx_test::run_unprivileged({ZX_FILE_UNIT_PROBE, "read"}, dir.path(), ran);
  if (!ran) GTEST_SKIP() << "running as root and setpriv is missing: cannot drop privileges";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "values read\n");
}

TEST(FileUnitAsOtherUser, MissingFileInAFolderThatRefusesCreationGives9) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  bool ran = false;
  zx_test::ChildResult result = zx_test::run_unprivileged({ZX_FILE_UNIT_PROBE, "read"}, dir.path(), ran);
  ::chmod(dir.path().c_str(), 0755);
  if (!ran) GTEST_SKIP() << "running as root and setpriv is missing: cannot drop privileges";
  EXPECT_EQ(result.exit_code, 9) << result.err;
  EXPECT_THAT(result.err, StartsWith("zentrolix: severe (9): permission to access file denied, unit 98, file " +
                                     dir.file(zx_test::kDataFileName) + "\n"));
  EXPECT_FALSE(zx_test::file_exists(dir.file(zx_test::kDataFileName)));
}

// Files are opened relative to the current folder, never by the full path formed for
// the report: that path lies when a parent folder cannot be searched by the user
// (the usual `sudo -u` case) or when a folder is mounted over the current one.
TEST(FileUnitAsOtherUser, FolderWhoseParentCannotBeSearchedWorks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a parent folder that another user cannot search";
  TempDir dir;
  const std::string work = dir.file("work");
  ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
  zx_test::write_file(work + "/" + zx_test::kDataFileName, zx_test::plain_data_file());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  for (const char* stage : {"read", "write"}) {
    SCOPED_TRACE(stage);
    bool ran = false;
    zx_test::ChildResult result = zx_test::run_unprivileged({ZX_FILE_UNIT_PROBE, stage}, work, ran);
    if (!ran) GTEST_SKIP() << "setpriv is missing: cannot drop privileges";
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  EXPECT_EQ(zx_test::file_size(work + "/" + zx_test::kResultFileName), 345u);
}

TEST(FileUnitOverMount, FolderMountedOverTheCurrentOneIsNotWhereFilesAreOpened) {
  TempDir dir;
  zx_test::write_file(dir.file(zx_test::kDataFileName), zx_test::plain_data_file());
  // The shell's current folder stays the one below the new mount, and the probe
  // inherits it; its name now leads to the empty mount.
  const std::string script = "mount -t tmpfs zx-over \"$PWD\" 2>/dev/null || exit 77; exec \"$0\" read";
  zx_test::ChildResult result = zx_test::run_child(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script, ZX_FILE_UNIT_PROBE},
      dir.path());
  if (result.exit_code == 77 || result.err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "cannot mount in a private mount namespace here: " << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "values read\n");
}

}  // namespace
}  // namespace zx_test
