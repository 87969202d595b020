#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zx_test {

// What a finished child process left behind.
struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

enum class Streams { kCaptured, kErrorClosed };

// Runs `argv` in `directory` without a display, with standard input from /dev/null
// and both output streams collected (or with standard error closed), and returns its
// exit code and output.
ChildResult run_child(const std::vector<std::string>& argv, const std::string& directory,
                      Streams streams = Streams::kCaptured);

// A fresh temporary folder, removed with its content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

}  // namespace zx_test
