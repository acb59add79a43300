// The shell's navigation rules and the home page's pieces that need no App.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "launcher/app/build_settings.h"
#include "launcher/app/home_page.h"
#include "launcher/app/shell.h"
#include "launcher/app/ui_strings.h"
#include "tests/launcher/app/kit_support.h"

using launcher_test::HeadlessKit;

TEST(Shell, TabsStandingForPages) {
  struct Case {
    int page, tab;
  };
  for (const Case c :
       {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{5, 4}, Case{6, 4},
        Case{7, 7}, Case{8, 12}, Case{9, 12}, Case{10, 12}, Case{11, 12}}) {
    EXPECT_EQ(launcher::TabOfPage(c.page), c.tab) << c.page;
  }
  EXPECT_TRUE(launcher::IsTabSelectedOn(6, 4));  // Settings lit on the game settings page
  EXPECT_FALSE(launcher::IsTabSelectedOn(9, 0));
}

TEST(Shell, CycleTabSkipsTheDlcTabAndWraps) {
  struct Case {
    int page, direction, target;
  };
  const Case cases[] = {
      {6, +1, 7},  // Game settings, R1: Updates
      {7, +1, 0},  // Updates, R1: Home
      {2, -1, 0},  // Achievements, L1: Home, past DLC
      {0, +1, 2},  // Home, R1: Achievements, past DLC
      {0, -1, 7},  // Home, L1: Updates
      {8, +1, 0},  // a page that is no tab: R1 goes to the first tab
      {8, -1, 7},  //   and L1 to the last
      {11, +1, 0}, {4, +1, 7}, {5, -1, 3}, {3, -1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::CycleTabPage(c.page, c.direction), c.target)
        << "page " << c.page << " direction " << c.direction;
  }
}

TEST(Shell, BackPages) {
  EXPECT_EQ(launcher::BackPageOf(9, 0), 8);
  EXPECT_EQ(launcher::BackPageOf(10, 0), 9);
  EXPECT_EQ(launcher::BackPageOf(11, 9), 9);
  EXPECT_EQ(launcher::BackPageOf(11, 8), 8);
  for (int page : {0, 1, 2, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(launcher::BackPageOf(page, 9), 0) << page;
}

TEST(Shell, DonationPageIsAnHttpsAddress) {
  EXPECT_EQ(launcher::DonationPageUrl().substr(0, 8), "https://");
}

TEST(HomePage, ReleaseVersionsAndExitCodes) {
  EXPECT_EQ(launcher::ReleaseVersionText("v0.3.0"), "0.3.0");
  EXPECT_EQ(launcher::ReleaseVersionText("V1.0"), "1.0");
  EXPECT_EQ(launcher::ReleaseVersionText("V"), "V");
  EXPECT_EQ(launcher::ReleaseVersionText("0.3.0"), "0.3.0");
  EXPECT_EQ(launcher::ReleaseVersionText(""), "");
  EXPECT_EQ(launcher::ExitCodeText(1), "1");
  EXPECT_EQ(launcher::ExitCodeText(0xFFFF), "65535");
  EXPECT_EQ(launcher::ExitCodeText(0x10000), "0x00010000");
  EXPECT_EQ(launcher::ExitCodeText(0xC0000005), "0xC0000005");
}

// The update card says what the check found: "All up to date" only after a check that
// succeeded, a failed check with its reason; before any check the version shows once, with
// when the last check was.
TEST(HomePage, UpdateCardFollowsTheChecksRealState) {
  launcher::HomeView view;
  const launcher::UiStringTable strings = launcher::UiStrings(launcher::kLanguageEnglish);
  view.strings = strings;
  view.has_release_list = true;
  view.last_check_text = "never";
  using State = launcher::HomeUpdateState;
  struct Case {
    State state;
    const char* heading;
    const char* line;
  };
  const Case cases[] = {
      {State::kNotChecked, "Version 0.2.1", "Last check: never"},
      {State::kChecking, "Checking\xE2\x80\xA6", "Version 0.2.1 \xC2\xB7 checked never"},
      {State::kFailed, "Could not check", "The server could not be reached"},
      {State::kUpToDate, "All up to date", "Version 0.2.1 \xC2\xB7 checked never"},
  };
  for (const Case& c : cases) {
    view.update_state = c.state;
    view.update_failure = c.state == State::kFailed ? "The server could not be reached" : "";
    const launcher::HomeUpdateTexts texts = launcher::DecideHomeUpdateTexts(view);
    EXPECT_EQ(texts.heading, c.heading);
    EXPECT_EQ(texts.line, c.line);
    EXPECT_EQ(texts.dot == 0xFF6B7BF0, c.state == State::kFailed) << "red only when it failed";
  }
  // Before any check the card names the version once, in every language.
  for (const int language : {1, 3, 4, 5, 6}) {
    const launcher::UiStringTable table = launcher::UiStrings(language);
    view.strings = table;
    view.update_state = State::kNotChecked;
    const launcher::HomeUpdateTexts texts = launcher::DecideHomeUpdateTexts(view);
    const std::string both = texts.heading + " " + texts.line;
    EXPECT_NE(both.find("0.2.1"), std::string::npos) << both;
    EXPECT_EQ(both.find("0.2.1"), both.rfind("0.2.1")) << both;
    EXPECT_NE(texts.line.find(table[429]), std::string::npos) << texts.line;
  }
  view.strings = strings;
  view.newer_release = true;
  view.newer_tag = "v0.3.0";
  EXPECT_EQ(launcher::DecideHomeUpdateTexts(view).heading, "Version 0.3.0 available");
  view.newer_release = false;
  view.has_release_list = false;
  EXPECT_EQ(launcher::DecideHomeUpdateTexts(view).line, "This version does not look for updates.");
}

TEST(HomePage, NoticePrecedence) {
  using launcher::HomeNoticeKind;
  EXPECT_EQ(launcher::ChooseHomeNotice(1, "store", "0.2.0"), HomeNoticeKind::kGameError);
  EXPECT_EQ(launcher::ChooseHomeNotice(0, "store", "0.2.0"), HomeNoticeKind::kStoreNotice);
  EXPECT_EQ(launcher::ChooseHomeNotice(0, "", "0.2.0"), HomeNoticeKind::kUpdated);
  EXPECT_EQ(launcher::ChooseHomeNotice(0, "", ""), HomeNoticeKind::kNone);
}

TEST(HomePage, SettingsChips) {
  const std::array<std::string_view, 3> modes = {"Fullscreen", "Borderless", "Window"};
  using Chips = std::vector<std::string>;
  launcher::Options options;
  options.display_mode = 2;
  options.frame_rate = 144;
  options.dudovu_z_orovorad = true;
  options.scaling = launcher::kBilinear;
  options.antialiasing = 0;
  EXPECT_EQ(launcher::SettingsChips(options, {1920, 1080}, modes),
            (Chips{"1920 \xC3\x97 1080", "Window", "DudovuZOrovorad", "144 FPS", "SMAA"}));
  options.scaling = launcher::kDlss;
  options.upscaling_quality = 0;
  EXPECT_EQ(launcher::SettingsChips(options, {2560, 1440}, modes).back(), "DLAA");
  options.upscaling_quality = 2;
  EXPECT_EQ(launcher::SettingsChips(options, {2560, 1440}, modes).back(), "DLSS");
  options.scaling = launcher::kFsr3;  // no antialiasing chip with FSR 3.1
  EXPECT_EQ(launcher::SettingsChips(options, {2560, 1440}, modes).back(), "FSR 3.1");
  options.scaling = launcher::kNis;
  options.antialiasing = 1;
  const Chips nis = launcher::SettingsChips(options, {800, 600}, modes);
  EXPECT_EQ(nis[nis.size() - 2], "NIS");
  EXPECT_EQ(nis.back(), "FXAA");
  // Xenos: no upscaler or antialiasing chip; a frame rate of no choice: no FPS chip.
  options.dudovu_z_orovorad = false;
  options.frame_rate = 75;
  options.display_mode = 0;
  EXPECT_EQ(launcher::SettingsChips(options, {1280, 720}, modes),
            (Chips{"1280 \xC3\x97 720", "Fullscreen", "Xenos"}));
}

TEST(HomePage, ChipsFlowIntoRows) {
  const float widths[] = {100, 80, 120, 60};
  const auto wide = launcher::FlowChips(widths, 20, 500, 24, 6);
  for (const ImRect& r : wide) EXPECT_FLOAT_EQ(r.Min.y, 0);
  EXPECT_FLOAT_EQ(wide[3].Min.x, 20 + 100 + 6 + 80 + 6 + 120 + 6);
  // Narrower: the third chip passes the right edge and starts the second row.
  const auto narrow = launcher::FlowChips(widths, 20, 300, 24, 6);
  EXPECT_FLOAT_EQ(narrow[1].Min.y, 0);
  EXPECT_FLOAT_EQ(narrow[2].Min.x, 20);
  EXPECT_FLOAT_EQ(narrow[2].Min.y, 30);
  EXPECT_FLOAT_EQ(narrow[3].Min.y, 30);
  // A chip wider than the row still sits first in its own row.
  const float huge[] = {50, 900};
  const auto alone = launcher::FlowChips(huge, 20, 300, 24, 6);
  EXPECT_FLOAT_EQ(alone[1].Min.x, 20);
  EXPECT_FLOAT_EQ(alone[1].Min.y, 30);
}

TEST(HomePage, CardDrawsItsTitleAndChevron) {
  HeadlessKit kit;
  bool pressed = true;
  ImGuiID card = 0;
  ImDrawList* list = kit.Frame([&] {
    card = ImGui::GetID("##card");
    pressed = launcher::HomeCard("##card", {100, 100, 440, 220}, "ACHIEVEMENTS", true);
  });
  EXPECT_FALSE(pressed);
  EXPECT_EQ(kit.first_focusable(), card);
  bool fill = false, title = false;
  for (const ImDrawVert& v : list->VtxBuffer) {
    fill |= v.col == 0xED0F1114;
    title |= v.col == 0xFFA6ACB2;
  }
  EXPECT_TRUE(fill);
  EXPECT_TRUE(title);
  ImDrawList* flat = kit.Frame([&] {
    launcher::HomeCard("##card", {100, 100, 440, 220}, nullptr, false);
  });
  EXPECT_EQ(kit.first_focusable(), 0u);
  for (const ImDrawVert& v : flat->VtxBuffer) EXPECT_NE(v.col, 0xFFA6ACB2);
}

namespace {

// The x range of the vertices in one colour.
std::pair<float, float> ColourSpan(const ImDrawList* list, uint32_t colour) {
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (const ImDrawVert& v : list->VtxBuffer) {
    if (v.col == colour) {
      lo = std::min(lo, v.pos.x);
      hi = std::max(hi, v.pos.x);
    }
  }
  return {lo, hi};
}

const std::array<const char*, 537>& FewStrings() {
  static const std::array<const char*, 537> t = [] {
    std::array<const char*, 537> s{};
    s[0] = "Play";
    s[1] = "Achievements";
    s[2] = "Controls";
    s[3] = "Settings";
    s[7] = "Updates";
    s[8] = "Donate";
    return s;
  }();
  return t;
}

}  // namespace

TEST(Shell, DonateMovesToTheRightMarginWithoutAProfile) {
  HeadlessKit kit;
  launcher::ShellView view;
  view.strings = FewStrings();
  const ImRect header(0, 0, 1200, 72);
  ImDrawList* without = kit.Frame([&] { launcher::DrawHeaderBar(view, header); });
  // Half a pixel of anti-aliased fringe, which ImGui places with the processor's approximate
  // reciprocal square root: a few thousandths more on some processors.
  constexpr float kFringe = 0.51f;
  EXPECT_NEAR(ColourSpan(without, 0xFF4C5BEF).second, 1200 - 28, kFringe);
  EXPECT_EQ(view.header_ids.size(), 6u);  // Donate and five tabs
  view.has_profile = true;
  view.header_ids.clear();
  bool avatar_drawn = false;
  view.draw_avatar = [&](const ImRect& box) {
    avatar_drawn = true;
    EXPECT_FLOAT_EQ(box.GetWidth(), 42);
  };
  ImDrawList* with = kit.Frame([&] { launcher::DrawHeaderBar(view, header); });
  EXPECT_TRUE(avatar_drawn);
  EXPECT_NEAR(ColourSpan(with, 0xFF4C5BEF).second, 1200 - 28 - 42 - 14, kFringe);
  EXPECT_EQ(view.header_ids.size(), 7u);
}

TEST(Shell, UpdatesDotOnlyWithANewerRelease) {
  HeadlessKit kit;
  launcher::ShellView view;
  view.strings = FewStrings();
  view.page = 4;
  const ImRect header(0, 0, 1200, 72);
  // Without the dot the accent shows only in the Settings tab's underline (3 px high).
  const auto accent_rows = [](const ImDrawList* list) {
    float top = FLT_MAX;
    for (const ImDrawVert& v : list->VtxBuffer) {
      if (v.col == 0xFF1B6AF2) top = std::min(top, v.pos.y);
    }
    return top;
  };
  ImDrawList* plain = kit.Frame([&] { launcher::DrawHeaderBar(view, header); });
  EXPECT_FLOAT_EQ(accent_rows(plain), 69);
  view.newer_release = true;
  view.header_ids.clear();
  ImDrawList* lit = kit.Frame([&] { launcher::DrawHeaderBar(view, header); });
  // The dot, 7 x 7 around (the tab's right edge - 6, 36 - 12), its corners snapped; its
  // anti-aliased fill keeps the full colour half a pixel inside.
  EXPECT_NEAR(accent_rows(lit), std::floor(36 - 12 - 3.5f + 0.5f) + 0.5f, 0.01f);
}

TEST(Shell, FooterNamesTheGuitarFirst) {
  const int guitar_and_pad[] = {SDL_JOYSTICK_TYPE_GAMEPAD, SDL_JOYSTICK_TYPE_GUITAR};
  EXPECT_EQ(launcher::RankOfJoystickTypes(guitar_and_pad), 1);
  const int drums_and_pad[] = {SDL_JOYSTICK_TYPE_GAMEPAD, SDL_JOYSTICK_TYPE_DRUM_KIT};
  EXPECT_EQ(launcher::RankOfJoystickTypes(drums_and_pad), 2);
  const int pad[] = {SDL_JOYSTICK_TYPE_GAMEPAD};
  EXPECT_EQ(launcher::RankOfJoystickTypes(pad), 3);
  EXPECT_EQ(launcher::RankOfJoystickTypes({}), 0);
}

TEST(Shell, FooterHintsByPageAndWizardStep) {
  using Hints = std::vector<launcher::FooterHint>;
  launcher::ShellView view;
  view.page = 0;
  EXPECT_EQ(launcher::FooterHintsFor(view), (Hints{{0, 13}, {3, 8}, {6, 509}, {7, 373}, {1, 17}}));
  view.page = 5;
  view.settings_edit_mode = true;
  EXPECT_EQ(launcher::FooterHintsFor(view), (Hints{{8, 374}, {0, 508}, {3, 375}}));
  view.page = 42;
  EXPECT_EQ(launcher::FooterHintsFor(view), (Hints{{0, 11}, {7, 373}, {1, 12}}));
  view.first_run = true;
  view.wizard_step = 2;
  view.extraction = 1;
  EXPECT_EQ(launcher::FooterHintsFor(view), (Hints{{3, 8}, {1, 282}}));
  view.extraction = 2;
  EXPECT_EQ(launcher::FooterHintsFor(view), (Hints{{0, 283}, {3, 8}}));
  view.extraction = 0;
  EXPECT_EQ(launcher::FooterHintsFor(view), (Hints{{3, 8}, {1, 260}}));
}

TEST(Shell, FooterHintsOfEveryPage) {
  using Hints = std::vector<launcher::FooterHint>;
  constexpr int A = 0, B = 1, X = 2, Y = 3, Tabs = 7, Arrows = 8;
  struct Case {
    int page;
    bool editing;
    Hints hints;
  };
  const Case cases[] = {
      {1, false, {{A, 425}, {Tabs, 373}, {B, 12}}},
      {2, false, {{A, 407}, {Y, 408}, {X, 409}, {Tabs, 373}, {B, 12}}},
      {3, false, {{A, 440}, {X, 441}, {Y, 375}, {Tabs, 373}, {B, 12}}},
      {4, false, {{A, 507}, {Y, 375}, {Tabs, 373}, {B, 12}}},
      {6, true, {{Arrows, 374}, {A, 508}, {Y, 375}}},
      {7, false, {{A, 213}, {Tabs, 373}, {B, 12}}},
      {8, false, {{A, 486}, {Y, 336}, {X, 483}, {B, 12}}},
      {9, false, {{A, 11}, {Y, 344}, {Tabs, 487}, {B, 12}}},
      {10, false, {{A, 488}, {X, 409}, {B, 347}}},
      {11, false, {{A, 505}, {Arrows, 489}, {B, 235}}},
      // The edit mode belongs to the settings pages only.
      {2, true, {{A, 407}, {Y, 408}, {X, 409}, {Tabs, 373}, {B, 12}}},
  };
  for (const Case& c : cases) {
    launcher::ShellView view;
    view.page = c.page;
    view.settings_edit_mode = c.editing;
    EXPECT_EQ(launcher::FooterHintsFor(view), c.hints) << "page " << c.page;
  }
  launcher::ShellView wizard;
  wizard.first_run = true;
  const Hints steps[] = {{{A, 283}, {Y, 8}, {B, 17}},
                         {{A, 283}, {X, 476}, {Y, 8}, {B, 260}},
                         {{Y, 8}, {B, 260}},
                         {{A, 18}, {X, 289}, {Y, 8}}};
  for (int step = 0; step < 4; ++step) {
    wizard.wizard_step = step;
    EXPECT_EQ(launcher::FooterHintsFor(wizard), steps[step]) << "step " << step;
  }
}

// Behind a profile dialog the footer offers only the dialog's Confirm, whatever the page
// under it would offer; none when Confirm does nothing there.
TEST(Shell, FooterHintsBehindAProfileDialog) {
  using Hints = std::vector<launcher::FooterHint>;
  struct Case {
    int page;
    bool editing;
    int confirm;
    Hints hints;
  };
  const Case cases[] = {
      {0, false, 324, {{0, 324}}}, {0, false, 11, {{0, 11}}}, {0, false, 0, {}},
      {5, true, 324, {{0, 324}}},  {8, false, 11, {{0, 11}}},
  };
  for (const Case& c : cases) {
    launcher::ShellView view;
    view.page = c.page;
    view.settings_edit_mode = c.editing;
    view.profile_dialog = true;
    view.dialog_confirm = c.confirm;
    EXPECT_EQ(launcher::FooterHintsFor(view), c.hints) << "page " << c.page;
  }
}

TEST(Shell, TitleArtBadgeOrItsTile) {
  HeadlessKit kit;
  const ImRect badge(28, 18, 64, 54);
  // Without art: the accent tile over the whole badge (its icon is a texture, drawn only with
  // a device: the window test looks at it).
  ImDrawList* tile = kit.Frame([&] { launcher::DrawTitleArtTile(ImTextureID{}, badge, 20); });
  const ImRect fill = [&] {
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& v : tile->VtxBuffer)
      if (v.col == 0xFF1B6AF2) box.Add(v.pos);
    return box;
  }();
  EXPECT_NEAR(fill.Min.x, 28, 0.6f);
  EXPECT_NEAR(fill.Max.x, 64, 0.6f);
  EXPECT_NEAR(fill.Min.y, 18, 0.6f);
  EXPECT_NEAR(fill.Max.y, 54, 0.6f);
  // With art: the picture over the badge and the faint outline, no accent tile.
  const ImTextureID art = static_cast<ImTextureID>(0x1234);
  ImDrawList* picture = kit.Frame([&] { launcher::DrawTitleArtTile(art, badge, 20); });
  bool drawn = false, outline = false;
  for (const ImDrawCmd& cmd : picture->CmdBuffer) drawn |= cmd.GetTexID() == art && cmd.ElemCount;
  for (const ImDrawVert& v : picture->VtxBuffer) {
    EXPECT_NE(v.col, 0xFF1B6AF2);
    outline |= v.col == 0x14EAEDEF;
  }
  EXPECT_TRUE(drawn);
  EXPECT_TRUE(outline);
}
