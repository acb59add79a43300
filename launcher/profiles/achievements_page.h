// The achievements page (the launcher's page 2) and the achievement icon tile the profile pages
// share: drawn anew each frame from the installation's list into the current ImGui window,
// acting on that frame's presses. The page keeps its filter, selection and revealed secrets in
// a state the App holds for the whole run.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/ui_text.h"

namespace launcher {

struct AchievementsPageState {
  std::int32_t filter = 0;           // 0 All, 1 Unlocked, 2 Locked
  std::size_t selected = 0;          // index into the list
  std::set<std::uint32_t> revealed;  // ids of secrets revealed on the page
};

// The icon texture of achievement `index` (made on first use); null when it has none.
using AchievementIconLookup = std::function<ImTextureID(std::size_t index)>;

// Draws the page into the content rectangle. Returns the item the page names as its focus
// target (the selected card), 0 when it names none.
ImGuiID DrawAchievementsPage(const ImRect& rect, AchievementsPageState& state,
                             const std::optional<AchievementList>& list,
                             const AchievementIconLookup& icon, int language_id, const UiText& ui);

// One achievement's icon tile: the icon (dimmed while locked) or a "?" for a hidden secret and
// "G" without an icon, with a padlock badge on a locked one.
void DrawAchievementIcon(ImTextureID texture, const ImRect& rect, bool unlocked, bool secret);

using ui::Rgb;

}  // namespace launcher
