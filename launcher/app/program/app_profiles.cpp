// The App's profile pages and dialogs: the shared store loaded once the ordinary pages show,
// the achievements and profiles pages in the page table, the create and keep-which-saves
// overlays over the page, and the play session while the game runs.
#include "launcher/app/device.h"
#include "launcher/app/program/app.h"
#include "launcher/app/run_log.h"
#include "launcher/app/ui_controls.h"
#include "launcher/install/user_data.h"
#include "launcher/profiles/game_launch.h"
#include "launcher/profiles/profile_games_page.h"
#include "launcher/profiles/profile_games_panel.h"
#include "launcher/profiles/profile_summary.h"
#include "launcher/profiles/registration.h"
#include "launcher/profiles/time_texts.h"

namespace launcher {

// The casts turn ImGui's ImTextureID into the profile code's TextureId and back. Neither function
// captures anything, so the pair holds no reference to this App.
TextureMaker App::Textures() const {
  return {[](const std::uint8_t* rgba, std::int32_t width, std::int32_t height) {
            return static_cast<TextureId>(CreateTexture(rgba, width, height));
          },
          [](TextureId id) { ReleaseTexture(static_cast<ImTextureID>(id)); }};
}

// Built afresh for each use, so the folder and the language are the current ones. The `follow`
// functions capture `this`, so neither the context nor a copy of it may outlive the App.
ProfileContext App::MakeProfileContext() {
  ProfileContext context;
  context.user_data_root = UserDataRoot(folder_);
  context.ui = UiTextOf(language_);
  // Reads the store and the art when it is called, not when the context is built. If that happens
  // before TakeTitleArt has run, no art has come from there yet; TakeTitleArt then writes the icon
  // itself.
  context.follow.register_game = [this] {
    RegisterGame(profiles_.store, title_art_png_, AchievementsFolder(folder_), WallClockSeconds());
  };
  context.follow.load_achievements = [this] { LoadAchievements(); };
  context.follow.load_profile_games = [this] { LoadProfileGames(); };
  context.follow.open_create_profile = [this] {
    OpenCreateDialog(profiles_, create_dialog_, DefaultProfileName(), Textures());
  };
  return context;
}

ProfilesPageContext App::MakeProfilesPageContext() {
  ProfilesPageContext context;
  context.profile = MakeProfileContext();
  context.selected_profile_id = &selected_profile_id_;
  context.profile_section = &profile_section_;
  context.go_to_page = [this](std::int32_t page) { GoToPage(page, true); };
  // The opening call settles the page to return to, so it is copied afterwards. App::BackPage
  // reads the copy, and without it Back would follow the origin of an earlier edit.
  context.open_edit_profile = [this] {
    OpenEditProfilePage(profiles_, edit_page_, MakeEditPageContext());
    profile_edit_origin = edit_page_.return_page;
  };
  context.open_new_profile = [this] {
    OpenNewProfilePage(profiles_, edit_page_, MakeEditPageContext());
    profile_edit_origin = edit_page_.return_page;
  };
  context.draw_section = [this](const ImRect& area) { DrawProfileSection(area); };
  context.games = &profile_games_;
  context.avatars = &avatars_;
  context.textures = Textures();
  context.now = WallClockSeconds();
  context.language_id = language_;
  return context;
}

EditPageContext App::MakeEditPageContext() {
  EditPageContext context;
  context.profile = MakeProfileContext();
  context.go_to_page = [this](std::int32_t page) { GoToPage(page, true); };
  // A snapshot of the page at this moment. The opening functions above build this context as an
  // argument, before the edit page can ask for another page, so it still names the page the user
  // came from.
  context.current_page = page_;
  context.picture_choice = picture_choice_;
  context.window = window_;
  context.textures = Textures();
  context.avatars = &avatars_;
  context.games = &profile_games_;
  context.selected_profile_id = &selected_profile_id_;
  context.recycle_bin = &larkmoor::os::SystemRecycleBin();
  return context;
}

// Page 9's section below its header: the summary or the profile's games.
void App::DrawProfileSection(const ImRect& area) {
  const UiText ui = UiTextOf(language_);
  // Section 0 is the summary; any other value falls through to the games panel.
  if (profile_section_ == 0) {
    ProfileSummaryContext context;
    context.go_to_page = [this](std::int32_t page) { GoToPage(page, true); };
    context.textures = Textures();
    context.now = WallClockSeconds();
    context.language_id = language_;
    context.ui = ui;
    DrawProfileSummary(area, profiles_, profile_games_, context);
    return;
  }
  ProfileGamesPanelContext context;
  context.go_to_page = [this](std::int32_t page) { GoToPage(page, true); };
  // Play and Close are only noted in `action_`, which the main loop carries out after the frame.
  // An error text is shown just when the result is neither of the two; a result with no action and
  // no error does nothing.
  context.on_play = [this](const OpenGameResult& result) {
    if (result.action == GameAction::Play) {
      action_ = kActionPlay;
    } else if (result.action == GameAction::Close) {
      action_ = kActionClose;
    } else if (!result.error.empty()) {
      services_.show_error(result.error);
    }
  };
  context.title_art = title_art_;
  context.now = WallClockSeconds();
  context.language_id = language_;
  context.ui = ui;
  DrawProfileGamesPanel(area, profile_games_, context);
}

void App::ProfileGamesPage(const ImRect& content) {
  ProfileGamesPageContext context;
  context.filter = &profile_games_filter_;
  context.profile_section = &profile_section_;
  context.go_to_page = [this](std::int32_t page) { GoToPage(page, true); };
  context.textures = Textures();
  context.language_id = language_;
  context.ui = UiTextOf(language_);
  DrawProfileGamesPage(content, profiles_, profile_games_, context);
}

void App::EditProfilePage(const ImRect& content) {
  DrawEditProfilePage(content, profiles_, edit_page_, MakeEditPageContext());
  // Copied after every draw, so App::BackPage agrees with what the page holds now.
  profile_edit_origin = edit_page_.return_page;
}

void App::LoadProfiles() {
  if (!services_.load_profiles || profiles_.profiles_loaded) return;
  // Set before StartWithStore, because the context's load_profile_games leads to LoadProfileGames,
  // which returns at once while this flag is false. It also makes later calls of LoadProfiles do
  // nothing.
  profiles_.profiles_loaded = true;
  StartWithStore(profiles_, services_.load_profiles(), MakeProfileContext());
}

void App::LoadProfileGames() {
  if (!profiles_.profiles_loaded) return;
  profile_games_.Load(profiles_.store, language_);
}

void App::PollProfileGames() { profile_games_.Poll(Textures()); }

// Two separate states count as an open overlay: the dialog number kept outside the store's state,
// and the dialog the profile state itself asks for.
bool App::ProfileOverlayOpen() const {
  return profile_dialog != 0 || profiles_.profile_dialog != ProfileDialog::None;
}

// The main loop calls this once a pass while the game runs. With the launcher hidden a pass can
// sleep for a minute, so two ticks may lie about 60 s apart.
void App::TickPlaySession() { play_session_.Tick(); }

void App::AchievementsPage(const ImRect& content) {
  const ImGuiID focus = DrawAchievementsPage(
      content, achievements_page_, achievements_,
      [this](std::size_t index) { return AchievementIcon(index); }, language_, UiTextOf(language_));
  // 0 means the page named no item; the former target then stays.
  if (focus != 0) first_focusable = focus;
}

void App::ProfilesPage(const ImRect& content) {
  // Released ahead of the page's drawing: ImGui's draw lists keep texture ids until the frame is
  // rendered, so an id must not be freed once this page has queued it.
  avatars_.ReleaseRetired(Textures());
  DrawProfilesPage(content, profiles_, MakeProfilesPageContext());
}

void App::ProfilePage(const ImRect& content) {
  avatars_.ReleaseRetired(Textures());
  DrawProfilePage(content, profiles_, MakeProfilesPageContext());
}

void App::DrawProfileOverlays(ImVec2 size) {
  ProfileDialogContext context;
  context.profile = MakeProfileContext();
  context.picture_choice = picture_choice_;
  context.window = window_;
  context.textures = Textures();
  // Polled before drawing, so a picture chosen since the last frame already shows in this one.
  PollPictureChoice(profiles_, create_dialog_, context);
  DrawProfileDialogs(size, profiles_, create_dialog_, context);
}

void App::StartPlayTime() {
  // The notice is the one the home page shows; it goes even when no store is loaded.
  profiles_.notice.clear();
  profiles_.notice_is_error = false;
  if (!profiles_.profiles_loaded) return;
  // Without a current profile there is no last use to write, yet the session below still starts. A
  // failed write is logged and does not hold up the game either.
  if (profile_store::Profile* current = profiles_.store.FindProfile(profiles_.store.current)) {
    current->last_used = WallClockSeconds();
    if (!profiles_.store.WriteProfile(*current)) {
      Log("[launcher] could not write the profile's last use");
    }
  }
  play_session_.Start(profiles_.store.newer_schema, UserDataRoot(folder_));
}

void App::EndPlayTime() {
  // Ended before the reload, so the games list is read after the session has closed.
  play_session_.End();
  LoadProfileGames();
}

void App::PublishAchievementList() {
  if (!profiles_.profiles_loaded || !profiles_.store.CurrentProfile()) return;
  // The list is reloaded only if the publishing succeeded, the list is empty and no load is
  // pending. With one game already listed, for example, it is left as it is.
  if (profiles_.store.PublishAchievements(kTitleId, AchievementsFolder(folder_)) &&
      profile_games_.games().empty() && !profile_games_.pending()) {
    LoadProfileGames();
  }
}

// Empties the caller's art: the PNG is moved out and the pixels are freed. A second call keeps the
// first texture but replaces the PNG, which register_game uses later.
void App::TakeTitleArt(TitleArt& art) {
  if (title_art_ == ImTextureID{})
    title_art_ = CreateTexture(art.rgba.data(), art.width, art.height);
  title_art_png_ = std::move(art.png);
  // The games registry shows this game with its art; a newer store is left as it is.
  if (profiles_.profiles_loaded && !profiles_.store.newer_schema) {
    profiles_.store.WriteGameIcon(kTitleId, title_art_png_);
  }
  // Swapping with an empty vector gives the pixel memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(art.rgba);
}

// Returns true only when it has changed the page. The profile is selected before GoToPage, so the
// page opens on the current one.
bool App::OpenProfilesOnView() {
  if (!ui::HintPressed(ui::View) || !profiles_.profiles_loaded) return false;
  const profile_store::Profile* current = profiles_.store.CurrentProfile();
  if (!current) return false;
  selected_profile_id_ = current->id;
  GoToPage(kPageProfiles, true);
  return true;
}

void App::ReleaseProfileTextures() {
  const TextureMaker textures = Textures();
  profile_games_.ReleaseTextures(textures);
  avatars_.ReleaseAll(textures);
  ReleaseDialogTextures(create_dialog_, textures);
  for (ImTextureID texture : edit_page_.retired_textures) ReleaseTexture(texture);
  // Cleared, as the picture id below is reset, so that a second call does not release the same ids
  // again.
  edit_page_.retired_textures.clear();
  ReleaseTexture(edit_page_.picture_texture);
  edit_page_.picture_texture = ImTextureID{};
}

}  // namespace launcher
