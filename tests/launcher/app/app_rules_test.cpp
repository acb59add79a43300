/*
 * Tests the launcher's small decision rules on plain values, without a window or an App. The page
 * names, gamepad glyphs, restart argument and update address are checked call by call against
 * expected results. AxisUse, PageFocusRequest and ShortcutGate remember earlier calls, so the
 * order of the expectations in their tests is part of what is tested. The save warning also
 * remembers, outside any object the test holds, and must be reset first.
 */
#include "launcher/app/app_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PageNameTest, EveryPageAndNoPage) {
  // The index in this array is the page number, so moving an entry changes what is expected.
  const char* names[] = {"Play",
                         "DLC",
                         "Achievements",
                         "Controls",
                         "Settings: Video",
                         "Settings: Graphics",
                         "Settings: Game",
                         "Updates",
                         "Profiles",
                         "Profile",
                         "Profile: a game",
                         "Profile: edit"};
  for (int page = 0; page < 12; ++page) EXPECT_STREQ(launcher::PageName(page), names[page]);
  // 12 is the first number past the table.
  for (int page : {12, 13, -1, 1000}) EXPECT_STREQ(launcher::PageName(page), "?");
}

TEST(GlyphTableTest, EachGamepadTypeHasItsGlyphsAndViewLabel) {
  struct Case {
    int type;
    int style;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, "Back"},         {1, 0, "Back"},          {2, 0, "Back"},
      {3, 0, "View"},         {4, 1, "Select"},        {5, 1, "Share"},
      {6, 1, "Create"},       {7, 2, "\xE2\x88\x92"},  {8, 2, "\xE2\x88\x92"},
      {9, 2, "\xE2\x88\x92"}, {10, 2, "\xE2\x88\x92"}, {11, 0, "Back"},
  };
  for (const Case& c : cases) {
    const auto glyphs = launcher::GlyphsForGamepadType(c.type);
    EXPECT_EQ(glyphs.style, c.style) << c.type;
    EXPECT_STREQ(glyphs.view_label, c.label) << c.type;
  }
}

TEST(AxisUseTest, TheFirstEventOnlyRecordsAndAPushAfterRestCounts) {
  launcher::AxisUse axes;
  EXPECT_FALSE(axes.NewlyBeyond(1, 0, 32767));  // first event of the axis, even at full push
  EXPECT_FALSE(axes.NewlyBeyond(1, 0, 32767));  // still beyond: not new
  EXPECT_FALSE(axes.NewlyBeyond(1, 0, 16000));  // back within
  EXPECT_TRUE(axes.NewlyBeyond(1, 0, 16001));
  EXPECT_FALSE(axes.NewlyBeyond(1, 0, 0));
  // -16001 and below count like 16001 and above. -32768 is the edge case: its positive counterpart
  // does not fit in 16 bits.
  EXPECT_TRUE(axes.NewlyBeyond(1, 0, -32768));
  EXPECT_FALSE(axes.NewlyBeyond(1, 1, 0));      // another axis starts on its own
  EXPECT_FALSE(axes.NewlyBeyond(2, 0, 20000));  // another joystick too
  EXPECT_FALSE(axes.NewlyBeyond(1, 1, -16000));
  EXPECT_TRUE(axes.NewlyBeyond(1, 1, -16001));
}

TEST(PageFocusRequestTest, MetByAFocusableItemOrGivenUpOnThe31stFrame) {
  launcher::PageFocusRequest request;
  EXPECT_FALSE(request.OnFrame(7));  // nothing asked
  request.Request();
  // 0 stands for a frame without a focusable item; thirty of them leave the request waiting.
  for (int frame = 1; frame <= 30; ++frame) {
    EXPECT_FALSE(request.OnFrame(0));
    EXPECT_TRUE(request.pending()) << frame;
  }
  EXPECT_FALSE(request.OnFrame(0));  // the 31st frame without an item
  EXPECT_FALSE(request.pending());

  // The count starts over with a new request; one carried over from the first could end this one
  // at its empty frame.
  request.Request();
  EXPECT_FALSE(request.OnFrame(0));
  EXPECT_TRUE(request.OnFrame(42));
  EXPECT_FALSE(request.pending());
}

TEST(ShortcutGateTest, APopupNowOrLastFrameOrACaptureBlocksTheShortcuts) {
  using Frame = launcher::ShortcutGate::Frame;
  launcher::ShortcutGate gate;
  EXPECT_TRUE(gate.Allows(Frame{}));
  // The gate keeps the popup flag for one further call, so Allows must run once per frame: a
  // second call in the same frame would already lift the block.
  EXPECT_FALSE(gate.Allows(Frame{true}));  // a popup now
  EXPECT_FALSE(gate.Allows(Frame{}));      // a popup in the previous frame
  EXPECT_TRUE(gate.Allows(Frame{}));
  const Frame blocked[] = {
      {false, 0, -1, 0, false},  {false, -1, 3, 0, false}, {false, -1, -1, 1, false},
      {false, -1, -1, 2, false}, {false, -1, -1, 0, true},
  };
  for (const Frame& frame : blocked) EXPECT_FALSE(gate.Allows(frame));
  // The fourth field blocks at 1 and 2 but not at 3. The last flag of the row before does not
  // linger as a popup does.
  EXPECT_TRUE(gate.Allows(Frame{false, -1, -1, 3, false}));  // calibration done
}

TEST(SaveOptionsOrWarnTest, OneBoxPerRun) {
  // A failure in an earlier test of the same process would otherwise suppress the box for m2.
  launcher::ResetSaveFailureShown();
  std::vector<std::string> boxes;
  auto show = [&boxes](const std::string& text) { boxes.push_back(text); };
  EXPECT_TRUE(launcher::SaveOptionsOrWarn([] { return true; }, "m1", show));
  EXPECT_FALSE(launcher::SaveOptionsOrWarn([] { return false; }, "m2", show));
  // The second failure shows no box but is still returned to the caller.
  EXPECT_FALSE(launcher::SaveOptionsOrWarn([] { return false; }, "m3", show));
  EXPECT_THAT(boxes, ::testing::ElementsAre("m2"));
}

TEST(RestartArgumentTest, CarriesTheProductVersion) {
  // The version is spelled out here, so this line changes with the product version.
  EXPECT_EQ(launcher::RestartArgument(), "--launcher_updated_from=0.2.1");
}

TEST(UpdateUrlTest, HttpsOrThisComputerOnly) {
  struct Case {
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"https://example.org/releases", true},
      {"http://127.0.0.1:8080/releases", true},
      {"http://localhost/r", true},
      {"http://[::1]:9/r", true},
      {"http://example.org/releases", false},
      {"http://127.0.0.1.example.org/r", false},
      {"http://127.0.0.1@example.org/r", false},
      {"ftp://127.0.0.1/r", false},
      {"file:///etc/passwd", false},
      {"https://", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    const std::string url =
        launcher::ChooseUpdateUrl(c.value, [&lines](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(url, c.taken ? c.value : launcher::kBuiltInUpdateUrl) << c.value;
    // A refused value is reported in exactly one line, a taken one in none.
    EXPECT_EQ(lines.size(), c.taken ? 0u : 1u) << c.value;
  }
  EXPECT_EQ(launcher::ChooseUpdateUrl(""), launcher::kBuiltInUpdateUrl);
}

}  // namespace
