// The notice service: a desktop dialog when a display is there and the toolkit can be
// loaded, otherwise the terminal form, which also takes over for good when the display
// is lost while a dialog is up. The toolkit (GTK 3) is loaded at run time with
// dlopen, and only when the first notice is shown: a headless run never loads it, and
// the program runs on machines where it is not installed.
#include "notice.h"

#include <dlfcn.h>
#include <setjmp.h>

#include <cstdlib>

#include "terminal_notice.h"

// Included for the exact function types only; nothing here is linked against them.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace notice {
namespace {

constexpr const char* kToolkitLibrary = "libgtk-3.so.0";
constexpr const char* kX11Library = "libX11.so.6";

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
  // For the stop dialog's text.
  decltype(&gtk_message_dialog_get_message_area) message_dialog_get_message_area;
  decltype(&gtk_container_get_children) container_get_children;
  decltype(&g_list_free) list_free;
  decltype(&g_type_check_instance_is_a) type_check_instance_is_a;
  decltype(&gtk_label_get_type) label_get_type;
  decltype(&gtk_label_set_line_wrap) label_set_line_wrap;
  decltype(&gtk_label_set_attributes) label_set_attributes;
  decltype(&pango_attr_list_new) attr_list_new;
  decltype(&pango_attr_family_new) attr_family_new;
  decltype(&pango_attr_list_insert) attr_list_insert;
  decltype(&pango_attr_list_unref) attr_list_unref;
  // For watching the display connection.
  decltype(&gdk_set_allowed_backends) set_allowed_backends;
  decltype(&gdk_display_get_default) display_get_default;
};

template <typename Function>
bool bind(void* library, const char* name, Function& slot) {
  void* symbol = ::dlsym(library, name);
  slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

// Set for good when the connection to the display broke while a dialog was up: from
// then on no toolkit call is made, and every notice takes the terminal form.
bool display_lost = false;

// The start of the dialog being shown, where the display's I/O error handler goes
// back to; armed only while show_dialog is in the toolkit's calls.
sigjmp_buf dialog_start;
volatile bool dialog_start_armed = false;

// The X I/O error handler. Xlib ends the process when a handler returns, and the
// toolkit's own handler ends it too, with exit code 1 and nothing of this program
// written; so this one never returns while a dialog is up: it goes back to the start
// of that dialog, which then reports the dialog as not shown. Between here and there
// lie the toolkit's C frames and show_dialog's own steps, none of which holds an
// object with a destructor, so the jump skips none. Outside a dialog no toolkit call
// is made, so nothing can end here; should it, the handler returns and Xlib ends the
// process.
int leave_dialog_on_lost_display(Display*) {
  if (dialog_start_armed) siglongjmp(dialog_start, 1);
  return 0;
}

// On an X11 display, puts our I/O error handler in place of the toolkit's. Xlib is
// looked up where the toolkit has already loaded it. A Wayland display offers no such
// hook: the toolkit ends the process when the compositor goes away.
void watch_display_connection(const Toolkit& t, void* toolkit_library) {
  decltype(&gdk_x11_display_get_type) x11_display_type = nullptr;  // missing without X11 support
  if (!bind(toolkit_library, "gdk_x11_display_get_type", x11_display_type)) return;
  GdkDisplay* display = t.display_get_default();
  if (display == nullptr ||
      !t.type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display), x11_display_type()))
    return;
  void* x11 = ::dlopen(kX11Library, RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  decltype(&XSetIOErrorHandler) set_io_error_handler = nullptr;
  if (bind(x11, "XSetIOErrorHandler", set_io_error_handler)) set_io_error_handler(leave_dialog_on_lost_display);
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
                  bind(library, "g_free", t.free) &&
                  bind(library, "gtk_message_dialog_get_message_area", t.message_dialog_get_message_area) &&
                  bind(library, "gtk_container_get_children", t.container_get_children) &&
                  bind(library, "g_list_free", t.list_free) &&
                  bind(library, "g_type_check_instance_is_a", t.type_check_instance_is_a) &&
                  bind(library, "gtk_label_get_type", t.label_get_type) &&
                  bind(library, "gtk_label_set_line_wrap", t.label_set_line_wrap) &&
                  bind(library, "gtk_label_set_attributes", t.label_set_attributes) &&
                  bind(library, "pango_attr_list_new", t.attr_list_new) &&
                  bind(library, "pango_attr_family_new", t.attr_family_new) &&
                  bind(library, "pango_attr_list_insert", t.attr_list_insert) &&
                  bind(library, "pango_attr_list_unref", t.attr_list_unref) &&
                  bind(library, "gdk_set_allowed_backends", t.set_allowed_backends) &&
                  bind(library, "gdk_display_get_default", t.display_get_default);
  if (!complete) return nullptr;
  // The toolkit would otherwise switch the process locale, which changes how
  // numbers are read and written.
  t.disable_setlocale();
  // Where a session offers both, X11 is taken first: only there can a lost display be
  // survived (see watch_display_connection). GDK_BACKEND, when set, still decides.
  t.set_allowed_backends("x11,*");
  if (!t.init_check(nullptr, nullptr)) return nullptr;  // no toolkit call after this
  watch_display_connection(t, library);
  return &toolkit;
}

// Decided once per process, at the first notice; given up for good when the display
// is lost.
const Toolkit* desktop() {
  static const Toolkit* const toolkit = load_toolkit();
  return display_lost ? nullptr : toolkit;
}

// The failure text holds a call listing in columns: it reads as it does on standard
// error only in a fixed-width font, with every line kept whole. The text itself is
// left as it is; the font is set by an attribute over the whole label.
void show_text_as_written(const Toolkit& t, GtkMessageDialog* dialog) {
  GtkWidget* area = t.message_dialog_get_message_area(dialog);
  GList* children = t.container_get_children(reinterpret_cast<GtkContainer*>(area));
  // The label with the text comes first in the message area.
  if (children != nullptr &&
      t.type_check_instance_is_a(static_cast<GTypeInstance*>(children->data), t.label_get_type())) {
    auto* label = static_cast<GtkLabel*>(children->data);
    t.label_set_line_wrap(label, FALSE);
    PangoAttrList* attributes = t.attr_list_new();
    t.attr_list_insert(attributes, t.attr_family_new("monospace"));  // the list takes it
    t.label_set_attributes(label, attributes);
    t.attr_list_unref(attributes);
  }
  t.list_free(children);
}

// Shows one modal dialog with an OK button (Return presses it) and waits until it is
// closed, in whatever way. Texts are copied into terminated buffers of our own; bytes
// that are not UTF-8 are replaced there, since the toolkit shows nothing otherwise.
// Returns false when no dialog could be made, or when the display was lost while the
// dialog was up: the toolkit is then given up, and nothing of it is touched again.
bool show_dialog(const Toolkit& t, std::string_view title, std::string_view text,
                 bool stop_icon) {
  // Every toolkit call of the dialog comes after this point; none of this function's
  // values is used once the handler has come back here.
  if (sigsetjmp(dialog_start, 1) != 0) {
    dialog_start_armed = false;
    display_lost = true;
    return false;
  }
  dialog_start_armed = true;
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
      show_text_as_written(t, reinterpret_cast<GtkMessageDialog*>(dialog));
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
  dialog_start_armed = false;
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
