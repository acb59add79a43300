#pragma once
// A real launcher window for the UI tests: SDL, the UI device, an ImGui context with the
// launcher's fonts and backends, and frames drawn into a full-window ImGui window and read back
// before they are presented. Screenshots go to a folder under the system's temp folder.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "launcher/app/device.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "platform/os/sdl_subsystems.h"

namespace launcher_test {

namespace ui = launcher::ui;

inline std::filesystem::path ScreenshotFolder() {
  auto folder = std::filesystem::temp_directory_path() / "larkmoor_launcher_app_ui_screenshots";
  std::filesystem::create_directories(folder);
  return folder;
}

struct Frame {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

class WindowTest : public ::testing::Test {
 protected:
  // The window's size in pixels when it opens.
  virtual int InitialWidth() const { return 320; }
  virtual int InitialHeight() const { return 200; }

  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(larkmoor::os::StartSdlSubsystems(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD))
        << SDL_GetError();
    window_ = SDL_CreateWindow("Larkmoor Launcher test", InitialWidth(), InitialHeight(), 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(launcher::CreateDevice(window_));
    ASSERT_NE(launcher::Device(), nullptr);
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // As the launcher has it once the gamepad may navigate.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ASSERT_TRUE(ui::LoadFonts());
    ASSERT_TRUE(launcher::InitImGuiBackends(window_));
    ui::SetScale(1);
  }
  void TearDown() override {
    ui::ReleaseTextures();
    if (context_) {
      launcher::ShutdownImGuiBackends();
      ImGui::DestroyContext(context_);
    }
    launcher::ReleaseDevice();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // One frame: the body draws into a full-window ImGui window; the frame is read back before
  // it is presented.
  Frame Draw(const std::function<void()>& body, bool present = true) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      // Tests run side by side on one screen: which window has the focus is not theirs to
      // decide, and ImGui drops held keys when its window loses it.
      if (event.type == SDL_EVENT_WINDOW_FOCUS_LOST ||
          event.type == SDL_EVENT_WINDOW_FOCUS_GAINED) {
        continue;
      }
      ImGui_ImplSDL3_ProcessEvent(&event);
    }
    launcher::NewImGuiFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
    launcher::ClearBackBuffer(0xFF0C0D0E);
    launcher::RenderImGui(ImGui::GetDrawData());
    Frame frame;
    EXPECT_TRUE(launcher::ReadBackBuffer(&frame.rgba, &frame.width, &frame.height));
    if (present) launcher::Present();
    return frame;
  }

  SDL_Window* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

}  // namespace launcher_test
