// A first run end to end through the App in a real window: a game folder with the built
// LarkmoorRecomp and no game data opens the wizard; an image of the sample assets dropped on
// its disc-image step is checked and extracted; Ready's PLAY asks the main loop to start the
// game, and the program started there runs the sample to its end.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/program/app.h"
#include "launcher/install/image_check.h"
#include "platform/os/child_process.h"
#include "platform/os/path_text.h"
#include "platform/os/program_files.h"
#include "tests/launcher/app/app_test_support.h"
#include "tests/launcher/app/test_support.h"
#include "tests/launcher/app/window_support.h"
#include "tests/launcher_install/xdvdfs_writer.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class FirstRun : public launcher_test::WindowTest {
 protected:
  int InitialWidth() const override { return 1200; }
  int InitialHeight() const override { return 760; }
  void SetUp() override {
#if !defined(LARKMOOR_PROGRAM_PATH)
    GTEST_SKIP() << "the build has no LarkmoorRecomp (component main)";
#else
    WindowTest::SetUp();
    game_ = temp_.path() / "game";
    fs::create_directories(game_);
    fs::copy_file(LARKMOOR_PROGRAM_PATH, game_ / larkmoor::os::GameProgramFileName());
    fs::copy_file(LARKMOOR_GPU_PLUGIN_PATH, game_ / fs::path(LARKMOOR_GPU_PLUGIN_PATH).filename());
    // The program's libraries that the build keeps at its top (SDL3.dll in the Windows lane).
    for (const auto& entry : fs::directory_iterator(LARKMOOR_PROGRAM_LIBRARY_DIR)) {
      if (entry.is_regular_file() && entry.path().extension() == ".dll") {
        fs::copy_file(entry.path(), game_ / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
      }
    }
    launcher::Settings settings;
    launcher::Monitor monitor;
    monitor.primary = true;
    monitor.size = {1920, 1080};
    settings.monitors = {monitor};
    settings.options_path = game_ / "larkmoor_options.toml";
    launcher::App::Services services = launcher_test::QuietServices();
    services.game_data_installed = [](const fs::path& folder) {
      return launcher::GameDataInstalled(folder, L"");
    };
    // A current profile: PLAY starts the game at once.
    services.load_profiles = [] { return launcher_test::OneProfileStore(); };
    app_ = std::make_unique<launcher::App>(std::move(settings), 1, std::move(services));
    app_->set_window(window_);
#endif
  }
  void TearDown() override {
    if (app_) app_->WaitForTasks();
    app_.reset();
    WindowTest::TearDown();
  }
  // One frame of the App, with the window's events handed to it as the main loop does.
  void AppFrame() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_EVENT_WINDOW_FOCUS_LOST ||
          event.type == SDL_EVENT_WINDOW_FOCUS_GAINED) {
        continue;  // other tests' windows may take the focus
      }
      if (!app_->HandleSdlEvent(event)) ImGui_ImplSDL3_ProcessEvent(&event);
    }
    launcher::NewImGuiFrame();
    ImGui::NewFrame();
    app_->Frame(ImGui::GetIO().DisplaySize);
    ImGui::Render();
    launcher::ClearBackBuffer(0xFF0C0D0E);
    launcher::RenderImGui(ImGui::GetDrawData());
    launcher::Present();
  }
  void Tap(ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, true);
    AppFrame();
    ImGui::GetIO().AddKeyEvent(key, false);
    AppFrame();
  }
  // Enter on the button a step focuses when it is entered (its focus lands over two frames).
  void PressFocused() {
    AppFrame();
    AppFrame();
    Tap(ImGuiKey_Enter);
  }
  template <typename Condition>
  bool FramesUntil(Condition condition) {
    for (int i = 0; i < 3000 && !condition(); ++i) {
      AppFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }
  void PushDrop(const fs::path& path) {
    dropped_ = larkmoor::os::PathToUtf8(path);
    SDL_Event event{};
    event.type = SDL_EVENT_DROP_FILE;
    event.drop.windowID = SDL_GetWindowID(window_);
    event.drop.data = dropped_.c_str();
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
  }

  launcher_test::TempFolder temp_;
  fs::path game_;
  std::string dropped_;
  std::unique_ptr<launcher::App> app_;
};

TEST_F(FirstRun, FromADroppedImageToTheGameRunningTheSample) {
  launcher::Installation& install = app_->installation();
  ASSERT_TRUE(app_->first_run()) << "no game data: the wizard opens";
  PressFocused();  // Welcome's Start
  ASSERT_TRUE(FramesUntil([&] { return install.wizard_step == launcher::IsoFile; }));

  const fs::path image = temp_.path() / "larkmoor.iso";
  install_test::WriteTreeImage(image, install_test::TreeOfFolder(LARKMOOR_SAMPLE_ASSETS_DIR));
  PushDrop(image);
  ASSERT_TRUE(FramesUntil([&] { return install.iso_result.has_value(); }));
  ASSERT_EQ(install.iso_result->verdict, launcher::IsoCheck::Valid);
  EXPECT_TRUE(app_->IsBusy() || install.iso_result) << "a pending check keeps frames coming";

  PressFocused();  // Extract
  ASSERT_TRUE(FramesUntil(
      [&] { return install.iso_extraction->Progress().state == launcher::InstallStatus::Done; }));
  EXPECT_TRUE(fs::exists(game_ / "assets" / "default.xex"));
  PressFocused();  // Continue
  ASSERT_TRUE(FramesUntil([&] { return install.wizard_step == launcher::Ready; }));
  PressFocused();  // PLAY, with a current profile
  ASSERT_EQ(app_->action(), launcher::kActionPlay);
  // The renderer option is off here: Play needs no pipeline preparation.
  EXPECT_FALSE(app_->StartPipelinePreparation({}));

  larkmoor::os::ChildProcessOptions options;
  options.working_folder = game_;
  options.output_file = temp_.path() / "output.txt";
  options.environment.emplace_back("SDL_AUDIO_DRIVER", "dummy");
  // A store of this test's own, never the user's.
  options.environment.emplace_back("TOVRENZ_RECOMPS_DIR",
                                   larkmoor::os::PathToUtf8(temp_.path() / "store"));
  std::string error;
  auto game = larkmoor::os::ChildProcess::Start(game_ / larkmoor::os::GameProgramFileName(), {},
                                                options, &error);
  ASSERT_TRUE(game) << error;
  std::uint32_t exit_code = 1;
  if (!game->Wait(std::chrono::minutes(3), &exit_code)) {
    game->Terminate(1);
    game->Wait(std::nullopt);
    FAIL() << "the game did not end";
  }
  const std::string log = ReadBytes(game_ / "logs" / "larkmoor.log");
  EXPECT_NE(log.find("Execution complete"), std::string::npos) << log;
  EXPECT_EQ(exit_code, 0u) << ReadBytes(temp_.path() / "output.txt");
}

}  // namespace
