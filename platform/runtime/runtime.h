#pragma once
// The runtime object in place of the SDK runtime's rex::Runtime: owns guest memory, the guest
// function table, the kernel state and the systems the application hands it; loads the title's
// executable and prepares its main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/audio_system.h"
#include "platform/runtime/function_dispatcher.h"
#include "platform/runtime/function_table.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/input_system.h"
#include "platform/runtime/ppc_image_info.h"
#include "platform/runtime/xex.h"
#include "platform/runtime/xobject.h"

namespace rex::ui {
class WindowedAppContext;
class Window;
class ImGuiDrawer;
}  // namespace rex::ui

namespace rex::memory {
class Memory;
}  // namespace rex::memory

namespace rex::system {
class KernelState;
class XThread;
}  // namespace rex::system

namespace rex {

class Runtime;

// The five data roots and the configuration file.
struct PathConfig {
  std::filesystem::path game_data_root;
  std::filesystem::path user_data_root;
  std::filesystem::path update_data_root;
  std::filesystem::path cache_root;
  std::filesystem::path metadata_root;
  std::filesystem::path config_file;
};

struct RuntimeConfig {
  std::unique_ptr<system::IGraphicsSystem> graphics_system;  // passes into the runtime
  std::string gpu_plugin_name;
  std::function<std::unique_ptr<system::IAudioSystem>(runtime::FunctionDispatcher*)>
      audio_system_factory;
  std::function<std::unique_ptr<system::IInputSystem>(bool tool_mode)> input_system_factory;
  std::function<void(Runtime*, system::KernelState*)> kernel_initializer;
  bool tool_mode = false;  // true in the one-shot tool modes
};

class Runtime {
 public:
  Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
          std::filesystem::path update_data_root, std::filesystem::path cache_root,
          std::filesystem::path metadata_root);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Reserves guest memory, lays out the function table from the image's mapping table, creates
  // the kernel state and the systems of the configuration. A console status (printed "{:08X}"
  // by callers); a second call fails.
  uint32_t Setup(const PPCImageInfo& image, RuntimeConfig config);
  // The same without generated code (the tool modes): no function table, so images load and
  // their data can be read, but no guest code runs.
  uint32_t Setup(RuntimeConfig config);

  // Loads "game:\..." (or "d:\...") from the game data root: parses the XEX2 header, copies the
  // base file into guest memory and takes the title id. When achievement data lies beside the
  // executable ("<name>.achievements.toml") the achievement list is read and written under the
  // user data root. A console status and a log line on failure; nothing is loaded then.
  uint32_t LoadXexImage(std::string_view guest_path);

  // The title's main thread, created suspended at the image's entry point; empty when no image
  // is loaded or the thread cannot be made.
  system::object_ref<system::XThread> PrepareModuleLaunch();

  // The host file of a guest path: "game:\a\b" and "d:\a\b" under the game data root.
  std::filesystem::path ResolveGuestPath(std::string_view guest_path) const;

  memory::Memory* memory() const { return memory_.get(); }
  system::KernelState* kernel_state() const { return kernel_state_.get(); }
  system::IGraphicsSystem* graphics_system() const { return graphics_system_.get(); }
  system::IAudioSystem* audio_system() const { return audio_system_.get(); }
  system::IInputSystem* input_system() const { return input_system_.get(); }
  runtime::FunctionTable* function_table() { return &function_table_; }
  runtime::FunctionDispatcher* function_dispatcher() const { return dispatcher_.get(); }
  // The image description given to Setup; null before, or when Setup had none.
  const PPCImageInfo* image_info() const { return has_image_ ? &image_ : nullptr; }
  const XexHeader* xex_header() const { return xex_ ? &*xex_ : nullptr; }
  const std::string& gpu_plugin_name() const { return gpu_plugin_name_; }
  bool tool_mode() const { return tool_mode_; }

  const std::filesystem::path& game_data_root() const { return game_data_root_; }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }
  const std::filesystem::path& update_data_root() const { return update_data_root_; }
  const std::filesystem::path& cache_root() const { return cache_root_; }
  const std::filesystem::path& metadata_root() const { return metadata_root_; }

  // The application's objects the runtime's systems may use; not owned.
  ui::WindowedAppContext* app_context() const { return app_context_; }
  void set_app_context(ui::WindowedAppContext* context) { app_context_ = context; }
  ui::Window* display_window() const { return display_window_; }
  void set_display_window(ui::Window* window) { display_window_ = window; }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_; }
  void set_imgui_drawer(ui::ImGuiDrawer* drawer) { imgui_drawer_ = drawer; }

 private:
  std::filesystem::path game_data_root_;
  std::filesystem::path user_data_root_;
  std::filesystem::path update_data_root_;
  std::filesystem::path cache_root_;
  std::filesystem::path metadata_root_;

  uint32_t SetupWith(const PPCImageInfo* image, RuntimeConfig config);

  bool setup_ = false;
  bool has_image_ = false;
  bool tool_mode_ = false;
  PPCImageInfo image_{};
  std::string gpu_plugin_name_;
  std::unique_ptr<memory::Memory> memory_;
  runtime::FunctionTable function_table_;
  std::unique_ptr<system::KernelState> kernel_state_;
  std::unique_ptr<runtime::FunctionDispatcher> dispatcher_;
  std::unique_ptr<system::IGraphicsSystem> graphics_system_;
  std::unique_ptr<system::IAudioSystem> audio_system_;
  std::unique_ptr<system::IInputSystem> input_system_;
  std::optional<XexHeader> xex_;

  ui::WindowedAppContext* app_context_ = nullptr;
  ui::Window* display_window_ = nullptr;
  ui::ImGuiDrawer* imgui_drawer_ = nullptr;
};

}  // namespace rex
