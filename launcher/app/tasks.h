// Background work with one result: a task starts at once on its own thread with copies of what
// it needs, and the UI thread looks at it once per frame with a zero-time wait. A task that
// throws does not end the launcher: the throw is logged and the task's fallback result taken.
// Releasing a task that still runs waits for it. A task is cancelled only at closing, and only
// when its owner has a way to stop its body (the update check's HTTP call).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "launcher/app/run_log.h"

namespace launcher {

template <typename Result>
class Task {
 public:
  // What a throwing body gives instead: its result built from the exception's text.
  using Fallback = std::function<Result(const std::string& what)>;

  // Starts `body` at once; a task still held is released first, which waits for it when it
  // runs and drops its result when it is ready. `name` names the task in the log.
  template <typename Body>
  void Start(const char* name, Body body, Fallback fallback = {}) {
    future_ = std::async(
        std::launch::async,
        [name, body = std::move(body), fallback = std::move(fallback)]() mutable -> Result {
          try {
            return body();
          } catch (const std::exception& error) {
            return Failed(name, error.what(), fallback);
          } catch (...) {
            return Failed(name, "an unknown exception", fallback);
          }
        });
  }

  // Running, or finished with its result not taken yet.
  bool valid() const { return future_.valid(); }
  bool ready() const {
    return future_.valid() &&
           future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // The result once the task has ended (the slot is empty afterwards), else none. Never
  // blocks.
  std::optional<Result> TakeIfReady() {
    if (!ready()) return std::nullopt;
    return future_.get();
  }

  // At closing, before the waits: a task that still runs is told to stop through `cancel`,
  // after the line "closing: cancelling <name>", so that its wait is short.
  void CancelAtClosing(const char* name, const std::function<void()>& cancel) {
    if (!future_.valid() || ready()) return;
    Log("closing: cancelling %s", name);
    cancel();
  }

  // At closing: a task that still runs is waited for, between "closing: waiting for <name>"
  // and "closing: <name> done after <s> s"; a ready result is left untaken.
  void WaitAtClosing(const char* name) {
    if (!future_.valid() || ready()) return;
    Log("closing: waiting for %s", name);
    const auto start = std::chrono::steady_clock::now();
    future_.wait();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    Log("closing: %s done after %.1f s", name, static_cast<double>(elapsed) / 1e9);
  }

 private:
  static Result Failed(const char* name, const char* what, const Fallback& fallback) {
    Log("%s failed: %s", name, what);
    return fallback ? fallback(what) : Result{};
  }

  std::future<Result> future_;
};

// What keeps the main loop drawing, in the order its reasons are written.
struct BusyState {
  bool key_being_assigned = false;  // a keybind capture or a controller button assignment
  bool calibration = false;         // a whammy or tilt calibration
  bool focus_request = false;       // the kit has a focus request pending
  bool page_focus = false;          // the page asks for focus (not during the wizard)
  bool controls_focus = false;      // the controls page's own focus
  bool notice = false;              // a notice of the controls page is shown
  bool achievements_reading = false;
  bool profile_games = false;
  bool game = false;
  bool update_check = false;
  bool update = false;  // a self-update downloads, verifies or installs
  bool dlc = false;     // a DLC search, listing or install
  bool microphone_meter = false;
  bool install = false;         // the wizard checks an image or extracts the game
  bool compile_dialog = false;  // the compile-shaders dialog (has no reason text)
};

bool IsBusy(const BusyState& state);
// The reasons that hold, joined with ", "; empty when none does (or only the dialog).
std::string BusyReasons(const BusyState& state);

}  // namespace launcher
