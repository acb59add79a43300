// The read of the profile's games over a store the test writes (three profiles, four registry
// entries), the play statistics, the totals and the take-over on the UI thread.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "launcher/profiles/profile_games.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;
using launcher::ProfileGame;
using launcher::ProfileGamesRead;

// The ids double as folder and file names: kOld printed as eight hex digits gives 11111111, the
// folder its icon is put in below. A changed value has to be changed in those paths too.
constexpr std::uint32_t kThis = 0x5A3C17E2;
constexpr std::uint32_t kOld = 0x11111111;
constexpr std::uint32_t kNew = 0x22222222;
constexpr std::uint32_t kTie = 0x33333333;

// Puts a store with three profiles on top of the temp folders of ProfilesTest. A test writes games
// and unlock files through the helpers and reads them back with ReadProfileGames.
class GamesReadTest : public ProfilesTest {
 protected:
  void SetUp() override {
    // Runs before everything else because it deletes the test's folder and sets the environment;
    // files written earlier would be lost.
    ProfilesTest::SetUp();
    store_ = profile_store::Load();
    for (const char* name : {"Ada", "Bo", "Cy"}) {
      const profile_store::Profile* profile = store_.CreateProfile(name, "fox", 0, "3.14.0");
      ASSERT_NE(profile, nullptr);
      // The id is kept, not the pointer, and ProfileOf looks it up anew, so nothing depends on the
      // pointer staying valid while more profiles are created.
      ids_.push_back(profile->id);
    }
    store_.current = ids_[0];
  }
  // The index is the order of creation: 0 is Ada (the current profile), 1 is Bo, 2 is Cy. The
  // profile must still be in the store.
  const profile_store::Profile& ProfileOf(int index) const {
    return *store_.FindProfile(ids_[static_cast<std::size_t>(index)]);
  }
  // Registers the game and, unless the list is empty, writes its achievement list. An empty list
  // leaves no file at all, which is how a test gets a game without achievements.
  void AddGame(std::uint32_t title, std::int64_t seen, const fs::path& launcher,
               const std::string& list) {
    profile_store::Game game;
    game.title_id = title;
    game.name = "Game " + std::to_string(title);
    game.accent = 0x123456;
    game.launcher = launcher;
    game.version = "1.0";
    game.seen = seen;
    ASSERT_TRUE(store_.WriteGame(game));
    if (!list.empty()) {
      char file[32];
      // Eight hex digits, ten characters of suffix and the ending zero take 19 of the 32 bytes.
      std::snprintf(file, sizeof file, "%08X.info.toml", title);
      Put(profile_store::GameAchievementsFolder(store_, title) / file, list);
    }
  }
  // Put replaces the file, so a second call for the same profile and title drops the first table.
  // The keys of the table are achievement ids.
  void Unlock(int profile, std::uint32_t title, const std::string& table) {
    Put(profile_store::UnlocksPath(ProfileOf(profile), title), "[unlocked]\n" + table);
  }

  profile_store::Store store_;
  std::vector<std::string> ids_;
};

TEST_F(GamesReadTest, OrderGamerscoresIconsAndLaunchers) {
  const fs::path program = base_ / "programs" / "other.exe";
  Put(program, "program");
  fs::create_directories(base_ / "programs" / "folder.exe");
  // With 10, 20 and 40 every combination has its own sum, so a wrong score tells which ids were
  // counted.
  const std::string list =
      "achievements = [ {id = 1, gamerscore = 10, icon = 'a.png'}, {id = 2, gamerscore = 20},"
      " {id = 3, gamerscore = 40} ]\n";
  AddGame(kOld, 500, program, list);
  AddGame(kNew, 900, base_ / "programs" / "folder.exe", list);
  // The oldest time of the four, yet expected first: only the rule for this title can put it
  // there.
  AddGame(kThis, 100, fs::path(), list);
  AddGame(kTie, 500, base_ / "programs" / "missing.exe", "");
  WritePng(profile_store::GameAchievementsFolder(store_, kOld) / "a.png", 4, 4);
  // The game's icon is 8 by 6 and the achievement's 4 by 4, so a mix-up of the two would show in
  // the sizes.
  WritePng(root_ / "games" / "11111111" / "icon.png", 8, 6);
  Put(root_ / "games" / "22222222" / "icon.png", "not a picture");
  Unlock(0, kOld, "1 = {filetime = 5}\n3 = {filetime = 6}\n");
  Unlock(0, kThis, "2 = {filetime = 7}\n");
  // Id 9 is not in the list, so Bo gets 10 + 20 = 30.
  Unlock(1, kNew, "1 = {filetime = 5}\n2 = {filetime = 5}\n9 = {filetime = 5}\n");
  Unlock(1, kTie, "1 = {filetime = 5}\n");  // no list: adds nothing
  Put(profile_store::PlayTimePath(ProfileOf(0).folder, kOld),
      "seconds = 3600\nsessions = 2\n[days]\n\"2024-03-01\" = 3600\n");

  const ProfileGamesRead read = launcher::ReadProfileGames(store_, 1);
  ASSERT_EQ(read.games.size(), 4u);
  // This title first, then the most recently seen; equal times keep the registry's order.
  EXPECT_EQ(read.games[0].game.title_id, kThis);
  EXPECT_TRUE(read.games[0].is_this_game);
  EXPECT_EQ(read.games[1].game.title_id, kNew);
  std::vector<std::uint32_t> registry_ties;
  // The expected order of the two games seen at 500 is taken from ReadGames itself, so the test
  // holds in whichever order the registry lists them.
  for (const profile_store::Game& game : profile_store::ReadGames(store_)) {
    if (game.seen == 500) registry_ties.push_back(game.title_id);
  }
  ASSERT_EQ(registry_ties.size(), 2u);
  EXPECT_EQ(read.games[2].game.title_id, registry_ties[0]);
  EXPECT_EQ(read.games[3].game.title_id, registry_ties[1]);

  // Returns a reference into read.games, so read has to outlive it. An absent title throws, which
  // fails the test instead of giving a dangling result.
  const auto find = [&](std::uint32_t title) -> const ProfileGame& {
    for (const ProfileGame& game : read.games) {
      if (game.game.title_id == title) return game;
    }
    throw std::runtime_error("no such game");
  };
  const ProfileGame& old_game = find(kOld);
  ASSERT_TRUE(old_game.achievements);
  // Ids 1 and 3 are unlocked: 10 + 40.
  EXPECT_EQ(old_game.achievements->unlocked_gamerscore, 50);
  EXPECT_EQ(old_game.achievements->achievements[0].icon_width, 4);
  EXPECT_EQ(old_game.play.seconds, 3600);
  ASSERT_TRUE(old_game.icon_image);
  EXPECT_EQ(old_game.icon_image->width, 8);
  EXPECT_EQ(old_game.icon_image->height, 6);
  EXPECT_TRUE(old_game.launcher_found);
  EXPECT_FALSE(find(kNew).launcher_found) << "a folder";
  EXPECT_FALSE(find(kNew).icon_image) << "an icon that does not decode";
  EXPECT_FALSE(find(kThis).launcher_found) << "no path";
  EXPECT_FALSE(find(kTie).launcher_found) << "missing";
  EXPECT_FALSE(find(kTie).achievements);
  EXPECT_TRUE(find(kTie).achievement_textures.empty());

  // Scores come for all three profiles, not just the current one. Cy has no unlock file and still
  // gets an entry, with 0.
  ASSERT_EQ(read.gamerscores.size(), 3u);
  EXPECT_EQ(read.gamerscores.at(ids_[0]), 50 + 20);
  EXPECT_EQ(read.gamerscores.at(ids_[1]), 30) << "only ids of the list count";
  EXPECT_EQ(read.gamerscores.at(ids_[2]), 0);
}

TEST_F(GamesReadTest, ALinkIsNoLauncher) {
  // The target is a plain file that is found by its own path, so the refusal of the second path
  // can only come from its being a link.
  const fs::path program = base_ / "programs" / "real.exe";
  const fs::path link = base_ / "programs" / "link.exe";
  Put(program, "program");
  std::error_code error;
  fs::create_symlink(program, link, error);
  // Some systems refuse links to ordinary users, which says nothing about LauncherFound, so the
  // test is skipped there.
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_TRUE(launcher::LauncherFound(program));
  EXPECT_FALSE(launcher::LauncherFound(link));
}

TEST_F(GamesReadTest, AnEmptyRegistryGivesZerosForEveryProfile) {
  const ProfileGamesRead read = launcher::ReadProfileGames(store_, 1);
  EXPECT_TRUE(read.games.empty());
  ASSERT_EQ(read.gamerscores.size(), 3u);
  for (const auto& [id, gamerscore] : read.gamerscores) EXPECT_EQ(gamerscore, 0) << id;
  // Day 19785 is 3 March 2024, counted from 1 January 1970.
  const launcher::PlayStats stats = launcher::ComputePlayStats(read.games, 19785);
  EXPECT_EQ(stats.total_seconds, 0);
  EXPECT_EQ(stats.current_streak, 0);
  EXPECT_EQ(stats.longest_streak, 0);
  EXPECT_EQ(stats.week_total, 0);
  const launcher::ProfileTotals totals = launcher::SumProfileGames(read.games);
  EXPECT_EQ(totals.games, 0);
  EXPECT_EQ(totals.gamerscore, 0);
}

// Seconds and days are set apart and need not agree, which lets a test show which of the two a
// figure comes from.
ProfileGame Played(std::int64_t seconds, std::map<std::string, std::int64_t> days) {
  ProfileGame game;
  game.play.seconds = seconds;
  game.play.days = std::move(days);
  return game;
}

TEST(PlayStatsTest, StreaksAndWeek) {
  const std::int64_t march3 = launcher::DaysFromCivil(2024, 3, 3);
  EXPECT_EQ(launcher::DaysFromCivil(1970, 1, 1), 0);
  // 30 years of 365 days plus 7 leap days make 10957; January and February 2000 add 31 + 29 = 60.
  // This fails if 2000 is not taken as a leap year.
  EXPECT_EQ(launcher::DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(launcher::DaysFromCivil(1969, 12, 31), -1);
  struct Case {
    const char* name;
    std::vector<ProfileGame> games;
    std::int64_t today;
    std::int32_t current, longest;
  };
  // A streak may end today or yesterday. With 1 and 2 March played it is still 2 on the 3rd, but 0
  // on the 4th, because the 3rd was missed. In the third case one game brings 2 March and the
  // other 3 March, giving 2; 29 February stands alone because 1 March is missing.
  const std::vector<Case> cases = {
      {"played the two days before today",
       {Played(60, {{"2024-03-01", 30}, {"2024-03-02", 30}})},
       march3,
       2,
       2},
      {"two days later the streak is over",
       {Played(60, {{"2024-03-01", 30}, {"2024-03-02", 30}})},
       march3 + 1,
       0,
       2},
      {"today counts, days of several games merge",
       {Played(10, {{"2024-03-02", 5}}), Played(10, {{"2024-03-03", 5}, {"2024-2-29", 5}})},
       march3,
       2,
       2},
      {"three numbers count, other keys and values do not",
       {Played(90, {{"2024-3-1", 30},
                    {"2024-03", 30},
                    {"1969-12-31", 30},
                    {"2024-03-02", 0},
                    {"2024-03-03", -5},
                    {"x", 9}})},
       march3,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const launcher::PlayStats stats = launcher::ComputePlayStats(c.games, c.today);
    EXPECT_EQ(stats.current_streak, c.current);
    // In the last case only 1 March counts among the March days, as the 2nd has 0 seconds and the
    // 3rd has -5. That leaves a longest streak of 1 and no current one.
    EXPECT_EQ(stats.longest_streak, c.longest);
  }
  // Totals come from each game's seconds, whatever its days say.
  const launcher::PlayStats totals = launcher::ComputePlayStats(
      {Played(90, {{"2024-03", 30}}), Played(0, {}), Played(5, {})}, march3);
  // 90 + 0 + 5; the 30 seconds under the incomplete date add nothing.
  EXPECT_EQ(totals.total_seconds, 95);
  // The game with 0 seconds is not counted as played.
  EXPECT_EQ(totals.games_played, 2);

  // 3 March 2024 was a Sunday: the week runs from Monday 26 February.
  const launcher::PlayStats week = launcher::ComputePlayStats({Played(0, {{"2024-02-25", 1},
                                                                          {"2024-02-26", 2},
                                                                          {"2024-02-29", 3},
                                                                          {"2024-03-03", 4},
                                                                          {"2024-03-04", 5}})},
                                                              march3);
  // Weekdays count from Monday as 0, so Sunday is 6.
  EXPECT_EQ(week.today_weekday, 6);
  // Slot 0 is Monday the 26th, slot 3 Thursday the 29th and slot 6 Sunday. The 25th and 4 March
  // lie just outside the week, so the total is 2 + 3 + 4 = 9.
  EXPECT_EQ(week.week_seconds, (std::array<std::int64_t, 7>{2, 0, 0, 3, 0, 0, 4}));
  EXPECT_EQ(week.week_total, 9);
  EXPECT_EQ(launcher::ComputePlayStats({}, launcher::DaysFromCivil(2024, 3, 4)).today_weekday, 0);
}

// The unlocked count is 1 whatever the number of achievements, and the achievements start without
// icon pixels.
ProfileGame WithList(std::int32_t unlocked, std::int32_t total, std::size_t count) {
  ProfileGame game;
  launcher::AchievementList list;
  list.achievements.resize(count);
  list.unlocked_count = 1;
  list.unlocked_gamerscore = unlocked;
  list.total_gamerscore = total;
  game.achievements = list;
  return game;
}

TEST(ProfileGamesTest, TakeOverKeepsTheSelectionInRangeAndMakesTextures) {
  // Atomic because the reader below may run on another thread than the test's.
  std::atomic<int> reads{0};
  std::atomic<bool> fail{false};
  launcher::ProfileGames games([&](const profile_store::Store&, int) {
    ++reads;
    if (fail) throw std::runtime_error("disk on fire");
    ProfileGamesRead read;
    read.games.push_back(WithList(10, 100, 2));
    read.games.push_back(WithList(5, 50, 1));
    read.games.push_back(ProfileGame{});
    // Four bytes a pixel: 2 by 2 takes 16 bytes, and the 1 by 1 icon below takes 4. Only the
    // second achievement gets pixels; the first stays without.
    read.games[0].icon_image = launcher::Image{std::vector<std::uint8_t>(16, 1), 2, 2};
    read.games[0].achievements->achievements[1].icon_rgba.assign(4, 9);
    read.games[0].achievements->achievements[1].icon_width = 1;
    read.games[0].achievements->achievements[1].icon_height = 1;
    return read;
  });
  std::vector<launcher::TextureId> made, released;
  // Stands in for the graphics side. Ids run 100, 101, 102 and are not reused, since made only
  // grows, so an id tells when its texture was made.
  launcher::TextureMaker textures{[&](const std::uint8_t*, std::int32_t, std::int32_t) {
                                    made.push_back(100 + made.size());
                                    return made.back();
                                  },
                                  [&](launcher::TextureId id) { released.push_back(id); }};
  // True once a read was taken over. False when Poll took nothing and no read is pending, as after
  // a failed read; without that check the loop would never end.
  const auto wait_and_poll = [&] {
    while (!games.Poll(textures, 19785)) {
      if (!games.pending()) return false;
      std::this_thread::yield();
    }
    return true;
  };

  profile_store::Store store;
  games.Load(store, 1);
  EXPECT_FALSE(games.pending()) << "no current profile: no read";
  store.profiles.push_back(profile_store::Profile{.id = "A"});
  store.current = "A";

  // Outside the three games the reader gives, so the take-over has to set it back to 0.
  games.selected_game = 5;
  games.Load(store, 1);
  ASSERT_TRUE(wait_and_poll());
  EXPECT_EQ(games.selected_game, 0u);
  ASSERT_EQ(games.games().size(), 3u);
  EXPECT_EQ(games.games()[0].icon_texture, 100u);
  EXPECT_FALSE(games.games()[0].icon_image) << "the pixels go once uploaded";
  // The take-over makes a slot for each achievement but no texture yet; AchievementIcon makes it
  // when first asked.
  EXPECT_EQ(games.games()[0].achievement_textures.size(), 2u);
  EXPECT_EQ(games.games()[2].achievement_textures.size(), 0u);
  EXPECT_EQ(games.AchievementIcon(games.games()[0], 0, textures), 0u) << "no pixels";
  EXPECT_EQ(games.AchievementIcon(games.games()[0], 1, textures), 101u);
  EXPECT_TRUE(games.games()[0].achievements->achievements[1].icon_rgba.empty());
  // The pixels are gone by now, so the id must come from the slot.
  EXPECT_EQ(games.AchievementIcon(games.games()[0], 1, textures), 101u) << "made once";
  EXPECT_EQ(games.AchievementIcon(games.games()[0], 2, textures), 0u) << "outside the slots";
  const launcher::ProfileTotals totals = games.Totals();
  EXPECT_EQ(totals.games, 3);
  EXPECT_EQ(totals.gamerscore, 15);
  EXPECT_EQ(totals.total_gamerscore, 150);
  // Two achievements in the first list and one in the second; the unlocked figure adds each list's
  // count of 1.
  EXPECT_EQ(totals.achievements, 3);
  EXPECT_EQ(totals.unlocked, 2);

  // In range this time, so a reload must leave it alone.
  games.selected_game = 2;
  games.Load(store, 1);
  ASSERT_TRUE(wait_and_poll());
  EXPECT_EQ(games.selected_game, 2u);
  EXPECT_EQ(released, (std::vector<launcher::TextureId>{101, 100})) << "the old list's textures";

  // A read that throws: logged, and the list on screen stays.
  fail = true;
  games.Load(store, 1);
  EXPECT_FALSE(wait_and_poll());
  EXPECT_FALSE(games.pending());
  EXPECT_EQ(games.games().size(), 3u);
  // Made by the second take-over; the failed read neither released nor replaced it.
  EXPECT_EQ(games.games()[0].icon_texture, 102u);
  // Two good reads and the failed one. The Load without a current profile did not reach the
  // reader.
  EXPECT_EQ(reads.load(), 3);
}

}  // namespace
}  // namespace launcher_profiles_test
