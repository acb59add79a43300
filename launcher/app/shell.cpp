#include "launcher/app/shell.h"

namespace launcher {

int32_t TabOfPage(int32_t page) {
  if (page == 5 || page == 6) return 4;
  if (page >= 8 && page <= 11) return kAvatarTab;
  return page;
}

bool IsTabSelectedOn(int32_t current_page, int32_t tab_page) {
  return TabOfPage(current_page) == tab_page;
}

int32_t CycleTabPage(int32_t page, int32_t direction) {
  const int32_t d = direction < 0 ? -1 : 1;
  int32_t position = -2;
  const int32_t tab = TabOfPage(page);
  for (int32_t slot = 0; slot < 6; ++slot) {
    if (kTabPages[slot] == tab) position = slot;
  }
  if (position == -2) position = d > 0 ? -1 : 0;  // a page that is no tab
  position = (position + d + 6) % 6;
  if (position == kHiddenTabSlot) position = (position + d + 6) % 6;
  return kTabPages[position];
}

int32_t BackPageOf(int32_t page, int32_t profile_edit_origin) {
  switch (page) {
    case 9:
      return 8;
    case 10:
      return 9;
    case 11:
      return profile_edit_origin;
    default:
      return 0;
  }
}

}  // namespace launcher
