// The profile games page (the launcher's page 10): one game of the current profile with its
// achievements as that profile earned them, where achievements are pinned to the profile's
// showcase (at most three) and unpinned.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>

#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/profile_games.h"

namespace launcher {

// What the page uses of the App besides the profile state and the games.
struct ProfileGamesPageContext {
  std::int32_t* filter = nullptr;           // 0 unlocked, 1 locked, 2 all; kept across visits
  std::int32_t* profile_section = nullptr;  // the profile page's tab: 0 Summary, 1 My games
  std::function<void(std::int32_t page)> go_to_page;
  TextureMaker textures;  // for the achievement icons, made on first use
  int language_id = 1;
  UiText ui;
};

void DrawProfileGamesPage(const ImRect& rect, ProfileState& state, ProfileGames& games,
                          const ProfileGamesPageContext& context);

// One achievement card of the page; true when its pin is to be toggled.
bool AchievementCard(const ImRect& card, const Achievement& a, ImTextureID icon, bool pinned,
                     bool can_pin, int language_id, const UiText& ui);

}  // namespace launcher
