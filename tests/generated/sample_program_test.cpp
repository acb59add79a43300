/*
 * Checks the sample in three ways: the generated function table is walked on its own, the whole
 * program is run on a runtime, and the guest load and store helpers are tried against bare guest
 * memory. The run tests call LoadSample, then RunSample, and compare guest memory, the achievement
 * list and the files under the user directory while that runtime is still alive. Each run test has
 * its own user directory, so a save left by one can't change what the other unlocks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "generated/default/larkmoor_config.h"
#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/achievements.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/exports.h"
#include "platform/runtime/kernel.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/xthread.h"
#include "tests/generated/sample_runtime.h"

namespace {

namespace fs = std::filesystem;

TEST(SampleProgramTest, MappingTableIsSortedUniqueAndEnded) {
  size_t count = 0;
  uint64_t previous = 0;
  const PPCFuncMapping* entry = PPCImageConfig.func_mappings;
  // The table carries no length: it ends at the entry whose two fields are both zero. An entry
  // with just one field set doesn't stop the loop, so the checks below catch it.
  for (; entry->guest || entry->host; ++entry, ++count) {
    // The strict comparison rejects duplicates as well as disorder, and with previous starting at
    // 0 it also rejects a zero address in the first entry.
    EXPECT_GT(entry->guest, previous);
    EXPECT_NE(entry->host, nullptr);
    EXPECT_EQ(entry->guest % 4, 0u);
    EXPECT_GE(entry->guest, PPCImageConfig.code_base);
    // Widened to 64 bits so that base plus size can't wrap; the end itself is outside the range.
    EXPECT_LT(entry->guest, uint64_t{PPCImageConfig.code_base} + PPCImageConfig.code_size);
    previous = entry->guest;
  }
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(entry->guest, 0u);
  EXPECT_EQ(entry->host, nullptr);
  EXPECT_EQ(PPCImageConfig.image_base + PPCImageConfig.image_size, 0x82E70000u);
}

TEST(SampleProgramTest, RunsEndToEndOnTheRuntime) {
  const fs::path assets = LARKMOOR_SAMPLE_ASSETS_DIR;
  ASSERT_TRUE(fs::is_regular_file(assets / "default.xex"));
  const fs::path user = fs::current_path() / "sample_user";
  auto runtime = sample_test::LoadSample(user);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->kernel_state()->title_id(), 0x5A3C17E2u);

  // The count isn't read from this runtime, so only its growth over the run is checked.
  const uint64_t unimplemented_before =
      rex::kernel::UnimplementedExportCalls("XamShowMessageBoxUI");
  // The two clock readings bracket the run, and an unlock time must fall between them, ends
  // included.
  const uint64_t started = rex::chrono::Clock::QueryGuestSystemTime();
  const uint32_t result = sample_test::RunSample(*runtime);
  const uint64_t ended = rex::chrono::Clock::QueryGuestSystemTime();
  // Hex shows the failed bits directly: 5 would mean bits 0 and 2.
  EXPECT_EQ(result, 0u) << std::hex << "failed checks " << result;
  EXPECT_EQ(runtime->memory()->Load<uint32_t>(0x82010008u), 1u);  // the guarded increment
  EXPECT_EQ(rex::kernel::UnimplementedExportCalls("XamShowMessageBoxUI"), unimplemented_before + 1);

  // The achievement list and icons for the launcher.
  EXPECT_EQ(runtime->kernel_state()->achievement_manager()->ListAchievements().size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(user / "achievements" / "5A3C17E2.info.toml"));
  // A PNG signature is 8 bytes long, so a larger file holds something after it.
  EXPECT_GT(fs::file_size(user / "achievements" / "5A3C17E2" / "1.png"), 8u);
  std::ifstream icon(user / "achievements" / "5A3C17E2" / "2.png", std::ios::binary);
  char magic[4] = {};
  icon.read(magic, 4);
  // The signature's first byte is 0x89, and the letters follow it. The zeroed array makes a failed
  // read a plain mismatch.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  // Its first achievement unlocked during the run, in the unlock file beside the list; the
  // second still locked.
  const auto list = runtime->kernel_state()->achievement_manager()->ListAchievements();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_GE(list[0].unlock_time, started);
  EXPECT_LE(list[0].unlock_time, ended);
  EXPECT_EQ(list[1].unlock_time, 0u);
  std::ifstream unlocks(user / "achievements" / "5A3C17E2.toml", std::ios::binary);
  std::stringstream text;
  text << unlocks.rdbuf();
  // The exact text also proves that the locked achievement has no section. A missing file gives an
  // empty string and fails here.
  EXPECT_EQ(text.str(),
            "# Achievement unlock state - managed by ZoDIzov runtime\n\n[unlocked.1]\nfiletime = " +
                std::to_string(list[0].unlock_time) + "\n\n");
}

// The sample keeps its saved game between runs: the run that finds an earlier run's save
// unlocks the second achievement, "Encore", and the first keeps the time of its first unlock.
TEST(SampleProgramTest, TheSecondRunUnlocksTheEncore) {
  const fs::path user = fs::current_path() / "sample_user_twice";
  const auto unlock_file = user / "achievements" / "5A3C17E2.toml";
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string header = "# Achievement unlock state - managed by ZoDIzov runtime\n\n";
  const auto entry = [](uint32_t id, uint64_t time) {
    return "[unlocked." + std::to_string(id) + "]\nfiletime = " + std::to_string(time) + "\n\n";
  };
  uint64_t first_unlock = 0;
  {
    // This runtime is destroyed at the end of the block, so the second one can learn of the first
    // run only from what is on disk.
    auto runtime = sample_test::LoadSample(user);
    ASSERT_TRUE(runtime);
    EXPECT_EQ(sample_test::RunSample(*runtime), 0u);
    const auto list = runtime->kernel_state()->achievement_manager()->ListAchievements();
    ASSERT_EQ(list.size(), 2u);
    first_unlock = list[0].unlock_time;
    EXPECT_NE(first_unlock, 0u);
    EXPECT_EQ(list[1].unlock_time, 0u);
    EXPECT_EQ(read(unlock_file), header + entry(1, first_unlock));
  }
  // Without keep the directory would be emptied and this would count as a first run again.
  auto runtime = sample_test::LoadSample(user, /*keep=*/true);
  ASSERT_TRUE(runtime);
  const uint64_t started = rex::chrono::Clock::QueryGuestSystemTime();
  EXPECT_EQ(sample_test::RunSample(*runtime), 0u);
  const uint64_t ended = rex::chrono::Clock::QueryGuestSystemTime();
  const auto list = runtime->kernel_state()->achievement_manager()->ListAchievements();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, 2u);
  EXPECT_GE(list[1].unlock_time, started);
  EXPECT_LE(list[1].unlock_time, ended);
  // This is also the check that the first unlock kept its time: first_unlock comes from the
  // earlier run.
  EXPECT_EQ(read(unlock_file), header + entry(1, first_unlock) + entry(2, list[1].unlock_time));
}

}  // namespace

namespace {

TEST(SampleProgramTest, HeaderAccessHelpersFollowTheAddressRuleAndByteOrder) {
  auto memory = rex::memory::Memory::Create();
  ASSERT_NE(memory, nullptr);
  uint8_t* base = memory->virtual_membase();
  PPC_STORE_U32(0xE0000010u, 0x12345678u);
  // Looking at the raw byte tests the address and the order apart from the load helper. Guest
  // 0xE0000010 lies 0x1000 further on in host memory, and the most significant byte, 0x12, comes
  // first.
  EXPECT_EQ(base[0xE0001010ull], 0x12);
  EXPECT_EQ(PPC_LOAD_U32(0xE0000010u), 0x12345678u);
  ppc_store<double>(base, 0x40000000u, 1.5);
  // 1.5 has exponent field 0x3FF and only the top fraction bit set, which gives 0x3FF8 followed by
  // zeros.
  EXPECT_EQ(PPC_LOAD_U64(0x40000000u), 0x3FF8000000000000ull);
  EXPECT_EQ(ppc_load<double>(base, 0x40000000u), 1.5);
  ppc_store<float>(base, 0x40000010u, -2.0f);
  EXPECT_EQ(PPC_LOAD_U32(0x40000010u), 0xC0000000u);
  EXPECT_EQ(ppc_load<float>(base, 0x40000010u), -2.0f);
  // The range starts exactly at 0x7F000000; the next two checks take the address just past its
  // upper end and the one just below its start.
  EXPECT_TRUE(ppc_is_mmio(0x7F000000u));
  EXPECT_FALSE(ppc_is_mmio(0x80000000u));
  EXPECT_FALSE(ppc_is_mmio(0x7EFFFFFFu));
}

}  // namespace
