// The blitter on the software driver: every pass valid SPIR-V, and the kinds read back against
// formulas computed here: copies with offsets, swaps and factors, swizzles, box filtering, the
// 7e3 range, depth packing in both float and unorm forms, the packed tile halves, and fills.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {
namespace {

// The guest's 20e4 float depth, as the console stores it.
uint32_t To20e4(float f) {
  // Written as a negated comparison so that NaN gives 0 along with zero and negative values.
  if (!(f > 0.0f)) return 0;
  uint32_t u;
  std::memcpy(&u, &f, 4);
  // 0x3FFFFFF8 is 2 - 2^-20, the largest value the format holds; everything from there up becomes
  // all ones.
  if (u >= 0x3FFFFFF8u) return 0xFFFFFF;
  // Below 2^-14 the result is denormal: the implicit leading one is made explicit and shifted into
  // place. For 2^-15 the exponent field is 112, so the shift is 1 and the result 0x080000. The cap
  // of 24 clears the whole 24-bit significand and keeps the shift below the word size, where C++
  // leaves it undefined.
  if (u < 0x38800000u) {
    u = (0x800000u | (u & 0x7FFFFFu)) >> std::min<uint32_t>(113 - (u >> 23), 24);
  } else {
    // Wraps around to subtract 112 from the exponent field, moving from bias 127 to bias 15. 1.0
    // goes from 0x3F800000 to 0x07800000, which the final shift by 3 turns into 0xF00000.
    u += 0xC8000000u;
  }
  // Rounds to nearest, ties to even, over the three bits about to be dropped. A tie has them at 4:
  // adding 3 does not carry, and the extra 1 that makes it carry comes only when the lowest kept
  // bit is odd.
  u += 3 + ((u >> 3) & 1);
  return (u >> 3) & 0xFFFFFF;
}

// Holds a fresh device and blitter for one test. Failed ASSERTs in SetUp keep the test body from
// running, so the tests use both without checking. The blitter is declared after the device it was
// initialized with, and so is destroyed before it.
class BlitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateTestDevice(device_));
    ASSERT_TRUE(blitter_.Initialize(device_.render_device.get()));
  }

  // Rows of texels are taken as tightly packed, so bytes_per_texel has to match the format
  // whenever texels are given; without texels it is not used. The check is an EXPECT because
  // ASSERT cannot be used in a function that returns a value, and a failed creation therefore
  // still returns null.
  std::shared_ptr<gfx::Texture> Make(gfx::TextureFormat format, uint32_t w, uint32_t h,
                                     const void* texels = nullptr, uint32_t bytes_per_texel = 4,
                                     gfx::BindFlags binds = gfx::BIND_RENDER_TARGET |
                                                            gfx::BIND_SHADER_RESOURCE) {
    gfx::TextureDesc desc;
    desc.name = "blit test texture";
    desc.width = w;
    desc.height = h;
    desc.format = format;
    desc.bind_flags = binds;
    gfx::TextureData data;
    if (texels) data.subresources.push_back({texels, uint64_t(w) * bytes_per_texel, 0});
    auto t = device_.render_device->CreateTexture(desc, texels ? &data : nullptr);
    EXPECT_TRUE(t);
    return t;
  }
  gfx::TextureView* Rtv(gfx::Texture* t) {
    return t->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  }
  gfx::TextureView* Srv(gfx::Texture* t) {
    return t->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  }
  gfx::TextureView* Dsv(gfx::Texture* t) {
    return t->GetDefaultView(gfx::TEXTURE_VIEW_DEPTH_STENCIL);
  }
  // Gives texels that a blit should leave alone a known value, so that a stray write can be told
  // from old contents.
  void Clear(gfx::Texture* t) {
    const float zero[4] = {0, 0, 0, 0};
    device_.context->ClearRenderTarget(Rtv(t), zero,
                                       gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }

  dzo::Device device_;
  dzo::Blitter blitter_;
};

TEST(BlitterShaders, EveryPassIsValidSpirv) {
  // Checks a module against the rules of Vulkan 1.1 and adds the validator's own message to the
  // test output, since a plain false would not say which rule was broken.
  auto valid = [](const std::vector<uint32_t>& words) {
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
    spv_diagnostic diagnostic = nullptr;
    const bool ok =
        spvValidateBinary(context, words.data(), words.size(), &diagnostic) == SPV_SUCCESS;
    if (!ok && diagnostic) ADD_FAILURE() << diagnostic->error;
    spvDiagnosticDestroy(diagnostic);
    spvContextDestroy(context);
    return ok;
  };
  EXPECT_TRUE(valid(dzo::CompileGlsl(0, dzo::Blitter::VertexShaderSource(), "blit vs")));
  // Relies on the kinds being numbered from 0 without gaps up to kKindCount.
  for (uint32_t kind = 0; kind < dzo::Blitter::kKindCount; ++kind) {
    const auto k = static_cast<dzo::Blitter::Kind>(kind);
    SCOPED_TRACE(dzo::Blitter::PixelShaderName(k));
    const std::vector<uint32_t> words =
        dzo::CompileGlsl(1, dzo::Blitter::PixelShaderSource(k), dzo::Blitter::PixelShaderName(k));
    // Stops at a failed compilation, so that it is not reported as invalid SPIR-V.
    ASSERT_FALSE(words.empty());
    EXPECT_TRUE(valid(words));
  }
}

TEST_F(BlitterTest, ColorCopiesWithOffsetsSwapAndFactor) {
  std::vector<uint8_t> texels(8 * 8 * 4);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t* t = &texels[(y * 8 + x) * 4];
      // Red follows x and green follows y, so a wrong offset on either axis changes a channel. The
      // largest value is 7 * 30 = 210, which fits a byte.
      t[0] = uint8_t(x * 30), t[1] = uint8_t(y * 30), t[2] = 77, t[3] = 200;
    }
  }
  auto source = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8, texels.data());
  auto target = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 8, 8);
  Clear(target.get());
  // Rectangles are x, y, width and height. Both are 4 by 4 here, so the copy is not scaled, but
  // they start at different corners.
  const int32_t src[4] = {2, 1, 4, 4};
  const int32_t dst[4] = {1, 2, 4, 4};
  dzo::BlitOptions options;
  options.swap_red_blue = true;
  options.color_factor = 0.5f;
  blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kColor, src,
                Rtv(target.get()), dst, options);
  const std::vector<uint8_t> out = ReadBack(device_, target.get());
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t* o = &out[(y * 8 + x) * 4];
      const bool inside = x >= 1 && x < 5 && y >= 2 && y < 6;
      if (!inside) {
        // Source alpha is 200 everywhere and would arrive as 100, so an alpha still at the cleared
        // 0 proves that the texel was not written.
        EXPECT_EQ(o[3], 0) << x << "," << y << ": outside the rectangle";
        continue;
      }
      // Takes off the target's corner and adds the source's. Target (1, 2) reads source (2, 1),
      // which holds 60, 30, 77, 200; swapped and halved it becomes about 38.5, 15, 30, 100. The
      // factor applies to alpha too, and the tolerance of 1 covers rounding to 8 bits.
      const uint8_t* s = &texels[((y - 2 + 1) * 8 + (x - 1 + 2)) * 4];
      EXPECT_NEAR(o[0], s[2] * 0.5, 1) << x << "," << y;  // blue into red
      EXPECT_NEAR(o[1], s[1] * 0.5, 1);
      EXPECT_NEAR(o[2], s[0] * 0.5, 1);
      EXPECT_NEAR(o[3], s[3] * 0.5, 1);
    }
  }
}

TEST_F(BlitterTest, ScaledSwizzleAndBoxFootprint) {
  // One to one, kScaled samples texel centres: swizzle 0xA88 keeps red, green and blue and
  // gives alpha 1.
  std::vector<uint8_t> texels(6 * 6 * 4);
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 6; ++x) {
      uint8_t* t = &texels[(y * 6 + x) * 4];
      t[0] = uint8_t(x * 40), t[1] = 10, t[2] = 250, t[3] = 20;
    }
  }
  auto source = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 6, 6, texels.data());
  auto target = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 6, 6);
  const int32_t whole[4] = {0, 0, 6, 6};
  dzo::BlitOptions options;
  // The swizzle has three bits per channel with red lowest: 0xA88 is the fields 0, 1, 2 and 5.
  // Fields 0 to 3 pick a source channel, and 5 gives the constant 1.
  options.swizzle = 0xA88;
  blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kScaled, whole,
                Rtv(target.get()), whole, options);
  std::vector<uint8_t> out = ReadBack(device_, target.get());
  for (uint32_t x = 0; x < 6; ++x) {
    EXPECT_NEAR(out[(3 * 6 + x) * 4 + 0], x * 40, 1) << x;
    EXPECT_NEAR(out[(3 * 6 + x) * 4 + 2], 250, 1);
    EXPECT_EQ(out[(3 * 6 + x) * 4 + 3], 255) << "alpha from field 5";
  }

  // kBox from 6 to 2 wide: footprint 3, two taps per axis 1.5 apart, at 0.75 and 2.25 for the
  // first target pixel (the rows are equal, so only x matters).
  auto small = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 2, 2);
  const int32_t to[4] = {0, 0, 2, 2};
  // Differs from 0xA88 only in the top field, now 3, so alpha comes from the source again and
  // should read 20.
  options.swizzle = 0x688;
  blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kBox, whole,
                Rtv(small.get()), to, options);
  out = ReadBack(device_, small.get());
  // Models the sampler's linear filter on the CPU. At 0.75 the position is a quarter of the way
  // from the centre of texel 0 to that of texel 1, so red is 0 * 0.75 + 40 * 0.25 = 10.
  auto bilinear = [](double at) {  // red at a texel coordinate, centres at x + 0.5
    const double f = at - 0.5;
    const int i = int(std::floor(f));
    const double w = f - i;
    auto red = [](int x) { return double(std::clamp(x, 0, 5) * 40); };
    return red(i) * (1 - w) + red(i + 1) * w;
  };
  // Target 0 takes 10 at 0.75 and 70 at 2.25, mean 40, the same as the plain average of texels 0,
  // 40 and 80. Target 1 starts 3 texels further on and gets (130 + 190) / 2 = 160.
  for (uint32_t x = 0; x < 2; ++x) {
    const double first = 3.0 * x + 0.75;
    const double expected = (bilinear(first) + bilinear(first + 1.5)) / 2;
    EXPECT_NEAR(out[x * 4 + 0], expected, 1.5) << x;
    EXPECT_NEAR(out[x * 4 + 3], 20, 1);
  }
}

TEST_F(BlitterTest, The7e3RangeOfAFloatSource) {
  // RGBA16F texels: red 40 (above 31.875), green 0.5, blue 0, alpha 0.4.
  const uint16_t half[4] = {0x5100, 0x3800, 0x0000, 0x3666};
  std::vector<uint16_t> texels;
  // The same texel four times, so reading back the first one is enough.
  for (int i = 0; i < 4; ++i) texels.insert(texels.end(), half, half + 4);
  auto source = Make(gfx::TEX_FORMAT_RGBA16_FLOAT, 2, 2, texels.data(), 8);
  // A float target, so that values above 1 are not clamped by the format and only the blit's own
  // limit shows.
  auto target = Make(gfx::TEX_FORMAT_RGBA32_FLOAT, 2, 2);
  const int32_t rect[4] = {0, 0, 2, 2};
  struct Case {
    bool float_source;
    bool two_bits;
    float red, alpha;
  };
  // The first case also cuts alpha to two bits: 0.4 * 3 = 1.2 rounds to 1, giving 1/3. The last
  // one turns both options off, and red has to pass at 40, which ties the limit to
  // float_7e3_source and not to the pass itself.
  for (const Case& c : {Case{true, true, 31.875f, 1.0f / 3},
                        {true, false, 31.875f, 0.4f},
                        {false, false, 40.0f, 0.4f}}) {
    dzo::BlitOptions options;
    options.float_7e3_source = c.float_source;
    options.alpha_two_bits = c.two_bits;
    blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kColor, rect,
                  Rtv(target.get()), rect, options);
    const std::vector<uint8_t> out = ReadBack(device_, target.get());
    float px[4];
    std::memcpy(px, out.data(), sizeof(px));
    EXPECT_FLOAT_EQ(px[0], c.red) << c.float_source << c.two_bits;
    EXPECT_FLOAT_EQ(px[1], 0.5f);
    EXPECT_NEAR(px[3], c.alpha, 1e-3) << c.float_source << c.two_bits;
  }
}

TEST_F(BlitterTest, FillsPackedDepthStencilAndBack) {
  // Four columns of depth filled separately, stencil 9 everywhere, on a D32 target with stencil.
  auto depth = Make(gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT, 4, 1, nullptr, 8,
                    gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  const float values[4] = {1.0f, 0.5f, 0.25f, 0.0f};
  // One fill per column, each rectangle one texel wide, so a fill that ignored its rectangle would
  // overwrite the columns before it.
  for (int32_t x = 0; x < 4; ++x) {
    const int32_t rect[4] = {x, 0, 1, 1};
    blitter_.FillDepthStencil(device_.context.get(), Dsv(depth.get()), rect, true, values[x], true,
                              9);
  }
  // The depth view does not give the shader the stencil bits. They need a second view of the same
  // texture, in the format that exposes only the stencil part.
  gfx::TextureViewDesc stencil_desc;
  stencil_desc.view_type = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
  stencil_desc.format = gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
  auto stencil = depth->CreateView(stencil_desc);
  ASSERT_TRUE(stencil);
  auto packed = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 4, 1);
  const int32_t rect[4] = {0, 0, 4, 1};
  for (bool float24 : {true, false}) {
    SCOPED_TRACE(float24 ? "20e4" : "unorm24");
    dzo::BlitOptions options;
    options.stencil = stencil.get();
    options.depth_float24 = float24;
    blitter_.Blit(device_.context.get(), Srv(depth.get()), dzo::Blitter::kDepthStencilPacked, rect,
                  Rtv(packed.get()), rect, options);
    const std::vector<uint8_t> out = ReadBack(device_, packed.get());
    for (int x = 0; x < 4; ++x) {
      // Stencil is in red and the 24 depth bits follow from low to high in green, blue and alpha.
      // A depth of 0.5 gives 9, 0, 0, 0xE0 as 20e4, and 9, 0, 0, 0x80 as unorm24, where 8388607.5
      // rounds up to 0x800000.
      const uint32_t d24 =
          float24 ? To20e4(values[x]) : uint32_t(std::clamp(values[x], 0.f, 1.f) * 16777215 + 0.5);
      EXPECT_EQ(out[x * 4 + 0], 9) << x;
      EXPECT_EQ(out[x * 4 + 1], d24 & 0xFF) << x;
      EXPECT_EQ(out[x * 4 + 2], (d24 >> 8) & 0xFF) << x;
      EXPECT_EQ(out[x * 4 + 3], d24 >> 16) << x;
    }
    if (float24) {
      // Checks the helper against fixed values, so that the helper and the shader cannot both be
      // wrong in the same way unnoticed.
      EXPECT_EQ(To20e4(1.0f), 0xF00000u);
      EXPECT_EQ(To20e4(0.5f), 0xE00000u);
      EXPECT_EQ(out[3], 0xF0) << "1.0 is 0xF00000";
    }
  }

  // And back: the 20e4 packing unpacked into depth gives the same depths.
  {
    // Packs again because the loop above ended with the unorm24 form, and the way back has to be
    // given the encoding that the texture really holds.
    dzo::BlitOptions options;
    options.stencil = stencil.get();
    options.depth_float24 = true;
    blitter_.Blit(device_.context.get(), Srv(depth.get()), dzo::Blitter::kDepthStencilPacked, rect,
                  Rtv(packed.get()), rect, options);
  }
  auto unpacked = Make(gfx::TEX_FORMAT_D32_FLOAT, 4, 1, nullptr, 4,
                       gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  // The tile halves are exchanged at 80 pixels: with four columns and tile scale 1 column x
  // reads x + 40, which lies outside; a tile scale of 1/20 maps 4 host pixels to 80 guest ones.
  dzo::BlitOptions back;
  back.depth_float24 = true;
  // Host pixels per guest pixel. Half a tile is 40 guest pixels, here 40 / 20 = 2 host columns, so
  // columns 0 and 1 trade places with 2 and 3.
  back.tile_scale = 4.0f / 80.0f;
  blitter_.Blit(device_.context.get(), Srv(packed.get()), dzo::Blitter::kPackedToDepth, rect,
                Dsv(unpacked.get()), rect, back);
  const std::vector<uint8_t> depths = ReadBack(device_, unpacked.get());
  float d[4];
  std::memcpy(d, depths.data(), sizeof(d));
  // An exact comparison works because 1, 0.5, 0.25 and 0 are all represented exactly in 20e4.
  EXPECT_FLOAT_EQ(d[0], values[2]) << "column 0 reads column 2 (the other half of the tile)";
  EXPECT_FLOAT_EQ(d[1], values[3]);
  EXPECT_FLOAT_EQ(d[2], values[0]);
  EXPECT_FLOAT_EQ(d[3], values[1]);
}

TEST_F(BlitterTest, PackedToDepthExchangesTileHalves) {
  // 80 columns, each packing d24 = 1000 * x as unorm24; at tile scale 1 target column 5 reads
  // column 45 and column 45 reads 5.
  std::vector<uint8_t> texels(80 * 4);
  for (uint32_t x = 0; x < 80; ++x) {
    // From column 66 on the value is above 65535, so the top byte takes part too: column 79 packs
    // 79000, or 0x013498.
    const uint32_t d24 = 1000 * x;
    texels[x * 4 + 0] = 0;
    texels[x * 4 + 1] = d24 & 0xFF;
    texels[x * 4 + 2] = (d24 >> 8) & 0xFF;
    texels[x * 4 + 3] = d24 >> 16;
  }
  auto source = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 80, 1, texels.data());
  auto target = Make(gfx::TEX_FORMAT_D32_FLOAT, 80, 1, nullptr, 4,
                     gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  const int32_t rect[4] = {0, 0, 80, 1};
  dzo::BlitOptions options;
  options.tile_scale = 1.0f;
  blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kPackedToDepth, rect,
                Dsv(target.get()), rect, options);
  const std::vector<uint8_t> out = ReadBack(device_, target.get());
  // Copies the four bytes out, because the read-back is a byte array and may not be read through a
  // float pointer.
  auto depth_at = [&](int x) {
    float d;
    std::memcpy(&d, &out[x * 4], 4);
    return d;
  };
  // One step of a 24-bit depth is about 6e-8 and neighbouring columns are 1000 steps apart, so the
  // tolerance allows for rounding but not for a wrong column. Column 79 reads 79 - 40 = 39.
  EXPECT_NEAR(depth_at(5), 45000.0 / 16777215.0, 1e-7);
  EXPECT_NEAR(depth_at(45), 5000.0 / 16777215.0, 1e-7);
  EXPECT_NEAR(depth_at(79), 39000.0 / 16777215.0, 1e-7);
}

TEST_F(BlitterTest, DepthReadsAndFillsOnAViewWithoutStencil) {
  auto depth = Make(gfx::TEX_FORMAT_D32_FLOAT, 4, 4, nullptr, 4,
                    gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
  // A background that differs from both fill depths, 0.25 and 0, so a fill that wrongly wrote
  // depth would show.
  device_.context->ClearDepthStencil(Dsv(depth.get()), gfx::CLEAR_DEPTH_FLAG, 0.75f, 0,
                                     gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const int32_t corner[4] = {0, 0, 2, 2};
  // Stencil asked on a view without stencil: depth only; stencil alone: nothing at all.
  blitter_.FillDepthStencil(device_.context.get(), Dsv(depth.get()), corner, true, 0.25f, true, 3);
  const int32_t other[4] = {2, 2, 2, 2};
  blitter_.FillDepthStencil(device_.context.get(), Dsv(depth.get()), other, false, 0.0f, true, 3);
  auto color = Make(gfx::TEX_FORMAT_RGBA32_FLOAT, 4, 4);
  const int32_t whole[4] = {0, 0, 4, 4};
  blitter_.Blit(device_.context.get(), Srv(depth.get()), dzo::Blitter::kDepth, whole,
                Rtv(color.get()), whole, {});
  const std::vector<uint8_t> out = ReadBack(device_, color.get());
  // Four floats per texel and four texels per row: the float index is (y * 4 + x) * 4 + c, times 4
  // for bytes.
  auto at = [&](int x, int y, int c) {
    float v;
    std::memcpy(&v, &out[((y * 4 + x) * 4 + c) * 4], 4);
    return v;
  };
  EXPECT_FLOAT_EQ(at(0, 0, 0), 0.25f);
  EXPECT_FLOAT_EQ(at(1, 1, 3), 0.25f) << "depth in all four channels";
  EXPECT_FLOAT_EQ(at(3, 3, 0), 0.75f) << "the stencil-only fill did nothing";
  EXPECT_FLOAT_EQ(at(2, 0, 1), 0.75f);

  // Colour fill of a rectangle; an empty one does nothing.
  const float green[4] = {0, 1, 0, 1};
  const int32_t strip[4] = {1, 0, 2, 4};
  blitter_.FillColor(device_.context.get(), Rtv(color.get()), strip, green);
  // Width 0 at column 0, next to the strip. If the empty size were taken as something to draw, red
  // would land in the column checked last.
  const int32_t empty[4] = {0, 0, 0, 4};
  const float red[4] = {1, 0, 0, 1};
  blitter_.FillColor(device_.context.get(), Rtv(color.get()), empty, red);
  const std::vector<uint8_t> filled = ReadBack(device_, color.get());
  float px[4];
  // Texel (1, 2) lies inside the strip; a texel is 16 bytes. The next read takes (0, 2), just left
  // of it, which should still hold the 0.75 that the depth blit wrote.
  std::memcpy(px, &filled[(2 * 4 + 1) * 16], 16);
  EXPECT_EQ(px[1], 1.0f);
  std::memcpy(px, &filled[(2 * 4 + 0) * 16], 16);
  EXPECT_EQ(px[0], 0.75f) << "outside the strip, and the empty fill drew nothing";
}

}  // namespace
}  // namespace renderer_test

namespace renderer_test {
namespace {

TEST_F(BlitterTest, MultisampledSourcesAverageOrPickOneSample) {
  // A real 4-sample texture whose samples differ: one draw per sample, each through its own
  // sample mask, red 40, 80, 120 and 160.
  gfx::TextureDesc desc;
  desc.name = "blit test 4x texture";
  desc.width = desc.height = 4;
  desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
  desc.sample_count = 4;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  auto msaa = device_.render_device->CreateTexture(desc);
  ASSERT_TRUE(msaa);
  // Borrows the blitter's own vertex shader, which covers the target with three vertices and no
  // vertex buffer.
  auto vs = dzo::CreateSpirvShader(device_.render_device.get(), gfx::SHADER_TYPE_VERTEX,
                                   dzo::CompileGlsl(0, dzo::Blitter::VertexShaderSource(), "vs"),
                                   "test VS");
  ASSERT_TRUE(vs);
  std::vector<std::shared_ptr<gfx::PipelineState>> keep;
  for (int s = 0; s < 4; ++s) {
    // Red is 40 * (s + 1) and blue 10 * s, so a sample can be told by either channel: sample 2 is
    // red 120 and blue 20.
    const std::string ps_source =
        "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(" +
        std::to_string(40 * (s + 1)) + ".0 / 255.0, 0.0, " + std::to_string(10 * s) +
        ".0 / 255.0, 1.0); }\n";
    auto ps = dzo::CreateSpirvShader(device_.render_device.get(), gfx::SHADER_TYPE_PIXEL,
                                     dzo::CompileGlsl(1, ps_source, "sample PS"), "sample PS");
    ASSERT_TRUE(ps);
    gfx::PipelineStateCreateInfo info;
    info.name = "sample " + std::to_string(s);
    info.graphics.num_render_targets = 1;
    info.graphics.rtv_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    info.graphics.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
    info.graphics.depth_stencil.depth_enable = false;
    info.graphics.sample.count = 4;
    // Lets this draw write sample s only. The four draws together write all the samples, so the
    // texture needs no clear first.
    info.graphics.sample_mask = 1u << s;
    info.vs = vs.get();
    info.ps = ps.get();
    auto pso = device_.render_device->CreatePipelineState(info);
    ASSERT_TRUE(pso);
    auto binding = pso->CreateShaderResourceBinding(true);
    gfx::TextureView* rtv = Rtv(msaa.get());
    device_.context->SetRenderTargets(1, &rtv, nullptr,
                                      gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::Viewport viewport{0, 0, 4, 4, 0, 1};
    device_.context->SetViewports(1, &viewport, 4, 4);
    device_.context->SetPipelineState(pso.get());
    device_.context->CommitShaderResources(binding.get(),
                                           gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::DrawAttribs draw;
    draw.num_vertices = 3;
    device_.context->Draw(draw);
    // Holds the pipeline beyond its turn of the loop, until the test ends and the read-backs are
    // done.
    keep.push_back(pso);
  }
  auto target = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 4, 4);
  const int32_t rect[4] = {0, 0, 4, 4};
  struct Case {
    int32_t sample;
    uint8_t red, blue;
  };
  // Sample -1 asks for the average: (40 + 80 + 120 + 160) / 4 = 100 in red and (0 + 10 + 20 + 30)
  // / 4 = 15 in blue. A number from 0 picks that one sample.
  for (const Case& c : {Case{-1, 100, 15}, {2, 120, 20}, {0, 40, 0}}) {
    dzo::BlitOptions options;
    options.samples = 4;
    options.sample = c.sample;
    blitter_.Blit(device_.context.get(), Srv(msaa.get()), dzo::Blitter::kColorMsaa, rect,
                  Rtv(target.get()), rect, options);
    const std::vector<uint8_t> out = ReadBack(device_, target.get());
    EXPECT_NEAR(out[(1 * 4 + 2) * 4 + 0], c.red, 1) << "sample " << c.sample;
    EXPECT_NEAR(out[(1 * 4 + 2) * 4 + 2], c.blue, 1) << "sample " << c.sample;
  }
}

TEST_F(BlitterTest, GammaRampTableAndPiecewiseLinear) {
  // Source values 0, 64, 128 and 255 in red, green in reverse, blue 128.
  std::vector<uint8_t> texels = {0, 255, 128, 9, 64, 128, 128, 9, 128, 64, 128, 9, 255, 0, 128, 9};
  auto source = Make(gfx::TEX_FORMAT_RGBA8_UNORM, 4, 1, texels.data());
  auto target = Make(gfx::TEX_FORMAT_RGBA32_FLOAT, 4, 1);
  const int32_t rect[4] = {0, 0, 4, 1};

  // The 256-entry table: three 10-bit values per entry, red in bits 20..29.
  std::vector<uint32_t> table(256);
  // Red falls while green rises, so a channel looked up with the wrong index or taken from the
  // wrong bits gives another value. Both stay within ten bits up to entry 255, at 3 and 1020.
  // Source red 64 reads 1023 - 256 = 767.
  auto red_of = [](uint32_t i) { return 1023 - 4 * i; };
  auto green_of = [](uint32_t i) { return 4 * i; };
  for (uint32_t i = 0; i < 256; ++i) table[i] = (red_of(i) << 20) | (green_of(i) << 10) | 700;
  auto ramp = Make(gfx::TEX_FORMAT_R32_UINT, 256, 1, table.data(), 4, gfx::BIND_SHADER_RESOURCE);
  dzo::BlitOptions options;
  options.ramp = Srv(ramp.get());
  options.gamma_mode = 0;
  blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kGamma, rect,
                Rtv(target.get()), rect, options);
  std::vector<uint8_t> out = ReadBack(device_, target.get());
  // Captures out by reference, so it reads the newest result after out is assigned again below.
  auto at = [&](int x, int c) {
    float v;
    std::memcpy(&v, &out[(x * 4 + c) * 4], 4);
    return v;
  };
  for (int x = 0; x < 4; ++x) {
    const uint32_t r = texels[x * 4 + 0], g = texels[x * 4 + 1];
    EXPECT_NEAR(at(x, 0), red_of(r) / 1023.0, 1e-5) << x;
    EXPECT_NEAR(at(x, 1), green_of(g) / 1023.0, 1e-5) << x;
    EXPECT_NEAR(at(x, 2), 700 / 1023.0, 1e-5) << x;
    // The source alpha is 9, so a 1 here is set by the pass and not copied.
    EXPECT_EQ(at(x, 3), 1.0f) << "alpha 1";
  }

  // Piecewise linear: rows 1..3 hold a base in the low 16 bits and a step in the high 16 bits
  // per group of eight values.
  std::vector<uint32_t> linear(128 * 4, 0);
  // Row 0 stays zero, so a channel that read it would come out black. A row has 128 groups of
  // eight, enough for all 1024 ten-bit inputs, and the largest base, 127 * 500 = 63500, still fits
  // 16 bits.
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t i = 0; i < 128; ++i) linear[(1 + c) * 128 + i] = (800u << 16) | (i * 500);
  }
  auto pwl = Make(gfx::TEX_FORMAT_R32_UINT, 128, 4, linear.data(), 4, gfx::BIND_SHADER_RESOURCE);
  options.ramp = Srv(pwl.get());
  options.gamma_mode = 1;
  blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kGamma, rect,
                Rtv(target.get()), rect, options);
  out = ReadBack(device_, target.get());
  for (int x = 0; x < 4; ++x) {
    // The 8-bit value is widened to ten bits; the upper seven pick the group and the lower three
    // the place in it. 64 becomes 257, group 32 and place 1, so the sum is 32 * 500 + 800 / 8 =
    // 16100, which scales to about 0.2459.
    const uint32_t v = uint32_t(texels[x * 4 + 0] / 255.0f * 1023.0f + 0.5f);
    const double expected =
        std::clamp(((v >> 3) * 500 + (v & 7) * 800 * 0.125) * 1.52737048e-05, 0.0, 1.0);
    EXPECT_NEAR(at(x, 0), expected, 1e-4) << x;
  }
  // No ramp: nothing happens.
  const float zero[4] = {0, 0, 0, 0};
  // The passes before left alpha at 1. Clearing it to 0 makes a draw without a ramp visible, since
  // this pass writes alpha 1 whenever it runs.
  device_.context->ClearRenderTarget(Rtv(target.get()), zero,
                                     gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  options.ramp = nullptr;
  blitter_.Blit(device_.context.get(), Srv(source.get()), dzo::Blitter::kGamma, rect,
                Rtv(target.get()), rect, options);
  out = ReadBack(device_, target.get());
  EXPECT_EQ(at(0, 3), 0.0f);
}

}  // namespace
}  // namespace renderer_test
