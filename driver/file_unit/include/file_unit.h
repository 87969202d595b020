#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The file unit: the one connection (unit 98) through which the test routine opens,
// reads, writes and closes its two files, one at a time. No operation returns a
// failure: every failure goes to the failure report, which ends the process.
//
// Calling order: open, then reads or writes, then close. Reading, writing or closing
// while nothing is connected, and opening while something is, are faults of the
// caller and abort the process.
namespace zx::file_unit {

// Opens the named file, relative to the current folder, for reading and writing,
// creating it empty when it is missing. When another program holds the file or write
// access is refused, and always for a FIFO, the file is connected for reading only.
void open(std::string_view name);
// Ends the connection; the file stays in place.
void close();

// Read operations: each takes a new record first and discards the rest of its last
// record at its end. Without items it takes one record; with an array it gives each
// element its next value, first to last.
void read();
void read(std::span<double> items);
void read(std::span<std::int32_t> items);

// Write operations: each writes whole output records, ended by CR LF.
void write(std::string_view text);
void write(std::string_view text, std::int32_t number);

}  // namespace zx::file_unit
