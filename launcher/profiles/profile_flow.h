// What the launcher does with its loaded profile store outside the drawing of the pages: the
// start-up decisions, the offer and the move of the installation's saves, making another
// profile current, creating, editing and deleting profiles and pinning achievements. The App
// keeps the state below and calls these from its frame; what they start again afterwards
// (registration, reads) the App hands in as follow-ups.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/achievements.h"
#include "launcher/profiles/ui_text.h"
#include "platform/os/trash.h"
#include "profile_store/profile_store.h"

namespace launcher {

enum class ProfileDialog : std::int32_t { None = 0, Create = 1, KeepChoice = 2 };

// The App's profile state that these steps read and change.
struct ProfileState {
  profile_store::Store store;
  bool profiles_loaded = false;
  profile_store::InstallationSaves installation_saves;  // as the last saves offer listed them
  ProfileDialog profile_dialog = ProfileDialog::None;
  bool profile_dialog_shown = false;
  std::string notice;  // the home page's one-line message
  bool notice_is_error = false;
};

// What a step starts on the App once it has changed the store; each may be empty.
struct ProfileFollowUps {
  std::function<void()> register_game;
  std::function<void()> load_achievements;
  std::function<void()> load_profile_games;
  std::function<void()> open_create_profile;
};

struct ProfileContext {
  std::filesystem::path user_data_root;  // the installation's user-data folder
  UiText ui;
  ProfileFollowUps follow;
};

// --- Start-up, saves move and profile switch ---

// Takes a freshly loaded store: a newer one only gets the notice; with a current profile the
// game is registered, the saves move offered and the profile's games read; without one the
// create dialog opens.
void StartWithStore(ProfileState& state, profile_store::Store store, const ProfileContext& context);
// The same with the store loaded from its files.
void LoadProfiles(ProfileState& state, const ProfileContext& context);
// Offers (or, when the profile holds no saves of the game, runs) the move of the installation's
// saves into the current profile, unless they were moved into a profile the store still has.
void OfferSavesMove(ProfileState& state, const ProfileContext& context);
// Moves the listed files; `keep_profile` keeps the profile's own copies where both exist.
void MoveSavesIntoProfile(ProfileState& state, bool keep_profile, const ProfileContext& context);
// Makes another profile current (nothing for the current id or a newer store) and starts again
// what depends on it. `now`: seconds since 1970.
void UseProfile(ProfileState& state, const std::string& id, std::int64_t now,
                const ProfileContext& context);

// --- Avatars and colours ---

inline constexpr std::array<std::string_view, 5> kBuiltInAvatarNames = {"fox", "owl", "robot",
                                                                        "cat", "skull"};
// 0xRRGGBB by a profile's colour index.
inline constexpr std::array<std::uint32_t, 6> kProfileColors = {0x4FC1B5, 0xF07B6B, 0xA48BF0,
                                                                0xE8C547, 0x5BB8F2, 0xF28AB2};
// The colour of an index, clamped to 0..5.
std::uint32_t ProfileColor(std::int32_t index);
// "photo" gives -1, a built-in name its index, anything else 0 (the fox).
std::int32_t AvatarIndex(std::string_view avatar);
// -1 gives "photo", 0..4 the built-in names, anything else "fox".
std::string_view AvatarName(std::int32_t index);

// --- Creating a profile (the create dialog) ---

// The name the create dialog starts with: the display name, else the account name, trimmed
// and cut to 15 characters.
std::string DefaultProfileName(std::string_view display_name, std::string_view account_name);
std::string DefaultProfileName();  // of the signed-in user

struct CreateForm {
  std::string name;
  std::int32_t avatar = 0;  // 0..4 built in, -1 the held picture
  std::int32_t color = 0;
};
// Writes a held picture as avatar.png at the path given; null when no picture is held.
using SavePicture = std::function<bool(const std::filesystem::path& file)>;

void OpenCreateProfile(ProfileState& state);
bool CanCreateProfile(const CreateForm& form);
// Creates the profile, saves the picture (falling back to the fox when that fails), closes the
// dialog and runs the follow-ups of a new current profile. The dialog's error line: empty on
// success, else UI string 325 with the store's folder.
std::string CreateProfileFromDialog(ProfileState& state, const CreateForm& form,
                                    const SavePicture& save_picture, const ProfileContext& context);

// --- Editing a profile (page 11) ---

struct EditForm {
  std::string profile_id;  // empty: a new profile
  std::string name;
  std::string motto;
  std::int32_t avatar = 0;  // 0..4 built in, -1 photo
  std::int32_t color = 0;
  bool delete_armed = false;
};
struct EditOutcome {
  bool done = false;    // leave the page
  std::string message;  // the status line; shown in red
};

// The form over the current profile; no value without one or with a newer store.
std::optional<EditForm> OpenEditProfile(const ProfileState& state);
// A new profile: the skull and the colour after the existing profiles'; no value for a newer
// store.
std::optional<EditForm> OpenNewProfile(const ProfileState& state);
// Saves the edited profile: the name trimmed then cut to 15 characters, the motto to 40. A new
// picture is saved through `save_picture` ("photo" when that works, else "fox"); without one
// the photo stays only when `had_photo` (the page could show it).
EditOutcome SaveEditedProfile(ProfileState& state, const EditForm& form,
                              const SavePicture& save_picture, bool had_photo, const UiText& ui);
// Creates the profile of the form and runs the follow-ups of a new current profile.
EditOutcome SaveNewProfile(ProfileState& state, const EditForm& form,
                           const SavePicture& save_picture, const ProfileContext& context);
// A press of the delete button: the first arms it, the second moves the profile into the
// recycle bin and starts the reads again.
EditOutcome PressDeleteProfile(ProfileState& state, EditForm& form, larkmoor::os::RecycleBin& bin,
                               const ProfileContext& context);

// --- The showcase (page 10) ---

// "%08X:%u" of a title and an achievement.
std::string ShowcaseKey(std::uint32_t title_id, std::uint32_t achievement_id);
// Whether a star of the key may be toggled: never in a newer store; a new pin only while fewer
// than three are pinned, and only for an unlocked achievement.
bool CanTogglePin(const ProfileState& state, const profile_store::Profile& profile,
                  std::string_view key, bool unlocked);
// Pins or unpins the key of the current profile and writes the profile; false when refused.
bool TogglePin(ProfileState& state, std::string_view key, bool unlocked);

// --- Achievement filters ---

enum class AchievementFilter { All, Unlocked, Locked };
// Page 2's filter numbers: 0 All, 1 Unlocked, 2 Locked.
AchievementFilter AchievementsPageFilter(std::int32_t filter);
// Page 10's filter numbers: 0 Unlocked, 1 Locked, 2 All.
AchievementFilter ProfileGamesPageFilter(std::int32_t filter);
// The indices that pass the filter in list order, the unlocked ones first.
std::vector<std::size_t> VisibleAchievements(const AchievementList& list, AchievementFilter filter);

}  // namespace launcher
