#pragma once

#include <string_view>

// The terminal form of a notice, shared by the desktop service (as its fallback) and
// the headless service. Internal to the notice service.
namespace notice::terminal {

// Writes "<title>: <text>" and a line feed to standard output in one write, then
// waits for one line on standard input as the acknowledgement: the line is taken up to
// its line feed, or 4 KiB of it when it is longer (the rest goes to the next notice),
// and lines that came ahead stay for the notices that follow. When standard input is
// a terminal a short prompt is shown first, on standard output if that is a terminal,
// otherwise on standard error if that is one; end of input or a missing standard input
// ends the wait at once. Failures to write are ignored: the caller's run goes on.
void show(std::string_view title, std::string_view text);

}  // namespace notice::terminal
