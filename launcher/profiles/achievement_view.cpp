/*
 * Turns the unlock state, the flags and the page's set of revealed ids into the texts and the
 * selection that the achievement pages show.
 */
#include "launcher/profiles/achievement_view.h"

#include <algorithm>

#include "launcher/app/text_format.h"
#include "launcher/profiles/bounded_text.h"

namespace launcher {

bool ShownAsSecret(const Achievement& a, const std::set<std::uint32_t>& revealed) {
  return IsSecretKind(a) && !IsUnlocked(a) && !revealed.contains(a.id);
}

std::size_t KeepSelection(std::size_t selected, const std::vector<std::size_t>& shown) {
  if (std::find(shown.begin(), shown.end(), selected) != shown.end()) return selected;
  // `selected` and the entries of `shown` are the same kind of index: selected 5 with shown {2, 7}
  // becomes 2.
  return shown.empty() ? 0 : shown.front();
}

std::int32_t NextAchievementsFilter(std::int32_t filter) { return (filter + 1) % 3; }

void ToggleRevealed(std::set<std::uint32_t>& revealed, std::uint32_t id) {
  // erase returns 0 when the id was not in the set, and only then is it inserted.
  if (!revealed.erase(id)) revealed.insert(id);
}

std::string DetailDescription(const Achievement& a, const std::set<std::uint32_t>& revealed,
                              const UiText& ui) {
  if (ShownAsSecret(a, revealed)) return std::string(ui(405));
  const std::string& chosen =
      IsUnlocked(a) || revealed.contains(a.id) ? a.description : a.unachieved_description;
  return chosen.empty() ? a.description : chosen;
}

std::string UnlockedText(const Achievement& a, int language_id, const UiText& ui) {
  const std::string date = DateText(a.unlock_time, language_id);
  // An unlock time of 1, which ReadList stores for an unlock without a time, has no date and ends
  // here.
  if (date.empty()) return std::string(ui(205));
  return FormatText(ui(356), {date}, 127);
}

}  // namespace launcher
