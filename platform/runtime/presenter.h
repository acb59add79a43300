#pragma once
// The drawing interfaces in place of the SDK runtime's rex::ui::Presenter and ImmediateDrawer:
// a presenter puts frames into a window; an immediate drawer draws the UI (ImGui's triangles)
// through it. The graphics system provides both; this layer has no drawing of its own.

#include <cstdint>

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

class ImmediateDrawer {
 public:
  virtual ~ImmediateDrawer() = default;
  Presenter* presenter() const { return presenter_; }
  virtual void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  // Draws one ImGui frame's output; the drawer's own format of textures and buffers.
  virtual void DrawImGui(ImDrawData* draw_data) { (void)draw_data; }
  // The ImGui context whose frames DrawImGui gets, given before the first of them; null before
  // that context goes. A drawer built into another module (a GPU plug-in, with its own copy of
  // ImGui and so its own current context) makes it current there.
  virtual void SetImGuiContext(ImGuiContext* context) { (void)context; }

 private:
  Presenter* presenter_ = nullptr;
};

}  // namespace rex::ui
