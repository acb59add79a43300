/*
 * Checks the launcher's run log from outside: each test lets it write into a temp folder, then
 * compares the file names and text left on disk with what is expected. The folder cases drive
 * OpenRunLog directly for run numbers and deletions, while the RunLog tests go through Start and
 * Line, including a fallback from a blocked or full launcher folder to the documents folder. One
 * test needs the process's shared log to be still unstarted. The last tests check two helpers on
 * their own, the UTF-8 encoder and the calendar arithmetic, against values worked out by hand.
 */
#include "launcher/app/run_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/os/child_process.h"
#include "platform/os/path_text.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::LogMessages;
using launcher_test::ReadFile;
using launcher_test::TempFolder;
using launcher_test::WriteFile;

// A set, because a directory is iterated in no fixed order. The folder must exist, or the iterator
// throws.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

struct FolderCase {
  const char* name;
  std::vector<std::string> existing;
  int expected_run;
  std::vector<std::string> deleted;  // of `existing`; the rest stay
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FolderCase; without it a failure would print the parameter's raw bytes.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class OpenRunLogTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(OpenRunLogTest, NumbersTheRunAndKeepsTheNewestTwenty) {
  TempFolder temp;
  const fs::path folder = temp.path() / "logs";
  // With no existing names nothing is written here, so the "empty" case also requires OpenRunLog
  // to create the folder.
  for (const std::string& name : GetParam().existing) WriteFile(folder / name, "old");

  launcher::RunLogFile opened = launcher::OpenRunLog(folder);
  ASSERT_NE(opened.file, nullptr);
  std::fclose(opened.file);
  EXPECT_EQ(opened.run, GetParam().expected_run);

  // What should remain is the old names, less the deleted ones, plus the new run's log. For
  // twenty-five runs that is 27 - 7 + 1 = 21 names: logs 7 to 26 and the dump of run 20.
  std::set<std::string> expected(GetParam().existing.begin(), GetParam().existing.end());
  for (const std::string& name : GetParam().deleted) expected.erase(name);
  char log_name[32];
  // %03d is a minimum width: run 8 gives launcher_008.log, and run 1000 gives launcher_1000.log.
  std::snprintf(log_name, sizeof(log_name), "launcher_%03d.log", GetParam().expected_run);
  expected.insert(log_name);
  EXPECT_EQ(Names(folder), expected);
}

std::vector<std::string> Logs(int first, int last) {
  std::vector<std::string> names;
  for (int i = first; i <= last; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "launcher_%03d.log", i);
    names.push_back(name);
  }
  return names;
}

// The new log counts among the twenty kept: run 26 leaves 7 to 26, so 1 to 6 go. A dump shares the
// fate of its run, so that of run 3 goes and that of run 20 stays.
FolderCase TwentyFiveRuns() {
  FolderCase c{"twenty_five_runs_and_a_dump", Logs(1, 25), 26, Logs(1, 6)};
  c.existing.push_back("launcher_020_crash.dmp");
  c.existing.push_back("launcher_003_stall.dmp");
  c.deleted.push_back("launcher_003_stall.dmp");
  return c;
}

// In the second folder only launcher_7.log sets the number, hence 8; counting launcher_12 would
// give 13. The last case has no log at all, so a dump's number must count too: 40 leads to 41.
// GoogleTest accepts only letters, digits and underscores in the case names, which must also be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Folders, OpenRunLogTest,
    ::testing::Values(FolderCase{"empty", {}, 1, {}}, TwentyFiveRuns(),
                      FolderCase{"names_that_take_no_part",
                                 {"launcher_7.log", "launcher_abc.log", "launcher_12",
                                  "launcher_0000000001.log", "launcher_.log", "notes.txt",
                                  "launcher_999999999"},
                                 8,
                                 {}},
                      FolderCase{"three_digits_grow_to_four", {"launcher_999.log"}, 1000, {}},
                      FolderCase{"nine_digits", {"launcher_000000040_hang.dmp"}, 41, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunLogTest, WritesPrefixedFlushedLinesAndKeepsLineFeedsOfTheText) {
  TempFolder temp;
  launcher::RunLog log;
  ASSERT_TRUE(log.Start(temp.path(), {}));
  EXPECT_EQ(log.run(), 1);
  EXPECT_EQ(log.folder(), temp.path() / "logs");
  // 1.25 is exact in binary, so %.1f meets a tie and rounds to the even digit: the pattern below
  // expects 1.2, not 1.3.
  log.Line("hello %s %d %.1f %%", "world", 42, 1.25);
  log.Line("two\nlines");
  // Flushed at once: readable while the log is still open.
  const std::string text = ReadFile(temp.path() / "logs" / "launcher_001.log");
  // regex_match has to cover the whole text, so a second prefix after the inner line feed, or a
  // missing final one, fails the test.
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[t\d+\] hello world 42 1\.2 %\n)"
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[t\d+\] two\nlines\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(RunLogTest, FallsBackToTheDocumentsFolderWhenLogsIsAFile) {
  TempFolder temp;
  WriteFile(temp.path() / "launcher" / "logs", "a file where the folder should be");
  const fs::path documents = temp.path() / "Documents";
  launcher::RunLog log;
  ASSERT_TRUE(log.Start(temp.path() / "launcher", documents));
  EXPECT_EQ(log.folder(), documents / "larkmoor" / "logs");
  log.Line("in the documents");
  // Exactly one line: unlike the move from a full disk, this fallback adds no notice of its own.
  EXPECT_THAT(LogMessages(documents / "larkmoor" / "logs" / "launcher_001.log"),
              ::testing::ElementsAre("in the documents"));
}

#if !defined(_WIN32)
// A folder on a tmpfs of its own that holds no more bytes: files can be made there, but nothing
// can be written into them. Mounted through the mount program (the tests run as root).
class FullFolder {
 public:
  explicit FullFolder(const fs::path& path) : path_(path) {
    fs::create_directories(path_);
    mounted_ = Run("/bin/mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", path_.string()});
    if (!mounted_) return;
    std::FILE* fill = std::fopen((path_ / "fill").c_str(), "wb");
    const std::string block(4096, 'x');
    // Each block is flushed, since fwrite alone may only reach the stdio buffer and would not show
    // that the disk is full. With 64 KiB and blocks of 4096 bytes, the loop ends after 16 blocks
    // at the latest.
    while (fill && std::fwrite(block.data(), 1, block.size(), fill) == block.size() &&
           std::fflush(fill) == 0) {
    }
    if (fill) std::fclose(fill);
  }
  ~FullFolder() {
    if (mounted_) Run("/bin/umount", {path_.string()});
  }
  bool mounted() const { return mounted_; }

 private:
  // True only if the program started, ended within 30 seconds and returned 0.
  static bool Run(const fs::path& program, const std::vector<std::string>& arguments) {
    auto child = larkmoor::os::ChildProcess::Start(program, arguments, {});
    std::uint32_t code = 1;
    return child && child->Wait(std::chrono::seconds(30), &code) && code == 0;
  }
  fs::path path_;
  bool mounted_ = false;
};

// The launcher's folder on a full disk: its log file opens but takes no line. The run's log
// moves to the Documents folder, says why, and leaves no empty file behind.
TEST(RunLogTest, AFullLauncherFolderMovesTheLogToTheDocumentsFolder) {
  TempFolder temp;
  // Declared after `temp`, so it is destroyed first and the tmpfs is unmounted before the temp
  // folder goes.
  FullFolder full(temp.path() / "launcher");
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path documents = temp.path() / "Documents";
  launcher::RunLog log;
  ASSERT_TRUE(log.Start(temp.path() / "launcher", documents));
  log.Line("first %d", 1);
  log.Line("second");
  EXPECT_EQ(log.folder(), documents / "larkmoor" / "logs");
  EXPECT_THAT(LogMessages(documents / "larkmoor" / "logs" / "launcher_001.log"),
              ::testing::ElementsAre(
                  "the log folder " + larkmoor::os::PathToUtf8(temp.path() / "launcher" / "logs") +
                      " cannot be written (is its disk full?): this run's log "
                      "is here",
                  "first 1", "second"));
  EXPECT_FALSE(fs::exists(temp.path() / "launcher" / "logs" / "launcher_001.log"));
}
#endif

TEST(RunLogTest, RunsWithoutALogWhenNeitherFolderWorks) {
  TempFolder temp;
  WriteFile(temp.path() / "launcher" / "logs", "file");
  // A file in place of the "larkmoor" folder blocks the fallback one level higher, as no "logs"
  // folder can be made below it.
  WriteFile(temp.path() / "Documents" / "larkmoor", "file");
  launcher::RunLog log;
  EXPECT_FALSE(log.Start(temp.path() / "launcher", temp.path() / "Documents"));
  EXPECT_FALSE(log.open());
  log.Line("goes nowhere %s", "at all");  // must not crash
  EXPECT_FALSE(log.WriteDump("launcher_001_stall.dmp", "stall", nullptr));
  EXPECT_FALSE(log.TryWriteRaw("nothing\n"));
}

TEST(RunLogTest, LinesOfEightThreadsNeverInterleave) {
  TempFolder temp;
  launcher::RunLog log;
  ASSERT_TRUE(log.Start(temp.path(), {}));
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string payload(150, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by copy because the loop goes on changing it; the rest can be references, as
    // the threads are joined before those variables end.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log.Line("thread %d line %d %s end", t, i, payload.c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  const std::regex line(R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\] \[t\d+\] )"
                        R"(thread (\d) line (\d+) x{150} end)");
  std::ifstream in(temp.path() / "logs" / "launcher_001.log", std::ios::binary);
  std::map<int, int> next;
  std::string last_time;
  int count = 0;
  for (std::string text; std::getline(in, text); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // Each thread's lines in its order, and the time stamps in file order.
    const int t = std::stoi(m[2]);
    // A missing map entry starts at 0, so each thread's numbers must run 0, 1, 2 and so on.
    // Together with the total of 8 * 400 = 3200 below, this shows that no line was lost or
    // doubled.
    EXPECT_EQ(std::stoi(m[3]), next[t]++);
    // Comparing as text works because the stamps have a fixed width with the largest unit first.
    // Equal stamps are allowed, and the empty first value sorts before any stamp.
    EXPECT_LE(last_time, m[1].str());
    last_time = m[1];
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(RunLogTest, ProcessLogWritesNothingBeforeItStarts) {
  // No StartLog in this test: Log must simply do nothing.
  launcher::Log("before the start %d", 1);
  // Holds only while nothing run earlier in this process has started the shared log.
  EXPECT_FALSE(launcher::TheRunLog().open());
}

TEST(Utf8FromWideTest, EncodesEveryPlane) {
  EXPECT_EQ(launcher::Utf8FromWide(L""), "");
  EXPECT_EQ(launcher::Utf8FromWide(L"Caf\u00e9 \u00d7 \u2026"),
            "Caf\xc3\xa9 \xc3\x97 \xe2\x80\xa6");
  // U+1F3B8 (a guitar) outside the basic plane: four bytes.
  EXPECT_EQ(launcher::Utf8FromWide(L"\U0001F3B8"), "\xf0\x9f\x8e\xb8");
  std::wstring lone_surrogate;
  // Only a 16-bit wchar_t, as on Windows, uses surrogate pairs. 0xD83C needs a low surrogate after
  // it; 'a' is none, so the half pair becomes U+FFFD (EF BF BD) and the 'a' is kept.
  if constexpr (sizeof(wchar_t) == 2) {
    lone_surrogate = {wchar_t(0xD83C), L'a'};
    // The expected literal is split because a hex escape takes in every hex digit that follows:
    // "\xbda" would be read as one escape.
    EXPECT_EQ(launcher::Utf8FromWide(lone_surrogate),
              "\xef\xbf\xbd"
              "a");
  }
}

TEST(CivilTimeTest, CountsTheCalendarByHand) {
  // 2024-02-29 23:59:59.999 UTC and the Unix epoch.
  const auto leap = larkmoor::os::CivilFromMilliseconds(1709251199999);
  EXPECT_EQ(leap.year, 2024);
  EXPECT_EQ(leap.month, 2u);
  EXPECT_EQ(leap.day, 29u);
  EXPECT_EQ(leap.hour, 23u);
  EXPECT_EQ(leap.minute, 59u);
  EXPECT_EQ(leap.second, 59u);
  EXPECT_EQ(leap.millisecond, 999u);
  // The day after the leap day begins one millisecond after the time above: 1709251200 / 86400 is
  // exactly 19783 days since 1970-01-01.
  EXPECT_EQ(larkmoor::os::DaysFromCivil(2024, 3, 1), 1709251200 / 86400);
  const auto epoch = larkmoor::os::CivilFromMilliseconds(0);
  EXPECT_EQ(epoch.year, 1970);
  EXPECT_EQ(epoch.month, 1u);
  EXPECT_EQ(epoch.day, 1u);
}

}  // namespace
