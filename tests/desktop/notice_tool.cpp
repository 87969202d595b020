// Shows the notices named on its command line, one after the other, with the real
// notice service, and reports on standard output after each one returns, so that a
// test can check their order and that each one blocks.
//
//   notice_tool ITEM...
//     plain TITLE TEXT   a plain notice; prints "closed N" once it returns
//     stop TITLE TEXT    a stop dialog; prints "stop N shown" or "stop N not shown"
//     toolkit            prints "toolkit loaded" or "toolkit not loaded"
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "notice.h"

namespace {

int usage() {
  std::fputs("usage: notice_tool {plain TITLE TEXT | stop TITLE TEXT | toolkit}...\n", stderr);
  return 2;
}

void report(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int shown = 0;
  for (int i = 1; i < argc;) {
    const char* item = argv[i];
    if (std::strcmp(item, "toolkit") == 0) {
      void* toolkit = ::dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
      report(toolkit != nullptr ? "toolkit loaded" : "toolkit not loaded");
      if (toolkit != nullptr) ::dlclose(toolkit);
      ++i;
      continue;
    }
    bool plain = std::strcmp(item, "plain") == 0;
    if ((!plain && std::strcmp(item, "stop") != 0) || i + 2 >= argc) return usage();
    const char* title = argv[i + 1];
    const char* text = argv[i + 2];
    i += 3;
    ++shown;
    char line[64];
    if (plain) {
      notice::show(title, text);
      std::snprintf(line, sizeof line, "closed %d", shown);
    } else {
      bool was_shown = notice::show_stop_dialog(title, text);
      std::snprintf(line, sizeof line, "stop %d %s", shown, was_shown ? "shown" : "not shown");
    }
    report(line);
  }
  return 0;
}
