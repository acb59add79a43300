// The profile page's "My games" tab: every game of the shared registry with the current
// profile's play time and progress, three cards to a row in a scrolling area, each with a
// button to its achievements and one to play it or open its own launcher.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>

#include "launcher/profiles/game_launch.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/ui_text.h"

namespace launcher {

struct ProfileGamesPanelContext {
  std::function<void(std::int32_t page)> go_to_page;
  // What a play button did (play this title, close for the other launcher, or an error box).
  std::function<void(const OpenGameResult&)> on_play;
  ImTextureID title_art{};  // this title's picture, null until read
  std::int64_t now = 0;     // wall clock, seconds since 1970
  int language_id = 1;
  UiText ui;
};

void DrawProfileGamesPanel(const ImRect& rect, ProfileGames& games,
                           const ProfileGamesPanelContext& context);

}  // namespace launcher
