/*
 * Keeps a map of open SDL gamepads in step with the devices SDL lists and tells the navigation
 * sink which of them drives the menus. OpenGamepads can be called again after each device change:
 * it first repairs mappings, then carries open handles over, opens new ones, settles the
 * navigation gamepad and closes what is left. The sink is told of a change before the old handle
 * is closed, so it is not left holding a closed one. The free functions work from joystick ids
 * alone and need no open device.
 */
#include "launcher/controls/gamepads.h"

#include <SDL3/SDL.h>

#include <fmt/format.h>

#include <memory>

namespace launcher {
namespace {

struct SdlFree {
  void operator()(void* memory) const { SDL_free(memory); }
};
// Owns memory that SDL allocated, either an id array or a string. T is the element type, not an
// array type, so elements are reached through get()[i]; a failed SDL call gives a null pointer,
// which the loops test.
template <typename T>
using SdlList = std::unique_ptr<T, SdlFree>;

std::string_view JoystickKind(SDL_JoystickType type) {
  switch (type) {
    case SDL_JOYSTICK_TYPE_GAMEPAD:
      return "gamepad";
    case SDL_JOYSTICK_TYPE_GUITAR:
      return "guitar";
    case SDL_JOYSTICK_TYPE_DRUM_KIT:
      return "drum kit";
    default:
      return "other";
  }
}

}  // namespace

// The callables are later called without a test, and an empty std::function throws when called.
GamepadTable::GamepadTable(NavigationSink navigation, LogSink log, Opener open)
    : navigation_sink_(std::move(navigation)), log_(std::move(log)), open_(std::move(open)) {}

void GamepadTable::RepairGuitarMappings() {
  int count = 0;
  const SdlList<SDL_JoystickID> joysticks(SDL_GetJoysticks(&count));
  for (int i = 0; joysticks && i < count; ++i) {
    const SDL_JoystickID id = joysticks.get()[i];
    if (!IsPs3Guitar(id)) continue;
    std::string mapping;
    if (const SdlList<char> current(SDL_GetGamepadMappingForID(id)); current) {
      mapping = current.get();
      if (mapping.size() < 6) continue;
      // The guitar's yellow and blue frets come as x and y swapped: swap them back once.
      const size_t x = mapping.find(",x:b2,");
      // The commas on both sides make the match exact, so ",x:b2," does not match x:b21. Offset 4
      // is the digit after ",x:b". Once swapped, neither text is found again, so a later pass
      // leaves the mapping alone instead of swapping it back.
      const size_t y = mapping.find(",y:b3,");
      if (x == std::string::npos || y == std::string::npos) continue;
      mapping[x + 4] = '3';
      mapping[y + 4] = '2';
    } else {
      // A joystick without a mapping is not a gamepad to SDL. Setting one here, before
      // SDL_GetGamepads runs in OpenGamepads, is what puts the guitar in that list.
      mapping = JoystickGuidText(id) + "," + std::string(kPs3GuitarMapping);
    }
    if (SDL_SetGamepadMapping(id, mapping.c_str())) {
      log_("a PS3 Brennick guitar: yellow and blue put right");
    } else {
      log_(fmt::format("a PS3 Brennick guitar's mapping failed: {}", SDL_GetError()));
    }
  }
}

void GamepadTable::OpenGamepads() {
  RepairGuitarMappings();

  std::unordered_map<SDL_JoystickID, SDL_Gamepad*> table;
  int count = 0;
  const SdlList<SDL_JoystickID> gamepads(SDL_GetGamepads(&count));
  const SDL_JoystickID first = gamepads && count > 0 ? gamepads.get()[0] : 0;
  for (int i = 0; gamepads && i < count; ++i) {
    const SDL_JoystickID id = gamepads.get()[i];
    // A handle already open is moved across, not opened again: SDL counts opens, and the table
    // closes each handle once. What stays in opened_ after the loop is exactly the gamepads that
    // are gone.
    if (const auto kept = opened_.find(id); kept != opened_.end()) {
      table.emplace(id, kept->second);
      opened_.erase(kept);
    } else if (SDL_Gamepad* gamepad = open_(id)) {
      table.emplace(id, gamepad);
    } else {
      log_(fmt::format("a controller did not open: {}", SDL_GetError()));
    }
  }

  // The present navigation gamepad stays as long as it is open. Otherwise the first listed one
  // takes over, or none if that one did not open. 0 is never a valid SDL id, so the first call
  // also lands here.
  if (!table.contains(navigation_)) {
    if (const auto found = table.find(first); found != table.end()) {
      navigation_ = first;
      navigation_sink_(found->second);
    } else {
      navigation_ = 0;
      navigation_sink_(nullptr);
    }
  }

  for (const auto& [id, gamepad] : opened_) SDL_CloseGamepad(gamepad);
  opened_ = std::move(table);
}

void GamepadTable::CloseGamepads() {
  navigation_ = 0;
  navigation_sink_(nullptr);
  for (const auto& [id, gamepad] : opened_) SDL_CloseGamepad(gamepad);
  opened_.clear();
}

void GamepadTable::UseNavigationGamepad(SDL_JoystickID id) {
  const auto found = opened_.find(id);
  // An id the table does not hold is ignored, so the sink gets only open handles, and repeated
  // presses on the same gamepad do not call it again.
  if (found == opened_.end() || id == navigation_) return;
  navigation_ = id;
  navigation_sink_(found->second);
}

void GamepadTable::LogConnection(SDL_JoystickID id, bool connected) {
  if (connected) {
    if (connected_names_.contains(id)) return;
    const char* name = SDL_GetGamepadNameForID(id);
    const std::string& kept = connected_names_[id] = name ? name : "?";
    log_(fmt::format("controller connected: {}", kept));
    return;
  }
  const auto found = connected_names_.find(id);
  // The name is read before the entry is erased. An id without a kept name is logged as "?".
  log_(fmt::format("controller disconnected: {}",
                   found != connected_names_.end() ? found->second : std::string("?")));
  if (found != connected_names_.end()) connected_names_.erase(found);
}

bool IsPs3Guitar(SDL_JoystickID id) {
  return SDL_GetJoystickVendorForID(id) == 0x12BA && SDL_GetJoystickProductForID(id) == 0x0100;
}

std::string JoystickGuidText(SDL_JoystickID id) {
  // 32 digits and the terminating null.
  char text[33] = {};
  SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
  return text;
}

std::string DescribeControllers() {
  int count = 0;
  const SdlList<SDL_JoystickID> joysticks(SDL_GetJoysticks(&count));
  std::string text;
  for (int i = 0; joysticks && i < count; ++i) {
    const SDL_JoystickID id = joysticks.get()[i];
    const char* name = SDL_GetJoystickNameForID(id);
    std::string mapping = "no gamepad mapping";
    if (SDL_IsGamepad(id)) {
      const char* type = SDL_GetGamepadStringForType(SDL_GetGamepadTypeForID(id));
      mapping = type != nullptr ? type : "?";
    }
    if (!text.empty()) text += ", ";
    // Numbering starts at 1 and counts joysticks that are not gamepads too. A guitar could read
    // "1. NAME (ps3, guitar, 12BA:0100, GUID)".
    text += fmt::format("{}. {} ({}, {}, {:04X}:{:04X}, {})", i + 1, name ? name : "?", mapping,
                        JoystickKind(SDL_GetJoystickTypeForID(id)), SDL_GetJoystickVendorForID(id),
                        SDL_GetJoystickProductForID(id), JoystickGuidText(id));
  }
  return text.empty() ? "none" : text;
}

}  // namespace launcher
