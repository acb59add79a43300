// The ImGui drawer and the overlay dialogs on a real window: frames are built and handed to the
// immediate drawer, dialogs come and go, the quit prompt follows the controller.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer3.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/achievements.h"
#include "platform/runtime/dialogs.h"
#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/log_capture_sink.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/presenter.h"
#include "platform/runtime/quit_prompt.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"

namespace {

// Counts the frames and the ImGui windows drawn into them.
class CountingDrawer : public rex::ui::ImmediateDrawer {
 public:
  bool DrawsImGuiItself() const override { return true; }
  void DrawImGui(ImDrawData* data) override {
    ++frames;
    // Null draw data counts as an empty frame, so the frame counter still advances.
    last_lists = data ? data->CmdListsCount : 0;
    last_vertices = data ? data->TotalVtxCount : 0;
  }
  int frames = 0;
  int last_lists = 0;
  int last_vertices = 0;
};

// Draws the drawer's frames with SDL's software renderer into the window, as a presenter would.
class SdlRendererDrawer : public rex::ui::ImmediateDrawer {
 public:
  explicit SdlRendererDrawer(SDL_Renderer* renderer) : renderer_(renderer) {}
  bool DrawsImGuiItself() const override { return true; }
  void DrawImGui(ImDrawData* data) override {
    // The backend attaches itself to the current ImGui context, so its start waits for the first
    // frame, when the drawer's context is in use. A failed start leaves the flag false and is
    // tried again on the next frame.
    if (!initialized_) initialized_ = ImGui_ImplSDLRenderer3_Init(renderer_);
    ImGui_ImplSDLRenderer3_RenderDrawData(data, renderer_);
  }
  // Call this while both the context and the renderer are still alive. The backend finds its state
  // through the current context, so the given one is made current for the shutdown and the
  // previous one is put back. A second call does nothing.
  void Shutdown(ImGuiContext* context) {
    if (!initialized_) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui::SetCurrentContext(previous);
    initialized_ = false;
  }

 private:
  SDL_Renderer* renderer_;
  bool initialized_ = false;
};

// Works bit by bit on the reflected polynomial. The inversions at both ends cancel between calls,
// so passing an earlier result as crc continues it over more data. The mask 0 - (crc & 1) is all
// ones when the low bit is set and zero otherwise, which replaces a branch.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG of RGBA rows, with stored (uncompressed) deflate blocks: small code, any viewer opens it.
bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<uint8_t>& rgba) {
  // Each row becomes one filter byte plus width * 4 bytes, so a 640 by 360 picture gives 2561 *
  // 360 = 921960 bytes.
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), rgba.begin() + size_t(y) * width * 4,
               rgba.begin() + size_t(y + 1) * width * 4);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  // A stored block holds at most 65535 bytes: 921960 bytes make 14 full blocks and a last one of
  // 4470. The pos == 0 test lets empty input still produce its one final block, and the break on n
  // == 0 then ends the loop, since pos would never move.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    z.push_back(pos + n == raw.size() ? 1 : 0);
    // Length and its complement, both low byte first: 4470 is 0x1176 and gives 76 11 89 EE.
    z.push_back(n & 0xFF), z.push_back(n >> 8), z.push_back(~n & 0xFF),
        z.push_back((~n >> 8) & 0xFF);
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
    if (n == 0) break;
  }
  uint32_t a = 1, b = 0;
  // Adler-32 of the uncompressed bytes, filter bytes included. Reducing at every step keeps both
  // sums far from overflow. Unlike the block lengths, it is stored high byte first.
  for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  const uint32_t adler = (b << 16) | a;
  for (int i = 3; i >= 0; --i) z.push_back(uint8_t(adler >> (8 * i)));
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The length counts the body alone, while the CRC covers the type and the body, so the two are
  // joined before the CRC is taken.
  auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = uint32_t(body.size());
    for (int i = 3; i >= 0; --i) png.push_back(uint8_t(n >> (8 * i)));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    const uint32_t crc = Crc32(typed.data(), typed.size());
    for (int i = 3; i >= 0; --i) png.push_back(uint8_t(crc >> (8 * i)));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {uint32_t(width), uint32_t(height)}) {
    for (int i = 3; i >= 0; --i) header.push_back(uint8_t(v >> (8 * i)));
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk("IHDR", header);
  chunk("IDAT", z);
  chunk("IEND", {});
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose comes first in the condition so that the file is closed even after a short write, and
  // an error while flushing also counts as failure.
  return std::fclose(file) == 0 && ok;
}

// Members are destroyed in reverse order, which would end immediate_ before the drawer that points
// to it. TearDown therefore resets the drawer first, then the window it was built on, and leaves
// the context for last.
class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.Initialize());
    window_ = rex::ui::Window::Create(context_, "overlay", 640, 360);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->Open());
    // Checked straight after construction, which shows that the font and style hooks each run once
    // inside the constructor.
    int fonts = 0, styles = 0;
    drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(
        window_.get(), 64, [&](ImFontAtlas* atlas) { fonts += atlas != nullptr; },
        [&](ImGuiStyle&, rex::ui::Style&) { ++styles; });
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(styles, 1);
    drawer_->SetImmediateDrawer(&immediate_);
  }
  void TearDown() override {
    drawer_.reset();
    window_.reset();
  }
  rex::ui::SDLWindowedAppContext context_;
  std::unique_ptr<rex::ui::Window> window_;
  std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
  CountingDrawer immediate_;
};

TEST_F(UiFixture, DialogsDrawIntoFramesWhileTheyExist) {
  drawer_->Draw();
  EXPECT_EQ(immediate_.frames, 1);
  const int empty_vertices = immediate_.last_vertices;

  auto sink = std::make_shared<rex::LogCaptureSink>();
  rex::AddSink(sink);
  rex::LogInfo(rex::CoreLogCategory(), "[test] a line before the console opened");
  auto console = std::make_unique<rex::ui::ConsoleDialog>(drawer_.get(), sink);
  auto overlay = std::make_unique<rex::ui::DebugOverlayDialog>(drawer_.get(), [] {
    return rex::ui::FrameStats{60.0, 16.7, 42};
  });
  auto settings = std::make_unique<rex::ui::SettingsDialog>(drawer_.get(), "larkmoor.toml");
  rex::system::AchievementManager achievements;
  auto list = std::make_unique<rex::ui::AchievementsOverlayDialog>(drawer_.get(), &immediate_,
                                                                   nullptr, &achievements);
  // No frame was drawn since the dialogs were made, so they must register on construction. The
  // count of 0 further down shows the same for destruction.
  EXPECT_EQ(drawer_->dialog_count(), 4u);
  drawer_->Draw();
  drawer_->Draw();
  EXPECT_EQ(immediate_.frames, 3);
  EXPECT_GT(immediate_.last_vertices, empty_vertices);
  // At least four, because an ImGui child window brings a draw list of its own.
  EXPECT_GE(immediate_.last_lists, 4);
  console.reset();
  overlay.reset();
  settings.reset();
  list.reset();
  EXPECT_EQ(drawer_->dialog_count(), 0u);
  rex::RemoveSink(sink);
}

TEST_F(UiFixture, ToastShowsUnlocksFromAnyThread) {
  auto toast =
      std::make_shared<rex::ui::AchievementToastDialog>(drawer_.get(), &immediate_, nullptr);
  rex::system::AchievementEvent event;
  event.label = "First song";
  event.gamerscore = 10;
  // Joining at once puts the event before the next frame, so the checks do not depend on timing.
  std::thread([&] { toast->OnAchievementEvent(event); }).join();
  EXPECT_EQ(toast->pending(), 1u);
  drawer_->Draw();  // an auto-sized ImGui window shows from its second frame
  drawer_->Draw();
  EXPECT_GT(immediate_.last_vertices, 0);
  EXPECT_EQ(toast->pending(), 1u);  // still showing
}

TEST_F(UiFixture, QuitPromptOpensOnGuideBlocksInputAndConfirmsWithA) {
  rex::input::X_INPUT_GAMEPAD pad_state;
  // blocks is a balance: 1 while input is held back and 0 once released, so a doubled or forgotten
  // call would show.
  int blocks = 0, quits = 0;
  rex::ui::QuitPromptInput input{[&](bool block) { blocks += block ? 1 : -1; },
                                 [&](uint32_t user, rex::input::X_INPUT_GAMEPAD& pad) {
                                   if (user != 0) return false;
                                   pad = pad_state;
                                   return true;
                                 }};
  rex::ui::SetupQuitPrompt(drawer_.get(), context_, input, [&] { ++quits; });
  drawer_->Draw();
  EXPECT_FALSE(rex::ui::IsQuitPromptOpen());
  pad_state.buttons = rex::input::kButtonGuide;
  drawer_->Draw();
  EXPECT_TRUE(rex::ui::IsQuitPromptOpen());
  EXPECT_EQ(blocks, 1);
  // A separate pad stands for what the title reads. The prompt itself polls pad_state through the
  // callback above, which the filter does not touch.
  rex::input::X_INPUT_GAMEPAD title_pad;
  title_pad.buttons = rex::input::kButtonA;
  rex::ui::QuitPromptInputFilter(0, title_pad);
  EXPECT_EQ(title_pad.buttons, 0);  // the title sees nothing while it shows

  pad_state.buttons = rex::input::kButtonA;
  drawer_->Draw();
  EXPECT_FALSE(rex::ui::IsQuitPromptOpen());
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(quits, 0);  // posted to the UI thread
  // The quit callback runs only here, after the prompt has already closed and released the input.
  context_.PumpEvents();
  EXPECT_EQ(quits, 1);

  // Back and Start together open it too; B cancels without quitting.
  pad_state.buttons = rex::input::kButtonBack | rex::input::kButtonStart;
  drawer_->Draw();
  EXPECT_TRUE(rex::ui::IsQuitPromptOpen());
  pad_state.buttons = rex::input::kButtonB;
  drawer_->Draw();
  EXPECT_FALSE(rex::ui::IsQuitPromptOpen());
  // Without this pump a quit wrongly posted by B would stay in the queue and the count would look
  // right.
  context_.PumpEvents();
  EXPECT_EQ(quits, 1);
  // The prompt was given callbacks that refer to this test's locals, so it is shut down before
  // they go out of scope.
  rex::ui::ShutdownQuitPrompt();
}

TEST_F(UiFixture, OverlaysRenderIntoTheWindowAndASavedScreenshot) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window_->sdl_window(), "software");
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  SdlRendererDrawer sdl_drawer(renderer);
  drawer_->SetImmediateDrawer(&sdl_drawer);
  auto sink = std::make_shared<rex::LogCaptureSink>();
  rex::AddSink(sink);
  rex::LogInfo(rex::CoreLogCategory(), "[startup] Game files: assets");
  rex::LogWarn(rex::CoreLogCategory(), "[options] larkmoor_options.toml does not exist");
  auto console = std::make_unique<rex::ui::ConsoleDialog>(drawer_.get(), sink);
  auto overlay = std::make_unique<rex::ui::DebugOverlayDialog>(drawer_.get(), [] {
    return rex::ui::FrameStats{60.0, 16.7, 42};
  });
  SDL_Surface* shot = nullptr;
  for (int frame = 0; frame < 3; ++frame) {  // auto-sized windows settle after a frame
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    drawer_->Draw();
    // Read before presenting, because the contents of the back buffer are not dependable
    // afterwards.
    if (frame == 2) shot = SDL_RenderReadPixels(renderer, nullptr);
    SDL_RenderPresent(renderer);
  }
  ASSERT_NE(shot, nullptr) << SDL_GetError();
  SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888);  // bytes R, G, B, A
  SDL_DestroySurface(shot);
  ASSERT_NE(rgba, nullptr);
  std::vector<uint8_t> pixels(size_t(rgba->w) * rgba->h * 4);
  // Counts pixels with any colour. Alpha is left out because the clear already sets it to 255. At
  // 640 by 360 the check below asks for more than 230400 / 20 = 11520 lit pixels.
  size_t lit = 0;
  for (int y = 0; y < rgba->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(rgba->pixels) + size_t(y) * rgba->pitch;
    // Rows are copied one at a time because the surface's pitch may exceed width * 4, while
    // WritePng expects rows without gaps.
    std::copy(row, row + size_t(rgba->w) * 4, pixels.begin() + size_t(y) * rgba->w * 4);
    for (int x = 0; x < rgba->w; ++x) lit += (row[4 * x] | row[4 * x + 1] | row[4 * x + 2]) != 0;
  }
  EXPECT_TRUE(WritePng("imgui_overlays.png", rgba->w, rgba->h, pixels));
  // The console and the overlay cover a good part of the black picture.
  EXPECT_GT(lit, size_t(rgba->w) * rgba->h / 20);
  SDL_DestroySurface(rgba);
  console.reset();
  overlay.reset();
  rex::RemoveSink(sink);
  // The order matters: the drawer lets go of sdl_drawer, which is a local, then the backend shuts
  // down while its context and renderer still exist, and the renderer goes last.
  drawer_->SetImmediateDrawer(&immediate_);
  sdl_drawer.Shutdown(drawer_->context());
  SDL_DestroyRenderer(renderer);
}

}  // namespace
