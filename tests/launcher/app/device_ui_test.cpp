// The UI device in a real window: clearing, textures drawn 1:1 through ImGui's backend and read
// back, swap-chain remakes and resizes, presenting; the kit's icons and pictures drawn for real.
// Screenshots go to a folder under the system's temp folder, printed by the tests.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/device.h"
#include "launcher/app/images.h"
#include "launcher/app/run_log.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "platform/os/child_process.h"
#include "platform/os/ui_device.h"
#include "tests/launcher/app/test_support.h"
#include "tests/launcher/app/window_support.h"
#include "tests/support/xwd.h"

namespace ui = launcher::ui;

namespace {

using launcher_test::Frame;
using launcher_test::ScreenshotFolder;
using Device = launcher_test::WindowTest;

constexpr uint8_t kTexels[3 * 2 * 4] = {
    255, 0,   0, 255, 0, 255, 0,   255, 0,   0,   255, 255,
    255, 255, 0, 255, 0, 255, 255, 255, 200, 100, 50,  255,
};

void ExpectTexelsAt(const Frame& frame, int x0, int y0, const char* when) {
  ASSERT_GE(frame.width, x0 + 3) << when;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = frame.At(x0 + x, y0 + y);
      const uint8_t* t = &kTexels[(y * 3 + x) * 4];
      EXPECT_EQ(p[0], t[0]) << when << " at " << x << "," << y;
      EXPECT_EQ(p[1], t[1]) << when << " at " << x << "," << y;
      EXPECT_EQ(p[2], t[2]) << when << " at " << x << "," << y;
    }
  }
}

#if !defined(_WIN32)
// The screen as RGBA rows from an `xwd` dump of the root window (TrueColor, 24 or 32 bits).
bool CaptureScreen(const std::filesystem::path& dump_file, Frame* screen) {
  const char* display = std::getenv("DISPLAY");
  if (!display) return false;
  // The dump goes to its own file (-out); what xwd says goes to another.
  larkmoor::os::ChildProcessOptions options;
  std::filesystem::path said = dump_file;
  said += ".txt";
  options.output_file = said;
  const std::vector<std::string> arguments = {"-root", "-silent", "-display",
                                              display, "-out",    dump_file.string()};
  auto child = larkmoor::os::ChildProcess::Start("/usr/bin/xwd", arguments, options);
  uint32_t code = 1;
  const bool ran = child && child->Wait(std::chrono::seconds(30), &code) && code == 0;
  std::ifstream said_in(said, std::ios::binary);
  const std::string words((std::istreambuf_iterator<char>(said_in)),
                          std::istreambuf_iterator<char>());
  said_in.close();
  std::filesystem::remove(said);
  if (!ran) {
    std::printf("xwd failed (%u): %s\n", code, words.c_str());
    return false;
  }
  std::ifstream in(dump_file, std::ios::binary);
  const std::vector<uint8_t> dump((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const larkmoor_test::XwdImage image = larkmoor_test::DecodeXwd(dump);
  if (image.empty()) return false;
  screen->width = static_cast<int>(image.width);
  screen->height = static_cast<int>(image.height);
  screen->rgba.assign(size_t{image.width} * image.height * 4, 255);
  for (size_t i = 0; i < size_t{image.width} * image.height; ++i) {
    std::copy_n(&image.rgb[i * 3], 3, &screen->rgba[i * 4]);
  }
  return true;
}
#endif

}  // namespace

TEST_F(Device, ClearsAndDrawsATextureOneToOneAcrossRemakesAndResizes) {
  const ImTextureID texture = launcher::CreateTexture(kTexels, 3, 2);
  ASSERT_TRUE(texture);
  const auto body = [&] {
    ImGui::GetWindowDrawList()->AddImage(ImTextureRef(texture), {10, 10}, {13, 12});
  };
  Frame frame = Draw(body);
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 200);
  // The clear colour in ImGui's packing: red 14, green 13, blue 12.
  EXPECT_EQ(frame.At(100, 100)[0], 14);
  EXPECT_EQ(frame.At(100, 100)[1], 13);
  EXPECT_EQ(frame.At(100, 100)[2], 12);
  ExpectTexelsAt(frame, 10, 10, "first frame");

  launcher::RecreateSwapChain("a test");
  ExpectTexelsAt(Draw(body), 10, 10, "after the remake");

  SDL_SetWindowSize(window_, 400, 260);
  SDL_SyncWindow(window_);
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  launcher::ResizeSwapChain(width, height);
  launcher::ResizeSwapChain(0, 0);  // minimised: nothing happens
  Frame resized = Draw(body);
  Frame again = Draw(body);  // the backend follows the new size from the next frame on
  EXPECT_EQ(again.width, width);
  EXPECT_EQ(again.height, height);
  ExpectTexelsAt(again, 10, 10, "after the resize");
  launcher::SavePng(ScreenshotFolder() / "device_texture.png",
                    {again.rgba, again.width, again.height});
  launcher::ReleaseTexture(texture);
  launcher::ReleaseTexture(ImTextureID{});  // nothing
}

TEST_F(Device, CreateTextureRefusesEmptySizes) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_FALSE(launcher::CreateTexture(pixel, 0, 1));
  EXPECT_FALSE(launcher::CreateTexture(pixel, 1, -1));
  EXPECT_FALSE(launcher::CreateTexture(pixel, -1, 0));
  const ImTextureID one = launcher::CreateTexture(pixel, 1, 1);
  EXPECT_TRUE(one);
  launcher::ReleaseTexture(one);
}

TEST_F(Device, PresentsSixtyFramesOnScreen) {
  // Away from the other tests' windows, which open in the middle of the screen.
  SDL_SetWindowPosition(window_, 40, 40);
  SDL_RaiseWindow(window_);
  SDL_SyncWindow(window_);
  const ImTextureID texture = launcher::CreateTexture(kTexels, 3, 2);
  Frame last;
  for (int i = 0; i < 60; ++i) {
    last = Draw([&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      list->AddRectFilled({40, 40}, {280, 160}, 0xFF1B6AF2, 12);
      ui::DrawText({5, 28, 0.05f}, {60, 70}, 0xFF020B1A, "LARKMOOR");
      list->AddImage(ImTextureRef(texture), {10, 10}, {40, 30});
    });
  }
  EXPECT_EQ(last.At(150, 150)[0], 0xF2);
  EXPECT_EQ(last.At(150, 150)[1], 0x6A);
  EXPECT_EQ(last.At(150, 150)[2], 0x1B);
  const auto shot = ScreenshotFolder() / "device_frames.png";
  EXPECT_TRUE(launcher::SavePng(shot, {last.rgba, last.width, last.height}));
  std::printf("screenshot: %s\n", shot.string().c_str());
#if !defined(_WIN32)
  // The window as the screen shows it. Other tests' windows may cover it for a moment: it is
  // raised and looked at again a few times.
  Frame screen;
  bool shown = false;
  for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
    SDL_RaiseWindow(window_);
    SDL_PumpEvents();
    SDL_Delay(200);
    Draw([&] { ImGui::GetWindowDrawList()->AddRectFilled({40, 40}, {280, 160}, 0xFF1B6AF2, 12); });
    const auto dump = ScreenshotFolder() / "device_screen.xwd";
    // xwd itself can fail while other tests' windows come and go: that is one more attempt.
    const bool captured = CaptureScreen(dump, &screen);
    std::filesystem::remove(dump);
    if (!captured) continue;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    const uint8_t* p = screen.At(std::clamp(x + 150, 0, screen.width - 1),
                                 std::clamp(y + 100, 0, screen.height - 1));
    shown = p[0] == 0xF2 && p[1] == 0x6A && p[2] == 0x1B;
  }
  if (screen.width > 0) {
    EXPECT_TRUE(launcher::SavePng(ScreenshotFolder() / "device_screen.png",
                                  {screen.rgba, screen.width, screen.height}));
  }
  EXPECT_TRUE(shown) << "the window's accent rectangle is not on the screen";
#endif
  launcher::ReleaseTexture(texture);
}

// Every built-in icon rasterises to something visible at 24 px.
TEST_F(Device, EveryIconRastersAtTwentyFourPixels) {
  const Frame frame = Draw([] {
    for (int icon = 1; icon <= 43; ++icon) {
      const int col = (icon - 1) % 9, row = (icon - 1) / 9;
      ui::DrawIcon(icon, {4.0f + col * 34, 4.0f + row * 34}, 24, 0xFFFFFFFF, 2, false);
    }
  });
  for (int icon = 1; icon <= 43; ++icon) {
    const int col = (icon - 1) % 9, row = (icon - 1) / 9;
    int lit = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) lit += frame.At(4 + col * 34 + x, 4 + row * 34 + y)[0] > 128;
    }
    EXPECT_GT(lit, 8) << "icon " << icon;
  }
  EXPECT_EQ(ui::CachedTextureCount(), 43u);
  launcher::SavePng(ScreenshotFolder() / "icons.png", {frame.rgba, frame.width, frame.height});
}

TEST_F(Device, IconCacheKeys) {
  ImRect quad;
  const auto last_quad = [] {
    const ImDrawList* list = ImGui::GetWindowDrawList();
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int i = list->VtxBuffer.Size - 4; i < list->VtxBuffer.Size; ++i)
      box.Add(list->VtxBuffer[i].pos);
    return box;
  };
  Draw([&] {
    ui::DrawIcon(9, {10, 10}, 16, 0xFFFFFFFF);
    EXPECT_EQ(ui::CachedTextureCount(), 1u);
    ui::DrawIcon(9, {10, 10}, 16.2f, 0xFFFFFFFF);
    EXPECT_EQ(ui::CachedTextureCount(), 1u);  // both 16 px
    ui::DrawIcon(9, {10.4f, 10.6f}, 16.6f, 0xFFFFFFFF);
    EXPECT_EQ(ui::CachedTextureCount(), 2u);  // 17 px
    quad = last_quad();
    ui::DrawIcon(9, {10, 10}, 16, 0xFFFFFFFF, 2.004f);
    EXPECT_EQ(ui::CachedTextureCount(), 2u);
    ui::DrawIcon(9, {10, 10}, 16, 0xFFFFFFFF, 2.01f);
    EXPECT_EQ(ui::CachedTextureCount(), 3u);
    ui::DrawIcon(9, {10, 10}, 16, 0xFFFFFFFF, 2, true);
    EXPECT_EQ(ui::CachedTextureCount(), 4u);
    const int vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    ui::DrawIcon(0, {10, 10}, 16, 0xFFFFFFFF);
    ui::DrawIcon(44, {10, 10}, 16, 0xFFFFFFFF);
    EXPECT_EQ(ui::CachedTextureCount(), 4u);
    EXPECT_EQ(ImGui::GetWindowDrawList()->VtxBuffer.Size, vertices);
    ui::DrawIcon(9, {50, 50}, 0.3f, 0xFFFFFFFF);
    const ImRect tiny = last_quad();
    EXPECT_FLOAT_EQ(tiny.GetWidth(), 1);
    EXPECT_FLOAT_EQ(tiny.GetHeight(), 1);
  });
  // Snapped position, whole pixel size.
  EXPECT_FLOAT_EQ(quad.Min.x, 10);
  EXPECT_FLOAT_EQ(quad.Min.y, 11);
  EXPECT_FLOAT_EQ(quad.GetWidth(), 17);

  // At scale 2 the same design size is another pixel size.
  ui::SetScale(2);
  Draw([] { ui::DrawIcon(9, {10, 10}, 16, 0xFFFFFFFF); });
  EXPECT_EQ(ui::CachedTextureCount(), 6u);
  ui::ReleaseTextures();
  EXPECT_EQ(ui::CachedTextureCount(), 0u);
  // After the release the next frame makes what it draws again.
  const Frame frame = Draw([] { ui::DrawIcon(1, {10, 10}, 24, 0xFFFFFFFF, 2, true); });
  EXPECT_EQ(ui::CachedTextureCount(), 1u);
  EXPECT_GT(frame.At(10 + 24, 10 + 24)[0], 128);  // inside the 48 px play triangle
  ui::SetScale(1);
}

TEST_F(Device, SvgPictureIsASquareAtTheRectanglesTopLeft) {
  const char* body = "<circle cx='50' cy='50' r='50' fill='#FF0000'/>";
  ImRect drawn;
  const Frame frame = Draw([&] {
    ui::DrawSvg("red disc", body, 100, {20, 30, 60, 90}, false);
    const ImDrawList* list = ImGui::GetWindowDrawList();
    drawn = ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int i = list->VtxBuffer.Size - 4; i < list->VtxBuffer.Size; ++i)
      drawn.Add(list->VtxBuffer[i].pos);
    ui::DrawSvg("red disc", body, 100, {100, 30, 180, 110}, true);
  });
  EXPECT_FLOAT_EQ(drawn.Min.x, 20);
  EXPECT_FLOAT_EQ(drawn.Min.y, 30);
  EXPECT_FLOAT_EQ(drawn.GetWidth(), 40);
  EXPECT_FLOAT_EQ(drawn.GetHeight(), 40);
  EXPECT_EQ(ui::CachedTextureCount(), 2u);  // 40 px and 80 px
  EXPECT_GT(frame.At(40, 50)[0], 200);
  EXPECT_LT(frame.At(40, 75)[0], 40);  // below the square: background
}

TEST_F(Device, StagePictureFollowsAResizeAtMostEveryHundredMilliseconds) {
  const size_t before = ui::StageRasterizations();
  Draw([] { ui::DrawBackdropPicture(0, {0, 0, 300, 180}, {0.5f, 0.5f}); }, false);
  EXPECT_EQ(ui::StageRasterizations(), before + 1);
  // A stream of sizes, one per frame, for about 0.6 s.
  const auto start = std::chrono::steady_clock::now();
  int width = 200;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
    const float w = static_cast<float>(++width);
    Draw([&] { ui::DrawBackdropPicture(0, {0, 0, w, 180}, {0.5f, 0.5f}); }, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto streamed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
  const size_t during = ui::StageRasterizations() - before - 1;
  EXPECT_GE(width - 200, 5);  // many sizes were drawn
  EXPECT_LE(during, static_cast<size_t>(streamed_ms / 100 + 1));
  // The resize stops: the next frame after the pause makes it at the final size, then no more.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const float w = static_cast<float>(width);
  const size_t settled = ui::StageRasterizations();
  Draw([&] { ui::DrawBackdropPicture(0, {0, 0, w, 180}, {0.5f, 0.5f}); }, false);
  const bool remade = ui::StageRasterizations() == settled + 1;
  const bool already = ui::StageRasterizations() == settled;  // the last streamed one hit it
  EXPECT_TRUE(remade || already);
  const size_t final_count = ui::StageRasterizations();
  for (int i = 0; i < 3; ++i) {
    Draw([&] { ui::DrawBackdropPicture(0, {0, 0, w, 180}, {0.5f, 0.5f}); }, false);
  }
  EXPECT_EQ(ui::StageRasterizations(), final_count);
  // A new size after the pause is rasterised at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const size_t before_full = ui::StageRasterizations();
  const Frame frame = Draw([&] { ui::DrawBackdropPicture(0, {0, 0, 320, 200}, {0.5f, 0.5f}); });
  EXPECT_EQ(ui::StageRasterizations(), before_full + 1);
  launcher::SavePng(ScreenshotFolder() / "stage.png", {frame.rgba, frame.width, frame.height});
  // The picture's dark warm top and the orange pick in the middle.
  EXPECT_GT(frame.At(122, 87)[0], frame.At(122, 87)[2] + 60);
}

#if !defined(_WIN32)
// SDL's render-device events stand for Direct3D's lost device: the present after a loss reads
// DXGI_ERROR_DEVICE_REMOVED, and the run log gets one line for it however often it repeats.
TEST_F(Device, LostRenderDeviceIsLoggedOnce) {
  launcher_test::TempFolder temp;
  launcher::StartLog(temp.path());
  Draw([] {});
  SDL_Event lost{};
  lost.type = SDL_EVENT_RENDER_DEVICE_LOST;
  ASSERT_TRUE(SDL_PushEvent(&lost));
  EXPECT_EQ(larkmoor::os::UiDeviceRemovedReason(), 0x887A0005u);
  for (int i = 0; i < 3; ++i) Draw([] {});
  const auto messages =
      launcher_test::LogMessages(launcher::TheRunLog().folder() / "launcher_001.log");
  int lost_lines = 0;
  for (const std::string& m : messages) {
    lost_lines +=
        m == "SDL renderer: a present gave 0x887A0005, the device is lost (reason 0x887A0005)";
  }
  EXPECT_EQ(lost_lines, 1);
}
#endif

// The kit's controls side by side, for a person to look at; a few pixels checked.
TEST_F(Device, ControlsGallery) {
  SDL_SetWindowSize(window_, 640, 400);
  SDL_SyncWindow(window_);
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  launcher::ResizeSwapChain(width, height);
  bool on = true, off = false;
  std::string name = "Ada";
  Frame frame;
  for (int i = 0; i < 3; ++i) {
    frame = Draw([&] {
      ui::ButtonStyle primary;
      primary.text = {6, 18, 0.04f};
      primary.icon = 1;
      primary.iconFilled = true;
      ui::Button("##play", {20, 20}, primary, "PLAY");
      ui::ButtonStyle secondary;
      secondary.kind = ui::Secondary;
      secondary.text = {2, 16, 0};
      ui::Button("##quit", {160, 20}, secondary, "Quit");
      ui::ButtonStyle red = secondary;
      red.kind = ui::RedOutline;
      ui::Button("##remove", {260, 20}, red, "Remove");
      ui::Button("##off", {390, 20}, secondary, "Disabled", false);
      ui::Toggle("##on", {20, 90}, &on);
      ui::Toggle("##offt", {90, 90}, &off);
      ui::Toggle("##dis", {160, 90}, &on, false);
      ui::Link("##link", {240, 94}, "Open the logs folder", 14);
      ui::TextField("##name", {20, 140, 300, 188}, &name, 16, "Name");
      ui::DrawProgressBar({340, 150, 620, 158}, 0.24f, 0x1FFFFFFF, 0xFF1B6AF2);
      ui::DrawProgressRing({380, 230}, 24, 5, 0.65f, 0x1FFFFFFF, 0xFF1B6AF2);
      ui::DrawDashedRect({440, 200, 620, 260}, 0x66FFFFFF, 10, 6, 4);
      for (int style = 0; style < 4; ++style) {
        ui::SetGlyphStyle(style, "View");
        float x = 20;
        for (int hint = 0; hint < 7; ++hint) {
          ui::DrawGlyph(hint, {x, 210.0f + style * 40}, 28, false);
          x += ui::GlyphWidth(hint, 28) + 8;
        }
      }
      ui::SetGlyphStyle(0, "View");
      ui::GlyphButtonStyle glyph_button{0, 'A', {2, 16, 0}, 52, 24, 10, 24, 10};
      ui::GlyphButton("##continue", {340, 300}, glyph_button, "Continue");
    });
  }
  launcher::SavePng(ScreenshotFolder() / "controls.png", {frame.rgba, frame.width, frame.height});
  // The primary button's fill, the disabled button's fill and the progress bar's 24 %.
  EXPECT_EQ(frame.At(24, 60)[0], 0xF2);
  EXPECT_EQ(frame.At(24, 60)[2], 0x1B);
  EXPECT_EQ(frame.At(395, 60)[0], 0x2A);
  EXPECT_EQ(frame.At(400, 154)[0], 0xF2);  // 340 + 0.24 x 280 = 407
  EXPECT_NE(frame.At(410, 154)[0], 0xF2);
}

// What draws the UI in the run log: Direct3D 11's adapter and feature level (under Wine it
// reaches 11_0); on Linux the SDL renderer by its name, with no Direct3D feature level.
TEST_F(Device, CreationLogsWhatDrawsTheUi) {
  launcher_test::TempFolder temp;
  launcher::StartLog(temp.path());
  launcher::ShutdownImGuiBackends();
  launcher::ReleaseDevice();
  EXPECT_EQ(launcher::Device(), nullptr);
  ASSERT_TRUE(launcher::CreateDevice(window_));
  ASSERT_TRUE(launcher::InitImGuiBackends(window_));
  const auto messages =
      launcher_test::LogMessages(launcher::TheRunLog().folder() / "launcher_001.log");
  int found = 0;
  for (const std::string& m : messages) {
#if defined(_WIN32)
    found += m.starts_with("Direct3D 11: ") && m.ends_with(", feature level B000") &&
             m.size() > std::string_view("Direct3D 11: , feature level B000").size();
#else
    EXPECT_EQ(m.find("feature level"), std::string::npos) << m;
    EXPECT_EQ(m.find("Direct3D"), std::string::npos) << m;
    const std::string_view renderer = SDL_GetRendererName(SDL_GetRenderer(window_));
    found += m == "SDL renderer: " + std::string(renderer);
#endif
  }
  EXPECT_EQ(found, 1) << ::testing::PrintToString(messages);
  // The device works as before.
  const Frame frame = Draw([] {});
  EXPECT_EQ(frame.At(5, 5)[0], 14);
}
