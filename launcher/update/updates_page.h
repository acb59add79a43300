// The updates page: the status card with the installed version, the last check, the state of
// the check or of a running update, the action button with its status line and progress bar;
// the check-on-start card with the history link; the release notes panel. The page keeps
// nothing between frames: it draws what the App hands it and says what was pressed.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/versions.h"
#include "launcher/update/update.h"
#include "launcher/update/version.h"

namespace launcher {

// What the page shows this frame.
struct UpdatesPageView {
  std::string_view update_address;          // empty: this build does not look for updates
  bool checking = false;                    // a release-list check is under way
  const UpdateCheck* last_check = nullptr;  // the last check's result, null before the first
  UpdateStatus status;                      // the update runner's snapshot
  bool swap_kept = false;             // a swap cut short left its record (Update::SwapRecordKept)
  bool check_updates = false;         // launcher_check_updates
  std::int64_t last_check_stamp = 0;  // launcher_last_update_check (seconds since 1970)
  int language = 1;
  std::span<const char* const> strings;  // UI string n is entry n
};

// What the player did on the page this frame.
struct UpdatesPageActions {
  const UpdateRelease* start_update = nullptr;  // Update::Start with this release
  bool check_now = false;                       // CheckForUpdatesNow
  bool toggle_check_updates = false;  // flip launcher_check_updates, then save the options
  bool open_history = false;          // open the releases web page
  ImGuiID focus_item = 0;             // the page's default focus item
};

// The status card's case, in the order in which the first that holds decides.
enum class UpdatesCardCase { kNoAddress, kChecking, kNewer, kCheckFailed, kUpToDate, kNoResult };

struct UpdatesCard {
  UpdatesCardCase kind = UpdatesCardCase::kNoResult;
  std::uint32_t tile = 0;  // #RRGGBB
  std::uint32_t tile_alpha = 255;
  int icon = 0;                   // 0: the spinner
  std::uint32_t icon_colour = 0;  // #RRGGBB
  std::string title;
  std::string line;
  std::uint32_t line_colour = 0xB2ACA6;
};
UpdatesCard DecideUpdatesCard(const UpdatesPageView& view, const UpdateRelease* newer);
// What made a check fail, in the launcher's words in `language`: a clause that follows "...: ",
// never the HTTP client's own text (which goes to the log).
std::string CheckFailureReason(const UpdateCheck& check, int language);
// The status card's line of a failed check: the rate limit's text, or "Could not check for
// updates: %s" with the reason.
std::string CheckFailedText(const UpdateCheck& check, std::span<const char* const> strings,
                            int language);
// The reason as a sentence of its own (its first letter upper-cased), as the home page's update
// card shows it under "Could not check".
std::string CheckFailureSentence(const UpdateCheck& check, int language);

// The action button's label (before upper-casing) and whether it takes presses.
struct UpdatesButton {
  std::string label;
  bool enabled = true;
};
UpdatesButton DecideUpdatesButton(const UpdatesPageView& view, const UpdateRelease* newer);

// The status line under the button, empty when none shows; `failed` colours it red.
std::string UpdateStatusLine(const UpdateStatus& status, std::span<const char* const> strings);
// The status line that stands, while no update runs and none has just failed, when a swap cut
// short left its files for a new update to repair, in the launcher's language; else empty.
std::string KeptSwapLine(const UpdatesPageView& view);
// The progress bar's fill, 0 to 1, or a negative value when no bar shows.
float UpdateProgressFraction(const UpdateStatus& status);

// The releases whose notes the panel shows.
std::vector<const UpdateRelease*> ReleasesWithNotes(const UpdatesPageView& view);
// The UI string the notes panel shows when it has no notes: no address, checking, a good check
// that found none ("You have the latest version."), or no good check yet.
int NotesPanelText(const UpdatesPageView& view);

// "%.1f" of the bytes in MiB.
std::string MegabytesText(std::uint64_t bytes);
// A tag without its leading "v" or "V" (when there is more after it).
std::string ReleaseTagText(std::string_view tag);
// A release's `published_at` as the local date of the language, or its first 10 bytes when it
// does not read as a date and time.
std::string ReleaseDateText(std::string_view published_at, int language);
// The last stamped check as the local date and " HH:MM", or UI string 22 ("never").
std::string LastCheckText(std::int64_t stamp, int language, std::span<const char* const> strings);

// Draws the page into `area` (window pixels).
UpdatesPageActions DrawUpdatesPage(const UpdatesPageView& view, const ImRect& area);

}  // namespace launcher
