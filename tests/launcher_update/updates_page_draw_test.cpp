// The updates page: the status card's cases, the action button, the status line and bar, the
// releases whose notes show, the texts of sizes, tags and dates; then the page drawn in a
// headless ImGui frame, pressed by keys.
#include <gtest/gtest.h>

#include <vector>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_strings.h"
#include "launcher/profiles/achievements.h"
#include "launcher/update/updates_page.h"
#include "tests/launcher/app/kit_support.h"

namespace launcher {
namespace {

// Checks what the updates page decides and draws for a given view. Tests that need releases build
// them from tags, put them in an UpdateCheck and point the fixture's view_ at it; the page's
// functions then return a card, button or text to compare. A new fixture is made for each test, so
// changes to view_ do not reach the next one. last_check is a plain pointer, so its check must
// outlive the calls that read it.
UpdateRelease Release(const char* tag, const char* date = "2025-03-04T05:06:07Z",
                      std::uint64_t size = 52428800) {
  UpdateRelease r;
  r.tag_name = tag;
  r.version = ParseVersion(tag);
  r.published_at = date;
  r.archive_size = size;
  r.body = std::string("Notes of ") + tag;
  return r;
}

class UpdatesPage : public ::testing::Test {
 protected:
  UpdatesPage() {
    view_.update_address = "https://example.invalid/releases";
    view_.strings = UiStrings(kLanguageEnglish);
  }
  std::string Ui(int n) const { return view_.strings[n]; }
  UpdatesPageView view_;
};

// The rows also fix which state wins when several hold. The first has no address, yet is checking
// and has a newer release: the missing address decides. The second is checking with the same
// release: checking decides. Titles with 0.2.1 need kProductVersion to be that version.
TEST_F(UpdatesPage, StatusCardCases) {
  UpdateCheck up_to_date;
  up_to_date.ok = true;
  up_to_date.releases = {Release("v0.2.1")};
  UpdateCheck newer;
  newer.ok = true;
  newer.releases = {Release("V0.3.0"), Release("v0.2.1")};
  UpdateCheck failed;
  failed.error = "HTTP 500";
  failed.failure = CheckFailure::kRefused;
  failed.status = 500;
  UpdateCheck limited;
  limited.rate_limited = true;

  struct Case {
    const char* name;
    std::string_view address;
    bool checking;
    const UpdateCheck* check;
    UpdatesCardCase kind;
    std::string title;
  } cases[] = {
      {"no address", "", true, &newer, UpdatesCardCase::kNoAddress, "Version 0.2.1"},
      {"checking", "x", true, &newer, UpdatesCardCase::kChecking, Ui(426)},
      {"newer", "x", false, &newer, UpdatesCardCase::kNewer, "Version 0.3.0 available"},
      {"failed", "x", false, &failed, UpdatesCardCase::kCheckFailed, Ui(428)},
      {"up to date", "x", false, &up_to_date, UpdatesCardCase::kUpToDate, Ui(381)},
      {"no result", "x", false, nullptr, UpdatesCardCase::kNoResult, "Version 0.2.1"},
  };
  for (const Case& c : cases) {
    view_.update_address = c.address;
    view_.checking = c.checking;
    view_.last_check = c.check;
    const UpdateRelease* n =
        c.check ? c.check->NewerRelease(ParseVersion(kProductVersion)) : nullptr;
    const UpdatesCard card = DecideUpdatesCard(view_, n);
    EXPECT_EQ(card.kind, c.kind) << c.name;
    EXPECT_EQ(card.title, c.title) << c.name;
  }
  // The loop leaves a null check behind, so the view is set again. The default size, 52428800 /
  // 1048576, gives 50.0 MB.
  view_.update_address = "x";
  view_.checking = false;
  view_.last_check = &newer;
  const UpdatesCard card = DecideUpdatesCard(view_, &newer.releases[0]);
  EXPECT_NE(card.line.find("50.0 MB"), std::string::npos) << card.line;
  view_.last_check = &failed;
  EXPECT_NE(DecideUpdatesCard(view_, nullptr).line.find("HTTP 500"), std::string::npos);
  EXPECT_EQ(DecideUpdatesCard(view_, nullptr).line_colour, 0xF07B6Bu);
  view_.last_check = &limited;
  EXPECT_EQ(DecideUpdatesCard(view_, nullptr).line, Ui(225));
}

TEST_F(UpdatesPage, ActionButton) {
  UpdateCheck newer;
  newer.ok = true;
  newer.releases = {Release("v0.3.0")};
  const UpdateRelease* n = &newer.releases[0];
  EXPECT_EQ(DecideUpdatesButton(view_, nullptr).label, Ui(213));
  view_.last_check = &newer;
  EXPECT_EQ(DecideUpdatesButton(view_, n).label, Ui(227));
  EXPECT_EQ(DecideUpdatesButton(view_, nullptr).label, Ui(432));
  view_.checking = true;
  EXPECT_EQ(DecideUpdatesButton(view_, n).label, Ui(227));
  EXPECT_FALSE(DecideUpdatesButton(view_, n).enabled);
  view_.checking = false;
  // The button is disabled in phases 1 to 4, so it cannot start a second update over one that has
  // begun.
  for (int phase = 0; phase <= 6; ++phase) {
    view_.status.phase = phase;
    EXPECT_EQ(DecideUpdatesButton(view_, n).enabled, phase == 0 || phase >= 5) << phase;
  }
}

// One status is changed step by step, so detail still holds the file name when the cancelled and
// done lines are read, and it must not show there. A total of zero gives a full bar instead of a
// division.
TEST_F(UpdatesPage, StatusLinesAndBar) {
  UpdateStatus s;
  s.phase = Update::Downloading;
  s.bytes_done = 1048576;
  s.bytes_total = 4194304;
  EXPECT_NE(UpdateStatusLine(s, view_.strings).find("1.0 of 4.0 MB"), std::string::npos);
  EXPECT_FLOAT_EQ(UpdateProgressFraction(s), 0.25f);
  s.bytes_total = 0;
  EXPECT_FLOAT_EQ(UpdateProgressFraction(s), 1.0f);
  s.phase = Update::Failed;
  s.error_kind = Update::FileInUse;
  s.detail = "LarkmoorRecomp.exe";
  const std::string line = UpdateStatusLine(s, view_.strings);
  EXPECT_NE(line.find("LarkmoorRecomp.exe"), std::string::npos) << line;
  // A failed update gives a value below zero, which tells it apart from a bar that stands at 0.
  EXPECT_LT(UpdateProgressFraction(s), 0);
  s.phase = Update::Cancelled;
  EXPECT_EQ(UpdateStatusLine(s, view_.strings), "");
  s.phase = Update::Done;
  EXPECT_EQ(UpdateStatusLine(s, view_.strings), Ui(230));
}

TEST_F(UpdatesPage, ASwapCutShortIsToldWhileNoUpdateRuns) {
  EXPECT_EQ(KeptSwapLine(view_), "");
  view_.swap_kept = true;
  // Here language changes while view_.strings stays English, so the line has to come from the
  // launcher's texts for that language.
  for (int language :
       {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish, kLanguageItalian}) {
    view_.language = language;
    EXPECT_EQ(KeptSwapLine(view_), LauncherTexts(language)[kTextUpdateSwapKept]) << language;
  }
  EXPECT_NE(KeptSwapLine(view_), LauncherTexts(kLanguageEnglish)[kTextUpdateSwapKept]);
  // A running or failed update says its own line; a cancelled one leaves the notice.
  for (int phase = 0; phase <= 6; ++phase) {
    view_.status.phase = phase;
    EXPECT_EQ(KeptSwapLine(view_).empty(), phase >= 1 && phase <= 5) << phase;
  }
  // The phase is 6 by now, which by itself would show the notice, so the empty text comes from the
  // missing address.
  view_.update_address = "";
  EXPECT_EQ(KeptSwapLine(view_), "");

  // The line is shown whole in the card's inner width, in every language.
  launcher_test::HeadlessKit kit;
  kit.Frame([&] {
    for (int language :
         {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish, kLanguageItalian}) {
      const char* line = LauncherTexts(language)[kTextUpdateSwapKept];
      EXPECT_LE(ui::MeasureText({0, 13, 0}, line).x, 472) << line;
    }
  });
}

// With 0.4.0 and 0.3.0 above the installed 0.2.1, both are listed and the installed one is left
// out. With nothing newer, the installed release is listed; with older ones alone, nothing is. A
// check that is not ok gives an empty list even if it holds a newer release.
TEST_F(UpdatesPage, ReleasesWithNotes) {
  UpdateCheck check;
  check.ok = true;
  check.releases = {Release("v0.4.0"), Release("v0.3.0"), Release("v0.2.1")};
  view_.last_check = &check;
  auto list = ReleasesWithNotes(view_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->tag_name, "v0.4.0");
  check.releases = {Release("v0.2.1"), Release("v0.1.0")};
  list = ReleasesWithNotes(view_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->tag_name, "v0.2.1");
  check.releases = {Release("v0.1.0")};
  EXPECT_TRUE(ReleasesWithNotes(view_).empty());
  check.ok = false;
  check.releases = {Release("v0.9.0")};
  EXPECT_TRUE(ReleasesWithNotes(view_).empty());
}

// Without notes to show the panel says why: it asks for a check only while no good check has
// been made; after one it says the version is the latest.
TEST_F(UpdatesPage, TheNotesPanelWithoutNotes) {
  UpdateCheck good;
  good.ok = true;
  good.releases = {Release("v0.1.0")};  // neither newer nor the installed one: no notes
  UpdateCheck failed;
  failed.failure = CheckFailure::kCannotConnect;
  // Address is looked at first, then checking, then the check. The first two rows carry the good
  // check too, yet their own texts win; a failed check and no check share text 221.
  const struct {
    const char* name;
    std::string_view address;
    bool checking;
    const UpdateCheck* check;
    int text;
  } cases[] = {
      {"no address", "", false, &good, 217},      {"checking", "x", true, &good, 223},
      {"good check", "x", false, &good, 214},     {"failed check", "x", false, &failed, 221},
      {"no check yet", "x", false, nullptr, 221},
  };
  for (const auto& c : cases) {
    view_.update_address = c.address;
    view_.checking = c.checking;
    view_.last_check = c.check;
    ASSERT_TRUE(ReleasesWithNotes(view_).empty()) << c.name;
    EXPECT_EQ(NotesPanelText(view_), c.text) << c.name;
  }
}

// Sizes stay in megabytes with no step up to gigabytes, so 1073741824 bytes give 1024.0. A leading
// v or V is dropped from a tag if something follows it; a lone V is kept.
TEST_F(UpdatesPage, SizesTagsAndDates) {
  EXPECT_EQ(MegabytesText(0), "0.0");
  EXPECT_EQ(MegabytesText(52428800), "50.0");
  EXPECT_EQ(MegabytesText(1073741824), "1024.0");
  EXPECT_EQ(ReleaseTagText("V0.3.0"), "0.3.0");
  EXPECT_EQ(ReleaseTagText("v0.3.0"), "0.3.0");
  EXPECT_EQ(ReleaseTagText("V"), "V");
  EXPECT_EQ(ReleaseTagText("0.3.0"), "0.3.0");
  // 2025-03-04T05:06:07Z is 1741064767 seconds after 1970.
  const std::uint64_t filetime = 1741064767ull * 10000000 + 116444736000000000ull;
  // DateText takes 100-nanosecond steps since 1601, so the Unix seconds are multiplied by 10000000
  // and moved by the 11644473600 seconds between 1601 and 1970.
  EXPECT_EQ(ReleaseDateText("2025-03-04T05:06:07Z", kLanguageEnglish),
            DateText(filetime, kLanguageEnglish));
  // Text that is no date comes back unchanged; a date with an incomplete time is cut to its first
  // ten characters.
  EXPECT_EQ(ReleaseDateText("soon", kLanguageEnglish), "soon");
  EXPECT_EQ(ReleaseDateText("2025-03-04 05:06", kLanguageEnglish), "2025-03-04");
  EXPECT_EQ(LastCheckText(0, kLanguageEnglish, view_.strings), Ui(22));
  // rfind with position 0 tests for a prefix. The six characters after the date, with a colon
  // third from the end, fit a separator and a time such as 05:06; the digits are not compared, as
  // they can depend on the time zone.
  const std::string stamped = LastCheckText(1741064767, kLanguageEnglish, view_.strings);
  EXPECT_EQ(stamped.rfind(DateText(filetime, kLanguageEnglish), 0), 0u) << stamped;
  EXPECT_EQ(stamped.size(), DateText(filetime, kLanguageEnglish).size() + 6) << stamped;
  EXPECT_EQ(stamped[stamped.size() - 3], ':');
}

// Pressing a control takes several frames: one to learn the button's id, one to ask for focus, one
// for the focus to settle, then one with Space down and one with it up.
TEST_F(UpdatesPage, DrawnPagePressesTheButtonAndTheToggle) {
  launcher_test::HeadlessKit kit;
  UpdateCheck newer;
  newer.ok = true;
  newer.releases = {Release("v0.3.0")};
  view_.last_check = &newer;
  UpdatesPageActions actions;
  const ImRect area(0, 72, 1200, 708);
  kit.Frame([&] { actions = DrawUpdatesPage(view_, area); });
  ASSERT_NE(actions.focus_item, 0u);
  const ImGuiID button = actions.focus_item;
  kit.Frame([&] {
    ui::RequestFocus(button, true);
    actions = DrawUpdatesPage(view_, area);
  });
  kit.Frame([&] { actions = DrawUpdatesPage(view_, area); });
  bool started = false;
  // ImGui queues key events and applies them as the next frame begins, so each is added before its
  // frame. The result is gathered with |= because the press may be reported on key down or key up.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, true);
  kit.Frame([&] { started |= DrawUpdatesPage(view_, area).start_update == &newer.releases[0]; });
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, false);
  kit.Frame([&] { started |= DrawUpdatesPage(view_, area).start_update == &newer.releases[0]; });
  EXPECT_TRUE(started);

  // The check-on-start row asks for the option to flip; the page itself changes nothing.
  ImGuiID row = 0;
  kit.Frame([&] {
    // GetID hashes the label with the current id stack, so it is called inside the frame, at the
    // level from which the page is drawn.
    row = ImGui::GetID("##check_on_start");
    ui::RequestFocus(row, true);
    DrawUpdatesPage(view_, area);
  });
  kit.Frame([&] { DrawUpdatesPage(view_, area); });
  bool toggled = false;
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, true);
  kit.Frame([&] { toggled |= DrawUpdatesPage(view_, area).toggle_check_updates; });
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, false);
  kit.Frame([&] { toggled |= DrawUpdatesPage(view_, area).toggle_check_updates; });
  EXPECT_TRUE(toggled);
  EXPECT_FALSE(view_.check_updates);

  // Without an update address there is no button and no check-on-start card.
  view_.update_address = "";
  kit.Frame([&] { actions = DrawUpdatesPage(view_, area); });
  EXPECT_EQ(actions.focus_item, 0u);
}

}  // namespace
}  // namespace launcher
