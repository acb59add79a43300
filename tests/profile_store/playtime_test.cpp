// Unlock files and play time, with the play time split at local midnights in a zone that
// changes to and from daylight-saving time.
#include <ctime>

#include "profile_store/profile_store.h"
#include "tests/profile_store/store_fixture.h"

namespace profile_store_test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kTitle = 0x5A3C17E2;

class PlayTimeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
#ifdef _WIN32
    SetEnv("TZ", "CET-1CEST");  // the C runtime knows no zone names
#else
    SetEnv("TZ", "Europe/Berlin");
#endif
    tzset();
  }
  void TearDown() override {
    UnsetEnv("TZ");
    tzset();
    StoreTest::TearDown();
  }
  // Seconds since 1970 of a Berlin wall-clock time.
  static std::int64_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
  }
  fs::path Folder() const { return root_ / "profiles" / "0000000000000001"; }
};

TEST_F(PlayTimeTest, PathsOfAProfile) {
  profile_store::Profile p;
  p.folder = Folder();
  EXPECT_EQ(profile_store::UnlocksPath(p, kTitle), Folder() / "achievements" / "5A3C17E2.toml");
  EXPECT_EQ(profile_store::PlayTimePath(Folder(), 0xAB), Folder() / "games" / "000000AB.toml");
}

TEST_F(PlayTimeTest, MidnightSplitAndFileBytes) {
  const std::int64_t start = Local(2026, 3, 10, 23, 59, 30);
  const std::int64_t end = Local(2026, 3, 11, 0, 0, 30);
  ASSERT_EQ(end - start, 60);
  ASSERT_TRUE(profile_store::AddPlayTime(Folder(), kTitle, start, end, true));
  EXPECT_EQ(Get(Folder() / "games" / "5A3C17E2.toml"),
            "# The time played in this game with this profile, counted by its launcher.\n"
            "seconds = 60\n"
            "first = " +
                std::to_string(start) +
                "\n"
                "last = " +
                std::to_string(end) +
                "\n"
                "sessions = 1\n"
                "\n"
                "[days]\n"
                "\"2026-03-10\" = 30\n"
                "\"2026-03-11\" = 30\n");

  // Same session, later: sessions and first stay, last moves on.
  const std::int64_t later = Local(2026, 3, 11, 10, 0, 0);
  ASSERT_TRUE(profile_store::AddPlayTime(Folder(), kTitle, later, later + 100, false));
  const auto play = profile_store::ReadPlayTime(Folder() / "games" / "5A3C17E2.toml");
  EXPECT_EQ(play.seconds, 160);
  EXPECT_EQ(play.first, start);
  EXPECT_EQ(play.last, later + 100);
  EXPECT_EQ(play.sessions, 1);
  EXPECT_EQ(play.days.at("2026-03-11"), 130);
}

#ifndef _WIN32  // the Windows C runtime applies its own daylight-saving dates to TZ
TEST_F(PlayTimeTest, DaysAcrossDaylightSavingChanges) {
  struct Case {
    std::int64_t start, end;
    std::map<std::string, std::int64_t> days;
  };
  const Case cases[] = {
      // Spring forward on 29 March 2026: that day has 23 hours.
      {Local(2026, 3, 28, 12, 0, 0),
       Local(2026, 3, 30, 12, 0, 0),
       {{"2026-03-28", 43200}, {"2026-03-29", 82800}, {"2026-03-30", 43200}}},
      // Fall back on 25 October 2026: that day has 25 hours.
      {Local(2026, 10, 24, 18, 0, 0),
       Local(2026, 10, 27, 6, 0, 0),
       {{"2026-10-24", 21600},
        {"2026-10-25", 90000},
        {"2026-10-26", 86400},
        {"2026-10-27", 21600}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Folder());
    ASSERT_TRUE(profile_store::AddPlayTime(Folder(), kTitle, c.start, c.end, true));
    const auto play = profile_store::ReadPlayTime(Folder() / "games" / "5A3C17E2.toml");
    EXPECT_EQ(play.days, c.days);
    EXPECT_EQ(play.seconds, c.end - c.start);
  }
}

#endif

TEST_F(PlayTimeTest, EmptyOrReversedIntervalsWriteNothing) {
  EXPECT_FALSE(profile_store::AddPlayTime(Folder(), kTitle, 100, 100, true));
  EXPECT_FALSE(profile_store::AddPlayTime(Folder(), kTitle, 101, 100, true));
  EXPECT_FALSE(profile_store::AddPlayTime({}, kTitle, 100, 200, true));
  EXPECT_FALSE(fs::exists(Folder()));
  // A file where the games folder should be: the write fails and reports it.
  Put(Folder() / "games", "file");
  EXPECT_FALSE(profile_store::AddPlayTime(Folder(), kTitle, 100, 200, true));
}

#if !defined(_WIN32)
// A play-time file that is there but cannot be read (a link that points to itself) is kept:
// written over, it would hold the new interval alone.
TEST_F(PlayTimeTest, AFileThatCannotBeReadIsNotWrittenOver) {
  const fs::path path = profile_store::PlayTimePath(Folder(), kTitle);
  fs::create_directories(path.parent_path());
  fs::create_symlink(path.filename(), path);
  EXPECT_FALSE(profile_store::AddPlayTime(Folder(), kTitle, 1000, 1060, true));
  ASSERT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(fs::read_symlink(path), path.filename());
}
#endif

TEST_F(PlayTimeTest, TypedReadsOfPlayTime) {
  const fs::path path = Folder() / "games" / "5A3C17E2.toml";
  Put(path,
      "seconds = 12.5\nfirst = 7.0\nlast = true\nsessions = 4294967299\n"
      "[days]\n\"2026-01-01\" = 10\n\"2026-01-02\" = \"x\"\n\"2026-01-03\" = 2.0\n"
      "\"2026-01-04\" = 2.5\n\"2026-01-05\" = false\n");
  auto play = profile_store::ReadPlayTime(path);
  EXPECT_EQ(play.seconds, 0);
  EXPECT_EQ(play.first, 7);
  EXPECT_EQ(play.last, 1);
  EXPECT_EQ(play.sessions, 3);
  EXPECT_EQ(play.days, (std::map<std::string, std::int64_t>{
                           {"2026-01-01", 10}, {"2026-01-03", 2}, {"2026-01-05", 0}}));
  // The next write leaves the dropped days out.
  ASSERT_TRUE(profile_store::AddPlayTime(Folder(), kTitle, Local(2026, 1, 1, 12, 0, 0),
                                         Local(2026, 1, 1, 12, 0, 5), false));
  const std::string text = Get(path);
  EXPECT_EQ(text.find("2026-01-02"), std::string::npos);
  EXPECT_NE(text.find("\"2026-01-01\" = 15\n"), std::string::npos);

  const auto empty = profile_store::ReadPlayTime(base_ / "missing.toml");
  EXPECT_EQ(empty.seconds, 0);
  EXPECT_TRUE(empty.days.empty());
  Put(base_ / "broken.toml", "seconds = ");
  EXPECT_EQ(profile_store::ReadPlayTime(base_ / "broken.toml").seconds, 0);
}

TEST_F(PlayTimeTest, UnlockFileReading) {
  const fs::path path = base_ / "u.toml";
  Put(path,
      "[unlocked.12]\nfiletime = 5\n[unlocked.0]\nfiletime = 9\n[unlocked.7]\n"
      "other = 1\n[unlocked.01]\nfiletime = 100\n[unlocked.1]\nfiletime = 200\n"
      "[unlocked.99999999999]\nfiletime = 3.0\n[unlocked.x4]\nfiletime = 1\n"
      "[unlocked.\"-1\"]\nfiletime = 8\n[unlocked.\"33abc\"]\nfiletime = 6\n");
  const auto unlocks = profile_store::ReadAchievementUnlocks(path);
  // Keys in byte order: "-1" (strtoul wraps it to 4294967295), "0" (skipped), "01", "1" (wins
  // over "01"), "12", "33abc", "7" (no filetime), "99999999999" (saturates, replaces "-1"),
  // "x4" (no number: 0, skipped).
  EXPECT_EQ(unlocks, (profile_store::AchievementUnlocks{
                         {1, 200}, {7, 0}, {12, 5}, {33, 6}, {4294967295u, 3}}));
  Put(path, "unlocked = 5\n");
  EXPECT_TRUE(profile_store::ReadAchievementUnlocks(path).empty());
  Put(path, "[unlocked]\n3 = 4\n");  // an entry that is not a table: id kept, time 0
  EXPECT_EQ(profile_store::ReadAchievementUnlocks(path),
            (profile_store::AchievementUnlocks{{3, 0}}));
  EXPECT_TRUE(profile_store::ReadAchievementUnlocks(base_ / "missing").empty());
}

}  // namespace
}  // namespace profile_store_test
