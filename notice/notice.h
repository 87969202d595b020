#pragma once

#include <string_view>

// Modal notices. A desktop dialog when a display and the toolkit are there; otherwise
// the terminal form. Every notice blocks until the user acknowledges it.
namespace notice {

// A plain notice with one OK button and no icon; falls back to the terminal form, also
// when the display is lost while the dialog is up.
void show(std::string_view title, std::string_view text);

// A dialog with a stop icon, its text in a fixed-width font with no line wrapped.
// Returns false when no dialog could be shown, or the display was lost while it was
// up, so that the caller can write the text elsewhere.
bool show_stop_dialog(std::string_view title, std::string_view text);

}  // namespace notice
