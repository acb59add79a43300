#include "dudovu_z_orovorad/src/draw.h"

namespace dudovu_z_orovorad {

bool DrawPath::Initialize(gfx::RenderDevice* render_device, uint32_t* registers,
                          rex::memory::Memory* memory, ResolvedTextures* resolved,
                          const float* scale, const std::filesystem::path& storage_folder) {
  (void)render_device, (void)registers, (void)memory, (void)resolved, (void)scale;
  (void)storage_folder;
  return false;
}

void DrawPath::Draw(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                    std::span<const Copy> copies, HostTarget* const* targets, bool tiled) {
  (void)vertex, (void)pixel, (void)copies, (void)targets, (void)tiled;
}

void DrawPath::CollectUploadRanges(const StateTracker::Program& vertex, const uint32_t* registers,
                                   std::vector<GuestRange>& ranges) {
  (void)vertex, (void)registers, (void)ranges;
}

void DrawPath::UploadAhead(const std::vector<GuestRange>& ranges, uint32_t draws) {
  (void)ranges, (void)draws;
}

void DrawPath::DrawKeptMotionDraws(gfx::DeviceContext* context, gfx::TextureView* depth_view) {
  (void)context, (void)depth_view;
}

DrawFrameStats DrawPath::TakeFrameStats() { return {}; }

uint32_t DrawPath::TakeSampledResolve() {
  const uint32_t address = sampled_resolve_;
  sampled_resolve_ = 0;
  return address;
}

}  // namespace dudovu_z_orovorad
