#include "entry.h"

#include <string_view>

#include "notice.h"
#include "solver_calls.h"
#include "test_routine.h"

namespace zx {
namespace {

constexpr std::string_view kTitle = "Zentrolix";

// Blank-padded banner, without a terminating zero: the notice is given its exact
// length, so every one of the 128 characters is shown and nothing beyond them.
char entry_banner[128];

}  // namespace

int program_entry() {
  solver::solver_calls().query_banner(entry_banner, sizeof entry_banner);
  notice::show(kTitle, std::string_view(entry_banner, sizeof entry_banner));
  notice::show(kTitle, "About to call Zentrolix");
  Zentrolix();
  notice::show(kTitle, "Back from Zentrolix");
  return 0;
}

}  // namespace zx
