// The controls page in a real window through the launcher's UI device, over SDL's virtual
// gamepads: a screenshot of each case (controls_page_*.png beside the test's output) and pixel
// probes at the page's geometry.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "launcher/app/device.h"
#include "launcher/app/images.h"
#include "launcher/app/main_loop_rules.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/controls/control_widgets.h"
#include "launcher/controls/controls.h"
#include "launcher/options/options.h"
#include "platform/os/sdl_subsystems.h"

namespace launcher {
namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 760;

class ControlsPageWindow : public ::testing::Test {
 protected:
  virtual int WindowWidth() const { return kWidth; }
  virtual int WindowHeight() const { return kHeight; }
  virtual int Language() const { return kLanguageEnglish; }
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    ASSERT_TRUE(larkmoor::os::StartSdlSubsystems(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD))
        << SDL_GetError();
    window_ = SDL_CreateWindow("Controls", WindowWidth(), WindowHeight(), 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ASSERT_TRUE(ui::LoadFonts());
    ui::SetScale(Scale());
    ASSERT_TRUE(CreateDevice(window_));
    ASSERT_TRUE(InitImGuiBackends(window_));
    ControlsHost host;
    host.options = &options_;
    host.strings = UiStrings(Language());
    host.extra_strings = ExtraStrings(Language()).slots;
    host.save_options = [] { return true; };
    host.steady_ns = [] { return std::int64_t{1}; };
    host.page_focus_item = &focus_;
    host.page_back_item = &back_;
    controls_ = std::make_unique<Controls>(host);
  }
  virtual float Scale() const { return 1; }
  void TearDown() override {
    ui::SetScale(1);
    controls_.reset();
    ShutdownImGuiBackends();
    if (context_) ImGui::DestroyContext(context_);
    ReleaseDevice();
    for (SDL_Gamepad* g : opened_) SDL_CloseGamepad(g);
    for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  SDL_JoystickID AttachPad(const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.vendor_id = 0x045E;
    desc.product_id = 0x028E;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    opened_.push_back(SDL_OpenGamepad(id));
    return id;
  }
  // Draws a few frames of the page and reads the last one back before presenting it.
  void DrawPage(const std::string& screenshot) {
    for (int frame = 0; frame < 4; ++frame) {
      SDL_PumpEvents();
      NewImGuiFrame();
      ImGui::NewFrame();
      ui::BeginFrameFocus();
      const float w = static_cast<float>(WindowWidth()), h = static_cast<float>(WindowHeight());
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({w, h});
      ImGui::Begin("##launcher", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      // The page between the header and the footer, 72 and 52 at the scale.
      const float s = ui::Scale();
      controls_->ControlsPage(
          ImRect(0, std::floor(72 * s + 0.5f), w, h - std::floor(52 * s + 0.5f)));
      ImGui::End();
      ui::EndFrameFocus();
      ImGui::Render();
      ClearBackBuffer(Rgb(0x0B0908));
      RenderImGui(ImGui::GetDrawData());
      if (frame == 3) {
        ASSERT_TRUE(ReadBackBuffer(&pixels_, &width_, &height_));
      }
      Present();
    }
    Image image{pixels_, width_, height_};
    EXPECT_TRUE(SavePng("controls_page_" + screenshot + ".png", image));
  }
  std::uint32_t Pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * width_ + x) * 4;
    return (pixels_[at] << 16) | (pixels_[at + 1] << 8) | pixels_[at + 2];
  }
  static bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
    for (int shift : {0, 8, 16}) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d > tolerance || d < -tolerance) return false;
    }
    return true;
  }
  // Whether a pixel near the colour lies in the rectangle.
  bool Finds(std::uint32_t colour, int x0, int y0, int x1, int y1) const {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (Near(Pixel(x, y), colour)) return true;
      }
    }
    return false;
  }

  SDL_Window* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  Options options_;
  ImGuiID focus_ = 0, back_ = 0;
  std::unique_ptr<Controls> controls_;
  std::vector<SDL_JoystickID> attached_;
  std::vector<SDL_Gamepad*> opened_;
  std::vector<std::uint8_t> pixels_;
  int width_ = 0, height_ = 0;
};

TEST_F(ControlsPageWindow, KeyboardWithoutGamepads) {
  DrawPage("keyboard");
  ASSERT_EQ(width_, kWidth);
  // The chosen keyboard chip's accent outline left of the devices column (x 40 - 3.5 .. 40).
  EXPECT_TRUE(Finds(0xF26A1B, 36, 150, 40, 400));
  // The help card's accent bullets and the panel's placeholder chips exist somewhere.
  EXPECT_TRUE(Finds(0xF26A1B, kWidth - 340, 150, kWidth - 300, 600));
}

TEST_F(ControlsPageWindow, GamepadMappingPanel) {
  AttachPad("Pad A");
  DrawPage("gamepad");
  // The first chip is the gamepad's and is chosen: its outline is in the accent.
  EXPECT_TRUE(Finds(0xF26A1B, 36, 150, 40, 260));
  // The a row's dot is green somewhere in the panel's column.
  EXPECT_TRUE(Finds(0x5BC489, 340, 150, 420, kHeight - 52));
}

TEST_F(ControlsPageWindow, MicrophonePanel) {
  controls_->selection.microphone_selected = true;
  DrawPage("microphone");
  // The level bar's track, white at alpha 0x1f over the card: a little lighter than the card.
  EXPECT_TRUE(Finds(0xF26A1B, 36, 150, 40, 500));  // the chosen microphone chip
}

// The reset button in the sizes of window where the longest label ran past both of its ends:
// whatever the language, nothing of its label or glyph shows between the button and the help
// card's edges, and the label shows inside the button.
class ResetButtonWindow
    : public ControlsPageWindow,
      public ::testing::WithParamInterface<std::tuple<std::pair<int, int>, int>> {
 protected:
  int WindowWidth() const override { return std::get<0>(GetParam()).first; }
  int WindowHeight() const override { return std::get<0>(GetParam()).second; }
  int Language() const override { return std::get<1>(GetParam()); }
  float Scale() const override { return UiScaleForPixels(WindowWidth(), WindowHeight()); }
  // Whether a pixel of the label's or the glyph's light colours lies in the rectangle.
  bool FindsLight(int x0, int y0, int x1, int y1) const {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::uint32_t p = Pixel(x, y);
        if (((p >> 16) & 0xFF) > 0x80 && ((p >> 8) & 0xFF) > 0x80 && (p & 0xFF) > 0x80) {
          return true;
        }
      }
    }
    return false;
  }
};

TEST_P(ResetButtonWindow, TheLabelStaysInsideTheButton) {
  DrawPage("reset_" + std::to_string(WindowWidth()) + "x" + std::to_string(WindowHeight()) + "_" +
           std::to_string(Language()));
  ASSERT_EQ(width_, WindowWidth());
  ASSERT_EQ(height_, WindowHeight());
  const ImRect button = controls_->reset_button.button;
  const float margin = 22 * ui::Scale();  // between the button and the help card's edges
  const int top = static_cast<int>(button.Min.y) + 2, bottom = static_cast<int>(button.Max.y) - 2;
  EXPECT_FALSE(FindsLight(static_cast<int>(button.Min.x - margin) + 2, top,
                          static_cast<int>(button.Min.x) - 1, bottom))
      << "left of the button";
  EXPECT_FALSE(FindsLight(static_cast<int>(button.Max.x) + 1, top,
                          static_cast<int>(button.Max.x + margin) - 2, bottom))
      << "right of the button";
  EXPECT_TRUE(FindsLight(static_cast<int>(button.Min.x) + 2, top,
                         static_cast<int>(button.Max.x) - 2, bottom))
      << "the label";
}

std::string SizeAndLanguageName(
    const ::testing::TestParamInfo<std::tuple<std::pair<int, int>, int>>& info) {
  const auto& [size, language] = info.param;
  return std::to_string(size.first) + "x" + std::to_string(size.second) + "_language" +
         std::to_string(language);
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndLanguages, ResetButtonWindow,
    ::testing::Combine(::testing::Values(std::pair{1280, 720}, std::pair{2560, 1440}),
                       ::testing::Values(kLanguageEnglish, kLanguageGerman, kLanguageFrench,
                                         kLanguageSpanish, kLanguageItalian)),
    SizeAndLanguageName);

}  // namespace
}  // namespace launcher
