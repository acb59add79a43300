// The title hooks' options as the command line, the options files and the launcher see them.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/cvar.h"

namespace {

// The expected registration of one option. The default is held as text, because that is the form
// the registry reports it in, whatever the option's type.
struct Option {
  const char* name;
  int32_t type;
  const char* default_text;
  const char* help;
};

// Adjacent string literals join into one help text with nothing between them, so the space at the
// end of each piece counts. The whole text is compared, so rewording an option's help means
// changing it here too.
const Option kOptions[] = {
    {"larkmoor_wait_sleep_us", rex::cvar::kTypeInt32, "200",
     "Game threads waiting for work: sleep this many microseconds per check once the wait is "
     "longer than larkmoor_wait_spin_us (0 = busy wait, as on the console)"},
    {"larkmoor_wait_spin_us", rex::cvar::kTypeInt32, "100",
     "Game threads waiting for work: busy-wait this long before sleeping"},
    {"larkmoor_job_wake_one", rex::cvar::kTypeBool, "true",
     "With larkmoor_wait_smart, a job queued wakes one waiting job worker (an auto-reset event "
     "set) instead of pulsing the game's manual-reset event, which woke all three for each job: "
     "two of them found it taken and slept again (false = the game's pulse)"},
    {"larkmoor_wait_smart", rex::cvar::kTypeBool, "true",
     "Job workers block on the game's job event, the main thread waits for its jobs without "
     "taking the queue's lock, the render thread sleeps until shortly before the vertical blank "
     "(false = every wait sleeps in slices of larkmoor_wait_sleep_us)"},
    {"larkmoor_timer_fix", rex::cvar::kTypeBool, "true",
     "Songs: keep the timer frequency the system reports (the timebase's 50 MHz) instead of the "
     "original console's 49.875 MHz; false = the original code (the audio drifts out of sync "
     "with the notes, as on the later Xbox 360 models)"},
    {"larkmoor_fmod_on_audio_thread", rex::cvar::kTypeBool, "true",
     "FMOD mixes each block of sound on the SDK's audio worker as soon as the sound device has "
     "read the one before, so FMOD's own thread coming late loses nothing; false: FMOD's thread "
     "mixes, as on the console, and a late one leaves the music behind the notes until a pause"},
    {"larkmoor_frame_rate", rex::cvar::kTypeInt32, "60",
     "Frame rate: 60 as on the console, or 120, 144, 160, 165 or 240: the emulated vertical "
     "blank runs at that rate (video_mode_refresh_rate, set at startup) and the game presents on "
     "every one; its clock is real time, so it keeps its speed"},
    {"larkmoor_frame_rate_fix", rex::cvar::kTypeBool, "true",
     "With the vertical blank above 60 Hz: what the game counts in frames keeps the console's "
     "speed (script waits in game frames, the whammy on sustains, the loading screen's "
     "animations, clocks counted in vertical blanks) and scripts are given the button presses "
     "of the frames they skip (false = those run faster, to compare)"},
};

TEST(HookOptions, RegisteredAsTheLauncherWritesThem) {
  for (const Option& o : kOptions) {
    const auto info = rex::cvar::GetFlagInfo(o.name);
    // Stops the test at the first option that is not registered, because the lines below
    // dereference info. The name is streamed to each check since the loop would otherwise not show
    // which option failed.
    ASSERT_TRUE(info) << o.name;
    EXPECT_EQ(info->type, o.type) << o.name;
    EXPECT_EQ(info->category, "Larkmoor") << o.name;
    EXPECT_EQ(info->default_text, o.default_text) << o.name;
    EXPECT_EQ(info->help, o.help) << o.name;
    EXPECT_EQ(info->lifecycle, rex::cvar::Lifecycle::kRuntime) << o.name;
    // No option registers a list of allowed values, not even larkmoor_frame_rate, whose help names
    // a fixed set of rates.
    EXPECT_TRUE(info->allowed.empty()) << o.name;
  }
}

TEST(HookOptions, EachSourceFileRegistersInItsOrder) {
  std::vector<std::string> names;
  for (const auto& info : rex::cvar::ListFlags()) names.push_back(info.name);
  // Gives an option's position in the registry's listing, so a smaller iterator means a place
  // earlier in the list.
  auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name); };
  EXPECT_LT(at("larkmoor_wait_sleep_us"), at("larkmoor_wait_spin_us"));
  EXPECT_LT(at("larkmoor_wait_spin_us"), at("larkmoor_job_wake_one"));
  EXPECT_LT(at("larkmoor_job_wake_one"), at("larkmoor_wait_smart"));
  // Checked apart from the four wait options above, with no order asserted between the two groups:
  // C++ orders initialisation within a translation unit, but not across separate ones.
  EXPECT_LT(at("larkmoor_frame_rate"), at("larkmoor_frame_rate_fix"));
}

TEST(HookOptions, TextConversions) {
  // An integer takes its leading digits; text without any keeps the value.
  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_wait_sleep_us", "350us"));
  EXPECT_EQ(rex::cvar::Query<int32_t>("larkmoor_wait_sleep_us"), 350);
  // The failed call must leave the 350 from the step before, not reset the option to 0 or to its
  // default of 200.
  EXPECT_FALSE(rex::cvar::SetFlagByName("larkmoor_wait_sleep_us", "abc"));
  EXPECT_EQ(rex::cvar::GetFlagByName("larkmoor_wait_sleep_us"), "350");
  // Options are global to the process, so the default is put back for the tests that follow.
  rex::cvar::SetFlagByName("larkmoor_wait_sleep_us", "200");
  // A bool is true only for 1, yes and true.
  for (const char* text : {"TRUE", "on", ""}) {
    // The comparison is case-sensitive, as TRUE gives false. The option reads back as false rather
    // than as the text it was given.
    rex::cvar::SetFlagByName("larkmoor_timer_fix", text);
    EXPECT_EQ(rex::cvar::GetFlagByName("larkmoor_timer_fix"), "false") << text;
  }
  // Reads back as true, not yes, and so also restores the option's default.
  rex::cvar::SetFlagByName("larkmoor_timer_fix", "yes");
  EXPECT_EQ(rex::cvar::GetFlagByName("larkmoor_timer_fix"), "true");
}

}  // namespace
