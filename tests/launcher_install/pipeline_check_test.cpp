// The pipeline preparation check on stamps the tests write: each reason for a run with its log
// line, and the stamps that need none.
#include "launcher/install/pipeline_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/install/user_data.h"
#include "platform/os/file_time.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using install_test::TempFolder;

// The bytes count upwards, so a swapped or skipped byte would show in the expected text.
const uint8_t kUuidA[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Bytes above 0x7F at both ends check that each prints as exactly two digits, without sign
// extension.
const uint8_t kUuidB[16] = {0xFF, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0};
const std::string kGpuA = launcher::DriverIdentity(0x10de, 0x2204, 0x12345678, kUuidA);
const std::string kGpuB = launcher::DriverIdentity(0x1002, 0x73bf, 0x00000001, kUuidB);

TEST(PipelineStamp, DriverIdentityText) {
  EXPECT_EQ(kGpuA, "10de 2204 12345678 000102030405060708090a0b0c0d0e0f");
  // The driver version 1 keeps its leading zeros and prints as 00000001.
  EXPECT_EQ(kGpuB, "1002 73bf 00000001 ffee00000000000000000000000000a0");
}

TEST(PipelineStamp, Paths) {
  TempFolder temp;
  EXPECT_EQ(launcher::PipelineListPath(temp.path()), temp.path() / "5A3C17E2.pipelines.list");
  EXPECT_EQ(launcher::PipelineCacheFolder(temp.path()),
            temp.path() / "userdata" / "cache" / "dudovu_z_orovorad");
}

// A game folder with the program, a library and the pipeline list, and a stamp written for it.
class StampFixture {
 public:
  StampFixture() {
    install_test::WriteFile(game() / "LarkmoorRecomp", "program");
    install_test::WriteFile(game() / "rexgpu.dll", "library");
    // A blank in both the folder and the file name checks that a stamp line takes everything after
    // the time as the name.
    install_test::WriteFile(game() / "with blanks" / "a file.bin", "blank name");
    // The list is what makes the check look at the stamp at all; the test that expects nothing to
    // prepare removes it again.
    install_test::WriteFile(launcher::PipelineListPath(game()), "XNPL list");
  }
  fs::path game() const { return temp_.path() / "game"; }
  fs::path stamp() const { return launcher::PipelineCacheFolder(game()) / "5A3C17E2.prepared"; }
  // The stamp's "file" line for a file as it is now.
  std::string FileLine(const std::string& name) const {
    // The line holds the size, the write time and the name, in that order. For rexgpu.dll with its
    // 7 bytes it reads "file 7 <time> rexgpu.dll". The file must exist, because file_size throws
    // otherwise.
    int64_t time = 0;
    EXPECT_TRUE(larkmoor::os::LastWriteFileTime(game() / name, time));
    return "file " + std::to_string(fs::file_size(game() / name)) + " " + std::to_string(time) +
           " " + name;
  }
  std::string GoodFiles() const {
    // The sizes and times are read from disk on each call, so text built before a file is
    // rewritten describes the old file.
    return FileLine("LarkmoorRecomp") + "\n" + FileLine("rexgpu.dll") + "\n" +
           FileLine("with blanks/a file.bin") + "\n" + FileLine("5A3C17E2.pipelines.list") + "\n";
  }
  void WriteStamp(const std::string& text) const { install_test::WriteFile(stamp(), text); }

  // Runs the check with the given GPUs; returns its answer and collects its log lines.
  bool Check(const std::vector<std::string>& gpus, std::vector<std::string>& log) const {
    // Without this, a second call with the same vector would still show the lines of the first.
    log.clear();
    // The callback names its return type so that it hands out a reference to `gpus`; without it,
    // the lambda would return a copy.
    return launcher::CheckPipelineStamp(
        game(), [&](const std::string& line) { log.push_back(line); },
        [&]() -> const std::vector<std::string>& { return gpus; });
  }

 private:
  TempFolder temp_;
};

TEST(PipelineStamp, NothingToPrepareWithoutListOrStorage) {
  StampFixture f;
  fs::remove(launcher::PipelineListPath(f.game()));
  // Reading this stamp would produce a log line, so the empty log below shows that the check ended
  // before it got to the stamp.
  f.WriteStamp("garbage that would be logged\n");
  std::vector<std::string> log;
  EXPECT_FALSE(f.Check({kGpuA}, log));
  EXPECT_TRUE(log.empty());
  // The storage alone is enough to look at the stamp.
  install_test::WriteFile(launcher::PipelineCacheFolder(f.game()) / "5A3C17E2.pipelines", "XNPS");
  // The same garbage is now read, and its first line is not the expected heading.
  EXPECT_TRUE(f.Check({kGpuA}, log));
  EXPECT_EQ(log, std::vector<std::string>{"pipelines: a stamp of another version"});
}

TEST(PipelineStamp, Reasons) {
  StampFixture f;
  // The heading has to be the first line of a stamp; the cases "version 2" and "empty" fail on it
  // alone.
  const std::string head = "dudovu_z_orovorad prepared 1\n";
  const std::string good = head + f.GoodFiles() + "driver " + kGpuA + "\n";
  struct Case {
    const char* name;
    std::string stamp;  // "-": no stamp
    std::vector<std::string> gpus;
    bool run;
    std::string log;  // empty: no line
  };
  const std::string changed = "pipelines: rexgpu.dll changed since the last preparation";
  // The CRLF case names only two of the files, so a file missing from the stamp is no reason for a
  // run unless it is the pipeline list. One matching GPU among several is enough. A stamp without
  // a driver line asks for a run but logs nothing. The last two cases fix the order: lines are
  // judged as they stand, so a wrong driver ahead of a wrong file is the reason that gets logged,
  // and a right driver lets the file's reason through.
  const std::vector<Case> cases = {
      {"no stamp", "-", {kGpuA}, true, "pipelines: no preparation stamp yet"},
      {"good", good, {kGpuA}, false, ""},
      {"good with CRLF",
       "dudovu_z_orovorad prepared 1\r\n" + f.FileLine("rexgpu.dll") + "\r\n" +
           f.FileLine("5A3C17E2.pipelines.list") + "\r\ndriver " + kGpuA + "\r\n",
       {kGpuA},
       false,
       ""},
      {"second of two GPUs",
       head + f.GoodFiles() + "driver " + kGpuB + "\n",
       {kGpuA, kGpuB},
       false,
       ""},
      {"other lines ignored",
       head + "\nnote x\n" + good.substr(head.size()) + "files 1 2 x\n",
       {kGpuA},
       false,
       ""},
      {"version 2",
       "dudovu_z_orovorad prepared 2\n" + f.GoodFiles(),
       {kGpuA},
       true,
       "pipelines: a stamp of another version"},
      {"empty", "", {kGpuA}, true, "pipelines: a stamp of another version"},
      {"size changed",
       head + "file 3 1 rexgpu.dll\n" + f.GoodFiles() + "driver " + kGpuA + "\n",
       {kGpuA},
       true,
       changed},
      {"deleted file",
       head + "file 3 1 gone.dll\ndriver " + kGpuA + "\n",
       {kGpuA},
       true,
       "pipelines: gone.dll changed since the last preparation"},
      {"list not in stamp",
       head + f.FileLine("rexgpu.dll") + "\ndriver " + kGpuA + "\n",
       {kGpuA},
       true,
       "pipelines: a pipeline list the last preparation did not have"},
      {"no driver line", head + f.GoodFiles(), {kGpuA}, true, ""},
      {"other driver",
       head + f.GoodFiles() + "driver " + kGpuB + "\n",
       {kGpuA},
       true,
       "pipelines: the graphics driver changed since the last preparation (" + kGpuB + ")"},
      {"no Vulkan",
       good,
       {},
       true,
       "pipelines: the graphics driver changed since the last preparation (" + kGpuA + ")"},
      {"driver first, bad",
       head + "driver " + kGpuB + "\nfile 3 1 rexgpu.dll\n",
       {kGpuA},
       true,
       "pipelines: the graphics driver changed since the last preparation (" + kGpuB + ")"},
      {"driver first, good",
       head + "driver " + kGpuA + "\nfile 3 1 rexgpu.dll\n",
       {kGpuA},
       true,
       changed},
  };
  // The cases share one fixture and touch only its stamp, so the file lines computed once above
  // stay valid for all of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stamp == "-") {
      // Removing a stamp that is not there is no error, which the first case relies on.
      fs::remove(f.stamp());
    } else {
      f.WriteStamp(c.stamp);
    }
    std::vector<std::string> log;
    EXPECT_EQ(f.Check(c.gpus, log), c.run);
    // The whole log is compared, so an extra line fails the case just as a missing one does.
    EXPECT_EQ(log, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
  }
}

TEST(PipelineStamp, AChangedFileAsksAgain) {
  StampFixture f;
  f.WriteStamp("dudovu_z_orovorad prepared 1\n" + f.GoodFiles() + "driver " + kGpuA + "\n");
  std::vector<std::string> log;
  // The stamp has to be accepted first; only then can the later answer come from the rewritten
  // file.
  ASSERT_FALSE(f.Check({kGpuA}, log));
  // The new text has 13 bytes instead of 7, so the size differs even if both writes get the same
  // time.
  install_test::WriteFile(f.game() / "rexgpu.dll", "a new library");
  EXPECT_TRUE(f.Check({kGpuA}, log));
  EXPECT_EQ(log,
            std::vector<std::string>{"pipelines: rexgpu.dll changed since the last preparation"});
}

}  // namespace
