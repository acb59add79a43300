#include "platform/os/atomic_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/process_image.h"
#include "tests/os/helper_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The whole file; nullopt when it cannot be opened (on Windows while a writer holds it).
std::optional<std::string> TryReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ReplaceFileTest : public HelperProgramTest {
 protected:
  ReplaceFileTest() : HelperProgramTest("larkmoor_replace_") {}
};

// Two processes replace one file over and over while this one reads it: every read sees one
// writer's whole file, never a mix of both or a truncated one.
TEST_F(ReplaceFileTest, ConcurrentWritersNeverTearTheFile) {
  const fs::path target = folder_ / "store.toml";
  const std::string a(96 * 1024, 'a');
  const std::string b(64 * 1024, 'b');
  ASSERT_TRUE(larkmoor::os::ReplaceFileDurably(folder_ / "store.toml.tmp", target, a));

  std::vector<std::unique_ptr<larkmoor::os::ChildProcess>> writers;
  const char* fills[] = {"a", "b"};
  const std::string sizes[] = {std::to_string(a.size()), std::to_string(b.size())};
  for (int w = 0; w < 2; ++w) {
    larkmoor::os::ChildProcessOptions options;
    options.output_file = folder_ / ("writer" + std::to_string(w) + ".txt");
    const std::vector<std::string> arguments = {"replace", target.string(), fills[w], sizes[w],
                                                "300"};
    std::string error;
    writers.push_back(larkmoor::os::ChildProcess::Start(helper_, arguments, options, &error));
    ASSERT_TRUE(writers.back()) << error;
  }

  int reads = 0;
  int torn = 0;
  std::string first_torn;
  bool running = true;
  while (running) {
    running = false;
    for (auto& writer : writers) running = running || !writer->Wait(0ms);
    const std::optional<std::string> read = TryReadFile(target);
    if (!read) continue;
    const std::string& bytes = *read;
    ++reads;
    if (bytes != a && bytes != b) {
      if (torn++ == 0) {
        first_torn = std::to_string(bytes.size()) + " bytes, starting with " + bytes.substr(0, 1);
      }
    }
  }
  for (int w = 0; w < 2; ++w) {
    std::uint32_t code = 1;
    ASSERT_TRUE(writers[w]->Wait(60s, &code));
    EXPECT_EQ(code, 0u);
    const std::string report = ReadFile(folder_ / ("writer" + std::to_string(w) + ".txt"));
    EXPECT_EQ(report.rfind("replaced ", 0), 0u) << report;
    EXPECT_NE(report, "replaced 0\n") << "writer " << w << " never replaced the file";
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads; the first: " << first_torn;
  const std::string last = ReadFile(target);
  EXPECT_TRUE(last == a || last == b);
}

}  // namespace
