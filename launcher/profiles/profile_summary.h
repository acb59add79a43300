// The profile page's Summary tab: five tiles of the profile's totals, this week's play time by
// day, the newest unlocked achievements of all its games and the showcase of pinned ones.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/profile_games.h"

namespace launcher {

struct ProfileSummaryContext {
  std::function<void(std::int32_t page)> go_to_page;
  TextureMaker textures;  // for the achievement icons, made on first use
  std::int64_t now = 0;   // wall clock, seconds since 1970
  int language_id = 1;
  UiText ui;
};

// The average of the games' gamerscore completions (games with a total above 0), truncated.
std::int32_t AverageCompletion(const std::vector<ProfileGame>& games);
// The seven day names of a "Mon,Tue,..." list; missing names are empty, the seventh ends at the
// next comma.
std::array<std::string, 7> SplitDayNames(std::string_view list);
// A showcase entry read as "%x:%u"; no value unless both numbers are there.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseShowcaseEntry(std::string_view entry);
// Every unlocked achievement as (game, achievement) positions, newest first.
std::vector<std::pair<std::size_t, std::size_t>> RecentUnlocks(
    const std::vector<ProfileGame>& games);

// A panel with its upper-cased title in the top-left corner.
void DrawTitledPanel(const ImRect& rect, std::string_view title);

void DrawProfileSummary(const ImRect& rect, const ProfileState& state, ProfileGames& games,
                        const ProfileSummaryContext& context);

}  // namespace launcher
