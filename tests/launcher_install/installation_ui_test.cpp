// The installation's pages in a real window through the launcher's UI device: each wizard
// step and verdict card, the content page's drop zone states and the Compiling shaders dialog,
// each saved as a screenshot (installation_*.png beside the test's output) and probed at the
// colours its design gives. Dropped files arrive as pushed SDL_EVENT_DROP_FILE events.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/device.h"
#include "launcher/app/images.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/install/installation.h"
#include "launcher/install/path_text.h"
#include "launcher/install/user_data.h"
#include "launcher/options/options.h"
#include "tests/launcher_install/fake_game_support.h"
#include "tests/launcher_install/stfs_writer.h"
#include "tests/launcher_install/test_support.h"
#include "tests/launcher_install/xdvdfs_writer.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
// The probe rectangles in the tests are fixed pixel positions for this window size at scale 1, so
// a change here moves the layout away from them.
constexpr int kWidth = 1200;
constexpr int kHeight = 760;

// Each test builds an Installation with Make, drives it with pushed drop events, ImGui key events
// or direct writes to its public state, and lets DrawFrame advance it one frame at a time.
// Screenshot leaves the last frame in pixels_, where Finds then looks for the design's colours.
class InstallationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window_ = SDL_CreateWindow("Installation", kWidth, kHeight, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file ImGui neither loads nor saves window state, so one run can't influence
    // the next.
    io.IniFilename = nullptr;
    // The tests press buttons with Enter, which only reaches a focused item while keyboard
    // navigation is on.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ASSERT_TRUE(ui::LoadFonts());
    ui::SetScale(1);
    ASSERT_TRUE(CreateDevice(window_));
    ASSERT_TRUE(InitImGuiBackends(window_));
    game_ = temp_.path() / "game";
    fs::create_directories(game_ / "userdata");
  }
  // GoogleTest calls this even when an ASSERT in SetUp failed, hence the null checks. The
  // installation goes first, while the ImGui context and the device still exist; the window
  // outlives the device made for it.
  void TearDown() override {
    install_.reset();
    ShutdownImGuiBackends();
    if (context_) ImGui::DestroyContext(context_);
    ReleaseDevice();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  // The host refers to options_, focus_ and free_space_ in the fixture, so these must outlive
  // install_. With wizard_open false, DrawFrame shows the content page. A second call replaces the
  // earlier installation and everything it had found.
  void Make(bool wizard_open) {
    InstallationHost host;
    host.game_folder = game_;
    host.options = &options_;
    host.strings = UiStrings(kLanguageEnglish);
    host.extra_strings = ExtraStrings(kLanguageEnglish).slots;
    host.steady_ns = [] {
      return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
    };
    // Read at each call and the same for every path, so a test can change free_space_ after Make
    // and see the effect in the next frames.
    host.free_space = [this](const fs::path&) { return free_space_; };
    host.draw_backdrop = [](ImVec2 size, float alpha) {
      ImGui::GetWindowDrawList()->AddRectFilled({0, 0}, size, IM_COL32(0, 0, 0, alpha * 255));
    };
    host.has_current_profile = [] { return true; };
    // Every folder counts as needing preparation.
    host.pipelines_need_preparation = [](const fs::path&) { return true; };
    host.page_focus_item = &focus_;
    install_ = std::make_unique<Installation>(host, wizard_open);
  }
  // Hands the window's pending events to the installation as the App's handler does.
  void PumpEvents() {
    // The queue is emptied here and goes to HandleDrop alone. Real keyboard and mouse events never
    // reach ImGui, which is why the tests feed keys through AddKeyEvent.
    SDL_Event event;
    while (SDL_PollEvent(&event)) install_->HandleDrop(event, kContentPage);
  }
  void PushDrop(const std::string& path) {
    // The event carries only a pointer to the text, so the string must live until the event is
    // polled. Holding it through a unique_ptr keeps its address fixed when the vector grows.
    dropped_.push_back(std::make_unique<std::string>(path));
    SDL_Event event{};
    event.type = SDL_EVENT_DROP_FILE;
    event.drop.windowID = SDL_GetWindowID(window_);
    event.drop.data = dropped_.back()->c_str();
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
  }
  // Events come first, so a drop pushed before the call is handled within this same frame.
  // PollDlcTasks runs before the page is chosen, so the page drawn reflects work that has just
  // finished.
  void DrawFrame(bool read_back) {
    PumpEvents();
    NewImGuiFrame();
    ImGui::NewFrame();
    ui::BeginFrameFocus();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({kWidth, kHeight});
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    install_->PollDlcTasks();
    // The wizard takes precedence over the shader dialog, and the content page appears only when
    // neither is open.
    if (install_->wizard_open) {
      install_->FirstRunWizard({kWidth, kHeight});
    } else if (install_->compile_dialog_open) {
      install_->CompileShadersDialog({kWidth, kHeight});
    } else {
      // The page spans y 72 to 708 (760 - 52), leaving strips free above and below.
      install_->DlcPage(ImRect(0, 72, kWidth, kHeight - 52));
    }
    ImGui::End();
    ui::EndFrameFocus();
    ImGui::Render();
    ClearBackBuffer(IM_COL32(0x3A, 0x35, 0x30, 0xFF));
    RenderImGui(ImGui::GetDrawData());
    if (read_back) {
      // Must come before Present, after which the back buffer's contents are no longer dependable.
      ASSERT_TRUE(ReadBackBuffer(&pixels_, &width_, &height_));
    }
    Present();
  }
  // Draws frames until the condition holds (at most about 60 s).
  template <typename Condition>
  bool FramesUntil(Condition condition) {
    // The condition is tested before each frame, so one that already holds draws nothing.
    for (int i = 0; i < 3000; ++i) {
      if (condition()) return true;
      DrawFrame(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last frame may have been the one that fulfilled the condition.
    return condition();
  }
  void Screenshot(const std::string& name) {
    // ImGui can apply sizes and focus changes a frame late, so two frames are drawn to settle and
    // only the third is read back.
    for (int frame = 0; frame < 3; ++frame) DrawFrame(frame == 2);
    ASSERT_EQ(width_, kWidth);
    EXPECT_TRUE(SavePng("installation_" + name + ".png", Image{pixels_, width_, height_}));
  }
  // Returns 0xRRGGBB from four-byte pixels, dropping the alpha. With a width of 1200, pixel (2, 1)
  // starts at byte (1200 + 2) * 4 = 4808. It needs an earlier read-back and coordinates inside it.
  std::uint32_t Pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * width_ + x) * 4;
    return (pixels_[at] << 16) | (pixels_[at + 1] << 8) | pixels_[at + 2];
  }
  // Compares channel by channel, limit included: 0xF26A1B and 0xE0701B differ by 18, -6 and 0, so
  // they are near at the default 24.
  static bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
    for (int shift : {0, 8, 16}) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d > tolerance || d < -tolerance) return false;
    }
    return true;
  }
  // One matching pixel is enough, and x1 and y1 are exclusive. The rectangle must therefore leave
  // out other elements of the same colour, or the probe proves nothing.
  bool Finds(std::uint32_t colour, int x0, int y0, int x1, int y1, int tolerance = 24) const {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (Near(Pixel(x, y), colour, tolerance)) return true;
      }
    }
    return false;
  }
  void WriteImage(const fs::path& path, const std::string& xex) {
    install_test::WriteTreeImage(path, {install_test::File("readme.txt", std::string(3000, 'r')),
                                        install_test::File("default.xex", xex)});
  }
  static std::string SampleXex() {
    return install_test::ReadFile(fs::path(LARKMOOR_SAMPLE_ASSETS_DIR) / "default.xex");
  }

  SDL_Window* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  install_test::TempFolder temp_;
  fs::path game_;
  Options options_;
  std::uint64_t free_space_ = 100ull << 30;
  ImGuiID focus_ = 0;
  std::unique_ptr<Installation> install_;
  std::vector<std::unique_ptr<std::string>> dropped_;
  // Holds the last read-back; frames drawn without one leave it unchanged.
  std::vector<std::uint8_t> pixels_;
  int width_ = 0, height_ = 0;
};

TEST_F(InstallationWindow, WizardStepsFromADroppedImage) {
  Make(true);
  Screenshot("welcome");
  // The Start button's accent in the button row, the rows' orange icon chips.
  EXPECT_TRUE(Finds(0xF26A1B, 92, 590, 200, 640));
  free_space_ = 1ull << 30;  // below the estimate: row 3's detail turns red
  Screenshot("welcome_low_space");
  // Smoothed text blends into its background and may not reach the full colour, which the wider
  // tolerance of 40 allows for.
  EXPECT_TRUE(Finds(0xF07B6B, 150, 250, 600, 560, 40));

  // Sets the step directly instead of pressing Start.
  install_->wizard_step = IsoFile;
  Screenshot("iso_empty");
  const fs::path image = temp_.path() / "sample.iso";
  WriteImage(image, SampleXex());
  PushDrop(PathToUtf8(image));
  DrawFrame(false);
  // After one frame the check may still be running or already be done; either shows that the drop
  // was taken.
  EXPECT_TRUE(install_->iso_task.valid() || install_->iso_result.has_value());
  ASSERT_TRUE(FramesUntil([&] { return !install_->iso_task.valid(); }));
  ASSERT_EQ(install_->iso_result->verdict, IsoCheck::Valid);
  Screenshot("iso_valid");
  EXPECT_TRUE(Finds(0x5BC489, 600, 300, 660, 520, 40)) << "the Valid ISO mark";

  free_space_ = 1;  // not enough: the error line under the status box
  // Cleared so that a non-empty error below can only come from the coming key press.
  install_->wizard_error.clear();
  ImGuiIO& io = ImGui::GetIO();
  // Enter presses the focused Extract button (the step moves the focus there).
  io.AddKeyEvent(ImGuiKey_Enter, true);
  // Key down and key up each get a frame of their own, so ImGui sees a complete press and the next
  // Enter counts as a new one.
  DrawFrame(false);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  DrawFrame(false);
  ASSERT_FALSE(install_->wizard_error.empty());
  Screenshot("iso_no_space");
  EXPECT_TRUE(Finds(0xF07B6B, 92, 400, 600, 580, 40));

  free_space_ = 100ull << 30;
  // Enter presses the focused Extract button (the step moves the focus there).
  io.AddKeyEvent(ImGuiKey_Enter, true);
  DrawFrame(false);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  DrawFrame(false);
  // Fatal on failure, because the wait below dereferences iso_extraction.
  ASSERT_EQ(install_->wizard_step, InstallationStep);
  ASSERT_TRUE(FramesUntil(
      [&] { return install_->iso_extraction->Progress().state == InstallStatus::Done; }));
  Screenshot("installation_done");
  EXPECT_TRUE(Finds(0xF26A1B, 92, 300, 400, 420)) << "the 100% in the accent";
  EXPECT_TRUE(fs::exists(game_ / "assets" / "default.xex"));
  // Escape has nothing to do on "Extraction complete" and keeps the focus on Continue: Enter
  // still goes on.
  io.AddKeyEvent(ImGuiKey_Escape, true);
  DrawFrame(false);
  io.AddKeyEvent(ImGuiKey_Escape, false);
  DrawFrame(false);
  io.AddKeyEvent(ImGuiKey_Enter, true);
  DrawFrame(false);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  DrawFrame(false);
  EXPECT_EQ(install_->wizard_step, Ready) << "Enter pressed Continue after Escape";
  // Repeated so that the last page is still captured and probed if the check above failed.
  install_->wizard_step = Ready;
  Screenshot("ready");
  EXPECT_TRUE(Finds(0xF26A1B, 92, 136, 156, 200)) << "the badge";
}

TEST_F(InstallationWindow, VerdictCards) {
  struct Case {
    const char* name;
    // An empty string selects a plain file of 'z' bytes instead of a disc image. The other case is
    // a well-formed image whose executable is one byte longer than the sample.
    std::string xex;
  } cases[] = {{"not_a_disc", ""}, {"wrong_version", SampleXex() + "x"}};
  for (const Case& c : cases) {
    // A fresh installation for each case; otherwise the previous iso_result would end the wait
    // below at once.
    Make(true);
    install_->wizard_step = IsoFile;
    const fs::path image = temp_.path() / (std::string(c.name) + ".iso");
    if (c.xex.empty()) {
      install_test::WriteFile(image, std::string(70000, 'z'));
    } else {
      WriteImage(image, c.xex);
    }
    PushDrop(PathToUtf8(image));
    ASSERT_TRUE(FramesUntil([&] { return install_->iso_result.has_value(); })) << c.name;
    EXPECT_NE(install_->iso_result->verdict, IsoCheck::Valid) << c.name;
    Screenshot(std::string("verdict_") + c.name);
    // The red mark's circle at 40 s in, 38 s below the card's top.
    EXPECT_TRUE(Finds(0xB8332B, 120, 300, 150, 480, 30)) << c.name;
  }
}

TEST_F(InstallationWindow, ContentPageDropZoneStates) {
  install_test::FakeGameFolder game(game_);
  // The scripted program fails for bad.pkg and installs Encore Pack otherwise, so a single drop
  // yields one success and one failure.
  game.SetCommands({"when bad.pkg exit 3", "install Encore Pack"});
  const fs::path packages = temp_.path() / "packages";
  install_test::PackageSpec good;
  good.display_names = {u"Encore Pack"};
  install_test::WritePackage(packages / "encore.pkg", good);
  // Differs from the good package only in its display name; the failure comes from the script, not
  // from the file.
  install_test::PackageSpec bad = good;
  bad.display_names = {u"Broken Pack"};
  install_test::WritePackage(packages / "bad.pkg", bad);
  Make(false);
  Screenshot("content_waiting");
  EXPECT_TRUE(Finds(0xF26A1B, 64, 612, 200, 664)) << "the choose button";

  // Drops the folder itself, so both packages have to be found by the search.
  PushDrop(PathToUtf8(packages));
  DrawFrame(false);
  EXPECT_TRUE(install_->DlcBusy() || install_->dlc_found.has_value());
  // Waiting for the listing as well as the install matters, because the probe below looks for the
  // new row's badge.
  ASSERT_TRUE(FramesUntil([&] {
    return install_->dlc_found && !install_->dlc_install_pending && !install_->dlc_listing.valid();
  }));
  Screenshot("content_installed_one_failed");
  // The red exclamation and the failure line in the zone; the new row's accent badge.
  EXPECT_TRUE(Finds(0xF07B6B, 80, 300, 540, 600, 40));
  EXPECT_TRUE(Finds(0xF26A1B, 600, 257, 1140, 325)) << "the New badge";

  // Searching again finds only installed or failing packages: the green "already" state when
  // nothing is handed over (the failing one is offered again and fails again).
  fs::remove(packages / "bad.pkg");
  // Called directly, without a drop. Only encore.pkg is left in the folder, and the first part of
  // the test installed it.
  install_->SearchDlcFolder(PathToUtf8(packages));
  ASSERT_TRUE(FramesUntil([&] { return !install_->dlc_search.valid(); }));
  Screenshot("content_nothing_to_install");
  EXPECT_TRUE(Finds(0x5BC489, 80, 300, 540, 600, 40));
}

TEST_F(InstallationWindow, CompilingShadersDialog) {
  install_test::FakeGameFolder game(game_);
  // Reports 37 of 120, about 31 %, and then keeps running, so the dialog holds still for the
  // screenshot.
  game.SetCommands({"progress compiling 37 120", "hang"});
  Make(false);
  ASSERT_TRUE(install_->StartPipelinePreparation({}));
  // Until the first progress report arrives there is no total to draw the bar from.
  ASSERT_TRUE(FramesUntil([&] { return install_->preparation->Progress().total == 120; }));
  Screenshot("compiling");
  // The bar's accent fill at its left, its track beyond 37/120.
  EXPECT_TRUE(Finds(0xF26A1B, 300, 300, 420, 520));
  // The scripted program doesn't finish by itself, so the stop request is what ends the run.
  // Frames must go on being drawn for the dialog to close.
  install_->preparation->RequestStop();
  ASSERT_TRUE(FramesUntil([&] { return !install_->compile_dialog_open; }));
  EXPECT_TRUE(install_->skip_pipeline_check);
}

}  // namespace
}  // namespace launcher
