#pragma once
// Key bindings in place of the SDK runtime's rex::ui binding registry: each binding is also an
// option of the same name holding its key ("F3", "Backtick", ...), so users can remap it.

#include <functional>
#include <string>
#include <string_view>

namespace rex::ui {

struct KeyEvent;

// Registers a binding; `consume` keeps the key from the listeners below. False when the name
// is taken. The action runs on the UI thread.
bool RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool consume);
void UnregisterBind(std::string_view name);
// Runs the bindings of a key-down event (not on key repeat); true when one consumed it.
bool ProcessKeyEvent(KeyEvent& e);

}  // namespace rex::ui
