// The windowless run of the built LarkmoorRecomp that writes the achievement list, in a temp
// installation with the sample assets; and the two ways it can fail: no program, or one that
// never ends.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "launcher/app/run_log.h"
#include "launcher/profiles/achievements.h"
#include "platform/os/program_files.h"
#include "tests/launcher_profiles/profiles_fixture.h"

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

}  // namespace
}  // namespace launcher_profiles_test
