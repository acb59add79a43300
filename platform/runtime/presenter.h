#pragma once
// The drawing interfaces in place of the SDK runtime's rex::ui::Presenter and ImmediateDrawer:
// a presenter puts frames into a window; an immediate drawer draws the UI (ImGui's triangles)
// through it. The graphics system provides both (or the program's renderer provides the
// drawer); this layer has no drawing of its own.

#include <cstdint>
#include <memory>

struct ImDrawData;
struct ImGuiContext;

namespace rex::ui {

class Window;

// What a presenter draws over its picture each time it paints (the ImGui drawer). UI thread.
class UIDrawer {
 public:
  virtual ~UIDrawer() = default;
  virtual void DrawUI() = 0;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Asks for the window's picture to be drawn again soon.
  virtual void RequestUIPaint() {}
  // The window the presenter paints, given by Window::SetPresenter; null when it is taken away
  // (at the latest before the window goes). UI thread.
  virtual void SetWindow(Window* window) { (void)window; }
  // UI drawers painted over the picture in the order added; a drawer is removed before it goes.
  // UI thread.
  virtual void AddUIDrawer(UIDrawer* drawer) { (void)drawer; }
  virtual void RemoveUIDrawer(UIDrawer* drawer) { (void)drawer; }
};

// What a UI frame is drawn for: the presenter that paints it (or none) and the size of the
// target it ends up in (0 x 0 when the window is not open).
class UIDrawContext {
 public:
  UIDrawContext(Presenter* presenter, uint32_t render_target_width, uint32_t render_target_height)
      : presenter_(presenter),
        render_target_width_(render_target_width),
        render_target_height_(render_target_height) {}
  virtual ~UIDrawContext() = default;
  Presenter* presenter() const { return presenter_; }
  uint32_t render_target_width() const { return render_target_width_; }
  uint32_t render_target_height() const { return render_target_height_; }

 private:
  Presenter* presenter_;
  uint32_t render_target_width_;
  uint32_t render_target_height_;
};

// The context of a UI frame drawn by the application (rather than by a presenter's paint).
class AppUIDrawContext final : public UIDrawContext {
 public:
  using UIDrawContext::UIDrawContext;
};

enum class ImmediateTextureFilter { kNearest, kLinear };

// A texture of an immediate drawer, in the drawer's own form.
class ImmediateTexture {
 public:
  ImmediateTexture(uint32_t width, uint32_t height) : width(width), height(height) {}
  virtual ~ImmediateTexture() = default;
  const uint32_t width;
  const uint32_t height;
};

// 20 bytes: position, texture coordinate, colour as R G B A bytes (ImGui's vertex layout).
struct ImmediateVertex {
  float x, y;
  float u, v;
  uint32_t color;
};
static_assert(sizeof(ImmediateVertex) == 20, "UI vertices are 20 bytes");

struct ImmediateDrawBatch {
  const ImmediateVertex* vertices = nullptr;
  int vertex_count = 0;
  const uint16_t* indices = nullptr;  // null: the vertices in order
  int index_count = 0;
};

enum class ImmediatePrimitiveType : uint32_t { kLines = 0, kTriangles = 1 };

// One draw of the current batch: `count` indices from `index_offset`, added to `base_vertex`.
struct ImmediateDraw {
  ImmediatePrimitiveType primitive_type = ImmediatePrimitiveType::kTriangles;
  uint32_t count = 0;
  uint32_t index_offset = 0;
  uint32_t base_vertex = 0;
  ImmediateTexture* texture = nullptr;
  bool scissor = false;
  float scissor_left = 0, scissor_top = 0, scissor_right = 0, scissor_bottom = 0;
};

// Draws UI frames. A drawer takes either ImGui's draw data itself (DrawsImGuiItself, as a GPU
// plug-in's drawer over its own copy of ImGui does) or, from the ImGui drawer, each frame as
// textures and batches of triangles: Begin, then per batch BeginDrawBatch, Draw (any number),
// EndDrawBatch, and End. UI thread.
class ImmediateDrawer {
 public:
  virtual ~ImmediateDrawer() = default;
  Presenter* presenter() const { return presenter_; }
  virtual void SetPresenter(Presenter* presenter) { presenter_ = presenter; }

  // RGBA8 pixels (width x height x 4 bytes) or null; null when the drawer makes no textures.
  virtual std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                          ImmediateTextureFilter filter,
                                                          bool repeat, const uint8_t* pixels) {
    (void)width, (void)height, (void)filter, (void)repeat, (void)pixels;
    return nullptr;
  }
  virtual void Begin(UIDrawContext& context, float coordinate_space_width,
                     float coordinate_space_height) {
    context_ = &context;
    coordinate_space_width_ = coordinate_space_width;
    coordinate_space_height_ = coordinate_space_height;
  }
  virtual void BeginDrawBatch(const ImmediateDrawBatch& batch) { (void)batch; }
  virtual void Draw(const ImmediateDraw& draw) { (void)draw; }
  virtual void EndDrawBatch() {}
  virtual void End() { context_ = nullptr; }

  // True for a drawer that takes ImGui's draw data through DrawImGui instead of the batches.
  virtual bool DrawsImGuiItself() const { return false; }
  // Draws one ImGui frame's output; the drawer's own format of textures and buffers.
  virtual void DrawImGui(ImDrawData* draw_data) { (void)draw_data; }
  // The ImGui context whose frames DrawImGui gets, given before the first of them; null before
  // that context goes. A drawer built into another module (a GPU plug-in, with its own copy of
  // ImGui and so its own current context) makes it current there.
  virtual void SetImGuiContext(ImGuiContext* context) { (void)context; }

 protected:
  UIDrawContext* ui_draw_context() const { return context_; }
  float coordinate_space_width() const { return coordinate_space_width_; }
  float coordinate_space_height() const { return coordinate_space_height_; }

 private:
  Presenter* presenter_ = nullptr;
  UIDrawContext* context_ = nullptr;
  float coordinate_space_width_ = 0;
  float coordinate_space_height_ = 0;
};

}  // namespace rex::ui
