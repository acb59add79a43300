// Play-time sessions with injected clocks over a real profile store, and the time texts.
#include <memory>

#include "launcher/profiles/play_session.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/time_texts.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;
// The running clock counts ten million units to a second, so one unit is 100 ns. Only the running
// clock uses this scale; the wall clock counts whole seconds.
constexpr std::uint64_t kSecond = 10'000'000;

// The fixture makes one real profile and hands the session two clocks that read running_ and wall_
// through this. Changing either field is all it takes to pass time, so no test waits.
class PlaySessionTest : public ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    store_ = profile_store::Load();
    const profile_store::Profile* profile = store_.CreateProfile("Ada", "fox", 0, "3.14.0");
    ASSERT_NE(profile, nullptr);
    profile_folder_ = profile->folder;
    user_data_ = installation_ / "userdata";  // no saves of its own: it follows the profile
    wall_ = Local(2024, 3, 5, 12, 0, 0);
    session_ = std::make_unique<launcher::PlaySession>(
        launcher::PlayClocks{[this] { return running_; }, [this] { return wall_; }});
  }
  // Time passes while the computer is awake.
  void Run(std::uint64_t seconds) {
    // Both clocks move together here: Run(60) adds 600,000,000 units to the running clock and 60
    // to the wall clock. A test that needs them to drift apart changes one field directly.
    running_ += seconds * kSecond;
    wall_ += static_cast<std::int64_t>(seconds);
  }
  // The record is read back from the profile folder on each call, so the checks see what was
  // written and not what the session holds in memory.
  profile_store::PlayTime Recorded() const {
    return profile_store::ReadPlayTime(profile_store::PlayTimePath(profile_folder_, 0x5A3C17E2));
  }

  profile_store::Store store_;
  fs::path profile_folder_;
  fs::path user_data_;
  // The clock starts at a value other than zero, so a session that took the reading itself as the
  // time played would be 123 s off.
  std::uint64_t running_ = 123 * kSecond;
  std::int64_t wall_ = 0;
  // Declared after the clock fields, so it is destroyed before them and its lambdas never outlive
  // what they read.
  std::unique_ptr<launcher::PlaySession> session_;
};

TEST_F(PlaySessionTest, ShortRunsAndOneMinuteCounts) {
  struct Case {
    std::uint64_t seconds;
    std::int64_t recorded;
    std::int32_t sessions;
  };
  // Under 10 s nothing at all; the part of a second is never counted.
  for (const Case c : {Case{8, 0, 0}, Case{12, 12, 1}}) {
    SCOPED_TRACE(c.seconds);
    // Each case starts without a record; play time kept from an earlier case would be added to the
    // next one's.
    fs::remove_all(profile_folder_ / "games");
    session_->Start(false, user_data_);
    ASSERT_TRUE(session_->open());
    Run(c.seconds);
    // The extra half second goes to the running clock only: 8.5 s is still under the limit, and
    // 12.5 s must be recorded as 12.
    running_ += kSecond / 2;
    session_->End();
    EXPECT_FALSE(session_->open());
    EXPECT_EQ(Recorded().seconds, c.recorded);
    EXPECT_EQ(Recorded().sessions, c.sessions);
  }
}

TEST_F(PlaySessionTest, A150SecondRunWrites60And60And30AsOneSession) {
  session_->Start(false, user_data_);
  // One pass a second, as a polling loop would do, up to 59 s: every Tick here comes before the
  // minute is full and must write nothing.
  for (int pass = 0; pass < 59; ++pass) {
    Run(1);
    session_->Tick();
  }
  EXPECT_EQ(Recorded().seconds, 0) << "before the first full minute";
  Run(1);
  session_->Tick();
  EXPECT_EQ(Recorded().seconds, 60);
  // At 90 s only 30 s have passed since the last write, so the record stays at 60 until the next
  // full minute at 120 s.
  Run(30);
  session_->Tick();
  EXPECT_EQ(Recorded().seconds, 60);
  Run(30);
  session_->Tick();
  EXPECT_EQ(Recorded().seconds, 120);
  // The last 30 s never fill a minute, so it is End that writes them: 60 + 60 + 30 = 150, still
  // counted as one session.
  Run(30);
  session_->End();
  const profile_store::PlayTime play = Recorded();
  EXPECT_EQ(play.seconds, 150);
  EXPECT_EQ(play.sessions, 1);
  EXPECT_EQ(play.last, wall_);
  // The wall clock moved only through Run, so 150 s before its present value is the moment of
  // Start.
  EXPECT_EQ(play.first, wall_ - 150);
}

TEST_F(PlaySessionTest, SleepDoesNotCount) {
  session_->Start(false, user_data_);
  Run(20);
  wall_ += 3600;  // an hour of suspend: the running clock stands still
  Run(20);
  session_->End();
  // The wall clock moved 3640 s but the running clock only 20 + 20, and the running clock decides.
  EXPECT_EQ(Recorded().seconds, 40);
}

TEST_F(PlaySessionTest, AFailingWriteIsRetriedEachPassAndCatchesUp) {
  // A plain file with the folder's name keeps the folder from being created, so each write fails
  // until the file is removed.
  Put(profile_folder_ / "games", "a file where the play-time folder belongs");
  session_->Start(false, user_data_);
  Run(61);
  session_->Tick();
  Run(30);
  session_->Tick();
  EXPECT_FALSE(session_->counted());
  fs::remove(profile_folder_ / "games");
  Run(1);
  session_->Tick();  // not a minute since the last try: the retry is on every pass
  EXPECT_TRUE(session_->counted());
  // The failed tries lose nothing: the one write that succeeds holds 61 + 30 + 1 = 92 s, and they
  // add no sessions.
  EXPECT_EQ(Recorded().seconds, 92);
  EXPECT_EQ(Recorded().sessions, 1);
}

TEST_F(PlaySessionTest, NoSessionForANewerStoreOrSavesOfItsOwn) {
  // True as the first argument stands for a store written by a newer launcher, which is enough to
  // keep the session closed.
  session_->Start(true, user_data_);
  EXPECT_FALSE(session_->open());
  Put(user_data_ / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0", "save");
  session_->Start(false, user_data_);
  EXPECT_FALSE(session_->open()) << "the saves are still the installation's own";
  // Well over a minute passes, so a session that was open by mistake would leave a record. End
  // without an open session must be harmless.
  Run(100);
  session_->End();
  EXPECT_EQ(Recorded().seconds, 0);
}

TEST_F(PlaySessionTest, StartingAgainDropsTheOlderSession) {
  session_->Start(false, user_data_);
  Run(50);
  // The first 50 s were neither a full minute nor closed by End, so nothing of them was written
  // and only the 15 s that follow count.
  session_->Start(false, user_data_);
  Run(15);
  session_->End();
  EXPECT_EQ(Recorded().seconds, 15);
}

TEST_F(ProfilesTest, TimeTexts) {
  const launcher::UiText ui = EnglishUi();
  // Zero and negative times give "0 h", and anything under a minute gives "1 min". Minutes are cut
  // (150 s is 2.5, shown as 2), while hours are rounded to tenths: 3780 s is 1.05, shown as 1.1. A
  // tenth of zero is dropped, so 7020 s (1.95) reads "2 h". From ten hours on, whole hours are
  // shown: 37800 s is 10.5, shown as 11.
  const std::pair<std::int64_t, const char*> play_times[] = {
      {0, "0 h"},       {-5, "0 h"},     {30, "1 min"},   {59, "1 min"},    {150, "2 min"},
      {3599, "59 min"}, {3600, "1 h"},   {5400, "1.5 h"}, {35640, "9.9 h"}, {35820, "10 h"},
      {36000, "10 h"},  {37800, "11 h"}, {3780, "1.1 h"}, {7020, "2 h"}};
  for (const auto& [seconds, text] : play_times) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(launcher::PlayTimeText(seconds, ui), text);
  }
  // Only text 291, the decimal mark, is replaced; all other indexes go through to the English
  // texts, so the unit stays "h".
  const launcher::UiText german_mark = [&](int index) -> std::string_view {
    return index == 291 ? std::string_view(",") : ui(index);
  };
  EXPECT_EQ(launcher::PlayTimeText(5400, german_mark), "1,5 h");

  EXPECT_EQ(launcher::DaysText(0, ui), "0 days");
  EXPECT_EQ(launcher::DaysText(1, ui), "1 day");
  EXPECT_EQ(launcher::DaysText(12, ui), "12 days");

  // The last Sunday of March 2024 changes to summer time: that day has 23 hours.
  const std::int64_t now = Local(2024, 3, 31, 12, 0, 0);
  // Calendar days decide, not hours gone by: 23:59:59 on the 30th is about half a day before now
  // and already "yesterday", and so is the midnight that began that day. A time in the future
  // reads "today".
  const std::pair<std::int64_t, const char*> dates[] = {
      {Local(2024, 3, 31, 0, 0, 1), "today"},         {Local(2024, 3, 31, 23, 59, 0), "today"},
      {Local(2024, 4, 1, 9, 0, 0), "today"},  // tomorrow
      {Local(2024, 3, 30, 23, 59, 59), "yesterday"},  {Local(2024, 3, 30, 0, 0, 0), "yesterday"},
      {Local(2024, 3, 29, 23, 59, 59), "29/03/2024"},
  };
  for (const auto& [time, text] : dates) {
    SCOPED_TRACE(text);
    EXPECT_EQ(launcher::RelativeDateText(static_cast<std::uint64_t>(time), now, 4, ui), text);
  }
  // Format 1 puts the month first, where format 4 above puts the day first.
  EXPECT_EQ(launcher::RelativeDateText(static_cast<std::uint64_t>(Local(2024, 3, 5, 8, 0, 0)), now,
                                       1, ui),
            "03/05/2024");
}

// The home page's last-session line: only this game's play counts, and only once it has ended a
// counted stretch.
TEST_F(ProfilesTest, LastSessionOfThisGame) {
  const launcher::UiText ui = EnglishUi();
  const std::int64_t now = Local(2024, 3, 31, 12, 0, 0);
  const auto game = [](bool this_game, std::int64_t seconds, std::int64_t last) {
    launcher::ProfileGame g;
    g.is_this_game = this_game;
    g.play.seconds = seconds;
    g.play.last = last;
    return g;
  };
  struct Case {
    const char* what;
    std::vector<launcher::ProfileGame> games;
    const char* when;  // null: no line
    const char* played;
  };
  // Where both games have play time, the other game's numbers differ from this game's, so taking
  // the wrong entry would show in the texts.
  const Case cases[] = {
      {"no games", {}, nullptr, nullptr},
      {"only another game played", {game(false, 7200, now - 60)}, nullptr, nullptr},
      {"this game never played", {game(false, 7200, now - 60), game(true, 0, 0)}, nullptr, nullptr},
      {"played this morning",
       {game(false, 60, Local(2024, 3, 30, 9, 0, 0)),
        game(true, 5400, Local(2024, 3, 31, 9, 0, 0))},
       "today",
       "1.5 h"},
      {"played the day before",
       {game(true, 30, Local(2024, 3, 30, 22, 0, 0))},
       "yesterday",
       "1 min"},
      {"played long ago", {game(true, 36000, Local(2024, 3, 5, 8, 0, 0))}, "03/05/2024", "10 h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto line = launcher::ThisGameLastSession(c.games, now, 1, ui);
    ASSERT_EQ(line.has_value(), c.when != nullptr);
    // Without a line there is nothing to dereference, and the expected texts of such a case are
    // null.
    if (!line) continue;
    EXPECT_EQ(line->when, c.when);
    EXPECT_EQ(line->played, c.played);
  }
}

}  // namespace
}  // namespace launcher_profiles_test
