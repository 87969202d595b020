#pragma once

#include <cstddef>
#include <string_view>

#include "connection.h"
#include "failures.h"

// How the open names a file and which failure a refused open becomes.
namespace zx::file_unit {

// The name as the system sees it, and the open asks for it relative to the current
// folder: its first 260 characters without leading blanks and trailing blanks or
// zero bytes, up to the first zero byte left.
std::string_view system_name(std::string_view name);

// The name a file is known by in the failure report: the trimmed name made a full
// path from the current folder (lexically, links are not followed). When the full
// path cannot be formed or passes 260 characters, the trimmed name itself. Returns
// the length written to `resolved`, which is followed by a zero byte.
std::size_t resolve_name(std::string_view name, char (&resolved)[kMaxResolvedName + 1]);

// The failure of an open refused with `error` (an errno value), and whether the
// code is kept for the failure report.
struct OpenFailure {
  Failure failure;
  bool stores_code;
};
OpenFailure open_failure_for(int error);

}  // namespace zx::file_unit
