#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "connection.h"

// The file unit: the one connection (unit 98) through which the test routine opens,
// reads, writes and closes its two files, one at a time. No operation returns a
// failure: every failure goes to the failure report, which ends the process.
//
// Calling order: open, then reads or writes, then close. Reading, writing or closing
// while nothing is connected, and opening while something is, are faults of the
// caller and abort the process.
namespace zx::file_unit {

// Opens the named file for reading and writing, creating it empty when it is missing.
// When another program holds the file or write access is refused, the file is
// connected for reading only.
void open(std::string_view name);
// Ends the connection; the file stays in place.
void close();

// A read operation without items: takes one record and discards it.
void read();

// Write operations: each writes whole output records, ended by CR LF.
void write(std::string_view text);
void write(std::string_view text, std::int32_t number);

// The four arrays that the reading stage fills.
struct TestSystem {
  std::span<double> a;
  std::span<std::int32_t> ia;
  std::span<std::int32_t> ja;
  std::span<double> b;
};

// The reading stage: opens `data_file_name`, runs the eight read operations (a
// skipped record before each of the four blocks, each operation beginning with a new
// record and discarding the rest of its last one) and closes the file.
void run_reading_stage(std::string_view data_file_name, const TestSystem& system);

// The name a file is known by: the first 260 characters of `name`, without leading
// blanks and trailing blanks or zero bytes, made a full path from the current
// directory (lexically, links are not followed). When the full path cannot be formed
// or passes 260 characters, the trimmed name itself. Returns the length written to
// `resolved`, which is followed by a zero byte.
std::size_t resolve_name(std::string_view name, char (&resolved)[kMaxResolvedName + 1]);

// The failure of an open refused with `error` (an errno value), and whether the
// code is kept for the failure report.
struct OpenFailure {
  int failure;
  bool stores_code;
};
OpenFailure open_failure_for(int error);

}  // namespace zx::file_unit
