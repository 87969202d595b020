#pragma once

// Data files, arrays and process helpers shared by the tests of the file unit.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "file_stages.h"

namespace zx_test {

inline const std::string kDataFileName{zx::kDataFileName};
inline const std::string kResultFileName{zx::kResultFileName};

// The four arrays of the reading stage, filled with a marker so that an element that
// the stage leaves alone shows.
struct Arrays {
  static constexpr double kUntouchedReal = -777.0;
  static constexpr std::int32_t kUntouchedInteger = -777;
  std::array<double, zx::kStoredValues> a;
  std::array<std::int32_t, zx::kRowPointers> ia;
  std::array<std::int32_t, zx::kStoredValues> ja;
  std::array<double, zx::kEquations> b;
  Arrays() {
    a.fill(kUntouchedReal);
    ia.fill(kUntouchedInteger);
    ja.fill(kUntouchedInteger);
    b.fill(kUntouchedReal);
  }
  zx::TestSystemArrays view() { return {a, ia, ja, b}; }
};

// The values that the generated data files hold: distinct in every element.
inline double a_value(std::size_t i) { return static_cast<double>(i) + 0.5; }
inline std::int32_t ia_value(std::size_t i) { return static_cast<std::int32_t>(i * 3 + 1); }
inline std::int32_t ja_value(std::size_t i) { return static_cast<std::int32_t>(i % zx::kEquations + 1); }
inline double b_value(std::size_t i) { return -static_cast<double>(i) - 0.25; }

inline std::vector<std::string> a_texts() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < zx::kStoredValues; ++i) texts.push_back(std::to_string(i) + ".5");
  return texts;
}
inline std::vector<std::string> ia_texts() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < zx::kRowPointers; ++i) texts.push_back(std::to_string(ia_value(i)));
  return texts;
}
inline std::vector<std::string> ja_texts() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < zx::kStoredValues; ++i) texts.push_back(std::to_string(ja_value(i)));
  return texts;
}
inline std::vector<std::string> b_texts() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < zx::kEquations; ++i) texts.push_back("-" + std::to_string(i) + ".25");
  return texts;
}

// Joins values with `separator`.
inline std::string join(const std::vector<std::string>& values, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? separator : "") + values[i];
  return out;
}

// A data file: each block is one skipped line followed by the block's value text.
// `block(values)` lays the values out; `end` ends every line.
inline std::string data_file(const std::function<std::string(const std::vector<std::string>&)>& block,
                             const std::string& end = "\n") {
  std::string out;
  out += "heading a" + end + block(a_texts()) + end;
  out += "heading ia" + end + block(ia_texts()) + end;
  out += "heading ja" + end + block(ja_texts()) + end;
  out += "heading b" + end + block(b_texts()) + end;
  return out;
}

// The data file with every block on one line, LF line ends.
inline std::string plain_data_file() {
  return data_file([](const auto& values) { return join(values, " "); });
}

// True when every element holds the generated value.
inline bool holds_generated_values(const Arrays& arrays) {
  for (std::size_t i = 0; i < zx::kStoredValues; ++i)
    if (arrays.a[i] != a_value(i) || arrays.ja[i] != ja_value(i)) return false;
  for (std::size_t i = 0; i < zx::kRowPointers; ++i)
    if (arrays.ia[i] != ia_value(i)) return false;
  for (std::size_t i = 0; i < zx::kEquations; ++i)
    if (arrays.b[i] != b_value(i)) return false;
  return true;
}

inline std::size_t file_size(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
}

// Runs `argv` as an unprivileged user in `directory`, which is made reachable for
// that user: directly when this process is not root (file permission bits then hold
// for it), through setpriv as "nobody" when it is. `ran` is false when neither works.
inline ChildResult run_unprivileged(std::vector<std::string> argv, const std::string& directory,
                                    bool& ran) {
  ran = true;
  if (::geteuid() != 0) return run_child(argv, directory);
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) {
    ran = false;
    return {};
  }
  struct stat status;
  if (::stat(directory.c_str(), &status) == 0) ::chmod(directory.c_str(), (status.st_mode & 07777) | 0005);
  // The user must be able to run the program: run a copy from the folder, by a name
  // relative to it, since the user may not be able to search the folders above it.
  std::string copy = directory + "/.probe";
  std::filesystem::copy_file(argv[0], copy, std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0755);
  argv[0] = "./.probe";
  std::vector<std::string> full = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return run_child(full, directory);
}

}  // namespace zx_test
