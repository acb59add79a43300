// The pipeline preparation run against a stand-in main program: outcomes from its progress
// reports, skipping, the deadline, the arguments it gets, and a killed launcher ending it.
#include "launcher/install/pipeline_preparation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_game_support.h"
#include "launcher/install/path_text.h"
#include "platform/os/child_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using install_test::FakeGameFolder;
using install_test::TempFolder;
using launcher::PipelinePreparation;
using launcher::PipelinePreparationStatus;

struct PreparationRun {
  TempFolder temp;
  FakeGameFolder game{temp.path() / "game"};
  std::vector<std::string> log;
  std::mutex log_lock;
  launcher::PipelinePreparationTiming timing;
  // Declared last so that it is destroyed first: its log callback uses `log` and `log_lock`, and
  // its program runs from the folder in `temp`.
  std::unique_ptr<PipelinePreparation> preparation;

  // The default deadline is only a backstop. Tests that end a run by other means pass an hour, so
  // that the deadline cannot be what ended it.
  explicit PreparationRun(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    timing.deadline = deadline;
    // A short interval, so that the 400 ms pause in the first test spans about twenty of them.
    timing.poll = std::chrono::milliseconds(20);
    preparation = std::make_unique<PipelinePreparation>(
        [this](const std::string& line) {
          // Lines can arrive from another thread while the test reads the log, so LastLog takes
          // the same lock.
          const std::lock_guard<std::mutex> lock(log_lock);
          log.push_back(line);
        },
        timing);
  }
  PipelinePreparationStatus Finish() const {
    // Must follow Start, since an Idle state would end the loop at once. It has no time limit of
    // its own and relies on the deadline or a requested stop to end a run that hangs.
    while (preparation->Progress().state == PipelinePreparationStatus::Running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return preparation->Progress();
  }
  std::string LastLog() {
    const std::lock_guard<std::mutex> lock(log_lock);
    return log.empty() ? std::string() : log.back();
  }
};

TEST(PipelinePreparation, CompiledAfterDone) {
  PreparationRun run;
  // The pause after "compiling 37 120" gives the loop below time to see these counts before the
  // final 120 of 120 replace them.
  run.game.SetCommands({"progress starting 0 0", "sleep 200", "progress compiling 37 120",
                        "sleep 400", "progress saving 120 120", "progress done 120 120"});
  // The second argument contains a blank and quotes, so the comparison with the recorded arguments
  // below also checks the quoting.
  run.preparation->Start(run.game.path(), {"--fullscreen=false", "--a b=\"c\""});
  // The worker publishes the counts it read while the run goes on.
  bool seen = false;
  // The loop also ends with the run, so counts that were not published fail the expectation
  // instead of hanging the test.
  while (!seen && run.preparation->Progress().state == PipelinePreparationStatus::Running) {
    // Both counts come from one snapshot, so they cannot belong to two different reports.
    const auto status = run.preparation->Progress();
    seen = status.done == 37 && status.total == 120;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(seen);
  const PipelinePreparationStatus status = run.Finish();
  EXPECT_EQ(status.state, PipelinePreparationStatus::Compiled);
  EXPECT_EQ(status.done, 120u);
  EXPECT_EQ(status.total, 120u);
  EXPECT_TRUE(status.text.empty());

  const fs::path progress = launcher::PipelineProgressPath(run.game.path());
  // The progress file is expected to be gone once the run has ended.
  EXPECT_FALSE(fs::exists(progress));
  const auto runs = run.game.Runs();
  // One start of the program gives one recorded argument list: the caller's arguments in their
  // order, then the option with the progress path.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"--fullscreen=false", "--a b=\"c\"",
                                               "--dudovu_z_orovorad_prepare_pipelines=" +
                                                   launcher::PathToUtf8(progress)}));
  ASSERT_EQ(run.log.size(), 2u);
  // rfind with position 0 can match only at the start, which makes it a prefix test; the rest of
  // the line varies with paths and times.
  EXPECT_EQ(run.log[0].rfind("pipelines: compiling them first: ", 0), 0u);
  EXPECT_NE(run.log[0].find("--dudovu_z_orovorad_prepare_pipelines="), std::string::npos);
  EXPECT_EQ(run.log[1].rfind("pipelines: compiled after ", 0), 0u) << run.log[1];
  // The search starts at 20, past the colon behind "pipelines" at position 9. Finding no further
  // ": " means that no detail was added to the line.
  EXPECT_EQ(run.log[1].find(": ", 20), std::string::npos) << run.log[1];

  // Clearing resets the counts along with the state.
  run.preparation->ClearFinished();
  EXPECT_EQ(run.preparation->Progress().state, PipelinePreparationStatus::Idle);
  EXPECT_EQ(run.preparation->Progress().total, 0u);
}

TEST(PipelinePreparation, FailedOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::string text;
  };
  // Without a final "done" the run counts as failed, whatever its exit looked like. The detail of
  // the last report becomes the status text, as "shaders" does; where no detail was reported, the
  // text stays empty.
  const std::vector<Case> cases = {
      {"reported", {"progress failed 0 0 no Vulkan device"}, "no Vulkan device"},
      {"exit without done", {"progress compiling 3 9 shaders"}, "shaders"},
      {"still counting", {"progress starting 0 0"}, ""},
      {"crash", {"progress compiling 1 2", "crash"}, ""},
      {"no progress at all", {"exit 0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparationRun run;
    run.game.SetCommands(c.commands);
    run.preparation->Start(run.game.path(), {});
    const PipelinePreparationStatus status = run.Finish();
    EXPECT_EQ(status.state, PipelinePreparationStatus::Failed);
    EXPECT_EQ(status.text, c.text);
    const std::string last = run.LastLog();
    EXPECT_EQ(last.rfind("pipelines: failed after ", 0), 0u) << last;
    // For "shaders" the last 7 + 2 characters must read ": shaders". With an empty text only the
    // start of the line is checked.
    if (!c.text.empty()) {
      EXPECT_EQ(last.substr(last.size() - c.text.size() - 2), ": " + c.text);
    }
  }
}

TEST(PipelinePreparation, ARunThatLostPipelinesSaysHowMany) {
  // The main program still ends such a run with "done", its failed count as the detail, and
  // exits with 1; a detail of another kind leaves the run compiled.
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    int state;
    std::string log;  // the closing line up to " after "
    std::string tail;
  };
  // The detail "3 failed" with a total of 40 becomes "3 of 40 failed" and the state Failed. Its
  // line ends after the time, so the detail is not repeated there, while any other detail is
  // appended after a colon.
  const std::vector<Case> cases = {
      {"failed count",
       {"progress compiling 10 40", "progress done 40 40 3 failed", "exit 1"},
       PipelinePreparationStatus::Failed,
       "pipelines: 3 of 40 failed",
       " s"},
      {"other detail",
       {"progress done 40 40 from the cache"},
       PipelinePreparationStatus::Compiled,
       "pipelines: compiled",
       " s: from the cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparationRun run;
    run.game.SetCommands(c.commands);
    run.preparation->Start(run.game.path(), {});
    const PipelinePreparationStatus status = run.Finish();
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.done, 40u);
    EXPECT_EQ(status.total, 40u);
    const std::string last = run.LastLog();
    // The elapsed time in the middle differs from run to run, so only the start and the end of the
    // line are compared.
    EXPECT_EQ(last.rfind(c.log + " after ", 0), 0u) << last;
    EXPECT_EQ(last.substr(last.size() - c.tail.size()), c.tail) << last;
  }
}

TEST(PipelinePreparation, SkipEndsAHungRun) {
  PreparationRun run(std::chrono::hours(1));
  run.game.SetCommands({"progress compiling 0 50", "hang"});
  run.preparation->Start(run.game.path(), {});
  // The program must have started and reached its "hang" command; a stop requested earlier would
  // test a different situation.
  run.game.WaitUntilHanging();
  EXPECT_EQ(run.preparation->Progress().state, PipelinePreparationStatus::Running);
  run.preparation->RequestStop();
  const PipelinePreparationStatus status = run.Finish();
  EXPECT_EQ(status.state, PipelinePreparationStatus::Skipped);
  // The total that the program reported stays in the status after the stop.
  EXPECT_EQ(status.total, 50u);
  EXPECT_EQ(run.LastLog().rfind("pipelines: skipped by the player after ", 0), 0u) << run.LastLog();
  // An ended status goes back to Idle.
  run.preparation->ClearFinished();
  EXPECT_EQ(run.preparation->Progress().state, PipelinePreparationStatus::Idle);
}

TEST(PipelinePreparation, TheDeadlineEndsARun) {
  // The program hangs and nobody asks it to stop, so these 500 ms are what ends the run. That
  // counts as Failed, not as Skipped.
  PreparationRun run(std::chrono::milliseconds(500));
  run.game.SetCommands({"progress compiling 1 2", "hang"});
  run.preparation->Start(run.game.path(), {});
  const PipelinePreparationStatus status = run.Finish();
  EXPECT_EQ(status.state, PipelinePreparationStatus::Failed);
  EXPECT_EQ(run.LastLog().rfind("pipelines: failed after ", 0), 0u);
}

TEST(PipelinePreparation, NoProgramToStart) {
  PreparationRun run;
  // With the program gone the start itself fails. The test learns of it through the status, the
  // same way as for a run that fails later.
  fs::remove(run.game.path() / larkmoor::os::GameProgramFileName());
  run.preparation->Start(run.game.path(), {});
  const PipelinePreparationStatus status = run.Finish();
  EXPECT_EQ(status.state, PipelinePreparationStatus::Failed);
  // Only the beginning is fixed, because the rest describes the particular error.
  EXPECT_EQ(status.text.rfind("CreateProcess ", 0), 0u) << status.text;
  EXPECT_NE(run.LastLog().find(": CreateProcess "), std::string::npos);
}

TEST(PipelinePreparation, DestroyingItEndsTheRun) {
  PreparationRun run(std::chrono::hours(1));
  run.game.SetCommands({"hang"});
  run.preparation->Start(run.game.path(), {});
  run.game.WaitUntilHanging();
  run.preparation.reset();  // returns once the program was ended
  // The opening line and one closing line: destroying the object during a run is logged like a
  // skip by the player.
  ASSERT_EQ(run.log.size(), 2u);
  EXPECT_EQ(run.log[1].rfind("pipelines: skipped by the player after ", 0), 0u);
}

// Whether the hanging stand-in still touches its file; waits until it has stopped.
bool StopsTicking(const fs::path& alive) {
  std::string last = install_test::ReadFile(alive);
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string now = install_test::ReadFile(alive);
    if (now == last) return true;
    last = now;
  }
  // The file had changed at every reading, so the program is still running.
  return false;
}

TEST(PipelinePreparation, AKilledLauncherEndsTheRun) {
  TempFolder temp;
  FakeGameFolder game(temp.path() / "game");
  game.SetCommands({"hang"});
  // The launcher is a process of its own because it has to die without running any destructors,
  // which the test could not do to itself.
  auto launcher = larkmoor::os::ChildProcess::Start(
      LARKMOOR_FAKE_LAUNCHER, std::vector<std::string>{launcher::PathToUtf8(game.path())});
  ASSERT_TRUE(launcher);
  game.WaitUntilHanging();
  ASSERT_TRUE(launcher->Terminate(1));
  // Wait until the launcher is really gone; what happens to the program afterwards is then the
  // result of its death.
  ASSERT_TRUE(launcher->Wait(std::chrono::seconds(30)));
  EXPECT_TRUE(StopsTicking(game.path() / "fake_game_alive.txt"));
}

}  // namespace
