#pragma once

#include <cstdint>
#include <string_view>

#include "test_system.h"

// The test routine's two stages on the file unit.
namespace zx {

// The reading stage: opens the data file, runs the eight read operations (a skipped
// line before each of the four blocks) and closes it. Elements that the file gives
// no value (a null value, or after a slash) keep what they held.
void read_data_file(std::string_view name, const TestSystemArrays& system);

// The writing stage: opens the result file, writes the banner buffer, the error code
// and the two report entries, and closes it.
void write_result_file(std::string_view name, std::string_view banner, std::int32_t error,
                       std::int32_t negative_eigenvalues, std::int32_t failed_pivot);

}  // namespace zx
