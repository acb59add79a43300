/*
 * Chained setters pack their arguments into bit ranges of `fetch.words`, all through Set, which
 * returns the builder itself. A test starts from a texture-type constant, names the fields it
 * cares about and then reads `fetch`. Calls may come in any order, but the three Size setters
 * share word 2, so the last one wins.
 */
#pragma once

// Builds texture fetch constants field by field for the tests.

#include <cstdint>

#include "sdk/src/graphics/pipeline/texture/layout.h"

namespace rex::graphics::test {

struct FetchBuilder {
  TextureFetchConstant fetch;

  FetchBuilder() { Set(0, 0, 2, 2); }  // type 2: texture

  FetchBuilder& Set(uint32_t word, uint32_t shift, uint32_t bits, uint32_t value) {
    // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case. Value bits too
    // wide for the field are dropped, so neighbouring fields survive.
    uint32_t mask = (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1) << shift;
    fetch.words[word] = (fetch.words[word] & ~mask) | ((value << shift) & mask);
    return *this;
  }
  FetchBuilder& Type(uint32_t v) { return Set(0, 0, 2, v); }
  FetchBuilder& Signs(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return Set(0, 2, 2, x).Set(0, 4, 2, y).Set(0, 6, 2, z).Set(0, 8, 2, w);
  }
  FetchBuilder& Clamp(uint32_t x, uint32_t y, uint32_t z) {
    return Set(0, 10, 3, x).Set(0, 13, 3, y).Set(0, 16, 3, z);
  }
  FetchBuilder& Pitch(uint32_t v) { return Set(0, 22, 9, v); }
  FetchBuilder& Tiled(bool v) { return Set(0, 31, 1, v); }
  FetchBuilder& Format(uint32_t v) { return Set(1, 0, 6, v); }
  FetchBuilder& Endian(uint32_t v) { return Set(1, 6, 2, v); }
  FetchBuilder& Stacked(bool v) { return Set(1, 10, 1, v); }
  FetchBuilder& BasePage(uint32_t v) { return Set(1, 12, 17, v); }
  FetchBuilder& Size1D(uint32_t w) { return Set(2, 0, 32, w - 1); }
  FetchBuilder& Size2D(uint32_t w, uint32_t h, uint32_t layers = 1) {
    // The parts are joined before Set masks them, so a width above 8192 would spill into the
    // height bits. For 1280 x 720 the word is 1279 | 719 << 13 = 0x59E4FF.
    return Set(2, 0, 32, (w - 1) | ((h - 1) << 13) | ((layers - 1) << 26));
  }
  FetchBuilder& Size3D(uint32_t w, uint32_t h, uint32_t d) {
    return Set(2, 0, 32, (w - 1) | ((h - 1) << 11) | ((d - 1) << 22));
  }
  // Selectors X, Y, Z, W: 0-3 a fetched component, 4-7 constants.
  FetchBuilder& Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    return Set(3, 1, 12, x | (y << 3) | (z << 6) | (w << 9));
  }
  FetchBuilder& Mips(uint32_t min_level, uint32_t max_level) {
    return Set(4, 2, 4, min_level).Set(4, 6, 4, max_level);
  }
  FetchBuilder& Dimension(uint32_t v) { return Set(5, 9, 2, v); }
  FetchBuilder& PackedMips(bool v) { return Set(5, 11, 1, v); }
  FetchBuilder& MipPage(uint32_t v) { return Set(5, 12, 17, v); }
};

}  // namespace rex::graphics::test
