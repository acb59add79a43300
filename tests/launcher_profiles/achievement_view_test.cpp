// The achievement pages' choices about one achievement: secrets, texts and the selection.
#include "launcher/profiles/achievement_view.h"
#include "launcher/profiles/profile_flow.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

// Builds achievements in memory, with no list file, and checks what the achievement pages decide
// about them. One test follows a locked secret as it is revealed and hidden again, looking at its
// secrecy, its description and the unlock text. The other checks how a selection survives a change
// of the visible list, how the filter cycles and how the list is ordered. An unlock time of 0
// means locked here, and the non-zero ones mean unlocked.
launcher::Achievement Make(std::uint32_t id, std::uint32_t flags, std::uint64_t unlock,
                           std::string description, std::string locked_text) {
  launcher::Achievement a;
  a.id = id;
  a.flags = flags;
  a.unlock_time = unlock;
  a.description = std::move(description);
  a.unachieved_description = std::move(locked_text);
  return a;
}

TEST_F(ProfilesTest, SecretsAndTheirTexts) {
  const launcher::UiText ui = EnglishUi();
  const std::string hidden(ui(405));
  std::set<std::uint32_t> revealed;
  const launcher::Achievement secret = Make(1, 0, 0, "Won", "Win it");
  const launcher::Achievement secret_no_hint = Make(2, 0, 0, "Won", "");
  const launcher::Achievement earned_secret = Make(3, 0, 1, "Won", "Win it");
  const launcher::Achievement open = Make(4, 8, 0, "Won", "Win it");

  EXPECT_TRUE(launcher::ShownAsSecret(secret, revealed));
  EXPECT_FALSE(launcher::ShownAsSecret(earned_secret, revealed));
  EXPECT_FALSE(launcher::ShownAsSecret(open, revealed));
  EXPECT_EQ(launcher::DetailDescription(secret, revealed, ui), hidden);
  EXPECT_EQ(launcher::DetailDescription(open, revealed, ui), "Win it");
  EXPECT_EQ(launcher::DetailDescription(earned_secret, revealed, ui), "Won");

  // The set holds ids, so a second toggle of the same id takes it out again. Revealing a locked
  // secret shows "Won", not the "Win it" that an open locked achievement gets.
  launcher::ToggleRevealed(revealed, 1);
  launcher::ToggleRevealed(revealed, 2);
  EXPECT_FALSE(launcher::ShownAsSecret(secret, revealed));
  EXPECT_EQ(launcher::DetailDescription(secret, revealed, ui), "Won") << "revealed";
  EXPECT_EQ(launcher::DetailDescription(secret_no_hint, revealed, ui), "Won");
  launcher::ToggleRevealed(revealed, 1);
  EXPECT_TRUE(launcher::ShownAsSecret(secret, revealed)) << "hidden again";

  // A FILETIME counts 100-nanosecond ticks from 1601: the seconds since 1970 times ten million,
  // plus the ticks between the two years.
  const std::uint64_t march5 =
      static_cast<std::uint64_t>(Local(2024, 3, 5, 12, 0, 0)) * 10000000ull + 116444736000000000ull;
  EXPECT_EQ(launcher::UnlockedText(Make(5, 8, march5, "", ""), 3, ui), "Unlocked on 05.03.2024");
  EXPECT_EQ(launcher::UnlockedText(Make(5, 8, 1, "", ""), 3, ui), "Unlocked") << "no date kept";
}

TEST(AchievementViewTest, SelectionAndFilterCycle) {
  EXPECT_EQ(launcher::KeepSelection(3, {1, 3, 0}), 3u);
  // Index 2 is not visible, so the selection falls back to the first visible entry, 1, and not to
  // the smallest index.
  EXPECT_EQ(launcher::KeepSelection(2, {1, 3, 0}), 1u);
  EXPECT_EQ(launcher::KeepSelection(2, {}), 0u);
  std::int32_t filter = 0;
  std::vector<std::int32_t> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(filter = launcher::NextAchievementsFilter(filter));
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 0, 1}));
  // Six achievements, two unlocked: the unlocked first, each group in list order.
  launcher::AchievementList list;
  for (std::uint64_t unlock : {0ull, 0ull, 9ull, 0ull, 1ull, 0ull}) {
    list.achievements.push_back(Make(0, 8, unlock, "", ""));
  }
  // The results are indices into the list; the ids here are all 0 and could not tell the entries
  // apart.
  EXPECT_EQ(launcher::VisibleAchievements(list, launcher::AchievementFilter::All),
            (std::vector<std::size_t>{2, 4, 0, 1, 3, 5}));
  list.achievements[2].unlock_time = list.achievements[4].unlock_time = 0;
  EXPECT_TRUE(launcher::VisibleAchievements(list, launcher::AchievementFilter::Unlocked).empty());
  EXPECT_EQ(launcher::KeepSelection(
                4, launcher::VisibleAchievements(list, launcher::AchievementFilter::Unlocked)),
            0u)
      << "the detail panel then shows the first achievement";
}

}  // namespace
}  // namespace launcher_profiles_test
