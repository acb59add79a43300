/*
 * Ties named actions to keys that can be changed as string options. Registering a binding creates
 * its option first and lists the binding only if that succeeded. A key event is compared with each
 * binding's current option text, so a changed key works from the next event on. One mutex guards
 * the list, and actions run after it is released.
 */
#include "platform/runtime/key_binds.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/window.h"

namespace rex::ui {
namespace {

struct Bind {
  std::string name;
  // Owned jointly with the option's setter and getter, so the string lives as long as either can
  // be called.
  std::shared_ptr<std::string> key;  // the option's storage
  std::function<void()> action;
  bool consume = false;
  cvar::FlagRegistrar option;
};

struct BindRegistry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Bind>> binds;
};

BindRegistry& Registry() {
  static BindRegistry registry;
  return registry;
}

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: std::tolower is undefined for negative values, which a plain char
           // can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool consume) {
  auto bind = std::make_shared<Bind>();
  bind->name = name;
  bind->key = std::make_shared<std::string>(default_key);
  bind->action = std::move(action);
  bind->consume = consume;
  // The key is an option under the binding's name, so a configuration file can move it.
  auto key = bind->key;
  bind->option = cvar::FlagRegistrar(cvar::MakeFlagEntry(
      std::string(name), cvar::kTypeString, "Keys", std::string(description),
      [key](std::string_view text) {
        key->assign(text);
        return true;
      },
      [key] { return *key; }, std::string(default_key)));
  // An empty name marks a refused option; the binding is then dropped without entering the list.
  if (bind->option.name().empty()) {
    LogWarn(CoreLogCategory(), "[ui] The key binding {} is already registered", name);
    return false;
  }
  BindRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.binds.push_back(std::move(bind));
  return true;
}

void UnregisterBind(std::string_view name) {
  std::shared_ptr<Bind> removed;
  {
    BindRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto it = std::find_if(registry.binds.begin(), registry.binds.end(),
                           [&](const auto& b) { return b->name == name; });
    if (it == registry.binds.end()) return;
    removed = std::move(*it);
    registry.binds.erase(it);
  }
  // The option goes with it (outside the lock: the registry takes its own).
  removed.reset();
}

bool ProcessKeyEvent(KeyEvent& e) {
  // A held key acts once, on its first press. An empty name must stop here, since it would equal a
  // binding whose key text is empty.
  if (e.repeat || e.key_name.empty()) return false;
  // Holds references, so an action may unregister even its own binding: the mutex is free by then
  // and the Bind outlives the call.
  std::vector<std::shared_ptr<Bind>> matches;
  {
    BindRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& bind : registry.binds) {
      // The option's text is read through the registry, which guards the storage.
      if (SameKey(cvar::GetFlagByName(bind->name), e.key_name)) matches.push_back(bind);
    }
  }
  bool consumed = false;
  for (const auto& bind : matches) {
    bind->action();
    consumed = consumed || bind->consume;
  }
  return consumed;
}

}  // namespace rex::ui
