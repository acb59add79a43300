// The watch on a window's end from outside, on a real screen: another X client's XDestroyWindow
// is seen, and the requests for the window that then fail are told instead of ending the
// process; what SDL does to its own window (destroying it, making it anew for a renderer) is no
// end from outside. Windows: no one else can destroy a window, and nothing is ever seen.
#include "platform/os/display_watch.h"

#include <SDL3/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
