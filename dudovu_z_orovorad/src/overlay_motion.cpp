/*
 * Builds per-vertex motion for the noted 2D draws from two Frame slots that swap roles: `current_`
 * selects the one being filled, and the other holds the last frame for matching. NoteDraw copies a
 * draw's positions and pairs it with a last-frame draw, Draw turns the notes into triangles and
 * rasterises them into two colour targets, and EndFrame swaps the slots. All noting for a frame
 * has to come before its Draw call. Draw ends the frame even when it draws nothing, so matching
 * carries on across a skipped pass. The pipeline and vertex buffer are made on first use and kept
 * between frames.
 */
#include "dudovu_z_orovorad/src/overlay_motion.h"

#include <algorithm>
#include <cstring>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace {

constexpr char kVertexShader[] = R"(#version 450
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_motion;
layout(location = 0) out vec2 v_motion;
void main() {
  v_motion = in_motion;
  gl_Position = vec4(in_position, 0.0, 1.0);
}
)";

// The zero depth goes to the second colour target, not to a depth buffer, so the pass writes it
// without any depth test.
constexpr char kPixelShader[] = R"(#version 450
layout(location = 0) in vec2 v_motion;
layout(location = 0) out vec2 out_motion;
layout(location = 1) out float out_depth;
void main() {
  out_motion = v_motion;
  out_depth = 0.0;
}
)";

}  // namespace

// Appends to `positions` and `previous` in equal amounts, so a record's `first` is valid for both
// arrays. It counts floats, not vertices: after a lone three-vertex draw, the next record starts
// at 6.
void OverlayMotion::NoteDraw(uint64_t key, uint64_t data, uint32_t primitive_type,
                             const float* positions, uint32_t count) {
  // Only whole triangles or quads pass, since Draw expands quads four vertices at a time and would
  // otherwise read into the next record. Rejected draws are not counted either.
  const bool fits = (primitive_type == kTriangleList && count % 3 == 0) ||
                    (primitive_type == kQuadList && count % 4 == 0);
  if (count == 0 || !fits) return;
  Frame& now = frames_[current_];
  const Frame& last = frames_[1 - current_];
  DrawRecord record;
  record.key = key;
  record.data = data;
  record.primitive_type = primitive_type;
  record.first = static_cast<uint32_t>(now.positions.size());
  record.vertex_count = count;
  float sx = 0, sy = 0;
  // The centre is the plain mean of the vertices. It is what tells apart several draws sharing a
  // key.
  for (uint32_t i = 0; i < count; ++i) sx += positions[2 * i], sy += positions[2 * i + 1];
  record.centre_x = sx / static_cast<float>(count);
  record.centre_y = sy / static_cast<float>(count);
  now.positions.insert(now.positions.end(), positions, positions + 2 * size_t(count));
  ++draws_noted;

  // Among last-frame draws of the same key, type and vertex count, the nearest centre wins, and on
  // a tie the one noted first. Distances stay squared, so 4096 means under 64 units: a shift of
  // (30, 40) gives 2500 and matches, while (64, 0) gives 4096 and does not.
  const DrawRecord* best = nullptr;
  float best_distance = 0;
  if (auto it = last.by_key.find(key); it != last.by_key.end()) {
    for (uint32_t index : it->second) {
      const DrawRecord& r = last.records[index];
      if (r.vertex_count != count || r.primitive_type != primitive_type) continue;
      const float dx = r.centre_x - record.centre_x, dy = r.centre_y - record.centre_y;
      const float d = dx * dx + dy * dy;
      if (d < 4096.0f && (!best || d < best_distance)) best = &r, best_distance = d;
    }
  }
  if (best) {
    record.matched = 1;
    ++draws_matched;
    const float* from = last.positions.data() + best->first;
    now.previous.insert(now.previous.end(), from, from + 2 * size_t(count));
  } else {
    // Without a match the draw's own positions serve as the previous ones, which gives it zero
    // motion.
    now.previous.insert(now.previous.end(), positions, positions + 2 * size_t(count));
  }
  // The index is the size before the push below, so these two lines must keep their order.
  now.by_key[key].push_back(static_cast<uint32_t>(now.records.size()));
  now.records.push_back(record);
}

bool OverlayMotion::MakePipeline(gfx::RenderDevice* render_device) {
  std::shared_ptr<gfx::Shader> vs = CreateSpirvShader(
      render_device, gfx::SHADER_TYPE_VERTEX, CompileGlsl(0, kVertexShader, "overlay motion VS"),
      "DudovuZOrovorad overlay motion VS");
  std::shared_ptr<gfx::Shader> ps = CreateSpirvShader(
      render_device, gfx::SHADER_TYPE_PIXEL, CompileGlsl(1, kPixelShader, "overlay motion PS"),
      "DudovuZOrovorad overlay motion PS");
  if (!vs || !ps) return false;
  gfx::PipelineStateCreateInfo info;
  info.name = "DudovuZOrovorad overlay motion";
  info.type = gfx::PIPELINE_TYPE_GRAPHICS;
  gfx::GraphicsPipelineDesc& g = info.graphics;
  // Four floats per vertex, position then motion, in the order Draw writes them.
  g.input_layout = {gfx::LayoutElement{0, 0, 2, gfx::VT_FLOAT32},
                    gfx::LayoutElement{1, 0, 2, gfx::VT_FLOAT32}};
  g.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  g.num_viewports = 1;
  g.num_render_targets = 2;
  // The targets passed to Draw must have these formats, in this order.
  g.rtv_formats[0] = gfx::TEX_FORMAT_RG16_FLOAT;
  g.rtv_formats[1] = gfx::TEX_FORMAT_R32_FLOAT;
  g.dsv_format = gfx::TEX_FORMAT_UNKNOWN;
  // With no culling, either winding is drawn, and with no depth test a later draw overwrites an
  // earlier one where they overlap.
  g.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
  g.rasterizer.scissor_enable = false;
  g.depth_stencil.depth_enable = false;
  g.depth_stencil.depth_write_enable = false;
  info.vs = vs.get();
  info.ps = ps.get();
  pipeline_ = render_device->CreatePipelineState(info);
  if (!pipeline_) return false;
  binding_ = pipeline_->CreateShaderResourceBinding(true);
  return true;
}

bool OverlayMotion::Draw(gfx::RenderDevice* render_device, gfx::DeviceContext* context,
                         gfx::Texture* motion, gfx::Texture* depth, uint32_t width, uint32_t height,
                         PatchDrawConstants callback) {
  Frame& now = frames_[current_];
  if (callback && !now.records.empty()) {
    // The summaries point into this frame's arrays, which are cleared when their slot is reused,
    // so the callback must not keep them. It is called whether or not the pass can be drawn.
    summaries_.clear();
    for (const DrawRecord& r : now.records) {
      summaries_.push_back({r.data, r.vertex_count, now.positions.data() + r.first,
                            now.previous.data() + r.first, r.matched});
    }
    callback(summaries_.data(), summaries_.size());
  }
  vertices_.clear();
  // Motion is previous minus current, pointing back to where the vertex was: from x 100 to x 110
  // it is -10.
  auto add = [&](uint32_t at) {
    const float x = now.positions[at], y = now.positions[at + 1];
    vertices_.insert(vertices_.end(), {x, y, now.previous[at] - x, now.previous[at + 1] - y});
  };
  for (const DrawRecord& r : now.records) {
    if (r.primitive_type == kTriangleList) {
      for (uint32_t v = 0; v < r.vertex_count; ++v) add(r.first + 2 * v);
    } else {
      // Splits each quad into triangles 0-1-2 and 0-2-3. For `first` 12 and `q` 4, `p` is 20 and
      // corner 3 reads the floats at 26 and 27.
      for (uint32_t q = 0; q < r.vertex_count; q += 4) {
        const uint32_t p = r.first + 2 * q;
        for (uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) add(p + 2 * corner);
      }
    }
  }
  bool drawn = false;
  const bool possible = width && height && motion && depth && !vertices_.empty() &&
                        !setup_failed_ && render_device && context;
  // A failed setup is remembered, so it is tried and logged once instead of at every frame. Reset
  // does not clear this.
  if (possible && !pipeline_ && !MakePipeline(render_device)) {
    setup_failed_ = true;
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] frame generation: the 2D layer's motion pass could not be "
                  "set up (D124)");
  }
  if (possible && pipeline_) {
    const uint64_t bytes = vertices_.size() * sizeof(float);
    // Allocates twice the need, at least 65536 bytes, so a slowly growing layer does not
    // reallocate each frame. At 16 bytes a vertex, 6000 vertices need 96000 bytes and get 192000.
    if (!vertex_buffer_ || vertex_capacity_ < bytes) {
      vertex_buffer_.reset();
      gfx::BufferDesc b;
      b.name = "DudovuZOrovorad overlay motion vertices";
      b.size = std::max<uint64_t>(2 * bytes, 65536);
      b.bind_flags = gfx::BIND_VERTEX_BUFFER;
      b.usage = gfx::USAGE_DYNAMIC;
      b.cpu_access = gfx::CPU_ACCESS_WRITE;
      vertex_buffer_ = render_device->CreateBuffer(b);
      vertex_capacity_ = vertex_buffer_ ? b.size : 0;
    }
    if (vertex_buffer_) {
      const float mw = static_cast<float>(motion->GetDesc().width);
      const float mh = static_cast<float>(motion->GetDesc().height);
      const float fw = static_cast<float>(width), fh = static_cast<float>(height);
      written_.resize(vertices_.size());
      for (size_t v = 0; v < vertices_.size(); v += 4) {
        // Maps the positions' space to clip space with y flipped: in 1280 x 720, the point (320,
        // 180) becomes (-0.5, 0.5). Motion is only scaled to the motion texture's pixels, with no
        // flip: for a texture 640 wide, -10 becomes -5.
        written_[v] = vertices_[v] / fw * 2.0f - 1.0f;
        written_[v + 1] = 1.0f - vertices_[v + 1] / fh * 2.0f;
        written_[v + 2] = mw / fw * vertices_[v + 2];
        written_[v + 3] = mh / fh * vertices_[v + 3];
      }
      if (void* mapped =
              context->MapBuffer(vertex_buffer_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD)) {
        std::memcpy(mapped, written_.data(), bytes);
        context->UnmapBuffer(vertex_buffer_.get(), gfx::MAP_WRITE);
        const auto mode = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        gfx::TextureView* targets[2] = {motion->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET),
                                        depth->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET)};
        context->SetRenderTargets(2, targets, nullptr, mode);
        gfx::Viewport viewport;
        viewport.width = mw;
        viewport.height = mh;
        context->SetViewports(1, &viewport, 0, 0);
        context->SetPipelineState(pipeline_.get());
        context->CommitShaderResources(binding_.get(), mode);
        gfx::Buffer* buffers[1] = {vertex_buffer_.get()};
        const uint64_t offsets[1] = {0};
        context->SetVertexBuffers(0, 1, buffers, offsets, mode);
        gfx::DrawAttribs draw;
        draw.num_vertices = static_cast<uint32_t>(vertices_.size() / 4);
        draw.num_instances = 1;
        context->Draw(draw);
        // Unbinds both textures so that they are no longer render targets when frame generation
        // reads them.
        context->SetRenderTargets(0, nullptr, nullptr, mode);
        drawn = true;
      }
    }
  }
  EndFrame();
  return drawn;
}

// The finished frame becomes the last one, and the older slot is emptied for the next. `by_key`
// must be cleared along with `records`, because it holds indices into them.
void OverlayMotion::EndFrame() {
  current_ = 1 - current_;
  Frame& next = frames_[current_];
  next.records.clear();
  next.positions.clear();
  next.previous.clear();
  next.by_key.clear();
  vertices_.clear();
}

// The next frame finds nothing to match, so its draws get zero motion. The pipeline, the buffer
// and the counts stay.
void OverlayMotion::Reset() {
  for (Frame& f : frames_) {
    f.records.clear();
    f.positions.clear();
    f.previous.clear();
    f.by_key.clear();
  }
  summaries_.clear();
  vertices_.clear();
}

}  // namespace dudovu_z_orovorad
