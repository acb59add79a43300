// A real SDL window under the test display: creation, the message loop, posted calls, quitting
// and the window's listeners.
#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/cvar.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"

namespace {

// Keeps SDL's video (and the X11 libraries it loads) up for the whole test process, so what
// those libraries keep until exit is attributed to them by leak checks instead of to an
// unloaded module.
class HoldVideo : public ::testing::Environment {
 public:
  // There is no matching TearDown, so this reference is kept and SDL's video stays up when a
  // test's own context goes away.
  void SetUp() override { held_ = SDL_InitSubSystem(SDL_INIT_VIDEO); }

 private:
  bool held_ = false;
};
// Runs during static initialization, because the environment must be registered before the tests
// start. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const g_hold_video = ::testing::AddGlobalTestEnvironment(new HoldVideo);

using rex::ui::SDLWindowedAppContext;
using rex::ui::Window;

// Writes each callback as "name:event" into a log that several listeners can share, so a single
// vector comparison checks who was called and in which order. The return values for closing and
// for keys are set by the test.
class RecordingListener : public rex::ui::WindowListener, public rex::ui::WindowInputListener {
 public:
  explicit RecordingListener(std::vector<std::string>& log, std::string name = "listener",
                             bool allow_close = true, bool handle_keys = false)
      : allow_close_(allow_close), log_(log), name_(std::move(name)), handle_keys_(handle_keys) {}
  void OnOpened(rex::ui::UIEvent&) override { log_.push_back(name_ + ":opened"); }
  bool OnCloseRequested(rex::ui::UIEvent&) override {
    log_.push_back(name_ + ":close?");
    return allow_close_;
  }
  void OnClosing(rex::ui::UIEvent&) override { log_.push_back(name_ + ":closing"); }
  void OnClosed(rex::ui::UIEvent&) override { log_.push_back(name_ + ":closed"); }
  bool OnKeyDown(rex::ui::KeyEvent& e) override {
    log_.push_back(name_ + ":key " + e.key_name);
    return handle_keys_;
  }
  // Public so that a test can change the answer between two close requests.
  bool allow_close_;

 private:
  // A reference, so the vector must outlive the listener.
  std::vector<std::string>& log_;
  std::string name_;
  bool handle_keys_;
};

// Queues an event for this window as if the system had sent it. Nothing reaches the listeners
// until the context pumps events.
void PushWindowEvent(Window& window, SDL_EventType type) {
  SDL_Event event{};
  event.type = type;
  // The id ties the event to one window; a zero id would name no window.
  event.window.windowID = SDL_GetWindowID(window.sdl_window());
  ASSERT_TRUE(SDL_PushEvent(&event));
}

void PushKey(Window& window, SDL_Keycode key, bool repeat = false) {
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  event.key.windowID = SDL_GetWindowID(window.sdl_window());
  event.key.key = key;
  event.key.down = true;
  // Marks the event as one produced by holding the key down, which bindings must ignore.
  event.key.repeat = repeat;
  ASSERT_TRUE(SDL_PushEvent(&event));
}

TEST(WindowedApp, LoopRunsPostedCallsInOrderAndQuitsWithTheExitCode) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto window = Window::Create(context, "Larkmoor test", 320, 200);
  ASSERT_NE(window, nullptr);
  std::vector<std::string> log;
  RecordingListener listener(log);
  window->AddListener(&listener);
  ASSERT_TRUE(window->Open());
  EXPECT_TRUE(window->IsOpen());
  // The opened callback has already run when Open returns, without the message loop.
  EXPECT_EQ(log, (std::vector<std::string>{"listener:opened"}));
  log.clear();

  // Posted from the UI thread: deferred calls run after the poster, in order.
  context.CallInUIThreadDeferred([&] {
    log.push_back("first");
    // Already on the UI thread, so CallInUIThread runs the function immediately, before "second",
    // while the deferred call goes to the end of the queue.
    context.CallInUIThread([&] { log.push_back("nested at once"); });
    context.CallInUIThreadDeferred([&] { log.push_back("posted from a call"); });
  });
  context.CallInUIThreadDeferred([&] { log.push_back("second"); });
  // Posted from another thread: wakes the loop, which then quits with code 7.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // From another thread the same function has to hand the call over to the loop; the check
    // inside confirms that it runs on the UI thread.
    context.CallInUIThread([&] {
      EXPECT_TRUE(context.IsInUIThread());
      log.push_back("from thread");
      window->SetTitle("Brennick: Larkmoor");
      context.QuitFromUIThread(7);
    });
  });
  const int code = context.RunMainMessageLoop();
  // The thread's functions capture locals by reference, so it is joined before they go out of
  // scope.
  poster.join();
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(context.HasQuitFromUIThread());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "nested at once", "second",
                                           "posted from a call", "from thread"}));
  EXPECT_EQ(window->title(), "Brennick: Larkmoor");
  EXPECT_STREQ(SDL_GetWindowTitle(window->sdl_window()), "Brennick: Larkmoor");
  // Locals are destroyed in reverse order, so the listener goes before the window and must not
  // stay registered.
  window->RemoveListener(&listener);
}

TEST(WindowedApp, DeferredQuitRunsAfterTheCallsQueuedBeforeIt) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::vector<std::string> log;
  context.CallInUIThreadDeferred([&] { log.push_back("before"); });
  // The quit takes its place in the queue: "before" is ahead of it and runs, "after" is behind it
  // and stays queued when the loop ends.
  context.RequestDeferredQuit();
  context.CallInUIThreadDeferred([&] { log.push_back("after"); });
  EXPECT_EQ(context.RunMainMessageLoop(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"before"}));
  // What is still queued runs when the program drains the queue at the end.
  context.ExecutePendingFunctionsFromUIThread(true);
  EXPECT_EQ(log, (std::vector<std::string>{"before", "after"}));
  // After the quit and the final drain, new calls are refused and the caller is told so by false.
  EXPECT_FALSE(context.CallInUIThreadDeferred([] {}));
}

TEST(WindowedApp, CloseRequestAsksListenersThenCloses) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto window = Window::Create(context, "close", 200, 100);
  ASSERT_NE(window, nullptr);
  std::vector<std::string> log;
  RecordingListener listener(log, "app", /*allow_close=*/false);
  window->AddListener(&listener);
  ASSERT_TRUE(window->Open());
  log.clear();

  PushWindowEvent(*window, SDL_EVENT_WINDOW_CLOSE_REQUESTED);
  context.PumpEvents();
  // One listener that returns false is enough to keep the window open, and no closing callback
  // follows.
  EXPECT_TRUE(window->IsOpen());  // refused
  // The second request asks again, so an earlier refusal is not remembered.
  listener.allow_close_ = true;
  PushWindowEvent(*window, SDL_EVENT_WINDOW_CLOSE_REQUESTED);
  context.PumpEvents();
  EXPECT_FALSE(window->IsOpen());
  EXPECT_EQ(log,
            (std::vector<std::string>{"app:close?", "app:close?", "app:closing", "app:closed"}));
  window->RemoveListener(&listener);
}

TEST(WindowedApp, KeysReachInputListenersByZOrderAndBindings) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto window = Window::Create(context, "keys", 200, 100);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Open());
  std::vector<std::string> log;
  RecordingListener low(log, "low");
  RecordingListener high(log, "high", true, /*handle_keys=*/true);
  window->AddInputListener(&low, 0);
  // Only low is registered yet, so A reaches it; this shows that low does receive keys before high
  // is placed above it.
  PushKey(*window, SDLK_A);
  context.PumpEvents();
  // 64 is above low's 0, so high is asked first; it returns true for B, which therefore never gets
  // to low.
  window->AddInputListener(&high, 64);
  PushKey(*window, SDLK_B);
  context.PumpEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"low:key A", "high:key B"}));
  // high handles every key, so it has to go before the binding below can be tested.
  window->RemoveInputListener(&high);

  // A binding, dispatched by a listener the way the application does.
  struct BindListener : rex::ui::WindowInputListener {
    bool OnKeyDown(rex::ui::KeyEvent& e) override { return rex::ui::ProcessKeyEvent(e); }
  } binder;
  // 10 puts the binder above low, so a key that a binding consumes does not show up in the log.
  window->AddInputListener(&binder, 10);
  int toggles = 0;
  ASSERT_TRUE(rex::ui::RegisterBind(
      "bind_test_overlay", "F3", "Toggle test overlay", [&] { ++toggles; }, true));
  // The name is already taken: the second registration fails and F3 keeps its first action, as the
  // count below confirms.
  EXPECT_FALSE(rex::ui::RegisterBind(
      "bind_test_overlay", "F5", "again", [] {}, true));
  log.clear();
  PushKey(*window, SDLK_F3);
  PushKey(*window, SDLK_F3, /*repeat=*/true);  // key repeat does not toggle
  PushKey(*window, SDLK_F4);
  context.PumpEvents();
  EXPECT_EQ(toggles, 1);
  // F3 was consumed by the binding; the repeat and F4 went on to the lower listener.
  EXPECT_EQ(log, (std::vector<std::string>{"low:key F3", "low:key F4"}));
  // The binding's key is an option: remapped to Backtick.
  ASSERT_TRUE(rex::cvar::SetFlagByName("bind_test_overlay", "Backtick"));
  // Only this key counts now: toggles goes from 1 to 2, and the F3 that follows no longer triggers
  // the binding.
  PushKey(*window, SDLK_GRAVE);
  PushKey(*window, SDLK_F3);
  context.PumpEvents();
  EXPECT_EQ(toggles, 2);
  rex::ui::UnregisterBind("bind_test_overlay");
  // Unregistering the binding removes the option that was created with it, so its key does nothing
  // afterwards.
  EXPECT_FALSE(rex::cvar::IsRegistered("bind_test_overlay"));
  PushKey(*window, SDLK_GRAVE);
  context.PumpEvents();
  EXPECT_EQ(toggles, 2);
  window->RemoveInputListener(&binder);
  window->RemoveInputListener(&low);
}

TEST(WindowedApp, SizeAndFullscreenFollowTheOptions) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  auto window = Window::Create(context, "size", 320, 240);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Open());
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(rex::cvar::SetFlagByName("window_width", "640"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("window_height", "360"));
  Window::ResolveConfiguredLogicalSize(width, height);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 360u);
  // A valid resolution wins over window_width and window_height, which keep their values of 640
  // and 360.
  ASSERT_TRUE(rex::cvar::SetFlagByName("resolution", "800x450"));
  Window::ResolveConfiguredLogicalSize(width, height);
  EXPECT_EQ(width, 800u);
  EXPECT_EQ(height, 450u);
  // A width of 0 makes the whole text invalid, so its height of 450 is not used either and the
  // size is 640 by 360 again.
  ASSERT_TRUE(rex::cvar::SetFlagByName("resolution", "0x450"));  // invalid: the two options
  Window::ResolveConfiguredLogicalSize(width, height);
  EXPECT_EQ(width, 640u);

  window->SetDesiredLogicalSize(width, height);
  // Window changes may be asynchronous: the sync waits for the resize, and pumping then lets the
  // window take in the resulting events before its size is read.
  SDL_SyncWindow(window->sdl_window());
  context.PumpEvents();
  EXPECT_EQ(window->GetActualPhysicalWidth(), 640u);
  EXPECT_EQ(window->GetActualPhysicalHeight(), 360u);
  EXPECT_GT(window->GetDpi(), 0u);

  window->SetMonitor(9);  // not there: the primary
  EXPECT_EQ(window->monitor(), 1);
  window->SetFullscreen(true);
  EXPECT_TRUE(window->IsFullscreen());
  window->RefreshFullscreen();
  window->SetFullscreen(false);
  EXPECT_FALSE(window->IsFullscreen());
}

TEST(WindowedApp, NoWindowWithoutAnSdlContext) {
  // Implements the abstract context without SDL behind it; Create must return null for it instead
  // of making a window.
  struct OtherContext : rex::ui::WindowedAppContext {
    void NotifyUILoopOfPendingFunctions() override {}
    void PlatformQuitFromUIThread() override {}
  } other;
  EXPECT_EQ(Window::Create(other, "nope"), nullptr);
}

}  // namespace
