/*
 * Records the UI's immediate-mode draws into CPU lists and replays them over a rendered frame.
 * Present asks the UI thread for a Refresh, in which the ImGui drawer calls back into Begin,
 * BeginDrawBatch, Draw and End to fill collecting_. End publishes the result as pending_ under
 * mutex_, and DrawLatest swaps it into drawing_, which the rendering side reads without a lock.
 * Present does not wait for the refresh it queued, so a frame shows the newest finished lists.
 * Initialize has to succeed first, because the pipeline it builds also supplies every texture
 * binding.
 */
#include "dudovu_z_orovorad/src/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dudovu_z_orovorad/src/blit.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/passes.h"
#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/window.h"
#include "platform/runtime/windowed_app.h"

namespace dudovu_z_orovorad {
namespace {

constexpr auto kTransition = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
// A batch without indices gets its vertices in order, at most this many.
constexpr uint32_t kMaxGeneratedIndices = 65536;

// Input locations 0 to 2 must match the input layout in Initialize. The scale in xy and the offset
// in zw, written by DrawLists, take UI coordinates to clip space.
constexpr char kVertexShader[] = R"(#version 450
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(set = 0, binding = 0, std140) uniform OverlayConstants { vec4 scale_offset; };
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
void main() {
  v_uv = in_uv;
  v_color = in_color;
  gl_Position = vec4(in_position * scale_offset.xy + scale_offset.zw, 0.0, 1.0);
}
)";

// The texel multiplies the vertex colour, so a draw without a texture can use a 1x1 white one and
// keep its colour unchanged.
constexpr char kPixelShader[] = R"(#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(set = 0, binding = 1) uniform sampler2D overlay_texture;
layout(location = 0) out vec4 color;
void main() { color = v_color * texture(overlay_texture, v_uv); }
)";

std::shared_ptr<gfx::Shader> MakeShader(gfx::RenderDevice* device, gfx::ShaderType stage,
                                        const char* source, const char* name) {
  return CreateSpirvShader(
      device, stage, CompileGlsl(stage == gfx::SHADER_TYPE_VERTEX ? 0 : 1, source, name), name);
}

// A coordinate scaled into the target, 0 when not finite, clamped to 0..limit.
int32_t Edge(float value, float scale, bool up, uint32_t limit) {
  // Low edges round down and high edges round up, so a partly covered pixel stays inside: 10.5
  // scaled by 1.5 is 15.75, giving 15 as a left edge and 16 as a right one.
  float v = up ? std::ceil(value * scale) : std::floor(value * scale);
  // This has to come before the clamp, which lets NaN through, and converting NaN to an integer is
  // undefined. An infinite edge also becomes 0, not the limit.
  if (!std::isfinite(v)) v = 0;
  v = std::clamp(v, 0.0f, static_cast<float>(limit));
  return static_cast<int32_t>(v);
}

}  // namespace

Overlay::~Overlay() = default;

// Turns a record's scissor from UI units into target pixels and returns false when nothing is left
// to draw. The space sizes are divisors, so the caller must have checked that they are above zero.
bool Overlay::ScissorRect(const DrawRecord& record, float space_width, float space_height,
                          uint32_t width, uint32_t height, gfx::Rect* rect) {
  if (!record.scissor) {
    *rect = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return width > 0 && height > 0;
  }
  const float sx = static_cast<float>(width) / space_width;
  const float sy = static_cast<float>(height) / space_height;
  rect->left = Edge(record.scissor_left, sx, false, width);
  rect->top = Edge(record.scissor_top, sy, false, height);
  rect->right = Edge(record.scissor_right, sx, true, width);
  rect->bottom = Edge(record.scissor_bottom, sy, true, height);
  // A scissor wholly outside the target collapses in the clamp: on a 1920 wide target, edges at
  // 2000 and 2100 both become 1920, and the draw is skipped.
  return rect->left < rect->right && rect->top < rect->bottom;
}

bool Overlay::Initialize(gfx::RenderDevice* render_device, gfx::TextureFormat format) {
  device_ = render_device;
  if (!device_) return false;
  std::shared_ptr<gfx::Shader> vs =
      MakeShader(device_, gfx::SHADER_TYPE_VERTEX, kVertexShader, "DudovuZOrovorad overlay VS");
  std::shared_ptr<gfx::Shader> ps =
      MakeShader(device_, gfx::SHADER_TYPE_PIXEL, kPixelShader, "DudovuZOrovorad overlay PS");
  if (!vs || !ps) return false;
  gfx::PipelineStateCreateInfo info =
      ColorPassInfo("DudovuZOrovorad overlay", vs.get(), ps.get(), format, true);
  info.srb_allocation_granularity = 1;
  gfx::GraphicsPipelineDesc& g = info.graphics;
  gfx::RenderTargetBlendDesc& blend = g.blend.render_targets[0];
  blend.blend_enable = true;
  // Colour is weighted by source alpha, but alpha itself uses a factor of one so that coverage
  // accumulates: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
  blend.src_blend = gfx::BLEND_FACTOR_SRC_ALPHA;
  blend.dest_blend = gfx::BLEND_FACTOR_INV_SRC_ALPHA;
  blend.blend_op = gfx::BLEND_OPERATION_ADD;
  blend.src_blend_alpha = gfx::BLEND_FACTOR_ONE;
  blend.dest_blend_alpha = gfx::BLEND_FACTOR_INV_SRC_ALPHA;
  blend.blend_op_alpha = gfx::BLEND_OPERATION_ADD;
  blend.render_target_write_mask = gfx::COLOR_MASK_ALL;
  // Position, texture coordinates and colour, in the order the copied ImmediateVertex data must
  // have. The colour's four bytes are normalised, so 255 reaches the shader as 1.0.
  g.input_layout = {{0, 0, 2, gfx::VT_FLOAT32, false},
                    {1, 0, 2, gfx::VT_FLOAT32, false},
                    {2, 0, 4, gfx::VT_UINT8, true}};
  // The texture varies per binding, so each TextureEntry owns a binding, made in EnsureTexture.
  AddSampledTexture(info.resource_layout, gfx::SHADER_TYPE_PIXEL, "overlay_texture",
                    gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, LinearClampSampler());
  pipeline_ = device_->CreatePipelineState(info);
  if (!pipeline_) return false;
  constants_ = DynamicUniformBuffer(device_, "DudovuZOrovorad overlay constants", 16);
  if (constants_) {
    // The constants are set on the pipeline itself, before EnsureTexture creates a binding from
    // it, so one buffer serves all the bindings.
    if (auto* v = pipeline_->GetStaticVariableByName(gfx::SHADER_TYPE_VERTEX, "OverlayConstants")) {
      v->Set(constants_.get());
    }
  }
  // Only the pixel is stored here; like other entries, it is uploaded by EnsureTexture at its
  // first draw.
  white_ = std::make_shared<TextureEntry>();
  white_->width = 1;
  white_->height = 1;
  white_->pixels = {0xFF, 0xFF, 0xFF, 0xFF};
  return ready();
}

void Overlay::Attach(rex::ui::Window* window) {
  rex::system::KernelState* kernel = rex::system::kernel_state();
  rex::Runtime* runtime = kernel ? kernel->runtime() : nullptr;
  rex::ui::ImGuiDrawer* drawer = runtime ? runtime->imgui_drawer() : nullptr;
  // Leaving drawer_ null makes the next Present try again, so the overlay may start before the
  // runtime has its ImGui drawer.
  if (!drawer || !window) return;
  drawer_ = drawer;
  // The drawer is switched over on the UI thread, where it is also used by Refresh. The overlay
  // and the drawer must both live until this deferred call has run.
  window->app_context().CallInUIThreadDeferred([this, drawer] {
    drawer->SetPresenter(nullptr);
    drawer->SetImmediateDrawer(this);
  });
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] the SDK's dialogs (ImGui) are drawn over DudovuZOrovorad's "
               "frames");
}

void Overlay::Refresh(rex::ui::ImGuiDrawer* drawer, rex::ui::Window* window) {
  // Cleared first, so that the early return below cannot block later refreshes, and a Present
  // arriving during the draw can already queue the next one.
  refresh_queued_.store(false);
  if (!drawer || !drawer->has_items()) {
    // With no dialogs there is no Begin or End to replace the old lists; this flag makes
    // DrawLatest drop them, so closed dialogs disappear.
    ui_drew_.store(false);
    return;
  }
  const bool open = window && window->IsOpen();
  rex::ui::AppUIDrawContext context(nullptr, open ? window->GetActualPhysicalWidth() : 0,
                                    open ? window->GetActualPhysicalHeight() : 0);
  drawer->Draw(context);
  ui_drew_.store(true);
}

void Overlay::Present(gfx::DeviceContext* context, gfx::Texture* target, uint32_t width,
                      uint32_t height, rex::ui::Window* window) {
  if (!ready()) return;
  if (!drawer_) Attach(window);
  if (!drawer_) return;
  // Without a window there is no UI thread to ask; the latest lists are still drawn.
  if (window && !refresh_queued_.exchange(true)) {
    // The exchange lets through only the first Present since the last Refresh began, so a UI
    // thread slower than the renderer has one job waiting, not a growing queue.
    rex::ui::ImGuiDrawer* drawer = drawer_;
    window->app_context().CallInUIThreadDeferred(
        [this, drawer, window] { Refresh(drawer, window); });
  }
  DrawLatest(context, target, width, height);
}

void Overlay::DrawLatest(gfx::DeviceContext* context, gfx::Texture* target, uint32_t width,
                         uint32_t height) {
  if (!ready()) return;
  if (!ui_drew_.load()) {
    // Dropping the records also releases their references to textures.
    drawing_.draws.clear();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (pending_ready_) {
      // The swap is cheap under the lock, and the old lists are left in pending_ for the next End
      // to free. When nothing new is pending, drawing_ is kept and drawn again, since each frame
      // needs the overlay anew.
      std::swap(pending_, drawing_);
      pending_ready_ = false;
    }
  }
  if (width != 0 && height != 0 && target && !drawing_.draws.empty()) {
    DrawLists(context, target, width, height);
  }
}

std::unique_ptr<rex::ui::ImmediateTexture> Overlay::CreateTexture(
    uint32_t width, uint32_t height, rex::ui::ImmediateTextureFilter filter, bool repeat,
    const uint8_t* pixels) {
  (void)filter, (void)repeat;  // every overlay texture is sampled linearly, clamped
  // No GPU object is made here: the pixels are copied and wait for EnsureTexture on the rendering
  // side. With null pixels the entry stays empty, and draws using it are skipped.
  auto entry = std::make_shared<TextureEntry>();
  entry->width = width;
  entry->height = height;
  if (pixels) {
    // Four bytes a pixel, computed in 64 bits: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in
    // 32 bits.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    entry->pixels.assign(pixels, pixels + static_cast<size_t>(bytes));
  }
  // The entry is shared with the draw records, so lists still waiting to be drawn keep it alive
  // after the UI destroys its Texture.
  return std::make_unique<Texture>(width, height, std::move(entry));
}

void Overlay::Begin(rex::ui::UIDrawContext& context, float coordinate_space_width,
                    float coordinate_space_height) {
  ImmediateDrawer::Begin(context, coordinate_space_width, coordinate_space_height);
  collecting_ = FrameDraws{};
  collecting_.width = coordinate_space_width;
  collecting_.height = coordinate_space_height;
}

void Overlay::BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) {
  // All batches of a frame share one vertex and one index list, so the starts are noted before
  // appending. If the first batch had 100 vertices and 150 indices, an index offset of 30 in the
  // second becomes 180, with base vertex 100. The indices themselves are copied unchanged.
  batch_vertex_ = static_cast<uint32_t>(collecting_.vertices.size());
  batch_index_ = static_cast<uint32_t>(collecting_.indices.size());
  if (batch.vertices && batch.vertex_count > 0) {
    collecting_.vertices.insert(collecting_.vertices.end(), batch.vertices,
                                batch.vertices + batch.vertex_count);
  }
  if (batch.indices && batch.index_count > 0) {
    collecting_.indices.insert(collecting_.indices.end(), batch.indices,
                               batch.indices + batch.index_count);
  } else if (batch.vertex_count > 0) {
    // The cap matches the 16-bit indices, whose highest value is 65535; more would wrap back to 0.
    const uint32_t count = std::min<uint32_t>(batch.vertex_count, kMaxGeneratedIndices);
    for (uint32_t i = 0; i < count; ++i) collecting_.indices.push_back(static_cast<uint16_t>(i));
  }
}

void Overlay::Draw(const rex::ui::ImmediateDraw& draw) {
  if (draw.primitive_type != rex::ui::ImmediatePrimitiveType::kTriangles || draw.count == 0) {
    return;
  }
  // A draw that reads past the indices collected, or whose indices reach past the vertices,
  // would make the GPU read outside the buffers: it is dropped.
  const uint64_t first = uint64_t(draw.index_offset) + batch_index_;
  if (first + draw.count > collecting_.indices.size()) return;
  const auto begin = collecting_.indices.begin() + static_cast<ptrdiff_t>(first);
  const uint16_t highest = *std::max_element(begin, begin + draw.count);
  const uint64_t base = uint64_t(draw.base_vertex) + batch_vertex_;
  // With 120 vertices collected and a base of 100, a highest index of 19 reaches vertex 119 and
  // passes, while 20 is dropped.
  if (base + highest >= collecting_.vertices.size()) return;
  DrawRecord record;
  record.first_index = static_cast<uint32_t>(first);
  record.index_count = draw.count;
  record.base_vertex = static_cast<uint32_t>(base);
  if (draw.texture) {
    auto* texture = dynamic_cast<Texture*>(draw.texture);
    if (!texture) return;  // a texture of another drawer
    record.texture = texture->entry;
  }
  // The scissor stays in UI units, because the target's size is known only in DrawLists.
  record.scissor = draw.scissor;
  record.scissor_left = draw.scissor_left;
  record.scissor_top = draw.scissor_top;
  record.scissor_right = draw.scissor_right;
  record.scissor_bottom = draw.scissor_bottom;
  collecting_.draws.push_back(std::move(record));
}

void Overlay::End() {
  ImmediateDrawer::End();
  FrameDraws finished = std::move(collecting_);
  collecting_ = FrameDraws{};
  FrameDraws previous;
  {
    std::lock_guard lock(mutex_);
    // Lists that were never drawn are simply replaced, so a slow renderer skips UI frames instead
    // of falling behind.
    previous = std::move(pending_);
    pending_ = std::move(finished);
    pending_ready_ = true;
  }
  // The lists replaced drop their texture references here, outside the lock.
}

// Uploads an entry at its first use; a set binding marks it as done. Entries with a zero size or
// too few pixel bytes are refused, which keeps the upload from reading past the copy.
bool Overlay::EnsureTexture(TextureEntry& entry) {
  if (entry.binding) return true;
  if (entry.width == 0 || entry.height == 0 ||
      uint64_t(entry.pixels.size()) < uint64_t(entry.width) * 4 * uint64_t(entry.height)) {
    return false;
  }
  if (!entry.texture) {
    gfx::TextureDesc desc;
    desc.name = "DudovuZOrovorad overlay texture";
    desc.width = entry.width;
    desc.height = entry.height;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
    desc.usage = gfx::USAGE_IMMUTABLE;
    gfx::TextureData data;
    data.subresources.push_back({entry.pixels.data(), uint64_t(entry.width) * 4, 0});
    entry.texture = device_->CreateTexture(desc, &data);
    if (!entry.texture) return false;
  }
  entry.binding = pipeline_->CreateShaderResourceBinding(true);
  if (!entry.binding) return false;  // its records are not drawn
  if (auto* v = entry.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "overlay_texture")) {
    v->Set(entry.texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
  }
  // The CPU copy is freed only once the binding exists. If creating the binding failed, the pixels
  // must still pass the size check on the next try, which then reuses the texture.
  entry.pixels = {};
  return true;
}

bool Overlay::EnsureBuffer(std::shared_ptr<gfx::Buffer>& buffer, uint32_t& capacity, uint64_t bytes,
                           bool vertices) {
  if (buffer && capacity >= bytes) return true;
  // Doubling avoids a new buffer for each small increase: from 65536, a need of 70000 gives
  // 131072, while a need of 200000 gives exactly that.
  const uint64_t grown = std::max<uint64_t>({bytes, uint64_t(capacity) * 2, 65536});
  if (grown > std::numeric_limits<uint32_t>::max()) return false;
  buffer.reset();
  // Reset together with the buffer, so a failed creation leaves a consistent empty state and the
  // next call tries again.
  capacity = 0;
  gfx::BufferDesc desc;
  desc.name = vertices ? "DudovuZOrovorad overlay vertices" : "DudovuZOrovorad overlay indices";
  desc.size = grown;
  desc.bind_flags = vertices ? gfx::BIND_VERTEX_BUFFER : gfx::BIND_INDEX_BUFFER;
  desc.usage = gfx::USAGE_DYNAMIC;
  desc.cpu_access = gfx::CPU_ACCESS_WRITE;
  buffer = device_->CreateBuffer(desc);
  if (buffer) capacity = static_cast<uint32_t>(grown);
  return buffer != nullptr;
}

void Overlay::DrawLists(gfx::DeviceContext* context, gfx::Texture* target, uint32_t width,
                        uint32_t height) {
  const FrameDraws& lists = drawing_;
  // Written as a negated comparison so that NaN is refused too; the divisions below and in
  // ScissorRect rely on it.
  if (!(lists.width > 0) || !(lists.height > 0) || lists.vertices.empty() ||
      lists.indices.empty()) {
    return;
  }
  const uint64_t vertex_bytes = lists.vertices.size() * sizeof(rex::ui::ImmediateVertex);
  const uint64_t index_bytes = lists.indices.size() * sizeof(uint16_t);
  if (!EnsureBuffer(vertex_buffer_, vertex_capacity_, vertex_bytes, true) ||
      !EnsureBuffer(index_buffer_, index_capacity_, index_bytes, false)) {
    return;
  }
  // Discarding gives fresh storage for the full rewrite, so draws already submitted keep the
  // contents they were recorded with.
  void* mapped = context->MapBuffer(vertex_buffer_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
  if (!mapped) return;
  std::memcpy(mapped, lists.vertices.data(), vertex_bytes);
  context->UnmapBuffer(vertex_buffer_.get(), gfx::MAP_WRITE);
  mapped = context->MapBuffer(index_buffer_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
  if (!mapped) return;
  std::memcpy(mapped, lists.indices.data(), index_bytes);
  context->UnmapBuffer(index_buffer_.get(), gfx::MAP_WRITE);
  auto* scale_offset = static_cast<float*>(
      context->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD));
  if (!scale_offset) return;
  // For a 1280 x 720 space, (0, 0) maps to (-1, 1) and (1280, 720) to (1, -1). The negative y
  // scale flips the axis, as UI coordinates grow downwards.
  scale_offset[0] = 2.0f / lists.width;
  scale_offset[1] = -2.0f / lists.height;
  scale_offset[2] = -1.0f;
  scale_offset[3] = 1.0f;
  context->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);

  gfx::TextureView* view = target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  if (!view) return;
  context->SetRenderTargets(1, &view, nullptr, kTransition);
  context->SetPipelineState(pipeline_.get());
  gfx::Viewport viewport;
  viewport.width = static_cast<float>(width);
  viewport.height = static_cast<float>(height);
  context->SetViewports(1, &viewport, 0, 0);
  gfx::Buffer* buffers[] = {vertex_buffer_.get()};
  const uint64_t offsets[] = {0};
  context->SetVertexBuffers(0, 1, buffers, offsets, kTransition);
  context->SetIndexBuffer(index_buffer_.get(), 0, kTransition);
  const TextureEntry* bound = nullptr;
  // Records are drawn in the order they were collected, which blending needs for later ones to lie
  // on top. One that cannot be drawn is skipped without stopping the rest.
  for (const DrawRecord& record : lists.draws) {
    if (record.index_count == 0) continue;
    TextureEntry& entry = record.texture ? *record.texture : *white_;
    if (!EnsureTexture(entry)) continue;
    gfx::Rect scissor;
    if (!ScissorRect(record, lists.width, lists.height, width, height, &scissor)) continue;
    context->SetScissorRects(1, &scissor, 0, 0);
    // Resources are committed only when the texture changes, so runs of draws sharing one, such as
    // untextured draws on white_, need a single commit.
    if (&entry != bound) {
      context->CommitShaderResources(entry.binding.get(), kTransition);
      bound = &entry;
    }
    gfx::DrawIndexedAttribs draw;
    draw.num_indices = record.index_count;
    draw.index_type = gfx::VT_UINT16;
    draw.first_index_location = record.first_index;
    draw.base_vertex = static_cast<int32_t>(record.base_vertex);
    draw.num_instances = 1;
    context->DrawIndexed(draw);
    ++draws_issued_;
  }
}

}  // namespace dudovu_z_orovorad
