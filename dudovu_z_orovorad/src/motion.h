#pragma once
// Object motion: finds, for a main-view draw of this frame, the same draw in the last frame, so
// that objects moving on their own get motion vectors of their own. Every main-view draw's
// vertex-shader float constants are remembered under its 64-bit draw key; several draws may
// share a key (one mesh drawn at several places), so the registers the whole view shares
// (camera, lighting; found at each frame end) are set aside and the remaining per-object
// registers pick which of last frame's draws with the key is this one.

#include <bitset>
#include <cstdint>
#include <vector>

#include "dudovu_z_orovorad/src/camera.h"

namespace dudovu_z_orovorad {

class ObjectMotion {
 public:
  static constexpr uint32_t kRegisters = 256;
  static constexpr uint32_t kMaxSharedLines = 8;

  struct DrawEntry {
    uint64_t key = 0;
    uint32_t offset = 0;  // byte offset of the draw's constants in the store
    uint32_t count = 0;   // registers
  };
  struct KeyEntry {
    uint64_t key = 0;
    uint32_t position = 0;  // in the draw entries
  };
  struct FrameRecord {
    std::vector<DrawEntry> draws;
    std::vector<float> constants;  // four floats per register, in list order
    std::vector<KeyEntry> index;   // sorted by key, then position; built at the frame end
  };
  // A run of list positions [first, end) whose registers are per-object.
  struct Range {
    uint32_t first = 0;
    uint32_t end = 0;
  };

  // Records the draw (four floats per list position in `values`, register numbers in
  // `registers`) and looks for it in the last frame. `*previous` becomes the matching draw's
  // constants (exact or nearest match) or null; the result is the same pointer when the match
  // moved (changed per-object constants), else null. Both stay valid until the next EndFrame.
  const float* FindPreviousConstants(uint64_t key, const float* values, const uint8_t* registers,
                                     uint32_t count, const float** previous);
  // Whether the per-object registers of the latest lookup, outside the list positions
  // [window_first, window_end), hold the same bytes in `values` and `previous`.
  bool StableConstantsMatch(const float* values, const float* previous, uint32_t window_first,
                            uint32_t window_end) const;
  // Closes the frame: finds the shared registers, indexes this frame's draws, swaps the records.
  void EndFrame();

  const std::bitset<kRegisters>& shared_mask() const { return shared_; }
  const std::vector<Range>& ranges() const { return ranges_; }
  // The shared-register lines logged in this process.
  static uint32_t SharedLinesLogged();

  uint32_t matched = 0;  // lookups whose key the last frame had
  uint32_t moved = 0;    // lookups that returned a nearest, changed match

 private:
  FrameRecord frames_[2];
  uint32_t current_ = 0;
  std::vector<Range> ranges_;
  std::bitset<kRegisters> shared_;
  float first_values_[kRegisters][4] = {};
  uint32_t uses_[kRegisters] = {};
  std::bitset<kRegisters> varying_;
  uint32_t draws_ = 0;
};

}  // namespace dudovu_z_orovorad
