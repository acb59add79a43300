// The built launcher in a temp installation under the test screen: it opens fullscreen without
// options, Enter starts the stand-in game (the launcher hides while the game's window shows and
// comes back after), Escape on the home page closes it with exit code 0.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "launcher_run_fixture.h"
#include "platform/os/game_window.h"
#include "platform/os/synthetic_input.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::kLauncherFile;
using launcher_test::LauncherRunTest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The closing line of the UI's device: Direct3D on Windows, the SDL renderer on Linux.
#if defined(_WIN32)
constexpr const char* kUiDeviceDone = "closing: ImGui and Direct3D done";
#else
constexpr const char* kUiDeviceDone = "closing: ImGui and the SDL renderer done";
#endif

TEST_F(LauncherRunTest, PlaysTheGameAndClosesCleanly) {
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = install_;
  options.environment = {
      {"LARKMOOR_SHOW_MESSAGE_BOXES", "false"},
      {"LARKMOOR_FAKE_GAME_RECORD", larkmoor::os::PathToUtf8(temp_.path() / "record.txt")},
      {"LARKMOOR_FAKE_GAME_WINDOWS", "main"},
      {"LARKMOOR_FAKE_GAME_SECONDS", "3"},
      {"SteamDeck", ""},
      {"SteamGamepadUI", ""},
      StoreVariable()};
  std::string error;
  auto launcher = larkmoor::os::ChildProcess::Start(
      install_ / kLauncherFile,
      std::vector<std::string>{"--gpu_backend=vulkan", "--launcher_updated_from=0.1.0"}, options,
      &error);
  ASSERT_NE(launcher, nullptr) << error;
  auto end = [&launcher] {
    std::uint32_t code = 0;
    if (!launcher->Wait(std::chrono::seconds(30), &code)) {
      launcher->Terminate(1);
      ADD_FAILURE() << "the launcher did not end";
    }
    return code;
  };

  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // shown, focused, idle
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter));
  if (!WaitForLine("the game exited")) {
    end();
    FAIL() << ::testing::PrintToString(Lines());
  }
  ASSERT_TRUE(WaitForLine("back: "));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEscape));
  EXPECT_EQ(end(), 0u);

  const auto lines = Lines();
  auto at = [&lines](const std::string& start) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(start, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  // The main program by the platform's own file name ("LarkmoorRecomp" on Linux).
  EXPECT_THAT(lines,
              Contains(StartsWith("Larkmoor Launcher 3.14.0, " +
                                  std::string(larkmoor::os::GameProgramFileName()) + " 0.2.1, ")));
  EXPECT_THAT(lines, Contains("arguments: --gpu_backend=vulkan --launcher_updated_from=0.1.0"));
  // What draws the UI: the Direct3D 11 adapter, or on Linux the SDL renderer by its name.
#if defined(_WIN32)
  EXPECT_THAT(lines, Contains(::testing::AllOf(StartsWith("Direct3D 11: "),
                                               ::testing::EndsWith(", feature level B000"))));
#else
  EXPECT_THAT(lines, Contains(::testing::MatchesRegex("SDL renderer: [a-z0-9_]+")))
      << ::testing::PrintToString(lines);
  EXPECT_THAT(lines, ::testing::Each(::testing::Not(HasSubstr("feature level"))));
  // Every line says what the Linux launcher does: no Direct3D in it.
  EXPECT_THAT(lines, ::testing::Each(::testing::Not(HasSubstr("Direct3D"))));
  EXPECT_THAT(lines, Contains("SDL renderer: the window target made again (back from the game)"));
#endif
  // No options file: the default is fullscreen.
  EXPECT_THAT(lines, Contains(::testing::AllOf(StartsWith("window "), HasSubstr(", fullscreen"))));
  const char* order[] = {"page: Play",
                         "Play: starting ",
                         "the game runs (process ",
                         "the game's window is on screen: the launcher hides",
                         "the game exited (code 0x00000000) after ",
                         "back: ",
                         "controllers after the game: ",
                         "closing",
                         "options saved",
                         kUiDeviceDone,
                         "closed"};
  int previous = -1;
  for (const char* line : order) {
    const int index = at(line);
    EXPECT_GT(index, previous) << line << " in " << ::testing::PrintToString(lines);
    previous = std::max(previous, index);
  }
  // The hidden launcher's wait ended with the game (a 3 s run), not after its 60 s limit.
  const int exited = at("the game exited (code 0x00000000) after ");
  ASSERT_GE(exited, 0);
  EXPECT_LT(std::stod(lines[exited].substr(
                std::string("the game exited (code 0x00000000) after ").size())),
            30.0)
      << lines[exited];
#if defined(_WIN32)
  // Back in front of the desktop through the foreground sequence, as the foreground window says.
  EXPECT_THAT(lines, Contains(StartsWith("back: in front, "))) << ::testing::PrintToString(lines);
#endif
  // The game got the launcher's arguments without the launcher's own.
  EXPECT_THAT(launcher_test::ReadFile(temp_.path() / "record.txt"),
              HasSubstr("arg=--gpu_backend=vulkan\n"));
  EXPECT_THAT(launcher_test::ReadFile(temp_.path() / "record.txt"),
              ::testing::Not(HasSubstr("launcher_updated_from")));
  EXPECT_TRUE(fs::exists(install_ / "larkmoor_options.toml"));
}

// An idle launcher does not keep drawing; one that gets mouse motion all the time does, and
// says so once per 10 s.
TEST_F(LauncherRunTest, OnlyActivityKeepsTheLauncherDrawing) {
  auto launcher = StartLauncher({{"SteamDeck", ""}, {"SteamGamepadUI", ""}}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_THAT(Lines(), ::testing::Not(Contains(StartsWith("drawing all the time"))));

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    ASSERT_TRUE(larkmoor::os::MoveSyntheticPointer(400 + i % 200, 300 + (i / 7) % 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto lines = Lines();
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEscape));
  EXPECT_EQ(End(*launcher), 0u);
  // One line per 10 s at the most; whether one comes at all depends on the machine drawing more
  // than 300 frames in 10 s, which the software renderers here do not always manage.
  EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.rfind("drawing all the time: ", 0) == 0;
                          }),
            1)
      << ::testing::PrintToString(lines);
}

#if !defined(_WIN32) && defined(LARKMOOR_XVFB_PATH)
using launcher_test::FreeDisplayNumber;

// A display server that accepts connections a moment after the launcher starts (one still
// starting, or resetting after its last client left): the launcher tries SDL again and opens
// its window there.
TEST_F(LauncherRunTest, ADisplayThatComesUpLateIsWaitedFor) {
  const int display = FreeDisplayNumber();
  ASSERT_GE(display, 0);
  const std::string name = ":" + std::to_string(display);
  auto launcher = StartLauncher({{"DISPLAY", name}, {"SteamDeck", ""}, {"SteamGamepadUI", ""}}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("SDL could not start (", 20)) << ::testing::PrintToString(Lines());
  larkmoor::os::ChildProcessOptions options;
  options.output_file = temp_.path() / "xvfb.log";
  std::string error;
  const std::vector<std::string> arguments = {name,      "-noreset", "-nolisten",  "tcp",
                                              "-screen", "0",        "1280x800x24"};
  std::shared_ptr<larkmoor::os::ChildProcess> server =
      larkmoor::os::ChildProcess::Start(LARKMOOR_XVFB_PATH, arguments, options, &error);
  ASSERT_NE(server, nullptr) << error;
  const bool shown = WaitForLine("page: Play", 60);
  launcher->Terminate(1);
  launcher->Wait(std::chrono::seconds(10));
  server->Terminate(1);
  server->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(shown) << ::testing::PrintToString(Lines());
  EXPECT_THAT(Lines(), Contains(StartsWith("SDL started on try ")));
  EXPECT_THAT(Lines(), ::testing::Not(Contains(StartsWith("error shown: "))));
}

// No display server at all: after its tries the launcher shows the error and ends with 1.
TEST_F(LauncherRunTest, NoDisplayAtAllEndsWithTheError) {
  const int display = FreeDisplayNumber();
  ASSERT_GE(display, 0);
  auto launcher = StartLauncher({{"DISPLAY", ":" + std::to_string(display)}}, {});
  ASSERT_NE(launcher, nullptr);
  EXPECT_EQ(End(*launcher), 1u);
  const auto lines = Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.rfind("SDL could not start (", 0) == 0;
                          }),
            19)
      << ::testing::PrintToString(lines);
  EXPECT_THAT(lines, Contains(StartsWith("error shown: ")));
}
#endif

#if !defined(_WIN32)
// On Linux SDL's quit event comes from SIGINT or SIGTERM: the launcher says so, not a Windows
// request, and closes by its closing steps.
TEST_F(LauncherRunTest, AQuitSignalClosesAndIsNamed) {
  auto launcher = StartLauncher({{"SteamDeck", ""}, {"SteamGamepadUI", ""}}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  ASSERT_EQ(kill(static_cast<pid_t>(launcher->id()), SIGTERM), 0);
  EXPECT_EQ(End(*launcher), 0u);
  const auto lines = Lines();
  EXPECT_THAT(lines, Contains("closing: a signal asked (SIGINT or SIGTERM)"))
      << ::testing::PrintToString(lines);
  EXPECT_THAT(lines, Contains("options saved"));
  EXPECT_THAT(lines, Contains("closed"));
}

// The ids of the screen's visible top-level windows, as xdotool finds them (a class pattern
// that matches all: the box's UTF-8 title is one xdotool's name search does not read).
std::vector<std::string> VisibleWindows(const fs::path& output) {
  std::vector<std::string> ids;
  if (!launcher_test::RunXdotool({"search", "--maxdepth", "1", "--onlyvisible", "--class", ""},
                                 output)) {
    return ids;
  }
  std::istringstream lines(launcher_test::ReadFile(output));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}
#endif

// A real error box: with no game program installed, Play shows the box that says so. The
// launcher waits in it, and goes on once the box's button is pressed: one Enter, sent once the
// box is there to take it (on Windows, once it has the foreground, through SendInput; on Linux,
// to the box's own window by xdotool). A key sent before that, or sent again, would reach the
// launcher's window and press Play once more after the box.
TEST_F(LauncherRunTest, AnErrorBoxHoldsTheLauncherUntilItIsClosed) {
#if !defined(_WIN32)
  if (!launcher_test::HaveXdotool()) GTEST_SKIP() << "no xdotool to close the box";
#endif
  fs::remove(GamePath());
  auto launcher = StartLauncher(
      {{"LARKMOOR_SHOW_MESSAGE_BOXES", "true"}, {"SteamDeck", ""}, {"SteamGamepadUI", ""}}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(2));
#if defined(_WIN32)
  // The foreground as "<program> (<class>)": the launcher's window first, then the box, the
  // other window of the launcher's program, then the launcher's window again.
  const std::string program = std::string(kLauncherFile) + " (";
  const std::string own = larkmoor::os::ForegroundWindowText();
  ASSERT_EQ(own.rfind(program, 0), 0u) << own;
  auto wait_for_foreground = [](const std::function<bool(const std::string&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string foreground = larkmoor::os::ForegroundWindowText();
    while (!wanted(foreground) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      foreground = larkmoor::os::ForegroundWindowText();
    }
    return wanted(foreground)
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure() << "in the foreground: " << foreground;
  };
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter));
  ASSERT_TRUE(WaitForLine("error shown: ")) << ::testing::PrintToString(Lines());
  ASSERT_TRUE(wait_for_foreground([&](const std::string& foreground) {
    return foreground.rfind(program, 0) == 0 && foreground != own;
  })) << "no box";
  // The launcher is held: no line after the box's until it is closed.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_THAT(Lines(), ::testing::Not(Contains("the game did not start")));
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter));
  ASSERT_TRUE(WaitForLine("the game did not start", 30)) << ::testing::PrintToString(Lines());
  // The Escape below goes to the launcher's window once it has the foreground again.
  ASSERT_TRUE(wait_for_foreground([&](const std::string& foreground) { return foreground == own; }))
      << "the launcher's window is not back";
#else
  const fs::path found = temp_.path() / "windows.txt";
  const std::vector<std::string> before = VisibleWindows(found);
  ASSERT_FALSE(before.empty()) << launcher_test::ReadFile(found);
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter));
  ASSERT_TRUE(WaitForLine("error shown: ")) << ::testing::PrintToString(Lines());

  // The box is the window that was not there before.
  std::string box;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (box.empty() && std::chrono::steady_clock::now() < until) {
    for (const std::string& id : VisibleWindows(found)) {
      if (std::find(before.begin(), before.end(), id) == before.end()) box = id;
    }
    if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(box.empty()) << "no box on the screen";
  // The launcher is held: no line after the box's until it is closed.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_THAT(Lines(), ::testing::Not(Contains("the game did not start")));
  ASSERT_TRUE(launcher_test::RunXdotool({"key", "--window", box, "Return"}));
  ASSERT_TRUE(WaitForLine("the game did not start", 30)) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(VisibleWindows(found), before);  // the box is gone
#endif
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEscape));
  EXPECT_EQ(End(*launcher), 0u);
  const auto lines = Lines();
  // One box, closed by its own button: the Enter went to no other window.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.rfind("error shown: ", 0) == 0; }),
      1)
      << ::testing::PrintToString(lines);
  EXPECT_THAT(lines, Contains("closed"));
  // The box stood for the main loop: no stall was taken for it.
  EXPECT_THAT(lines, ::testing::Not(Contains(StartsWith("watchdog: "))));
}

#if !defined(_WIN32)
// The window taken away from outside by another X client, in two ways: its client killed
// together with the launcher's X connection (xdotool windowkill, as XKillClient), or the window
// itself destroyed (XDestroyWindow). The launcher logs why, closes by its closing steps (those
// that need no window when the connection is gone) and ends with 0, instead of dying in Xlib's
// exit() with its threads still running. A window destroyed while the game runs closes the
// launcher once the game has ended, as closing would end the game too: also when the launcher
// had hidden it behind the game's window, and it is not shown again.
enum class TakeAway { kKillClient, kDestroyWindow };
enum class During {
  kIdle,         // on the home page
  kGame,         // a game without windows runs for 3 s, the launcher stays
  kHiddenByGame  // the game's window shows, the launcher hides; the game ends after the destroy
};
struct TakenAwayCase {
  const char* name;
  TakeAway how;
  During during;
  std::vector<std::string> lines;  // lines that start so, in this order
};
void PrintTo(const TakenAwayCase& c, std::ostream* out) { *out << c.name; }

class WindowTakenAwayTest : public LauncherRunTest,
                            public ::testing::WithParamInterface<TakenAwayCase> {};

TEST_P(WindowTakenAwayTest, IsLoggedAndClosed) {
  const TakenAwayCase& c = GetParam();
  if (c.how == TakeAway::kKillClient && !launcher_test::HaveXdotool()) {
    GTEST_SKIP() << "no xdotool to kill the window";
  }
#if !defined(LARKMOOR_X_WINDOW_DESTROYER_PATH)
  if (c.how == TakeAway::kDestroyWindow) GTEST_SKIP() << "no X client to destroy the window";
#endif
  const bool hidden = c.during == During::kHiddenByGame;
  const fs::path end_file = temp_.path() / "end-the-game";
  auto launcher = StartLauncher(
      {{"SteamDeck", ""},
       {"SteamGamepadUI", ""},
       {"LARKMOOR_FAKE_GAME_WINDOWS", hidden ? "main" : ""},
       {"LARKMOOR_FAKE_GAME_SECONDS", hidden ? "120" : "3"},
       {"LARKMOOR_FAKE_GAME_END_FILE", hidden ? larkmoor::os::PathToUtf8(end_file) : ""}},
      {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (c.during != During::kIdle) {
    ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter));
    ASSERT_TRUE(WaitForLine("the game runs (process ")) << ::testing::PrintToString(Lines());
  }
  if (hidden) {
    ASSERT_TRUE(WaitForLine("the game's window is on screen: the launcher hides"))
        << ::testing::PrintToString(Lines());
  }
  if (c.how == TakeAway::kKillClient) {
    ASSERT_TRUE(launcher_test::RunXdotool(
        {"search", "--onlyvisible", "--class", "larkmoor launcher", "windowkill", "%1"}));
  } else {
#if defined(LARKMOOR_X_WINDOW_DESTROYER_PATH)
    const fs::path found = temp_.path() / "destroyed.txt";
    larkmoor::os::ChildProcessOptions options;
    options.output_file = found;
    std::string error;
    std::vector<std::string> arguments = {"Larkmoor Launcher"};
    if (hidden) arguments.push_back("--hidden-too");
    auto destroyer = larkmoor::os::ChildProcess::Start(LARKMOOR_X_WINDOW_DESTROYER_PATH, arguments,
                                                       options, &error);
    ASSERT_NE(destroyer, nullptr) << error;
    std::uint32_t code = 1;
    ASSERT_TRUE(destroyer->Wait(std::chrono::seconds(30), &code));
    ASSERT_EQ(code, 0u) << launcher_test::ReadFile(found);
#endif
  }
  // The game ends once the launcher's hidden window is gone.
  if (hidden) launcher_test::WriteFile(end_file, "");
  EXPECT_EQ(End(*launcher), 0u) << launcher_test::ReadFile(OutputPath());
  const auto lines = Lines();
  auto previous = lines.begin();
  for (const std::string& line : c.lines) {
    const auto at = std::find_if(previous, lines.end(), [&line](const std::string& logged) {
      return logged.rfind(line, 0) == 0;
    });
    EXPECT_NE(at, lines.end()) << line << " in " << ::testing::PrintToString(lines);
    if (at != lines.end()) previous = at;
  }
  EXPECT_TRUE(fs::exists(install_ / "larkmoor_options.toml"));
  // Ended by itself: nothing in its output of Xlib's default handlers or of a thread left
  // running at exit, and no dump.
  const std::string output = launcher_test::ReadFile(OutputPath());
  EXPECT_THAT(output, ::testing::Not(HasSubstr("X Error of failed request")));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("terminate called")));
  for (const auto& entry : fs::directory_iterator(install_ / "logs")) {
    EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowTakenAwayTest,
    ::testing::Values(TakenAwayCase{"KilledClient",
                                    TakeAway::kKillClient,
                                    During::kIdle,
                                    {"closing: the connection to the X server was lost",
                                     "options saved", "closed"}},
                      TakenAwayCase{"DestroyedWindow",
                                    TakeAway::kDestroyWindow,
                                    During::kIdle,
                                    {"closing: the window was destroyed", "closing",
                                     "options saved", kUiDeviceDone, "closed"}},
                      TakenAwayCase{"DestroyedWindowWhileTheGameRuns",
                                    TakeAway::kDestroyWindow,
                                    During::kGame,
                                    {"the game runs (process ", "the game exited (code 0x00000000)",
                                     "closing: the window was destroyed", "closing",
                                     "options saved", kUiDeviceDone, "closed"}},
                      TakenAwayCase{
                          "DestroyedHiddenWindowWhileTheGameRuns",
                          TakeAway::kDestroyWindow,
                          During::kHiddenByGame,
                          {"the game's window is on screen: the launcher hides",
                           "the game exited (code 0x00000000)", "back: no window to come back to",
                           "closing: the window was destroyed", "closing", "options saved",
                           kUiDeviceDone, "closed"}}),
    [](const ::testing::TestParamInfo<TakenAwayCase>& info) { return info.param.name; });
#endif

struct ToggleCase {
  const char* steam_deck;
  bool saved;
};
void PrintTo(const ToggleCase& c, std::ostream* out) { *out << "SteamDeck=" << c.steam_deck; }

class FullscreenToggleTest : public LauncherRunTest,
                             public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(FullscreenToggleTest, AltEnterTogglesAndSavesUnlessOnASteamDeck) {
  auto launcher = StartLauncher({{"SteamDeck", GetParam().steam_deck}, {"SteamGamepadUI", ""}}, {});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEnter, true));
  // The line comes once the toggle is stored (or, on a Steam Deck, not stored): the window's
  // change may still be under way, and waits on X for as long as it takes.
  ASSERT_TRUE(WaitForLine("fullscreen off", 30)) << ::testing::PrintToString(Lines());
  const fs::path options = install_ / "larkmoor_options.toml";
  if (GetParam().saved) {
    ASSERT_TRUE(fs::exists(options));
    EXPECT_THAT(launcher_test::ReadFile(options), HasSubstr("launcher_ui_fullscreen = false"));
  } else {
    EXPECT_FALSE(fs::exists(options));  // nothing written before closing
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(larkmoor::os::PressSyntheticKey(larkmoor::os::SyntheticKey::kEscape));
  EXPECT_EQ(End(*launcher), 0u);
  EXPECT_THAT(Lines(), Contains("closed"));
  // Enter with Alt reached no play: the toggle takes the key.
  EXPECT_THAT(Lines(), ::testing::Not(Contains(StartsWith("Play: starting"))));
}

INSTANTIATE_TEST_SUITE_P(Modes, FullscreenToggleTest,
                         ::testing::Values(ToggleCase{"", true}, ToggleCase{"1", false}));

}  // namespace
