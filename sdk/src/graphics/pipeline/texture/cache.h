#pragma once

// The texture cache's keys and bindings: the 16-byte key that identifies a guest texture, its
// decoding from a texture fetch constant, the per-slot binding record and the composition of the
// guest swizzle with the host format's swizzle.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "sdk/src/graphics/pipeline/texture/layout.h"

namespace rex::graphics {

class TextureCache {
 public:
  static constexpr uint32_t kFetchSlotCount = 32;
  // Four selectors of 4: every component reads constant 0.
  static constexpr uint32_t kEmptyHostSwizzle = 0x924;

  // Four words compared and hashed as a whole; an all-zero key is the empty key.
  //   word 0: base page 0-16, dimension 17-18, width - 1 19-31
  //   word 1: height - 1 0-12, tiled 13, packed mips 14, mip page 15-31
  //   word 2: depth - 1 0-9, pitch 10-18, mip max level 19-22, format 23-28, endianness 29-30,
  //           signed form 31
  //   word 3: scaled 0, valid 1
  struct TextureKey {
    uint32_t words[4] = {};

    uint32_t base_page() const { return words[0] & 0x1FFFF; }
    uint32_t dimension() const { return (words[0] >> 17) & 0x3; }
    uint32_t width_minus_1() const { return words[0] >> 19; }
    uint32_t height_minus_1() const { return words[1] & 0x1FFF; }
    bool tiled() const { return (words[1] >> 13) & 1; }
    bool packed_mips() const { return (words[1] >> 14) & 1; }
    uint32_t mip_page() const { return words[1] >> 15; }
    uint32_t depth_or_layers_minus_1() const { return words[2] & 0x3FF; }
    uint32_t pitch() const { return (words[2] >> 10) & 0x1FF; }  // units of 32 texels
    uint32_t mip_max_level() const { return (words[2] >> 19) & 0xF; }
    uint32_t format() const { return (words[2] >> 23) & 0x3F; }
    uint32_t endianness() const { return (words[2] >> 29) & 0x3; }
    bool signed_separate() const { return words[2] >> 31; }
    bool scaled_resolve() const { return words[3] & 1; }
    bool is_valid() const { return (words[3] >> 1) & 1; }

    void set_base_page(uint32_t v) { Set(0, 0, 17, v); }
    void set_dimension(uint32_t v) { Set(0, 17, 2, v); }
    void set_width_minus_1(uint32_t v) { Set(0, 19, 13, v); }
    void set_height_minus_1(uint32_t v) { Set(1, 0, 13, v); }
    void set_tiled(bool v) { Set(1, 13, 1, v); }
    void set_packed_mips(bool v) { Set(1, 14, 1, v); }
    void set_mip_page(uint32_t v) { Set(1, 15, 17, v); }
    void set_depth_or_layers_minus_1(uint32_t v) { Set(2, 0, 10, v); }
    void set_pitch(uint32_t v) { Set(2, 10, 9, v); }
    void set_mip_max_level(uint32_t v) { Set(2, 19, 4, v); }
    void set_format(uint32_t v) { Set(2, 23, 6, v); }
    void set_endianness(uint32_t v) { Set(2, 29, 2, v); }
    void set_valid(bool v) { Set(3, 1, 1, v); }

    uint32_t width() const { return width_minus_1() + 1; }
    uint32_t height() const { return height_minus_1() + 1; }
    uint32_t depth_or_layers() const { return depth_or_layers_minus_1() + 1; }
    uint32_t base_address() const { return base_page() << 12; }
    uint32_t mip_address() const { return mip_page() << 12; }
    uint32_t pitch_texels() const { return pitch() * 32; }
    uint32_t mip_level_count() const { return mip_max_level() + 1; }

    void MakeEmpty() { *this = TextureKey(); }
    // XXH3 64-bit of the 16 bytes.
    uint64_t Hash() const;
    bool operator==(const TextureKey& other) const {
      return std::memcmp(words, other.words, sizeof(words)) == 0;
    }
    struct Hasher {
      size_t operator()(const TextureKey& key) const { return size_t(key.Hash()); }
    };

    // Trace line of the "gpu" category describing the key after an action ("Created", ...).
    void LogAction(std::string_view action) const;

   private:
    void Set(uint32_t word, uint32_t shift, uint32_t bits, uint32_t value) {
      const uint32_t mask = ((bits == 32 ? 0u : 1u << bits) - 1) << shift;
      words[word] = (words[word] & ~mask) | ((value << shift) & mask);
    }
  };
  static_assert(sizeof(TextureKey) == 16);

  class Texture;

  struct TextureBinding {
    TextureKey key;
    // Selectors at bits 0-2 X, 3-5 Y, 6-8 Z, 9-11 W: 0-3 a host component, 4 zero, 5 one.
    uint32_t host_swizzle = kEmptyHostSwizzle;
    // AnalyzeFetchSigns of the fetch constant; 0x55 = all four signed.
    uint8_t swizzled_signs = 0;
    Texture* texture = nullptr;         // owned by the cache's map
    Texture* texture_signed = nullptr;  // separate signed form; never made in this system

    void Reset() { *this = TextureBinding(); }
  };

  // Decodes the key of a fetch constant; a rejected constant leaves the empty key (after a log
  // line). Type 0 constants are decoded only when allow_invalid_fetch_constants is set (the
  // option gpu_allow_invalid_fetch_constants).
  static void BindingInfoFromFetchConstant(const TextureFetchConstant& fetch,
                                           bool allow_invalid_fetch_constants, TextureKey& key_out,
                                           uint8_t* swizzled_signs_out);

  // Guest swizzle (fetch constant word 3 bits 1-12) through a host format swizzle.
  static uint32_t ComposeSwizzle(uint32_t guest_swizzle, uint32_t host_format_swizzle);
};

}  // namespace rex::graphics
