#pragma once

// Failure numbers of operations on the file unit. Each selects a message of the
// failure report and becomes the process exit code.
namespace zx {

// The one file unit through which the test routine reaches both of its files.
inline constexpr int kUnitNumber = 98;

enum Failure : int {
  kNoFailure = 0,
  kAccessDenied = 9,
  kEndOfFile = 24,
  kCloseError = 28,
  kFileNotFound = 29,
  kOpenFailure = 30,
  kWriteError = 38,
  kReadError = 39,
  kOutOfMemory = 41,
  kNoSuchDevice = 42,
  kBadFileName = 43,
  kWriteToReadOnly = 47,
  kSyntaxError = 59,
  kConversionError = 64,
  kBufferOutOfMemory = 98,
};

}  // namespace zx
