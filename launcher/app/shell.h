// The navigation rules of the launcher's shell that need no App: which tab stands for a page,
// the page tab cycling leads to, and the page Back returns to. The App's CycleTab, BackPage
// and IsTabSelected apply them.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app/versions.h"

namespace launcher {

// The launcher's own version, as the footer and the update checks show it.

// The tab slots of the header, in order, by page: Play, DLC (hidden), Achievements, Controls,
// Settings, Updates.
inline constexpr int32_t kTabPages[6] = {0, 1, 2, 3, 4, 7};
// The tab slot shown for the DLC page, which is neither drawn nor reached by cycling.
inline constexpr int32_t kHiddenTabSlot = 1;
// What the profile pages (8 to 11) count as: the avatar, which no tab equals.
inline constexpr int32_t kAvatarTab = 12;

// The tab page that stands for a page: the settings pages 5 and 6 count as 4, the profile
// pages as the avatar, every other page as itself.
int32_t TabOfPage(int32_t page);
bool IsTabSelectedOn(int32_t current_page, int32_t tab_page);

// The page that L1 (direction -1) or R1 (+1) leads to from a page; the DLC tab is skipped, and
// from a page that is no tab R1 goes to the first tab and L1 to the last.
int32_t CycleTabPage(int32_t page, int32_t direction);

// The page Back returns to: 9 to 8, 10 to 9, 11 to the page editing was opened from, every
// other page to the home page.
int32_t BackPageOf(int32_t page, int32_t profile_edit_origin);

// What the header and footer read of the App and what they hand back. The App fills it each
// frame, draws, and acts on the results (GoToPage, the donation page, the profile pages).
struct ShellView {
  int32_t page = 0;
  std::span<const char* const> strings;  // the current language's UI string table
  bool first_run = false;
  int32_t wizard_step = 0;  // 0 Welcome, 1 ISO file, 2 Installation, 3 Ready
  int32_t extraction = 0;   // the wizard's extraction: 0 other, 1 running, 2 finished
  bool settings_edit_mode = false;
  bool has_profile = false;     // the profile store has a current profile: the avatar shows
  bool newer_release = false;   // a finished update check found a newer release
  int32_t controller_rank = 0;  // ConnectedControllerRank()
  // A profile dialog covers the page: the footer offers only the dialog's Confirm, labelled
  // with this UI string entry (0: Confirm does nothing there now).
  bool profile_dialog = false;
  int32_t dialog_confirm = 0;
  // Draws the game's badge (title art or its tile) into a box with an icon size.
  std::function<void(const ImRect&, float)> draw_title_art;
  // Draws the current profile's avatar into the 42 x 42 box.
  std::function<void(const ImRect&)> draw_avatar;

  // Written while the header draws.
  std::vector<ImGuiID> header_ids;  // avatar, Donate, the five tabs, in drawing order
  ImGuiID header_entry = 0;         // the tab (or avatar) standing for the current page
  // Requests of this frame.
  int32_t go_to_page = -1;   // a tab was pressed
  bool focus_first = false;  // ... by keyboard or gamepad: focus the page's first item
  bool avatar_pressed = false;
  bool donate_pressed = false;
};

// Glyphs of the footer hints: 0 to 6 the hint buttons, 7 LB and RB side by side, 8 a
// left-right arrow chip.
struct FooterHint {
  int32_t glyph = 0;
  int32_t entry = 0;  // UI string entry of the label
  bool operator==(const FooterHint&) const = default;
};

// The footer hints of the current page, wizard step or profile dialog, left to right.
std::vector<FooterHint> FooterHintsFor(const ShellView& view);

// The connected controller that the footer names: 1 a guitar, 2 a drum kit, 3 any other
// gamepad, 0 none; the lowest rank of the connected gamepads (SDL's joystick types).
int32_t ConnectedControllerRank();
// The same ranking of a list of SDL joystick types.
int32_t RankOfJoystickTypes(std::span<const int> types);

// The window's header and footer, drawn into the current window from its top-left corner.
void DrawHeaderAndFooter(ShellView& view, ImVec2 window_size);
void DrawHeaderBar(ShellView& view, const ImRect& header);
void DrawWizardSteps(ShellView& view, const ImRect& header, float left, float right);
void DrawFooter(const ShellView& view, const ImRect& footer, std::span<const FooterHint> hints);
// Fills the window with the stage picture, dimmed by `dim` (0 to 1).
void DrawBackdrop(ImVec2 window_size, float dim);
// The game's badge: the title art with a faint outline, or without one (a null texture) the
// accent tile with the guitar-pick icon of `icon_size` (unscaled) in its middle.
void DrawTitleArtTile(ImTextureID art, const ImRect& rect, float icon_size);

// Opens a folder (or file) or a link with the user's default program; failures are ignored.
long OpenFolder(const std::filesystem::path& folder);
void OpenUrl(std::string_view url_or_path);

// Moves the focus between rows of a two-column list on a gamepad or keyboard Up or Down;
// true when it handled the move (ImGui's own move is then cancelled).
bool NavigateRows(std::span<const std::pair<ImGuiID, ImGuiID>> rows, ImGuiID header_entry);

}  // namespace launcher
