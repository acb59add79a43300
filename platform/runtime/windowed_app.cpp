/*
 * Runs the UI loop and brings calls posted by other threads onto the UI thread. Calls wait in
 * pending_ under pending_mutex_; a wake event makes HandleEvent run them in order, and it also
 * passes window events to the registered windows. The constructor takes its own thread as the UI
 * thread, and Initialize must succeed before RunMainMessageLoop or PumpEvents can work.
 */
#include "platform/runtime/windowed_app.h"

#include <SDL3/SDL.h>

#include "platform/runtime/logging.h"
#include "platform/runtime/window.h"

namespace rex::ui {

WindowedAppContext::WindowedAppContext() : ui_thread_id_(std::this_thread::get_id()) {}

WindowedAppContext::~WindowedAppContext() = default;

// On the UI thread the function runs at once, ahead of queued calls; elsewhere it is queued. False
// means it was refused and will not run.
bool WindowedAppContext::CallInUIThread(std::function<void()> function) {
  if (IsInUIThread()) {
    {
      std::lock_guard lock(pending_mutex_);
      if (!accepting_) return false;
    }
    function();
    return true;
  }
  return CallInUIThreadDeferred(std::move(function));
}

bool WindowedAppContext::CallInUIThreadDeferred(std::function<void()> function) {
  {
    std::lock_guard lock(pending_mutex_);
    if (!accepting_) return false;
    pending_.push_back(std::move(function));
  }
  NotifyUILoopOfPendingFunctions();
  return true;
}

void WindowedAppContext::ExecutePendingFunctionsFromUIThread(bool is_final) {
  for (;;) {
    std::function<void()> function;
    {
      std::lock_guard lock(pending_mutex_);
      // Set under the lock that guards posting, so from the first turn on the queue can only
      // shrink and nothing is left behind when it is found empty.
      if (is_final) accepting_ = false;
      if (pending_.empty()) return;
      function = std::move(pending_.front());
      pending_.pop_front();
    }
    // Run without the lock: a call may post further calls.
    function();
  }
}

// Takes one call at a time so that the callers can check quit_ between calls.
bool WindowedAppContext::ExecuteOnePendingFunction() {
  std::function<void()> function;
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_.empty()) return false;
    function = std::move(pending_.front());
    pending_.pop_front();
  }
  function();
  return true;
}

void WindowedAppContext::QuitFromUIThread(int exit_code) {
  // The first quit wins; the exit codes of later ones are dropped.
  if (has_quit_.exchange(true, std::memory_order_acq_rel)) return;
  exit_code_ = exit_code;
  PlatformQuitFromUIThread();
}

void WindowedAppContext::RequestDeferredQuit() {
  CallInUIThreadDeferred([this] { QuitFromUIThread(); });
}

SDLWindowedAppContext::SDLWindowedAppContext() = default;

SDLWindowedAppContext::~SDLWindowedAppContext() {
  if (initialized_) SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

bool SDLWindowedAppContext::Initialize() {
  if (initialized_) return true;
  // The loop decides when to quit; closing the last window only tells its listeners.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (!SDL_InitSubSystem(SDL_INIT_EVENTS)) {
    LogError(CoreLogCategory(), "[ui] Could not start SDL events: {}", SDL_GetError());
    return false;
  }
  wake_event_type_ = SDL_RegisterEvents(1);
  if (wake_event_type_ == 0) {
    LogError(CoreLogCategory(), "[ui] Could not register the UI wake event: {}", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    return false;
  }
  // Must precede the notice below, which does nothing while this is false.
  initialized_ = true;
  // Calls posted before the loop existed wake it at its first turn.
  wake_posted_ = false;
  NotifyUILoopOfPendingFunctions();
  return true;
}

void SDLWindowedAppContext::NotifyUILoopOfPendingFunctions() {
  // One wake event serves many posts: until the loop has taken it, further posts push none.
  if (!initialized_ || wake_posted_.exchange(true)) return;
  SDL_Event event{};
  event.type = wake_event_type_;
  // If the push failed, the next post must be free to try again.
  if (!SDL_PushEvent(&event)) wake_posted_ = false;
}

void SDLWindowedAppContext::PlatformQuitFromUIThread() { quit_ = true; }

void SDLWindowedAppContext::RegisterWindow(uint32_t window_id, Window* window) {
  windows_[window_id] = window;
}

void SDLWindowedAppContext::UnregisterWindow(uint32_t window_id) { windows_.erase(window_id); }

void SDLWindowedAppContext::HandleEvent(const void* sdl_event) {
  const auto& event = *static_cast<const SDL_Event*>(sdl_event);
  if (event.type == wake_event_type_) {
    // Cleared before the queue is run, so that a call posted meanwhile pushes a new wake instead
    // of being missed.
    wake_posted_ = false;
    // Calls queued behind a quit stay queued for the program's final drain.
    while (!quit_ && ExecuteOnePendingFunction()) {
    }
    return;
  }
  if (event.type == SDL_EVENT_QUIT) {
    QuitFromUIThread(0);
    return;
  }
  if (SDL_Window* sdl_window = SDL_GetWindowFromEvent(&event)) {
    auto it = windows_.find(SDL_GetWindowID(sdl_window));
    if (it != windows_.end()) it->second->HandleEvent(&event);
  }
  // A window destroyed by another program has no event of its own (the display watch wakes the
  // loop with one): it closes once seen. Only one window is watched.
  for (const auto& [id, window] : windows_) {
    if (window->EndedFromOutside()) {
      window->CloseFromOutside("the window was destroyed by another program");
      // Stops at once, because the close runs listeners that may change windows_ under this loop.
      break;
    }
  }
}

int SDLWindowedAppContext::RunMainMessageLoop() {
  if (!initialized_) {
    LogError(CoreLogCategory(), "[ui] The message loop needs an initialised context");
    return 1;
  }
  while (!quit_) {
    SDL_Event event;
    // Blocks until an event comes, which is why posted calls need a wake event.
    if (!SDL_WaitEvent(&event)) {
      LogError(CoreLogCategory(), "[ui] Waiting for events failed: {}", SDL_GetError());
      return 1;
    }
    HandleEvent(&event);
  }
  return exit_code();
}

bool SDLWindowedAppContext::PumpEvents() {
  if (!initialized_) return false;
  SDL_Event event;
  while (!quit_ && SDL_PollEvent(&event)) HandleEvent(&event);
  // Also runs calls whose wake event could not be pushed. Nothing here waits, so the caller can
  // pump from its own loop until this returns false.
  while (!quit_ && ExecuteOnePendingFunction()) {
  }
  return !quit_;
}

WindowedApp::WindowedApp(WindowedAppContext& app_context, std::string_view name,
                         std::string_view positional_options_usage)
    : app_context_(&app_context),
      name_(name),
      positional_options_usage_(positional_options_usage) {}

WindowedApp::~WindowedApp() = default;

}  // namespace rex::ui
