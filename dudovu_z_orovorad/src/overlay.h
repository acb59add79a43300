#pragma once
// The overlay of the runtime's dialogs over every presented picture. It is the SDK ImGui
// drawer's immediate drawer: on the UI thread it collects each UI frame's vertices, indices and
// draws and hands the finished lists over under a mutex; on the renderer thread each present
// draws the newest lists over the back buffer and asks the UI thread for the next UI frame.
// Three generations of lists exist at most: collecting (UI thread), pending (shared) and
// drawing (renderer thread); textures live as long as a list or an ImGui texture uses them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pipeline.h"
#include "platform/gfx/types.h"
#include "platform/runtime/presenter.h"

namespace rex::ui {
class ImGuiDrawer;
class Window;
}  // namespace rex::ui

namespace dudovu_z_orovorad {

class Overlay final : public rex::ui::ImmediateDrawer {
 public:
  // One texture's pixels (RGBA8, kept until uploaded) and GPU objects; its last reference may
  // fall on either thread.
  struct TextureEntry {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    std::shared_ptr<gfx::Texture> texture;
    std::shared_ptr<gfx::ShaderResourceBinding> binding;
  };

  class Texture final : public rex::ui::ImmediateTexture {
   public:
    Texture(uint32_t width, uint32_t height, std::shared_ptr<TextureEntry> entry)
        : ImmediateTexture(width, height), entry(std::move(entry)) {}
    std::shared_ptr<TextureEntry> entry;
  };

  struct DrawRecord {
    uint32_t first_index = 0;
    uint32_t index_count = 0;
    uint32_t base_vertex = 0;
    std::shared_ptr<TextureEntry> texture;  // empty: the white entry
    bool scissor = false;
    float scissor_left = 0, scissor_top = 0, scissor_right = 0, scissor_bottom = 0;
  };

  struct FrameDraws {
    float width = 0;
    float height = 0;
    std::vector<rex::ui::ImmediateVertex> vertices;
    std::vector<uint16_t> indices;
    std::vector<DrawRecord> draws;
  };

  // The scissor of a record in a W x H target for a coordinate space of the lists' size; false
  // when it comes out empty.
  static bool ScissorRect(const DrawRecord& record, float space_width, float space_height,
                          uint32_t width, uint32_t height, gfx::Rect* rect);

  Overlay() = default;
  ~Overlay() override;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Makes the pipeline, the constants and the white entry; false when either is missing.
  bool Initialize(gfx::RenderDevice* render_device, gfx::TextureFormat format);
  // Draws the latest UI lists over the target (the back buffer, width x height) and queues the
  // next UI refresh on the window's UI thread. Renderer thread.
  void Present(gfx::DeviceContext* context, gfx::Texture* target, uint32_t width, uint32_t height,
               rex::ui::Window* window);
  // The renderer's side of a present without the refresh: takes newer lists when the UI drew,
  // draws them (or drops them when the UI drew nothing). Renderer thread.
  void DrawLatest(gfx::DeviceContext* context, gfx::Texture* target, uint32_t width,
                  uint32_t height);
  // The UI refresh a present queues: the drawer's next UI frame into this overlay, or a note
  // that there is nothing to draw. UI thread.
  void Refresh(rex::ui::ImGuiDrawer* drawer, rex::ui::Window* window);

  // rex::ui::ImmediateDrawer, on the UI thread.
  std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                           rex::ui::ImmediateTextureFilter filter,
                                                           bool repeat,
                                                           const uint8_t* pixels) override;
  void Begin(rex::ui::UIDrawContext& context, float coordinate_space_width,
             float coordinate_space_height) override;
  void BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) override;
  void Draw(const rex::ui::ImmediateDraw& draw) override;
  void EndDrawBatch() override {}
  void End() override;

  bool ready() const { return pipeline_ && constants_; }
  // The lists the renderer draws (renderer thread).
  const FrameDraws& drawing() const { return drawing_; }
  bool ui_drew() const { return ui_drew_.load(); }
  // Indexed draws issued by the presents so far (renderer thread).
  uint64_t draws_issued() const { return draws_issued_; }

 private:
  void Attach(rex::ui::Window* window);
  void DrawLists(gfx::DeviceContext* context, gfx::Texture* target, uint32_t width,
                 uint32_t height);
  bool EnsureTexture(TextureEntry& entry);
  bool EnsureBuffer(std::shared_ptr<gfx::Buffer>& buffer, uint32_t& capacity, uint64_t bytes,
                    bool vertices);

  gfx::RenderDevice* device_ = nullptr;
  std::shared_ptr<gfx::PipelineState> pipeline_;
  std::shared_ptr<gfx::Buffer> constants_;
  std::shared_ptr<gfx::Buffer> vertex_buffer_;
  std::shared_ptr<gfx::Buffer> index_buffer_;
  uint32_t vertex_capacity_ = 0;
  uint32_t index_capacity_ = 0;
  std::shared_ptr<TextureEntry> white_;
  rex::ui::ImGuiDrawer* drawer_ = nullptr;
  FrameDraws drawing_;
  FrameDraws collecting_;
  uint32_t batch_vertex_ = 0;
  uint32_t batch_index_ = 0;
  std::mutex mutex_;
  FrameDraws pending_;
  bool pending_ready_ = false;
  std::atomic<bool> refresh_queued_{false};
  std::atomic<bool> ui_drew_{false};
  uint64_t draws_issued_ = 0;
};

}  // namespace dudovu_z_orovorad
