// Guest textures loaded by the texture load programs on the software driver, each format and
// layout against a CPU reference of the guest layout and the format's conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "dudovu_z_orovorad/src/texture_load.h"
#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "tests/renderer_textures/texture_fixture.h"

namespace textures_test {
namespace {

namespace layout = rex::graphics::texture_layout;
using dudovu_z_orovorad::GuestTextures;

// --- CPU references --------------------------------------------------------------------------

// The bytes of guest block (x, y, z) after the byte order step.
std::vector<uint8_t> GuestBlock(const std::vector<uint8_t>& memory, const Fetch& f,
                                uint32_t level_start, const layout::GuestLevelLayout& level,
                                uint32_t x, uint32_t y, uint32_t z) {
  const uint32_t bytes = rex::graphics::GetTextureFormatInfo(f.format)->BytesPerBlock();
  const uint32_t offset = level_start + GuestBlockOffset(f, level, x, y, z);
  std::vector<uint8_t> block(bytes);
  if (bytes == 1) {
    block[0] = memory[offset];
    return block;
  }
  // The byte order step works on whole 32-bit words, so the words that cover the block are swapped
  // and the block is cut out afterwards. A 2-byte block at offset 6 reads the word at 4 and takes
  // its bytes from position 2.
  const uint32_t first_word = offset & ~3u;
  const uint32_t words = (bytes + 3) / 4;
  std::vector<uint8_t> swapped(words * 4);
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t word;
    std::memcpy(&word, &memory[first_word + 4 * i], 4);
    word = SwapWord(word, f.endianness);
    std::memcpy(&swapped[4 * i], &word, 4);
  }
  std::memcpy(block.data(), swapped.data() + (offset & 3), bytes);
  return block;
}

// The top byte is cast before its shift, because b[3] promotes to a signed int and a value of 128
// or more would not fit in one after a shift by 24.
uint32_t Le32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | uint32_t(b[3]) << 24; }
uint32_t Le16(const uint8_t* b) { return b[0] | (b[1] << 8); }
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Widens by repeating the top bits in the gap below, so that full scale stays full scale: 31 from
// 5 to 8 bits is 248 | 7 = 255. Needs bits <= to <= 2 * bits, or a shift count wraps below zero.
uint32_t Widen(uint32_t v, uint32_t bits, uint32_t to) {
  return (v << (to - bits)) | (v >> (2 * bits - to));
}

// Host texels of one guest block (a texel row of blocks for 2 x 1 blocks), as the Part's
// formulas give them.
using Convert = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

std::vector<uint8_t> Copy(const std::vector<uint8_t>& b) { return b; }

// Turns a 24-bit float with a 4-bit exponent over a 20-bit mantissa into a 32-bit one. Zero leaves
// first, since the denormal path takes the highest set bit of the mantissa and __builtin_clz is
// undefined for zero.
float DepthFloat(uint32_t d) {
  if (d == 0) return 0.0f;
  int32_t e = int32_t((d >> 20) & 15);
  uint32_t m = d & 0xFFFFF;
  if (e == 0) {
    // Normalises a denormal: h is its highest set bit, which moves up to bit 20 and is masked off
    // as the implicit one. For 0x080000, h is 19, e becomes 0 and m becomes 0, which gives 2^-15.
    int h = 31 - __builtin_clz(m);
    e = h - 19;
    m = (m << (20 - h)) & 0xFFFFF;
  }
  // The exponent is rebiased from 15 to 127 by adding 112, and the mantissa grows from 20 to 23
  // bits. 0xF00000 has e = 15, so the sum is 127 and the result is 1.0.
  const uint32_t bits = (uint32_t(e + 112) << 23) | (m << 3);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Picks the CPU conversion for a load program number. The lambdas take a block whose byte order is
// already swapped and return host bytes in texel order.
Convert ForProgram(uint32_t program) {
  switch (program) {
    case 5:
      return [](const std::vector<uint8_t>& b) {
        const uint32_t t = Le16(b.data());
        std::vector<uint8_t> out;
        // Bit 15 and the middle five bits stay in place while the two outer five-bit fields trade
        // places: 0x001F becomes 0x7C00.
        Put16(out, (t & 0x83E0) | ((t & 31) << 10) | ((t >> 10) & 31));
        return out;
      };
    case 7:
      return [](const std::vector<uint8_t>& b) {
        const uint32_t t = Le16(b.data());
        const uint32_t r = Widen(t & 31, 5, 8), g = Widen((t >> 5) & 63, 6, 8),
                       bl = Widen(t >> 11, 5, 8);
        // The fourth byte repeats the third field rather than holding a constant.
        return std::vector<uint8_t>{uint8_t(r), uint8_t(g), uint8_t(bl), uint8_t(bl)};
      };
    case 8:
      return [](const std::vector<uint8_t>& b) {
        const uint32_t t = Le16(b.data());
        std::vector<uint8_t> out;
        // A rotation right by five bits: the low field moves to the top and the other two move
        // down, so 0x001F becomes 0xF800.
        Put16(out, (t >> 5) | ((t & 31) << 11));
        return out;
      };
    case 11:
      return [](const std::vector<uint8_t>& b) {
        const uint32_t t = Le16(b.data());
        std::vector<uint8_t> out;
        // Multiplying by 17 repeats the nibble in both halves of the byte: 10 * 17 = 170 = 0xAA,
        // and 15 gives 255.
        for (uint32_t i = 0; i < 4; ++i) out.push_back(uint8_t(((t >> (4 * i)) & 15) * 17));
        return out;
      };
    case 13:
    case 15:
      return [program](const std::vector<uint8_t>& b) {
        // Four guest bytes make two texels of four bytes. Program 13 shares b3 and b1 between both
        // texels and takes b0, then b2, as the second byte; program 15 shares b2 and b0 and takes
        // b1, then b3.
        const uint8_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
        if (program == 13) return std::vector<uint8_t>{b3, b0, b1, b1, b3, b2, b1, b1};
        return std::vector<uint8_t>{b2, b1, b0, b0, b2, b3, b0, b0};
      };
    case 16:
    case 18:
      return [program](const std::vector<uint8_t>& b) {
        const uint32_t t = Le32(b.data());
        // The three widths add up to 32, so the last field needs no mask after its shift. Program
        // 16 has its 10-bit field lowest, program 18 has it highest.
        const uint32_t rb = program == 16 ? 10 : 11, gb = 11, bb = program == 16 ? 11 : 10;
        std::vector<uint8_t> out;
        Put16(out, Widen(t & ((1u << rb) - 1), rb, 16));
        Put16(out, Widen((t >> rb) & ((1u << gb) - 1), gb, 16));
        Put16(out, Widen(t >> (rb + gb), bb, 16));
        Put16(out, 0xFFFF);
        return out;
      };
    case 35:
    case 36:
      return [program](const std::vector<uint8_t>& b) {
        // Depth lies in the upper 24 bits; the low byte is dropped.
        const uint32_t d = Le32(b.data()) >> 8;
        // Adding the top bit of d lets the largest depth reach exactly 1.0: 0xFFFFFF + 1 is 2^24.
        // Values below 0x800000 are divided unchanged.
        const float value = program == 35 ? float(d + (d >> 23)) / 16777216.0f : DepthFloat(d);
        std::vector<uint8_t> out(4);
        std::memcpy(out.data(), &value, 4);
        return out;
      };
    default:
      // A program not listed above is taken as a plain copy after the byte order step, so a new
      // program that converts its texels needs a case of its own here.
      return Copy;
  }
}

// 4 x 4 texel decoders of 8- or 16-byte blocks: texel (i, j) of the block, host bytes.
using Decode = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, uint32_t, uint32_t)>;

// The low half of w0 holds endpoint 0 and the high half endpoint 1, each with G in its low byte
// and R above it. One index drives both channels.
std::vector<uint8_t> Ctx1Texel(const std::vector<uint8_t>& b, uint32_t i, uint32_t j) {
  const uint32_t w0 = Le32(&b[0]), w1 = Le32(&b[4]);
  const uint32_t r0 = (w0 >> 8) & 255, g0 = w0 & 255, r1 = w0 >> 24, g1 = (w0 >> 16) & 255;
  // Two bits a texel and a byte a row, from the lowest bits up: texel (2, 1) reads bits 12 and 13.
  const uint32_t index = (w1 >> (8 * j + 2 * i)) & 3;
  auto mix = [&](uint32_t a, uint32_t c) {
    return index == 0 ? a : index == 1 ? c : index == 2 ? (2 * a + c) / 3 : (a + 2 * c) / 3;
  };
  return {uint8_t(mix(r0, r1)), uint8_t(mix(g0, g1))};
}

std::vector<uint8_t> Dxt3aTexel(const std::vector<uint8_t>& b, uint32_t i, uint32_t j) {
  // Each row of four texels is one 16-bit word, with the leftmost texel in its lowest nibble; a
  // nibble n becomes the byte n * 17.
  const uint32_t row = Le16(&b[2 * j]);
  const uint32_t n = (row >> (4 * i)) & 15;
  return {uint8_t((n << 4) | n)};
}

// One guest texture to load. The name becomes the suffix of the test's name, so it must be unique
// and made of letters, digits and underscores.
struct FormatCase {
  const char* name;
  uint32_t format;
  uint32_t program;
  uint32_t width, height;
  bool tiled;
  uint32_t endianness;
};

class LoadProgramTest : public GuestTexturesTest,
                        public ::testing::WithParamInterface<FormatCase> {};

// Level 0 of a 2D texture of the case, read back and compared texel for texel with the
// reference made from the same guest bytes.
TEST_P(LoadProgramTest, LevelZeroMatchesTheReference) {
  const FormatCase& c = GetParam();
  Fetch f;
  f.format = c.format;
  f.width = c.width;
  f.height = c.height;
  f.tiled = c.tiled;
  f.endianness = c.endianness;
  f.address = 0x20000;
  // Memory is filled before Prepare, which loads from it. The seed depends on format and width, so
  // a failing case gets the same bytes on the next run.
  FillRandom(memory_->bytes().data(), memory_->bytes().size(), c.format * 31 + c.width);
  GuestTextures::HostTexture* texture = Prepare(0, f);
  ASSERT_NE(texture, nullptr);
  // The reference below is chosen by the case's program number, so the texture must really have
  // been loaded with that one.
  EXPECT_EQ(textures_->HostFormatFor(texture->key()).load_program, c.program);
  ASSERT_EQ(textures_->loads(), 1u);
  const std::vector<uint8_t> host =
      ReadLevel(device_.get(), context_.get(), texture->texture(), 0, 0);

  const layout::GuestLayout guest = LayoutOf(f);
  const auto* info = rex::graphics::GetTextureFormatInfo(c.format);
  const uint32_t bw = info->block_width, bh = info->block_height;
  const uint32_t blocks_x = (c.width + bw - 1) / bw, blocks_y = (c.height + bh - 1) / bh;
  std::vector<uint8_t> expected;
  // These two programs write 4 x 4 texels for a block, while the readback runs in texel rows. The
  // reference therefore fetches the block anew for every texel instead of appending whole blocks.
  if (c.program == 34 || c.program == 30) {
    const Decode decode = c.program == 34 ? Decode(Ctx1Texel) : Decode(Dxt3aTexel);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const auto block = GuestBlock(memory_->bytes(), f, f.address, guest.base, x / 4, y / 4, 0);
        const auto texel = decode(block, x % 4, y % 4);
        expected.insert(expected.end(), texel.begin(), texel.end());
      }
    }
  } else {
    const Convert convert = ForProgram(c.program);
    for (uint32_t y = 0; y < blocks_y; ++y) {
      for (uint32_t x = 0; x < blocks_x; ++x) {
        const auto texels =
            convert(GuestBlock(memory_->bytes(), f, f.address, guest.base, x, y, 0));
        // A 2 x 1 block's second texel is cut off at an odd width.
        const size_t keep = bw == 2 && x * 2 + 1 >= c.width ? texels.size() / 2 : texels.size();
        // At a width of 35, block 17 has 17 * 2 + 1 >= 35 and keeps 4 of its 8 bytes; at 34 the
        // last block is kept whole.
        expected.insert(expected.end(), texels.begin(), texels.begin() + keep);
      }
    }
  }
  // Equal sizes are required first, since the loop below indexes both vectors by the same count.
  ASSERT_EQ(host.size(), expected.size());
  const size_t texel_bytes = expected.size() / (size_t(blocks_x) * blocks_y) / (bw == 2 ? 1 : 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(host[i], expected[i]) << "byte " << i << " (texel bytes " << texel_bytes << ")";
  }
}

// The columns follow FormatCase: format, program, width, height, tiled, endianness. Sizes such as
// 33 x 17 or 70 x 36 are not multiples of 32, so the guest pitch is wider than the texture and a
// mistaken pitch shows up from the second row on.
INSTANTIATE_TEST_SUITE_P(
    Formats, LoadProgramTest,
    ::testing::Values(FormatCase{"k_8_linear", 2, 0, 40, 9, false, 0},
                      FormatCase{"k_8_tiled", 2, 0, 64, 40, true, 0},
                      FormatCase{"k_8_8_tiled_swap1", 10, 1, 33, 17, true, 1},
                      FormatCase{"k_8_8_8_8_linear_swap2", 6, 2, 20, 7, false, 2},
                      FormatCase{"k_8_8_8_8_tiled_swap2", 6, 2, 70, 36, true, 2},
                      FormatCase{"k_8_8_8_8_tiled_swap3", 6, 2, 32, 32, true, 3},
                      FormatCase{"k_16_16_16_16_tiled", 26, 3, 24, 40, true, 1},
                      FormatCase{"k_32_32_32_32_FLOAT_linear", 38, 4, 9, 5, false, 2},
                      FormatCase{"k_32_32_32_32_FLOAT_tiled", 38, 4, 34, 33, true, 2},
                      FormatCase{"k_1_5_5_5_tiled", 3, 5, 48, 20, true, 1},
                      FormatCase{"k_5_6_5_linear", 4, 7, 30, 10, false, 1},
                      FormatCase{"k_6_5_5_tiled", 5, 8, 36, 12, true, 1},
                      FormatCase{"k_4_4_4_4_tiled", 15, 11, 40, 8, true, 1},
                      FormatCase{"k_10_11_11_tiled", 16, 18, 20, 20, true, 2},
                      FormatCase{"k_11_11_10_linear", 17, 16, 12, 6, false, 2},
                      FormatCase{"k_24_8_tiled", 22, 35, 40, 40, true, 2},
                      FormatCase{"k_24_8_FLOAT_linear", 23, 36, 16, 16, false, 2},
                      FormatCase{"k_Cr_Y1_Cb_Y0_REP_tiled", 11, 13, 34, 10, true, 2},
                      FormatCase{"k_Y1_Cr_Y0_Cb_REP_linear", 12, 15, 16, 4, false, 2},
                      FormatCase{"k_CTX1_tiled", 60, 34, 40, 24, true, 2},
                      FormatCase{"k_DXT3A_linear", 58, 30, 20, 12, false, 1}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace textures_test
