#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The fixed test system: its size, and the files that carry it in and its results out.
namespace zx {

inline constexpr int kEquations = 57;
inline constexpr int kStoredValues = 217;
inline constexpr int kRowPointers = kEquations + 1;

inline constexpr std::string_view kDataFileName = "PardisoData.TXT";
inline constexpr std::string_view kResultFileName = "PardisoResults.TXT";

// The four arrays that the data file fills, as the solver takes them: the matrix's
// stored values `a`, one-based row pointers `ia` and column numbers `ja` (upper
// triangle, row after row), and the right-hand side `b`.
struct TestSystemArrays {
  std::span<double, kStoredValues> a;
  std::span<std::int32_t, kRowPointers> ia;
  std::span<std::int32_t, kStoredValues> ja;
  std::span<double, kEquations> b;
};

}  // namespace zx
