#pragma once

#include <cstdint>
#include <string_view>

#include "test_system.h"

namespace zx {

// Runs the fixed solver test once: reads the 57-equation system from
// "PardisoData.TXT", solves it in one combined call, writes the banner, the error
// code and two report entries to "PardisoResults.TXT" and releases the solver.
// A failure on the file unit ends the process and never returns here.
void Zentrolix();

// The reading stage: opens the data file, runs the eight read operations (a skipped
// line before each of the four blocks) and closes it. Elements that the file gives
// no value (a null value, or after a slash) keep what they held.
void read_data_file(std::string_view name, const TestSystemArrays& system);

// The writing stage: opens the result file, writes the banner buffer, the error code
// and the two report entries, and closes it.
void write_result_file(std::string_view name, std::string_view banner, std::int32_t error,
                       std::int32_t negative_eigenvalues, std::int32_t failed_pivot);

}  // namespace zx
