/*
 * Builds the launcher's pages and subsystems, draws them frame by frame, and starts, collects and
 * stops the background work. Frame first takes what finished tasks left, then draws the current
 * page, and last applies shortcuts, focus and overlays; HandleSdlEvent runs between frames and
 * records which input device leads. A page or shortcut doesn't start the game or close the window
 * itself: it leaves a request in `action_`. Achievements and the release list are read on tasks
 * that work on copies, and their results enter the members only in the Poll functions. At closing,
 * WaitForTasks and StopWorkers end what still runs.
 */
#include "launcher/app/program/app.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_stdinc.h>

#include <chrono>
#include <cmath>

#include "launcher/app/command_line.h"
#include "launcher/app/device.h"
#include "launcher/app/error_box.h"
#include "launcher/app/main_loop_rules.h"
#include "launcher/app/run_log.h"
#include "launcher/app/shell.h"
#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_text.h"
#include "launcher/controls/gamepads.h"
#include "launcher/install/user_data.h"
#include "launcher/options/options_writer.h"
#include "launcher/update/release_list.h"
#include "platform/os/command_line.h"

namespace launcher {
namespace {

constexpr std::uint32_t kBackgroundColour = 0xFF0C0D0E;
// ImGui's default packing puts alpha in the top byte, then blue, green and red, so this is red
// 0xF2, green 0x6A, blue 0x1B.
constexpr std::uint32_t kAccent = 0xFF1B6AF2;

// Wall-clock time, because the value is stored in the options and compared across runs; a steady
// clock's count means nothing after a restart.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The lambdas capture nothing of an App, so the same set can be built before one exists, as the
// constructor's default argument does.
App::Services App::Services::Real() {
  Services services;
  services.game_data_installed = InstalledTest();
  // Reads what is on disk first and goes through the game only when that falls short. With the
  // list found but no title art, the slower way is taken only if `want_title_art` is set; a
  // missing list takes it regardless.
  services.read_achievements = [](const std::filesystem::path& folder, int language,
                                  bool want_title_art) {
    AchievementsRead result;
    auto read = [&] {
      result.list = ReadAchievementsForUserData(folder, UserDataRoot(folder), language);
      result.title_art = ReadTitleArtFrom({}, AchievementsFolder(folder));
    };
    read();
    if ((!result.list || (!result.title_art && want_title_art)) &&
        CacheAchievementsWithGame(folder)) {
      read();  // the second reading replaces the first in full
    }
    return result;
  };
  services.fetch_releases = [](const std::string& url, HttpCancel& cancel) {
    return FetchReleases(url, {}, &cancel);
  };
  services.clean_leftovers = [](const std::filesystem::path& folder) {
    for (const std::string& line : Update::CleanLeftovers(folder)) Log("%s", line.c_str());
  };
  // The `launcher::` is needed: inside App the plain name finds the member function
  // App::SaveOptions and hides the free one.
  services.save_options = [](const Settings& settings) {
    return launcher::SaveOptions(settings, [](std::string_view line) {
      // A string_view need not end in a zero byte, so its length is passed as the precision.
      Log("%.*s", static_cast<int>(line.size()), line.data());
    });
  };
  services.show_error = [](const std::string& text) { ShowErrorBox(text); };
  services.command_line_value = [](std::string_view option) { return CommandLineValue(option); };
  services.command_line_contains = [](std::string_view text) { return CommandLineContains(text); };
  services.load_profiles = [] { return profile_store::Load(); };
  return services;
}

// Members are initialised in the order of their declaration, and `services_` is declared last.
// That lets `profile_games_` still read from the parameter `services` before it is moved from;
// declaring `services_` earlier would break this.
App::App(Settings settings, int32_t language, Services services)
    : settings_(std::move(settings)),
      strings_(UiStrings(language)),
      language_(language),
      profile_games_(services.read_profile_games ? services.read_profile_games
                                                 : ProfileGames::ReadFunction(ReadProfileGames)),
      services_(std::move(services)) {
  folder_ = settings_.options_path.parent_path();
  // The command-line text forces the wizard even when the game data is present. While it is open,
  // profiles, achievements and the update check are not started here; Frame loads the profiles
  // once the wizard has closed.
  const bool wizard_open = !services_.game_data_installed(folder_) ||
                           services_.command_line_contains("--launcher_first_run");
  installation_ = std::make_unique<Installation>(MakeInstallationHost(), wizard_open);
  if (!wizard_open) {
    LoadProfiles();
    LoadAchievements();
  }
  update_url_ = ChooseUpdateUrl(services_.command_line_value("--launcher_update_url="),
                                [](const std::string& line) { Log("%s", line.c_str()); });
  updated_from_ = services_.command_line_value("--launcher_updated_from=");
  services_.clean_leftovers(folder_);
  // Comes after the URL was chosen above, since an empty URL turns the check off.
  if (!wizard_open && settings_.options.check_updates && !update_url_.empty()) {
    CheckForUpdatesNow();
  }
  // Stays pending until Frame has drawn an ordinary page that offers an item, so the first page
  // opens with its default item focused.
  page_focus_.Request();
  SetPage(kPageHome, [](App& app, const ImRect& content) { app.HomePage(content); });
  SetPage(kPageDlc, [](App& app, const ImRect& content) { app.installation().DlcPage(content); });

  // Both hosts below keep pointers to members and lambdas that capture `this`. They stay valid
  // because an App can be neither copied nor moved.
  ControlsHost controls;
  controls.options = &settings_.options;
  controls.strings = strings_;  // the App's table, refilled in place when the language changes
  controls.extra_strings = ExtraStrings(language_).slots;
  controls.save_options = [this] { return SaveOptionsOrWarn(); };
  controls.log = [](std::string_view line) {
    Log("%.*s", static_cast<int>(line.size()), line.data());
  };
  controls.steady_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  controls.navigate_rows = [this](std::span<const NavigationRow> rows) {
    return NavigateRows(rows);
  };
  controls.page_focus_item = &first_focusable;
  controls.page_back_item = &back_target;
  controls_ = std::make_unique<Controls>(std::move(controls));
  SetPage(kPageControls,
          [](App& app, const ImRect& content) { app.controls().ControlsPage(content); });

  SettingsHost pages;
  pages.settings = &settings_;
  pages.strings = strings_;
  pages.save_options = [this] { return SaveOptionsOrWarn(); };
  pages.language = [this] { return language_; };
  pages.set_language = [this](int32_t language) { SetLanguage(language); };
  pages.go_to_page = [this](int32_t page) { GoToPage(page, false); };
  pages.navigate_rows = [this](std::span<const std::pair<ImGuiID, ImGuiID>> rows) {
    return NavigateRows(rows);
  };
  // Looks up `controls_` when called, not now; the settings pages therefore depend on the Controls
  // object built above.
  pages.debug_keys_in_keybinds = [this] { return controls_->DebugKeysInKeybinds(); };
  pages.dialog_open = [this] { return ProfileOverlayOpen(); };
  pages.gamepad_navigation = &gamepad_navigation_;
  pages.changing_value = &settings_edit_mode_;
  pages.page_focus_item = &first_focusable;
  pages.page_back_item = &back_target;
  settings_pages_ = std::make_unique<SettingsPages>(std::move(pages));
  // One object draws these three pages, so each table entry captures its page number by value to
  // tell it which one is wanted.
  for (int32_t page : {kPageVideo, kPageGraphics, kPageGameSettings}) {
    SetPage(page, [this, page](App&, const ImRect& content) {
      settings_pages_->SettingsPage(page, content);
    });
  }
  SetPage(kPageUpdates, [](App& app, const ImRect& content) { app.UpdatesPage(content); });
  SetPage(kPageAchievements,
          [](App& app, const ImRect& content) { app.AchievementsPage(content); });
  SetPage(kPageProfiles, [](App& app, const ImRect& content) { app.ProfilesPage(content); });
  SetPage(kPageProfile, [](App& app, const ImRect& content) { app.ProfilePage(content); });
  SetPage(kPageProfileGames,
          [](App& app, const ImRect& content) { app.ProfileGamesPage(content); });
  SetPage(kPageEditProfile, [](App& app, const ImRect& content) { app.EditProfilePage(content); });
}

// Members end in reverse order of declaration: `settings_pages_` and `controls_` go before
// `settings_`, to which both hold pointers.
App::~App() = default;

// Ends whatever belonged to the page being left: a key or button capture, the change of a settings
// value and a Back press it had claimed. With `focus` the new page's default item gets the focus,
// but not before Frame has drawn that page. Needs `controls_` to exist.
void App::GoToPage(int32_t page, bool focus) {
  controls_->StopAssigning();
  settings_edit_mode_ = false;
  back_handled = false;
  page_ = page;
  if (focus) page_focus_.Request();
}

// Call between ImGui's NewFrame and Render. The order inside matters: the page reports its focus
// items while it is drawn, and the shortcuts and the focus request after it rely on them.
void App::Frame(ImVec2 size) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  g.ConfigNavWindowingWithGamepad = false;  // holding West never opens the window switcher
  // Keys move the focus and show it; a mouse click or the wheel hides it again.
  if (g.LastKeyboardKeyPressTime == g.Time) keyboard_navigation_ = true;
  if (ImGui::IsAnyMouseDown() || g.IO.MouseWheel != 0 || g.IO.MouseWheelH != 0) {
    keyboard_navigation_ = false;
  }

  // Glyphs of the first connected gamepad until an input event chose them.
  if (!glyph_from_events_) {
    int count = 0;
    // SDL returns an allocated array, which must be freed even when it holds no gamepad; null
    // means the query failed. Both cases fall back to style 3, the one HandleSdlEvent sets for
    // keyboard and mouse.
    if (SDL_JoystickID* gamepads = SDL_GetGamepads(&count)) {
      if (count > 0) {
        const GamepadGlyphs glyphs = GlyphsForGamepadType(SDL_GetGamepadTypeForID(gamepads[0]));
        glyph_style_ = glyphs.style;
        view_label_ = glyphs.view_label;
      } else {
        glyph_style_ = 3;
      }
      SDL_free(gamepads);
    } else {
      glyph_style_ = 3;
    }
  }
  ui::SetGlyphStyle(glyph_style_, view_label_);

  // Polled before the drawing so that a finished result shows in this same frame, and before the
  // early return below so that tasks are collected behind the wizard too.
  installation_->PollDlcTasks();
  PollAchievements();
  PollProfileGames();
  PollUpdateCheck();

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(size);
  // Begin reads these three, so they are popped right after it; left pushed, they would also
  // change the windows opened inside.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar(3);
  if (installation_->wizard_open || installation_->compile_dialog_open) {
    // The first-run wizard and the compile-shaders dialog take the whole window.
    ui::BeginFrameFocus();
    if (installation_->wizard_open) {
      installation_->FirstRunWizard(size);
    } else {
      installation_->CompileShadersDialog(size);
    }
    ui::EndFrameFocus();
    // This early way out must close the window itself. It also skips the shortcuts, the header and
    // the page focus, so none of them act behind the wizard or dialog.
    ImGui::End();
    if (game_running_) GameRunningOverlay(size);
    return;
  }

  // The store is loaded once per run: at construction, or after the first-run wizard on the
  // first frame that draws the ordinary pages.
  if (!profiles_.profiles_loaded) LoadProfiles();

  const float s = ui::Scale();
  // The page gets what lies between a header of 72 and a footer of 52 units, each rounded to whole
  // pixels. At scale 1.1 that is 79.2 and 57.2, so 79 pixels are left off at the top and 57 at the
  // bottom.
  const ImRect content(viewport->Pos.x, viewport->Pos.y + std::floor(72 * s + 0.5f),
                       viewport->Pos.x + size.x,
                       viewport->Pos.y + size.y - std::floor(52 * s + 0.5f));
  // Cleared before the page is drawn, so that an item of the previous frame or page can't be
  // focused; 0 means none was named.
  first_focusable = 0;
  back_target = 0;
  DrawBackdrop(size, page_ == kPageHome ? 0.0f : 0.9f);
  ui::BeginFrameFocus();
  // Kept because the page's own code, the header or a shortcut may call GoToPage during this
  // frame. The focus step below compares it with `page_` and waits a frame when they differ, as
  // `first_focusable` then still names an item of the old page.
  const int32_t drawn_page = page_;
  // The bound is the size of `pages_`; a number without a registered function draws nothing.
  if (drawn_page >= 0 && drawn_page < 12 && pages_[drawn_page]) pages_[drawn_page](*this, content);
  const ImGuiID id = ui::EndFrameFocus();
  // The microphone's meter records only while its panel is drawn frame after frame.
  if (!controls_->MeterDrawnThisFrame()) controls_->StopMicrophoneMeter();
  // A page that named no default item falls back to the one the frame's focus tracking returned.
  if (first_focusable == 0) first_focusable = id;
  DrawHeaderAndFooter(size);
  ApplyHeaderNavigation();

  ApplyShortcuts();

  // The page's default item takes the focus once no profile dialog covers the page; a dialog
  // that closes gives it back. Under a dialog the page offers no item to focus, so the request
  // is given up on its 31st frame there instead of keeping the launcher drawing.
  const bool overlay_open = ProfileOverlayOpen();
  if (overlay_was_open_ && !overlay_open) page_focus_.Request();
  overlay_was_open_ = overlay_open;
  if (page_focus_.pending() && page_ == drawn_page &&
      page_focus_.OnFrame(overlay_open ? 0 : first_focusable)) {
    // The focus is set in any case, but its cursor appears only for someone likely to use it: the
    // last input came from keys or a gamepad, or a gamepad is connected.
    const bool show = gamepad_navigation_ || keyboard_navigation_ || SDL_HasGamepad();
    ui::RequestFocus(first_focusable, show);
    ImGui::SetNavCursorVisible(show);
  }
  ImGui::End();
  DrawProfileOverlays(size);
  // Asked again after the dialogs were drawn, since that may have opened or closed one. A Play
  // request from this frame, such as Start pressed, is dropped under a dialog instead of starting
  // the game once it closes.
  if (ProfileOverlayOpen() && action_ == kActionPlay) action_ = kActionNone;
  if (game_running_) GameRunningOverlay(size);
}

// Applies at most one shortcut per frame: the tests run in order of priority and return once one
// has acted. Runs after the page was drawn, so `back_target` and `back_handled` are up to date.
void App::ApplyShortcuts() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Cleared before the gate below reads it through wait_for_release(), so shortcuts resume in the
  // very frame in which the last button is up.
  if (controls_->gamepad_release_pending && !ui::AnyGamepadButtonDown()) {
    controls_->gamepad_release_pending = false;
  }
  // With AnyPopupId the null name is ignored and whichever popup is open counts.
  const bool popup = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
  if (!shortcuts_.Allows({popup, keybind_capture_slot(), assignment_slot(), calibration_stage(),
                          wait_for_release()})) {
    return;
  }
  const bool previous_tab = ui::HintPressed(ui::HintButton(4));
  if (previous_tab || ui::HintPressed(ui::HintButton(5))) {
    // On a profile page the bumpers switch its sections (the profile pages handle them).
    if (page_ != kPageProfile) CycleTab(previous_tab ? -1 : +1);
    return;
  }
  // `false` turns key repeat off, so holding Start asks for Play once.
  if (ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false)) {
    action_ = kActionPlay;
    return;
  }
  if (OpenProfilesOnView()) return;
  if (page_ == kPageHome) {
    // With the focus cursor visible, Enter belongs to the focused item and ImGui activates it;
    // only with the cursor hidden does it mean Play.
    if (!g.NavCursorVisible && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false))) {
      action_ = kActionPlay;
      return;
    }
  }
  // Elsewhere Enter with the focus hidden (the page was reached with the mouse) shows the focus
  // on the page's item and acts on it, as the footer's Confirm hint says.
  if (page_ != kPageHome && !g.NavCursorVisible && g.NavId != 0 && g.ActiveId == 0 &&
      !ImGui::GetIO().WantTextInput &&
      (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
       ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false))) {
    ImGui::SetNavCursorVisible(true);
    // ImGui queues the activation and carries it out when the item is next drawn, in the following
    // frame.
    ImGui::ActivateItemByID(g.NavId);
    return;
  }
  if (page_ == kPageHome && ui::HintPressed(ui::HintButton(3))) {
    OpenDonationPage();
    return;
  }
  // Back undoes one level per press. On a settings page with a value being changed and the focus
  // away from `back_target`, the first press ends the change, the second moves the focus to that
  // item and the third leaves the page. On the home page the last step closes the launcher.
  if (ui::HintPressed(ui::HintButton(1))) {
    // The page already used this press for itself; the mark is taken back so that the next press
    // counts again.
    if (back_handled) {
      back_handled = false;
    } else if (settings_edit_mode_) {
      settings_edit_mode_ = false;  // Back first ends the change of a settings value
    } else if (back_target != 0 && back_target != g.NavId) {
      ui::RequestFocus(back_target, true);
      ImGui::SetNavCursorVisible(true);
    } else if (page_ == kPageHome) {
      action_ = kActionClose;
    } else {
      if (page_ == kPageProfileGames) profile_section_ = 1;  // back to the profile's games tab
      GoToPage(BackPage(), true);
    }
  }
}

// Returns true when the event was consumed and must not reach the UI. Before that it notes the
// device in use, which decides the button glyphs and whether the focus cursor shows.
bool App::HandleSdlEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_WHEEL:
      gamepad_navigation_ = false;
      glyph_style_ = 3;
      glyph_from_events_ = true;
      break;
    case SDL_EVENT_MOUSE_MOTION:
      // Leaves the glyphs alone: a nudged mouse shouldn't change the hints, which takes a click,
      // the wheel or a key.
      gamepad_navigation_ = false;
      break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      // NewlyBeyond stands first so that it sees each axis event, also those from gamepads that
      // don't navigate; behind the other tests its record of the axes would have gaps.
      if (axes_.NewlyBeyond(event.gaxis.which, event.gaxis.axis, event.gaxis.value) && gamepads_ &&
          gamepads_->IsNavigationGamepad(event.gaxis.which)) {
        const GamepadGlyphs glyphs =
            GlyphsForGamepadType(SDL_GetGamepadTypeForID(event.gaxis.which));
        gamepad_navigation_ = true;
        glyph_from_events_ = true;
        glyph_style_ = glyphs.style;
        view_label_ = glyphs.view_label;
      }
      break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      // A button press may make its gamepad the navigating one, which stick motion can't do, so
      // this comes before the question below. Without a table, buttons of any gamepad count while
      // axis motion counts for none.
      if (gamepads_) gamepads_->UseNavigationGamepad(event.gbutton.which);
      if (!gamepads_ || gamepads_->IsNavigationGamepad(event.gbutton.which)) {
        const GamepadGlyphs glyphs =
            GlyphsForGamepadType(SDL_GetGamepadTypeForID(event.gbutton.which));
        gamepad_navigation_ = true;
        glyph_from_events_ = true;
        glyph_style_ = glyphs.style;
        view_label_ = glyphs.view_label;
      }
      break;
    case SDL_EVENT_DROP_FILE:
      // A dropped path goes to the wizard's disc-image step or the content page; anywhere
      // else it is consumed and ignored.
      installation_->HandleDrop(event, page_);
      return true;
    default:
      break;
  }
  // The controls page's captures take their events first: the key capture, then the
  // controller's; what either takes does not reach the UI.
  if (controls_->HandleKeyCapture(event)) return true;
  return controls_->HandleAssignmentEvent(event);
}

void App::OnGameStarted() {
  controls_->StopMicrophoneMeter();  // the launcher never holds the microphone while the game runs
  // Drops the Play request that led here, so that it can't start the game a second time.
  action_ = kActionNone;
  game_running_ = true;
  last_exit_code_ = 0;
  StartPlayTime();
}

// Undoes OnGameStarted and returns to the home page with its default item focused. The play time
// is closed, and the achievements are read again because playing may have changed them.
void App::OnGameEnded(std::uint32_t exit_code) {
  action_ = kActionNone;
  game_running_ = false;
  last_exit_code_ = exit_code;
  controls_->StopAssigning();
  GoToPage(kPageHome, true);
  EndPlayTime();
  LoadAchievements();
}

bool App::SaveOptions() { return services_.save_options(settings_); }

bool App::SaveOptionsOrWarn() {
  return launcher::SaveOptionsOrWarn([this] { return SaveOptions(); },
                                     FormatText(strings_[301], {kOptionsFileName}, kMessageBytes),
                                     services_.show_error);
}

// Refills the texts at once, while the achievements must be read anew in the new language. If a
// read is under way or its result not yet taken, the new one waits for PollAchievements; if none
// was ever requested, none is started.
void App::SetLanguage(int32_t language) {
  language_ = language;
  strings_ = UiStrings(language);
  if (achievements_task_.valid()) {
    achievements_reload_pending_ = true;
  } else if (achievements_requested_) {
    LoadAchievements();
  }
}

void App::LoadAchievements() {
  achievements_requested_ = true;
  if (achievements_task_.valid() && !achievements_task_.ready()) {
    // A read runs: replacing its future would wait for it on the UI thread (it may run the
    // game for 30 s). The poll starts the new read when this one ends.
    achievements_reload_pending_ = true;
    return;
  }
  // True for the first read only. Later ones still take the art if it is on disk, but don't go
  // through the game for its sake alone.
  const bool want_title_art = title_art_ == ImTextureID{} && !title_art_asked_;
  title_art_asked_ = true;
  achievements_task_.Start(
      "the achievements' reading",
      [read = services_.read_achievements, folder = folder_, language = language_, want_title_art] {
        return read(folder, language, want_title_art);
      });
}

// Does nothing without a URL or while an earlier check runs or waits to be polled, so two checks
// never overlap.
void App::CheckForUpdatesNow() {
  if (update_task_.valid() || update_url_.empty()) return;
  // A new object per check, as a cancelled one belongs to its own check; sharing it with the task
  // keeps it alive for as long as either side needs it.
  update_check_cancel_ = std::make_shared<HttpCancel>();
  update_task_.Start(
      "the update check",
      [fetch = services_.fetch_releases, url = update_url_, cancel = update_check_cancel_] {
        return fetch(url, *cancel);
      },
      [](const std::string& what) {
        UpdateCheck failed;
        failed.error = what;
        return failed;
      });
}

void App::PollAchievements() {
  std::optional<AchievementsRead> result = achievements_task_.TakeIfReady();
  if (!result) return;
  // The flag is cleared first because LoadAchievements may set it again. The result just taken is
  // still used below: after a change of language the old list stays visible until the new read
  // ends.
  if (achievements_reload_pending_) {
    achievements_reload_pending_ = false;
    LoadAchievements();
  }
  if (result->title_art) TakeTitleArt(*result->title_art);
  // A read that found no list leaves the present achievements and their icons as they are.
  if (result->list) {
    for (ImTextureID& texture : icon_textures_) {
      ReleaseTexture(texture);
      texture = ImTextureID{};
    }
    achievements_ = std::move(result->list);
    // Keeps one texture slot per achievement at the same index, all empty; AchievementIcon relies
    // on this and fills them on demand.
    icon_textures_.assign(achievements_->achievements.size(), ImTextureID{});
    PublishAchievementList();
  }
}

void App::PollUpdateCheck() {
  if (std::optional<UpdateCheck> result = update_task_.TakeIfReady()) {
    last_update_check_ = std::move(result);
    Log("%s",
        UpdateCheckLogLine(*last_update_check_, Update::ParseVersion(kProductVersion)).c_str());
    if (last_update_check_->ok) {
      // Only a successful check moves the time forward, and it is saved right away so that it
      // outlasts this run.
      settings_.options.last_update_check = NowSeconds();
      launcher::SaveOptionsOrWarn([this] { return SaveOptions(); },
                                  FormatText(strings_[301], {kOptionsFileName}, kMessageBytes),
                                  services_.show_error);
    }
  }
  // Tested on each poll, so another pending action only postpones the update's request until
  // `action_` is free again.
  if (update_.GetState().phase == Update::Done && action_ == kActionNone) action_ = kActionUpdate;
}

// Uploads an icon when it is first asked for, so icons that are never shown cost no texture. Gives
// an empty texture when there is no list, the index is past its end or the achievement has no
// pixels.
ImTextureID App::AchievementIcon(std::uint64_t index) {
  if (!achievements_ || index >= icon_textures_.size()) return ImTextureID{};
  if (icon_textures_[index] != ImTextureID{}) return icon_textures_[index];
  Achievement& achievement = achievements_->achievements[index];
  if (!achievement.icon_rgba.empty()) {
    icon_textures_[index] = CreateTexture(achievement.icon_rgba.data(), achievement.icon_width,
                                          achievement.icon_height);
    // Swapping with an empty vector gives the memory back, where clear() would keep it reserved.
    std::vector<std::uint8_t>().swap(achievement.icon_rgba);
  }
  return icon_textures_[index];
}

// A released icon comes back only with a newly read list, because its pixels were freed at the
// upload.
void App::ReleaseAchievementTextures() {
  for (ImTextureID& texture : icon_textures_) {
    ReleaseTexture(texture);
    texture = ImTextureID{};
  }
  ReleaseTexture(title_art_);
  title_art_ = ImTextureID{};
  ReleaseProfileTextures();
}

BusyState App::CurrentBusyState() const {
  BusyState state;
  state.key_being_assigned = keybind_capture_slot() >= 0 || assignment_slot() >= 0;
  state.calibration = calibration_stage() != 0;
  state.notice = controls_->NoticeShowing();
  state.microphone_meter = controls_->meter.open();
  state.focus_request = ui::FocusRequestPending();
  // The wizard's frames return before they reach the focus step, so the request made at
  // construction stays pending there; counted, it would keep the launcher drawing for as long as
  // the wizard is open.
  state.page_focus = page_focus_.pending() && !installation_->wizard_open;
  // valid() also covers a finished result nobody has taken yet, so frames go on until the poll
  // collects it.
  state.achievements_reading = achievements_task_.valid();
  state.profile_games = profile_games_.pending();
  state.game = game_running_;
  state.update_check = update_task_.valid();
  const int32_t phase = update_.GetState().phase;
  // Relies on the order of the phases in Update: Downloading to Installing, both included, must
  // stay contiguous.
  state.update = phase >= Update::Downloading && phase <= Update::Installing;
  state.install = installation_->InstallBusy();
  state.dlc = installation_->ContentBusy();
  state.compile_dialog = installation_->compile_dialog_open;
  return state;
}

bool App::IsBusy() const { return launcher::IsBusy(CurrentBusyState()); }

std::string App::BusyReasons() const { return launcher::BusyReasons(CurrentBusyState()); }

void App::WaitForTasks() {
  // A check against a server that accepts and never answers would hold the closing for its
  // whole receive time-out: it is cancelled first, and its wait below is short.
  update_task_.CancelAtClosing("the update check", [this] { update_check_cancel_->Cancel(); });
  installation_->WaitForTasks();
  achievements_task_.WaitAtClosing("the achievements' reading");
  update_task_.WaitAtClosing("the update check");
}

void App::StopWorkers() {
  // Cancels in either case; `running` decides only whether the log gets its two lines and the time
  // taken. It is read before the cancel, which changes the state.
  const auto stop = [](bool running, const char* what, const auto& cancel) {
    if (!running) {
      cancel();
      return;
    }
    Log("closing: stopping %s", what);
    const auto start = std::chrono::steady_clock::now();
    cancel();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Log("closing: %s stopped after %.1f s", what, took.count());
  };
  // Null when no extraction was set up.
  if (IsoExtraction* extraction = installation_->iso_extraction.get()) {
    stop(extraction->Progress().state == InstallStatus::Extracting, "the disc image's extraction",
         [extraction] { extraction->Cancel(); });
  }
  const int32_t phase = update_.GetState().phase;
  stop(phase >= Update::Downloading && phase <= Update::Installing, "the update",
       [this] { update_.Stop(); });
}

// Covers the window with a dimmed layer, a turning ring and a line of text. It is a window of its
// own, so Frame calls it after ending the main one, and its flags keep it from taking mouse or
// navigation input.
void App::GameRunningOverlay(ImVec2 size) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##starting", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
                   ImGuiWindowFlags_NoNavFocus);
  ImGui::PopStyleVar(2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = viewport->Pos;
  draw->AddRectFilled(origin, {origin.x + size.x, origin.y + size.y},
                      ui::ScaleAlpha(kBackgroundColour, 0.88f));
  const float s = ui::Scale();
  // Raised by 28 units to leave room for the text. In a window 760 high at scale 1 the ring's
  // centre is at 352 and the text starts at 352 + 18 + 22 = 392.
  const ImVec2 centre(origin.x + size.x * 0.5f, origin.y + size.y * 0.5f - 28 * s);
  const float r = 18 * s;
  draw->PathArcTo(centre, r, 0, 2 * IM_PI, 48);
  draw->PathStroke(0xFF23272A, 0, 3 * s);
  // The angle follows the time, not the frame count, at 5 radians a second: one turn takes about
  // 1.26 s at any frame rate. The bright arc spans 1.9 radians, about 109 degrees, over the full
  // dark ring.
  const float a = static_cast<float>(ImGui::GetTime()) * 5;
  draw->PathArcTo(centre, r, a, a + 1.9f, 24);
  draw->PathStroke(kAccent, 0, 3 * s);
  const ui::TextStyle style{2, 18, 0};
  const char* text = strings_[293];
  const ImVec2 measured = ui::MeasureText(style, text);
  // Both coordinates are rounded to whole pixels, which keeps the glyphs sharp.
  ui::DrawText(
      style,
      {std::floor(centre.x - measured.x / 2 + 0.5f), std::floor(centre.y + r + 22 * s + 0.5f)},
      0xFFEAEDEF, text);
  ImGui::End();
}

}  // namespace launcher
