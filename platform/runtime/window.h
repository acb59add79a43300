#pragma once
// The game window in place of the SDK runtime's rex::ui::Window: one SDL3 window with its
// listeners (window events and input, the latter by z-order), full screen, monitor and size
// choices, and the presenter that draws into it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace rex::ui {

class Presenter;
class Window;
class WindowedAppContext;

struct UIEvent {
  Window* window = nullptr;
};
struct MonitorUpdateEvent : UIEvent {
  bool old_monitor_potentially_disconnected = false;
};
struct FileDropEvent : UIEvent {
  std::filesystem::path path;
};

struct KeyEvent : UIEvent {
  int32_t key_code = 0;  // SDL key code
  std::string key_name;  // "F3", "Backtick", "A", "Escape", ... (see KeyNameForCode)
  std::string text;      // for OnKeyChar: the UTF-8 text typed
  bool repeat = false;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
};

struct MouseEvent : UIEvent {
  enum class Button { kNone, kLeft, kRight, kMiddle, kX1, kX2 };
  Button button = Button::kNone;
  float x = 0;
  float y = 0;
  float scroll_x = 0;
  float scroll_y = 0;
};

struct TouchEvent : UIEvent {
  uint64_t finger = 0;
  float x = 0;  // 0..1 of the window
  float y = 0;
  bool down = false;
};

// Window events, in this order of operations.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void OnOpened(UIEvent& /*e*/) {}
  // The window is about to close (it still exists).
  virtual void OnClosing(UIEvent& /*e*/) {}
  // The user asked to close; false keeps the window open.
  virtual bool OnCloseRequested(UIEvent& /*e*/) { return true; }
  virtual void OnMonitorUpdate(MonitorUpdateEvent& /*e*/) {}
  virtual void OnFileDrop(FileDropEvent& /*e*/) {}
  virtual void OnDpiChanged(UIEvent& /*e*/) {}
  virtual void OnResize(UIEvent& /*e*/) {}
  virtual void OnFocusGained(UIEvent& /*e*/) {}
  virtual void OnFocusLost(UIEvent& /*e*/) {}
  virtual void OnClosed(UIEvent& /*e*/) {}
};

// Input events; listeners run from the highest z-order down. A key-down that a listener
// reports as handled goes no further.
class WindowInputListener {
 public:
  virtual ~WindowInputListener() = default;
  virtual bool OnKeyDown(KeyEvent& /*e*/) { return false; }
  virtual void OnKeyUp(KeyEvent& /*e*/) {}
  virtual void OnKeyChar(KeyEvent& /*e*/) {}
  virtual void OnMouseDown(MouseEvent& /*e*/) {}
  virtual void OnMouseMove(MouseEvent& /*e*/) {}
  virtual void OnMouseUp(MouseEvent& /*e*/) {}
  virtual void OnMouseWheel(MouseEvent& /*e*/) {}
  virtual void OnTouchEvent(TouchEvent& /*e*/) {}
};

// The key names used by bindings and options, for an SDL key code ("F3", "Backtick", "A").
std::string KeyNameForCode(int32_t key_code);

class Window {
 public:
  static constexpr uint32_t kDefaultDpi = 96;

  // Creates the window (hidden until Open) on an SDL windowed-application context. Null when
  // there is no display or the context is not an SDL one; the reason is logged.
  static std::unique_ptr<Window> Create(WindowedAppContext& app_context, std::string_view title,
                                        uint32_t desired_logical_width = 1280,
                                        uint32_t desired_logical_height = 720);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowedAppContext& app_context() const { return *app_context_; }

  // Shows the window; true when it is open.
  bool Open();
  // Asks the window to close as the user's close button does (listeners may refuse).
  void RequestClose();
  bool IsOpen() const { return open_; }
  bool HasFocus() const { return has_focus_; }

  const std::string& title() const { return title_; }
  void SetTitle(std::string_view title);

  bool IsFullscreen() const { return fullscreen_; }
  void SetFullscreen(bool fullscreen);
  // Re-applies full screen with the current `fullscreen_exclusive` and `resolution` options.
  void RefreshFullscreen();
  // Moves the window to a monitor counted from 1 (the primary first); others mean the primary.
  void SetMonitor(int32_t monitor);
  int32_t monitor() const { return monitor_; }

  // Window size in device-independent units, from the options: `resolution` ("WIDTHxHEIGHT")
  // when it holds a valid size, else `window_width` and `window_height`.
  static void ResolveConfiguredLogicalSize(uint32_t& width, uint32_t& height);
  void SetDesiredLogicalSize(uint32_t width, uint32_t height);
  uint32_t GetActualPhysicalWidth() const;
  uint32_t GetActualPhysicalHeight() const;
  uint32_t GetDpi() const;  // 0 when unknown

  Presenter* presenter() const { return presenter_; }
  void SetPresenter(Presenter* presenter);

  void AddListener(WindowListener* listener);
  void RemoveListener(WindowListener* listener);
  void AddInputListener(WindowInputListener* listener, size_t z_order);
  void RemoveInputListener(WindowInputListener* listener);

  // The native window (an SDL window) for swap chains.
  SDL_Window* sdl_window() const { return sdl_window_; }
  void* native_handle() const { return sdl_window_; }

  // Called by the SDL context for each event of this window (an SDL_Event).
  void HandleEvent(const void* sdl_event);
  // True while the window is open but was destroyed by another program (the display watch saw
  // its end); the SDL context then closes it with CloseFromOutside.
  bool EndedFromOutside() const;
  // Closes the window, as a closed window does but without asking the listeners, once it was
  // taken away from outside; logs why. Runs on the thread that saw the end.
  void CloseFromOutside(std::string_view reason);

 private:
  Window(WindowedAppContext& app_context, SDL_Window* sdl_window, std::string_view title);
  void ApplyFullscreen();
  void Close();
  template <typename F>
  void ForEachListener(F&& f);
  template <typename F>
  bool ForEachInputListener(F&& f);

  WindowedAppContext* app_context_;
  SDL_Window* sdl_window_;
  uint32_t window_id_ = 0;
  std::string title_;
  bool open_ = false;
  bool has_focus_ = false;
  bool fullscreen_ = false;
  int32_t monitor_ = 1;
  Presenter* presenter_ = nullptr;
  std::vector<WindowListener*> listeners_;
  struct InputListenerEntry {
    WindowInputListener* listener;
    size_t z_order;
  };
  std::vector<InputListenerEntry> input_listeners_;
};

}  // namespace rex::ui
