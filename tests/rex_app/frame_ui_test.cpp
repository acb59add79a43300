// The application frame and the title's application in-process, with a real SDL window under
// Xvfb and the runtime running guest code: overlays and key bindings, the window options'
// watchers, launch, a second launch, shutdown after a quit event and closing the window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <SDL3/SDL.h>

#include "generated/default/larkmoor_config.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/presenter.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"
#include "platform/runtime/xthread.h"
#include "sdk/src/ui/rex_app.h"
#include "src/larkmoor_app.h"
#include "tests/gpu_plugin/window_picture.h"
#include "tests/rex_app/test_support.h"

namespace fs = std::filesystem;
using rex::cvar::SetFlagByName;
using rex_app_test::LogLines;
using rex_app_test::ReadFile;
using rex_app_test::TempFolder;

namespace {

// A graphics system that presents nothing, with a presenter and immediate drawers, so the
// window gets its overlays and key bindings.
class NullProvider final : public rex::ui::GraphicsProvider {
 public:
  std::unique_ptr<rex::ui::ImmediateDrawer> CreateImmediateDrawer() override {
    return std::make_unique<rex::ui::ImmediateDrawer>();
  }
};
class NullGraphics final : public rex::system::IGraphicsSystem {
 public:
  explicit NullGraphics(uint32_t setup_status = 0) : setup_status_(setup_status) {}
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return setup_status_; }
  rex::ui::GraphicsProvider* provider() const override { return &provider_; }
  rex::ui::Presenter* presenter() const override { return &presenter_; }

 private:
  uint32_t setup_status_;
  mutable NullProvider provider_;
  mutable rex::ui::Presenter presenter_;
};

// A title that runs until it is terminated: its entry point (the sample's, 0x820E0010) spins.
std::atomic<rex::system::KernelState*> g_kernel{nullptr};
std::atomic<bool> g_title_running{false};
void SpinningEntry(PPCContext& ctx, uint8_t*) {
  g_title_running = true;
  while (!g_kernel.load()->is_terminating()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ctx.r3.u64 = 0;
}
PPCFuncMapping g_spinning_table[] = {{0x820E0010, SpinningEntry}, {0, nullptr}};
PPCImageInfo SpinningImage() {
  PPCImageInfo info = PPCImageConfig;
  info.func_mappings = g_spinning_table;
  return info;
}

// With `stand_in_plugin` the graphics system is the stand-in GPU plug-in beside the test, loaded
// by name as the program loads it.
class SpinningApp final : public rex::ReXApp {
 public:
  explicit SpinningApp(rex::ui::WindowedAppContext& context, uint32_t setup_status = 0,
                       bool stand_in_plugin = false)
      : rex::ReXApp(context, "larkmoor", "", SpinningImage()),
        setup_status_(setup_status),
        stand_in_plugin_(stand_in_plugin) {}
  void OnPreSetup(rex::RuntimeConfig& config) override {
    if (stand_in_plugin_) {
      config.gpu_plugin_name = "xenos";
    } else {
      config.graphics_system = std::make_unique<NullGraphics>(setup_status_);
    }
    config.audio_system_factory = nullptr;  // not under test; hosts without audio run it too
  }
  void OnMainThreadCreated(rex::system::XThread& thread) override {
    g_kernel = thread.kernel_state();
  }
  using rex::ReXApp::MakeResumeCallback;

 private:
  uint32_t setup_status_;
  bool stand_in_plugin_;
};

// A path choice that stays pending until the test resumes it.
class PendingPathsApp final : public rex::ReXApp {
 public:
  explicit PendingPathsApp(rex::ui::WindowedAppContext& context)
      : rex::ReXApp(context, "larkmoor", "", SpinningImage()) {}
  void OnPreSetup(rex::RuntimeConfig& config) override {
    config.graphics_system = std::make_unique<NullGraphics>();
    config.audio_system_factory = nullptr;  // not under test; hosts without audio run it too
  }
  void OnMainThreadCreated(rex::system::XThread& thread) override {
    g_kernel = thread.kernel_state();
  }
  std::optional<rex::PathConfig> ChoosePaths(const rex::PathConfig&,
                                             ResumeCallback resume) override {
    resume_ = std::move(resume);
    return std::nullopt;
  }
  ResumeCallback resume_;
};

// The title's application over the sample program, with the null graphics system.
class SampleApp final : public larkmoor::LarkmoorApp {
 public:
  using larkmoor::LarkmoorApp::LarkmoorApp;
  void OnPreSetup(rex::RuntimeConfig& config) override {
    larkmoor::LarkmoorApp::OnPreSetup(config);
    config.graphics_system = std::make_unique<NullGraphics>();
    config.audio_system_factory = nullptr;  // not under test; hosts without audio run it too
  }
};

class FrameUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, temp_.path() / "assets", fs::copy_options::recursive);
    const auto set = [](const char* name, const std::string& value) {
      ASSERT_TRUE(SetFlagByName(name, value, rex::cvar::kSourceCommandLine)) << name;
    };
    set("game_data_root", (temp_.path() / "assets").string());
    set("user_data_root", (temp_.path() / "user").string());
    set("log_file", log_path().string());
    set("show_message_boxes", "false");
  }
  fs::path log_path() const { return temp_.path() / "larkmoor.log"; }

  // The two lines a closing window leaves in the flushed log, in their order.
  void ExpectHardExitLines() const {
    const std::string log = ReadFile(log_path());
    const size_t closing = log.find("Window closing, shutting down...");
    const size_t terminated = log.find("Title terminated; hard-exiting process.");
    EXPECT_NE(closing, std::string::npos) << log;
    EXPECT_NE(terminated, std::string::npos) << log;
    EXPECT_LT(closing, terminated) << log;
  }

  // Runs posted calls and window events until `done` holds or the time is up.
  template <typename Pred>
  bool PumpUntil(rex::ui::SDLWindowedAppContext& context, Pred done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      context.PumpEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Shutdown (on the UI thread, where it belongs) must come back even with the title still
  // running; a watchdog fails the test when it hangs.
  static void ShutdownWithin(rex::ui::WindowedApp& app, std::chrono::seconds limit) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, limit, [&] { return done; })) {
        std::fprintf(stderr, "Shutdown did not return\n");
        std::_Exit(1);
      }
    });
    app.Shutdown();
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
    watchdog.join();
  }

  TempFolder temp_;
};

bool PressKey(const char* name) {
  rex::ui::KeyEvent e;
  e.key_name = name;
  return rex::ui::ProcessKeyEvent(e);
}

TEST_F(FrameUiTest, SampleRunsToTheEndWithTheTitlesWindow) {
  LogLines log;
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<SampleApp>(context);
  ASSERT_TRUE(app->Initialize());
  ASSERT_NE(app->window(), nullptr);
  EXPECT_TRUE(app->window()->IsOpen());
  EXPECT_EQ(app->window()->title(), "Brennick: Larkmoor");
  EXPECT_EQ(app->game_data_root(), temp_.path() / "assets");
  ASSERT_NE(app->runtime(), nullptr);
  EXPECT_EQ(app->runtime()->kernel_state()->title_id(), 0x5A3C17E2u);
  EXPECT_EQ(context.RunMainMessageLoop(), 0);  // the watcher's quit after "Execution complete"
  EXPECT_TRUE(log.Has("Execution complete")) << log.All();
  EXPECT_TRUE(log.Has("Initializing shader storage for title 5A3C17E2..."));
  context.ExecutePendingFunctionsFromUIThread(false);
  app->Shutdown();
  EXPECT_EQ(app->runtime(), nullptr);
  EXPECT_EQ(app->window(), nullptr);
}

TEST_F(FrameUiTest, KeyBindingsToggleTheOverlays) {
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<SpinningApp>(context);
  ASSERT_TRUE(app->Initialize());
  rex::ui::ImGuiDrawer* drawer = app->imgui_drawer();
  ASSERT_NE(drawer, nullptr);
  ASSERT_TRUE(PumpUntil(context, [] { return g_title_running.load(); }));
  // The achievement toast and the quit prompt are there from the launch on.
  const size_t base = drawer->dialog_count();
  EXPECT_GE(base, 1u);
  EXPECT_TRUE(PressKey("F3"));
  EXPECT_EQ(drawer->dialog_count(), base + 1);
  EXPECT_TRUE(PressKey("F3"));
  EXPECT_EQ(drawer->dialog_count(), base);
  EXPECT_TRUE(PressKey("F3"));
  EXPECT_TRUE(PressKey("Backtick"));
  EXPECT_TRUE(PressKey("F4"));
  EXPECT_EQ(drawer->dialog_count(), base + 3);
  PressKey("F7");  // the achievements overlay (does not consume the key)
  EXPECT_EQ(drawer->dialog_count(), base + 4);
  context.QuitFromUIThread();
  ShutdownWithin(*app, std::chrono::seconds(20));
  // Every binding is gone: its name can be registered again.
  for (std::string_view name : rex::ReXApp::kBindNames) {
    EXPECT_TRUE(rex::ui::RegisterBind(
        name, "F9", "again", [] {}, false))
        << name;
    rex::ui::UnregisterBind(name);
  }
}

// With the stand-in GPU plug-in the overlays are drawn into the real window: F3 pressed on the
// window shows the debug overlay over the black frame, and F3 again takes it away. The screenshot
// is saved as rex_app_stand_in_overlay.png.
TEST_F(FrameUiTest, TheStandInPluginShowsTheOverlaysTheirKeysOpen) {
#if !defined(LARKMOOR_HAVE_STAND_IN_PLUGIN)
  GTEST_SKIP() << "needs the stand-in GPU plug-in (component gpu_plugin)";
#endif
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<SpinningApp>(context, 0, /*stand_in_plugin=*/true);
  ASSERT_TRUE(app->Initialize());
  ASSERT_NE(app->imgui_drawer(), nullptr);
  ASSERT_TRUE(PumpUntil(context, [] { return g_title_running.load(); }));
  SDL_Window* window = app->window()->sdl_window();
  using gpu_plugin_test::ReadWindowPicture;
  gpu_plugin_test::WindowPicture picture;
  const auto corner_lit = [&] {
    picture = ReadWindowPicture(window);
    return picture.Lit(0, 0, picture.width / 3, picture.height / 3) > 500;
  };
  // Painted, and nothing in the corner before the key.
  ASSERT_TRUE(PumpUntil(context, [&] {
    picture = ReadWindowPicture(window);
    return picture.width > 0;
  }));
  EXPECT_FALSE(corner_lit());
  ASSERT_TRUE(gpu_plugin_test::PushKey(window, SDLK_F3));
  ASSERT_TRUE(PumpUntil(context, corner_lit, std::chrono::seconds(30)));
  EXPECT_TRUE(picture.SavePng("rex_app_stand_in_overlay.png"));
  ASSERT_TRUE(gpu_plugin_test::PushKey(window, SDLK_F3));
  EXPECT_TRUE(PumpUntil(
      context, [&] { return !corner_lit(); }, std::chrono::seconds(30)));
  context.QuitFromUIThread();
  ShutdownWithin(*app, std::chrono::seconds(20));
}

// The loop ends for a reason other than the title's end (a quit event): Shutdown ends the title
// first instead of waiting on the watcher for ever.
TEST_F(FrameUiTest, ShutdownAfterAQuitEventEndsTheRunningTitle) {
  LogLines log;
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<SpinningApp>(context);
  ASSERT_TRUE(app->Initialize());
  ASSERT_TRUE(PumpUntil(context, [] { return g_title_running.load(); }));
  EXPECT_TRUE(app->launch_watcher_running());
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&quit));
  EXPECT_EQ(context.RunMainMessageLoop(), 0);
  context.ExecutePendingFunctionsFromUIThread(false);
  ShutdownWithin(*app, std::chrono::seconds(20));
  EXPECT_FALSE(app->launch_watcher_running());
  EXPECT_TRUE(log.Has("Execution complete"));
  EXPECT_EQ(app->runtime(), nullptr);
}

TEST_F(FrameUiTest, ASecondLaunchIsIgnored) {
  LogLines log;
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<SpinningApp>(context);
  ASSERT_TRUE(app->Initialize());
  ASSERT_TRUE(PumpUntil(context, [] { return g_title_running.load(); }));
  rex::Runtime* runtime = app->runtime();
  // Through the resume callback, as a late path choice would.
  app->MakeResumeCallback()(app->path_config());
  EXPECT_EQ(app->runtime(), runtime);
  // And a second posted launch.
  app->LaunchModule();
  context.PumpEvents();
  EXPECT_EQ(app->runtime(), runtime);
  EXPECT_TRUE(log.Has("[startup] The title is already launched; ignoring a second launch"))
      << log.All();
  EXPECT_FALSE(context.HasQuitFromUIThread());
  context.QuitFromUIThread();
  ShutdownWithin(*app, std::chrono::seconds(20));
}

TEST_F(FrameUiTest, WindowOptionsFollowUntilShutdown) {
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<SpinningApp>(context);
  ASSERT_TRUE(app->Initialize());
  rex::ui::Window* window = app->window();
  ASSERT_NE(window, nullptr);
  SetFlagByName("fullscreen", "yes");
  context.PumpEvents();
  EXPECT_TRUE(window->IsFullscreen());
  SetFlagByName("fullscreen", "TRUE");
  context.PumpEvents();
  EXPECT_FALSE(window->IsFullscreen());
  // A change from another thread reaches the window through the UI thread.
  std::thread([] { SetFlagByName("fullscreen", "1"); }).join();
  ASSERT_TRUE(PumpUntil(context, [window] { return window->IsFullscreen(); }));
  context.QuitFromUIThread();
  ShutdownWithin(*app, std::chrono::seconds(20));
  app.reset();
  // The watchers went with Shutdown: a late change reaches no freed application.
  SetFlagByName("fullscreen", "false");
  SetFlagByName("monitor", "2");
  context.ExecutePendingFunctionsFromUIThread(false);
}

TEST_F(FrameUiTest, AFailedPresentationSetupStopsStartUp) {
  LogLines log;
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<SpinningApp>(context, 0x40000000u);
  EXPECT_FALSE(app->Initialize());
  EXPECT_TRUE(log.Has("Graphics presentation setup failed: 40000000")) << log.All();
  EXPECT_EQ(app->window(), nullptr);
  EXPECT_EQ(app->runtime(), nullptr);
  app->Shutdown();
}

TEST_F(FrameUiTest, APendingPathChoiceLaunchesWhenResumed) {
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<PendingPathsApp>(context);
  ASSERT_TRUE(app->Initialize());
  ASSERT_NE(app->window(), nullptr);
  EXPECT_EQ(app->runtime(), nullptr);  // the window waits with no runtime
  ASSERT_TRUE(app->resume_);
  rex::PathConfig paths = app->path_config();
  app->resume_(paths);
  ASSERT_NE(app->runtime(), nullptr);
  ASSERT_TRUE(PumpUntil(context, [] { return g_title_running.load(); }));
  context.QuitFromUIThread();
  ShutdownWithin(*app, std::chrono::seconds(20));
}

TEST_F(FrameUiTest, AFailedResumeQuits) {
  LogLines log;
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto app = std::make_unique<PendingPathsApp>(context);
  ASSERT_TRUE(app->Initialize());
  rex::PathConfig paths = app->path_config();
  paths.game_data_root = temp_.path() / "missing";
  app->resume_(paths);
  EXPECT_TRUE(context.HasQuitFromUIThread());
  EXPECT_TRUE(log.Has("--game_data_root does not exist: " + paths.game_data_root.string()));
  app->Shutdown();
}

// Closing the window during a run ends the process at once with exit code 0, after both lines
// are written to the flushed log.
TEST_F(FrameUiTest, ClosingTheWindowHardExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rex::ui::SDLWindowedAppContext context;
        if (!context.Initialize()) std::_Exit(3);
        auto app = std::make_unique<SpinningApp>(context);
        if (!app->Initialize()) std::_Exit(4);
        if (!PumpUntil(context, [] { return g_title_running.load(); })) std::_Exit(5);
        app->window()->RequestClose();
        std::_Exit(6);  // not reached: closing ends the process
      },
      ::testing::ExitedWithCode(0), "");
  ExpectHardExitLines();
}

}  // namespace

namespace {
TEST_F(FrameUiTest, ClosingTheWindowBeforeAnyRuntimeHardExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rex::ui::SDLWindowedAppContext context;
        if (!context.Initialize()) std::_Exit(3);
        auto app = std::make_unique<PendingPathsApp>(context);
        if (!app->Initialize()) std::_Exit(4);
        app->window()->RequestClose();
        std::_Exit(6);
      },
      ::testing::ExitedWithCode(0), "");
  ExpectHardExitLines();
}
}  // namespace
