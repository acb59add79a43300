/*
 * Keeps one ImGui dialog on the drawer for as long as the prompt is installed; even while closed
 * it polls the controllers each frame, since that is how it notices the opening buttons. Open or
 * closed is a single atomic flag: the dialog sets it and the input filter reads it to blank the
 * title's controller. Confirming closes the prompt, then queues the quit on the UI thread.
 */
#include "platform/runtime/quit_prompt.h"

#include <imgui.h>

#include <atomic>
#include <memory>

#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/windowed_app.h"

namespace rex::ui {
namespace {

std::atomic<bool> g_open{false};

class QuitPromptDialog final : public ImGuiDialog {
 public:
  QuitPromptDialog(ImGuiDrawer* drawer, WindowedAppContext& app_context, QuitPromptInput input,
                   std::function<void()> on_quit)
      : ImGuiDialog(drawer),
        app_context_(app_context),
        input_(std::move(input)),
        on_quit_(std::move(on_quit)) {}
  ~QuitPromptDialog() override { SetOpen(false); }

  // Only a real change reaches block_title_input: exchange gives the old state, so opening twice
  // blocks once, and destroying a closed prompt calls nothing.
  void SetOpen(bool open) {
    if (g_open.exchange(open) == open) return;
    if (input_.block_title_input) input_.block_title_input(open);
  }

  void OnDraw(ImGuiIO& io) override {
    // Buttons newly pressed on any controller since the last frame.
    uint16_t pressed = 0;
    uint16_t held_all = 0;
    for (uint32_t user = 0; user < 4; ++user) {
      input::X_INPUT_GAMEPAD pad;
      if (!input_.get_state || !input_.get_state(user, pad)) continue;
      // A button counts only in the frame it goes down: with 0x1000 held before and 0x1010 now,
      // 0x0010 is left.
      pressed |= static_cast<uint16_t>(pad.buttons & ~previous_[user]);
      held_all |= pad.buttons;
      previous_[user] = pad.buttons;
    }
    const bool open = g_open;
    if (!open) {
      // Both must be held, on one controller or spread over several, and at least one newly, so
      // buttons still held after a cancel do not reopen the prompt.
      const bool back_start = (held_all & input::kButtonBack) && (held_all & input::kButtonStart) &&
                              (pressed & (input::kButtonBack | input::kButtonStart));
      if ((pressed & input::kButtonGuide) || back_start) SetOpen(true);
      return;
    }
    bool confirm = (pressed & input::kButtonA) != 0;
    bool cancel = (pressed & input::kButtonB) != 0;
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (ImGui::Begin("Quit", nullptr,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted("Quit the game?");
      confirm = ImGui::Button("Quit (A)") || confirm;
      ImGui::SameLine();
      cancel = ImGui::Button("Cancel (B)") || cancel;
    }
    ImGui::End();
    if (confirm) {
      SetOpen(false);
      // Posted: the quit may close the window this dialog draws in.
      app_context_.CallInUIThreadDeferred(on_quit_);
    } else if (cancel) {
      SetOpen(false);
    }
  }

 private:
  WindowedAppContext& app_context_;
  QuitPromptInput input_;
  std::function<void()> on_quit_;
  uint16_t previous_[4] = {};
};

std::unique_ptr<QuitPromptDialog>& Prompt() {
  static std::unique_ptr<QuitPromptDialog> prompt;
  return prompt;
}

}  // namespace

void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext& app_context, QuitPromptInput input,
                     std::function<void()> on_quit) {
  // Dropping the old dialog first closes it and unblocks the title's input; a null drawer then
  // leaves no prompt installed.
  Prompt().reset();
  if (!drawer) return;
  Prompt() =
      std::make_unique<QuitPromptDialog>(drawer, app_context, std::move(input), std::move(on_quit));
}

void ShutdownQuitPrompt() { Prompt().reset(); }

void OpenQuitPrompt() {
  if (Prompt()) Prompt()->SetOpen(true);
}

bool IsQuitPromptOpen() { return g_open; }

void QuitPromptInputFilter(uint32_t user_index, input::X_INPUT_GAMEPAD& pad) {
  (void)user_index;
  if (g_open) pad = input::X_INPUT_GAMEPAD{};
}

}  // namespace rex::ui
