#pragma once
// The windowed-application frame in place of the SDK runtime's rex::ui::WindowedAppContext and
// WindowedApp: a UI thread that runs posted calls and window events, on SDL3.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rex::ui {

class Window;

// The UI thread's side of the application: calls posted to it from any thread, and the quit.
class WindowedAppContext {
 public:
  virtual ~WindowedAppContext();
  WindowedAppContext(const WindowedAppContext&) = delete;
  WindowedAppContext& operator=(const WindowedAppContext&) = delete;

  bool IsInUIThread() const { return std::this_thread::get_id() == ui_thread_id_; }

  // Runs `function` on the UI thread: at once when called there, otherwise queued for the loop.
  // False when the context no longer runs calls (it has quit for good).
  bool CallInUIThread(std::function<void()> function);
  // Always queues `function`, even from the UI thread, so it runs after the caller returns.
  bool CallInUIThreadDeferred(std::function<void()> function);
  // Runs the queued calls, in order, on the UI thread. With `is_final`, calls posted later are
  // refused.
  void ExecutePendingFunctionsFromUIThread(bool is_final = false);

  // UI thread only: the message loop returns with `exit_code` at its next turn.
  void QuitFromUIThread(int exit_code = 0);
  // Posts a quit, so the calls queued before it still run.
  void RequestDeferredQuit();
  bool HasQuitFromUIThread() const { return has_quit_.load(std::memory_order_acquire); }
  int exit_code() const { return exit_code_; }

 protected:
  // Constructed on the thread that becomes the UI thread.
  WindowedAppContext();
  // Wakes the message loop so it runs the queued calls soon; any thread.
  virtual void NotifyUILoopOfPendingFunctions() = 0;
  // Ends the loop; UI thread.
  virtual void PlatformQuitFromUIThread() = 0;
  // Runs the oldest queued call; false when none was queued.
  bool ExecuteOnePendingFunction();

 private:
  std::thread::id ui_thread_id_;
  std::mutex pending_mutex_;
  std::deque<std::function<void()>> pending_;
  bool accepting_ = true;
  std::atomic<bool> has_quit_{false};
  int exit_code_ = 0;
};

// The context on SDL3. Initialize brings up SDL's event system only, so tool modes work with no
// display; video starts with the first window.
class SDLWindowedAppContext final : public WindowedAppContext {
 public:
  SDLWindowedAppContext();
  ~SDLWindowedAppContext() override;

  bool Initialize();
  // Runs window events and posted calls until QuitFromUIThread; returns the exit code.
  int RunMainMessageLoop();
  // Handles the events already queued and the posted calls, without waiting (for tests and
  // modal loops). False once the context has quit.
  bool PumpEvents();

  // Windows created on this context register themselves so their events reach them.
  void RegisterWindow(uint32_t window_id, Window* window);
  void UnregisterWindow(uint32_t window_id);

 protected:
  void NotifyUILoopOfPendingFunctions() override;
  void PlatformQuitFromUIThread() override;

 private:
  void HandleEvent(const void* sdl_event);

  bool initialized_ = false;
  uint32_t wake_event_type_ = 0;
  std::atomic<bool> wake_posted_{false};
  bool quit_ = false;
  std::map<uint32_t, Window*> windows_;
};

// An application run by a windowed-application context.
class WindowedApp {
 public:
  virtual ~WindowedApp();
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;

  virtual bool Initialize() = 0;
  virtual void Shutdown() {}

  WindowedAppContext& app_context() const { return *app_context_; }
  const std::string& name() const { return name_; }
  const std::string& positional_options_usage() const { return positional_options_usage_; }
  const std::vector<std::string>& positional_option_names() const {
    return positional_option_names_;
  }
  std::map<std::string, std::string>& positional_options() { return positional_options_; }
  void SetPositionalOptions(std::map<std::string, std::string> options) {
    positional_options_ = std::move(options);
  }

 protected:
  WindowedApp(WindowedAppContext& app_context, std::string_view name,
              std::string_view positional_options_usage = {});
  void AddPositionalOption(std::string_view name) { positional_option_names_.emplace_back(name); }

 private:
  WindowedAppContext* app_context_;
  std::string name_;
  std::string positional_options_usage_;
  std::vector<std::string> positional_option_names_;
  std::map<std::string, std::string> positional_options_;
};

}  // namespace rex::ui
