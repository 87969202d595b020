#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The file unit: the one connection (unit 98) through which the test routine opens,
// reads, writes and closes its two files, one at a time. No operation returns a
// failure: every failure goes to the failure report, which ends the process.
namespace zx::file_unit {

// Opens the named file for reading and writing, creating it empty when it is missing.
void open(std::string_view name);
// Ends the connection; the file stays in place.
void close();

// Read operations: each begins with a new record and discards the rest of its last one.
void read();                               // no items: takes one record
void read(std::span<double> items);
void read(std::span<std::int32_t> items);

// Write operations: each writes whole output records, ended by CR LF.
void write(std::string_view text);
void write(std::string_view text, std::int32_t number);

}  // namespace zx::file_unit
