// The pieces of the tool modes that the launcher reads: the progress line, the stamp, and the
// splits of the options and the machine's threads.

#include "dudovu_z_orovorad/src/tools.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/os/file_io.h"
#include "platform/os/file_time.h"
#include "platform/runtime/gpu_plugin.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::Bytes;
using pipelines_test::ReadBytes;
using pipelines_test::TestFolder;
using pipelines_test::WriteBytes;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PrepareThreads, SplitFollowsTheHardwareThreadCount) {
  const std::vector<std::pair<uint32_t, PrepareThreads>> rows = {
      {0, {4, 2}},   {2, {4, 2}},   {4, {4, 2}},   {5, {5, 2}},   {12, {12, 2}},
      {24, {24, 4}}, {29, {29, 4}}, {30, {30, 4}}, {64, {64, 4}},
  };
  for (const auto& [hardware, threads] : rows) {
    EXPECT_EQ(SplitPrepareThreads(hardware), threads) << hardware;
  }
}

TEST(PipelineListInputs, SplitAtBarsSkippingEmptyPieces) {
  EXPECT_EQ(SplitListInputs("a.pipelines||b.pipelines|"),
            (std::vector<std::filesystem::path>{"a.pipelines", "b.pipelines"}));
  EXPECT_TRUE(SplitListInputs("").empty());
  EXPECT_TRUE(SplitListInputs("||").empty());
}

TEST(PrepareProgressFile, OneWholeLineReplacedAtEachReport) {
  TestFolder folder;
  const PrepareProgress progress{folder / "run.progress"};
  progress.Write("compiling", 1200, 5310);
  EXPECT_EQ(Text(ReadBytes(folder / "run.progress")), "compiling 1200 5310\n");
  progress.Write("failed", 0, 0, "no Vulkan device");
  EXPECT_EQ(Text(ReadBytes(folder / "run.progress")), "failed 0 0 no Vulkan device\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "run.progress.tmp"));
  // No path, or a folder that does not exist: nothing is written.
  PrepareProgress{}.Write("starting", 0, 0);
  PrepareProgress{folder / "absent" / "run.progress"}.Write("starting", 0, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "absent"));
}

// The launcher reads the file while the run goes on, opened shared as it does; a report that
// comes while the file is open still replaces it once the reader lets go (Windows refuses the
// move meanwhile), so no report is lost, the last one least of all.
TEST(PrepareProgressFile, AReportWaitsForAReaderToLetGo) {
  TestFolder folder;
  const PrepareProgress progress{folder / "run.progress"};
  progress.Write("saving", 120, 120);
  {
#if defined(_WIN32)
    HANDLE held = CreateFileW((folder / "run.progress").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread reader([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      CloseHandle(held);
    });
#else
    larkmoor::os::InputFile held = larkmoor::os::InputFile::Open(
        folder / "run.progress", larkmoor::os::AccessPattern::kSequential);
    ASSERT_TRUE(held.is_open());
    std::thread reader([&held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      held.Close();
    });
#endif
    progress.Write("done", 120, 120);
    reader.join();
  }
  EXPECT_EQ(Text(ReadBytes(folder / "run.progress")), "done 120 120\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "run.progress.tmp"));

  // A folder where the file goes is no reader: the report is dropped at once, nothing left.
  std::filesystem::create_directories(folder / "taken.progress");
  PrepareProgress{folder / "taken.progress"}.Write("done", 1, 1);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.progress"));
  EXPECT_FALSE(std::filesystem::exists(folder / "taken.progress.tmp"));
}

TEST(PreparationStamp, FilesBesideTheProgramThenTheListThenTheDriver) {
  TestFolder folder;
  const auto program = folder / "LarkmoorRecomp.exe";
  WriteBytes(program, Bytes(10, 1));
  // The runtime's libraries beside the program, named as the plug-in's are in this lane.
  const std::string plugin = rex::system::GpuPluginLibraryPath("xenos").filename().string();
  const size_t at = plugin.find("rexgpu-xenos");
  const std::string prefix = plugin.substr(0, at);
  const std::string suffix = plugin.substr(at + 12);
  std::string upper_name = prefix + "REXCORE" + suffix;
  for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  WriteBytes(folder / upper_name, Bytes(3, 2));
  WriteBytes(folder / (prefix + "rexnotes.txt"), Bytes(1, 3));
  const auto list = folder / "5A3C17E2.pipelines.list";

  const auto line = [](const std::filesystem::path& path) {
    return "file " + FileStamp(path) + " " + path.filename().string() + "\n";
  };
  const std::string identity(52, 'a');
  EXPECT_EQ(PreparationStamp(program, list, identity),
            "dudovu_z_orovorad prepared 1\n" + line(program) + line(folder / upper_name) +
                "driver " + identity + "\n");
  WriteBytes(list, Bytes(32, 0));
  EXPECT_EQ(PreparationStamp(program, list, ""), "dudovu_z_orovorad prepared 1\n" + line(program) +
                                                     line(folder / upper_name) + line(list) +
                                                     "driver \n");
}

TEST(PreparationStamp, FileStampIsSizeAndWindowsFileTime) {
  TestFolder folder;
  WriteBytes(folder / "f", Bytes(123, 0));
  int64_t time = 0;
  ASSERT_TRUE(larkmoor::os::LastWriteFileTime(folder / "f", time));
  EXPECT_EQ(FileStamp(folder / "f"), "123 " + std::to_string(time));
  EXPECT_GT(time, 116444736000000000);  // after 1970 in 100 ns units since 1601
  EXPECT_EQ(FileStamp(folder / "absent"), "");
}

}  // namespace
}  // namespace dudovu_z_orovorad
