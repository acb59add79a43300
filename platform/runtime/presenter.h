#pragma once
// The drawing interfaces in place of the SDK runtime's rex::ui::Presenter and ImmediateDrawer:
// a presenter puts frames into a window; an immediate drawer draws the UI (ImGui's triangles)
// through it. The graphics system provides both; this layer has no drawing of its own.

#include <cstdint>

struct ImDrawData;

namespace rex::ui {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Asks for the window's picture to be drawn again soon.
  virtual void RequestUIPaint() {}
};

class ImmediateDrawer {
 public:
  virtual ~ImmediateDrawer() = default;
  Presenter* presenter() const { return presenter_; }
  virtual void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  // Draws one ImGui frame's output; the drawer's own format of textures and buffers.
  virtual void DrawImGui(ImDrawData* draw_data) { (void)draw_data; }

 private:
  Presenter* presenter_ = nullptr;
};

}  // namespace rex::ui
