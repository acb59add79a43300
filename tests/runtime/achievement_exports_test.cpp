// The export through which a title unlocks achievements, on a runtime with the title's list
// loaded and its records in guest memory: the unlock file it writes where the launcher reads
// it, the ids a file already holds kept, the arguments it refuses, the overlapped completion
// (which comes after the call, when the file is written, also when the title is terminated
// meanwhile), and the files it leaves alone when they are in its way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/runtime/achievements.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/exports.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/xobject.h"
#include "runtime_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace rex::system;

constexpr uint32_t kTitleId = 0x5A3C17E2u;
constexpr uint32_t kRecords = 0x40001000u;     // where the tests put their records
constexpr uint32_t kOverlapped = 0x40002000u;  // and an overlapped block
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorFunctionFailed = 1627;
constexpr std::string_view kHeader = "# Achievement unlock state - managed by ZoDIzov runtime\n\n";

constexpr const char* kTitleData = R"(default_language = "en"
[[achievements]]
id = 1
gamerscore = 10
label = { en = "Opening Act" }

[[achievements]]
id = 2
gamerscore = 20
label = { en = "Encore" }

[[achievements]]
id = 12
gamerscore = 5
label = { en = "Twelfth" }
)";

void NoOp(PPCContext&, uint8_t*) {}
PPCFuncMapping g_mappings[] = {{runtime_test::kCodeBase, &NoOp}, {0, nullptr}};

using runtime_test::ReadFile;
using runtime_test::WriteFile;

struct Record {
  uint32_t user = 0;
  uint32_t id = 0;
};

// Holds the achievement manager's unlock file replace back until opened, on any thread but
// the one that made the gate (the test's, which calls the export): a write made there is let
// through at once and counted, since holding it would hold the test itself.
class WriteGate {
 public:
  explicit WriteGate(AchievementManager& manager)
      : manager_(manager), caller_(std::this_thread::get_id()) {
    manager_.set_unlocks_file_writer(
        [this](const fs::path& temporary, const fs::path& target, std::string_view bytes) {
          std::unique_lock lock(mutex_);
          if (std::this_thread::get_id() == caller_) {
            ++on_caller_;
          } else {
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
          }
          lock.unlock();
          return larkmoor::os::ReplaceFileDurably(temporary, target, bytes);
        });
  }
  ~WriteGate() {
    Open();
    manager_.set_unlocks_file_writer(nullptr);  // waits for a write still inside
  }
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the writer holds a write at the gate.
  void WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }
  int written_on_caller() {
    std::lock_guard lock(mutex_);
    return on_caller_;
  }

 private:
  AchievementManager& manager_;
  const std::thread::id caller_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int held_ = 0;
  int on_caller_ = 0;
};

class WriteAchievementsTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    folder_ = larkmoor_test::TestTempFolderPath("write_achievements_");
    fs::remove_all(folder_);
    user_ = folder_ / "user";
    fs::create_directories(user_);
    WriteFile(folder_ / "title.achievements.toml", kTitleData);
    StartRuntime(g_mappings, "", user_);
    kernel()->set_title_id(kTitleId);
    ASSERT_TRUE(achievements()->LoadTitleData(kTitleId, folder_ / "title.achievements.toml"));
    achievements()->RegisterNotificationCallback(
        [this](const AchievementEvent& event) { notified_.push_back(event.achievement_id); });
  }
  void TearDown() override {
    RuntimeTest::TearDown();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  KernelState* kernel() { return runtime_->kernel_state(); }
  AchievementManager* achievements() { return kernel()->achievement_manager(); }
  fs::path UnlockFile() const { return user_ / "achievements" / "5A3C17E2.toml"; }

  // Puts the records at kRecords and calls the export as the title does; its answer in r3.
  uint32_t Write(uint32_t user_index, const std::vector<Record>& records, uint32_t overlapped = 0) {
    for (size_t i = 0; i < records.size(); ++i) {
      memory_->Store<uint32_t>(kRecords + 8 * static_cast<uint32_t>(i), records[i].user);
      memory_->Store<uint32_t>(kRecords + 8 * static_cast<uint32_t>(i) + 4, records[i].id);
    }
    return Call(user_index, static_cast<uint32_t>(records.size()), kRecords, overlapped);
  }
  uint32_t Call(uint32_t user_index, uint32_t count, uint32_t records, uint32_t overlapped) {
    PPCContext ctx{};
    ctx.r3.u64 = user_index;
    ctx.r4.u64 = count;
    ctx.r5.u64 = records;
    ctx.r6.u64 = overlapped;
    __imp__XamUserWriteAchievements(ctx, memory_->virtual_membase());
    return ctx.r3.u32;
  }
  // A zeroed overlapped block at `address` whose event is a new notification event.
  object_ref<XEvent> PrepareBlock(uint32_t address) {
    object_ref<XEvent> event(new XEvent(kernel(), true, false));
    const uint32_t handle = kernel()->object_table()->AddHandle(event.get());
    EXPECT_NE(handle, 0u);
    memory_->Zero(address, 28);
    memory_->Store<uint32_t>(address, 0xAAAAAAAAu);
    memory_->Store<uint32_t>(address + 12, handle);
    return event;
  }
  // Waits, without a limit, until the overlapped call completes the block's event.
  static void WaitForCompletion(const object_ref<XEvent>& event) {
    ASSERT_EQ(event->Wait(0, 0, false, nullptr), X_STATUS_SUCCESS);
  }
  static bool IsSet(const object_ref<XEvent>& event) {
    return static_cast<rex::thread::Event*>(event->GetWaitHandle())->is_signalled();
  }
  static std::string Entry(uint32_t id, uint64_t time) {
    return "[unlocked." + std::to_string(id) + "]\nfiletime = " + std::to_string(time) + "\n\n";
  }
  uint64_t UnlockTimeOf(uint32_t id) {
    for (const Achievement& a : achievements()->ListAchievements()) {
      if (a.id == id) return a.unlock_time;
    }
    return ~0ull;
  }

  fs::path folder_;
  fs::path user_;
  std::vector<uint32_t> notified_;
};

TEST_F(WriteAchievementsTest, WritesTheUnlockFileWithTheTimeOfTheUnlock) {
  const uint64_t before = rex::chrono::Clock::QueryGuestSystemTime();
  EXPECT_EQ(Write(0, {{0, 2}}), 0u);
  const uint64_t after = rex::chrono::Clock::QueryGuestSystemTime();

  const uint64_t time = UnlockTimeOf(2);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  EXPECT_EQ(ReadFile(UnlockFile()), std::string(kHeader) + Entry(2, time));
  EXPECT_FALSE(fs::exists(UnlockFile().string() + ".tmp"));
  EXPECT_EQ(UnlockTimeOf(1), 0u);
  EXPECT_EQ(notified_, std::vector<uint32_t>{2});
}

TEST_F(WriteAchievementsTest, ASecondUnlockKeepsTheFirst) {
  ASSERT_EQ(Write(0, {{0, 12}}), 0u);
  const uint64_t first = UnlockTimeOf(12);
  // Another player's slot, the same achievement again and a new one, in one call.
  ASSERT_EQ(Write(1, {{1, 1}, {0, 12}, {1, 1}}), 0u);
  const uint64_t second = UnlockTimeOf(1);
  EXPECT_GE(second, first);
  // Ids ascending; achievement 12 keeps the time of its first unlock.
  EXPECT_EQ(ReadFile(UnlockFile()), std::string(kHeader) + Entry(1, second) + Entry(12, first));
  // A call that adds nothing leaves the file as it was.
  ASSERT_EQ(Write(0, {{0, 1}}), 0u);
  EXPECT_EQ(ReadFile(UnlockFile()), std::string(kHeader) + Entry(1, second) + Entry(12, first));
  EXPECT_EQ(notified_, (std::vector<uint32_t>{12, 1}));
}

TEST_F(WriteAchievementsTest, UnlocksOfEarlierRunsAreKept) {
  // As an earlier run or the profile store left it: achievement 2 unlocked at a known time, 7
  // at an unknown one (no time), and a key of the same id as 2 that sorts before it.
  WriteFile(UnlockFile(), std::string(kHeader) +
                              "[unlocked.02]\nfiletime = 9\n\n[unlocked.2]\nfiletime = "
                              "133540000000000000\n\n[unlocked.7]\n");
  ASSERT_EQ(Write(0, {{0, 2}, {0, 1}}), 0u);
  const uint64_t now = UnlockTimeOf(1);
  EXPECT_EQ(ReadFile(UnlockFile()),
            std::string(kHeader) + Entry(1, now) + Entry(2, 133540000000000000ull) + Entry(7, 0));
  // Only the achievement new to the file is shown to the player.
  EXPECT_EQ(notified_, std::vector<uint32_t>{1});
}

TEST_F(WriteAchievementsTest, TheProfileInUseTakesTheUnlocks) {
  const fs::path profile = folder_ / "store" / "profiles" / "0123456789ABCDEF";
  kernel()->set_profile_root(profile);
  ASSERT_EQ(Write(0, {{0, 1}}), 0u);
  EXPECT_EQ(ReadFile(profile / "achievements" / "5A3C17E2.toml"),
            std::string(kHeader) + Entry(1, UnlockTimeOf(1)));
  EXPECT_FALSE(fs::exists(UnlockFile()));
}

TEST_F(WriteAchievementsTest, BadArgumentsAreRefusedAndWriteNothing) {
  struct Case {
    const char* name;
    uint32_t user_index;
    uint32_t count;
    uint32_t records;
    uint32_t overlapped;
    std::vector<Record> put;  // records at kRecords
  };
  const std::vector<Case> cases = {
      {"user index past the four slots", 4, 1, kRecords, 0, {{0, 1}}},
      {"any user", 0xFF, 1, kRecords, 0, {{0, 1}}},
      {"no records", 0, 0, kRecords, 0, {{0, 1}}},
      {"no pointer", 0, 1, 0, 0, {}},
      {"records past the end of guest memory", 0, 2, 0xFFFFFFF8u, 0, {}},
      {"a count past the end of guest memory", 0, 0x20000000u, kRecords, 0, {{0, 1}}},
      {"overlapped block past the end", 0, 1, kRecords, 0xFFFFFFF0u, {{0, 1}}},
      {"a record's user index", 0, 2, kRecords, 0, {{0, 1}, {4, 2}}},
      {"an id the list does not hold", 0, 2, kRecords, 0, {{0, 1}, {0, 99}}},
      {"id 0", 0, 1, kRecords, kOverlapped, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.put.size(); ++i) {
      memory_->Store<uint32_t>(kRecords + 8 * static_cast<uint32_t>(i), c.put[i].user);
      memory_->Store<uint32_t>(kRecords + 8 * static_cast<uint32_t>(i) + 4, c.put[i].id);
    }
    memory_->Store<uint32_t>(kOverlapped, 0xAAAAAAAAu);
    EXPECT_EQ(Call(c.user_index, c.count, c.records, c.overlapped), kErrorInvalidParameter);
    EXPECT_FALSE(fs::exists(user_ / "achievements"));
    EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped), 0xAAAAAAAAu);  // refused, not completed
  }
  EXPECT_TRUE(notified_.empty());
  EXPECT_EQ(UnlockTimeOf(1), 0u);
}

TEST_F(WriteAchievementsTest, AnOverlappedCallCompletesItsBlockAndSetsItsEvent) {
  const object_ref<XEvent> event = PrepareBlock(kOverlapped);
  EXPECT_EQ(Write(0, {{0, 1}}, kOverlapped), kErrorIoPending);
  WaitForCompletion(event);
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped), 0u);       // the result: success
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped + 4), 0u);   // no length
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped + 24), 0u);  // no extended error
  EXPECT_EQ(ReadFile(UnlockFile()), std::string(kHeader) + Entry(1, UnlockTimeOf(1)));
  EXPECT_EQ(notified_, std::vector<uint32_t>{1});
}

TEST_F(WriteAchievementsTest, AnOverlappedCallAnswersBeforeTheFileIsWritten) {
  WriteGate gate(*achievements());
  const object_ref<XEvent> first = PrepareBlock(kOverlapped);
  const object_ref<XEvent> second = PrepareBlock(kOverlapped + 0x40);
  // Set before the call: the call resets it, as overlapped calls do when they start.
  first->Set();
  EXPECT_EQ(Write(0, {{0, 12}}, kOverlapped), kErrorIoPending);
  ASSERT_EQ(gate.written_on_caller(), 0) << "the unlock file was written inside the call";
  gate.WaitUntilHeld();
  // The file is being written: the call has answered, the block reads pending, its event is
  // clear, no file is there yet and nobody was told of the unlock.
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped), kErrorIoPending);
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped + 24), 0u);
  EXPECT_FALSE(IsSet(first));
  EXPECT_FALSE(fs::exists(UnlockFile()));
  EXPECT_EQ(UnlockTimeOf(12), 0u);
  // A second call queues behind it.
  EXPECT_EQ(Write(1, {{1, 1}}, kOverlapped + 0x40), kErrorIoPending);
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped + 0x40), kErrorIoPending);

  gate.Open();
  WaitForCompletion(second);
  // In the order of the calls: the first block completed before the second.
  EXPECT_TRUE(IsSet(first));
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped), 0u);
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped + 0x40), 0u);
  EXPECT_EQ(ReadFile(UnlockFile()),
            std::string(kHeader) + Entry(1, UnlockTimeOf(1)) + Entry(12, UnlockTimeOf(12)));
  EXPECT_EQ(notified_, (std::vector<uint32_t>{12, 1}));
  // A call without a block answers once its file is written, after those queued before it.
  EXPECT_EQ(Write(0, {{0, 2}}), 0u);
  EXPECT_EQ(ReadFile(UnlockFile()), std::string(kHeader) + Entry(1, UnlockTimeOf(1)) +
                                        Entry(2, UnlockTimeOf(2)) + Entry(12, UnlockTimeOf(12)));
}

TEST_F(WriteAchievementsTest, TerminatingTheTitleFinishesTheQueuedWrites) {
  // Closing the window terminates the title and then ends the process at once: the write the
  // title queued must be done by the time the termination returns. Here it waits for the
  // termination to begin.
  const std::thread::id caller = std::this_thread::get_id();
  int written_on_caller = 0;
  achievements()->set_unlocks_file_writer(
      [&](const fs::path& temporary, const fs::path& target, std::string_view bytes) {
        if (std::this_thread::get_id() == caller) {
          ++written_on_caller;
        } else {
          while (!kernel()->is_terminating()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        return larkmoor::os::ReplaceFileDurably(temporary, target, bytes);
      });
  const object_ref<XEvent> event = PrepareBlock(kOverlapped);
  EXPECT_EQ(Write(0, {{0, 2}}, kOverlapped), kErrorIoPending);
  ASSERT_EQ(written_on_caller, 0) << "the unlock file was written inside the call";

  EXPECT_TRUE(kernel()->TerminateTitle());
  EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped), 0u);
  EXPECT_TRUE(IsSet(event));
  EXPECT_EQ(ReadFile(UnlockFile()), std::string(kHeader) + Entry(2, UnlockTimeOf(2)));
  EXPECT_FALSE(fs::exists(UnlockFile().string() + ".tmp"));
  achievements()->set_unlocks_file_writer(nullptr);
}

TEST_F(WriteAchievementsTest, AFileInTheWayIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<void()> check;
  };
  const fs::path achievements_folder = user_ / "achievements";
  const std::string broken = "[unlocked.1\nfiletime = ";
  const std::vector<Case> cases = {
      {"a folder where the unlock file goes",
       [&] { fs::create_directories(UnlockFile() / "inside"); },
       [&] { EXPECT_TRUE(fs::is_directory(UnlockFile() / "inside")); }},
      {"a file where the achievements folder goes",
       [&] { WriteFile(achievements_folder, "not a folder"); },
       [&] { EXPECT_EQ(ReadFile(achievements_folder), "not a folder"); }},
      {"an unlock file that does not parse", [&] { WriteFile(UnlockFile(), broken); },
       [&] {
         EXPECT_EQ(ReadFile(UnlockFile()), broken);
         EXPECT_FALSE(fs::exists(UnlockFile().string() + ".tmp"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(achievements_folder);
    c.make();
    auto log = runtime_test::LogCapture::Attach();
    EXPECT_EQ(Write(0, {{0, 1}}), kErrorFunctionFailed);
    // Through an overlapped block the failure is its result.
    const object_ref<XEvent> event = PrepareBlock(kOverlapped);
    EXPECT_EQ(Write(0, {{0, 1}}, kOverlapped), kErrorIoPending);
    WaitForCompletion(event);
    EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped), kErrorFunctionFailed);
    EXPECT_EQ(memory_->Load<uint32_t>(kOverlapped + 24), kErrorFunctionFailed);
    runtime_test::LogCapture::Detach(log);
    EXPECT_EQ(log->Count("[achievements] "), 2u);
    c.check();
  }
  EXPECT_TRUE(notified_.empty());
  EXPECT_EQ(UnlockTimeOf(1), 0u);
}

}  // namespace
