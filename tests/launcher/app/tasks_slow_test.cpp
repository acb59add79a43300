// Tasks at closing, with the process's run log in a temp folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "launcher/app/run_log.h"
#include "launcher/app/tasks.h"
#include "test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(TaskClosingTest, OnlyARunningTaskIsWaitedForWithTwoLines) {
  launcher_test::TempFolder temp;
  ASSERT_TRUE(launcher::TheRunLog().Start(temp.path(), {}));
  launcher::Task<int> achievements, update_check, empty;
  achievements.Start("the achievements' reading", [] { return 1; });
  while (!achievements.ready()) std::this_thread::yield();
  update_check.Start("the update check", [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 2;
  });

  achievements.WaitAtClosing("the achievements' reading");
  update_check.WaitAtClosing("the update check");
  empty.WaitAtClosing("the ISO check");

  EXPECT_TRUE(achievements.valid());  // a ready result is left untaken
  EXPECT_THAT(launcher_test::LogMessages(temp.path() / "logs" / "launcher_001.log"),
              ElementsAre("closing: waiting for the update check",
                          MatchesRegex("closing: the update check done after .+\\.. s")));
}

}  // namespace
