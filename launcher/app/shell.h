// The navigation rules of the launcher's shell that need no App: which tab stands for a page,
// the page tab cycling leads to, and the page Back returns to. The App's CycleTab, BackPage
// and IsTabSelected apply them.
#pragma once

#include <cstdint>

namespace launcher {

// The tab slots of the header, in order, by page: Play, DLC (hidden), Achievements, Controls,
// Settings, Updates.
inline constexpr int32_t kTabPages[6] = {0, 1, 2, 3, 4, 7};
// The tab slot shown for the DLC page, which is neither drawn nor reached by cycling.
inline constexpr int32_t kHiddenTabSlot = 1;
// What the profile pages (8 to 11) count as: the avatar, which no tab equals.
inline constexpr int32_t kAvatarTab = 12;

// The tab page that stands for a page: the settings pages 5 and 6 count as 4, the profile
// pages as the avatar, every other page as itself.
int32_t TabOfPage(int32_t page);
bool IsTabSelectedOn(int32_t current_page, int32_t tab_page);

// The page that L1 (direction -1) or R1 (+1) leads to from a page; the DLC tab is skipped, and
// from a page that is no tab R1 goes to the first tab and L1 to the last.
int32_t CycleTabPage(int32_t page, int32_t direction);

// The page Back returns to: 9 to 8, 10 to 9, 11 to the page editing was opened from, every
// other page to the home page.
int32_t BackPageOf(int32_t page, int32_t profile_edit_origin);

}  // namespace launcher
