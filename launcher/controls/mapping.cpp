/*
 * Reads and writes the text values that assign physical buttons to game functions and hold
 * calibrations. Masks are built in layers: defaults, then entries for every controller, then those
 * of its type, then its own, each replacing only the functions it names. BuildDeviceRemap is the
 * reverse of the last layer and stores only what differs from the layers below. The writers drop
 * the controller's old entries, keep the others in order and put the new one at the end.
 */
#include "launcher/controls/mapping.h"

#include <SDL3/SDL_gamepad.h>

#include <cstdio>

#include "launcher/controls/text_rules.h"

namespace launcher {
namespace {

// The one must be 64 bits wide, because the triggers are bits 32 and 33 and shifting an int that
// far is undefined.
constexpr ButtonMask Bit(int n) { return ButtonMask{1} << n; }

// Bits 0..25, 32 and 33: the buttons that have names.
constexpr ButtonMask kNamedButtons = (Bit(26) - 1) | Bit(32) | Bit(33);

int FunctionIndex(std::string_view name) {
  for (int i = 0; i < kFunctionCount; ++i) {
    if (EqualsLower(name, FunctionNames[i])) return i;
  }
  return -1;
}

ButtonMask ButtonBit(std::string_view name) {
  for (const ButtonName& button : ButtonNames) {
    // An unknown name gives 0 and so adds nothing to a mask.
    if (EqualsLower(name, button.name)) return Bit(button.bit);
  }
  return 0;
}

// Walks the ";" entries of `gamepad_remap` whose scope equals `scope` exactly.
void ApplyScope(RemapMasks& masks, std::string_view gamepad_remap, std::string_view scope,
                bool lower_case) {
  // Here the first colon ends the scope, while device entries split at the last. Each entry that
  // matches is applied in turn, so a later one wins for the functions it names.
  ForEachPiece(gamepad_remap, ';', [&](std::string_view entry) {
    entry = TrimSpace(entry);
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    const std::string_view entry_scope = TrimSpace(entry.substr(0, colon));
    if (lower_case ? EqualsLower(entry_scope, scope) : entry_scope == scope) {
      ParseButtonRemap(entry.substr(colon + 1), masks);
    }
  });
}

// The text before an entry's last `separator`, trimmed, compared with the key.
bool KeyBeforeLast(std::string_view entry, char separator, std::string_view key) {
  // A controller key can itself contain the separator: a serial may hold ":", as ControllerKeyFrom
  // lets it through. "AB:12:a=south" splits into key "AB:12" and pairs "a=south"; the first colon
  // would give "AB".
  const size_t at = entry.rfind(separator);
  if (at == std::string_view::npos) return false;
  return EqualsLower(TrimSpace(entry.substr(0, at)), key);
}

void AppendEntry(std::string& out, char separator, std::string_view entry) {
  if (!out.empty()) out += separator;
  out += entry;
}

}  // namespace

// The D-pad, bits 11 to 14, and misc2 to misc6, bits 21 to 25, belong to no function by default.
RemapMasks DefaultRemapMasks() {
  RemapMasks masks{};
  masks[0] = Bit(0) | Bit(19);             // a: south, paddle4
  masks[1] = Bit(1) | Bit(17);             // b: east, paddle2
  masks[2] = Bit(2) | Bit(18);             // x: west, paddle3
  masks[3] = Bit(3) | Bit(16);             // y: north, paddle1
  masks[4] = Bit(9);                       // lb
  masks[5] = Bit(10);                      // rb
  masks[6] = Bit(32);                      // lt
  masks[7] = Bit(33);                      // rt
  masks[8] = Bit(7);                       // ls
  masks[9] = Bit(8);                       // rs
  masks[10] = Bit(6);                      // start
  masks[11] = Bit(4);                      // back
  masks[12] = Bit(5) | Bit(15) | Bit(20);  // guide: guide, misc1, touchpad
  return masks;
}

std::string GamepadTypeName(int sdl_gamepad_type) {
  const char* name = SDL_GetGamepadStringForType(static_cast<SDL_GamepadType>(sdl_gamepad_type));
  return name != nullptr && *name != '\0' ? name : "standard";
}

int PrimaryButton(ButtonMask mask) {
  // Removing unnamed bits first means that a mask that is not zero has a bit for the loop to stop
  // at. The default guide mask has bits 5, 15 and 20 and gives 5.
  mask &= kNamedButtons;
  if (mask == 0) return -1;
  int bit = 0;
  while ((mask & Bit(bit)) == 0) ++bit;
  return bit;
}

void ParseButtonRemap(std::string_view pairs, RemapMasks& masks) {
  ForEachPiece(pairs, ',', [&](std::string_view pair) {
    pair = TrimSpace(pair);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) return;
    const int function = FunctionIndex(TrimSpace(pair.substr(0, equals)));
    if (function < 0) return;
    ButtonMask mask = 0;
    ForEachPiece(pair.substr(equals + 1), '|', [&](std::string_view name) {
      name = TrimSpace(name);
      if (!name.empty()) mask |= ButtonBit(name);
    });
    // Assigned, not merged: "a=south|east" leaves a with bits 0 and 1 and drops its default
    // paddle4. An empty list, as in "b=", leaves the function without buttons, and
    // BuildDeviceRemap relies on that to store a function that was cleared. If a function is named
    // twice, the last pair wins.
    masks[function] = mask;
  });
}

void TypeRemapMasks(RemapMasks& masks, std::string_view gamepad_remap, std::string_view type_name,
                    bool with_type) {
  // Starts afresh, so what the caller had in masks is lost. The type's entries come after "*" and
  // therefore override it.
  masks = DefaultRemapMasks();
  ApplyScope(masks, gamepad_remap, "*", false);
  if (with_type) ApplyScope(masks, gamepad_remap, type_name, true);
}

bool DeviceEntryMatches(std::string_view entry, std::string_view key) {
  return !entry.empty() && KeyBeforeLast(entry, ':', key);
}

void DeviceRemapMasks(RemapMasks& masks, std::string_view gamepad_remap,
                      std::string_view gamepad_device_remap, std::string_view type_name,
                      std::string_view key) {
  TypeRemapMasks(masks, gamepad_remap, type_name, true);
  ForEachPiece(gamepad_device_remap, ';', [&](std::string_view entry) {
    entry = TrimSpace(entry);
    // A match proves that a colon exists, and the same last colon is used for the split, so the
    // pairs start right after the key.
    if (DeviceEntryMatches(entry, key)) ParseButtonRemap(entry.substr(entry.rfind(':') + 1), masks);
  });
}

// The reference should be what TypeRemapMasks gives for this controller, because DeviceRemapMasks
// fills in each function left out from there. If the reference has south and paddle4 for a and
// masks has south and east, the entry is "KEY:a=south|east".
void BuildDeviceRemap(std::string& out, std::string_view gamepad_device_remap, std::string_view key,
                      const RemapMasks& masks, const RemapMasks& reference) {
  std::string pairs;
  for (int function = 0; function < kFunctionCount; ++function) {
    if (masks[function] == reference[function]) continue;
    std::string buttons;
    for (const ButtonName& button : ButtonNames) {
      if (masks[function] & Bit(button.bit)) AppendEntry(buttons, '|', button.name);
    }
    AppendEntry(pairs, ',', std::string(FunctionNames[function]) + "=" + buttons);
  }
  std::string result;
  ForEachPiece(gamepad_device_remap, ';', [&](std::string_view entry) {
    entry = TrimSpace(entry);
    if (!entry.empty() && !DeviceEntryMatches(entry, key)) AppendEntry(result, ';', entry);
  });
  if (!pairs.empty()) AppendEntry(result, ';', std::string(key) + ":" + pairs);
  // The result is built apart and moved in last, so out may be the very string that
  // gamepad_device_remap views.
  out = std::move(result);
}

void SetListEntry(std::string& out, std::string_view list, std::string_view key,
                  std::string_view record) {
  std::string result;
  ForEachPiece(list, ',', [&](std::string_view entry) {
    entry = TrimSpace(entry);
    // Drops each entry of the key, so duplicates collapse into the one record added below.
    if (!entry.empty() && !KeyBeforeLast(entry, '=', key)) AppendEntry(result, ',', entry);
  });
  if (!record.empty()) AppendEntry(result, ',', std::string(key) + "=" + std::string(record));
  out = std::move(result);
}

std::optional<Calibration> ReadCalibration(std::string_view list, std::string_view key) {
  std::optional<Calibration> found;
  ForEachPiece(list, ',', [&](std::string_view entry) {
    const size_t equals = entry.rfind('=');
    if (equals == std::string_view::npos || !EqualsLower(TrimSpace(entry.substr(0, equals)), key)) {
      return;
    }
    const std::string record(TrimSpace(entry.substr(equals + 1)));
    char channel[3] = {};
    Calibration calibration;
    // The width of 2 fits channel with its terminating null. "lt:0:255" gives channel 4, rest 0
    // and full 255. Equal rest and full would leave a range of zero width, so such a record is
    // skipped.
    if (std::sscanf(record.c_str(), "%2[a-z]:%d:%d", channel, &calibration.rest,
                    &calibration.full) != 3 ||
        calibration.rest == calibration.full) {
      return;
    }
    for (int i = 0; i < static_cast<int>(CalibrationChannels.size()); ++i) {
      if (CalibrationChannels[i] == channel) calibration.channel = i;
    }
    // A later entry that fails to read or names no known channel leaves an earlier good one in
    // place.
    if (calibration.channel >= 0) found = calibration;
  });
  return found;
}

}  // namespace launcher
