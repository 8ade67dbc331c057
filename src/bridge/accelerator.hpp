// Turns the page's accelerator texts ("CmdOrCtrl+O", "Shift+CmdOrCtrl+,")
// into GTK's accelerator syntax ("<Control>o", "<Shift><Control>comma").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// Empty when the text cannot be read, or when it names one of the editing
// shortcuts (copy, cut, paste, select all, undo, redo): a window-wide
// accelerator would take those keys away from the page's text fields.
std::optional<std::string> to_gtk_accelerator(std::string_view text);

}  // namespace velmora::shell
