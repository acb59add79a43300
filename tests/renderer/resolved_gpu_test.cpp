// Resolve destinations kept as host textures on the software driver, under real guest writes
// reported through the runtime's physical-memory watches: merging of reported ranges, textures
// kept over unchanged bytes, invalidated by changed bytes or CPU writes, the newest per address,
// cubes, reads of forgotten resolves and the memory budget.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/guest_memory.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "platform/runtime/memory.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {
namespace {

constexpr uint32_t kFormat8888 = 6;
constexpr uint32_t kFormat32Float4 = 38;

class ResolvedTexturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_TRUE(memory_);
    ASSERT_TRUE(CreateTestDevice(device_));
    guest_ = std::make_unique<dzo::GuestMemory>(memory_.get(), device_.render_device.get(),
                                                device_.context.get());
    ASSERT_TRUE(guest_->Initialize());
    resolved_.Initialize(device_.render_device.get(), 1, 1);
    resolved_.Attach(guest_.get());
  }
  void TearDown() override { resolved_.Attach(nullptr); }

  dzo::ResolvedTexture* Resolve(uint32_t address, uint32_t format = kFormat8888, uint32_t size = 64,
                                uint32_t layers = 1, bool cube = false) {
    dzo::ResolvedTexture* t =
        resolved_.GetOrCreate(address, format, size, size, layers, cube, false, false);
    if (t) resolved_.NoteResolve(*t, size * size * 4);
    return t;
  }
  // A guest CPU write through the physical range (faults on a watched page).
  void GuestWrite(uint32_t physical, uint32_t value) {
    memory_->Store<uint32_t>(0xA0000000u + physical, value);
  }

  // The guest memory's map-ahead thread would read all 512 MiB; these tests do not need it.
  OptionValue map_ahead_off_{"dudovu_z_orovorad_map_guest_memory", "false"};
  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<dzo::GuestMemory> guest_;
  dzo::Device device_;
  dzo::ResolvedTextures resolved_;
};

TEST_F(ResolvedTexturesTest, ResolveWriteResolveWriteRearmsTheWatchEachTime) {
  const uint32_t address = 0x00100000;
  dzo::ResolvedTexture* t = Resolve(address);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->watched);
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(address));
  EXPECT_EQ(resolved_.FindNewest(address), t);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    CapturedLog log;
    GuestWrite(address + 8, 0x1234 + round);
    EXPECT_EQ(resolved_.FindNewest(address), nullptr) << "a CPU write invalidates it";
    EXPECT_EQ(resolved_.invalidations(), uint32_t(round));
    EXPECT_TRUE(log.Has("written by the CPU")) << log.Text();
    EXPECT_FALSE(t->watched) << "the fired watch is gone";
    // The same resolve again, of the same length: the watch is armed anew and the bytes hashed.
    resolved_.NoteResolve(*t, 64 * 64 * 4);
    EXPECT_TRUE(t->watched);
    EXPECT_TRUE(memory_->IsPhysicalPageWatched(address)) << "re-armed";
    EXPECT_EQ(resolved_.FindNewest(address), t);
  }
  // A second resolve with the same length while watched neither rehashes nor re-arms.
  const uint64_t hash = t->content_hash;
  guest_->memory()->physical_membase()[address + 100] ^= 0xFF;  // not through the watch
  resolved_.NoteResolve(*t, 64 * 64 * 4);
  EXPECT_EQ(t->content_hash, hash);
}

// The fault handler of a guest thread's write only records the page; the renderer's next
// lookup delivers it to the callback and drops the texture.
TEST_F(ResolvedTexturesTest, AWriteOnAGuestThreadIsTakenAtTheNextLookup) {
  const uint32_t address = 0x00200000;
  dzo::ResolvedTexture* t = Resolve(address);
  ASSERT_NE(t, nullptr);
  std::thread([&] { GuestWrite(address + 8, 7); }).join();
  EXPECT_TRUE(resolved_.PendingForTesting().empty()) << "nothing ran inside the fault handler";
  EXPECT_EQ(resolved_.FindNewest(address), nullptr);
  EXPECT_EQ(resolved_.invalidations(), 1u);
}

TEST_F(ResolvedTexturesTest, ExactRangesKeepUnchangedBytesAndDropChangedOnes) {
  const uint32_t address = 0x00200000;
  dzo::ResolvedTexture* t = Resolve(address);
  ASSERT_NE(t, nullptr);
  {
    CapturedLog log;
    // Host code reports the range (a reallocation) with the bytes as they were.
    memory_->InvalidatePhysicalMemory(address, 0x1000);
    EXPECT_EQ(resolved_.FindNewest(address), t) << "kept";
    EXPECT_EQ(resolved_.kept(), 1u);
    EXPECT_TRUE(memory_->IsPhysicalPageWatched(address)) << "watch re-armed";
    EXPECT_TRUE(
        log.Has("kept: guest memory 0x200000-0x200fff allocated, released or reprotected "
                "with its data unchanged"))
        << log.Text();
  }
  {
    CapturedLog log;
    memory_->physical_membase()[address + 5] ^= 1;  // one changed byte
    memory_->InvalidatePhysicalMemory(address, 0x1000);
    EXPECT_EQ(resolved_.FindNewest(address), nullptr);
    EXPECT_TRUE(log.Has("allocated, released or read into with new data")) << log.Text();
  }
  // A CPU write fault invalidates even when it stores the same bytes.
  const uint32_t other = 0x00300000;
  ASSERT_NE(Resolve(other), nullptr);
  GuestWrite(other, 0);
  EXPECT_EQ(resolved_.FindNewest(other), nullptr);
}

TEST_F(ResolvedTexturesTest, ReportedRangesMerge) {
  dzo::ResolvedTextures lone;
  using R = dzo::ResolvedTextures;
  R::InvalidationCallback(&lone, 0x1000, 0x1000, true);
  R::InvalidationCallback(&lone, 0x2000, 0x1000, true);
  R::InvalidationCallback(&lone, 0x2000, 0x1000, false);
  R::InvalidationCallback(&lone, 0x9000, 0, false);  // empty: nothing
  const std::pair<uint32_t, uint32_t> answer = R::InvalidationCallback(&lone, 0x8000, 4, true);
  EXPECT_EQ(answer, std::make_pair(0u, 0xFFFFFFFFu)) << "narrows nothing for the runtime";
  const auto pending = lone.PendingForTesting();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].first, 0x1000u);
  EXPECT_EQ(pending[0].last, 0x2FFFu) << "adjacent exact ranges merge";
  EXPECT_FALSE(pending[0].cpu_write);
  EXPECT_TRUE(pending[1].cpu_write) << "a write fault stays its own range";
  EXPECT_EQ(pending[2].first, 0x8000u);
}

TEST_F(ResolvedTexturesTest, NewestPerAddressCubesAndFormats) {
  const uint32_t address = 0x00400000;
  dzo::ResolvedTexture* first = Resolve(address, kFormat8888);
  dzo::ResolvedTexture* second = Resolve(address, 36);  // 32_FLOAT
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->host_format, gfx::TEX_FORMAT_R32_FLOAT);
  EXPECT_EQ(resolved_.FindNewest(address), second);
  EXPECT_EQ(resolved_.Find(address, kFormat8888, 64, 64, 1, false, false, false), first);
  // The newest invalidated: none, though the older one is still valid.
  second->invalidated = true;
  EXPECT_EQ(resolved_.FindNewest(address), nullptr);
  second->invalidated = false;

  // A cube asked with one layer has six.
  dzo::ResolvedTexture* cube = Resolve(0x00500000, kFormat8888, 32, 1, true);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->layers, 6u);
  EXPECT_EQ(cube->texture->GetDesc().type, gfx::RESOURCE_DIM_TEX_CUBE);
  EXPECT_EQ(cube->view_2d, nullptr);
  EXPECT_EQ(resolved_.Find(0x00500000, kFormat8888, 32, 32, 6, true, false, false), cube);
  EXPECT_EQ(resolved_.FindNewestOfKind(0x00500000, true), cube);
  EXPECT_EQ(resolved_.FindNewestOfKind(0x00500000, false), nullptr);
  for (uint32_t layer = 0; layer < 6; ++layer) EXPECT_NE(cube->SliceTarget(layer), nullptr);
  EXPECT_EQ(cube->SliceTarget(6), nullptr);
  EXPECT_EQ(cube->PackedSliceTarget(device_.render_device.get(), 0), nullptr) << "not for cubes";

  // Slices are real: a clear of layer 0 reads back through the 2D view's texture.
  dzo::ResolvedTexture* flat = resolved_.FindNewestOfKind(address, false);
  ASSERT_NE(flat, nullptr);
  EXPECT_NE(flat->PackedSliceTarget(device_.render_device.get(), 0), nullptr);
  EXPECT_EQ(flat->packed_texture->GetDesc().name, "DudovuZOrovorad resolve packed 64x64x1");

  // An unsupported format is warned once.
  CapturedLog log;
  EXPECT_EQ(Resolve(0x00600000, 8), nullptr);
  EXPECT_EQ(Resolve(0x00600000, 8), nullptr);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] resolve to texture format 8 not supported"), 1u);
  EXPECT_TRUE(dzo::HasOneTexelHighBlocks(kFormat8888));
  EXPECT_FALSE(dzo::HasOneTexelHighBlocks(18)) << "DXT1 blocks are four texels high";
}

TEST_F(ResolvedTexturesTest, ReadsOfForgottenResolvesAreReportedOnce) {
  const uint32_t address = 0x00700000;
  dzo::ResolvedTexture* t = Resolve(address);
  ASSERT_NE(t, nullptr);
  GuestWrite(address, 7);
  resolved_.ApplyInvalidations();
  CapturedLog log;
  resolved_.NoteGuestRead(address + 4);  // exact address only
  EXPECT_EQ(resolved_.forgotten_reads(), 0u);
  resolved_.NoteGuestRead(address);
  resolved_.NoteGuestRead(address);
  EXPECT_EQ(resolved_.forgotten_reads(), 2u);
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] a draw reads guest memory at 0x700000, where a resolve "
                      "wrote a 64x64 texture of guest format 6: invalidated"),
            1u)
      << log.Text();
  // A resolve again clears the record: later reads are not reported.
  resolved_.NoteResolve(*t, 64 * 64 * 4);
  EXPECT_EQ(resolved_.forgotten().count(address), 0u);
  resolved_.NoteGuestRead(address);
  EXPECT_EQ(resolved_.forgotten_reads(), 2u);
}

TEST_F(ResolvedTexturesTest, ALayoutLengthPastPhysicalMemoryIsBounded) {
  // The last page of the 512 MiB: a length of 64 KiB would run past its end.
  const uint32_t address = 0x1FFFF000;
  dzo::ResolvedTexture* t =
      resolved_.GetOrCreate(address, kFormat8888, 32, 32, 1, false, false, false);
  ASSERT_NE(t, nullptr);
  resolved_.NoteResolve(*t, 0x10000);
  EXPECT_TRUE(t->watched);
  EXPECT_NE(t->content_hash, 0u);
  EXPECT_TRUE(memory_->IsPhysicalPageWatched(address));
  memory_->InvalidatePhysicalMemory(address, 0x1000);
  EXPECT_EQ(resolved_.FindNewest(address), t) << "unchanged bytes, hashed within the bound";
}

TEST_F(ResolvedTexturesTest, MemoryBudget) {
  // 200 MiB of resolved textures: three of 64 MiB and one of 8 MiB, one of them invalidated,
  // resolved at frame 1.
  resolved_.ReleaseUnused(60, 0);
  dzo::ResolvedTexture* a = Resolve(0x01000000, kFormat32Float4, 2048);
  dzo::ResolvedTexture* b = Resolve(0x02000000, kFormat32Float4, 2048);
  dzo::ResolvedTexture* c = Resolve(0x03000000, kFormat32Float4, 2048);
  dzo::ResolvedTexture* d =
      resolved_.GetOrCreate(0x04000000, kFormat32Float4, 1024, 512, 1, false, false, false);
  ASSERT_TRUE(a && b && c && d);
  resolved_.NoteResolve(*d, 1024 * 512 * 16);
  EXPECT_EQ(resolved_.Bytes(), 200ull << 20);
  GuestWrite(0x02000000, 1);
  resolved_.ApplyInvalidations();
  ASSERT_TRUE(b->invalidated);
  const uint64_t version = resolved_.version();
  dzo::Released released;
  auto age = [&](uint64_t budget) {
    released = {};
    for (int i = 0; i < 600; ++i) {
      const dzo::Released r = resolved_.ReleaseUnused(60, budget);
      released.count += r.count;
      released.bytes += r.bytes;
    }
  };
  age(384ull << 20);
  EXPECT_EQ(released.count, 1u) << "within the budget only the invalidated one goes";
  EXPECT_EQ(released.bytes, 64ull << 20);
  EXPECT_EQ(resolved_.Bytes(), 136ull << 20);
  EXPECT_GT(resolved_.version(), version);
  EXPECT_TRUE(resolved_.forgotten().at(0x02000000).freed);
  age(0);
  EXPECT_EQ(released.count, 3u) << "budget 0: every unused one";
  EXPECT_EQ(resolved_.Bytes(), 0u);
}

}  // namespace
}  // namespace renderer_test
