#pragma once

namespace zx {

// The program's entry: shows the solver library's banner, announces the test, runs
// it and announces its end. Returns the exit code, 0; a failure on the file unit ends
// the process inside the test instead.
int program_entry();

}  // namespace zx
