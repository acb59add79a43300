#include "platform/os/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/file_io.h"
#include "platform/os/process_image.h"
#include "tests/os/helper_program_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#endif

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

// The n-th version of a file: its number on the first line, then filler that grows with it,
// so that an older or a cut file shows.
std::string Version(int n) {
  return "version " + std::to_string(n) + "\n" + std::string(512 + 37 * n, 'x');
}

// The version that bytes are whole, or -1.
int VersionOf(const std::string& bytes) {
  int n = -1;
  if (std::sscanf(bytes.c_str(), "version %d", &n) != 1 || n < 0) return -1;
  return bytes == Version(n) ? n : -1;
}

// One open and read of the whole file, shared for reading, writing and deleting, with no
// second try: as another program of the family may read it. False when it cannot be opened.
bool ReadOnce(const fs::path& path, std::string& bytes, larkmoor::os::ErrorCode& error) {
#if defined(_WIN32)
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  bytes.assign(1 << 20, '\0');
  DWORD read = 0;
  const bool ok = ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(ok ? read : 0);
  if (!ok) error = GetLastError();
  return ok;
#else
  const std::optional<std::string> whole = TryReadFile(path);
  if (!whole) {
    error = static_cast<larkmoor::os::ErrorCode>(errno);
    return false;
  }
  bytes = *whole;
  return true;
#endif
}

struct ReplaceWay {
  const char* name;
  bool (*replace)(const fs::path&, const fs::path&, std::string_view);
};

void PrintTo(const ReplaceWay& way, std::ostream* out) { *out << way.name; }

class ReplaceWhileReadTest : public HelperProgramTest,
                             public ::testing::WithParamInterface<ReplaceWay> {
 protected:
  ReplaceWhileReadTest() : HelperProgramTest("larkmoor_replace_read_") {}
};

// One thread replaces a file with ever newer versions while others read it in a loop, one as
// the store's and the launcher's readers read, one with a single open as another program may:
// every read finds the file, whole, and never older than the read before it.
TEST_P(ReplaceWhileReadTest, EveryReadFindsTheOldOrTheNewFileWhole) {
  const fs::path target = folder_ / "store.toml";
  const fs::path temporary = folder_ / "store.toml.tmp";
  ASSERT_TRUE(GetParam().replace(temporary, target, Version(0)));
  constexpr int kVersions = 200;
  constexpr int kReaders = 2;

  std::atomic<bool> writing{true};
  int failed_replaces = 0;
  std::thread writer([&] {
    for (int n = 1; n <= kVersions; ++n) {
      if (!GetParam().replace(temporary, target, Version(n))) ++failed_replaces;
    }
    writing = false;
  });
  struct Tally {
    int reads = 0;
    int failed = 0;
    int torn = 0;
    int older = 0;
    std::string first_failure;
  };
  std::vector<Tally> tallies(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      Tally& tally = tallies[r];
      int last = 0;
      bool more = true;
      while (more) {
        more = writing;  // one read more after the last replace
        std::string bytes;
        larkmoor::os::ErrorCode error = 0;
        ++tally.reads;
        const bool read = r == 0 ? larkmoor::os::ReadSharedFile(target, 1 << 20, bytes, &error)
                                 : ReadOnce(target, bytes, error);
        if (!read) {
          if (tally.failed++ == 0) tally.first_failure = larkmoor::os::ErrorText(error);
          continue;
        }
        const int n = VersionOf(bytes);
        if (n < 0) {
          ++tally.torn;
        } else if (n < last) {
          ++tally.older;
        } else {
          last = n;
        }
        // On Windows a reader holding the file makes the replace wait: readers that never let
        // go together would starve the writer.
        std::this_thread::yield();
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failed_replaces, 0);
  for (int r = 0; r < kReaders; ++r) {
    const Tally& tally = tallies[r];
    EXPECT_EQ(tally.failed, 0) << "reader " << r << ", of " << tally.reads
                               << " reads; the first: " << tally.first_failure;
    EXPECT_EQ(tally.torn, 0) << "reader " << r << ", of " << tally.reads << " reads";
    EXPECT_EQ(tally.older, 0) << "reader " << r << ", of " << tally.reads << " reads";
  }
  std::string last;
  ASSERT_TRUE(larkmoor::os::ReadSharedFile(target, 1 << 20, last));
  EXPECT_EQ(VersionOf(last), kVersions);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplaceWhileReadTest,
                         ::testing::Values(ReplaceWay{"Durably", &larkmoor::os::ReplaceFileDurably},
                                           ReplaceWay{"Whole", &larkmoor::os::ReplaceFileWhole}),
                         [](const ::testing::TestParamInfo<ReplaceWay>& info) {
                           return std::string(info.param.name);
                         });

// What a shared read tells of a file that is not there, of a folder in its place, and of a
// file longer than the limit.
TEST_F(ReplaceFileTest, SharedReadTellsAMissingFileFromAnUnreadableOne) {
  std::string bytes = "left over";
  larkmoor::os::ErrorCode error = 0;
  EXPECT_FALSE(larkmoor::os::ReadSharedFile(folder_ / "absent.toml", 64, bytes, &error));
  EXPECT_TRUE(larkmoor::os::IsMissingFile(error)) << larkmoor::os::ErrorText(error);
  EXPECT_FALSE(larkmoor::os::ReadSharedFile(folder_ / "absent" / "store.toml", 64, bytes, &error));
  EXPECT_TRUE(larkmoor::os::IsMissingFile(error)) << larkmoor::os::ErrorText(error);

  fs::create_directories(folder_ / "folder.toml");
  EXPECT_FALSE(larkmoor::os::ReadSharedFile(folder_ / "folder.toml", 64, bytes, &error));
  EXPECT_FALSE(larkmoor::os::IsMissingFile(error)) << larkmoor::os::ErrorText(error);

  ASSERT_TRUE(larkmoor::os::ReplaceFileDurably(folder_ / "long.tmp", folder_ / "long", Version(3)));
  ASSERT_TRUE(larkmoor::os::ReadSharedFile(folder_ / "long", 10, bytes));
  EXPECT_EQ(bytes, Version(3).substr(0, 10));
  ASSERT_TRUE(larkmoor::os::ReadSharedFile(folder_ / "long", std::string::npos, bytes));
  EXPECT_EQ(bytes, Version(3));
}

#if defined(_WIN32)
// Another program holds the file without sharing it (as a writer between its replace and its
// close, or one that shares nothing): a shared read waits for it to let go and then reads the
// file whole, instead of reporting a file that cannot be read.
TEST_F(ReplaceFileTest, SharedReadWaitsForAProgramThatHoldsTheFile) {
  const fs::path target = folder_ / "store.toml";
  ASSERT_TRUE(larkmoor::os::ReplaceFileDurably(folder_ / "store.toml.tmp", target, Version(5)));
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread holder([held] {
    std::this_thread::sleep_for(300ms);
    CloseHandle(held);
  });
  std::string bytes;
  larkmoor::os::ErrorCode error = 0;
  const bool read = larkmoor::os::ReadSharedFile(target, 1 << 20, bytes, &error);
  holder.join();
  ASSERT_TRUE(read) << larkmoor::os::ErrorText(error);
  EXPECT_EQ(VersionOf(bytes), 5);
}
#endif

}  // namespace
