// Minimal headless notices until the full service lands.
#include <cstdio>

#include "notice.h"

namespace notice {

void show(std::string_view title, std::string_view text) {
  std::printf("%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
              static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

bool show_stop_dialog(std::string_view, std::string_view) { return false; }

}  // namespace notice
