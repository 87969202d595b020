// The headless notice service: the terminal form only. It never loads a desktop
// toolkit, so test binaries link it.
#include "notice.h"
#include "terminal_notice.h"

namespace notice {

void show(std::string_view title, std::string_view text) { terminal::show(title, text); }

bool show_stop_dialog(std::string_view, std::string_view) { return false; }

}  // namespace notice
