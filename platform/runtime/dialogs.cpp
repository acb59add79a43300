/*
 * Draws the overlay windows in ImGui's immediate mode: each OnDraw rebuilds its window from
 * current data, so almost nothing is kept between frames. The constructors store where that data
 * comes from, and a missing stats callback, log sink or achievement manager leaves a simpler or
 * empty window. End is called whatever Begin returns, as ImGui requires. The unlock toast differs
 * in keeping a queue under a mutex: OnAchievementEvent adds at the back, while OnDraw times and
 * removes the front entry.
 */
#include "platform/runtime/dialogs.h"

#include <imgui.h>

#include <string>

#include "platform/runtime/achievements.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/log_capture_sink.h"

namespace rex::ui {

DebugOverlayDialog::DebugOverlayDialog(ImGuiDrawer* drawer,
                                       std::function<FrameStats()> stats_provider)
    : ImGuiDialog(drawer), stats_provider_(std::move(stats_provider)) {}

void DebugOverlayDialog::OnDraw(ImGuiIO& io) {
  ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(0.6f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("Debug overlay", nullptr, flags)) {
    // Calling an empty std::function throws, so without a provider the window falls back to
    // ImGui's own averaged frame rate.
    if (stats_provider_) {
      const FrameStats stats = stats_provider_();
      ImGui::Text("%.1f FPS  %.2f ms  frame %llu", stats.fps, stats.frame_time_ms,
                  static_cast<unsigned long long>(stats.frame_count));
    } else {
      ImGui::Text("UI %.1f FPS", io.Framerate);
    }
  }
  ImGui::End();
}

ConsoleDialog::ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink)
    : ImGuiDialog(drawer), sink_(std::move(sink)) {}

void ConsoleDialog::OnDraw(ImGuiIO& io) {
  // FirstUseEver applies only while ImGui has no stored size for the window, so a user's resizing
  // is kept. A 1280 x 720 display starts it at 1024 x 360.
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.5f),
                           ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Console")) {
    if (sink_) {
      uint64_t total = 0;
      const auto lines = sink_->Snapshot(&total);
      ImGui::Text("%zu of %llu lines", lines.size(), static_cast<unsigned long long>(total));
      ImGui::Separator();
      ImGui::BeginChild("lines");
      for (const auto& line : lines) {
        // spdlog levels rise with severity, so errors are coloured too. The same flag guards push
        // and pop, which keeps ImGui's style stack balanced.
        const bool warn = line.level >= spdlog::level::warn;
        if (warn) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.7f, 0.3f, 1.0f));
        // The text is not treated as a format string, so a percent sign in a log line is printed
        // as it stands.
        ImGui::TextUnformatted(line.text.c_str(), line.text.c_str() + line.text.size());
        if (warn) ImGui::PopStyleColor();
      }
      // Follows new lines only if the view is already at the bottom; once the user scrolls up, it
      // stays put. This must run before EndChild, because it acts on the current child window.
      if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
      ImGui::EndChild();
    }
  }
  ImGui::End();
}

SettingsDialog::SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path)
    : ImGuiDialog(drawer), config_path_(std::move(config_path)) {}

void SettingsDialog::OnDraw(ImGuiIO& io) {
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.6f, io.DisplaySize.y * 0.6f),
                           ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Settings")) {
    const std::string path = config_path_.generic_string();
    ImGui::TextDisabled("Configuration file: %s", path.c_str());
    std::string category;
    bool open = false;
    for (const cvar::FlagInfo& flag : cvar::ListFlags()) {
      if (flag.category != category) {
        // TreeNode pushes a level only when it returns true, so a pop is due only for an open
        // category. The flags are grouped by comparing neighbours, which relies on flags of one
        // category being listed together.
        if (open) ImGui::TreePop();
        category = flag.category;
        open = ImGui::TreeNode(category.empty() ? "Other" : category.c_str());
      }
      // Skipping before PushID keeps the ID stack balanced.
      if (!open) continue;
      ImGui::PushID(flag.name.c_str());
      // Changes apply at once, as the program itself would set them.
      if (flag.type == cvar::kTypeBool) {
        bool value = cvar::ParseBool(flag.value);
        if (ImGui::Checkbox(flag.name.c_str(), &value)) {
          cvar::SetFlagByName(flag.name, cvar::FormatBool(value));
        }
      } else {
        // The buffer is refilled from the flag on every frame. Typing still survives, because
        // ImGui keeps its own copy of the text while the field is active, and the flag is set only
        // on Enter.
        char buffer[256];
        snprintf(buffer, sizeof(buffer), "%s", flag.value.c_str());
        if (ImGui::InputText(flag.name.c_str(), buffer, sizeof(buffer),
                             ImGuiInputTextFlags_EnterReturnsTrue)) {
          cvar::SetFlagByName(flag.name, buffer);
        }
      }
      // Refers to the last item submitted, so it has to follow the checkbox or text field
      // directly.
      if (ImGui::IsItemHovered() && !flag.help.empty()) ImGui::SetTooltip("%s", flag.help.c_str());
      ImGui::PopID();
    }
    // Closes the last category, which no later change of category would pop.
    if (open) ImGui::TreePop();
  }
  ImGui::End();
}

// The manager is held as a plain pointer that is not owned, so it must outlive the dialog or be
// null.
AchievementsOverlayDialog::AchievementsOverlayDialog(ImGuiDrawer* drawer,
                                                     ImmediateDrawer* immediate_drawer,
                                                     Runtime* runtime,
                                                     system::AchievementManager* achievements)
    : ImGuiDialog(drawer), achievements_(achievements) {
  (void)immediate_drawer;
  (void)runtime;
}

void AchievementsOverlayDialog::OnDraw(ImGuiIO& io) {
  ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.7f),
                           ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Achievements")) {
    if (achievements_) {
      for (const system::Achievement& a : achievements_->ListAchievements()) {
        const bool unlocked = a.unlock_time != 0;
        ImGui::Text("%s %s (%u G)", unlocked ? "[x]" : "[ ]", a.label.c_str(), a.gamerscore);
        // A locked achievement shows its own hint, or the ordinary description if that hint is
        // empty.
        ImGui::TextDisabled("%s", unlocked || a.unachieved_description.empty()
                                      ? a.description.c_str()
                                      : a.unachieved_description.c_str());
      }
    }
  }
  ImGui::End();
}

AchievementToastDialog::AchievementToastDialog(ImGuiDrawer* drawer,
                                               ImmediateDrawer* immediate_drawer, Runtime* runtime)
    : AchievementNotificationDialog(drawer) {
  (void)immediate_drawer;
  (void)runtime;
}

void AchievementToastDialog::OnAchievementEvent(const system::AchievementEvent& event) {
  std::lock_guard lock(mutex_);
  // The empty time marks a toast that has not been drawn yet; its display time starts at the first
  // draw, not on arrival.
  toasts_.push_back(Toast{event.label, event.gamerscore, {}});
}

size_t AchievementToastDialog::pending() const {
  std::lock_guard lock(mutex_);
  // Includes the toast on screen, which leaves the queue only when its time is up.
  return toasts_.size();
}

void AchievementToastDialog::OnDraw(ImGuiIO& io) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (toasts_.empty()) return;
  Toast& toast = toasts_.front();
  if (toast.shown == std::chrono::steady_clock::time_point{}) toast.shown = now;
  // One toast shows at a time. If the front one is first drawn at 10 s, the first draw at or after
  // 15 s removes it and draws nothing; the next one starts its own five seconds on the following
  // draw.
  if (now - toast.shown >= kShowTime) {
    toasts_.pop_front();
    return;
  }
  // The pivot (1, 1) puts the window's bottom-right corner at this point, so longer labels grow to
  // the left. At 1920 x 1080 the corner sits at (1904, 1064).
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - 16, io.DisplaySize.y - 16), ImGuiCond_Always,
                          ImVec2(1, 1));
  if (ImGui::Begin("Achievement unlocked", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav)) {
    ImGui::Text("Achievement unlocked: %s (%u G)", toast.label.c_str(), toast.gamerscore);
  }
  ImGui::End();
}

}  // namespace rex::ui
