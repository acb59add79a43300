// Closing the built launcher while its update check waits on a server that accepts the request
// and never answers (a player offline behind a silent network): the closing cancels the check,
// ends with exit code 0 and leaves no dump of a slow closing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run_fixture.h"
#include "platform/os/synthetic_input.h"
#include "support/silent_server.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::LauncherRunTest;
using ::testing::Contains;
using ::testing::Each;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(LauncherRunTest, ClosingCancelsAnUpdateCheckThatASilentServerHolds) {
  // The server holds the connection for less than the check's receive time-out (60 s): a
  // connection the launcher closes before the hold ends was ended by the cancel.
  update_test::SilentServer server(std::chrono::seconds(45));
  auto launcher = StartLauncher({{"SteamDeck", ""}, {"SteamGamepadUI", ""}},
                                {"--launcher_update_url=" + server.Url("/releases")});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  ASSERT_TRUE(server.WaitForRequests(1)) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // shown, focused
  // Escape on the home page closes the launcher. A key sent before the window has the keyboard
  // focus is lost: it is sent again while no closing has begun.
  bool closing = false;
  for (int attempt = 0; attempt < 6 && !closing; ++attempt) {
    ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEscape));
    closing = WaitForLine("closing", 5);
  }
  ASSERT_TRUE(closing) << ::testing::PrintToString(Lines());
  std::uint32_t code = 1;
  // Bounded against a hang only: the closing waits for nothing.
  ASSERT_TRUE(launcher->Wait(std::chrono::seconds(120), &code)) << "the launcher did not end";
  EXPECT_EQ(code, 0u);

  const std::vector<std::string> lines = Lines();
  EXPECT_THAT(lines, Contains("closing: cancelling the update check"))
      << ::testing::PrintToString(lines);
  EXPECT_THAT(lines, Contains("closed"));
  EXPECT_THAT(lines, Each(Not(StartsWith("watchdog: still closing"))))
      << ::testing::PrintToString(lines);
  for (const auto& entry : fs::directory_iterator(install_ / "logs")) {
    EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();
  }
  ASSERT_TRUE(server.WaitForEnds(1));
  EXPECT_EQ(server.closed_by_client(), 1);
  EXPECT_EQ(server.closed_by_server(), 0);
}

}  // namespace
