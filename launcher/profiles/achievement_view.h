// What the achievement pages decide about one achievement before they draw it: whether it is
// a secret to hide, which texts stand for it, and which card stays selected.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "launcher/profiles/achievements.h"
#include "launcher/profiles/ui_text.h"

namespace launcher {

inline bool IsUnlocked(const Achievement& a) { return a.unlock_time != 0; }
// Bit 3 clear: the details are not to be shown while it is locked.
inline bool IsSecretKind(const Achievement& a) { return (a.flags & 8u) == 0; }
// Of the secret kind, locked and not revealed on the page.
bool ShownAsSecret(const Achievement& a, const std::set<std::uint32_t>& revealed);

// The selection kept inside the shown list: its first entry when the selection left it, 0 when
// nothing is shown.
std::size_t KeepSelection(std::size_t selected, const std::vector<std::size_t>& shown);
// The page's X button: All, Unlocked, Locked, then All again.
std::int32_t NextAchievementsFilter(std::int32_t filter);
// Reveals a secret achievement, or hides it again.
void ToggleRevealed(std::set<std::uint32_t>& revealed, std::uint32_t id);

// The detail panel's description: UI 405 for a hidden secret, the description once unlocked or
// revealed, else the locked text; an empty choice falls back to the description.
std::string DetailDescription(const Achievement& a, const std::set<std::uint32_t>& revealed,
                              const UiText& ui);
// "Unlocked on <date>" (UI 356), or UI 205 when the unlock has no date to show.
std::string UnlockedText(const Achievement& a, int language_id, const UiText& ui);

}  // namespace launcher
