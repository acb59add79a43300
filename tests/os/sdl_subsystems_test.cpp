// SDL's gamepads and joysticks started through the OS layer and stopped again by SDL, as the
// programs and their tests do: the library they load (XInput on Windows) stays loaded for the
// process after the stop, so that none of its own threads is left in code that has gone.
#include "platform/os/sdl_subsystems.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "tests/os/xinput_module.h"

namespace {

struct StartCase {
  const char* name;
  std::uint32_t flags;
  bool stop_all;  // SDL_Quit, as a program's end; else SDL_QuitSubSystem of the same flags
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class SdlSubsystemsTest : public ::testing::TestWithParam<StartCase> {
 protected:
  void TearDown() override { SDL_Quit(); }
};

TEST_P(SdlSubsystemsTest, TheGamepadLibraryStaysLoadedAfterEachStop) {
  const StartCase& c = GetParam();
  for (int cycle = 1; cycle <= 3; ++cycle) {
    ASSERT_TRUE(larkmoor::os::StartSdlSubsystems(c.flags)) << SDL_GetError();
    EXPECT_EQ(SDL_WasInit(c.flags), c.flags);
    void* const running = larkmoor_test::LoadedXInputModule();
#if defined(_WIN32)
    ASSERT_NE(running, nullptr) << "SDL's gamepads started without XInput";
#endif
    if (c.stop_all) {
      SDL_Quit();
    } else {
      SDL_QuitSubSystem(c.flags);
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "stop " << cycle;
    EXPECT_EQ(larkmoor_test::LoadedXInputModule(), running) << "stop " << cycle;
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, SdlSubsystemsTest,
                         ::testing::Values(StartCase{"Gamepads", SDL_INIT_GAMEPAD, false},
                                           StartCase{"Joysticks", SDL_INIT_JOYSTICK, false},
                                           StartCase{"GamepadsWithEventsEndedBySdlQuit",
                                                     SDL_INIT_EVENTS | SDL_INIT_GAMEPAD, true}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return info.param.name;
                         });

}  // namespace
