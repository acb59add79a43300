// launcher::App, the launcher's application object: the loaded settings, the current
// language's texts, the page and the pending action, input-source and focus state, the
// background reads of achievements and releases, and the game-running overlay. The entry
// builds one after loading the options, hands it every SDL event and calls Frame once per
// drawn frame. Pages of the other subsystems join the page table with SetPage.
#pragma once

#include <SDL3/SDL_events.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "launcher/app/app_rules.h"
#include "launcher/app/shell.h"
#include "launcher/app/tasks.h"
#include "launcher/app/ui_strings.h"
#include "launcher/controls/controls.h"
#include "launcher/install/installation.h"
#include "launcher/options/options.h"
#include "launcher/options/settings_page.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/edit_profile_page.h"
#include "launcher/profiles/play_session.h"
#include "launcher/profiles/profile_dialogs.h"
#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/profiles_page.h"
#include "launcher/update/update.h"

namespace launcher {

class GamepadTable;

class App {
 public:
  struct AchievementsRead {
    std::optional<AchievementList> list;
    std::optional<TitleArt> title_art;
  };
  // What the App asks of the system and the other subsystems; tests give their own.
  struct Services {
    std::function<bool(const std::filesystem::path& folder)> game_data_installed;
    std::function<AchievementsRead(const std::filesystem::path& folder, int language,
                                   bool want_title_art)>
        read_achievements;
    // The release-list check; `cancel` ends it from the UI thread at closing.
    std::function<UpdateCheck(const std::string& url, HttpCancel& cancel)> fetch_releases;
    std::function<void(const std::filesystem::path& folder)> clean_leftovers;
    std::function<bool(const Settings& settings)> save_options;
    std::function<void(const std::string& text)> show_error;
    std::function<std::string(std::string_view option)> command_line_value;
    std::function<bool(std::string_view text)> command_line_contains;
    // The shared profile store; without it the App runs with no profiles.
    std::function<profile_store::Store()> load_profiles;
    // The read of the current profile's games (on a task); empty: the store's own reading.
    ProfileGames::ReadFunction read_profile_games;
    static Services Real();
  };
  // Draws page `page` into its content rectangle.
  using PageFunction = std::function<void(App& app, const ImRect& content)>;

  App(Settings settings, int32_t language, Services services = Services::Real());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void Frame(ImVec2 size);
  bool HandleSdlEvent(const SDL_Event& event);
  void GoToPage(int32_t page, bool focus);
  void SetPage(int32_t page, PageFunction draw) { pages_.at(page) = std::move(draw); }

  void OnGameStarted();
  void OnGameEnded(std::uint32_t exit_code);
  bool SaveOptions();
  bool SaveOptionsOrWarn();
  void SetLanguage(int32_t language);
  std::string RestartArgument() const { return launcher::RestartArgument(); }

  void LoadAchievements();
  void CheckForUpdatesNow();
  void PollAchievements();
  void PollUpdateCheck();
  ImTextureID AchievementIcon(std::uint64_t index);
  void ReleaseAchievementTextures();
  bool IsBusy() const;
  std::string BusyReasons() const;
  void WaitForTasks();
  // Stops the workers as their owners' ends do at a close: the disc extraction is cancelled
  // (and undone), the self-update is cancelled and waited for. For an end without the App's
  // destruction; logs each worker that was running.
  void StopWorkers();

  // The profiles: the store loaded on the first frame of the ordinary pages, its dialogs drawn
  // over the page, and play time counted into the current profile while the game runs.
  void LoadProfiles();
  void LoadProfileGames();
  void PollProfileGames();
  void TickPlaySession();
  void AchievementsPage(const ImRect& content);
  void ProfilesPage(const ImRect& content);
  void ProfilePage(const ImRect& content);
  void ProfileGamesPage(const ImRect& content);
  void EditProfilePage(const ImRect& content);
  ProfileState& profiles() { return profiles_; }
  const AchievementsPageState& achievements_page() const { return achievements_page_; }
  const ProfileGames& profile_games() const { return profile_games_; }
  const std::string& selected_profile_id() const { return selected_profile_id_; }
  int32_t profile_section() const { return profile_section_; }

  // State the entry and the pages share.
  Settings& settings() { return settings_; }
  const UiStringTable& strings() const { return strings_; }
  int32_t page() const { return page_; }
  int32_t action() const { return action_; }
  void set_action(int32_t action) { action_ = action; }
  int32_t language() const { return language_; }
  bool game_running() const { return game_running_; }
  std::uint32_t last_exit_code() const { return last_exit_code_; }
  bool first_run() const { return installation_->wizard_open; }
  const std::string& update_url() const { return update_url_; }
  const std::string& updated_from() const { return updated_from_; }
  const std::optional<AchievementList>& achievements() const { return achievements_; }
  const std::optional<UpdateCheck>& last_update_check() const { return last_update_check_; }
  int32_t glyph_style() const { return glyph_style_; }
  const char* view_label() const { return view_label_; }
  bool page_focus() const { return page_focus_.pending(); }
  void set_window(SDL_Window* window) { window_ = window; }
  void set_gamepads(GamepadTable* gamepads) { gamepads_ = gamepads; }
  Update& update() { return update_; }

  // The first-run wizard, the content page and the pipeline preparation on Play.
  Installation& installation() { return *installation_; }
  // Play: true when a pipeline preparation run started and the game must wait for its end.
  bool StartPipelinePreparation(const std::vector<std::string>& arguments) {
    return installation_->StartPipelinePreparation(arguments);
  }

  // The controls page with its captures, and the settings pages.
  Controls& controls() { return *controls_; }
  int keybind_capture_slot() const { return controls_->capture.keybind_action; }
  int assignment_slot() const { return controls_->capture.assign_function; }
  int calibration_stage() const { return controls_->capture.calibration_stage; }
  bool wait_for_release() const { return controls_->gamepad_release_pending; }
  void UpdatesPage(const ImRect& content);
  int profile_dialog = 0;  // 0 none; a profile dialog keeps the game from starting
  std::uint32_t back_target = 0;
  std::uint32_t first_focusable = 0;
  bool back_handled = false;

  // The window shell and the home page (app_shell.cpp).
  void DrawBackdrop(ImVec2 size, float dim);
  void DrawHeaderAndFooter(ImVec2 size);
  void HomePage(const ImRect& content);
  bool IsTabSelected(int32_t tab_page) const;
  void CycleTab(int32_t direction);
  int32_t BackPage() const;
  bool NavigateRows(std::span<const std::pair<ImGuiID, ImGuiID>> rows);
  void OpenDonationPage();
  std::string LastCheckText() const;
  // The game's badge: the title art, or its placeholder tile until the art was read.
  void DrawTitleArt(const ImRect& rect, float icon_size);
  std::vector<ImGuiID> header_ids;              // the header's items drawn this frame
  ImGuiID header_entry = 0;                     // the header item of the current page
  std::vector<FooterHint> footer_hints;         // the footer's hints drawn this frame
  int32_t profile_edit_origin = kPageProfiles;  // where profile editing was opened from

 private:
  // What keeps the launcher drawing frames now, for IsBusy and BusyReasons.
  BusyState CurrentBusyState() const;
  InstallationHost MakeInstallationHost();
  void GameRunningOverlay(ImVec2 size);
  void ApplyShortcuts();
  void ApplyHeaderNavigation();
  ProfileContext MakeProfileContext();
  ProfilesPageContext MakeProfilesPageContext();
  EditPageContext MakeEditPageContext();
  void DrawProfileSection(const ImRect& area);
  TextureMaker Textures() const;
  bool ProfileOverlayOpen() const;
  void DrawProfileOverlays(ImVec2 size);
  void StartPlayTime();
  void EndPlayTime();
  void PublishAchievementList();
  // Keeps the title art read: its texture (the first one stays), its PNG bytes, and the bytes
  // as the games registry's icon of this game.
  void TakeTitleArt(TitleArt& art);
  // The View hint (or P) opens the profiles page at the current profile; false without one.
  bool OpenProfilesOnView();
  void ReleaseProfileTextures();

  Settings settings_;
  UiStringTable strings_;
  int32_t page_ = kPageHome;
  int32_t action_ = kActionNone;
  bool gamepad_navigation_ = false;
  bool keyboard_navigation_ = false;  // the last input was a key, not the mouse
  bool overlay_was_open_ = false;     // a profile dialog was drawn over the page last frame
  AxisUse axes_;
  int32_t glyph_style_ = 3;
  const char* view_label_ = "View";
  bool glyph_from_events_ = false;
  PageFocusRequest page_focus_;
  ShortcutGate shortcuts_;
  bool game_running_ = false;
  std::uint32_t last_exit_code_ = 0;
  int32_t language_;
  Task<AchievementsRead> achievements_task_;
  std::optional<AchievementList> achievements_;
  std::vector<ImTextureID> icon_textures_;
  bool achievements_requested_ = false;
  bool achievements_reload_pending_ = false;
  ImTextureID title_art_ = ImTextureID{};
  std::vector<std::uint8_t> title_art_png_;
  bool title_art_asked_ = false;
  std::string update_url_;
  std::string updated_from_;
  Task<UpdateCheck> update_task_;
  std::shared_ptr<HttpCancel> update_check_cancel_;  // of the check `update_task_` runs
  std::optional<UpdateCheck> last_update_check_;
  Update update_;
  std::filesystem::path folder_;
  SDL_Window* window_ = nullptr;
  GamepadTable* gamepads_ = nullptr;
  std::unique_ptr<Installation> installation_;
  std::unique_ptr<Controls> controls_;
  std::unique_ptr<SettingsPages> settings_pages_;
  bool settings_edit_mode_ = false;
  std::array<PageFunction, 12> pages_;
  ProfileState profiles_;
  ProfileGames profile_games_;
  AvatarTextures avatars_;
  AchievementsPageState achievements_page_;
  CreateDialogState create_dialog_;
  std::shared_ptr<PictureChoice> picture_choice_ = std::make_shared<PictureChoice>();
  std::string selected_profile_id_;
  int32_t profile_section_ = 0;
  int32_t profile_games_filter_ = 0;
  EditPageState edit_page_;
  PlaySession play_session_;
  Services services_;
};

// The installation test of the launcher's folder (game data present, or named on the command
// line).
std::function<bool(const std::filesystem::path&)> InstalledTest();

}  // namespace launcher
