// The texture cache base through a derived cache of the test's own that records what the base
// asks of it: loading after guest writes, shrinking to the host's limits, eviction.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/pipeline/texture/cache.h"
#include "tests/gpu_model/fetch_fixture.h"
#include "tests/gpu_model/log_capture.h"
#include "tests/gpu_model/shared_memory_fixture.h"

namespace rex::graphics {
namespace {

using Key = TextureCache::TextureKey;

struct Load {
  Key key;
  bool base;
  bool mips;
};

// Answers the base's hooks with fixed values or switches and appends what was asked to plain
// vectors that the tests read. No guest data is decoded: a load succeeds or fails as fail_loads
// says, and is recorded either way.
class RecordingTextureCache : public TextureCache {
 public:
  class HostTexture : public Texture {
   public:
    HostTexture(RecordingTextureCache& cache, const Key& key, uint64_t bytes)
        : Texture(cache, key, true), cache_(cache) {
      set_host_memory_usage(bytes);
    }
    // The address outlives the object here, so entries of destroyed may be compared with saved
    // pointers but not dereferenced.
    ~HostTexture() override { cache_.destroyed.push_back(this); }

   private:
    RecordingTextureCache& cache_;
  };

  RecordingTextureCache(const GpuRegisters& regs, SharedMemory& shared)
      : TextureCache(regs, shared, 1, 1) {}
  // Textures have to go while this class's members still exist: left to the base destructor,
  // ~HostTexture would push into a destroyed vector that is already gone.
  ~RecordingTextureCache() override { DestroyAllTextures(true); }

  using TextureCache::FindOrCreateTexture;

  std::vector<Load> loads;
  // One mask per OnBindingsChanged call, with bit n standing for fetch slot n, so slot 3 is
  // reported as 8.
  std::vector<uint32_t> changed_masks;
  std::vector<const Texture*> destroyed;
  // Host size given to each new texture. At 1 MB, and with limits set in megabytes, a soft limit
  // of 2 leaves room for exactly two textures.
  uint64_t texture_bytes = 1 << 20;
  bool fail_loads = false;
  bool fail_creation = false;
  // Runs inside the next load, once: a guest write that lands while the data is being read.
  std::function<void()> during_next_load;

 protected:
  // Three bits per component from the lowest up: 0 | 1 << 3 | 2 << 6 | 3 << 9 = 0x688. Being the
  // identity, it lets a guest swizzle come out unchanged as the binding's host_swizzle.
  uint32_t HostSwizzleForKey(const Key&) const override { return 0x688; }  // X Y Z W
  // The 3D limit lies below the 4096 of the shrink cases and the 2D limit above it, so the same
  // width fits as 2D and has to shrink as 3D.
  uint32_t MaxHostWidthHeight(uint32_t dimension) const override {
    return dimension == texture_layout::kDimension3D ? 2048 : 16384;
  }
  uint32_t MaxHostDepthOrLayers(uint32_t dimension) const override {
    return dimension == texture_layout::kDimensionCube ? 6 : 2048;
  }
  std::unique_ptr<Texture> CreateTexture(const Key& key) override {
    if (fail_creation) return nullptr;
    return std::make_unique<HostTexture>(*this, key, texture_bytes);
  }
  bool LoadGuestData(Texture& texture, bool base, bool mips) override {
    loads.push_back({texture.key(), base, mips});
    // std::exchange empties the member before the call, so the hook runs for one load, and a load
    // started from inside it would not run it again.
    if (during_next_load) std::exchange(during_next_load, nullptr)();
    return !fail_loads;
  }
  void OnBindingsChanged(uint32_t mask) override { changed_masks.push_back(mask); }
};

// Milliseconds. The clock is handed over as the address of a free function, which has no fixture
// to read from, so the time lives at namespace scope and SetUp puts it back to 0.
uint64_t fake_uptime_ms = 0;
uint64_t FakeUptime() { return fake_uptime_ms; }

class TextureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = test::MakeGuestMemory();
    // A fatal failure here ends SetUp and keeps the test body from running, so nothing below
    // dereferences a null memory.
    ASSERT_TRUE(memory_);
    regs_ = std::make_unique<GpuRegisters>();
    shared_ = std::make_unique<test::RecordingSharedMemory>(memory_.get());
    cache_ = std::make_unique<RecordingTextureCache>(*regs_, *shared_);
    fake_uptime_ms = 0;
    cache_->SetUptimeSource(&FakeUptime);
    // Textures created from here on belong to submission 1 at time 0, which is why tests pass 1 to
    // TrimToMemoryLimits to make them eligible for eviction.
    cache_->StartSubmission(1);
  }
  void TearDown() override {
    // Users go before what they use: the cache refers to the shared memory, which was given a
    // pointer to the guest memory.
    cache_.reset();
    shared_.reset();
    memory_.reset();
    for (const char* name : {"texture_cache_memory_limit_soft", "texture_cache_memory_limit_hard",
                             "texture_cache_memory_limit_soft_lifetime",
                             "texture_cache_memory_limit_render_to_texture"}) {
      rex::cvar::SetFlagByName(name, rex::cvar::GetFlagInfo(name)->default_text);
    }
  }

  // Writes the six words of a slot and marks its bit out of sync. Without the mark PrepareTextures
  // would take the binding as current and not look at the registers. The shift needs a slot below
  // 32.
  void SetFetch(uint32_t slot, const TextureFetchConstant& fetch) {
    for (uint32_t w = 0; w < 6; ++w) (*regs_)[reg::FetchConstant(slot, w)] = fetch.words[w];
    cache_->MarkBindingsOutOfSync(1u << slot);
  }
  // A guest CPU write, then the delivery of its fault that the cache's owner asks for.
  void GuestWrite(uint32_t physical_address) {
    memory_->TranslateVirtual(rex::memory::kPhysicalRangeA + physical_address)[0] = 1;
    memory_->DeliverWriteFaults();
  }
  // Memory limits are in megabytes and the lifetime in seconds, while the fake clock counts
  // milliseconds: a lifetime of 5 is 5000 on that clock. A failed ASSERT_TRUE returns from this
  // helper, not from the calling test.
  void SetLimits(int soft_mb, int hard_mb, int lifetime_s) {
    ASSERT_TRUE(
        rex::cvar::SetFlagByName("texture_cache_memory_limit_soft", std::to_string(soft_mb)));
    ASSERT_TRUE(
        rex::cvar::SetFlagByName("texture_cache_memory_limit_hard", std::to_string(hard_mb)));
    ASSERT_TRUE(rex::cvar::SetFlagByName("texture_cache_memory_limit_soft_lifetime",
                                         std::to_string(lifetime_s)));
    RefreshCachedFlags();
  }
  // A small linear 2D k_8 key of its own base page.
  static Key SmallKey(uint32_t base_page) {
    // Sizes are stored minus one, so 31 means 32 texels; a pitch of 1 means 32 texels too. No mips
    // are set, and keys differ just by base page, so each page number gives a texture of its own.
    Key key;
    key.set_base_page(base_page);
    key.set_dimension(texture_layout::kDimension2D);
    key.set_width_minus_1(31);
    key.set_height_minus_1(31);
    key.set_pitch(1);
    key.set_format(uint32_t(TextureFormat::k_8));
    key.set_valid(true);
    return key;
  }

  std::unique_ptr<rex::memory::Memory> memory_;
  std::unique_ptr<GpuRegisters> regs_;
  std::unique_ptr<test::RecordingSharedMemory> shared_;
  std::unique_ptr<RecordingTextureCache> cache_;
};

// A tiled 64x64 k_8_8_8_8 2D texture with 7 levels: base at 1 MB, mips at 2 MB (another 64-page
// word, so that widening of one part's invalidation does not reach the other).
TextureFetchConstant MippedFetch() {
  // Page numbers count 4096 bytes: 0x100 is address 0x100000 and 0x200 is 0x200000, the addresses
  // the tests write to. Levels 0 to 6 go from 64 texels down to 1.
  return test::FetchBuilder()
      .Format(uint32_t(TextureFormat::k_8_8_8_8))
      .Tiled(true)
      .Pitch(2)
      .Size2D(64, 64)
      .Dimension(texture_layout::kDimension2D)
      .BasePage(0x100)
      .MipPage(0x200)
      .Mips(0, 6)
      .Swizzle(0, 1, 2, 3)
      .fetch;
}

TEST_F(TextureCacheTest, WriteToTheMipRangeReloadsTheMipsOnly) {
  // In outdated_bits, bit 0 is the base level and bit 1 the mips.
  SetFetch(0, MippedFetch());
  cache_->PrepareTextures(1);
  const TextureCache::TextureBinding& binding = cache_->GetBinding(0);
  ASSERT_TRUE(binding.key.is_valid());
  ASSERT_NE(binding.texture, nullptr);
  const TextureCache::Texture* texture = binding.texture;
  ASSERT_EQ(cache_->loads.size(), 1u);
  EXPECT_TRUE(cache_->loads[0].base && cache_->loads[0].mips);
  EXPECT_EQ(texture->outdated_bits(), 0u);
  EXPECT_EQ(shared_->uploads.size(), 1u);  // both parts in one request
  EXPECT_EQ(cache_->changed_masks, std::vector<uint32_t>{1});

  // Nothing changed: nothing decoded or loaded.
  cache_->PrepareTextures(1);
  EXPECT_EQ(cache_->loads.size(), 1u);

  // No slot is marked out of sync here: the delivered write alone sets the mips bit, and the next
  // PrepareTextures has to notice it.
  GuestWrite(0x200000 + 100);
  EXPECT_EQ(texture->outdated_bits(), 2u);
  cache_->PrepareTextures(1);
  ASSERT_EQ(cache_->loads.size(), 2u);
  EXPECT_FALSE(cache_->loads[1].base);
  EXPECT_TRUE(cache_->loads[1].mips);
  EXPECT_EQ(cache_->GetBinding(0).texture, texture);  // found again by its key
  EXPECT_EQ(cache_->texture_count(), 1u);

  // The base watch stayed armed, and the mips watch is armed again.
  GuestWrite(0x100000 + 8);
  EXPECT_EQ(texture->outdated_bits(), 1u);
  cache_->PrepareTextures(1);
  ASSERT_EQ(cache_->loads.size(), 3u);
  EXPECT_TRUE(cache_->loads[2].base);
  EXPECT_FALSE(cache_->loads[2].mips);
  // Falls in the same page as the first mips write, so it is seen only if the reload armed the
  // mips watch again.
  GuestWrite(0x200000 + 200);
  EXPECT_EQ(texture->outdated_bits(), 2u);
}

// The watch is armed before the guest data is read: a write that lands during the load leaves
// the texture outdated (so it is loaded again), and later writes are seen too.
TEST_F(TextureCacheTest, AWriteDuringTheLoadLeavesTheTextureOutdated) {
  SetFetch(0, MippedFetch());
  cache_->during_next_load = [this] { GuestWrite(0x100000 + 64); };
  cache_->PrepareTextures(1);
  const TextureCache::Texture* texture = cache_->GetBinding(0).texture;
  ASSERT_NE(texture, nullptr);
  // One load although the texture is outdated again at its end: PrepareTextures does not repeat
  // the load within the same call.
  ASSERT_EQ(cache_->loads.size(), 1u);
  EXPECT_EQ(texture->outdated_bits(), 1u);

  cache_->PrepareTextures(1);
  ASSERT_EQ(cache_->loads.size(), 2u);
  EXPECT_TRUE(cache_->loads[1].base);
  EXPECT_FALSE(cache_->loads[1].mips);
  EXPECT_EQ(texture->outdated_bits(), 0u);

  GuestWrite(0x100000 + 128);
  EXPECT_EQ(texture->outdated_bits(), 1u);
  // Bits add up until the next load: 1 from the base write, then 1 | 2 = 3.
  GuestWrite(0x200000 + 128);
  EXPECT_EQ(texture->outdated_bits(), 3u);
}

// A load that fails leaves its parts outdated, with no watch of theirs left armed.
TEST_F(TextureCacheTest, AFailedLoadStaysOutdated) {
  SetFetch(0, MippedFetch());
  cache_->fail_loads = true;
  cache_->PrepareTextures(1);
  const TextureCache::Texture* texture = cache_->GetBinding(0).texture;
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->outdated_bits(), 3u);
  cache_->fail_loads = false;
  cache_->MarkBindingsOutOfSync(1);
  // A constant without any page to read empties the slot. Putting the old constant back then
  // forces a new decode, which finds the existing texture by its key and loads both parts again.
  SetFetch(0, TextureFetchConstant{});
  cache_->PrepareTextures(1);
  SetFetch(0, MippedFetch());
  cache_->PrepareTextures(1);
  ASSERT_EQ(cache_->loads.size(), 2u);
  EXPECT_TRUE(cache_->loads[1].base && cache_->loads[1].mips);
  EXPECT_EQ(texture->outdated_bits(), 0u);
}

TEST_F(TextureCacheTest, CreatedAndLoadedTexturesAreTraced) {
  test::LogCapture capture;
  SetFetch(0, MippedFetch());
  cache_->PrepareTextures(1);
  const auto* texture = cache_->GetBinding(0).texture;
  ASSERT_NE(texture, nullptr);
  const std::string description = fmt::format(
      "tiled 64x64x1 2D k_8_8_8_8 texture with 7 unpacked mip levels, base at 0x00100000 (pitch "
      "64, size 0x{:08X}), mips at 0x00200000 (size 0x{:08X})",
      texture->GetGuestBaseSize(), texture->GetGuestMipsSize());
  // The list is compared whole, so the order matters and any additional captured line would fail
  // the test.
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"trace|Created " + description,
                                                       "trace|Loaded " + description}));
}

TEST_F(TextureCacheTest, FailedLoadIsRetriedAtTheNextDecode) {
  cache_->fail_loads = true;
  SetFetch(0, MippedFetch());
  cache_->PrepareTextures(1);
  EXPECT_EQ(cache_->GetBinding(0).texture->outdated_bits(), 3u);
  cache_->fail_loads = false;
  // The registers still hold the constant, so emptying the bindings is enough for PrepareTextures
  // to decode the slot again and retry the load.
  cache_->ResetBindings();  // the next frame
  cache_->PrepareTextures(1);
  ASSERT_EQ(cache_->loads.size(), 2u);
  EXPECT_TRUE(cache_->loads[1].base && cache_->loads[1].mips);
  EXPECT_EQ(cache_->GetBinding(0).texture->outdated_bits(), 0u);
}

TEST_F(TextureCacheTest, SwizzleOnlyChangeKeepsTheTextureAndReportsTheSlot) {
  SetFetch(3, MippedFetch());
  cache_->PrepareTextures(1u << 3);
  const auto* texture = cache_->GetBinding(3).texture;
  cache_->changed_masks.clear();
  TextureFetchConstant swizzled = MippedFetch();
  // The swizzle sits in bits 1 to 12 of word 3. The new one is 2 | 1 << 3 | 0 << 6 | 5 << 9 =
  // 0xA0A, and the identity host swizzle passes it on unchanged.
  swizzled.words[3] =
      (swizzled.words[3] & ~(0xFFFu << 1)) | ((2 | (1 << 3) | (0 << 6) | (5 << 9)) << 1);
  SetFetch(3, swizzled);
  cache_->PrepareTextures(1u << 3);
  EXPECT_EQ(cache_->GetBinding(3).texture, texture);
  EXPECT_EQ(cache_->GetBinding(3).host_swizzle, 0xA0Au);
  EXPECT_EQ(cache_->changed_masks, std::vector<uint32_t>{1u << 3});
  EXPECT_EQ(cache_->loads.size(), 1u);

  // Emptied by ResetBindings, which reports it too.
  cache_->ResetBindings();
  EXPECT_FALSE(cache_->GetBinding(3).key.is_valid());
  EXPECT_EQ(cache_->GetBinding(3).host_swizzle, TextureCache::kEmptyHostSwizzle);
  EXPECT_EQ(cache_->changed_masks.back(), 1u << 3);
  EXPECT_EQ(cache_->bindings_in_sync() & (1u << 3), 0u);
}

TEST_F(TextureCacheTest, OnlySignednessChangesOfTheSignsAreReported) {
  // Four 2-bit modes start at bit 2 of word 0, X lowest. Mode 1 is signed while 0, 2 and 3 count
  // as unsigned: with_signs(1, 3) packs 0b11'11'11'01, X signed and the rest not.
  auto with_signs = [](uint32_t mode_x, uint32_t mode_rest) {
    TextureFetchConstant fetch = MippedFetch();
    fetch.words[0] &= ~(0xFFu << 2);
    fetch.words[0] |= (mode_x | (mode_rest << 2) | (mode_rest << 4) | (mode_rest << 6)) << 2;
    return fetch;
  };
  SetFetch(0, with_signs(2, 2));
  cache_->PrepareTextures(1);
  cache_->changed_masks.clear();
  SetFetch(0, with_signs(3, 3));  // other unsigned forms
  cache_->PrepareTextures(1);
  SetFetch(0, with_signs(0, 0));
  cache_->PrepareTextures(1);
  EXPECT_TRUE(cache_->changed_masks.empty());
  SetFetch(0, with_signs(1, 3));  // X signed
  cache_->PrepareTextures(1);
  EXPECT_EQ(cache_->changed_masks, std::vector<uint32_t>{1});
  SetFetch(0, with_signs(1, 1));  // all signed
  cache_->PrepareTextures(1);
  EXPECT_EQ(cache_->changed_masks.size(), 2u);
  EXPECT_EQ(cache_->GetBinding(0).swizzled_signs, 0x55);
  EXPECT_EQ(cache_->loads.size(), 1u);  // the same texture throughout
}

TEST_F(TextureCacheTest, FailedCreationIsLoggedAndLeavesTheBindingEmptyOfATexture) {
  test::LogCapture capture;
  cache_->fail_creation = true;
  SetFetch(0, MippedFetch());
  cache_->PrepareTextures(1);
  EXPECT_TRUE(cache_->GetBinding(0).key.is_valid());
  EXPECT_EQ(cache_->GetBinding(0).texture, nullptr);
  const auto lines = capture.Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.rfind("trace|Failed to create tiled 64x64x1 2D k_8_8_8_8", 0) ==
                                  0;
                         }),
            lines.end());
}

// The pitch field counts 32 texels, so 128 is 4096. When created is false the test returns before
// it reads the out fields, so their zeros are mere filler.
struct ShrinkCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  uint32_t dimension, format, width, height, depth, pitch_field;
  bool tiled, with_mips;
  // Expected: created at all, and the key's size, base page, pitch field.
  bool created;
  uint32_t out_width, out_height, out_depth, out_base_page, out_pitch_field;
  bool out_has_mips;
};

class TextureShrinkTest : public TextureCacheTest,
                          public ::testing::WithParamInterface<ShrinkCase> {};

TEST_P(TextureShrinkTest, KeysBeyondTheHostLimitsFallBackToTheirFirstMip) {
  const ShrinkCase& c = GetParam();
  Key key;
  // Base and mips get different pages, so out_base_page shows whether the texture kept its base or
  // took over the mips' memory.
  key.set_base_page(0x1000);
  key.set_mip_page(c.with_mips ? 0x3000 : 0);
  key.set_mip_max_level(c.with_mips ? 5 : 0);
  key.set_dimension(c.dimension);
  key.set_width_minus_1(c.width - 1);
  key.set_height_minus_1(c.height - 1);
  key.set_depth_or_layers_minus_1(c.depth - 1);
  key.set_pitch(c.pitch_field);
  key.set_tiled(c.tiled);
  key.set_format(c.format);
  key.set_valid(true);
  const TextureCache::Texture* texture = cache_->FindOrCreateTexture(key);
  ASSERT_EQ(texture != nullptr, c.created);
  if (!texture) return;
  const Key& out = texture->key();
  EXPECT_EQ(out.width(), c.out_width);
  EXPECT_EQ(out.height(), c.out_height);
  EXPECT_EQ(out.depth_or_layers(), c.out_depth);
  EXPECT_EQ(out.base_page(), c.out_base_page);
  EXPECT_EQ(out.pitch(), c.out_pitch_field);
  EXPECT_EQ(out.mip_page() != 0, c.out_has_mips);
  EXPECT_EQ(out.mip_max_level() != 0, c.out_has_mips);
  EXPECT_EQ(out.format(), c.format);
  EXPECT_EQ(out.tiled(), c.tiled);
  EXPECT_FALSE(out.packed_mips() && !c.out_has_mips);
  // Found again by the same request.
  EXPECT_EQ(cache_->FindOrCreateTexture(key), texture);
}

constexpr uint32_t k8888 = uint32_t(TextureFormat::k_8_8_8_8);
constexpr uint32_t k8 = uint32_t(TextureFormat::k_8);
// A 3D width of 4096 exceeds 2048, so level 1 becomes the texture: 2048x32x32 at the mip page,
// with pitch 64 * 32 = 2048 texels. Without mips there is no level to fall back to and nothing is
// created. The linear k_8 case ends with pitch 8, because linear mip rows are aligned to 256
// bytes, here 256 one-byte texels.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureShrinkTest,
    ::testing::Values(ShrinkCase{"2d_4096_fits", texture_layout::kDimension2D, k8888, 4096, 4096, 1,
                                 128, true, true, true, 4096, 4096, 1, 0x1000, 128, true},
                      ShrinkCase{"3d_4096x64x64", texture_layout::kDimension3D, k8888, 4096, 64, 64,
                                 128, true, true, true, 2048, 32, 32, 0x3000, 64, false},
                      ShrinkCase{"3d_without_mips", texture_layout::kDimension3D, k8888, 4096, 64,
                                 64, 128, true, false, false, 0, 0, 0, 0, 0, false},
                      ShrinkCase{"linear_3d_k8", texture_layout::kDimension3D, k8, 32, 4096, 4, 1,
                                 false, true, true, 16, 2048, 2, 0x3000, 8, false}),
    [](const ::testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

TEST_F(TextureCacheTest, SoftLimitEvictsOnlyTexturesIdleLongerThanTheLifetime) {
  SetLimits(2, 10, 5);
  const TextureCache::Texture* a = cache_->FindOrCreateTexture(SmallKey(0x10));
  cache_->FindOrCreateTexture(SmallKey(0x11));
  cache_->FindOrCreateTexture(SmallKey(0x12));
  ASSERT_EQ(cache_->total_host_memory_usage(), 3u << 20);  // 1 MB above the soft limit

  fake_uptime_ms = 4999;
  cache_->TrimToMemoryLimits(1);
  EXPECT_EQ(cache_->texture_count(), 3u);

  fake_uptime_ms = 5001;
  cache_->TrimToMemoryLimits(1);
  // One eviction brings 3 MB down to the 2 MB limit and trimming stops there, although the other
  // two have been idle just as long.
  EXPECT_EQ(cache_->destroyed, std::vector<const TextureCache::Texture*>{a});
  EXPECT_EQ(cache_->texture_count(), 2u);
  EXPECT_EQ(cache_->total_host_memory_usage(), 2u << 20);

  // Exactly at the soft limit: nothing goes, however old.
  fake_uptime_ms = 100000;
  cache_->TrimToMemoryLimits(1);
  EXPECT_EQ(cache_->texture_count(), 2u);
}

TEST_F(TextureCacheTest, HardLimitEvictsRegardlessOfIdleTimeThenTheSoftRuleApplies) {
  // Five textures make 5 MB. The hard limit of 2 MB takes three without asking how long they were
  // idle; the soft limit of 1 MB then waits for the 5 seconds to pass.
  SetLimits(1, 2, 5);
  for (uint32_t i = 0; i < 5; ++i) cache_->FindOrCreateTexture(SmallKey(0x20 + i));
  fake_uptime_ms = 10;  // all just used
  cache_->TrimToMemoryLimits(1);
  EXPECT_EQ(cache_->destroyed.size(), 3u);  // down to the hard limit
  EXPECT_EQ(cache_->texture_count(), 2u);
  fake_uptime_ms = 6000;  // now idle long enough for the soft rule
  cache_->TrimToMemoryLimits(1);
  EXPECT_EQ(cache_->texture_count(), 1u);
}

TEST_F(TextureCacheTest, TexturesOfUncompletedSubmissionsStayAtAnyUsage) {
  SetLimits(1, 1, 0);
  // Stamps the textures with submission 5. With 4 as the last completed one they count as still in
  // use, even at 4 MB against a limit of 1 MB; once 5 is passed, three go.
  cache_->StartSubmission(5);
  for (uint32_t i = 0; i < 4; ++i) cache_->FindOrCreateTexture(SmallKey(0x30 + i));
  fake_uptime_ms = 1000000;
  cache_->TrimToMemoryLimits(4);
  EXPECT_EQ(cache_->texture_count(), 4u);
  cache_->TrimToMemoryLimits(5);
  EXPECT_EQ(cache_->texture_count(), 1u);
}

TEST_F(TextureCacheTest, MarkUsedRestampsOncePerSubmissionAndOrdersEviction) {
  SetLimits(1, 1, 1000);
  auto* a = cache_->FindOrCreateTexture(SmallKey(0x40));
  auto* b = cache_->FindOrCreateTexture(SmallKey(0x41));
  auto* c = cache_->FindOrCreateTexture(SmallKey(0x42));
  fake_uptime_ms = 100;
  // A new submission index is what lets MarkUsed move a texture to the end of the eviction order;
  // in submission 1 all three were already stamped.
  cache_->StartSubmission(2);
  a->MarkUsed();  // b c a
  b->MarkUsed();  // c a b
  fake_uptime_ms = 200;
  cache_->StartSubmission(2);  // the same submission at a later time
  a->MarkUsed();               // no move, no restamp
  EXPECT_EQ(a->last_usage_submission_index(), 2u);
  EXPECT_EQ(a->last_usage_time(), 100u);
  cache_->TrimToMemoryLimits(2);  // above the hard limit: the two oldest go
  EXPECT_EQ(cache_->destroyed, (std::vector<const TextureCache::Texture*>{c, a}));
  EXPECT_EQ(cache_->texture_count(), 1u);
  (void)b;
}

TEST_F(TextureCacheTest, EvictionResetsTheBindingsFirst) {
  SetLimits(0, 0, 0);
  SetFetch(0, MippedFetch());
  cache_->PrepareTextures(1);
  ASSERT_NE(cache_->GetBinding(0).texture, nullptr);
  cache_->changed_masks.clear();
  cache_->TrimToMemoryLimits(1);
  EXPECT_EQ(cache_->texture_count(), 0u);
  // A pointer kept here would refer to a freed texture, so the binding is emptied and the slot
  // reported through changed_masks.
  EXPECT_EQ(cache_->GetBinding(0).texture, nullptr);
  EXPECT_EQ(cache_->changed_masks, std::vector<uint32_t>{1});
  EXPECT_EQ(cache_->total_host_memory_usage(), 0u);
}

TEST_F(TextureCacheTest, DestroyedTexturesRemoveTheirWatches) {
  SetFetch(0, MippedFetch());
  cache_->PrepareTextures(1);
  // Also leaves the slot to be decoded again: the PrepareTextures below builds a texture anew
  // without a SetFetch in between.
  cache_->DropAllTextures();
  EXPECT_EQ(cache_->texture_count(), 0u);
  // A write to the former texture's memory finds no watch of a freed texture.
  GuestWrite(0x100000);
  GuestWrite(0x200000);
  cache_->PrepareTextures(1);
  EXPECT_EQ(cache_->texture_count(), 1u);
}

}  // namespace
}  // namespace rex::graphics
