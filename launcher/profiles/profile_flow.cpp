/*
 * Carries out the profile decisions of the launcher on the profile store, without drawing
 * anything. The steps change ProfileState in place: they ask for an overlay by writing
 * profile_dialog and report through the notice, an error string or an EditOutcome. Once the store
 * has changed, they call the follow-ups in ProfileContext so that registration and reads start
 * again for the profile now current. OfferSavesMove links the parts, as start-up, a profile switch
 * and a new profile all pass through it, and it either moves the saves or leaves the question to
 * the user. Steps such as UseProfile and OpenNewProfile do nothing with a store of a newer schema.
 */
#include "launcher/profiles/profile_flow.h"

#include <algorithm>
#include <cstdio>

#include "launcher/app/text_format.h"
#include "launcher/profiles/bounded_text.h"
#include "launcher/profiles/registration.h"
#include "platform/os/user_names.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

// Calling an empty std::function throws, and each follow-up may be empty.
void Run(const std::function<void()>& step) {
  if (step) step();
}

// A path that cannot be converted gives an empty text, so a message loses its folder name instead
// of failing.
std::string PathText(const fs::path& path) {
  return profile_store::ToUtf8(path).value_or(std::string());
}

// What every new current profile starts: its registration, the saves offer and the reads.
void FollowNewProfile(ProfileState& state, const ProfileContext& context) {
  Run(context.follow.register_game);
  // When this moves the files at once, MoveSavesIntoProfile has already started both reads, and
  // they start a second time below; the follow-ups must bear that.
  OfferSavesMove(state, context);
  Run(context.follow.load_achievements);
  Run(context.follow.load_profile_games);
}

}  // namespace

void StartWithStore(ProfileState& state, profile_store::Store store,
                    const ProfileContext& context) {
  state.store = std::move(store);
  // Tested before the current profile is looked up, so a newer store gets neither a registration
  // nor a dialog.
  if (state.store.newer_schema) {
    state.notice = std::string(context.ui(332));
    state.notice_is_error = true;
    return;
  }
  if (state.store.CurrentProfile()) {
    Run(context.follow.register_game);
    OfferSavesMove(state, context);
    Run(context.follow.load_profile_games);
    return;
  }
  OpenCreateProfile(state);
  Run(context.follow.open_create_profile);
}

void LoadProfiles(ProfileState& state, const ProfileContext& context) {
  StartWithStore(state, profile_store::Load(), context);
}

void OfferSavesMove(ProfileState& state, const ProfileContext& context) {
  const profile_store::Profile* profile = state.store.CurrentProfile();
  if (!profile || state.store.newer_schema) return;
  if (profile_store::ReadMigration(context.user_data_root, state.store)) return;
  // Kept in the state because the answer to the keep-choice overlay comes frames later, and
  // MoveSavesIntoProfile then works from this same list.
  state.installation_saves = profile_store::ListInstallationSaves(context.user_data_root);
  const profile_store::InstallationSaves& saves = state.installation_saves;
  // With nothing to move no question is asked; a later offer lists the files again.
  if (saves.saves.empty() && saves.settings.empty() && saves.achievements.empty()) return;
  if (profile_store::ProfileHasSaves(*profile, saves)) {
    state.profile_dialog = ProfileDialog::KeepChoice;
    state.profile_dialog_shown = false;
    return;
  }
  // The profile has no saves of its own here, so there are no copies for `false` to put at risk.
  MoveSavesIntoProfile(state, false, context);
}

// Works from the list that OfferSavesMove stored, so an offer must have come first. The reads run
// after a failed move too; only the notice tells the two outcomes apart.
void MoveSavesIntoProfile(ProfileState& state, bool keep_profile, const ProfileContext& context) {
  const profile_store::Profile* profile = state.store.CurrentProfile();
  if (!profile) return;
  const std::string note = FormatText(context.ui(333), {PathText(profile->folder)}, 1023);
  const profile_store::MoveResult result = profile_store::MoveInstallationIntoProfile(
      context.user_data_root, state.installation_saves, *profile, keep_profile, state.store, note);
  if (result.ok) {
    state.notice = FormatText(context.ui(330), {kGameName}, 511);
    state.notice_is_error = false;
  } else {
    state.notice = FormatText(context.ui(331), {result.error}, 511);
    state.notice_is_error = true;
  }
  Run(context.follow.load_achievements);
  Run(context.follow.load_profile_games);
}

void UseProfile(ProfileState& state, const std::string& id, std::int64_t now,
                const ProfileContext& context) {
  if (state.store.newer_schema || id == state.store.current) return;
  state.store.current = id;
  if (profile_store::Profile* profile = state.store.FindProfile(id)) {
    profile->last_used = now;
    state.store.WriteProfile(*profile);
  }
  state.store.WriteIndex(kLauncherVersion);
  // Cleared before the offer, which may move the saves and set a notice of its own; clearing it
  // later would wipe that message.
  state.notice.clear();
  Run(context.follow.load_achievements);
  Run(context.follow.load_profile_games);
  OfferSavesMove(state, context);
}

// An index out of range still gives a colour: -1 gives entry 0 and 9 gives entry 5.
std::uint32_t ProfileColor(std::int32_t index) {
  return kProfileColors[static_cast<std::size_t>(std::clamp(index, 0, 5))];
}

// An unknown name gives 0 and cannot be told from "fox". The values -1 and 0 to 4 survive a round
// trip through AvatarName.
std::int32_t AvatarIndex(std::string_view avatar) {
  if (avatar == "photo") return -1;
  for (std::size_t i = 0; i < kBuiltInAvatarNames.size(); ++i) {
    if (avatar == kBuiltInAvatarNames[i]) return static_cast<std::int32_t>(i);
  }
  return 0;
}

std::string_view AvatarName(std::int32_t index) {
  if (index == -1) return "photo";
  if (index < 0 || index >= static_cast<std::int32_t>(kBuiltInAvatarNames.size())) return "fox";
  return kBuiltInAvatarNames[static_cast<std::size_t>(index)];
}

// Trimmed before the cut, so leading blanks do not use up the 15 characters. "Bartholomew the
// Great" becomes "Bartholomew the".
std::string DefaultProfileName(std::string_view display_name, std::string_view account_name) {
  std::string name = profile_store::Trim(display_name);
  if (name.empty()) name = profile_store::Trim(account_name);
  return profile_store::Utf8Prefix(name, 15);
}

std::string DefaultProfileName() {
  return DefaultProfileName(larkmoor::os::UserDisplayName(), larkmoor::os::UserAccountName());
}

// The cleared flag makes the host open the popup and give the name field the keyboard.
void OpenCreateProfile(ProfileState& state) {
  state.profile_dialog = ProfileDialog::Create;
  state.profile_dialog_shown = false;
}

bool CanCreateProfile(const CreateForm& form) { return !profile_store::Trim(form.name).empty(); }

std::string CreateProfileFromDialog(ProfileState& state, const CreateForm& form,
                                    const SavePicture& save_picture,
                                    const ProfileContext& context) {
  // A blank name also returns an empty string, as success does; the caller tells them apart by
  // profile_dialog, which stays at Create here.
  if (!CanCreateProfile(form)) return {};
  profile_store::Profile* profile = state.store.CreateProfile(
      profile_store::Trim(form.name), AvatarName(form.avatar), form.color, kLauncherVersion);
  if (!profile) return FormatText(context.ui(325), {PathText(state.store.root)}, 255);
  // The picture goes into the profile's folder, so the profile has to exist first. It was created
  // as "photo" and is written again as "fox" if the picture is missing or cannot be saved.
  if (form.avatar == -1 && !(save_picture && save_picture(profile->folder / "avatar.png"))) {
    profile->avatar = "fox";
    state.store.WriteProfile(*profile);
  }
  // Must come before the follow-ups: the saves offer in them may open the keep-choice overlay, and
  // setting None afterwards would drop it.
  state.profile_dialog = ProfileDialog::None;
  FollowNewProfile(state, context);
  return {};
}

// The form is a copy, so edits reach the store only through SaveEditedProfile, which finds the
// profile again by its id.
std::optional<EditForm> OpenEditProfile(const ProfileState& state) {
  const profile_store::Profile* profile = state.store.CurrentProfile();
  if (!profile || state.store.newer_schema) return std::nullopt;
  EditForm form;
  form.profile_id = profile->id;
  form.name = profile->name;
  form.motto = profile->motto;
  form.avatar = AvatarIndex(profile->avatar);
  form.color = profile->color;
  return form;
}

std::optional<EditForm> OpenNewProfile(const ProfileState& state) {
  if (state.store.newer_schema) return std::nullopt;
  EditForm form;
  form.avatar = 4;
  // With one profile the new one gets colour 1; with six the count wraps round to 0. The id stays
  // empty, which PressDeleteProfile refuses.
  form.color = static_cast<std::int32_t>(state.store.profiles.size() % 6);
  return form;
}

EditOutcome SaveEditedProfile(ProfileState& state, const EditForm& form,
                              const SavePicture& save_picture, bool had_photo, const UiText& ui) {
  EditOutcome outcome;
  const std::string name = profile_store::Trim(form.name);
  profile_store::Profile* profile = state.store.FindProfile(form.profile_id);
  // A blank name or a profile no longer in the store changes nothing: the page stays open without
  // a message.
  if (name.empty() || !profile) return outcome;
  profile->name = profile_store::Utf8Prefix(name, 15);
  profile->motto = profile_store::Utf8Prefix(profile_store::Trim(form.motto), 40);
  profile->color = form.color;
  if (form.avatar != -1) {
    profile->avatar = std::string(AvatarName(form.avatar));
  } else if (save_picture) {
    profile->avatar = save_picture(profile->folder / "avatar.png") ? "photo" : "fox";
  } else {
    profile->avatar = had_photo ? "photo" : "fox";
  }
  if (state.store.WriteProfile(*profile)) {
    outcome.done = true;
  } else {
    outcome.message = FormatText(ui(325), {"profile.toml"}, 255);
  }
  return outcome;
}

EditOutcome SaveNewProfile(ProfileState& state, const EditForm& form,
                           const SavePicture& save_picture, const ProfileContext& context) {
  EditOutcome outcome;
  const std::string name = profile_store::Trim(form.name);
  if (name.empty()) return outcome;
  // Created as "fox" and changed to "photo" only after the picture is written, so a failed save
  // needs no repair. The write further down stores the motto and that change, which CreateProfile
  // was not given.
  profile_store::Profile* profile = state.store.CreateProfile(
      name, form.avatar == -1 ? std::string_view("fox") : AvatarName(form.avatar), form.color,
      kLauncherVersion);
  if (!profile) {
    outcome.message = FormatText(context.ui(325), {PathText(state.store.root)}, 255);
    return outcome;
  }
  profile->motto = profile_store::Utf8Prefix(profile_store::Trim(form.motto), 40);
  if (form.avatar == -1 && save_picture && save_picture(profile->folder / "avatar.png")) {
    profile->avatar = "photo";
  }
  state.store.WriteProfile(*profile);
  FollowNewProfile(state, context);
  outcome.done = true;
  return outcome;
}

EditOutcome PressDeleteProfile(ProfileState& state, EditForm& form, larkmoor::os::RecycleBin& bin,
                               const ProfileContext& context) {
  EditOutcome outcome;
  // A form for a new profile has no id, and the last remaining profile cannot be deleted.
  if (form.profile_id.empty() || state.store.profiles.size() < 2) return outcome;
  if (!form.delete_armed) {
    form.delete_armed = true;
    return outcome;
  }
  // Disarmed before the attempt, so after a failure two presses are needed again.
  form.delete_armed = false;
  const std::string id = form.profile_id;
  if (!state.store.DeleteProfile(id, kLauncherVersion, bin)) {
    outcome.message = std::string(context.ui(361));
    return outcome;
  }
  Run(context.follow.load_achievements);
  Run(context.follow.load_profile_games);
  outcome.done = true;
  return outcome;
}

// Title 0x1A2B with achievement 7 gives "00001A2B:7". The longest key has 8 + 1 + 10 = 19
// characters, well within the bound of 32.
std::string ShowcaseKey(std::uint32_t title_id, std::uint32_t achievement_id) {
  return FormatBounded(32, "%08X:%u", title_id, achievement_id);
}

bool CanTogglePin(const ProfileState& state, const profile_store::Profile& profile,
                  std::string_view key, bool unlocked) {
  if (state.store.newer_schema || !unlocked) return false;
  const bool pinned =
      std::find(profile.showcase.begin(), profile.showcase.end(), key) != profile.showcase.end();
  // A pinned key can be removed even when three are pinned; a new one needs at most two present.
  return pinned || profile.showcase.size() <= 2;
}

bool TogglePin(ProfileState& state, std::string_view key, bool unlocked) {
  profile_store::Profile* profile = state.store.CurrentProfile();
  // The rule is tested again here, so the limit of three holds even if the caller did not ask
  // first. New pins go to the end, and removing one keeps the order of the rest.
  if (!profile || !CanTogglePin(state, *profile, key, unlocked)) return false;
  const auto pinned = std::find(profile->showcase.begin(), profile->showcase.end(), key);
  if (pinned != profile->showcase.end()) {
    profile->showcase.erase(pinned);
  } else {
    profile->showcase.emplace_back(key);
  }
  state.store.WriteProfile(*profile);
  return true;
}

AchievementFilter AchievementsPageFilter(std::int32_t filter) {
  switch (filter) {
    case 1:
      return AchievementFilter::Unlocked;
    case 2:
      return AchievementFilter::Locked;
    default:
      return AchievementFilter::All;
  }
}

// The numbers differ from those of AchievementsPageFilter: 0 is Unlocked here but All there, so
// the two must not be swapped. Unlisted numbers give All in both.
AchievementFilter ProfileGamesPageFilter(std::int32_t filter) {
  switch (filter) {
    case 0:
      return AchievementFilter::Unlocked;
    case 1:
      return AchievementFilter::Locked;
    default:
      return AchievementFilter::All;
  }
}

std::vector<std::size_t> VisibleAchievements(const AchievementList& list,
                                             AchievementFilter filter) {
  std::vector<std::size_t> visible;
  for (std::size_t i = 0; i < list.achievements.size(); ++i) {
    const bool unlocked = list.achievements[i].unlock_time != 0;
    // For Locked the right-hand comparison is false, so the locked entries pass; one test serves
    // both filters.
    if (filter == AchievementFilter::All || unlocked == (filter == AchievementFilter::Unlocked)) {
      visible.push_back(i);
    }
  }
  // The partition must be stable to keep list order within each group: unlock times 0, 5, 0, 9
  // under All give the indices 1, 3, 0, 2.
  std::stable_partition(visible.begin(), visible.end(),
                        [&](std::size_t i) { return list.achievements[i].unlock_time != 0; });
  return visible;
}

}  // namespace launcher
