// The Summary tab's own rules: the average completion, the day names, showcase entries and the
// order of recent unlocks.
#include "launcher/profiles/profile_summary.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

// The list itself stays empty, so a completion can only come from the two scores, not from
// counting achievements.
launcher::ProfileGame WithScore(std::int32_t earned, std::int32_t total) {
  launcher::ProfileGame game;
  launcher::AchievementList list;
  list.unlocked_gamerscore = earned;
  list.total_gamerscore = total;
  game.achievements = list;
  return game;
}

TEST(ProfileSummaryTest, AverageCompletionByGamerscore) {
  EXPECT_EQ(launcher::AverageCompletion({}), 0);
  // The mean of the games' percentages: (50 + 100) / 2.
  EXPECT_EQ(launcher::AverageCompletion({WithScore(50, 100), WithScore(100, 100)}), 75);
  // 33 + 33 + 34 = 100, and 100 / 3 is cut to 33.
  EXPECT_EQ(
      launcher::AverageCompletion({WithScore(33, 100), WithScore(33, 100), WithScore(34, 100)}), 33)
      << "integer division";
  // One game is left to divide by. Counting all three would give 16.
  EXPECT_EQ(
      launcher::AverageCompletion({WithScore(50, 100), WithScore(5, 0), launcher::ProfileGame{}}),
      50)
      << "a total of 0 and a game without a list do not count";
}

TEST(ProfileSummaryTest, DayNames) {
  using Names = std::array<std::string, 7>;
  EXPECT_EQ(launcher::SplitDayNames("Mon,Tue,Wed,Thu,Fri,Sat,Sun"),
            (Names{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  // The result has seven names in any case: missing ones stay empty, and those past the seventh
  // are dropped.
  EXPECT_EQ(launcher::SplitDayNames("Mo,Di"), (Names{"Mo", "Di", "", "", "", "", ""}));
  EXPECT_EQ(launcher::SplitDayNames("1,2,3,4,5,6,7,8,9"),
            (Names{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(launcher::SplitDayNames(""), Names{});
}

TEST(ProfileSummaryTest, ShowcaseEntriesAndRecentUnlocks) {
  // A title id in hex, in either letter case, then a colon and the achievement's id in decimal.
  EXPECT_EQ(launcher::ParseShowcaseEntry("5A3C17E2:12"), std::make_pair(0x5A3C17E2u, 12u));
  EXPECT_EQ(launcher::ParseShowcaseEntry("5a3c17e2:12"), std::make_pair(0x5A3C17E2u, 12u));
  EXPECT_FALSE(launcher::ParseShowcaseEntry("5A3C17E2"));
  EXPECT_FALSE(launcher::ParseShowcaseEntry("5A3C17E2:x"));
  EXPECT_FALSE(launcher::ParseShowcaseEntry(""));

  launcher::ProfileGame first, second;
  first.achievements = launcher::AchievementList{};
  second.achievements = launcher::AchievementList{};
  // 0 means not unlocked and is left out. 1 is unlocked at an unknown time, so it is kept but
  // sorts last.
  for (std::uint64_t unlock : {0ull, 1ull, 133540000000000000ull}) {
    launcher::Achievement a;
    a.unlock_time = unlock;
    first.achievements->achievements.push_back(a);
  }
  launcher::Achievement newest;
  newest.unlock_time = 133600000000000000ull;
  second.achievements->achievements.push_back(newest);
  // Each pair is the game's index and the achievement's index in it. The game without a list adds
  // no pair but keeps its place, so the newest unlock is {2, 0}.
  const auto pairs = launcher::RecentUnlocks({first, launcher::ProfileGame{}, second});
  using P = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(pairs, (std::vector<P>{{2, 0}, {0, 2}, {0, 1}}))
      << "newest first, an unknown time last";
}

}  // namespace
}  // namespace launcher_profiles_test
