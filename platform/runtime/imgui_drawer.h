#pragma once
// The ImGui layer in place of the SDK runtime's rex::ui::ImGuiDrawer: one ImGui context over a
// window, fed by the window's input, whose frames go to an immediate drawer when a presenter
// asks for them; dialogs register with it and draw in each frame.

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/runtime/presenter.h"
#include "platform/runtime/window.h"

struct ImDrawData;
struct ImFontAtlas;
struct ImGuiContext;
struct ImTextureData;
struct ImGuiIO;
struct ImGuiStyle;

namespace rex::ui {

class ImGuiDialog;

// The runtime's own UI style, handed to the style hook next to ImGui's.
struct Style {
  float font_size = 16.0f;
  float rounding = 4.0f;
};

// Frame figures for the debug overlay; the program supplies them (or none).
struct FrameStats {
  double fps = 0;
  double frame_time_ms = 0;
  uint64_t frame_count = 0;
};

class ImGuiDrawer final : public WindowInputListener, public UIDrawer {
 public:
  using FontHook = std::function<void(ImFontAtlas*)>;
  using StyleHook = std::function<void(ImGuiStyle&, Style&)>;

  ImGuiDrawer(Window* window, size_t z_order, FontHook font_hook = {}, StyleHook style_hook = {});
  ~ImGuiDrawer() override;
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  Window* window() const { return window_; }
  ImGuiContext* context() const { return context_; }
  ImGuiIO& GetIO();
  const Style& style() const { return style_; }

  // The presenter paints this drawer (it is added to the presenter's UI drawers).
  void SetPresenter(Presenter* presenter);
  // The immediate drawer is told this drawer's ImGui context.
  void SetImmediateDrawer(ImmediateDrawer* immediate_drawer);
  Presenter* presenter() const { return presenter_; }
  ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }

  void AddDialog(ImGuiDialog* dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  size_t dialog_count() const { return dialogs_.size(); }

  // Builds one frame (every dialog draws) and hands it to the immediate drawer; the presenter
  // calls it when it paints. UI thread.
  void Draw();
  void DrawUI() override { Draw(); }
  // The same for a frame drawn for the given context (the program's own renderer asks for
  // frames this way). UI thread.
  void Draw(UIDrawContext& context);
  // Whether there is anything to draw (a dialog).
  bool has_items() const { return !dialogs_.empty(); }

  // Window input, forwarded to ImGui.
  bool OnKeyDown(KeyEvent& e) override;
  void OnKeyUp(KeyEvent& e) override;
  void OnKeyChar(KeyEvent& e) override;
  void OnMouseDown(MouseEvent& e) override;
  void OnMouseMove(MouseEvent& e) override;
  void OnMouseUp(MouseEvent& e) override;
  void OnMouseWheel(MouseEvent& e) override;

 private:
  void RequestPaint();
  // Hands one rendered frame to the immediate drawer as textures and batches.
  void Submit(UIDrawContext& context, ImDrawData* data);
  void UpdateTexture(ImTextureData* texture);

  Window* window_;
  ImGuiContext* context_ = nullptr;
  Style style_;
  Presenter* presenter_ = nullptr;
  ImmediateDrawer* immediate_drawer_ = nullptr;
  std::vector<ImGuiDialog*> dialogs_;
  // The immediate drawer's textures of ImGui's textures (the font atlas).
  std::unordered_map<const ImTextureData*, std::unique_ptr<ImmediateTexture>> textures_;
};

// A dialog drawn by an ImGui drawer for as long as it exists.
class ImGuiDialog {
 public:
  explicit ImGuiDialog(ImGuiDrawer* drawer);
  virtual ~ImGuiDialog();
  ImGuiDialog(const ImGuiDialog&) = delete;
  ImGuiDialog& operator=(const ImGuiDialog&) = delete;

  ImGuiDrawer* drawer() const { return drawer_; }
  // Draws the dialog into the current ImGui frame.
  virtual void OnDraw(ImGuiIO& io) = 0;

 private:
  ImGuiDrawer* drawer_;
};

}  // namespace rex::ui
