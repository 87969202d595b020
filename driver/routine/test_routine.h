#pragma once

namespace zx {

// Runs the fixed solver test once: reads the 57-equation system from
// "PardisoData.TXT", solves it in one combined call, writes the banner, the error
// code and two report entries to "PardisoResults.TXT" and releases the solver.
// A failure on the file unit ends the process and never returns here.
void Zentrolix();

}  // namespace zx
