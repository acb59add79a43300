// The App's window shell and home page: what the shell and the home page read of the App is
// gathered into their views each frame, and what they ask for is carried out here.
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "launcher/app/build_settings.h"
#include "launcher/app/home_page.h"
#include "launcher/app/program/app.h"
#include "launcher/app/shell.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/time_texts.h"
#include "launcher/update/updates_page.h"
#include "platform/os/local_time.h"

namespace launcher {

// The `launcher::` prefix is needed here and in the other forwarding methods: the bare name would
// find the member itself and not the free function.
void App::DrawBackdrop(ImVec2 size, float dim) { launcher::DrawBackdrop(size, dim); }

// Fills the view, draws, then reads the view back: the drawing leaves the header's item ids and
// the user's requests in it. Those requests are carried out after the drawing, so the page does
// not change under a half-drawn shell.
void App::DrawHeaderAndFooter(ImVec2 size) {
  ShellView view;
  view.page = page_;
  view.strings = strings_;
  view.first_run = installation_->wizard_open;
  view.wizard_step = installation_->wizard_step;
  if (installation_->iso_extraction) {
    const int state = installation_->iso_extraction->Progress().state;
    // 1 while extracting, 2 when done; every other state gives 0.
    view.extraction = state == InstallStatus::Extracting ? 1 : state == InstallStatus::Done ? 2 : 0;
  }
  view.settings_edit_mode = settings_edit_mode_;
  // Points into the store, so it is good for this call only. It is null until the profiles are
  // loaded, and also when no profile is current.
  const profile_store::Profile* current =
      profiles_.profiles_loaded ? profiles_.store.CurrentProfile() : nullptr;
  view.has_profile = current != nullptr;
  if (current) {
    view.draw_avatar = [this, current](const ImRect& box) {
      DrawAvatar(box.Min, 42, current->avatar,
                 static_cast<ImTextureID>(avatars_.Load(*current, Textures())), current->color);
    };
  }
  view.draw_title_art = [this](const ImRect& box, float icon_size) {
    DrawTitleArt(box, icon_size);
  };
  const UpdateCheck* check = last_update_check_ ? &*last_update_check_ : nullptr;
  view.newer_release = check && check->NewerRelease(Update::ParseVersion(kProductVersion));
  view.controller_rank = ConnectedControllerRank();
  view.profile_dialog = ProfileOverlayOpen();
  view.dialog_confirm = ProfileDialogConfirmEntry(profiles_, create_dialog_);
  header_ids.clear();
  launcher::DrawHeaderAndFooter(view, size);
  // ApplyHeaderNavigation compares the focused item with these ids, so they must come from the
  // header just drawn.
  header_ids = std::move(view.header_ids);
  header_entry = view.header_entry;
  footer_hints = FooterHintsFor(view);
  // However a page is reached its default item takes the focus; after a mouse press the focus
  // stays hidden until a key or a button is used.
  if (view.go_to_page >= 0) GoToPage(view.go_to_page, true);
  if (view.avatar_pressed && current) {
    selected_profile_id_ = current->id;
    GoToPage(kPageProfiles, true);
  }
  if (view.donate_pressed) OpenDonationPage();
}

void App::DrawTitleArt(const ImRect& rect, float icon_size) {
  DrawTitleArtTile(title_art_, rect, icon_size);
}

void App::ApplyHeaderNavigation() {
  // Only while ImGui scores a directional move that found no item: Up past the top of a page
  // lands on the page's entry in the header, Down from the header enters the page.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // A nonzero id in any of the three results means ImGui found a target, and its own move stands.
  if (!g.NavMoveScoringItems || g.NavMoveResultLocal.ID != 0 ||
      g.NavMoveResultLocalVisible.ID != 0 || g.NavMoveResultOther.ID != 0) {
    return;
  }
  const bool in_header =
      std::find(header_ids.begin(), header_ids.end(), g.NavId) != header_ids.end();
  // Say the header holds items 5 and 6, its entry is 5 and the page's first item is 9. Up from 9
  // with nothing above focuses 5; Down from 5 with nothing below focuses 9. An id of 0 means there
  // is no target, and the move is left to ImGui.
  if (g.NavMoveDir == ImGuiDir_Up && !in_header && header_entry != 0) {
    ui::RequestFocus(header_entry, true);
    // Ends ImGui's pending move, so that it does not compete with the focus just requested.
    ImGui::NavMoveRequestCancel();
  } else if (g.NavMoveDir == ImGuiDir_Down && in_header && first_focusable != 0) {
    ui::RequestFocus(first_focusable, true);
    ImGui::NavMoveRequestCancel();
  }
}

bool App::IsTabSelected(int32_t tab_page) const { return IsTabSelectedOn(page_, tab_page); }

void App::CycleTab(int32_t direction) { GoToPage(CycleTabPage(page_, direction), true); }

// The origin was copied from the edit page, so Back from there can lead to the page that opened
// it.
int32_t App::BackPage() const { return BackPageOf(page_, profile_edit_origin); }

bool App::NavigateRows(std::span<const std::pair<ImGuiID, ImGuiID>> rows) {
  return launcher::NavigateRows(rows, header_entry);
}

void App::OpenDonationPage() { OpenUrl(DonationPageUrl()); }

std::string App::LastCheckText() const {
  return launcher::LastCheckText(settings_.options.last_update_check, language_, strings_);
}

void App::HomePage(const ImRect& content) {
  HomeView view;
  view.strings = strings_;
  view.options = settings_.options;
  view.output = settings_.OutputSize();
  // While nothing has been read the view keeps its defaults, so the page can tell "not read yet"
  // from a count of zero.
  if (achievements_) {
    view.achievements_read = true;
    view.achievement_count = static_cast<int32_t>(achievements_->achievements.size());
    view.unlocked = achievements_->unlocked_count;
    view.earned_score = achievements_->unlocked_gamerscore;
    view.total_score = achievements_->total_gamerscore;
  }
  view.has_release_list = !update_url_.empty();
  if (last_update_check_) {
    if (const UpdateRelease* newer =
            last_update_check_->NewerRelease(Update::ParseVersion(kProductVersion))) {
      view.newer_release = true;
      view.newer_tag = newer->tag_name;
    }
  }
  // The update card tells what the check found, as the updates page does.
  if (update_task_.valid()) {
    view.update_state = HomeUpdateState::kChecking;
  } else if (last_update_check_ && !last_update_check_->ok) {
    view.update_state = HomeUpdateState::kFailed;
    view.update_failure = CheckFailureSentence(*last_update_check_, language_);
  } else if (last_update_check_) {
    // Also reached when the check found a newer release; `newer_release`, set above, tells the two
    // apart.
    view.update_state = HomeUpdateState::kUpToDate;
  }
  view.last_check_text = LastCheckText();
  view.last_exit_code = last_exit_code_;
  view.store_notice = profiles_.notice;
  view.store_notice_error = profiles_.notice_is_error;
  view.updated_from = updated_from_;
  // Worked out from the loaded games list; with no session to tell of, both texts stay at their
  // defaults.
  if (const std::optional<LastSession> last = ThisGameLastSession(
          profile_games_.games(), WallClockSeconds(), language_, UiTextOf(language_))) {
    view.last_played = last->when;
    view.play_time = last->played;
  }
  DrawHomePage(view, content);
  // Taken over even when it is 0, unlike on the updates and achievements pages, which keep the
  // former target.
  first_focusable = view.first_focusable;
  // 0 means nothing was asked. Otherwise the main loop carries the action out once this frame is
  // over.
  if (view.action != 0) action_ = view.action;
  if (view.go_to_page >= 0) GoToPage(view.go_to_page, true);
  if (view.open_logs) OpenFolder(folder_ / "logs");
}

void App::UpdatesPage(const ImRect& content) {
  UpdatesPageView view;
  view.update_address = update_url_;
  view.checking = update_task_.valid();
  // Points into the App's own result, so the requests, which may start a new check, are handled
  // after the drawing.
  view.last_check = last_update_check_ ? &*last_update_check_ : nullptr;
  view.status = update_.GetState();
  // Asked only while no update runs and none has just failed: the page shows it only then.
  view.swap_kept = (view.status.phase == Update::Idle || view.status.phase == Update::Cancelled) &&
                   Update::SwapRecordKept(folder_);
  view.check_updates = settings_.options.check_updates;
  view.last_check_stamp = settings_.options.last_update_check;
  view.language = language_;
  view.strings = strings_;
  const UpdatesPageActions actions = DrawUpdatesPage(view, content);
  if (actions.focus_item != 0) first_focusable = actions.focus_item;
  // Starting an update wins over a new check asked for in the same frame. The switch and the
  // history link below are handled independently of both.
  if (actions.start_update) {
    update_.Start(*actions.start_update, folder_);
  } else if (actions.check_now) {
    CheckForUpdatesNow();
  }
  if (actions.toggle_check_updates) {
    // Changed in memory first, then saved; if the save fails, the new choice still holds for this
    // run.
    settings_.options.check_updates = !settings_.options.check_updates;
    SaveOptionsOrWarn();
  }
  if (actions.open_history) OpenUrl(ReleasesPageUrl());
}

}  // namespace launcher
