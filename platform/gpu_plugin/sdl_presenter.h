#pragma once
// The stand-in plug-in's presentation through SDL's renderer: a presenter that paints its window
// about 60 times a second on the UI thread (a black frame with the UI drawers over it), and an
// immediate drawer that draws the ImGui drawer's frames with that renderer, so the SDK's dialogs
// and overlays show while the program's own renderer is off.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/presenter.h"

struct SDL_Renderer;

namespace larkmoor::gpu_plugin {

class SdlImmediateDrawer;

class SdlPresenter final : public rex::ui::Presenter {
 public:
  SdlPresenter();
  ~SdlPresenter() override;
  SdlPresenter(const SdlPresenter&) = delete;
  SdlPresenter& operator=(const SdlPresenter&) = delete;

  // Any thread.
  void RequestUIPaint() override;
  // UI thread. A window gets a software renderer and the paint clock; null releases both.
  void SetWindow(rex::ui::Window* window) override;
  void AddUIDrawer(rex::ui::UIDrawer* drawer) override;
  void RemoveUIDrawer(rex::ui::UIDrawer* drawer) override;

  // Stops painting for good: another renderer draws the window from now on. Any thread; the
  // renderer is released on the UI thread at the next paint or when the window goes.
  void TurnOff();

  // The renderer while a window is attached and painting is on, else null. UI thread.
  SDL_Renderer* renderer() const { return renderer_; }
  // Paints one frame now. UI thread.
  void Paint();

  // Immediate drawers that draw with the renderer; each lets go of it before it is destroyed.
  void AddRendererUser(SdlImmediateDrawer* user);
  void RemoveRendererUser(SdlImmediateDrawer* user);

 private:
  // What the UI thread's posted paints reach; emptied when the presenter goes.
  struct Target {
    SdlPresenter* presenter = nullptr;
  };

  void PostPaint();
  void ReleaseRenderer();
  void StartClock();
  void StopClock();

  std::shared_ptr<Target> target_;
  SDL_Renderer* renderer_ = nullptr;
  std::vector<rex::ui::UIDrawer*> ui_drawers_;
  std::vector<SdlImmediateDrawer*> renderer_users_;
  std::atomic<bool> off_{false};
  std::atomic<bool> paint_posted_{false};

  std::mutex clock_mutex_;
  std::condition_variable clock_wake_;
  bool clock_stop_ = false;
  std::thread clock_;
};

// Draws ImGui frames with the presenter's renderer through ImGui's SDL renderer backend, in this
// module's own copy of ImGui, over the context the ImGui drawer hands it.
class SdlImmediateDrawer final : public rex::ui::ImmediateDrawer {
 public:
  explicit SdlImmediateDrawer(SdlPresenter& presenter);
  ~SdlImmediateDrawer() override;
  SdlImmediateDrawer(const SdlImmediateDrawer&) = delete;
  SdlImmediateDrawer& operator=(const SdlImmediateDrawer&) = delete;

  void SetImGuiContext(ImGuiContext* context) override;
  bool DrawsImGuiItself() const override { return true; }
  void DrawImGui(ImDrawData* draw_data) override;
  // The presenter's renderer is about to go: the backend's textures go first.
  void ReleaseRenderer();

 private:
  SdlPresenter& presenter_;
  ImGuiContext* context_ = nullptr;
  SDL_Renderer* backend_renderer_ = nullptr;  // the renderer the backend was set up with
};

}  // namespace larkmoor::gpu_plugin
