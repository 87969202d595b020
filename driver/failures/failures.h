#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Failures of operations on the file unit: one table of their numbers, message texts,
// whether the text names the unit and the file, and which operations raise them.
// Each number selects its message in the failure report and becomes the process exit
// code.
namespace zx {

// The one file unit through which the test routine reaches both of its files.
inline constexpr int kUnitNumber = 98;

// Operations on the file unit, as a set of bits.
enum Operation : std::uint8_t {
  kOpenOperation = 1,
  kReadOperation = 2,
  kWriteOperation = 4,
  kCloseOperation = 8,
  kAnyOperation = kOpenOperation | kReadOperation | kWriteOperation | kCloseOperation,
};

// X(name, number, message text, names unit and file, raised by)
#define ZX_FAILURE_TABLE(X)                                                                        \
  X(kAccessDenied, 9, "permission to access file denied", true, kOpenOperation)                    \
  X(kEndOfFile, 24, "end-of-file during read", true, kReadOperation)                               \
  X(kCloseError, 28, "CLOSE error", true, kCloseOperation)                                         \
  X(kFileNotFound, 29, "file not found", true, kOpenOperation)                                     \
  X(kOpenFailure, 30, "open failure", true, kOpenOperation)                                        \
  X(kWriteError, 38, "error during write", true, kWriteOperation)                                  \
  X(kReadError, 39, "error during read", true, kReadOperation)                                     \
  X(kOutOfMemory, 41, "insufficient virtual memory", false, kAnyOperation)                         \
  X(kNoSuchDevice, 42, "no such device", true, kOpenOperation)                                     \
  X(kBadFileName, 43, "file name specification error", true, kOpenOperation)                       \
  X(kWriteToReadOnly, 47, "write to READONLY file", true, kWriteOperation)                         \
  X(kSyntaxError, 59, "list-directed I/O syntax error", true, kReadOperation)                      \
  X(kConversionError, 64, "input conversion error", true, kReadOperation)                          \
  X(kBufferOutOfMemory, 98, "cannot allocate memory for the file buffer - out of memory", true,    \
    kReadOperation)

// Returned by every operation that can fail, and marked so that a caller that drops
// one gets a warning (an error in CI).
enum [[nodiscard]] Failure : int {
  kNoFailure = 0,
#define ZX_FAILURE_NUMBER(name, number, text, names_file, raised_by) name = number,
  ZX_FAILURE_TABLE(ZX_FAILURE_NUMBER)
#undef ZX_FAILURE_NUMBER
};

struct FailureMessage {
  Failure number;
  std::string_view text;     // a text that names the unit and file is followed by them
  bool names_unit_and_file;  // ", unit %d, file %s" follows the text
  std::uint8_t raised_by;    // the operations that can meet this failure
};

// Every failure is severe: it ends the run.
inline constexpr std::string_view kSeverityWord = "severe";

inline constexpr FailureMessage kFailureMessages[] = {
#define ZX_FAILURE_ROW(name, number, text, names_file, raised_by) {name, text, names_file, raised_by},
    ZX_FAILURE_TABLE(ZX_FAILURE_ROW)
#undef ZX_FAILURE_ROW
};

// The row of a failure. Every failure number has one: the enumeration and the table
// are made from the same list, and the checks below keep the list well formed.
constexpr const FailureMessage& failure_message(Failure failure) {
  for (const FailureMessage& row : kFailureMessages)
    if (row.number == failure) return row;
  return kFailureMessages[0];  // not reached for any number of the enumeration
}

// Whether `operation` can end with `failure`; kNoFailure is every operation's success.
constexpr bool can_raise(Operation operation, Failure failure) {
  if (failure == kNoFailure) return true;
  for (const FailureMessage& row : kFailureMessages)
    if (row.number == failure) return (row.raised_by & operation) != 0;
  return false;
}

namespace failure_table_checks {
constexpr bool numbers_increase() {
  for (std::size_t i = 1; i < std::size(kFailureMessages); ++i)
    if (kFailureMessages[i - 1].number >= kFailureMessages[i].number) return false;
  return kFailureMessages[0].number > kNoFailure;
}
constexpr bool every_row_raised_somewhere() {
  for (const FailureMessage& row : kFailureMessages)
    if (row.raised_by == 0 || row.text.empty()) return false;
  return true;
}
static_assert(numbers_increase(), "failure numbers must be positive and listed once, in order");
static_assert(every_row_raised_somewhere(), "every failure needs a text and an operation");
static_assert(failure_message(kBufferOutOfMemory).number == kBufferOutOfMemory);
}  // namespace failure_table_checks

}  // namespace zx
