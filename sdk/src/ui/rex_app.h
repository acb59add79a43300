#pragma once
// rex::ReXApp, the SDK's application frame: everything a title run needs on the host side (the
// data roots, the runtime configuration, the runtime, the window, the drawers and dialogs, the
// launch watcher) and the fixed set of virtual operations a title's subclass hooks into.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/ppc_image_info.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"
#include "platform/runtime/xobject.h"

struct ImFontAtlas;
struct ImGuiStyle;

namespace rex {
class LogCaptureSink;
struct LogConfig;
}  // namespace rex

namespace rex::system {
class XThread;
}  // namespace rex::system

namespace rex::ui {
class ImmediateDrawer;
class Presenter;
class DebugOverlayDialog;
class ConsoleDialog;
class SettingsDialog;
class AchievementsOverlayDialog;
class AchievementNotificationDialog;
}  // namespace rex::ui

namespace rex {

// A runtime status is a failure when either of its two top bits is set.
constexpr bool StatusFailed(uint32_t status) { return status >= 0x40000000u; }

// The guest path's part below the game data root: "game:\" (exactly so) or else "d:\" dropped,
// backslashes turned into forward slashes.
std::string EntrypointRelativePath(std::string_view guest_path);

// The integer reading of a `monitor` option text: optional "-", "0x" prefix or "h" suffix for
// hexadecimal, digits up to the first that does not belong; 0 when none or out of range.
int32_t ParseMonitorText(std::string_view text);

// The start-up options the application frame reads.
bool AchievementsCacheOnlyRequested();
const std::string& InstallContentOption();

class ReXApp : public ui::WindowedApp, public ui::WindowListener, public ui::WindowInputListener {
 public:
  // The key bindings the overlays register, in registration order.
  static constexpr std::string_view kBindNames[4] = {"bind_debug_overlay", "bind_console",
                                                     "bind_settings", "bind_achievements"};

  ReXApp(ui::WindowedAppContext& app_context, std::string_view name, std::string_view usage,
         const PPCImageInfo& image_info);
  ~ReXApp() override;

  bool Initialize() override;
  void Shutdown() override;

  // Hooks for a title's subclass; the frame's own versions do nothing (or the least).
  virtual void OnPreSetup(RuntimeConfig& config) { (void)config; }
  virtual void OverrideEntrypoint(std::string& guest_path) { (void)guest_path; }
  virtual void OnRuntimeReady() {}
  virtual void OnOverlaysCreated(ui::ImGuiDrawer& drawer) { (void)drawer; }
  virtual void OnShutdown() {}
  virtual void ConfigurePaths(PathConfig& paths) { (void)paths; }
  virtual void ConfigureLogging(LogConfig& config) { (void)config; }
  using ResumeCallback = std::function<void(PathConfig)>;
  virtual std::optional<PathConfig> ChoosePaths(const PathConfig& current, ResumeCallback resume);
  virtual void ConfigureFonts(ImFontAtlas* atlas) { (void)atlas; }
  virtual void ConfigureStyle(ImGuiStyle& style, ui::Style& rex_style) {
    (void)style;
    (void)rex_style;
  }
  virtual void OnLoggingReady() {}
  // True when a tool mode of the title ran (its outcome goes to SetToolModeFailed).
  virtual bool RunToolMode() { return false; }
  virtual void OnImageLoaded() {}
  virtual void OnBeforeLaunch() {}
  virtual void OnMainThreadCreated(system::XThread& thread) { (void)thread; }
  virtual void OnMainThreadExited(system::XThread& thread) { (void)thread; }
  virtual std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer();
  virtual void OnWindowSize(uint32_t width, uint32_t height) {
    (void)width;
    (void)height;
  }
  virtual void OnWindowPixelSize(uint32_t width, uint32_t height) {
    (void)width;
    (void)height;
  }
  virtual bool OnWindowQuery(ui::UIEvent& e) {
    (void)e;
    return true;
  }
  virtual void OnWindowState(bool focused) { (void)focused; }
  virtual void OnWindowScale(float scale) { (void)scale; }
  virtual void OnWindowEventA(ui::MonitorUpdateEvent& e) { (void)e; }
  virtual void OnWindowEventB(ui::FileDropEvent& e) { (void)e; }
  virtual std::unique_ptr<ui::AchievementsOverlayDialog> CreateAchievementsOverlay();
  virtual std::unique_ptr<ui::AchievementNotificationDialog> CreateAchievementToast();
  virtual bool SetupEnvironment();
  virtual bool ConstructRuntime(const PathConfig& paths);
  virtual bool SetupPresentation();
  virtual void LaunchModule();

  // The window's events, forwarded to the hooks above.
  void OnClosing(ui::UIEvent& e) override;
  bool OnCloseRequested(ui::UIEvent& e) override { return OnWindowQuery(e); }
  void OnMonitorUpdate(ui::MonitorUpdateEvent& e) override { OnWindowEventA(e); }
  void OnFileDrop(ui::FileDropEvent& e) override { OnWindowEventB(e); }
  void OnDpiChanged(ui::UIEvent& e) override;
  void OnResize(ui::UIEvent& e) override;
  void OnFocusGained(ui::UIEvent& /*e*/) override { OnWindowState(true); }
  void OnFocusLost(ui::UIEvent& /*e*/) override { OnWindowState(false); }
  bool OnKeyDown(ui::KeyEvent& e) override;

  // The roots in use; the title's hooks read them.
  const PathConfig& path_config() const { return path_config_; }
  const std::filesystem::path& game_data_root() const { return game_data_root_; }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }
  const std::filesystem::path& update_data_root() const { return update_data_root_; }
  const std::filesystem::path& cache_root() const { return cache_root_; }
  const std::filesystem::path& metadata_root() const { return metadata_root_; }
  const std::filesystem::path& config_file() const { return config_file_; }
  Runtime* runtime() const { return runtime_.get(); }
  ui::Window* window() const { return window_.get(); }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
  const std::shared_ptr<LogCaptureSink>& log_capture_sink() const { return log_capture_sink_; }
  bool closing() const { return closing_.load(std::memory_order_acquire); }
  bool launch_watcher_running() const { return launch_watcher_.joinable(); }

 protected:
  // A tool mode that failed makes the program's exit code 1 (the launcher judges these runs by
  // their exit code); the quit itself stays deferred.
  void SetToolModeFailed() { tool_mode_failed_ = true; }
  ResumeCallback MakeResumeCallback();

 private:
  void SetupOverlays(ui::Presenter* presenter, ui::ImmediateDrawer* immediate_drawer);
  void ToggleDialog(int which);
  void RegisterOptionWatchers();
  void UnregisterOptionWatchers();
  void PostedLaunch();
  void LaunchWatcher(system::object_ref<system::XThread> thread);
  bool InputActive();
  void RequestQuitFromPrompt();
  bool WriteAchievementCacheOnly();
  bool InstallContentOnly(const std::string& package_text);
  std::unique_ptr<Runtime> MakeToolRuntime(RuntimeConfig& config) const;

  PPCImageInfo image_info_;
  PathConfig path_config_;
  RuntimeConfig runtime_config_;
  std::filesystem::path game_data_root_;
  std::filesystem::path user_data_root_;
  std::filesystem::path update_data_root_;
  std::filesystem::path cache_root_;
  std::filesystem::path metadata_root_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<ui::Window> window_;
  std::thread launch_watcher_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<ui::ImmediateDrawer> immediate_drawer_;
  std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;
  std::shared_ptr<LogCaptureSink> log_capture_sink_;
  std::unique_ptr<ui::DebugOverlayDialog> debug_overlay_;
  std::unique_ptr<ui::ConsoleDialog> console_;
  std::unique_ptr<ui::SettingsDialog> settings_;
  std::unique_ptr<ui::AchievementsOverlayDialog> achievements_overlay_;
  std::shared_ptr<ui::AchievementNotificationDialog> achievement_toast_;
  uint64_t achievement_callback_id_ = 0;
  std::function<ui::FrameStats()> frame_stats_provider_;
  std::filesystem::path config_file_;

  std::vector<uint64_t> option_watcher_ids_;
  bool launch_posted_ = false;
  bool tool_mode_failed_ = false;
};

}  // namespace rex
