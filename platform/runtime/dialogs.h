#pragma once
// The SDK's overlay dialogs in place of the runtime's: debug overlay, console of recent log
// lines, settings (the registry's options), the achievements overlay and the unlock toast.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/imgui_drawer.h"

namespace rex {
class LogCaptureSink;
class Runtime;
}  // namespace rex
namespace rex::system {
class AchievementManager;
struct AchievementEvent;
}  // namespace rex::system

namespace rex::ui {

class DebugOverlayDialog final : public ImGuiDialog {
 public:
  DebugOverlayDialog(ImGuiDrawer* drawer, std::function<FrameStats()> stats_provider);
  void OnDraw(ImGuiIO& io) override;

 private:
  std::function<FrameStats()> stats_provider_;
};

class ConsoleDialog final : public ImGuiDialog {
 public:
  ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink);
  void OnDraw(ImGuiIO& io) override;

 private:
  std::shared_ptr<LogCaptureSink> sink_;
};

class SettingsDialog final : public ImGuiDialog {
 public:
  SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path);
  void OnDraw(ImGuiIO& io) override;
  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  std::filesystem::path config_path_;
};

class AchievementsOverlayDialog final : public ImGuiDialog {
 public:
  AchievementsOverlayDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer,
                            Runtime* runtime, system::AchievementManager* achievements);
  void OnDraw(ImGuiIO& io) override;

 private:
  system::AchievementManager* achievements_;
};

// Shows achievement unlocks as they arrive.
class AchievementNotificationDialog : public ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  // Any thread: queues the unlock for display.
  virtual void OnAchievementEvent(const system::AchievementEvent& event) = 0;
};

// A toast in the corner for a few seconds per unlock.
class AchievementToastDialog final : public AchievementNotificationDialog {
 public:
  static constexpr auto kShowTime = std::chrono::seconds(5);
  AchievementToastDialog(ImGuiDrawer* drawer, ImmediateDrawer* immediate_drawer, Runtime* runtime);
  void OnAchievementEvent(const system::AchievementEvent& event) override;
  void OnDraw(ImGuiIO& io) override;
  size_t pending() const;

 private:
  struct Toast {
    std::string label;
    uint32_t gamerscore = 0;
    std::chrono::steady_clock::time_point shown{};
  };
  mutable std::mutex mutex_;
  std::deque<Toast> toasts_;
};

}  // namespace rex::ui
