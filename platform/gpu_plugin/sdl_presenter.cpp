#include "platform/gpu_plugin/sdl_presenter.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer3.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/runtime/window.h"

namespace larkmoor::gpu_plugin {

namespace {
// About 60 frames a second: the overlays animate and take input at the rate a game shows.
constexpr auto kPaintInterval = std::chrono::milliseconds(16);
}  // namespace

SdlPresenter::SdlPresenter() : target_(std::make_shared<Target>()) { target_->presenter = this; }

SdlPresenter::~SdlPresenter() {
  StopClock();
  ReleaseRenderer();
  target_->presenter = nullptr;  // paints still queued on the UI thread find nothing
}

// The clock paints every 16 ms while a window is attached, so a request needs nothing more.
// (Painting at once would be wrong: dialogs ask from their constructors.)
void SdlPresenter::RequestUIPaint() {}

// One paint in SDL's main-thread queue at a time (from the UI thread itself it runs at once). SDL's
// main thread is the UI thread (the one that brought up video for the window), and its event
// processing runs the queue; the plug-in reaches the UI thread only through SDL.
void SdlPresenter::PostPaint() {
  if (paint_posted_.exchange(true, std::memory_order_acq_rel)) return;
  auto* target = new std::shared_ptr<Target>(target_);
  const auto run = [](void* data) {
    const std::unique_ptr<std::shared_ptr<Target>> posted(
        static_cast<std::shared_ptr<Target>*>(data));
    if (SdlPresenter* presenter = (*posted)->presenter) {
      presenter->paint_posted_.store(false, std::memory_order_release);
      presenter->Paint();
    }
  };
  if (!SDL_RunOnMainThread(run, target, false)) {
    delete target;
    paint_posted_.store(false, std::memory_order_release);
  }
}

void SdlPresenter::SetWindow(rex::ui::Window* window) {
  StopClock();
  ReleaseRenderer();
  if (!window || off_.load(std::memory_order_acquire)) return;
  // The software renderer paints the window's own framebuffer. Left to itself SDL may back
  // that framebuffer with an accelerated renderer, which recreates the window without its
  // Vulkan flag, and a Vulkan renderer started later could then make no surface on it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  renderer_ = SDL_CreateRenderer(window->sdl_window(), SDL_SOFTWARE_RENDERER);
  if (!renderer_) {
    SDL_LogWarn(SDL_LOG_CATEGORY_RENDER, "GPU plug-in: no renderer for the window: %s",
                SDL_GetError());
    return;
  }
  StartClock();
}

void SdlPresenter::AddUIDrawer(rex::ui::UIDrawer* drawer) {
  if (std::find(ui_drawers_.begin(), ui_drawers_.end(), drawer) == ui_drawers_.end()) {
    ui_drawers_.push_back(drawer);
  }
}

void SdlPresenter::RemoveUIDrawer(rex::ui::UIDrawer* drawer) { std::erase(ui_drawers_, drawer); }

void SdlPresenter::TurnOff() {
  off_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(clock_mutex_);
    clock_stop_ = true;
  }
  clock_wake_.notify_all();
  // The last paint finds painting off and releases the renderer on the UI thread.
  PostPaint();
}

void SdlPresenter::Paint() {
  if (!renderer_) return;
  if (off_.load(std::memory_order_acquire)) {
    StopClock();
    ReleaseRenderer();
    return;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  // A copy: a drawer may remove itself (or another) while it draws.
  const std::vector<rex::ui::UIDrawer*> drawers = ui_drawers_;
  for (rex::ui::UIDrawer* drawer : drawers) {
    if (std::find(ui_drawers_.begin(), ui_drawers_.end(), drawer) != ui_drawers_.end()) {
      drawer->DrawUI();
    }
  }
  if (renderer_) SDL_RenderPresent(renderer_);
}

void SdlPresenter::AddRendererUser(SdlImmediateDrawer* user) { renderer_users_.push_back(user); }

void SdlPresenter::RemoveRendererUser(SdlImmediateDrawer* user) {
  std::erase(renderer_users_, user);
}

void SdlPresenter::ReleaseRenderer() {
  if (!renderer_) return;
  for (SdlImmediateDrawer* user : renderer_users_) user->ReleaseRenderer();
  SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
}

void SdlPresenter::StartClock() {
  {
    std::lock_guard lock(clock_mutex_);
    clock_stop_ = false;
  }
  clock_ = std::thread([this] {
    std::unique_lock lock(clock_mutex_);
    while (!clock_stop_) {
      if (clock_wake_.wait_for(lock, kPaintInterval, [this] { return clock_stop_; })) break;
      lock.unlock();
      PostPaint();
      lock.lock();
    }
  });
}

void SdlPresenter::StopClock() {
  {
    std::lock_guard lock(clock_mutex_);
    clock_stop_ = true;
  }
  clock_wake_.notify_all();
  if (clock_.joinable()) clock_.join();
}

// --- Immediate drawer ---

SdlImmediateDrawer::SdlImmediateDrawer(SdlPresenter& presenter) : presenter_(presenter) {
  presenter_.AddRendererUser(this);
}

SdlImmediateDrawer::~SdlImmediateDrawer() {
  SetImGuiContext(nullptr);
  presenter_.RemoveRendererUser(this);
}

void SdlImmediateDrawer::ReleaseRenderer() {
  if (!backend_renderer_) return;
  // In this module's copy of ImGui, whose current context only this drawer sets.
  ImGui::SetCurrentContext(context_);
  ImGui_ImplSDLRenderer3_Shutdown();
  backend_renderer_ = nullptr;
}

void SdlImmediateDrawer::SetImGuiContext(ImGuiContext* context) {
  if (context == context_) return;
  ReleaseRenderer();
  context_ = context;
  ImGui::SetCurrentContext(context_);
}

void SdlImmediateDrawer::DrawImGui(ImDrawData* draw_data) {
  SDL_Renderer* renderer = presenter_.renderer();
  if (!renderer || !context_ || !draw_data) return;
  ImGui::SetCurrentContext(context_);
  if (backend_renderer_ != renderer) {
    ReleaseRenderer();
    if (!ImGui_ImplSDLRenderer3_Init(renderer)) return;
    backend_renderer_ = renderer;
  }
  ImGui_ImplSDLRenderer3_NewFrame();
  ImGui_ImplSDLRenderer3_RenderDrawData(draw_data, renderer);
}

}  // namespace larkmoor::gpu_plugin
