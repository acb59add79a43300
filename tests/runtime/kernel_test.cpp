/*
 * Checks the guest kernel from the host side: handles and events, exports called with hand-made
 * registers, the executable loader, achievement data and content packages. Tests that need a game
 * write its files to a fresh folder first, then start a runtime over it, act, and compare status
 * codes, files on disk and captured log lines. The current kernel state is one pointer for the
 * whole process, so a test that makes its own runtime or kernel must leave that pointer cleared or
 * to the fixture. The achievement manager is also tested alone, including two writers racing a
 * reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "generated/default/tools/xex_builder.h"
#include "platform/os/file_io.h"
#include "platform/runtime/achievements.h"
#include "platform/runtime/content.h"
#include "platform/runtime/exports.h"
#include "platform/runtime/kernel.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/xthread.h"
#include "runtime_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace rex::system;

// Tests of this executable may run at once in one working folder: each gets folders of its own.
fs::path MakeTempFolder(const std::string& name) {
  // gtest gives a current test only while one is running, so this may be called from a test body
  // or SetUp but not from a static initialiser.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder =
      fs::current_path() / (std::string(test->test_suite_name()) + "." + test->name()) / name;
  // Removes what an earlier run left behind. Otherwise the checks that a file does not exist could
  // fail on old output.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

using runtime_test::ReadFile;
using runtime_test::WriteFile;

void NoOp(PPCContext&, uint8_t*) {}
// One function at the code base, then a zero entry that ends the table. TestXex uses the same
// address as its entry point, so a launched title thread runs NoOp and returns at once.
PPCFuncMapping g_mappings[] = {{runtime_test::kCodeBase, &NoOp}, {0, nullptr}};

class KernelTest : public runtime_test::RuntimeTest {};

TEST_F(KernelTest, ObjectTableHandlesHoldReferencesUntilClosed) {
  StartRuntime(g_mappings);
  util::ObjectTable* table = runtime_->kernel_state()->object_table();
  auto* event = new XEvent(runtime_->kernel_state(), true, false);
  // The new event starts with one reference, the creator's. Adding it to the table takes a second,
  // hence the count of 2 below.
  const uint32_t handle = table->AddHandle(event);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(event->ref_count(), 2u);
  event->Release();  // the creator's reference; the table keeps the object alive
  {
    // The typed lookup holds a reference of its own until the block ends: one for the table and
    // one for found make 2. Asking for the wrong type gives null instead of a miscast object.
    auto found = table->LookupObject<XEvent>(handle, XObjectType::kEvent);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type(), XObjectType::kEvent);
    EXPECT_EQ(found->ref_count(), 2u);
    EXPECT_FALSE(table->LookupObject<XThread>(handle, XObjectType::kThread));
  }
  // This lookup returns a raw pointer with a reference already added, which the caller must
  // release.
  XObject* raw = table->LookupObject(handle, false);
  ASSERT_NE(raw, nullptr);
  raw->Release();
  // The table now holds the last reference, so removing the handle destroys the event and neither
  // pointer may be used afterwards. A second removal of the same handle reports false.
  EXPECT_TRUE(table->RemoveHandle(handle));
  EXPECT_FALSE(table->RemoveHandle(handle));
  EXPECT_EQ(table->LookupObject(handle, false), nullptr);
}

TEST_F(KernelTest, EventKindsAndTheirHostWaitObjects) {
  StartRuntime(g_mappings);
  // The first flag chooses manual reset and the second the starting state, so both events begin
  // unset.
  object_ref<XEvent> manual(new XEvent(runtime_->kernel_state(), true, false));
  object_ref<XEvent> automatic(new XEvent(runtime_->kernel_state(), false, false));
  ASSERT_NE(manual->GetWaitHandle(), nullptr);
  EXPECT_NE(manual->GetWaitHandle()->native_handle(), nullptr);
  // A timeout of zero turns Wait into a poll that returns at once.
  const int64_t poll = 0;
  EXPECT_EQ(manual->Wait(0, 0, false, &poll), X_STATUS_TIMEOUT);
  // Set returns the state from before the call: 0 here, and 1 further down because the two waits
  // in between did not reset a manual event.
  EXPECT_EQ(manual->Set(), 0);
  EXPECT_EQ(manual->Wait(0, 0, false, &poll), X_STATUS_SUCCESS);
  EXPECT_EQ(manual->Wait(0, 0, false, &poll), X_STATUS_SUCCESS);  // stays set
  EXPECT_EQ(manual->Set(), 1);
  automatic->Set();
  EXPECT_EQ(automatic->Wait(0, 0, false, &poll), X_STATUS_SUCCESS);
  EXPECT_EQ(automatic->Wait(0, 0, false, &poll), X_STATUS_TIMEOUT);  // reset by the wait
  // A host thread blocked on the wait object wakes when another sets it.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    automatic->Set();
  });
  // The last poll left the event unset, so only the setter thread can end this wait. Five seconds
  // is just the upper limit; normally it wakes after about 20 ms.
  EXPECT_TRUE(automatic->GetWaitHandle()->Wait(std::chrono::seconds(5)));
  setter.join();
}

TEST_F(KernelTest, UnknownExportLogsItsNameOnceAndAnswersNotImplemented) {
  StartRuntime(g_mappings);
  auto log = runtime_test::LogCapture::Attach();
  // The call counter covers the whole process, so the test compares against its starting value
  // instead of expecting exactly 3.
  const uint64_t before = rex::kernel::UnimplementedExportCalls("XamShowMessageBoxUI");
  for (int i = 0; i < 3; ++i) {
    // Exports take their arguments and return their result in guest registers. A fresh zeroed
    // context for each call keeps an earlier status in r3 from passing as a new one.
    PPCContext ctx{};
    __imp__XamShowMessageBoxUI(ctx, memory_->virtual_membase());
    EXPECT_EQ(ctx.r3.u32, X_STATUS_NOT_IMPLEMENTED);
  }
  runtime_test::LogCapture::Detach(log);
  EXPECT_EQ(rex::kernel::UnimplementedExportCalls("XamShowMessageBoxUI"), before + 3);
  // The line is logged on the first call in the process only. Starting from 0, three calls leave
  // one line; if the export was called before, none is due.
  EXPECT_EQ(log->Count("XamShowMessageBoxUI is not implemented"), before == 0 ? 1u : 0u);
}

TEST_F(KernelTest, InvalidHandlesAreRefusedByTheExports) {
  StartRuntime(g_mappings);
  PPCContext ctx{};
  uint8_t* base = memory_->virtual_membase();
  ctx.r3.u64 = 0x12345678;
  __imp__NtSetEvent(ctx, base);
  EXPECT_EQ(ctx.r3.u32, X_STATUS_INVALID_HANDLE);
  // r3 carries both the first argument and the result, so the status of the previous call has
  // overwritten the handle and it must be loaded again.
  ctx.r3.u64 = 0x12345678;
  __imp__NtClose(ctx, base);
  EXPECT_EQ(ctx.r3.u32, X_STATUS_INVALID_HANDLE);
  ctx.r3.u64 = 0x12345678;
  __imp__NtWaitForSingleObjectEx(ctx, base);
  EXPECT_EQ(ctx.r3.u32, X_STATUS_INVALID_HANDLE);
  __imp__KeQueryPerformanceFrequency(ctx, base);
  // The whole 64-bit register is compared, so the upper half must be clear as well.
  EXPECT_EQ(ctx.r3.u64, 50000000u);
}

TEST_F(KernelTest, CrtHeapIsReservedInGuestMemory) {
  StartRuntime(g_mappings);
  EXPECT_FALSE(rex::kernel::crt::InitHeap(0, memory_));
  EXPECT_FALSE(rex::kernel::crt::InitHeap(4, nullptr));
  // The size is given in MiB: 4 becomes 4 << 20, or 4194304 bytes. A size of zero or a null memory
  // is refused above.
  ASSERT_TRUE(rex::kernel::crt::InitHeap(4, memory_));
  EXPECT_EQ(rex::kernel::crt::HeapSize(), 4u << 20);
  EXPECT_EQ(memory_->QueryAllocationSize(rex::kernel::crt::HeapBase()), 4u << 20);
}

// --- the runtime's loader ----------------------------------------------------------------

std::vector<uint8_t> TestXex(uint16_t encryption = 0) {
  larkmoor::xex::XexSpec spec;
  spec.entry_point = runtime_test::kCodeBase;
  spec.image_base = runtime_test::kImageBase;
  spec.image_size = runtime_test::kImageSize;
  spec.encryption = encryption;
  // These bytes land at the image base, where the load test reads them as one big-endian word: 4C,
  // 41, 52, 4B.
  spec.data = {'L', 'A', 'R', 'K'};
  return larkmoor::xex::BuildXex(spec);
}

TEST_F(KernelTest, LoadXexImageResolvesGamePathsAndTakesTheTitleId) {
  const fs::path game = MakeTempFolder("game_load");
  auto bytes = TestXex();
  WriteFile(game / "default.xex", std::string(bytes.begin(), bytes.end()));
  StartRuntime(g_mappings, game);
  EXPECT_FALSE(runtime_->PrepareModuleLaunch());  // nothing loaded yet
  ASSERT_EQ(runtime_->LoadXexImage("game:\\default.xex"), X_STATUS_SUCCESS);
  // TestXex sets no title id, so this is the value that the builder's spec carries by default. The
  // achievement tests find it again in file names.
  EXPECT_EQ(runtime_->kernel_state()->title_id(), 0x5A3C17E2u);
  EXPECT_EQ(memory_->Load<uint32_t>(runtime_test::kImageBase), 0x4C41524Bu);  // "LARK"
  auto thread = runtime_->PrepareModuleLaunch();
  ASSERT_TRUE(thread);
  // The thread is handed over suspended. Without Resume the wait below, which has no time limit,
  // would never return.
  thread->Resume();
  EXPECT_EQ(thread->Wait(0, 0, false, nullptr), X_STATUS_SUCCESS);
}

TEST_F(KernelTest, LoadXexImageFailuresAreStatusesWithALogLine) {
  const fs::path game = MakeTempFolder("game_fail");
  auto encrypted = TestXex(1);
  WriteFile(game / "encrypted.xex", std::string(encrypted.begin(), encrypted.end()));
  WriteFile(game / "junk.xex", "not an executable at all");
  // A folder with an executable's name: the path exists but cannot be loaded as a file.
  fs::create_directories(game / "folder.xex");
  StartRuntime(g_mappings, game);
  auto log = runtime_test::LogCapture::Attach();
  // An absent file, a folder and a path that climbs out of the game folder all give the same
  // status.
  EXPECT_EQ(runtime_->LoadXexImage("game:\\missing.xex"), X_STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(runtime_->LoadXexImage("game:\\folder.xex"), X_STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(runtime_->LoadXexImage("game:\\..\\outside.xex"), X_STATUS_OBJECT_NAME_NOT_FOUND);
  // An encrypted image is recognised and refused as unsupported, which is kept apart from data
  // that is no executable at all.
  EXPECT_EQ(runtime_->LoadXexImage("game:\\encrypted.xex"), X_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(runtime_->LoadXexImage("game:\\junk.xex"), X_STATUS_INVALID_IMAGE_FORMAT);
  runtime_test::LogCapture::Detach(log);
  EXPECT_EQ(log->Count("encrypted"), 1u);
  // None of the five failures may leave a half-loaded module: the title id is still 0 and there is
  // nothing to launch.
  EXPECT_EQ(runtime_->kernel_state()->title_id(), 0u);
  EXPECT_FALSE(runtime_->PrepareModuleLaunch());
}

TEST_F(KernelTest, SetupTwiceAndASecondRuntimeAreRefused) {
  StartRuntime(g_mappings);
  EXPECT_TRUE(rex::system::XFailed(runtime_->Setup(image_, rex::RuntimeConfig{})));
  rex::Runtime second("", "", "", "", "");
  EXPECT_TRUE(rex::system::XFailed(second.Setup(image_, rex::RuntimeConfig{})));
  // A refused Setup must not replace the process-wide kernel state, which still belongs to the
  // first runtime.
  EXPECT_EQ(rex::system::kernel_state(), runtime_->kernel_state());
}

TEST_F(KernelTest, KernelInitialiserRunsWithTheKernelState) {
  // Built by hand instead of through StartRuntime because the test passes its own initialiser in
  // the config.
  runtime_ = std::make_unique<rex::Runtime>("", "", "", "", "");
  image_ = runtime_test::MakeImage(g_mappings);
  rex::RuntimeConfig config;
  KernelState* seen = nullptr;
  // The initialiser runs inside Setup, so seen is filled in by the time Setup returns and the
  // captured local is still alive.
  config.kernel_initializer = [&](rex::Runtime*, KernelState* state) { seen = state; };
  ASSERT_EQ(runtime_->Setup(image_, std::move(config)), 0u);
  EXPECT_EQ(seen, runtime_->kernel_state());
  EXPECT_EQ(rex::system::kernel_state(), seen);
  // Destroying the runtime also clears the global pointer, which lets a later runtime take its
  // place.
  runtime_.reset();
  EXPECT_EQ(rex::system::kernel_state(), nullptr);
}

// --- achievements ------------------------------------------------------------------------

const char* kAchievementData = R"(default_language = "en"
[[achievements]]
id = 1
gamerscore = 10
flags = 0
icon = "icons/first.png"
label = { en = "First Note", fr = "Premiere note" }
description = { en = "Play a note." }
unachieved_description = { en = "Play one note." }

[[achievements]]
id = 2
gamerscore = 20
icon = "../outside.png"
label = { de = "Nur Deutsch" }
)";

TEST_F(KernelTest, AchievementListIsWrittenWithIconsForTheLauncher) {
  const fs::path game = MakeTempFolder("game_ach");
  const fs::path user = MakeTempFolder("user_ach");
  auto bytes = TestXex();
  WriteFile(game / "default.xex", std::string(bytes.begin(), bytes.end()));
  WriteFile(game / "default.achievements.toml", kAchievementData);
  WriteFile(game / "icons" / "first.png", "PNGDATA");
  // A real file stands where "../outside.png" leads, so the empty icon below shows that the path
  // was refused and not merely that nothing was found there.
  WriteFile(game.parent_path() / "outside.png", "SECRET");
  StartRuntime(g_mappings, game, user);
  // Loading the image is the only trigger: it reads the data file beside the executable and writes
  // the list and icons to the user folder.
  ASSERT_EQ(runtime_->LoadXexImage("game:\\default.xex"), X_STATUS_SUCCESS);

  auto list = runtime_->kernel_state()->achievement_manager()->ListAchievements();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "First Note");
  EXPECT_EQ(list[0].gamerscore, 10u);
  EXPECT_EQ(list[1].label, "Nur Deutsch");  // no English text: the first language there is
  EXPECT_TRUE(list[1].icon.empty());        // the icon outside the data folder is refused

  const fs::path folder = user / "achievements";
  // The icon folder is named by the title id in eight hex digits, and each icon by its achievement
  // id.
  EXPECT_EQ(ReadFile(folder / "5A3C17E2" / "1.png"), "PNGDATA");
  EXPECT_FALSE(fs::exists(folder / "5A3C17E2" / "2.png"));
  const std::string info = ReadFile(folder / "5A3C17E2.info.toml");
  EXPECT_NE(info.find("[[achievements]]"), std::string::npos);
  // The icon path is relative to the folder of the info file and uses forward slashes.
  EXPECT_NE(info.find("icon = '5A3C17E2/1.png'"), std::string::npos) << info;
  // The list keeps every language, although ListAchievements above returned only the English
  // label.
  EXPECT_NE(info.find("Premiere note"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "5A3C17E2.info.toml.tmp"));
}

TEST_F(KernelTest, BrokenAchievementDataLeavesAnEmptyListAndALogLine) {
  const fs::path game = MakeTempFolder("game_ach_bad");
  const fs::path user = MakeTempFolder("user_ach_bad");
  auto bytes = TestXex();
  WriteFile(game / "default.xex", std::string(bytes.begin(), bytes.end()));
  WriteFile(game / "default.achievements.toml", "[[achievements]\nid = ");
  StartRuntime(g_mappings, game, user);
  auto log = runtime_test::LogCapture::Attach();
  // Broken achievement data does not stop the game from loading. It only leaves the list empty,
  // and then no achievements folder is created.
  EXPECT_EQ(runtime_->LoadXexImage("game:\\default.xex"), X_STATUS_SUCCESS);
  runtime_test::LogCapture::Detach(log);
  EXPECT_EQ(log->Count("default.achievements.toml line 1"), 1u);
  EXPECT_TRUE(runtime_->kernel_state()->achievement_manager()->ListAchievements().empty());
  EXPECT_FALSE(fs::exists(user / "achievements"));
}

TEST(AchievementManagerTest, UnlockNotifiesCallbacksOnceUntilUnregistered) {
  const fs::path folder = MakeTempFolder("ach_unlock");
  WriteFile(folder / "data.toml", kAchievementData);
  AchievementManager manager;
  ASSERT_TRUE(manager.LoadTitleData(0x5A3C17E2u, folder / "data.toml"));
  std::vector<AchievementEvent> events;
  const uint64_t id =
      manager.RegisterNotificationCallback([&](const AchievementEvent& e) { events.push_back(e); });
  EXPECT_NE(id, 0u);
  // Only the first unlock succeeds and calls back. Repeating it or naming an unknown id returns
  // false without an event, so one event is recorded for three calls. The second argument is the
  // unlock time that the list returns at the end.
  EXPECT_TRUE(manager.UnlockAchievement(1, 1234));
  EXPECT_FALSE(manager.UnlockAchievement(1, 1234));
  EXPECT_FALSE(manager.UnlockAchievement(99, 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].achievement_id, 1u);
  EXPECT_EQ(events[0].title_id, 0x5A3C17E2u);
  EXPECT_EQ(events[0].label, "First Note");
  // Unlocking still works without the callback, so the next call returns true while the number of
  // events stays at 1.
  manager.UnregisterCallback(id);
  EXPECT_TRUE(manager.UnlockAchievement(2, 1));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(manager.ListAchievements()[0].unlock_time, 1234u);
}

TEST(AchievementManagerTest, NumbersOutsideTheirRangeReadAsZero) {
  // Floats that no integer holds (3.3e88 overflows the conversion, which UBSan reports),
  // fractions and texts give 0; whole floats and integers stay.
  const fs::path folder = MakeTempFolder("ach_numbers");
  WriteFile(folder / "data.toml", R"([[achievements]]
id = 3.3e88
gamerscore = -1e300
flags = 2.5

[[achievements]]
id = 7.0
gamerscore = 15
flags = "one"

[[achievements]]
id = nan
gamerscore = inf
)");
  AchievementManager manager;
  ASSERT_TRUE(manager.LoadTitleData(0x5A3C17E2u, folder / "data.toml"));
  const auto list = manager.ListAchievements();
  // An entry with unreadable numbers is kept and not dropped, so the first and third both end up
  // with id 0.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 0u);
  EXPECT_EQ(list[0].gamerscore, 0u);
  EXPECT_EQ(list[0].flags, 0u);
  EXPECT_EQ(list[1].id, 7u);
  EXPECT_EQ(list[1].gamerscore, 15u);
  EXPECT_EQ(list[1].flags, 0u);
  EXPECT_EQ(list[2].id, 0u);
  EXPECT_EQ(list[2].gamerscore, 0u);
}

TEST(AchievementManagerTest, TwoWritersNeverShowAReaderATornList) {
  // The launcher's cache run and a game start may write the list at the same time: a reader
  // must see one writer's whole file every time.
  const fs::path folder = MakeTempFolder("ach_race");
  const fs::path user = folder / "user";
  std::string data_a = kAchievementData;
  std::string data_b = std::string(kAchievementData) + R"(
[[achievements]]
id = 3
gamerscore = 30
label = { en = "A third, longer entry that makes the second writer's file the larger one" }
)";
  // No icons: the race is about the list itself.
  for (std::string* data : {&data_a, &data_b}) {
    // Cuts each icon line from its key through its newline. For icon = "x" the newline is 10
    // characters after the start, so 11 are erased. Every icon line must end in a newline for this
    // to hold.
    for (size_t at; (at = data->find("icon = ")) != std::string::npos;) {
      data->erase(at, data->find('\n', at) - at + 1);
    }
  }
  WriteFile(folder / "a.toml", data_a);
  WriteFile(folder / "b.toml", data_b);
  AchievementManager a, b;
  ASSERT_TRUE(a.LoadTitleData(0x5A3C17E2u, folder / "a.toml"));
  ASSERT_TRUE(b.LoadTitleData(0x5A3C17E2u, folder / "b.toml"));
  const fs::path list = user / "achievements" / "5A3C17E2.info.toml";
  // Each manager first writes alone, which gives the reader two complete texts to compare with. It
  // also means the file already exists when the race begins.
  ASSERT_TRUE(a.WriteAchievementList(user));
  const std::string whole_a = ReadFile(list);
  ASSERT_TRUE(b.WriteAchievementList(user));
  const std::string whole_b = ReadFile(list);
  // If both texts were the same, a mixture of them could not be told from a whole file and the
  // race would prove nothing.
  ASSERT_NE(whole_a, whole_b);

  std::atomic<bool> reading{false};
  std::atomic<bool> stop{false};
  std::atomic<int> failed_writes{0};
  std::atomic<int> whole_reads{0};
  std::atomic<int> torn_reads{0};
  // Each writer replaces the same file 200 times. Failures are only counted here and checked by
  // the main thread after the joins.
  auto writer = [&](const AchievementManager& manager) {
    for (int i = 0; i < 200; ++i) {
      if (!manager.WriteAchievementList(user)) ++failed_writes;
    }
  };
  std::thread reader([&] {
    while (!stop.load()) {
      reading = true;
      // Read as the launcher reads, sharing the file with its replacers; on Windows an open in
      // the instant of a replace fails, and the reader tries again.
      std::string text;
      if (!larkmoor::os::ReadSharedFile(list, 1 << 20, text)) continue;
      if (text == whole_a || text == whole_b) {
        ++whole_reads;
      } else if (++torn_reads == 1) {
        // Every torn read is counted, but only the first is reported, so one bad run does not
        // flood the output.
        ADD_FAILURE() << "torn read of " << text.size() << " bytes";
      }
    }
  });
  // The writers start once the reader reads, so that its reads meet their replaces.
  while (!reading.load()) std::this_thread::yield();
  // std::cref hands over the manager itself; std::thread would otherwise try to copy it.
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  // Set only after both writers have finished, so the reader covers the whole span of their
  // replacements.
  stop = true;
  reader.join();
  EXPECT_EQ(failed_writes.load(), 0);
  // The reader read the list while it was being replaced, and every read was one whole file.
  EXPECT_GT(whole_reads.load(), 0);
  EXPECT_EQ(torn_reads.load(), 0);
}

// --- content packages --------------------------------------------------------------------

std::string MakePackage(const char* magic, uint32_t content_type, uint32_t title_id,
                        const std::u16string& name, size_t slot = 0) {
  // A package reduced to its header: zeros everywhere except the magic, content type, title id and
  // one display name. The magic must have at least four characters because exactly four are
  // copied.
  std::string bytes(0x2000, '\0');
  std::memcpy(bytes.data(), magic, 4);
  auto put32 = [&](size_t at, uint32_t v) {
    // Stores the highest byte first. For i = 0 the shift is 24 and for i = 3 it is 0, so 2 becomes
    // 00 00 00 02.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(0x344, content_type);
  put32(0x360, title_id);
  for (size_t i = 0; i < name.size(); ++i) {
    // Names are UTF-16 big-endian in slots of 128 bytes: slot 0 starts at 0x411 and slot 1 at
    // 0x491. A name of more than 64 units would run into the next slot.
    bytes[0x411 + 128 * slot + 2 * i] = static_cast<char>(name[i] >> 8);
    bytes[0x411 + 128 * slot + 2 * i + 1] = static_cast<char>(name[i] & 0xFF);
  }
  return bytes;
}

class ContentTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    user_ = MakeTempFolder("user_content");
    packages_ = MakeTempFolder("packages");
    StartRuntime(g_mappings, "", user_);
    // No image is loaded in these tests, so the title id is set by hand. Packages for another
    // title are refused against it.
    runtime_->kernel_state()->set_title_id(0x5A3C17E2u);
  }
  uint32_t Install(const std::string& file, const std::string& bytes) {
    WriteFile(packages_ / file, bytes);
    return runtime_->kernel_state()->content_manager()->InstallContent(packages_ / file);
  }
  fs::path user_;
  fs::path packages_;
};

TEST_F(ContentTest, PackageIsLaidOutWithItsHeaderFile) {
  for (const char* magic : {"LIVE", "PIRS", "CON "}) {
    SCOPED_TRACE(magic);
    // The third magic ends in a space to fill its four bytes. The file name leaves that space out.
    const std::string file = std::string("song_pack_") + (magic[0] == 'C' ? "CON" : magic);
    // The name goes into slot 1 and slot 0 stays empty, so the installer has to look past an empty
    // first slot.
    ASSERT_EQ(Install(file, MakePackage(magic, 2, 0x5A3C17E2u, u"Song Pack \u00C9", 1)), 0u);
    const fs::path title = user_ / "0000000000000000" / "5A3C17E2";
    // The package lies in a folder that bears its own file name, under the title id and the
    // content type, each written as eight hex digits.
    EXPECT_TRUE(fs::is_regular_file(title / "00000002" / file / file));
    const std::string header = ReadFile(title / "Headers" / "00000002" / (file + ".header"));
    ASSERT_GE(header.size(), 264u);
    // Bytes 8..263: the display name as UTF-16 big-endian.
    EXPECT_EQ(header[8], '\0');
    EXPECT_EQ(header[9], 'S');
    // "Song Pack " has 10 characters, so the accented letter has index 10 and its low byte is at 8
    // + 20 + 1 = 29. The cast is needed because char may be signed.
    EXPECT_EQ(static_cast<uint8_t>(header[8 + 2 * 10 + 1]), 0xC9);
    EXPECT_FALSE(fs::exists(title / "00000002" / (file + ".tmp")));
  }
  rex::system::xam::ContentPackageInfo info;
  // The source package can still be read, so installing copies it and does not move it. The name
  // comes back as UTF-8, where U+00C9 is the two bytes C3 89.
  ASSERT_TRUE(rex::system::xam::ReadContentPackageHeader(packages_ / "song_pack_LIVE", info));
  EXPECT_EQ(info.display_name, "Song Pack \xC3\x89");
}

TEST_F(ContentTest, BadPackagesFailAndInstallNothing) {
  EXPECT_EQ(Install("not_stfs", MakePackage("XBOX", 2, 0x5A3C17E2u, u"x")),
            X_STATUS_FILE_CORRUPT_ERROR);
  // The magic is right but the data ends after it, so the header cannot be read.
  EXPECT_EQ(Install("short", std::string("LIVE", 4)), X_STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(Install("other_title", MakePackage("LIVE", 2, 0x41560817u, u"x")),
            X_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Install("no_type", MakePackage("LIVE", 0, 0x5A3C17E2u, u"x")),
            X_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(runtime_->kernel_state()->content_manager()->InstallContent(packages_ / "absent"),
            X_STATUS_OBJECT_NAME_NOT_FOUND);
  // Not even the outer folder exists, so every check comes before the first write.
  EXPECT_FALSE(fs::exists(user_ / "0000000000000000"));
}

TEST_F(ContentTest, WriteFailureIsReportedAndLeavesNoHalfInstall) {
  // A file where the title's folder must go.
  WriteFile(user_ / "0000000000000000" / "5A3C17E2", "in the way");
  EXPECT_EQ(Install("blocked", MakePackage("LIVE", 2, 0x5A3C17E2u, u"Blocked")),
            X_STATUS_UNSUCCESSFUL);
  // The file in the way must survive the failed install unchanged.
  EXPECT_TRUE(fs::is_regular_file(user_ / "0000000000000000" / "5A3C17E2"));
}

}  // namespace

namespace {

TEST_F(KernelTest, ToolModeSetupWithoutGeneratedCodeStillLoadsTheImage) {
  const fs::path game = MakeTempFolder("game_tool");
  auto bytes = TestXex();
  WriteFile(game / "default.xex", std::string(bytes.begin(), bytes.end()));
  runtime_ = std::make_unique<rex::Runtime>(game, "", "", "", "");
  rex::RuntimeConfig config;
  // StartRuntime is not used here, so the kernel's own initialiser has to be passed in the config.
  config.kernel_initializer = rex::kernel::InitializeKernel;
  config.tool_mode = true;
  ASSERT_EQ(runtime_->Setup(std::move(config)), X_STATUS_SUCCESS);
  // This Setup takes no image, so there is no function table to report. Loading the executable
  // afterwards still maps it and reads its title id.
  EXPECT_EQ(runtime_->image_info(), nullptr);
  EXPECT_TRUE(runtime_->tool_mode());
  ASSERT_EQ(runtime_->LoadXexImage("game:\\default.xex"), X_STATUS_SUCCESS);
  EXPECT_EQ(runtime_->kernel_state()->title_id(), 0x5A3C17E2u);
}

}  // namespace

namespace {

// Host code (the title hooks' tests) can make a kernel over guest memory alone and put guest
// events in its object table.
TEST(KernelStateTest, StandsOnGuestMemoryWithoutARuntime) {
  auto memory = rex::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  KernelState kernel(nullptr, memory.get(), {});
  // The lookup below goes through the global pointer, so it must be set first. It is cleared at
  // the end because the kernel is a local that dies with the test.
  rex::system::set_kernel_state(&kernel);
  // Declared after the kernel and the memory, so its reference is dropped before either of them is
  // destroyed.
  object_ref<XEvent> event(new XEvent(&kernel, false, false));
  const uint32_t handle = kernel.object_table()->AddHandle(event.get());
  ASSERT_NE(handle, 0u);
  XObject* found = rex::system::kernel_state()->object_table()->LookupObject(handle, false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->type(), XObjectType::kEvent);
  ASSERT_NE(found->GetWaitHandle(), nullptr);
  // Set through the creator's pointer and observed through the one from the table, which shows
  // that both are the same object.
  event->Set();
  EXPECT_TRUE(found->GetWaitHandle()->Wait(std::chrono::nanoseconds(0)));
  found->Release();
  rex::system::set_kernel_state(nullptr);
}

}  // namespace
