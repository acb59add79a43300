/*
 * Checks, on plain strings and with no device opened, which key a controller is stored under and
 * how singer marks are read from and toggled in a comma-separated list of key=value entries.
 */
#include "launcher/controls/device_keys.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

constexpr const char* kGuid = "030000005e0400008e02000014010000";

TEST(ControllerKeys, SerialWhenSafeElseGuid) {
  const struct {
    const char* serial;
    const char* key;
  } cases[] = {
      {"ABC123", "ABC123"},
      {"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
      {"", kGuid},
      // Bytes that would break a value's grammar or the options file give the GUID key.
      {"AB\"C", kGuid},
      {"AB\\C", kGuid},
      {"A,B", kGuid},
      {"A;B", kGuid},
      {"A=B", kGuid},
      {"A|B", kGuid},
      {"A B", kGuid},
      {"A\tB", kGuid},
      {"caf\xc3\xa9", kGuid},
  };
  for (const auto& c : cases) EXPECT_EQ(ControllerKeyFrom(c.serial, kGuid), c.key) << c.serial;
}

TEST(ControllerKeys, SingerMarks) {
  // Spaces around the parts and the case of letters don't count, so "abc123" matches "ABC123".
  EXPECT_TRUE(SubtypeIsSinger(" abc123 = 1 ,keyboard=0", "ABC123"));
  EXPECT_FALSE(SubtypeIsSinger(" abc123 = 1 ,keyboard=0", std::string(kKeyboardKey)));
  EXPECT_FALSE(SubtypeIsSinger("abc=1,abc=0", "abc"));  // the last entry decides
  EXPECT_FALSE(SubtypeIsSinger("abc=x", "abc"));
  EXPECT_FALSE(SubtypeIsSinger("", "abc"));
  EXPECT_FALSE(SubtypeIsSinger("abcd=1", "abc"));

  // The last entry says 0, so the toggle turns the mark on and leaves one entry in place of the
  // duplicates.
  EXPECT_EQ(ToggleSingerSubtype("abc=1,abc=0", "abc"), "abc=1");
  EXPECT_EQ(ToggleSingerSubtype("x=2,junk,K=0", "K"), "x=2,K=1");
  // Turning a mark off removes its entry instead of writing K=0.
  EXPECT_EQ(ToggleSingerSubtype("x=2,K=1", "K"), "x=2");
  EXPECT_EQ(ToggleSingerSubtype(" x = 2 ,, y=1", "keyboard"), "x=2,y=1,keyboard=1");
}

}  // namespace
}  // namespace launcher
