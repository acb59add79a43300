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

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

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

namespace {

// The window's picture as the presenter last painted it, as RGB rows.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // Pixels that are not black within a rectangle.
  size_t Lit(int x0, int y0, int x1, int y1) const {
    size_t lit = 0;
    for (int y = y0; y < std::min(y1, height); ++y) {
      for (int x = x0; x < std::min(x1, width); ++x) {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        lit += (p[0] | p[1] | p[2]) != 0;
      }
    }
    return lit;
  }
};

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
    for (bool down : {true, false}) {
      SDL_Event event{};
      event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
      event.key.windowID = SDL_GetWindowID(window_->sdl_window());
      event.key.key = key;
      event.key.down = down;
      ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
    }
  }

  // The presenter's last painted picture; empty when it has not painted.
  Picture Read() {
    Picture picture;
    SDL_Renderer* renderer = SDL_GetRenderer(window_->sdl_window());
    if (!renderer) return picture;
    SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
    if (!shot) return picture;
    SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24);
    SDL_DestroySurface(shot);
    if (!rgb) return picture;
    picture.width = rgb->w;
    picture.height = rgb->h;
    picture.rgb.resize(size_t(rgb->w) * rgb->h * 3);
    for (int y = 0; y < rgb->h; ++y) {
      const auto* row = static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * rgb->pitch;
      std::copy(row, row + size_t(rgb->w) * 3, picture.rgb.begin() + size_t(y) * rgb->w * 3);
    }
    SDL_DestroySurface(rgb);
    return picture;
  }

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
  Picture picture = PumpUntil([](const Picture& p) { return p.Lit(0, 0, p.width, p.height) == 0; });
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
  EXPECT_EQ(stbi_write_png("gpu_plugin_overlays.png", w, h, 3, picture.rgb.data(), w * 3), 1);
  console_.reset();

  // F3 again closes it: the frame is black once more.
  PressKey(SDLK_F3);
  PumpUntil([](const Picture& p) { return p.Lit(0, 0, p.width, p.height) == 0; });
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
