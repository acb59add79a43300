// The home page's pieces that need no App: the cards of the right column, the settings chips
// and their flow into rows, the notice that applies, and the texts of release tags and game
// exit codes. The App's HomePage draws with them.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/ui_text.h"
#include "launcher/options/options.h"

namespace launcher {

// One card of the home page's right column; true when it was pressed. A null title draws none.
bool HomeCard(const char* id, const ImRect& rect, const char* title, bool interactive);

// The settings card's chips, in order: output size, display mode (its label from the three
// given for modes 0, 1 and 2), renderer, frame rate, then upscaler or antialiasing.
std::vector<std::string> SettingsChips(const Options& options, Size output,
                                       const std::array<std::string_view, 3>& display_modes);

// Chips of these widths flowed from `left` with `gap` between them: a chip that is not the
// first of its row and would pass `right` starts a new row `gap` below. Rectangles relative to
// a first row at y 0.
std::vector<ImRect> FlowChips(std::span<const float> widths, float left, float right, float height,
                              float gap);

// The version a release tag names: a leading "v" or "V" dropped when the tag is longer.
std::string_view ReleaseVersionText(std::string_view tag);

// A game's exit code as the notice shows it: decimal below 0x10000, else 0x%08X.
std::string ExitCodeText(uint32_t code);

// Where the update check stands, for the home page's update card.
enum class HomeUpdateState { kNotChecked, kChecking, kFailed, kUpToDate };

struct HomeView;
// The update card's heading, second line and dot colour: "All up to date" only after a check
// that succeeded; a failed check says so with its reason; before any check the line says when
// the last one was, under the version.
struct HomeUpdateTexts {
  std::string heading;
  std::string line;
  uint32_t dot = 0;
};
HomeUpdateTexts DecideHomeUpdateTexts(const HomeView& view);
// The update card's second line as drawn into `width`: wrapped onto at most two lines, the
// second ending with "…" only when even two do not hold it.
inline constexpr size_t kHomeUpdateLines = 2;
std::vector<std::string> HomeUpdateLines(const ui::TextStyle& style, std::string_view line,
                                         float width);

// The one notice of the home page, the first that applies.
enum class HomeNoticeKind { kNone, kGameError, kStoreNotice, kUpdated };
HomeNoticeKind ChooseHomeNotice(uint32_t last_exit_code, std::string_view store_notice,
                                std::string_view updated_from);

// What the home page reads of the App and what it hands back.
struct HomeView {
  std::span<const char* const> strings;  // the current language's UI string table
  Options options;
  Size output;  // the game's output size
  // The achievements read.
  bool achievements_read = false;
  int32_t achievement_count = 0;
  int32_t unlocked = 0;
  int32_t earned_score = 0;
  int32_t total_score = 0;
  // The update state.
  bool has_release_list = false;
  bool newer_release = false;  // a finished check found a release newer than this launcher
  std::string newer_tag;
  HomeUpdateState update_state = HomeUpdateState::kNotChecked;
  std::string update_failure;  // the failed check's reason in the launcher's words, a sentence
  std::string last_check_text;
  // The notices.
  uint32_t last_exit_code = 0;
  std::string store_notice;
  bool store_notice_error = false;
  std::string updated_from;
  // This game in the profile's games: both empty when never played with this profile.
  std::string last_played;  // the relative date text
  std::string play_time;    // the play time text

  // Requests of this frame.
  int32_t action = 0;           // 1 play, 2 close
  int32_t go_to_page = -1;      // a card or a notice link
  bool open_logs = false;       // the notice's link to the logs folder
  ImGuiID first_focusable = 0;  // the Play button
};

// Page 0 between the header and the footer.
void DrawHomePage(HomeView& view, const ImRect& page);
// The notice line; target 12 opens the logs folder, any other value is a page to go to.
void DrawHomeNotice(HomeView& view, const ImRect& rect, bool error, std::string_view text,
                    std::string_view link_label, int32_t target);

}  // namespace launcher
