#pragma once

// Reads the sample system (sample/PardisoData.TXT) for the solver's tests and its
// measuring program: a heading line before each of the four blocks a, ia, ja, b,
// values separated by blanks and line ends. Plain strtod/strtol, no value
// syntax beyond that: the program's own reader is the file unit's.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "test_system.h"

namespace zx_test {

struct SampleSystem {
  std::int32_t n = 0;
  std::vector<double> a;
  std::vector<std::int32_t> ia;
  std::vector<std::int32_t> ja;
  std::vector<double> b;
};

namespace sample_detail {

inline void skip_line(const char*& p) {
  while (*p != '\0' && *p != '\n') ++p;
  if (*p == '\n') ++p;
}

template <class T>
bool read_block(const char*& p, std::size_t count, std::vector<T>& out) {
  skip_line(p);  // heading
  out.clear();
  for (std::size_t k = 0; k < count; ++k) {
    char* end = nullptr;
    if constexpr (std::is_floating_point_v<T>) {
      out.push_back(std::strtod(p, &end));
    } else {
      out.push_back(static_cast<T>(std::strtol(p, &end, 10)));
    }
    if (end == p) return false;
    p = end;
  }
  skip_line(p);  // rest of the line that holds the last value
  return true;
}

}  // namespace sample_detail

// Reads a system of the test system's size; false when the file is missing or short.
inline bool read_sample_system(const char* path, SampleSystem& system) {
  const std::int32_t n = zx::kEquations;
  const std::size_t stored = zx::kStoredValues;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  const char* p = text.c_str();
  system.n = n;
  return sample_detail::read_block(p, stored, system.a) &&
         sample_detail::read_block(p, static_cast<std::size_t>(n) + 1, system.ia) &&
         sample_detail::read_block(p, stored, system.ja) &&
         sample_detail::read_block(p, static_cast<std::size_t>(n), system.b);
}

}  // namespace zx_test
