#pragma once

#include <cstddef>
#include <string_view>

#include "failures.h"

namespace zx {

// What a failing operation on the file unit hands to the report.
struct FailureSite {
  int unit = kUnitNumber;
  std::string_view file_name;   // the connection's resolved name
  int* stored_error = nullptr;  // the connection's stored system error (errno); the report clears it
  bool failed_open = false;     // the connection is half made and is discarded
};

// Clean-up steps that the file unit hands to the report when it is set up.
struct CleanupSteps {
  // Discards the half-made connection of a failed open.
  void (*discard_failed_open)() = nullptr;
  // Closes every connection still open, keeping the file. Returns kNoFailure, or
  // kCloseError when the system refuses a close.
  Failure (*close_all)() = nullptr;
};

void hand_cleanup_steps(const CleanupSteps& steps);

// Shows the failure notice, runs the clean-up steps and ends the process with the
// failure number as exit code.
[[noreturn]] void report_failure(Failure failure, const FailureSite& site);

// The tag that opens every line the report writes, and the caption of its notice.
inline constexpr std::string_view kReportPrefix = "zentrolix";
inline constexpr std::string_view kFailureCaption = "Zentrolix run-time error";

// Size of the buffer in which the failure text is composed, terminating zero included.
inline constexpr std::size_t kFailureTextCapacity = 16384;

// Longest file name that the report keeps; a longer one is cut.
inline constexpr std::size_t kMaxReportedNameLength = 4096;

// Composes the first line of the failure text, line feed included, into `buffer`:
// as much as fits in `capacity - 1` bytes, followed by a terminating zero. Returns the
// length of the whole line, so that a call with capacity 0 measures it. Control
// characters of the file name, and its bytes that are not part of a well-formed UTF-8
// sequence, are shown as escapes (\n, \x1b, \u009b, \xff).
std::size_t compose_first_line(char* buffer, std::size_t capacity, Failure failure, int unit,
                               std::string_view file_name);

// Composes the system error line for a stored errno value the same way: the prefix, a
// colon, a blank, the C library's text for the code ("Unknown error N" for a code it
// has no text for) and a line feed.
std::size_t compose_system_error_line(char* buffer, std::size_t capacity, int error_code);

// Where the report takes the buffer for its failure text. Tests hand in one that fails
// to reach the fallbacks; the memory must be releasable with std::free. nullptr
// restores std::malloc.
using TextBufferAllocator = void* (*)(std::size_t size);
void set_text_buffer_allocator(TextBufferAllocator allocate);

}  // namespace zx
