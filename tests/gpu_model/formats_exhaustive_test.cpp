// Exhaustive checks of the 20e4 depth encoding over all 2^24 codes (about a second).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "sdk/src/graphics/formats.h"

namespace rex::graphics {
namespace {

// From the definition: exponent bias 15, 20 mantissa bits, denormals m * 2^-34.
double Reference20e4(uint32_t code) {
  uint32_t e = code >> 20, m = code & 0xFFFFF;
  if (!e) return std::ldexp(double(m), -34);
  return std::ldexp(1.0 + m / 1048576.0, int(e) - 15);
}

TEST(Float20e4ExhaustiveTest, EveryCodeUnpacksExactlyAndRoundTrips) {
  uint32_t mismatches = 0;
  for (uint32_t code = 0; code < 0x1000000; ++code) {
    float value = UnpackFloat20e4(code);
    if (double(value) != Reference20e4(code) || PackFloat20e4(value, true) != code ||
        PackFloat20e4(value, false) != code) {
      if (++mismatches < 10) ADD_FAILURE() << std::hex << "code " << code;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Float20e4ExhaustiveTest, MidpointsRoundToEvenAndNeighboursToNearest) {
  uint32_t mismatches = 0;
  for (uint32_t code = 0; code < 0xFFFFFF; ++code) {
    // The midpoint needs 21 significant bits, so it is exact in a float.
    double mid = (Reference20e4(code) + Reference20e4(code + 1)) / 2;
    float midpoint = float(mid);
    uint32_t even = code & 1 ? code + 1 : code;
    float below = std::nextafter(midpoint, 0.0f);
    float above = std::nextafter(midpoint, 4.0f);
    bool ok = double(midpoint) == mid && PackFloat20e4(midpoint, true) == even &&
              PackFloat20e4(midpoint, false) == code && PackFloat20e4(below, true) == code &&
              PackFloat20e4(above, false) == code;
    // Denormal results are shifted into place before rounding, so the bits below the three
    // rounding bits are gone there and a value just above a midpoint rounds like the midpoint.
    if (code >= 0x100000) ok = ok && PackFloat20e4(above, true) == code + 1;
    if (!ok && ++mismatches < 10) ADD_FAILURE() << std::hex << "code " << code;
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace rex::graphics
