// The watch on a window's end from outside, on a real screen: another X client's XDestroyWindow
// is seen, and the requests for the window that then fail are told instead of ending the
// process; what SDL does to its own window (destroying it, making it anew for a renderer) is no
// end from outside. Windows: no one else can destroy a window, and nothing is ever seen.
#include "platform/os/display_watch.h"

#include <SDL3/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <X11/Xlib.h>
#endif

namespace {

enum class Happening { kNothing, kDestroyedByAnotherClient, kDestroyedBySdl, kRemadeForARenderer };
struct WatchCase {
  const char* name;
  Happening happening;
  bool ended;
};
void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class DisplayWatchTest : public ::testing::TestWithParam<WatchCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError(); }
  // The watch ends after SDL: a request that fails on the way out is still told.
  void TearDown() override {
    SDL_Quit();
    larkmoor::os::WatchWindowEnd(nullptr, {});
  }
  // SDL takes the server's events for a while (the end of an outside destruction comes back
  // through them).
  static void PumpFor(std::chrono::milliseconds time, bool until_ended) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      SDL_PumpEvents();
      if (until_ended && larkmoor::os::WatchedWindowEnded()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<std::string> errors_;
};

#if !defined(_WIN32)
// XDestroyWindow on the window SDL holds for `window`, from a connection of its own.
bool DestroyFromOutside(SDL_Window* window) {
  const auto id = static_cast<Window>(
      SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  Display* other = XOpenDisplay(nullptr);
  if (!other || id == 0) return false;
  XDestroyWindow(other, id);
  XSync(other, False);
  XCloseDisplay(other);
  return true;
}
#endif

TEST_P(DisplayWatchTest, SeesOnlyAnEndFromOutside) {
  const WatchCase& c = GetParam();
  SDL_Window* window = SDL_CreateWindow("display watch test", 320, 200, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_ShowWindow(window);
  SDL_SyncWindow(window);
  larkmoor::os::WatchWindowEnd(window,
                               [this](std::string_view error) { errors_.emplace_back(error); });
  PumpFor(std::chrono::milliseconds(200), false);
  EXPECT_FALSE(larkmoor::os::WatchedWindowEnded());

  SDL_Renderer* renderer = nullptr;
  switch (c.happening) {
    case Happening::kNothing:
      break;
    case Happening::kDestroyedByAnotherClient:
#if defined(_WIN32)
      GTEST_SKIP() << "another program cannot destroy a window on Windows";
#else
      ASSERT_TRUE(DestroyFromOutside(window));
#endif
      break;
    case Happening::kDestroyedBySdl:
      SDL_DestroyWindow(window);
      window = nullptr;
      break;
    case Happening::kRemadeForARenderer:
      // An OpenGL renderer makes the window anew when it was not made for OpenGL.
      renderer = SDL_CreateRenderer(window, "opengl");
      if (!renderer) renderer = SDL_CreateRenderer(window, nullptr);
      ASSERT_NE(renderer, nullptr) << SDL_GetError();
      break;
  }
  PumpFor(std::chrono::seconds(c.ended ? 10 : 1), c.ended);
  EXPECT_EQ(larkmoor::os::WatchedWindowEnded(), c.ended);
  if (window) {
    // Requests for the window after its end fail; they are told, and the test goes on.
    SDL_SetWindowTitle(window, "display watch test, later");
    SDL_SyncWindow(window);
    PumpFor(std::chrono::milliseconds(200), false);
  }
#if !defined(_WIN32)
  if (c.ended) {
    EXPECT_THAT(errors_, ::testing::Contains(::testing::HasSubstr("BadWindow")))
        << ::testing::PrintToString(errors_);
  } else {
    EXPECT_THAT(errors_, ::testing::IsEmpty());
  }
#endif
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(
    Happenings, DisplayWatchTest,
    ::testing::Values(WatchCase{"Nothing", Happening::kNothing, false},
                      WatchCase{"DestroyedByAnotherClient", Happening::kDestroyedByAnotherClient,
                                true},
                      WatchCase{"DestroyedBySdl", Happening::kDestroyedBySdl, false},
                      WatchCase{"RemadeForARenderer", Happening::kRemadeForARenderer, false}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

#if !defined(_WIN32)
// A hidden window destroyed from outside has no event of SDL's before or after it: the watch's
// own event wakes a loop that waits for events, which then sees the end.
TEST(DisplayWatchWakeTest, AHiddenWindowDestroyedFromOutsideWakesAWaitingLoop) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("display watch wake test", 320, 200, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SyncWindow(window);
  larkmoor::os::WatchWindowEnd(window, [](std::string_view) {});
  // What SDL has to tell of the window's making goes first.
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
  }
  ASSERT_TRUE(DestroyFromOutside(window));
  // Each wait returns with an event; without one the generous wait runs out and the test fails.
  bool woke = true;
  while (woke && !larkmoor::os::WatchedWindowEnded()) woke = SDL_WaitEventTimeout(&event, 30000);
  EXPECT_TRUE(woke) << "no event came after the window's destruction";
  EXPECT_TRUE(larkmoor::os::WatchedWindowEnded());
  SDL_DestroyWindow(window);
  SDL_Quit();
  larkmoor::os::WatchWindowEnd(nullptr, {});
}

// A connection of its own and a window id on it that names no window: each request for that id
// fails with BadWindow, told to the process's error handler on the calling thread.
class FailingConnection {
 public:
  FailingConnection() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    gone_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display_, gone_);
    XSync(display_, False);
  }
  ~FailingConnection() {
    if (display_) XCloseDisplay(display_);
  }
  FailingConnection(const FailingConnection&) = delete;
  FailingConnection& operator=(const FailingConnection&) = delete;
  bool ok() const { return display_ != nullptr; }
  void Fail() {
    XUnmapWindow(display_, gone_);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window gone_ = 0;
};

// Errors of two threads (each on a connection of its own) come one at a time to the error
// callback, which is never called twice at once; and none ends the process.
TEST(DisplayWatchThreadsTest, ErrorsOfTwoThreadsAreToldOneAtATime) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("display watch threads test", 320, 200, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  std::atomic<int> inside{0}, most{0}, told{0};
  larkmoor::os::WatchWindowEnd(window, [&](std::string_view error) {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Long enough for the other thread's error to come meanwhile if it may.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (error.find("BadWindow") != std::string_view::npos) ++told;
    --inside;
  });
  constexpr int kErrors = 25;
  std::vector<std::thread> threads;
  std::atomic<int> connections{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      FailingConnection connection;
      if (!connection.ok()) return;
      ++connections;
      for (int i = 0; i < kErrors; ++i) connection.Fail();
    });
  }
  for (std::thread& thread : threads) thread.join();
  larkmoor::os::WatchWindowEnd(nullptr, {});
  SDL_DestroyWindow(window);
  SDL_Quit();
  ASSERT_EQ(connections.load(), 2);
  EXPECT_EQ(told.load(), 2 * kErrors);
  EXPECT_EQ(most.load(), 1);
}

// The watch replaced again and again on one thread while another thread's requests fail: each
// error reaches a whole callback, the one in place or the one before it, never one that is
// being replaced.
TEST(DisplayWatchThreadsTest, TheWatchReplacedWhileAnotherThreadsErrorsAreTold) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("display watch threads test", 320, 200, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  std::atomic<int> told{0}, torn{0};
  // Each callback holds a text of its own on the heap, freed when it is replaced.
  const auto make_callback = [&](int generation) {
    auto text = std::make_shared<std::string>(4096, static_cast<char>('a' + generation % 26));
    return [&told, &torn, text, generation](std::string_view) {
      const char expected = static_cast<char>('a' + generation % 26);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (std::count(text->begin(), text->end(), expected) != 4096) ++torn;
      ++told;
    };
  };
  larkmoor::os::WatchWindowEnd(window, make_callback(0));
  std::atomic<bool> done{false};
  std::atomic<bool> connected{false};
  std::thread failing([&] {
    FailingConnection connection;
    connected = connection.ok();
    if (!connection.ok()) {
      done = true;
      return;
    }
    while (!done) connection.Fail();
  });
  // Replaced until a few hundred errors were told meanwhile.
  constexpr int kTold = 300;
  for (int generation = 1; told < kTold && !(done && !connected); ++generation) {
    larkmoor::os::WatchWindowEnd(window, make_callback(generation));
  }
  done = true;
  failing.join();
  larkmoor::os::WatchWindowEnd(nullptr, {});
  SDL_DestroyWindow(window);
  SDL_Quit();
  ASSERT_TRUE(connected.load());
  EXPECT_GE(told.load(), kTold);
  EXPECT_EQ(torn.load(), 0);
}

// Two threads whose connections break at once: the connection-lost handler runs once, on one
// of them, while the other waits for the end it makes.
TEST(DisplayWatchThreadsDeathTest, TwoThreadsFindingTheConnectionLostRunTheHandlerOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto times_told = [](const std::string& output) {
    size_t count = 0;
    for (size_t at = output.find("connection lost:"); at != std::string::npos;
         at = output.find("connection lost:", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EXIT(
      {
        larkmoor::os::OnDisplayConnectionLost([](std::string_view reason) {
          std::fprintf(stderr, "connection lost: %.*s\n", static_cast<int>(reason.size()),
                       reason.data());
          // Long enough for the other thread to find its connection lost meanwhile.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          std::fflush(stderr);
          std::_Exit(0);
        });
        Display* killer = XOpenDisplay(nullptr);
        Display* first = XOpenDisplay(nullptr);
        Display* second = XOpenDisplay(nullptr);
        if (!killer || !first || !second) std::_Exit(3);
        for (Display* display : {first, second}) {
          const Window window =
              XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
          XSync(display, False);
          XKillClient(killer, window);
        }
        XSync(killer, False);
        std::thread other([second] { XSync(second, False); });
        XSync(first, False);
        other.join();
        std::_Exit(4);  // not reached: the handler ends the process
      },
      ::testing::ExitedWithCode(0), ::testing::ResultOf(times_told, 1u));
}
#endif

}  // namespace
