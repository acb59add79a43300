#pragma once
// The display gamma ramp the runtime's graphics system keeps for the title (in place of the SDK
// runtime's record): the 2,568-byte record its gamma-ramp query fills, the identity ramp a
// title that never writes one gets, and a thread-safe holder that versions each write.
// Header-only: the GPU plug-in, which does not link the runtime library, keeps one too.

#include <cstdint>
#include <cstring>
#include <mutex>

namespace rex::system {

// Little-endian, the fields one after another.
struct GammaRamp {
  // One entry per 8-bit input level: blue in bits 0-9, green 10-19, red 20-29 (0..1023).
  uint32_t table[256];
  // 128 entries of red, green, blue: base in bits 0-15, delta in bits 16-31, both in 1/64 of
  // a 10-bit step (full scale 65,472 = 1023 x 64).
  uint32_t pwl[128][3];
  // 0 while the ramp is at its default; changes with every write.
  uint64_t version;
};
static_assert(sizeof(GammaRamp) == 2568, "the query's record is 2,568 bytes");

// The identity: every input level comes out as it went in, in both forms.
inline GammaRamp DefaultGammaRamp() {
  GammaRamp ramp{};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = (i * 1023 + 127) / 255;  // i / 255 in 10 bits, rounded
    ramp.table[i] = (v << 20) | (v << 10) | v;
  }
  // Entry k covers the 10-bit inputs 8k .. 8k + 7: base 8k x 64, delta 8 x 64 per entry.
  for (uint32_t k = 0; k < 128; ++k) {
    const uint32_t value = (k * 512) | (512u << 16);
    ramp.pwl[k][0] = ramp.pwl[k][1] = ramp.pwl[k][2] = value;
  }
  ramp.version = 0;
  return ramp;
}

// The current ramp, written by the title's threads and read by the renderer.
class GammaRampHolder {
 public:
  GammaRampHolder() : ramp_(DefaultGammaRamp()) {}

  // Takes the title's table and piecewise-linear entries; each write gets a new version.
  void Write(const uint32_t (&table)[256], const uint32_t (&pwl)[128][3]) {
    std::lock_guard lock(mutex_);
    std::memcpy(ramp_.table, table, sizeof(ramp_.table));
    std::memcpy(ramp_.pwl, pwl, sizeof(ramp_.pwl));
    ++ramp_.version;
  }
  void Read(GammaRamp* out) const {
    std::lock_guard lock(mutex_);
    *out = ramp_;
  }

 private:
  mutable std::mutex mutex_;
  GammaRamp ramp_;
};

}  // namespace rex::system
