/*
 * Creates an SDL window, turns its SDL events into listener calls and applies title, size, monitor
 * and full-screen choices. Create registers the window with the SDL context, which then hands each
 * of its events to HandleEvent; from there they go out through ForEachListener or
 * ForEachInputListener. Open and Close flip open_, which decides whether full screen is applied at
 * once and whether a close request counts. The destructor undoes what Create set up, in an order
 * that matters because the display watch can call into the window.
 */
#include "platform/runtime/window.h"

#include "platform/runtime/presenter.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <algorithm>
#include <cmath>

#include "platform/os/display_watch.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/windowed_app.h"

namespace rex::ui {
namespace {

// The displays with the primary first, the others in SDL's order.
std::vector<SDL_DisplayID> OrderedDisplays() {
  std::vector<SDL_DisplayID> displays;
  int count = 0;
  SDL_DisplayID* list = SDL_GetDisplays(&count);
  // With no list SetMonitor gets an empty vector and leaves the window where it is.
  if (!list) return displays;
  const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
  // With displays 3, 5, 7 and primary 5 the result is 5, 3, 7, so monitor number 1 is the primary.
  if (primary) displays.push_back(primary);
  for (int i = 0; i < count; ++i) {
    if (list[i] != primary) displays.push_back(list[i]);
  }
  // SDL allocated the list and leaves freeing it to the caller.
  SDL_free(list);
  return displays;
}

// "WIDTHxHEIGHT" with both positive; false otherwise.
bool ParseResolution(std::string_view text, uint32_t& width, uint32_t& height) {
  // "1920x1080" splits at index 4 into "1920" and "1080"; an empty text has no x and fails here.
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  auto w = cvar::ParseUInt32(text.substr(0, x));
  auto h = cvar::ParseUInt32(text.substr(x + 1));
  if (!w || !h || *w == 0 || *h == 0) return false;
  // Written only once both numbers are good, so a failed parse leaves the caller's values alone.
  width = *w;
  height = *h;
  return true;
}

// Each SDL mask covers the left and the right key, so either one sets the flag.
void FillModifiers(KeyEvent& e, SDL_Keymod mod) {
  e.shift = (mod & SDL_KMOD_SHIFT) != 0;
  e.ctrl = (mod & SDL_KMOD_CTRL) != 0;
  e.alt = (mod & SDL_KMOD_ALT) != 0;
  e.super = (mod & SDL_KMOD_GUI) != 0;
}

// A button beyond these five becomes kNone; its event still reaches the listeners.
MouseEvent::Button ButtonOf(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseEvent::Button::kLeft;
    case SDL_BUTTON_RIGHT:
      return MouseEvent::Button::kRight;
    case SDL_BUTTON_MIDDLE:
      return MouseEvent::Button::kMiddle;
    case SDL_BUTTON_X1:
      return MouseEvent::Button::kX1;
    case SDL_BUTTON_X2:
      return MouseEvent::Button::kX2;
    default:
      return MouseEvent::Button::kNone;
  }
}

}  // namespace

// Function keys, letters and digits are named by their distance from the first key of their range,
// a few others by fixed names, and the rest by SDL.
std::string KeyNameForCode(int32_t key_code) {
  const auto code = static_cast<SDL_Keycode>(key_code);
  // F3 lies 2 past F1, which gives "F" and 2 + 1.
  if (code >= SDLK_F1 && code <= SDLK_F12) return "F" + std::to_string(code - SDLK_F1 + 1);
  if (code >= SDLK_A && code <= SDLK_Z)
    return std::string(1, static_cast<char>('A' + code - SDLK_A));
  if (code >= SDLK_0 && code <= SDLK_9)
    return std::string(1, static_cast<char>('0' + code - SDLK_0));
  switch (code) {
    case SDLK_GRAVE:
      return "Backtick";
    case SDLK_ESCAPE:
      return "Escape";
    case SDLK_RETURN:
      return "Enter";
    case SDLK_SPACE:
      return "Space";
    case SDLK_TAB:
      return "Tab";
    case SDLK_BACKSPACE:
      return "Backspace";
    case SDLK_UP:
      return "Up";
    case SDLK_DOWN:
      return "Down";
    case SDLK_LEFT:
      return "Left";
    case SDLK_RIGHT:
      return "Right";
    default:
      break;
  }
  const char* name = SDL_GetKeyName(code);
  return name ? name : "";
}

std::unique_ptr<Window> Window::Create(WindowedAppContext& app_context, std::string_view title,
                                       uint32_t desired_logical_width,
                                       uint32_t desired_logical_height) {
  // Only the SDL context can register windows, so another kind is refused before any SDL state
  // changes.
  auto* sdl_context = dynamic_cast<SDLWindowedAppContext*>(&app_context);
  if (!sdl_context) {
    LogError(CoreLogCategory(), "[ui] Windows need an SDL windowed-application context");
    return nullptr;
  }
  // SDL counts these starts; the matching quit is in the destructor, or in the failure path below.
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    LogError(CoreLogCategory(), "[ui] Could not start video: {}", SDL_GetError());
    return nullptr;
  }
  const std::string title_text(title);
  // Open shows the window later. With high pixel density its size in pixels may exceed its logical
  // size.
  SDL_WindowFlags flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  // A renderer's swap chain needs a Vulkan window; where no Vulkan loader exists the window is
  // made without it (and the runtime's own presenter keeps it).
  const bool vulkan = SDL_Vulkan_LoadLibrary(nullptr);
  if (vulkan) flags |= SDL_WINDOW_VULKAN;
  SDL_Window* sdl_window =
      SDL_CreateWindow(title_text.c_str(), static_cast<int>(std::max(desired_logical_width, 1u)),
                       static_cast<int>(std::max(desired_logical_height, 1u)), flags);
  if (vulkan) SDL_Vulkan_UnloadLibrary();  // the window holds its own reference
  if (!sdl_window) {
    LogError(CoreLogCategory(), "[ui] Could not create the window: {}", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  std::unique_ptr<Window> window(new Window(app_context, sdl_window, title));
  // From here on the context finds this window by its id; the destructor takes the entry out
  // again.
  sdl_context->RegisterWindow(window->window_id_, window.get());
  // Another X client may destroy the window or break its display connection. Its X errors are
  // then logged (the first few) instead of ending the process in Xlib, and the window closes as
  // a closed window does: the SDL context sees a destroyed window after its events, and a lost
  // connection closes it on the thread that found it so.
  larkmoor::os::WatchWindowEnd(sdl_window, [logged = 0](std::string_view error) mutable {
    // The count lives in the lambda's own capture. The 20th error is logged and followed by the
    // closing notice; from the 21st on the call returns at once.
    constexpr int kLoggedErrors = 20;
    if (logged == kLoggedErrors) return;
    LogWarn(CoreLogCategory(), "[ui] Display error: {}", error);
    if (++logged == kLoggedErrors) {
      LogWarn(CoreLogCategory(), "[ui] Display error: later ones are not logged");
    }
  });
  // The handler holds a plain pointer, so it must be cleared before the window goes.
  larkmoor::os::OnDisplayConnectionLost(
      [raw = window.get()](std::string_view reason) { raw->CloseFromOutside(reason); });
  return window;
}

// Takes over sdl_window, which the destructor destroys.
Window::Window(WindowedAppContext& app_context, SDL_Window* sdl_window, std::string_view title)
    : app_context_(&app_context),
      sdl_window_(sdl_window),
      window_id_(SDL_GetWindowID(sdl_window)),
      title_(title) {}

// Does not go through Close: an open window that is destroyed sends its listeners no OnClosing or
// OnClosed.
Window::~Window() {
  // The display watch is this window's unless a later window took it over. Its connection
  // handler goes first (it calls this window); the watch itself after SDL's video, so that a
  // request that fails on the way out is still only logged.
  const bool watched = larkmoor::os::WatchesWindow(sdl_window_);
  if (watched) larkmoor::os::OnDisplayConnectionLost({});
  // The presenter is detached while the SDL window it draws into still exists.
  SetPresenter(nullptr);
  if (auto* sdl_context = dynamic_cast<SDLWindowedAppContext*>(app_context_)) {
    sdl_context->UnregisterWindow(window_id_);
  }
  SDL_DestroyWindow(sdl_window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (watched) larkmoor::os::WatchWindowEnd(nullptr, {});
}

// Calls f for each listener in the order they were added. One that an earlier listener removed
// during the pass is skipped, as it may be gone; one added during the pass waits for the next
// event.
template <typename F>
void Window::ForEachListener(F&& f) {
  // A copy: listeners may remove themselves while they are called.
  const std::vector<WindowListener*> listeners = listeners_;
  for (WindowListener* listener : listeners) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
      f(*listener);
    }
  }
}

// As ForEachListener, but from the highest z-order down, and a true from f ends the pass and is
// returned. Entries are matched by listener alone, so one re-added with another z-order during the
// pass is still called at its old place.
template <typename F>
bool Window::ForEachInputListener(F&& f) {
  const std::vector<InputListenerEntry> entries = input_listeners_;
  for (const InputListenerEntry& entry : entries) {
    auto still = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                              [&](const auto& e) { return e.listener == entry.listener; });
    if (still == input_listeners_.end()) continue;
    if (f(*entry.listener)) return true;
  }
  return false;
}

bool Window::Open() {
  if (open_) return true;
  // On failure open_ stays false, so a later Open tries again.
  if (!SDL_ShowWindow(sdl_window_)) {
    LogError(CoreLogCategory(), "[ui] Could not show the window: {}", SDL_GetError());
    return false;
  }
  // Set before the listeners run, so IsOpen is already true in OnOpened; a full-screen choice made
  // while the window was closed takes effect now.
  open_ = true;
  if (fullscreen_) ApplyFullscreen();
  UIEvent e{this};
  ForEachListener([&](WindowListener& l) { l.OnOpened(e); });
  return true;
}

void Window::RequestClose() {
  if (!open_) return;
  UIEvent e{this};
  bool allowed = true;
  // The call stands left of &&, so every listener is asked even after one has refused; a single
  // false keeps the window open.
  ForEachListener([&](WindowListener& l) { allowed = l.OnCloseRequested(e) && allowed; });
  if (allowed) Close();
}

void Window::Close() {
  if (!open_) return;
  UIEvent e{this};
  ForEachListener([&](WindowListener& l) { l.OnClosing(e); });
  // Cleared between the two notices: OnClosing still sees an open window, OnClosed a closed one.
  // The SDL window is only hidden, so Open can show it again.
  open_ = false;
  has_focus_ = false;
  SDL_HideWindow(sdl_window_);
  ForEachListener([&](WindowListener& l) { l.OnClosed(e); });
}

// There is one display watch, so its answer counts only while it watches this window. Close clears
// open_, which makes this false again and keeps the context from closing the window twice.
bool Window::EndedFromOutside() const {
  return open_ && larkmoor::os::WatchesWindow(sdl_window_) && larkmoor::os::WatchedWindowEnded();
}

void Window::CloseFromOutside(std::string_view reason) {
  LogInfo(CoreLogCategory(), "[ui] Closing: {}", reason);
  Close();
}

void Window::SetTitle(std::string_view title) {
  title_ = title;
  // SDL wants a terminated string, which a string_view need not be, hence the stored copy.
  SDL_SetWindowTitle(sdl_window_, title_.c_str());
}

void Window::SetFullscreen(bool fullscreen) {
  fullscreen_ = fullscreen;
  if (!open_) return;  // applied when the window opens
  if (fullscreen_) {
    ApplyFullscreen();
  } else {
    SDL_SetWindowFullscreen(sdl_window_, false);
  }
}

// SetMonitor uses this too, since the exclusive mode depends on the display the window is on.
void Window::RefreshFullscreen() {
  if (fullscreen_ && open_) ApplyFullscreen();
}

void Window::ApplyFullscreen() {
  // Stays null unless exclusive full screen is asked for and a fitting mode is found.
  const SDL_DisplayMode* mode = nullptr;
  SDL_DisplayMode closest{};
  if (cvar::Query<bool>("fullscreen_exclusive")) {
    uint32_t width = 0, height = 0;
    ResolveConfiguredLogicalSize(width, height);
    SDL_DisplayID display = SDL_GetDisplayForWindow(sdl_window_);
    // Display 0 means SDL could not tell. The rate 0.0f asks for the desktop's refresh rate, and
    // false leaves out high-density modes.
    if (display &&
        SDL_GetClosestFullscreenDisplayMode(display, static_cast<int>(width),
                                            static_cast<int>(height), 0.0f, false, &closest)) {
      mode = &closest;
    }
  }
  // No mode: borderless full screen on the desktop's mode.
  SDL_SetWindowFullscreenMode(sdl_window_, mode);
  // The mode is set first so that entering full screen uses it. A failure is only logged:
  // fullscreen_ keeps the wish, and RefreshFullscreen can try again.
  if (!SDL_SetWindowFullscreen(sdl_window_, true)) {
    LogWarn(CoreLogCategory(), "[ui] Could not enter full screen: {}", SDL_GetError());
  }
}

void Window::SetMonitor(int32_t monitor) {
  const std::vector<SDL_DisplayID> displays = OrderedDisplays();
  if (displays.empty()) return;
  // With two displays 1 and 2 are valid; 0, 3 or a negative number becomes 1.
  const bool valid = monitor >= 1 && static_cast<size_t>(monitor) <= displays.size();
  monitor_ = valid ? monitor : 1;
  const SDL_DisplayID display = displays[static_cast<size_t>(monitor_ - 1)];
  SDL_SetWindowPosition(sdl_window_, static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                        static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)));
  // Exclusive full screen takes its mode from the window's display, so it is applied again after
  // the move.
  RefreshFullscreen();
}

// The two fallbacks are independent: without a valid `resolution`, a window_width of 1600 and a
// window_height of 0 give 1600x720.
void Window::ResolveConfiguredLogicalSize(uint32_t& width, uint32_t& height) {
  if (ParseResolution(cvar::Query<std::string>("resolution"), width, height)) return;
  const int32_t w = cvar::Query<int32_t>("window_width");
  const int32_t h = cvar::Query<int32_t>("window_height");
  width = w > 0 ? static_cast<uint32_t>(w) : 1280;
  height = h > 0 ? static_cast<uint32_t>(h) : 720;
}

void Window::SetDesiredLogicalSize(uint32_t width, uint32_t height) {
  // SDL takes only positive sizes, so 0 becomes 1.
  SDL_SetWindowSize(sdl_window_, static_cast<int>(std::max(width, 1u)),
                    static_cast<int>(std::max(height, 1u)));
}

// In pixels, unlike SetDesiredLogicalSize, whose units differ from pixels on some scaled displays.
// A failed query gives 0.
uint32_t Window::GetActualPhysicalWidth() const {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(sdl_window_, &w, &h);
  return static_cast<uint32_t>(std::max(w, 0));
}

uint32_t Window::GetActualPhysicalHeight() const {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(sdl_window_, &w, &h);
  return static_cast<uint32_t>(std::max(h, 0));
}

uint32_t Window::GetDpi() const {
  const float scale = SDL_GetWindowDisplayScale(sdl_window_);
  // SDL reports failure as 0; the negated test would catch a NaN as well.
  if (!(scale > 0.0f)) return 0;
  // A scale of 1.5 gives 1.5 * 96 = 144.
  return static_cast<uint32_t>(std::lround(scale * static_cast<float>(kDefaultDpi)));
}

// The window does not own the presenter. Setting the current one again does nothing, so it is not
// detached and attached for no reason.
void Window::SetPresenter(Presenter* presenter) {
  if (presenter == presenter_) return;
  // The old presenter is told to let go before the new one is given the window.
  if (presenter_) presenter_->SetWindow(nullptr);
  presenter_ = presenter;
  if (presenter_) presenter_->SetWindow(this);
}

// Null and repeated listeners are ignored. The window keeps the plain pointer, so a listener must
// be removed before it is destroyed.
void Window::AddListener(WindowListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void Window::RemoveListener(WindowListener* listener) { std::erase(listeners_, listener); }

void Window::AddInputListener(WindowInputListener* listener, size_t z_order) {
  if (!listener) return;
  // Adding a listener again moves it to the new z-order instead of entering it twice.
  RemoveInputListener(listener);
  // Highest z-order first; equal z-orders keep the order they were added in.
  auto it = std::find_if(input_listeners_.begin(), input_listeners_.end(),
                         [&](const auto& e) { return e.z_order < z_order; });
  // Into 10, 5, 5 a new 7 goes before the first 5, and a new 5 goes last because no entry is
  // lower.
  input_listeners_.insert(it, InputListenerEntry{listener, z_order});
}

void Window::RemoveInputListener(WindowInputListener* listener) {
  std::erase_if(input_listeners_, [&](const auto& e) { return e.listener == listener; });
}

// Runs for events the context has matched to this window; sdl_event must point to an SDL_Event.
// Types without a case are ignored.
void Window::HandleEvent(const void* sdl_event) {
  const auto& event = *static_cast<const SDL_Event*>(sdl_event);
  switch (event.type) {
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      // Only a request: the listeners may still refuse it.
      RequestClose();
      break;
    case SDL_EVENT_WINDOW_FOCUS_GAINED: {
      // Updated before the listeners run, so HasFocus agrees with the event they get.
      has_focus_ = true;
      UIEvent e{this};
      ForEachListener([&](WindowListener& l) { l.OnFocusGained(e); });
      break;
    }
    case SDL_EVENT_WINDOW_FOCUS_LOST: {
      has_focus_ = false;
      UIEvent e{this};
      ForEachListener([&](WindowListener& l) { l.OnFocusLost(e); });
      break;
    }
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: {
      UIEvent e{this};
      ForEachListener([&](WindowListener& l) { l.OnResize(e); });
      break;
    }
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED: {
      UIEvent e{this};
      ForEachListener([&](WindowListener& l) { l.OnDpiChanged(e); });
      break;
    }
    case SDL_EVENT_WINDOW_DISPLAY_CHANGED: {
      MonitorUpdateEvent e;
      e.window = this;
      ForEachListener([&](WindowListener& l) { l.OnMonitorUpdate(e); });
      break;
    }
    case SDL_EVENT_DROP_FILE: {
      FileDropEvent e;
      e.window = this;
      // SDL gives the path as UTF-8; char8_t makes the path class read it so, whatever the code
      // page. Without data the path stays empty.
      if (event.drop.data)
        e.path = std::filesystem::path(reinterpret_cast<const char8_t*>(event.drop.data));
      ForEachListener([&](WindowListener& l) { l.OnFileDrop(e); });
      break;
    }
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      KeyEvent e;
      e.window = this;
      e.key_code = static_cast<int32_t>(event.key.key);
      e.key_name = KeyNameForCode(e.key_code);
      e.repeat = event.key.repeat;
      FillModifiers(e, event.key.mod);
      if (event.type == SDL_EVENT_KEY_DOWN) {
        // The one input event whose handling stops the pass. The others return false from their
        // lambdas, so a listener can see a key-up whose key-down was kept from it.
        ForEachInputListener([&](WindowInputListener& l) { return l.OnKeyDown(e); });
      } else {
        ForEachInputListener([&](WindowInputListener& l) {
          l.OnKeyUp(e);
          return false;
        });
      }
      break;
    }
    case SDL_EVENT_TEXT_INPUT: {
      KeyEvent e;
      e.window = this;
      // Only the text is filled in here; key_code stays 0 and key_name empty.
      e.text = event.text.text ? event.text.text : "";
      ForEachInputListener([&](WindowInputListener& l) {
        l.OnKeyChar(e);
        return false;
      });
      break;
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
      MouseEvent e;
      e.window = this;
      e.button = ButtonOf(event.button.button);
      e.x = event.button.x;
      e.y = event.button.y;
      const bool down = event.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
      ForEachInputListener([&](WindowInputListener& l) {
        down ? l.OnMouseDown(e) : l.OnMouseUp(e);
        return false;
      });
      break;
    }
    case SDL_EVENT_MOUSE_MOTION: {
      // The button stays kNone for motion, as it does for the wheel.
      MouseEvent e;
      e.window = this;
      e.x = event.motion.x;
      e.y = event.motion.y;
      ForEachInputListener([&](WindowInputListener& l) {
        l.OnMouseMove(e);
        return false;
      });
      break;
    }
    case SDL_EVENT_MOUSE_WHEEL: {
      MouseEvent e;
      e.window = this;
      // The pointer's position; the distance scrolled goes into scroll_x and scroll_y.
      e.x = event.wheel.mouse_x;
      e.y = event.wheel.mouse_y;
      e.scroll_x = event.wheel.x;
      e.scroll_y = event.wheel.y;
      ForEachInputListener([&](WindowInputListener& l) {
        l.OnMouseWheel(e);
        return false;
      });
      break;
    }
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION: {
      TouchEvent e;
      e.window = this;
      e.finger = static_cast<uint64_t>(event.tfinger.fingerID);
      // Fractions of the window's size, unlike the mouse positions above.
      e.x = event.tfinger.x;
      e.y = event.tfinger.y;
      // Motion counts as down; only lifting the finger clears it.
      e.down = event.type != SDL_EVENT_FINGER_UP;
      ForEachInputListener([&](WindowInputListener& l) {
        l.OnTouchEvent(e);
        return false;
      });
      break;
    }
    default:
      break;
  }
}

}  // namespace rex::ui
