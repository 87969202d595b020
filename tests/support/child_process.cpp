/*
 * Runs a program as a child process for tests and collects what it printed. Standard input comes
 * from /dev/null, and standard output and standard error go into files in a private TempDir. After
 * waiting for the child, run_child reads those files back. TempDir creates that directory with
 * mkdtemp and removes it again, first restoring owner permissions so the removal can succeed.
 * read_file, write_file and file_exists are the file helpers the tests share.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "retry_after_signal.h"

namespace zx_test {

using zx::retry_after_signal;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zx-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Permissions may have been taken away by a test; give them back before removing.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // Errors are swallowed so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow symlinks, so a dangling symlink still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

ChildResult run_child(const std::vector<std::string>& argv, const std::string& directory,
                      Streams streams) {
  // capture must outlive the wait, since its files are read just before it is removed.
  TempDir capture;
  const std::string out_path = capture.file("out");
  const std::string err_path = capture.file("err");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A setup failure exits with 127, the same code as a failed execv, so the parent sees
    // exit_code 127 either way.
    if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    if (streams == Streams::kCaptured) {
      ::dup2(err, 2);
    } else {
      ::close(2);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    // A run that hangs ends by SIGALRM instead of holding up the suite; the alarm
    // stays set across exec.
    ::alarm(60);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  retry_after_signal(-1, ::waitpid, pid, &status, 0);
  ChildResult result;
  // A child ended by a signal, such as SIGALRM after 60 seconds, gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace zx_test
