/*
 * Starts a small helper program as a child process and checks what it received, how it ended and
 * what it left behind. Tests hand the fixture an argument list whose first entry picks the
 * helper's mode, then judge the exit code or the files written into the fixture's folder. In
 * "record" mode the helper writes hex lines, which are parsed back into a Record for comparison
 * with what was sent. Such files are read only after the child has ended, since they may be
 * incomplete before that.
 */
#include "platform/os/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/process_image.h"
#include "tests/os/helper_program_fixture.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using larkmoor::os::ChildProcess;
using larkmoor::os::ChildProcessOptions;
using larkmoor::os::QuoteWindowsArgument;
using namespace std::chrono_literals;

// Going through u8string makes the bytes count as UTF-8; a plain narrow string would be read in
// the system's own encoding on Windows.
fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A file that cannot be opened gives an empty text, so a missing record shows up as failed
// comparisons.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Takes two digits per byte, so "c3ab" becomes the bytes C3 AB. An empty text stays empty, and a
// lone last digit is dropped.
std::string Unhex(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return text;
}

// What the helper's "record" mode wrote.
struct Record {
  std::vector<std::string> arguments;
  std::string folder;
  std::vector<std::string> environment;
  // The value of one variable; nullopt when it is not set.
  std::optional<std::string> Variable(const std::string& name) const {
    for (const std::string& entry : environment) {
      // The strict size check keeps entry[name.size()] in range, and the '=' test stops a name
      // from matching a longer one: "PATH" does not match "PATHEXT=x". A variable set to nothing
      // ("A=") gives an empty string, not nullopt.
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
          entry[name.size()] == '=') {
        return entry.substr(name.size() + 1);
      }
    }
    return std::nullopt;
  }
};

Record ReadRecord(const fs::path& path) {
  Record record;
  std::istringstream lines(ReadFile(path));
  std::string kind, hex;
  // Reading the kind stops before the blank, so getline must take the rest. Reading the hex with
  // >> would skip the line end after an empty argument and swallow the next line's kind.
  while (lines >> kind) {
    hex.clear();
    // An empty text has no hex digits: the rest of the line is empty.
    std::getline(lines, hex);
    if (!hex.empty() && hex[0] == ' ') hex.erase(0, 1);
    const std::string text = Unhex(hex);
    if (kind == "arg") record.arguments.push_back(text);
    if (kind == "folder") record.folder = text;
    if (kind == "env") record.environment.push_back(text);
  }
  return record;
}

// Changes the environment of the test process itself, which its children then inherit.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

class ChildProcessTest : public HelperProgramTest {
 protected:
  ChildProcessTest() : HelperProgramTest("larkmoor_child_") {}

  // A failed start is recorded with its reason but does not stop the test: the result is then
  // null, so callers check it before use.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments,
                                      const ChildProcessOptions& options = {}) {
    std::string error;
    auto child = ChildProcess::Start(helper_, arguments, options, &error);
    EXPECT_TRUE(child) << error;
    return child;
  }

  // Runs the helper to its end; its exit code.
  std::uint32_t Run(std::vector<std::string> arguments, const ChildProcessOptions& options = {}) {
    auto child = Start(std::move(arguments), options);
    // A start value that no test here expects, so a child that never started cannot pass for one
    // that ended well.
    std::uint32_t code = 0xFFFFFFFF;
    if (child) {
      EXPECT_TRUE(child->Wait(30s, &code));
    }
    return code;
  }
};

// Quotes are added only for an empty argument or one with a blank, tab or quote in it. Backslashes
// matter only before a quote: two before an inner quote become four, plus one to escape the quote,
// making five; one before the closing quote becomes two.
TEST(QuoteWindowsArgumentTest, FollowsTheCommandLineToArgvRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\folder\\", "C:\\folder\\"},              // no blank: backslashes stay literal
      {"C:\\my folder\\", "\"C:\\my folder\\\\\""},  // doubled before the closing quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},            // two backslashes and a quote
      {"a\\b c", "\"a\\b c\""},                      // backslashes before others: literal
      {"$(x);|&", "$(x);|&"},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(QuoteWindowsArgument(argument), quoted) << argument;
  }
}

TEST_F(ChildProcessTest, ArgumentsArriveLiterally) {
  // The whole list is compared, so order and count matter too. The empty text stands both in the
  // middle and at the end, where losing it would shorten the list.
  const std::vector<std::string> tricky = {
      "two words",
      "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC",  // non-ASCII
      "\"quoted\"",
      "a\\\"b",
      "a\\\\\"b c",
      "trailing\\",
      "blank and trailing\\\\",
      "$(x)",
      "`x`",
      ";",
      "|",
      "&& echo no",
      "",
      "  ",
      "*",
      "%PATH%",
      "tab\tand\nnewline",
      "",
  };
  std::vector<std::string> arguments = {"record", Utf8(folder_ / "record.txt")};
  arguments.insert(arguments.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(Run(arguments), 0u);
  EXPECT_EQ(ReadRecord(folder_ / "record.txt").arguments, tricky);
}

TEST_F(ChildProcessTest, RunsInTheGivenFolderWithTheGivenVariables) {
  // Both are set before the start so that the child would inherit them: one must come through
  // untouched, the other must be removed by the empty value in the options.
  SetVariable("LARKMOOR_CHILD_KEPT", "kept");
  SetVariable("LARKMOOR_CHILD_UNSET", "present");
  const fs::path work = folder_ / Utf8Path("work f\xC3\xB6lder");
  fs::create_directories(work);
  ChildProcessOptions options;
  options.working_folder = work;
  options.environment = {{"LARKMOOR_CHILD_SET", "a value; with $(x) \xC3\xA9"},
                         {"LARKMOOR_CHILD_UNSET", ""}};
  EXPECT_EQ(Run({"record", Utf8(folder_ / "record.txt")}, options), 0u);
  const Record record = ReadRecord(folder_ / "record.txt");
  // Compares the folders themselves, not their spelling, which may differ for the same folder, for
  // instance through a symbolic link.
  EXPECT_TRUE(fs::equivalent(Utf8Path(record.folder), work)) << record.folder;
  EXPECT_EQ(record.Variable("LARKMOOR_CHILD_SET"), "a value; with $(x) \xC3\xA9");
  EXPECT_EQ(record.Variable("LARKMOOR_CHILD_KEPT"), "kept");
  EXPECT_EQ(record.Variable("LARKMOOR_CHILD_UNSET"), std::nullopt);

  // Without a folder the child starts in ours.
  EXPECT_EQ(Run({"record", Utf8(folder_ / "here.txt")}), 0u);
  EXPECT_TRUE(
      fs::equivalent(Utf8Path(ReadRecord(folder_ / "here.txt").folder), fs::current_path()));
}

TEST_F(ChildProcessTest, ReportsTheExitCode) {
  // 255 is the largest code that fits the eight bits a POSIX exit status keeps.
  for (const std::uint32_t code : {0u, 1u, 3u, 42u, 255u}) {
    EXPECT_EQ(Run({"exit", std::to_string(code)}), code);
  }
}

TEST_F(ChildProcessTest, WaitTimesOutAndTerminateEndsTheChild) {
  for (const bool tied : {false, true}) {
    ChildProcessOptions options;
    options.tied_to_launcher = tied;
    auto child = Start({"sleep", "60000"}, options);
    ASSERT_TRUE(child);
    EXPECT_NE(child->id(), 0u);
    // A wait that times out must leave the child running and the object usable; the one with 0 ms
    // only polls.
    EXPECT_FALSE(child->Wait(50ms));
    EXPECT_FALSE(child->Wait(0ms));
    EXPECT_TRUE(child->Terminate(7));
    std::uint32_t code = 0;
    EXPECT_TRUE(child->Wait(std::nullopt, &code));
#if defined(_WIN32)
    EXPECT_EQ(code, 7u);
#else
    // Ending by a signal is reported as 128 plus its number, here 137, so the 7 given to Terminate
    // does not appear.
    EXPECT_EQ(code, 128u + 9u);  // SIGKILL
#endif
    EXPECT_TRUE(child->Terminate(7)) << "an ended child counts as ended";
    // The exit code must still be available after an earlier Wait has already delivered it.
    EXPECT_TRUE(child->Wait(0ms, &code));
  }
}

TEST_F(ChildProcessTest, SuspendedChildRunsOnlyOnceResumed) {
  for (const bool tied : {false, true}) {
    const fs::path record = folder_ / (tied ? "tied.txt" : "plain.txt");
    ChildProcessOptions options;
    options.suspended = true;
    options.tied_to_launcher = tied;
    auto child = Start({"record", Utf8(record)}, options);
    ASSERT_TRUE(child);
    // Running freely, the helper would write its record and end; the timeout together with the
    // missing file shows that it has not begun.
    EXPECT_FALSE(child->Wait(200ms));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(child->Resume());
    EXPECT_FALSE(child->Resume()) << "already running";
    std::uint32_t code = 1;
    EXPECT_TRUE(child->Wait(30s, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(fs::exists(record));
  }
  // A child that was never suspended has nothing to resume.
  auto running = Start({"exit", "0"});
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->Resume());
  EXPECT_TRUE(running->Wait(30s));
}

TEST_F(ChildProcessTest, OutputFileTakesStdoutAndStderrAndNothingElseIsInherited) {
  const fs::path output = folder_ / "output.txt";
  std::ofstream(output) << "old content that must go away, longer than the new one\n";
#if !defined(_WIN32)
  // A descriptor the launcher holds open without close-on-exec stays ours.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
#endif
  ChildProcessOptions options;
  options.output_file = output;
  EXPECT_EQ(Run({"print"}, options), 0u);
#if !defined(_WIN32)
  ::close(leaked);
#endif
  const std::string text = ReadFile(output);
  EXPECT_NE(text.find("to stdout"), std::string::npos) << text;
  EXPECT_NE(text.find("to stderr"), std::string::npos) << text;
  // The helper counts open descriptors from 3 to 1023, so the one opened above would raise this
  // number if it were passed on. On Windows it counts nothing and prints 0.
  EXPECT_NE(text.find("inherited descriptors: 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("old content"), std::string::npos) << text;
  // With no output file the child writes to the null device.
  EXPECT_EQ(Run({"print"}), 0u);
}

TEST_F(ChildProcessTest, FailuresAreReportedWithAReason) {
  // A suspended start must report the missing program at once, not later at Resume.
  for (const bool suspended : {false, true}) {
    ChildProcessOptions options;
    options.suspended = suspended;
    std::string error;
    EXPECT_EQ(ChildProcess::Start(folder_ / "missing_program", {}, options, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  // An output file where a folder stands, and a working folder that is a file.
  ChildProcessOptions options;
  options.output_file = folder_;
  std::string error;
  const std::string arguments[] = {"exit", "0"};
  EXPECT_EQ(ChildProcess::Start(helper_, arguments, options, &error), nullptr);
  EXPECT_FALSE(error.empty());
  std::ofstream(folder_ / "a_file") << "x";
  // Drops the bad output file, so that the working folder is the only possible cause of the next
  // failure; clearing the error likewise keeps the old reason from satisfying the last check.
  options = {};
  options.working_folder = folder_ / "a_file";
  error.clear();
  EXPECT_EQ(ChildProcess::Start(helper_, arguments, options, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST_F(ChildProcessTest, TiedChildEndsWithItsLauncher) {
  // The helper starts a tied heartbeat of its own and ends; the heartbeat must stop with it.
  const fs::path beats = folder_ / "beats.txt";
  // The launcher waits up to 5 s for the file to appear before it ends, so the file normally
  // exists once Run returns.
  EXPECT_EQ(Run({"launch-tied", Utf8(beats)}), 0u);
  ASSERT_TRUE(fs::exists(beats));
  // The first pause lets the heartbeat end and its last write land. It would otherwise add a line
  // about every 20 ms for some 10 s, so the second pause would see around 15 more lines.
  std::this_thread::sleep_for(300ms);
  const auto settled = fs::file_size(beats);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fs::file_size(beats), settled) << "the heartbeat outlived its launcher";
}

}  // namespace
