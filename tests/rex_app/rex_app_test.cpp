// The application frame's own pieces: the entry image's path, the monitor text, runtime
// statuses and its start-up options.

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/cvar.h"
#include "sdk/src/ui/rex_app.h"

namespace {

// The prefix is matched character for character, case included, but backslashes become slashes
// whether or not one was dropped: "d:\media\title.xex" gives "media/title.xex", while
// "GAME:\default.xex" only has its slash turned.
TEST(EntrypointRelativePath, DropsTheGuestPrefix) {
  struct Case {
    const char* guest;
    const char* relative;
  };
  const Case cases[] = {
      {"game:\\default.xex", "default.xex"},
      {"d:\\media\\title.xex", "media/title.xex"},
      {"GAME:\\default.xex", "GAME:/default.xex"},  // only the exact prefix is dropped
      {"game:\\", ""},
      {"d:\\", ""},
      {"game:", "game:"},  // five characters: no prefix to drop
      {"d:", "d:"},
      {"plain\\path", "plain/path"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::EntrypointRelativePath(c.guest), c.relative) << c.guest;
  }
}

// A leading 0x or a trailing h selects base 16, so "1Fh" is 1 * 16 + 15 = 31. Two minus signs
// cancel out, trailing letters end the number, and a value outside the int32_t range gives 0
// instead of the nearest limit.
TEST(ParseMonitorText, DecimalHexadecimalAndSigns) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"2", 2},
      {"0x2", 2},
      {"2h", 2},
      {"1Fh", 31},
      {"0x1f", 31},
      {"-3", -3},
      {"--3", 3},
      {"-0x10", -16},
      {"two", 0},
      {"", 0},
      {"12abc", 12},
      {"0x", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"99999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::ParseMonitorText(c.text), c.value) << c.text;
  }
}

// 0x3FFFFFFF is the largest value with bits 30 and 31 both clear; one more sets bit 30 alone,
// which already counts as failed.
TEST(StatusFailed, EitherTopBit) {
  EXPECT_FALSE(rex::StatusFailed(0));
  EXPECT_FALSE(rex::StatusFailed(0x3FFFFFFF));
  EXPECT_TRUE(rex::StatusFailed(0x40000000));
  EXPECT_TRUE(rex::StatusFailed(0xC0000001));
}

TEST(StartupOptions, RegisteredForStartUp) {
  for (const char* name :
       {"achievements_cache_only", "install_content", "gpu_plugin", "gpu_backend"}) {
    const auto info = rex::cvar::GetFlagInfo(name);
    // An unregistered name must end the test here, because the next line dereferences the info.
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->lifecycle, rex::cvar::Lifecycle::kStartup) << name;
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("gpu_backend")->category, "GPU");
  EXPECT_EQ(rex::cvar::GetFlagInfo("install_content")->category, "UI");
  EXPECT_EQ(rex::cvar::GetFlagByName("gpu_backend"), "any");
  EXPECT_EQ(rex::cvar::GetFlagByName("gpu_plugin"), "");
  EXPECT_EQ(rex::cvar::GetFlagByName("install_content"), "");
  EXPECT_EQ(rex::cvar::GetFlagInfo("gpu_backend")->allowed,
            (std::vector<std::string>{"any", "d3d12", "vulkan"}));
  // A text outside the allowed list is refused and the value in force stays.
  EXPECT_FALSE(rex::cvar::SetFlagByName("gpu_backend", "metal"));
  EXPECT_EQ(rex::cvar::GetFlagByName("gpu_backend"), "any");
}

TEST(StartupOptions, AchievementsCacheOnlyTruthTexts) {
  struct Case {
    const char* text;
    bool selected;
  };
  for (const Case& c : {Case{"true", true}, Case{"yes", true}, Case{"1", true}, Case{"TRUE", false},
                        Case{"on", false}, Case{"", false}}) {
    // The order matters: "TRUE" follows "1", so its false result also shows that the earlier true
    // does not linger.
    rex::cvar::SetFlagByName("achievements_cache_only", c.text);
    EXPECT_EQ(rex::AchievementsCacheOnlyRequested(), c.selected) << c.text;
  }
}

}  // namespace
