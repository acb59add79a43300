// The profiles page ("Who's playing?", the launcher's page 8) with one card per profile of the
// shared store and a card to create one, and the header of the profile page (page 9) with its
// section tabs over the section the App draws below it.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/profile_games.h"

namespace launcher {

struct ProfilesPageContext {
  ProfileContext profile;
  std::string* selected_profile_id = nullptr;
  std::int32_t* profile_section = nullptr;  // 0 Summary, 1 My games
  std::function<void(std::int32_t page)> go_to_page;
  std::function<void()> open_edit_profile;               // the edit page on the current profile
  std::function<void()> open_new_profile;                // the edit page for a new profile
  std::function<void(const ImRect& area)> draw_section;  // page 9's section below the header
  const ProfileGames* games = nullptr;  // the current profile's games and every gamerscore
  AvatarTextures* avatars = nullptr;
  TextureMaker textures;
  std::int64_t now = 0;  // wall clock, seconds since 1970
  int language_id = 1;
};

// A profile's earned gamerscore: the sum over the current profile's games for the current one,
// else its entry of the last read (0 without one).
std::int32_t ProfileExperience(const ProfileState& state, const profile_store::Profile& profile,
                               const ProfileGames* games);

void DrawProfilesPage(const ImRect& rect, ProfileState& state, const ProfilesPageContext& context);
void DrawProfilePage(const ImRect& rect, ProfileState& state, const ProfilesPageContext& context);

}  // namespace launcher
