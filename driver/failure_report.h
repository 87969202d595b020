#pragma once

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
  // kCloseError when the platform refuses a close.
  int (*close_all)() = nullptr;
};

void hand_cleanup_steps(const CleanupSteps& steps);

// Shows the failure notice, runs the clean-up steps and ends the process with the
// failure number as exit code.
[[noreturn]] void report_failure(int failure_number, const FailureSite& site);

}  // namespace zx
