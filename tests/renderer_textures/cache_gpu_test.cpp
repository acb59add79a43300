// Guest textures as a cache: host formats and views chosen per key, loads skipped while the
// guest bytes hash the same, the window checked before guest bytes are read, the load buffer's
// growth, packed mip tails; and the draw's texture and sampler bindings.
#include <gtest/gtest.h>

#include <cstring>

#include "dudovu_z_orovorad/src/targets.h"
#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "tests/renderer_textures/texture_fixture.h"

namespace textures_test {
namespace {

namespace layout = rex::graphics::texture_layout;
using dudovu_z_orovorad::DrawTextures;
using dudovu_z_orovorad::GuestTextures;

// Drives the guest texture cache with hand-made fetches and checks what it creates, loads and
// skips, then how a draw picks its views, samplers and swizzles. A test writes guest memory, sets
// a fetch in a slot and prepares that slot; the counters and the texture read back from the device
// show which path was taken. The draw tests add a store of resolves on top of the same cache, and
// a lookup goes to a matching resolve first, then to the guest texture, then to a placeholder.
// Guest bytes must be written before the slot is prepared, since preparing is what loads them.
TEST_F(GuestTexturesTest, Dxt1OnTheBlockGridStaysBc1AndOffItIsDecompressed) {
  ASSERT_TRUE(textures_->block_formats_enabled());
  Fetch f;
  f.format = 18;  // k_DXT1
  f.width = 64;
  f.height = 64;
  f.tiled = true;
  f.endianness = 1;
  GuestTextures::HostTexture* native = Prepare(0, f);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->texture()->GetDesc().format, gfx::TEX_FORMAT_BC1_UNORM);
  EXPECT_EQ(textures_->HostFormatFor(native->key()).load_program, 3u);
  // 66 is not a multiple of 4, and one side off the grid is enough: the height stays 64. The new
  // address keeps the two textures apart in memory.
  f.width = 66;
  f.address = 0x40000;
  GuestTextures::HostTexture* decompressed = Prepare(1, f);
  ASSERT_NE(decompressed, nullptr);
  EXPECT_EQ(decompressed->texture()->GetDesc().format, gfx::TEX_FORMAT_RGBA8_UNORM);
  EXPECT_EQ(textures_->HostFormatFor(decompressed->key()).load_program, 26u);
  EXPECT_EQ(textures_->loads(), 2u);
}

// Runs the same fixture on a device created without BC support.
class NoBlockFormatsTest : public GuestTexturesTest {
 protected:
  // The feature has to be switched off in the creation info, as a device's features are fixed once
  // it exists.
  void Configure(gfx::EngineCreateInfo* info) override {
    info->features.texture_compression_bc = gfx::DEVICE_FEATURE_STATE_DISABLED;
  }
};

TEST_F(NoBlockFormatsTest, EveryBlockFormatIsDecompressed) {
  EXPECT_FALSE(textures_->block_formats_enabled());
  struct Case {
    uint32_t format, program;
    gfx::TextureFormat host;
  } cases[] = {{18, 26, gfx::TEX_FORMAT_RGBA8_UNORM},
               {19, 27, gfx::TEX_FORMAT_RGBA8_UNORM},
               {20, 28, gfx::TEX_FORMAT_RGBA8_UNORM},
               {49, 29, gfx::TEX_FORMAT_RG8_UNORM},
               {59, 33, gfx::TEX_FORMAT_R8_UNORM}};
  uint32_t slot = 0;
  for (const Case& c : cases) {
    Fetch f;
    f.format = c.format;
    f.width = f.height = 64;
    // Steps of 64 KiB keep the textures apart: 64 x 64 texels are 256 blocks, at most 4 KiB of
    // data.
    f.address = 0x100000 + slot * 0x10000;
    GuestTextures::HostTexture* texture = Prepare(slot++, f);
    ASSERT_NE(texture, nullptr) << c.format;
    EXPECT_EQ(textures_->HostFormatFor(texture->key()).load_program, c.program) << c.format;
    EXPECT_EQ(texture->texture()->GetDesc().format, c.host) << c.format;
  }
  EXPECT_EQ(textures_->loads(), 5u);
}

TEST_F(GuestTexturesTest, SignedFormatsGetATypelessTextureWithTwoViews) {
  Fetch f;
  f.format = 6;  // k_8_8_8_8
  GuestTextures::HostTexture* texture = Prepare(0, f);
  ASSERT_NE(texture, nullptr);
  // A typeless texture can carry both a UNORM and an SNORM view of the same bytes, so a fetch that
  // reads signed values needs no second copy.
  EXPECT_EQ(texture->texture()->GetDesc().format, gfx::TEX_FORMAT_RGBA8_TYPELESS);
  ASSERT_NE(texture->unsigned_view(), nullptr);
  ASSERT_NE(texture->signed_view(), nullptr);
  EXPECT_EQ(texture->signed_view()->GetDesc().format, gfx::TEX_FORMAT_RGBA8_SNORM);
  // Starts true, so a matching lookup has to clear it.
  bool mismatch = true;
  EXPECT_EQ(textures_->BindingView(0, 1, true, &mismatch), texture->signed_view());
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(textures_->BindingView(0, 1, false, &mismatch), texture->unsigned_view());
  // A 2D texture for a 3D fetch: no view, a mismatch.
  EXPECT_EQ(textures_->BindingView(0, 2, false, &mismatch), nullptr);
  EXPECT_TRUE(mismatch);
}

TEST_F(GuestTexturesTest, UnchangedGuestBytesDispatchNothingAndChangedOnesLoadAgain) {
  Fetch f;
  f.width = f.height = 32;
  FillRandom(memory_->bytes().data() + f.address, 32 * 32 * 4, 7);
  ASSERT_NE(Prepare(0, f), nullptr);
  ASSERT_EQ(textures_->loads(), 1u);
  // Taken after the first load, so that any later dispatch shows as a difference.
  const uint64_t dispatches = textures_->dispatches();
  // The title writes the same bytes again: the watch fires, the bytes hash as before.
  memory_->PhysicalMemoryInvalidationCallback(f.address, 4096, true);
  // The callback marks the range as written, and this pass finds the same hash: the load counts as
  // skipped and nothing is dispatched.
  textures_->PrepareTextures(1);
  EXPECT_EQ(textures_->loads_skipped(), 1u);
  EXPECT_EQ(textures_->loads(), 1u);
  EXPECT_EQ(textures_->dispatches(), dispatches);
  // New bytes: loaded again.
  memory_->bytes()[f.address + 5] ^= 0xFF;
  // The test changes the byte directly, so it must report the write itself. 4096 bytes is the
  // whole texture, 32 x 32 x 4.
  memory_->PhysicalMemoryInvalidationCallback(f.address, 4096, true);
  textures_->PrepareTextures(1);
  EXPECT_EQ(textures_->loads(), 2u);
  EXPECT_GT(textures_->dispatches(), dispatches);
  EXPECT_EQ(memory_->nesting(), 0);
}

TEST_F(GuestTexturesTest, DataPastTheWindowIsAFailedLoadWithoutReadingIt) {
  Fetch f;
  f.width = f.height = 64;  // 16 KiB from the last page of the window
  // 64 x 64 x 4 is 0x4000 bytes, so the data would run to 0x20003000, 0x3000 past the window's end
  // at 0x20000000.
  f.address = 0x1FFFF000;
  SetFetch(0, f);
  textures_->PrepareTextures(1);
  // The texture object exists although its data can't be loaded, so the failure has to be told
  // from the result of LoadGuestData and not from a null binding.
  auto* texture = textures_->GetBinding(0).texture;
  ASSERT_NE(texture, nullptr);
  EXPECT_FALSE(textures_->LoadGuestData(*texture, true, false));
  // The range is checked as a whole first; even the page inside the window does not count as a
  // load.
  EXPECT_EQ(memory_->out_of_range_reads(), 0u);
  EXPECT_EQ(textures_->loads(), 0u);
}

TEST_F(GuestTexturesTest, TheLoadBufferGrowsInPowersOfTwoFromFourMegabytes) {
  Fetch small;
  small.width = small.height = 16;
  ASSERT_NE(Prepare(0, small), nullptr);
  EXPECT_EQ(textures_->load_buffer_size(), 4u << 20);
  Fetch large;
  // 512 x 640 x 16 bytes is 5 MiB, more than the 4 MiB buffer holds, so the next power of two is 8
  // MiB.
  large.format = 38;  // 16 bytes a texel: 5 MiB
  large.width = 512;
  large.height = 640;
  large.address = 0x200000;
  ASSERT_NE(Prepare(1, large), nullptr);
  EXPECT_EQ(textures_->load_buffer_size(), 8u << 20);
  // The buffer does not shrink when a small texture follows.
  ASSERT_NE(Prepare(2, small), nullptr);
  EXPECT_EQ(textures_->load_buffer_size(), 8u << 20);
}

TEST_F(GuestTexturesTest, APackedTailFromLevelZeroFillsEveryLevel) {
  Fetch f;
  f.width = f.height = 16;
  f.tiled = true;
  f.packed_mips = true;
  f.address = 0x10000;
  f.mip_address = 0x20000;
  f.max_level = 4;
  FillRandom(memory_->bytes().data(), 0x40000, 99);
  GuestTextures::HostTexture* texture = Prepare(0, f);
  ASSERT_NE(texture, nullptr);
  const layout::GuestLayout guest = LayoutOf(f);
  // Level 0 already lies in the packed tail, so even the base level needs an offset inside its
  // tile.
  ASSERT_EQ(guest.packed_level, 0u);
  for (uint32_t level = 0; level <= 4; ++level) {
    const std::vector<uint8_t> host =
        ReadLevel(device_.get(), context_.get(), texture->texture(), level, 0);
    // The sides run 16, 8, 4, 2, 1 for levels 0 to 4.
    const uint32_t size = std::max(16u >> level, 1u);
    ASSERT_EQ(host.size(), size_t{size} * size * 4) << level;
    uint32_t ox = 0, oy = 0, oz = 0;
    // Gives the level's corner inside the shared tail. The format is uncompressed, so a block is
    // one texel and the offsets add straight to x and y.
    layout::PackedMipTailOffset(16, 16, 1, f.format, level, &ox, &oy, &oz);
    // Level 0 is stored at the base address with its own layout. Levels 1 to 4 share one stored
    // mip, the first record, and differ just by their offset in the tail: level 3 is the 2 x 2
    // texels at its (ox, oy) there.
    const layout::GuestLevelLayout& record = level == 0 ? guest.base : guest.mips[0];
    const uint32_t start = level == 0 ? f.address : f.mip_address + guest.mip_offsets_bytes[0];
    for (uint32_t y = 0; y < size; ++y) {
      for (uint32_t x = 0; x < size; ++x) {
        const uint32_t offset = start + GuestBlockOffset(f, record, ox + x, oy + y, 0);
        // Guest and host bytes are compared as they lie, which holds because this fetch asks for
        // no byte swap.
        ASSERT_EQ(std::memcmp(&host[(y * size + x) * 4], &memory_->bytes()[offset], 4), 0)
            << "level " << level << " texel " << x << "," << y;
      }
    }
  }
}

// --- Draw bindings -----------------------------------------------------------------------------

class DrawTexturesTest : public GuestTexturesTest {
 protected:
  // A failed assertion in the base SetUp merely returns from that function, so it is checked here
  // before its device is used. The resolve store comes before the bindings, which are given a
  // pointer to it and to the guest textures.
  void SetUp() override {
    GuestTexturesTest::SetUp();
    if (HasFatalFailure()) return;
    resolved_store_ = std::make_unique<dudovu_z_orovorad::ResolvedTextures>();
    resolved_store_->Initialize(device_.get(), 1, 1);
    bindings_store_ = std::make_unique<DrawTextures>();
    ASSERT_TRUE(bindings_store_->Initialize(device_.get(), resolved_store_.get(), textures_.get()));
  }
  // Runs in the reverse order of SetUp: the bindings go before the stores they point to, and the
  // base class takes down the device last. Resetting an empty pointer does nothing, so this also
  // works after a SetUp that stopped early.
  void TearDown() override {
    bindings_store_.reset();
    resolved_store_.reset();
    GuestTexturesTest::TearDown();
  }

  // A 16 x 16 resolve of the guest format at the address, as the renderer core makes one.
  dudovu_z_orovorad::ResolvedTexture* Resolve(uint32_t address, uint32_t format) {
    auto* resolve = resolved_store_->GetOrCreate(address, format, 16, 16, 1, false, false, false);
    // 1024 bytes: 16 x 16 texels at 4 bytes each. A null resolve is handed back for the test to
    // assert on.
    if (resolve) resolved_store_->NoteResolve(*resolve, 16 * 16 * 4);
    return resolve;
  }

  // Declared before the bindings, so that it also outlives them when members are destroyed in
  // reverse order.
  std::unique_ptr<dudovu_z_orovorad::ResolvedTextures> resolved_store_;
  std::unique_ptr<DrawTextures> bindings_store_;
};

TEST_F(DrawTexturesTest, ResolvedThenGuestThenPlaceholderByPreference) {
  Fetch f;
  f.width = f.height = 16;
  f.address = 0x30000;
  ASSERT_NE(Prepare(0, f), nullptr);
  const auto fetch = f.Build();
  gfx::TextureView* guest = bindings_store_->TextureFor(0, fetch, 1, false);
  EXPECT_EQ(guest, textures_->BindingView(0, 1, false, nullptr));
  EXPECT_EQ(bindings_store_->counters().guest, 1);

  // The next lookup repeats the earlier arguments with no frame end between, so a new resolve has
  // to displace the guest texture's remembered answer at once.
  dudovu_z_orovorad::ResolvedTexture* resolve = Resolve(f.address, 6);
  ASSERT_NE(resolve, nullptr);
  EXPECT_EQ(bindings_store_->TextureFor(0, fetch, 1, false), resolve->view);
  EXPECT_EQ(bindings_store_->counters().resolved, 1);
  // A cube fetch of a 2D resolve falls back to the guest texture's binding (a 2D texture for a
  // cube shader: the cube placeholder, counted as a mismatch).
  EXPECT_NE(bindings_store_->TextureFor(0, fetch, 3, false), resolve->view);
  EXPECT_EQ(bindings_store_->counters().mismatch, 1);

  // An empty slot: the opaque white placeholder.
  gfx::TextureView* placeholder = bindings_store_->TextureFor(5, Fetch{}.Build(), 1, false);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(bindings_store_->counters().placeholder, 1);
  const std::vector<uint8_t> white =
      ReadLevel(device_.get(), context_.get(), placeholder->GetTexture(), 0, 0);
  // Four bytes in all: the placeholder is a single RGBA8 texel.
  EXPECT_EQ(white, std::vector<uint8_t>(4, 0xFF));
}

TEST_F(DrawTexturesTest, ADepthResolveReadAsColourBindsThePackedPlaceholderUntilItsViewExists) {
  Fetch f;
  f.address = 0x50000;
  dudovu_z_orovorad::ResolvedTexture* depth = Resolve(f.address, 22);  // k_24_8
  ASSERT_NE(depth, nullptr);
  const auto fetch = f.Build();
  gfx::TextureView* view = bindings_store_->TextureFor(0, fetch, 1, false);
  ASSERT_NE(view, nullptr);
  // The lookup itself leaves the request for a packed view on the resolve. Until that view exists
  // the draw reads zeros, not the white of an empty slot.
  EXPECT_TRUE(depth->packed_wanted);
  EXPECT_EQ(ReadLevel(device_.get(), context_.get(), view->GetTexture(), 0, 0),
            std::vector<uint8_t>(4, 0));
  // Binding the placeholder must not count as sampling the resolve.
  EXPECT_EQ(bindings_store_->TakeSampledResolve(), 0u);
  // Its sampler filters by point without anisotropy.
  gfx::Sampler* sampler = bindings_store_->SamplerFor(fetch, 0 | (3 << 5) | (3 << 7) | (3 << 9), 0);
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->GetDesc().min_filter, gfx::FILTER_TYPE_POINT);
  EXPECT_EQ(sampler->GetDesc().mag_filter, gfx::FILTER_TYPE_POINT);
}

TEST_F(DrawTexturesTest, SamplersAreSharedByKey) {
  Fetch f;
  f.max_level = 0;
  const auto fetch = f.Build();
  const uint32_t word = (3 << 5) | (3 << 7) | (3 << 9) | (7 << 11);
  // The bias enters the key in steps of 1/256: 0.5 gives 128, and the second call's 128.25 rounds
  // to the same 128.
  gfx::Sampler* first = bindings_store_->SamplerFor(fetch, word, 0.5f);
  // lroundf(bias x 256) is the same: one sampler, with the first one's bias.
  gfx::Sampler* second = bindings_store_->SamplerFor(fetch, word, 0.5f + 1.0f / 1024);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_FLOAT_EQ(first->GetDesc().mip_lod_bias, 0.5f);
  EXPECT_EQ(bindings_store_->sampler_count(), 1u);
  // The clamp mode is part of the key, so this asks for a second sampler; the first one must keep
  // its wrap mode.
  f.clamp = 2;
  gfx::Sampler* clamped = bindings_store_->SamplerFor(f.Build(), word, 0.5f);
  EXPECT_NE(clamped, first);
  EXPECT_EQ(clamped->GetDesc().address_u, gfx::TEXTURE_ADDRESS_CLAMP);
  EXPECT_EQ(first->GetDesc().address_u, gfx::TEXTURE_ADDRESS_WRAP);
  EXPECT_EQ(bindings_store_->sampler_count(), 2u);
}

TEST_F(DrawTexturesTest, TheAnisotropyOverrideMeetsTheDeviceMaximum) {
  struct Case {
    float device_max;
    uint32_t max_level;
    gfx::FilterType filter;
    uint32_t anisotropy;
  } cases[] = {
      {16, 4, gfx::FILTER_TYPE_ANISOTROPIC, 8},  // 8:1 asked, lavapipe allows 16
      {4, 4, gfx::FILTER_TYPE_ANISOTROPIC, 4},   // a device maximum of 4: level 3
      {16, 0, gfx::FILTER_TYPE_LINEAR, 0},       // one mip level keeps its own filter
  };
  // The flag is shared by the whole process, so its old value is kept and put back at the end.
  const std::string old = rex::cvar::GetFlagByName("anisotropic_override");
  rex::cvar::SetFlagByName("anisotropic_override", "4");
  // The graphics code reads a cached copy of the flag; setting it has no effect there until this
  // call.
  rex::graphics::RefreshCachedFlags();
  for (const Case& c : cases) {
    // A fresh object for each row: the first two rows use the same fetch and sampler word, so a
    // shared one could hand back the first row's sampler.
    DrawTextures bindings;
    ASSERT_TRUE(bindings.Initialize(device_.get(), resolved_store_.get(), textures_.get()));
    bindings.SetMaxAnisotropyForTesting(c.device_max);
    Fetch f;
    f.mip_address = 0x80000;
    f.max_level = c.max_level;
    // Sets each of the three filter fields to linear, so the last row shows this filter left as it
    // was.
    const uint32_t trilinear = (1 << 5) | (1 << 7) | (1 << 9);
    gfx::Sampler* sampler = bindings.SamplerFor(f.Build(), trilinear, 0);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->GetDesc().min_filter, c.filter) << c.device_max << " " << c.max_level;
    EXPECT_EQ(sampler->GetDesc().max_anisotropy, c.anisotropy) << c.device_max;
  }
  rex::cvar::SetFlagByName("anisotropic_override", old);
  rex::graphics::RefreshCachedFlags();
}

TEST_F(DrawTexturesTest, SwizzlesComeFromTheResolveOrTheGuestBinding) {
  Fetch f;
  f.address = 0x60000;
  // Each component takes three bits, the first one lowest: 0 to 3 pick a channel, 4 is constant 0
  // and 5 constant 1.
  f.swizzle = 1 | (0 << 3) | (5 << 6) | (4 << 9);  // G R 1 0
  // A guest k_8_8 texture: the host swizzle R G G G composed under the fetch's.
  f.format = 10;
  ASSERT_NE(Prepare(0, f), nullptr);
  uint32_t swizzle = 0;
  uint8_t signs = 0xFF;
  bindings_store_->SwizzleFor(0, f.Build(), &swizzle, &signs);
  // 0x248 reads 0, 1, 1, 1 from the lowest field up, which is R G G G.
  EXPECT_EQ(swizzle, rex::graphics::TextureCache::ComposeSwizzle(f.swizzle, 0x248));
  // An RG16_FLOAT resolve at the address: R G G G by its host format.
  Fetch resolved_fetch = f;
  resolved_fetch.format = 31;  // k_16_16_FLOAT
  // No guest texture was prepared in slot 1, so the swizzle found there has to come from the
  // resolve.
  resolved_fetch.address = 0x70000;
  auto* resolve = Resolve(resolved_fetch.address, 31);
  ASSERT_NE(resolve, nullptr);
  bindings_store_->SwizzleFor(1, resolved_fetch.Build(), &swizzle, &signs);
  EXPECT_EQ(swizzle, rex::graphics::TextureCache::ComposeSwizzle(f.swizzle, 0x248));
  // An empty slot: every component constant 0.
  bindings_store_->SwizzleFor(7, Fetch{}.Build(), &swizzle, &signs);
  // 0x924 is the value 4 in all four fields. The signs held other bits before, so the 0 was
  // written by this call.
  EXPECT_EQ(swizzle, 0x924u);
  EXPECT_EQ(signs, 0);
}

TEST_F(DrawTexturesTest, TheFirstLookupAfterAFrameEndMisses) {
  Fetch f;
  f.address = 0x90000;
  auto* resolve = Resolve(f.address, 6);
  ASSERT_NE(resolve, nullptr);
  const auto fetch = f.Build();
  // This first lookup stores its answer for the slot; the later calls repeat the same arguments.
  gfx::TextureView* first = bindings_store_->TextureFor(0, fetch, 1, false);
  ASSERT_EQ(first, resolve->view);
  // The resolve's view changes behind the cache's back: a hit keeps the old answer ...
  gfx::TextureView* other = resolve->view_2d;
  ASSERT_NE(other, nullptr);
  // A plain assignment doesn't go through NoteResolve, so nothing tells the bindings of the
  // change.
  resolve->view = other;
  EXPECT_EQ(bindings_store_->TextureFor(0, fetch, 1, false), first);
  // ... until the frame ends.
  bindings_store_->AdvanceGeneration();
  EXPECT_EQ(bindings_store_->TextureFor(0, fetch, 1, false), other);
}

TEST_F(DrawTexturesTest, ATextureOverAResolveIsLoadedFromTheResolveCopy) {
  Fetch f;
  f.address = 0xA0000;
  auto* resolve = Resolve(f.address, 6);
  ASSERT_NE(resolve, nullptr);
  // The fixture's own cache was set up before the resolve store existed, so a second one is built
  // here with the store passed in.
  TestGuestTextures textures(*registers_, *memory_, resolved_store_.get(), device_.get(),
                             context_.get());
  ASSERT_TRUE(textures.Initialize());
  textures.NextFrame(1, 0);
  SetFetch(0, f);
  textures.PrepareTextures(1);
  ASSERT_NE(textures.GetBinding(0).texture, nullptr);
  // The texture is bound, yet no guest bytes were loaded and no load program ran: the resolve at
  // that address stands in for guest memory.
  EXPECT_EQ(textures.loads(), 0u);
  EXPECT_EQ(textures.dispatches(), 0u);
}

}  // namespace
}  // namespace textures_test
