// Tasks at closing, with the process's run log in a temp folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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

// A task that can be stopped is told to at closing, after its line, and is then waited for; a
// ready or empty task is left alone.
TEST(TaskClosingTest, ARunningTaskIsCancelledBeforeItIsWaitedFor) {
  launcher_test::TempFolder temp;
  ASSERT_TRUE(launcher::TheRunLog().Start(temp.path(), {}));
  std::atomic<bool> stop{false};
  launcher::Task<int> check, finished, empty;
  finished.Start("the achievements' reading", [] { return 1; });
  while (!finished.ready()) std::this_thread::yield();
  check.Start("the update check", [&stop] {
    while (!stop) std::this_thread::yield();
    return 2;
  });

  int cancels = 0;
  finished.CancelAtClosing("the achievements' reading", [&cancels] { ++cancels; });
  empty.CancelAtClosing("the ISO check", [&cancels] { ++cancels; });
  EXPECT_EQ(cancels, 0);
  check.CancelAtClosing("the update check", [&] {
    ++cancels;
    stop = true;
  });
  EXPECT_EQ(cancels, 1);
  check.WaitAtClosing("the update check");
  EXPECT_TRUE(check.ready());

  // The wait's two lines follow when the task had not ended yet by then.
  const auto lines = launcher_test::LogMessages(temp.path() / "logs" / "launcher_001.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "closing: cancelling the update check");
  if (lines.size() > 1) {
    EXPECT_THAT(lines, ElementsAre("closing: cancelling the update check",
                                   "closing: waiting for the update check",
                                   MatchesRegex("closing: the update check done after .+\\.. s")));
  }
}

}  // namespace
