#pragma once
// Message boxes in place of the SDK runtime's rex::ShowSimpleMessageBox.

#include <cstdint>
#include <string_view>

namespace rex {

enum class SimpleMessageBoxType : int32_t { kHelp = 0, kWarning = 1, kError = 2 };

// Logs the text and, when a display is there and the message boxes are not suppressed, shows it
// in a modal box. With no display, with the option show_message_boxes off (as tests run it:
// --show_message_boxes=false or REX_SHOW_MESSAGE_BOXES=false) or when suppressed, it only logs,
// so it never blocks.
void ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view message);
// Suppresses (or allows) the modal box for this process; the log line stays.
void SetMessageBoxesSuppressed(bool suppressed);

}  // namespace rex
