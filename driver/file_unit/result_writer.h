#pragma once

#include <cstdint>
#include <string_view>

#include "connection.h"
#include "failures.h"

// Output records of a connection: at most 80 characters, each beginning with one
// blank and ended by CR LF, each going to the file in one write the moment it is
// complete. The first record after the open cuts a disk file behind it.
namespace zx::result_writer {

// Width of the field of a number item.
inline constexpr std::size_t kNumberFieldWidth = 12;

// The number field of `value`: its decimal digits right-aligned in 12 columns, a
// minus sign directly before a negative value's first digit, blanks to the left.
std::string_view number_field(std::int32_t value, char (&field)[kNumberFieldWidth]);

// The write operations: one text item, or a text item and then a number item.
// Each returns kNoFailure, kWriteToReadOnly (before any byte is written) or
// kWriteError (with the system's error code stored in the connection, and the file
// as it was before the record that failed).
Failure write_items(Connection& connection, std::string_view text);
Failure write_items(Connection& connection, std::string_view text, std::int32_t number);

}  // namespace zx::result_writer
