// The update tests' web server as their CTest fixture starts it (a Linux program, so in the
// Linux lane only): as a daemon it serves for as long as the process that started it runs,
// with no end of its own, and ends with that process, taking its ports file along, so that no
// test of a later run reads the ports of a server that is gone.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/update/http.h"
#include "platform/os/child_process.h"
#include "support/update_test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A process that has ended but was not reaped yet (its parent is gone, and whoever reaps for
// it may be slow) counts as ended.
bool Runs(pid_t pid) {
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z';
}

// Waits for `done`; false after `seconds`, a bound against a hang only.
template <typename Done>
bool WaitFor(Done done, int seconds = 120) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(UpdateTestServer, ADaemonServesWhileItsStarterRunsAndEndsWithIt) {
  update_test::TempDir dir("server-life");
  const fs::path state = dir.path() / "state";
  const fs::path started = dir.path() / "started";
  // The starter stands in for CTest: it runs the daemon's start, notes that the start has
  // returned, and stays until the test ends it.
  const std::vector<std::string> arguments = {
      "-c",
      "\"$0\" --daemon --root \"$1\" --state \"$2\" && : > \"$3\" && exec sleep 100000",
      LARKMOOR_UPDATE_SERVER_PROGRAM,
      (dir.path() / "root").string(),
      state.string(),
      started.string()};
  std::string error;
  auto starter = larkmoor::os::ChildProcess::Start("/bin/sh", arguments, {}, &error);
  ASSERT_NE(starter, nullptr) << error;
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(started) || starter->Wait(std::chrono::seconds(0)); }));
  ASSERT_TRUE(fs::exists(started)) << "the start failed";

  // Once the start has returned, every port listens.
  const std::string ports = ReadText(state / "ports.txt");
  const size_t http = ports.find("http=");
  ASSERT_NE(http, std::string::npos) << ports;
  const int port = std::stoi(ports.substr(http + 5));
  const std::string echo = "http://127.0.0.1:" + std::to_string(port) + "/echo";
  EXPECT_EQ(HttpGet(echo, nullptr, 65536).status, 200);
  const pid_t server = std::stoi(ReadText(state / "pid"));
  ASSERT_GT(server, 0);
  EXPECT_TRUE(Runs(server));

  // The starter ends (as CTest does at the end of its run, or when it is killed): the server
  // goes too, with its ports file and its pid file.
  starter->Terminate(1);
  EXPECT_TRUE(starter->Wait(std::chrono::seconds(60)));
  EXPECT_TRUE(WaitFor([&] { return !Runs(server); })) << "the server outlived its starter";
  EXPECT_FALSE(fs::exists(state / "ports.txt"));
  EXPECT_FALSE(fs::exists(state / "pid"));
  EXPECT_EQ(HttpGet(echo, nullptr, 65536).status, 0);
  if (Runs(server)) kill(server, SIGTERM);
}

}  // namespace
}  // namespace launcher
#endif
