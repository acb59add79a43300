#include "launcher/app/text_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/app/ui_strings.h"

namespace {

using launcher::FormatString;
using launcher::FormatText;

TEST(FormatTextTest, FillsTheFourPlaceholdersInOrder) {
  struct Case {
    const char* format;
    std::vector<launcher::TextArgument> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"%s: %s", {"a", "b"}, "a: b"},
      {"Step %d of %d", {2, -5}, "Step 2 of -5"},
      {"%u%%", {-5}, "4294967291%"},
      {"%s GB", {12}, "12 GB"},
      {"plain", {"unused"}, "plain"},
      {"%s and %s and %s", {"a", "b"}, "a and b and "},  // a missing argument fills nothing
      {"trailing %", {}, "trailing %"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.arguments), c.expected) << c.format;
}

TEST(FormatTextTest, AStrayPercentStaysText) {
  // Entry 93 holds "77 % of the screen's lines": printf would read "% o" as an octal number.
  const std::string help = launcher::UiStrings(1)[93];
  EXPECT_EQ(FormatText(help, {"x", "y"}), help);
  EXPECT_EQ(FormatText("%x %n %p %-5s %", {"a"}), "%x %n %p %-5s %");
}

TEST(FormatTextTest, ArgumentsAreNeverFormatsThemselves) {
  EXPECT_EQ(FormatString("%s", "%s%n%d"), "%s%n%d");
  EXPECT_EQ(FormatString(launcher::UiStrings(1)[292], "LarkmoorRecomp.exe", "Larkmoor Launcher"),
            "LarkmoorRecomp.exe was not found next to Larkmoor Launcher.");
}

TEST(FormatTextTest, CutsAtTheBufferSizeOnACodePoint) {
  // 1022 ASCII bytes, then "é" (2 bytes): the 1023-byte cut would split it, so it is left out.
  const std::string long_text(1022, 'a');
  const std::string result = FormatString("%sé", long_text);
  EXPECT_EQ(result, long_text);
  EXPECT_EQ(FormatString("%s", std::string(5000, 'b')).size(), 1023u);
  // "…" is three bytes: a 95-byte label of them keeps 31 whole ones.
  std::string dots;
  for (int i = 0; i < 40; ++i) dots += "…";
  EXPECT_EQ(FormatText("%s", {dots}, launcher::kLabelBytes).size(), 93u);
  EXPECT_EQ(FormatText("%s", {dots}, launcher::kLineBytes).size(), 120u);
  EXPECT_EQ(launcher::CutAtCodePoint("ab€", 3), "ab");
  EXPECT_EQ(launcher::CutAtCodePoint("ab€", 5), "ab€");
}

}  // namespace
