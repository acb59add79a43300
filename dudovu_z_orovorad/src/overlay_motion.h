#pragma once
// The motion of the 2D layer for frame generation: the game draws its 2D layer after the
// scene's upscale point, so the upscaler's motion vectors say nothing about it. Each 2D draw of
// a frame is noted with its screen positions, matched with the same draw of the last frame,
// and before frame generation reads the textures every noted draw is rasterised into the
// motion-vector texture with its per-vertex motion, writing depth 0 where it covers.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pipeline.h"
#include "platform/gfx/resources.h"

namespace dudovu_z_orovorad {

class OverlayMotion {
 public:
  static constexpr uint32_t kTriangleList = 4;
  static constexpr uint32_t kQuadList = 13;

  struct DrawRecord {
    uint64_t key = 0;
    uint64_t data = 0;  // handed back to the title's callback
    uint32_t primitive_type = 0;
    uint32_t first = 0;  // first float in the frame's positions
    uint32_t vertex_count = 0;
    float centre_x = 0, centre_y = 0;
    uint8_t matched = 0;
  };
  struct Frame {
    std::vector<DrawRecord> records;
    std::vector<float> positions;  // x, y per vertex
    std::vector<float> previous;   // the matched draw's positions, or the draw's own
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_key;
  };
  using DrawSummary = OverlayMotionItem;

  // One 2D draw of this frame (`positions` holds x, y per vertex in the screen's units).
  void NoteDraw(uint64_t key, uint64_t data, uint32_t primitive_type, const float* positions,
                uint32_t count);
  // Draws the noted frame's motion into `motion` (and depth 0 into `depth`) and starts the next
  // frame; true when the pass was drawn. `width` and `height` are the positions' space.
  bool Draw(gfx::RenderDevice* render_device, gfx::DeviceContext* context, gfx::Texture* motion,
            gfx::Texture* depth, uint32_t width, uint32_t height, PatchDrawConstants callback);
  // Forgets both frames (a frame without an upscale point).
  void Reset();
  // The 2D draws noted and those matched with the last frame's, since the last call.
  void TakeCounts(uint32_t* draws, uint32_t* matched) {
    *draws = draws_noted;
    *matched = draws_matched;
    draws_noted = draws_matched = 0;
  }

  const Frame& collected() const { return frames_[current_]; }
  // The last pass's vertices: clip x, y and motion x, y in pixels of the motion texture.
  const std::vector<float>& last_vertices() const { return written_; }

  uint32_t draws_noted = 0;
  uint32_t draws_matched = 0;

 private:
  bool MakePipeline(gfx::RenderDevice* render_device);
  void EndFrame();

  Frame frames_[2];
  uint32_t current_ = 0;
  std::vector<DrawSummary> summaries_;
  std::vector<float> vertices_;  // x, y, dx, dy per vertex in the positions' space
  std::vector<float> written_;
  std::shared_ptr<gfx::PipelineState> pipeline_;
  std::shared_ptr<gfx::ShaderResourceBinding> binding_;
  std::shared_ptr<gfx::Buffer> vertex_buffer_;
  uint64_t vertex_capacity_ = 0;
  bool setup_failed_ = false;
};

}  // namespace dudovu_z_orovorad
