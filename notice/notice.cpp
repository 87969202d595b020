// The notice service: a desktop dialog when a display is there and the toolkit can be
// loaded, otherwise the terminal form. The toolkit (GTK 3) is loaded at run time with
// dlopen, and only when the first notice is shown: a headless run never loads it, and
// the program runs on machines where it is not installed.
#include "notice.h"

#include <dlfcn.h>

#include <cstdlib>

#include "terminal_notice.h"

// Included for the exact function types only; nothing here is linked against it.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

namespace notice {
namespace {

constexpr const char* kToolkitLibrary = "libgtk-3.so.0";

// The toolkit entry points that the dialogs use, typed exactly as the toolkit
// declares them (gtk_message_dialog_new is variadic).
struct Toolkit {
  decltype(&gtk_disable_setlocale) disable_setlocale;
  decltype(&gtk_init_check) init_check;
  decltype(&gtk_message_dialog_new) message_dialog_new;
  decltype(&gtk_message_dialog_set_image) message_dialog_set_image;
  decltype(&gtk_image_new_from_icon_name) image_new_from_icon_name;
  decltype(&gtk_widget_show) widget_show;
  decltype(&gtk_widget_destroy) widget_destroy;
  decltype(&gtk_window_set_title) window_set_title;
  decltype(&gtk_window_present) window_present;
  decltype(&gtk_dialog_set_default_response) dialog_set_default_response;
  decltype(&gtk_dialog_run) dialog_run;
  decltype(&gtk_events_pending) events_pending;
  decltype(&gtk_main_iteration) main_iteration;
  decltype(&gdk_flush) flush;
  decltype(&g_utf8_make_valid) utf8_make_valid;
  decltype(&g_free) free;
};

template <typename Function>
bool bind(void* library, const char* name, Function& slot) {
  void* symbol = ::dlsym(library, name);
  slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// Loads and starts the toolkit; nullptr when there is no display, the library or one
// of its entry points is missing, or the toolkit cannot start. A library that was
// loaded stays loaded: unloading a half-started toolkit is not safe.
const Toolkit* load_toolkit() {
  if (!has_display()) return nullptr;
  void* library = ::dlopen(kToolkitLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static Toolkit toolkit;
  Toolkit& t = toolkit;
  bool complete = bind(library, "gtk_disable_setlocale", t.disable_setlocale) &&
                  bind(library, "gtk_init_check", t.init_check) &&
                  bind(library, "gtk_message_dialog_new", t.message_dialog_new) &&
                  bind(library, "gtk_message_dialog_set_image", t.message_dialog_set_image) &&
                  bind(library, "gtk_image_new_from_icon_name", t.image_new_from_icon_name) &&
                  bind(library, "gtk_widget_show", t.widget_show) &&
                  bind(library, "gtk_widget_destroy", t.widget_destroy) &&
                  bind(library, "gtk_window_set_title", t.window_set_title) &&
                  bind(library, "gtk_window_present", t.window_present) &&
                  bind(library, "gtk_dialog_set_default_response", t.dialog_set_default_response) &&
                  bind(library, "gtk_dialog_run", t.dialog_run) &&
                  bind(library, "gtk_events_pending", t.events_pending) &&
                  bind(library, "gtk_main_iteration", t.main_iteration) &&
                  bind(library, "gdk_flush", t.flush) &&
                  bind(library, "g_utf8_make_valid", t.utf8_make_valid) &&
                  bind(library, "g_free", t.free);
  if (!complete) return nullptr;
  // The toolkit would otherwise switch the process locale, which changes how
  // numbers are read and written.
  t.disable_setlocale();
  if (!t.init_check(nullptr, nullptr)) return nullptr;  // no toolkit call after this
  return &toolkit;
}

// Decided once per process, at the first notice.
const Toolkit* desktop() {
  static const Toolkit* const toolkit = load_toolkit();
  return toolkit;
}

// Shows one modal dialog with an OK button (Return presses it) and waits until it is
// closed, in whatever way. Texts are copied into terminated buffers of our own; bytes
// that are not UTF-8 are replaced there, since the toolkit shows nothing otherwise.
bool show_dialog(const Toolkit& t, std::string_view title, std::string_view text,
                 bool stop_icon) {
  gchar* title_z = t.utf8_make_valid(title.data(), static_cast<gssize>(title.size()));
  gchar* text_z = t.utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  // The text goes through "%s": it may hold file names with '%' in them.
  GtkWidget* dialog =
      t.message_dialog_new(nullptr, GTK_DIALOG_MODAL, stop_icon ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
                           GTK_BUTTONS_OK, "%s", text_z);
  if (dialog != nullptr) {
    auto* window = reinterpret_cast<GtkWindow*>(dialog);
    t.window_set_title(window, title_z);
    if (stop_icon) {
      // Message dialogs draw no icon of their own: the stop sign is set explicitly.
      GtkWidget* image = t.image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
      t.message_dialog_set_image(reinterpret_cast<GtkMessageDialog*>(dialog), image);
      t.widget_show(image);
    }
    auto* as_dialog = reinterpret_cast<GtkDialog*>(dialog);
    t.dialog_set_default_response(as_dialog, GTK_RESPONSE_OK);
    t.window_present(window);
    t.dialog_run(as_dialog);
    // Let the window go completely before the caller's next step.
    t.widget_destroy(dialog);
    while (t.events_pending()) t.main_iteration();
    t.flush();
  }
  t.free(text_z);
  t.free(title_z);
  return dialog != nullptr;
}

}  // namespace

void show(std::string_view title, std::string_view text) {
  const Toolkit* toolkit = desktop();
  if (toolkit != nullptr && show_dialog(*toolkit, title, text, false)) return;
  terminal::show(title, text);
}

bool show_stop_dialog(std::string_view title, std::string_view text) {
  const Toolkit* toolkit = desktop();
  return toolkit != nullptr && show_dialog(*toolkit, title, text, true);
}

}  // namespace notice
