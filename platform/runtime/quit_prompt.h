#pragma once
// The quit prompt in place of the SDK runtime's: the controller's Guide button (or Back and
// Start together) asks "Quit the game?"; A confirms, B cancels. While it shows, the title's
// controller input is held back.

#include <cstdint>
#include <functional>

#include "platform/runtime/input_system.h"

namespace rex::ui {

class ImGuiDrawer;
class WindowedAppContext;

struct QuitPromptInput {
  std::function<void(bool block)> block_title_input;
  std::function<bool(uint32_t user_index, input::X_INPUT_GAMEPAD& pad)> get_state;
};

// Installs the prompt on the drawer (replacing an earlier one); `on_quit` runs on the UI thread
// when the user confirms.
void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext& app_context, QuitPromptInput input,
                     std::function<void()> on_quit);
// Removes the prompt (before its drawer goes).
void ShutdownQuitPrompt();
// Opens the prompt (as the Guide button does); UI thread.
void OpenQuitPrompt();
bool IsQuitPromptOpen();
// The host input filter: while the prompt is open the title sees a neutral controller.
void QuitPromptInputFilter(uint32_t user_index, input::X_INPUT_GAMEPAD& pad);

}  // namespace rex::ui
