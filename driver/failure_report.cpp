// Minimal report until the full one lands: first line to standard error, clean-up,
// exit with the failure number.
#include "failure_report.h"

#include <cstdio>
#include <cstdlib>

namespace zx {
namespace {
CleanupSteps cleanup;
}

void hand_cleanup_steps(const CleanupSteps& steps) { cleanup = steps; }

void report_failure(int failure_number, const FailureSite& site) {
  std::fprintf(stderr, "zentrolix: severe (%d): unit %d, file %.*s\n", failure_number, site.unit,
               static_cast<int>(site.file_name.size()), site.file_name.data());
  if (site.failed_open && cleanup.discard_failed_open) cleanup.discard_failed_open();
  if (cleanup.close_all) cleanup.close_all();
  std::fflush(stderr);
  std::_Exit(failure_number);
}

}  // namespace zx
