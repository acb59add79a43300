#pragma once
// The motion of the 2D layer for frame generation: the frame's 2D draws are noted, matched with
// the last frame's and drawn into the motion target. Without frame generation in this build
// the notes are only counted for the report.

#include <cstdint>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace dudovu_z_orovorad {

class OverlayMotion {
 public:
  void NoteDraw(uint64_t key, uint64_t vertex_hash, uint32_t primitive, const float* positions,
                uint32_t count) {
    (void)key, (void)vertex_hash, (void)primitive, (void)positions, (void)count;
    ++draws_;
  }
  void Draw(gfx::RenderDevice* render_device, gfx::DeviceContext* context, const float* camera,
            uint32_t width, uint32_t height, PatchDrawConstants patch) {
    (void)render_device, (void)context, (void)camera, (void)width, (void)height, (void)patch;
  }
  void Reset() {}
  // The 2D-layer draws noted and those matched with the last frame's, since the last call.
  void TakeCounts(uint32_t* draws, uint32_t* matched) {
    *draws = draws_;
    *matched = matched_;
    draws_ = matched_ = 0;
  }

 private:
  uint32_t draws_ = 0;
  uint32_t matched_ = 0;
};

}  // namespace dudovu_z_orovorad
