// The stand-in plug-in's presenter on a real window under Xvfb, wired as the application frame
// wires a graphics system (immediate drawer from the provider, ImGui drawer, window presenter):
// the SDK's overlays appear over the black frame and their key bindings open and close them.
// The screenshot is saved as gpu_plugin_overlays.png.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/dialogs.h"
#include "platform/runtime/gpu_plugin.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/log_capture_sink.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/presenter.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"
#include "tests/gpu_plugin/window_picture.h"

namespace {

using Picture = gpu_plugin_test::WindowPicture;

// Routes the window's keys to the bindings, as the application frame's input listener does.
class BindingListener final : public rex::ui::WindowInputListener {
 public:
  bool OnKeyDown(rex::ui::KeyEvent& e) override { return rex::ui::ProcessKeyEvent(e); }
};

class StandInOverlaysUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    ASSERT_TRUE(context_.Initialize());
    system_ = rex::system::LoadGpuPlugin("xenos", "any");
    ASSERT_NE(system_, nullptr);
    ASSERT_EQ(system_->SetupPresentation(context_), 0u);
    window_ = rex::ui::Window::Create(context_, "stand-in overlays", 640, 360);
    ASSERT_NE(window_, nullptr);
    window_->AddInputListener(&bindings_, 0);
    ASSERT_TRUE(window_->Open());
    rex::ui::Presenter* presenter = system_->presenter();
    ASSERT_NE(presenter, nullptr);
    ASSERT_NE(system_->provider(), nullptr);
    immediate_ = system_->provider()->CreateImmediateDrawer();
    ASSERT_NE(immediate_, nullptr);
    immediate_->SetPresenter(presenter);
    imgui_ = std::make_unique<rex::ui::ImGuiDrawer>(window_.get(), 64);
    imgui_->SetPresenter(presenter);
    imgui_->SetImmediateDrawer(immediate_.get());
    window_->SetPresenter(presenter);
    ASSERT_TRUE(rex::ui::RegisterBind(
        "bind_debug_overlay", "F3", "Toggle debug overlay",
        [this] {
          if (overlay_) {
            overlay_.reset();
          } else {
            overlay_ = std::make_unique<rex::ui::DebugOverlayDialog>(imgui_.get(), [] {
              return rex::ui::FrameStats{60.0, 16.7, 42};
            });
          }
        },
        true));
  }
  void TearDown() override {
    rex::ui::UnregisterBind("bind_debug_overlay");
    overlay_.reset();
    console_.reset();
    // The application frame's order at shutdown.
    if (imgui_) {
      imgui_->SetPresenter(nullptr);
      imgui_->SetImmediateDrawer(nullptr);
      imgui_.reset();
    }
    if (immediate_) immediate_->SetPresenter(nullptr);
    immediate_.reset();
    if (window_) window_->SetPresenter(nullptr);
    window_.reset();
    system_.reset();
  }

  void PressKey(SDL_Keycode key) {
    ASSERT_TRUE(gpu_plugin_test::PushKey(window_->sdl_window(), key)) << SDL_GetError();
  }
  Picture Read() { return gpu_plugin_test::ReadWindowPicture(window_->sdl_window()); }

  // Runs the UI thread's events and posted paints until `done` holds of the picture (generous
  // deadline: the machine may be loaded).
  Picture PumpUntil(const std::function<bool(const Picture&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Picture picture;
    while (std::chrono::steady_clock::now() < deadline) {
      context_.PumpEvents();
      picture = Read();
      if (picture.width > 0 && done(picture)) return picture;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the picture never showed what the test waited for";
    return picture;
  }

  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::system::IGraphicsSystem> system_;
  std::unique_ptr<rex::ui::Window> window_;
  BindingListener bindings_;
  std::unique_ptr<rex::ui::ImmediateDrawer> immediate_;
  std::unique_ptr<rex::ui::ImGuiDrawer> imgui_;
  std::unique_ptr<rex::ui::DebugOverlayDialog> overlay_;
  std::unique_ptr<rex::ui::ConsoleDialog> console_;
};

TEST_F(StandInOverlaysUiTest, KeyBindingsOpenAndCloseOverlaysOverTheBlankFrame) {
  // The frame alone: painted, and black.
  Picture picture = PumpUntil([](const Picture& p) { return p.LitAll() == 0; });
  const int w = picture.width, h = picture.height;
  ASSERT_GT(w, 0);

  // F3 opens the debug overlay in the top-left corner; the rest of the frame stays black.
  PressKey(SDLK_F3);
  picture =
      PumpUntil([](const Picture& p) { return p.Lit(0, 0, p.width / 3, p.height / 3) > 500; });
  EXPECT_NE(overlay_, nullptr);
  EXPECT_EQ(picture.Lit(w / 2, h / 2, w, h), 0u);

  // The console, drawn together with it, shows lines logged before it opened.
  auto sink = std::make_shared<rex::LogCaptureSink>();
  rex::AddSink(sink);
  rex::LogInfo(rex::CoreLogCategory(), "[startup] Game files: assets");
  console_ = std::make_unique<rex::ui::ConsoleDialog>(imgui_.get(), sink);
  picture =
      PumpUntil([](const Picture& p) { return p.Lit(0, p.height / 2, p.width, p.height) > 2000; });
  ASSERT_EQ(picture.width, w);
  EXPECT_TRUE(picture.SavePng("gpu_plugin_overlays.png"));
  console_.reset();

  // F3 again closes it: the frame is black once more.
  PressKey(SDLK_F3);
  PumpUntil([](const Picture& p) { return p.LitAll() == 0; });
  EXPECT_EQ(overlay_, nullptr);
}

// Once host rendering is turned off (another renderer takes the window) the presenter lets go of
// the window's renderer and paints no more.
TEST_F(StandInOverlaysUiTest, TurningHostRenderingOffReleasesTheWindow) {
  PumpUntil([](const Picture& p) { return p.width > 0; });
  ASSERT_TRUE(system_->TurnOffHostRendering());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (SDL_GetRenderer(window_->sdl_window()) && std::chrono::steady_clock::now() < deadline) {
    context_.PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(SDL_GetRenderer(window_->sdl_window()), nullptr);
}

}  // namespace
