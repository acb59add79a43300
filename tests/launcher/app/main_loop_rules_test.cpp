/*
 * Checks the rules behind the launcher's main loop with hand-made numbers, times and SDL events,
 * so nothing here opens a window or reads a clock. Window fitting, UI scale and the fullscreen key
 * are tested as plain calls whose answer is compared with a worked value. The activity filter and
 * the drawing statistics remember earlier calls, so the order of the calls in their tests is part
 * of what is tested.
 */
#include "launcher/app/main_loop_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(FitWindowTest, SizesPlacesAndForcesFullscreenOnSmallWorkAreas) {
  // Cases are filled by position: the stored size, scale and work area go in, the rest is the
  // expected layout. The window is centred in the work area, offset by its origin: the third case
  // gives x = 100 + (1920 - 1100) / 2 = 510.
  struct Case {
    int ui_width, ui_height;
    float scale;
    launcher::WorkArea work;
    int width, height, min_width, min_height, x, y;
    bool small;
  };
  const Case cases[] = {
      // No stored size: 1280 x 760 at 100 %.
      {0, 0, 1.0f, {0, 0, 1920, 1040}, 1280, 760, 1000, 600, 320, 140, false},
      // At 150 % the wanted 1920 x 1140 is shrunk to fit 92 % of the work height.
      {0, 0, 1.5f, {0, 0, 1920, 1040}, 1611, 956, 1500, 900, 154, 42, false},
      // A stored size.
      {1100, 700, 1.0f, {100, 50, 1920, 1040}, 1100, 700, 1000, 600, 510, 220, false},
      // A small work area: the minimum is the work area itself, and fullscreen is forced.
      {0, 0, 1.0f, {0, 0, 900, 500}, 900, 500, 900, 500, 0, 0, true},
  };
  for (const Case& c : cases) {
    const auto layout = launcher::FitWindow(c.ui_width, c.ui_height, c.scale, c.work);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    EXPECT_EQ(layout.min_width, c.min_width);
    EXPECT_EQ(layout.min_height, c.min_height);
    EXPECT_EQ(layout.x, c.x);
    EXPECT_EQ(layout.y, c.y);
    EXPECT_EQ(layout.small_work_area, c.small);
  }
}

TEST(UiScaleTest, FollowsThePixelSizeInFortiethsWithinBounds) {
  // The smaller of width / 1200 and height / 760 decides, kept within 0.5 and 4. For 1500 x 1000
  // that is 1.25 against about 1.32, so 1.25, which is exactly 50 fortieths.
  EXPECT_FLOAT_EQ(launcher::UiScaleForPixels(2400, 1520), 2.0f);
  EXPECT_FLOAT_EQ(launcher::UiScaleForPixels(600, 300), 0.5f);
  EXPECT_FLOAT_EQ(launcher::UiScaleForPixels(6000, 4000), 4.0f);
  EXPECT_FLOAT_EQ(launcher::UiScaleForPixels(1280, 760), 1.0f);
  EXPECT_FLOAT_EQ(launcher::UiScaleForPixels(1500, 1000), 1.25f);
}

// Joystick and gamepad axis events use different members of the SDL_Event union, so the type
// decides which one is filled.
SDL_Event Axis(Uint32 type, SDL_JoystickID which, Uint8 axis, Sint16 value) {
  SDL_Event event{};
  event.type = type;
  if (type == SDL_EVENT_JOYSTICK_AXIS_MOTION) {
    event.jaxis.which = which;
    event.jaxis.axis = axis;
    event.jaxis.value = value;
  } else {
    event.gaxis.which = which;
    event.gaxis.axis = axis;
    event.gaxis.value = value;
  }
  return event;
}

TEST(ActivityFilterTest, RestingControllersAndSensorsAreNoActivity) {
  launcher::ActivityFilter filter;
  // The expected answers follow crossings between rest and deflection, not movement: 9000 leaves
  // rest, 12000 stays deflected and is ignored, and 8000 counts as back at rest, which is activity
  // again. Reordering these calls would change the answers.
  EXPECT_FALSE(filter.IsActivity(Axis(SDL_EVENT_GAMEPAD_AXIS_MOTION, 3, 0, 7000)));
  EXPECT_TRUE(filter.IsActivity(Axis(SDL_EVENT_GAMEPAD_AXIS_MOTION, 3, 0, 9000)));
  EXPECT_FALSE(filter.IsActivity(Axis(SDL_EVENT_GAMEPAD_AXIS_MOTION, 3, 0, 12000)));
  EXPECT_TRUE(filter.IsActivity(Axis(SDL_EVENT_GAMEPAD_AXIS_MOTION, 3, 0, 8000)));
  // The joystick event of the same axis has its own state.
  EXPECT_TRUE(filter.IsActivity(Axis(SDL_EVENT_JOYSTICK_AXIS_MOTION, 3, 0, -9000)));
  for (Uint32 type : {SDL_EVENT_JOYSTICK_BATTERY_UPDATED, SDL_EVENT_GAMEPAD_TOUCHPAD_MOTION,
                      SDL_EVENT_GAMEPAD_SENSOR_UPDATE, SDL_EVENT_SENSOR_UPDATE}) {
    SDL_Event event{};
    event.type = type;
    EXPECT_FALSE(filter.IsActivity(event)) << type;
  }
  SDL_Event key{};
  key.type = SDL_EVENT_KEY_DOWN;
  EXPECT_TRUE(filter.IsActivity(key));
}

TEST(DrawingStatisticsTest, ALineOnlyFor301FramesInTenSeconds) {
  for (unsigned frames : {300u, 301u}) {
    launcher::DrawingStatistics statistics;
    statistics.CountEvent(0x400);
    statistics.CountEvent(0x400);
    std::optional<std::string> line;
    for (unsigned i = 1; i <= frames; ++i) {
      // Times are in milliseconds. The earlier frames are spread below 10000 and the last lands
      // exactly on it, so only that call can complete the ten seconds; with 301 frames, frame 300
      // comes at 9965.
      line = statistics.OnFrame(i == frames ? 10000 : i * 10000 / frames - 1, "a notice", false);
      if (i < frames) {
        ASSERT_FALSE(line) << i;
      }
    }
    if (frames == 300) {
      EXPECT_FALSE(line);
    } else {
      ASSERT_TRUE(line);
      EXPECT_EQ(*line,
                "drawing all the time: 301 frames in 10.0 s; busy: a notice; a controller held: "
                "no; events (SDL type x count): 0x400 x2");
    }
  }
  launcher::DrawingStatistics quiet;
  // These 400 frames end at 7980 ms, so their results are ignored; the call at 10000 yields the
  // line.
  for (unsigned i = 0; i < 400; ++i) quiet.OnFrame(i * 20, "", true);
  const auto line = quiet.OnFrame(10000, "", true);
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, ::testing::EndsWith("busy: no; a controller held: yes; events (SDL type x "
                                         "count): none"));
}

TEST(FullscreenKeyTest, AltEnterOrF11WithoutRepeatOrCapture) {
  auto key = [](SDL_Keycode code, SDL_Keymod mod, bool repeat) {
    SDL_KeyboardEvent event{};
    event.type = SDL_EVENT_KEY_DOWN;
    event.key = code;
    event.mod = mod;
    event.repeat = repeat;
    return event;
  };
  // -1 in the second and third arguments means no capture, while 0 already blocks. The last
  // argument is no plain flag: Alt+Enter passes with 3, yet F11 is refused with 1.
  EXPECT_TRUE(launcher::IsFullscreenToggle(key(SDLK_RETURN, SDL_KMOD_LALT, false), -1, -1, 0));
  EXPECT_TRUE(launcher::IsFullscreenToggle(key(SDLK_RETURN, SDL_KMOD_RALT, false), -1, -1, 3));
  EXPECT_TRUE(launcher::IsFullscreenToggle(key(SDLK_F11, SDL_KMOD_NONE, false), -1, -1, 0));
  EXPECT_FALSE(launcher::IsFullscreenToggle(key(SDLK_RETURN, SDL_KMOD_LALT, true), -1, -1, 0));
  EXPECT_FALSE(launcher::IsFullscreenToggle(key(SDLK_RETURN, SDL_KMOD_NONE, false), -1, -1, 0));
  EXPECT_FALSE(launcher::IsFullscreenToggle(key(SDLK_F11, SDL_KMOD_NONE, false), 2, -1, 0));
  EXPECT_FALSE(launcher::IsFullscreenToggle(key(SDLK_F11, SDL_KMOD_NONE, false), -1, 0, 0));
  EXPECT_FALSE(launcher::IsFullscreenToggle(key(SDLK_F11, SDL_KMOD_NONE, false), -1, -1, 1));
}

}  // namespace
