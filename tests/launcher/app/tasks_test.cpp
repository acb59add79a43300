/*
 * Checks that BusyState turns into a yes or no and a list of reasons, and that a Task hands its
 * result over once. The Task tests start a callable and poll from the test thread, yielding until
 * ready() or TakeIfReady() reports the end. No test sleeps for a fixed time. One of them holds its
 * callable back with an atomic flag, so that the running state can be seen for certain.
 */
#include "launcher/app/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using launcher::BusyState;

TEST(BusyTest, ReasonsAreWrittenInTheirOrder) {
  struct Case {
    BusyState state;
    bool busy;
    std::string reasons;
  };
  // The flags are set with game first, yet the expected text names the notice first: the order
  // comes from BusyReasons, not from the caller.
  BusyState notice_and_game;
  notice_and_game.game = true;
  notice_and_game.notice = true;
  // The compile dialog makes the launcher busy without adding a reason, so busy with an empty text
  // is a valid outcome.
  BusyState only_dialog;
  only_dialog.compile_dialog = true;
  BusyState all;
  for (bool BusyState::*member :
       {&BusyState::key_being_assigned, &BusyState::calibration, &BusyState::focus_request,
        &BusyState::page_focus, &BusyState::controls_focus, &BusyState::notice,
        &BusyState::achievements_reading, &BusyState::profile_games, &BusyState::game,
        &BusyState::update_check, &BusyState::update, &BusyState::dlc, &BusyState::microphone_meter,
        &BusyState::install, &BusyState::compile_dialog}) {
    all.*member = true;
  }
  const Case cases[] = {
      {BusyState{}, false, ""},
      {notice_and_game, true, "a notice, the game"},
      {only_dialog, true, ""},
      {all, true,
       "a key being assigned, the whammy calibration, a focus request, the page's focus, the "
       "controls' focus, a notice, the achievements' reading, the profile's games, the game, the "
       "update check, an update, the DLC, the microphone's meter, the install"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::IsBusy(c.state), c.busy) << c.reasons;
    EXPECT_EQ(launcher::BusyReasons(c.state), c.reasons);
  }
}

TEST(TaskTest, AResultIsTakenOnceWhenReady) {
  launcher::Task<int> task;
  EXPECT_FALSE(task.valid());
  EXPECT_FALSE(task.TakeIfReady());
  // Keeps the task running until the test sets it; without it the task could end before the check
  // for a running one.
  std::atomic<bool> go{false};
  task.Start("a sum", [&go] {
    while (!go) std::this_thread::yield();
    return 42;
  });
  EXPECT_TRUE(task.valid());
  EXPECT_FALSE(task.TakeIfReady());  // still running: nothing, at once
  go = true;
  std::optional<int> result;
  while (!(result = task.TakeIfReady())) std::this_thread::yield();
  EXPECT_EQ(*result, 42);
  EXPECT_FALSE(task.valid());
  EXPECT_FALSE(task.TakeIfReady());
}

// The first result is ready but never taken, so the second Start must replace it: the only value
// that comes out is 2.
TEST(TaskTest, AnUntakenResultIsDroppedByTheNextStart) {
  launcher::Task<int> task;
  task.Start("first", [] { return 1; });
  while (!task.ready()) std::this_thread::yield();
  task.Start("second", [] { return 2; });
  std::optional<int> result;
  while (!(result = task.TakeIfReady())) std::this_thread::yield();
  EXPECT_EQ(*result, 2);
}

struct Check {
  bool ok = false;
  std::string error;
};

TEST(TaskTest, AThrowingTaskGivesItsFallbackInsteadOfEndingTheLauncher) {
  launcher::Task<Check> task;
  // The third argument turns the exception's what() text into a result, so the poll below ends
  // with a value as after a normal run.
  task.Start(
      "the update check", []() -> Check { throw std::runtime_error("no network"); },
      [](const std::string& what) {
        return Check{false, what};
      });
  std::optional<Check> result;
  while (!(result = task.TakeIfReady())) std::this_thread::yield();
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->error, "no network");

  launcher::Task<std::vector<int>> plain;
  // An int is thrown, which is no std::exception, and no fallback is given: the result is then an
  // empty vector.
  plain.Start("the DLC search", []() -> std::vector<int> { throw 7; });
  std::optional<std::vector<int>> empty;
  while (!(empty = plain.TakeIfReady())) std::this_thread::yield();
  EXPECT_TRUE(empty->empty());
}

}  // namespace
