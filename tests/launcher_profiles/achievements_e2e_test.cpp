// The windowless run of the built LarkmoorRecomp that writes the achievement list, in a temp
// installation with the sample assets; the two ways it can fail: no program, or one that never
// ends; and a played run of the sample, whose unlock the launcher's reader then shows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "launcher/app/run_log.h"
#include "launcher/profiles/achievements.h"
#include "platform/os/child_process.h"
#include "platform/os/program_files.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_profiles/profiles_fixture.h"
#include "tests/support/sample_program.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;

// The process's run log, started once in a temp folder of this test program and removed at
// the end (where the system lets an open file go).
fs::path RunLogFolder() {
  static const fs::path folder =
      fs::temp_directory_path() /
      ("launcher_profiles_run_log_" +
       std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
       std::to_string(std::random_device{}()));
  return folder;
}

class RunLogCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code error;
    fs::remove_all(RunLogFolder(), error);
  }
};
[[maybe_unused]] const auto* const kRunLogCleanup =
    ::testing::AddGlobalTestEnvironment(new RunLogCleanup);

// The run log's text so far.
std::string RunLogText() {
  static const bool started = launcher::TheRunLog().Start(RunLogFolder(), fs::path());
  if (!started) return "<no log>";
  char name[32];
  std::snprintf(name, sizeof name, "launcher_%03d.log", launcher::TheRunLog().run());
  std::ifstream in(launcher::TheRunLog().folder() / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CacheRunTest : public ProfilesTest {
 protected:
  void SetUp() override {
    ProfilesTest::SetUp();
    RunLogText();
    program_ = installation_ / larkmoor::os::GameProgramFileName();
  }
  fs::path program_;
};

TEST_F(CacheRunTest, TheBuiltProgramWritesTheListThatIsThenRead) {
  fs::copy_file(LARKMOOR_PROGRAM_PATH, program_);
  fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, installation_ / "assets", fs::copy_options::recursive);
  EXPECT_FALSE(launcher::ReadAchievementsForGame(installation_, 1));

  ASSERT_TRUE(launcher::CacheAchievementsWithGame(installation_));
  const std::string log = RunLogText();
  EXPECT_NE(log.find("achievements: the game writes their list (process "), std::string::npos)
      << log;
  EXPECT_NE(log.find("achievements: the list written"), std::string::npos) << log;

  const std::optional<launcher::AchievementList> list =
      launcher::ReadAchievementsForGame(installation_, 1);
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->achievements.empty());
  EXPECT_GT(list->total_gamerscore, 0);
  for (const launcher::Achievement& achievement : list->achievements) {
    SCOPED_TRACE(achievement.id);
    EXPECT_FALSE(achievement.label.empty());
    EXPECT_EQ(achievement.unlock_time, 0u);
    EXPECT_GT(achievement.icon_width, 0);
    EXPECT_EQ(achievement.icon_rgba.size(),
              static_cast<std::size_t>(achievement.icon_width) * achievement.icon_height * 4);
  }
}

TEST_F(CacheRunTest, AMissingProgramIsLoggedAndFalse) {
  EXPECT_FALSE(launcher::CacheAchievementsWithGame(installation_));
  EXPECT_NE(RunLogText().find("achievements: the game could not be started to write their list ("),
            std::string::npos)
      << RunLogText();
}

TEST_F(CacheRunTest, AProgramThatNeverEndsIsStoppedAfterTheWait) {
  fs::copy_file(LAUNCHER_PROFILES_STAND_IN, program_);  // named like the main program: it hangs
  EXPECT_TRUE(launcher::CacheAchievementsWithGame(installation_, std::chrono::milliseconds(1500),
                                                  std::chrono::milliseconds(5000)));
  EXPECT_NE(RunLogText().find("achievements: the game did not finish in 1 s: stopped"),
            std::string::npos)
      << RunLogText();
}

// Now as a Windows file time.
std::uint64_t FileTimeNow() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return 116444736000000000ull + static_cast<std::uint64_t>(since_1970.count()) * 10;
}

// The sample title unlocks its first achievement when it starts. After a played run the
// launcher's reader shows that one unlocked at the time of the run and the other still locked,
// from beside the list, or from the profile this installation plays under when there is one.
TEST_F(ProfilesTest, APlayedRunOfTheSampleUnlocksItsFirstAchievement) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  for (const bool with_profile : {false, true}) {
    SCOPED_TRACE(with_profile ? "with a profile" : "without a profile");
    const fs::path program = larkmoor_test::MakeSampleProgramFolder(
        installation_, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
    fs::remove_all(root_);
    fs::path unlocks = installation_ / "userdata" / "achievements" / "5A3C17E2.toml";
    if (with_profile) {
      profile_store::Store store = profile_store::Load();
      const profile_store::Profile* profile = store.CreateProfile("Ann", "fox", 0, "3.14.0");
      ASSERT_NE(profile, nullptr);
      unlocks = profile_store::UnlocksPath(*profile, 0x5A3C17E2u);
    }

    larkmoor::os::ChildProcessOptions options;
    options.working_folder = installation_;
    options.output_file = installation_ / "output.txt";
    options.environment = {{"SDL_AUDIO_DRIVER", "dummy"}};
    // A clock tick of slack on either side, for a lane whose clock is read coarsely.
    const std::uint64_t started = FileTimeNow() - 10'000'000;
    std::string error;
    auto child = larkmoor::os::ChildProcess::Start(
        program, std::vector<std::string>{"--dudovu_z_orovorad=false"}, options, &error);
    ASSERT_TRUE(child) << error;
    std::uint32_t code = 1;
    ASSERT_TRUE(child->Wait(std::chrono::minutes(3), &code));
    const std::uint64_t ended = FileTimeNow() + 10'000'000;
    const std::string log = larkmoor_test::SampleRunLog(installation_);
    EXPECT_EQ(code, 0u) << log;
    EXPECT_NE(log.find("Execution complete"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(unlocks)) << log;
    EXPECT_EQ(with_profile,
              !fs::exists(installation_ / "userdata" / "achievements" / "5A3C17E2.toml"));

    const std::optional<launcher::AchievementList> list =
        launcher::ReadAchievementsForGame(installation_, 1);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->achievements.size(), 2u);
    const launcher::Achievement& first = list->achievements[0];
    EXPECT_EQ(first.id, 1u);
    EXPECT_GE(first.unlock_time, started);
    EXPECT_LE(first.unlock_time, ended);
    const std::string date = launcher::DateText(first.unlock_time, 1);
    EXPECT_FALSE(date.empty());
    EXPECT_TRUE(date == launcher::DateText(started, 1) || date == launcher::DateText(ended, 1))
        << date;
    EXPECT_EQ(list->achievements[1].id, 2u);
    EXPECT_EQ(list->achievements[1].unlock_time, 0u);
    EXPECT_EQ(list->unlocked_count, 1);
    EXPECT_EQ(list->unlocked_gamerscore, first.gamerscore);
  }
}

}  // namespace
}  // namespace launcher_profiles_test
