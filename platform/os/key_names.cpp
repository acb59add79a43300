/*
 * Builds a fixed table from scancodes to key names and takes key texts such as "Ctrl+Shift+A"
 * apart and together. A list value is first cut into keys, each key loses its modifier prefixes,
 * and the base that remains is looked up as a scancode. Modifier keys sit in two tables of their
 * own, one by scancode and one by name with bit and side. Matching is exact and case-sensitive
 * throughout.
 */
#include "platform/os/key_names.h"

#include <array>

namespace larkmoor::os {
namespace {

std::map<int, std::string> MakeKeyNames() {
  std::map<int, std::string> names;
  for (int i = 0; i < 26; ++i) names[4 + i] = std::string(1, static_cast<char>('A' + i));
  // Scancodes run 1 to 9 and then 0, so "1" is 30, "9" is 38 and "0" needs its own line at 39.
  for (int i = 1; i <= 9; ++i) names[29 + i] = std::string(1, static_cast<char>('0' + i));
  names[39] = "0";
  for (int i = 1; i <= 12; ++i) names[57 + i] = "F" + std::to_string(i);
  for (int i = 13; i <= 24; ++i) names[91 + i] = "F" + std::to_string(i);
  for (int i = 1; i <= 9; ++i) names[88 + i] = "Numpad" + std::to_string(i);
  names[98] = "Numpad0";
  // The separators have word names here, "Plus" and "Comma", so a base name never contains the
  // characters that StripKeyModifiers and SplitKeyList cut at.
  static constexpr std::pair<int, const char*> kOthers[] = {
      {53, "Backtick"},    {45, "Minus"},       {46, "Plus"},        {54, "Comma"},
      {55, "Period"},      {51, "Semicolon"},   {56, "Slash"},       {49, "Backslash"},
      {47, "LBracket"},    {48, "RBracket"},    {52, "Quote"},       {40, "Return"},
      {88, "NumpadEnter"}, {44, "Space"},       {43, "Tab"},         {42, "Backspace"},
      {76, "Delete"},      {73, "Insert"},      {74, "Home"},        {77, "End"},
      {75, "PageUp"},      {78, "PageDown"},    {80, "Left"},        {79, "Right"},
      {82, "Up"},          {81, "Down"},        {87, "NumpadPlus"},  {86, "NumpadMinus"},
      {85, "NumpadStar"},  {84, "NumpadSlash"}, {70, "PrintScreen"}, {72, "Pause"},
      {57, "CapsLock"},    {83, "NumLock"},     {71, "ScrollLock"},
  };
  for (const auto& [code, name] : kOthers) names[code] = name;
  return names;
}

constexpr std::array<std::pair<int, std::string_view>, 6> kLoneModifiers = {{
    {224, "LCtrl"},
    {225, "LShift"},
    {226, "LAlt"},
    {228, "RCtrl"},
    {229, "RShift"},
    {230, "RAlt"},
}};

constexpr std::array<ModifierKey, 10> kModifierKeys = {{
    {"LShift", kModifierShift, -1},
    {"RShift", kModifierShift, +1},
    {"Shift", kModifierShift, 0},
    {"LCtrl", kModifierCtrl, -1},
    {"RCtrl", kModifierCtrl, +1},
    {"Ctrl", kModifierCtrl, 0},
    {"Control", kModifierCtrl, 0},
    {"LAlt", kModifierAlt, -1},
    {"RAlt", kModifierAlt, +1},
    {"Alt", kModifierAlt, 0},
}};

// Only sideless names count as prefixes: "LShift+A" gives 0 here, so StripKeyModifiers leaves it
// whole.
int PrefixBit(std::string_view word) {
  if (word == "Alt") return kModifierAlt;
  if (word == "Ctrl" || word == "Control") return kModifierCtrl;
  if (word == "Shift") return kModifierShift;
  return 0;
}

}  // namespace

const std::map<int, std::string>& KeyNames() {
  // Built on first use; a function-local static is safe against concurrent first calls.
  static const std::map<int, std::string> names = MakeKeyNames();
  return names;
}

// The sideless "Shift", "Ctrl" and "Alt" stand for no single scancode and give none;
// FindModifierKey knows them.
std::optional<int> ScancodeOfKeyName(std::string_view base) {
  for (const auto& [code, name] : KeyNames()) {
    if (name == base) return code;
  }
  for (const auto& [code, name] : kLoneModifiers) {
    if (name == base) return code;
  }
  return std::nullopt;
}

std::optional<ModifierKey> FindModifierKey(std::string_view base) {
  for (const ModifierKey& key : kModifierKeys) {
    if (key.name == base) return key;
  }
  return std::nullopt;
}

std::string_view LoneModifierName(int scancode) {
  for (const auto& [code, name] : kLoneModifiers) {
    if (code == scancode) return name;
  }
  return {};
}

std::string HeldModifierPrefix(int modifiers) {
  std::string prefix;
  if (modifiers & kModifierShift) prefix += "Shift+";
  if (modifiers & kModifierCtrl) prefix += "Ctrl+";
  if (modifiers & kModifierAlt) prefix += "Alt+";
  return prefix;
}

// "Ctrl+Shift+A" loses "Ctrl+" and then "Shift+", leaving base "A" and modifiers 2 | 1 = 3.
// Prefixes may come in any order, and "Ctrl+" alone leaves an empty base. The base points into the
// caller's text, which must outlive the result.
StrippedKey StripKeyModifiers(std::string_view name) {
  StrippedKey key{name, 0};
  for (;;) {
    // A "+" in the first position is the key itself, not a separator.
    const size_t plus = key.base.find('+', 1);
    if (plus == std::string_view::npos) break;
    const int bit = PrefixBit(key.base.substr(0, plus));
    if (bit == 0) break;
    key.modifiers |= bit;
    key.base.remove_prefix(plus + 1);
  }
  return key;
}

std::vector<std::string> SplitKeyList(std::string_view value) {
  std::vector<std::string> keys;
  for (;;) {
    const size_t comma = value.find(',');
    std::string_view key = value.substr(0, comma);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    keys.emplace_back(key);
    // Returning before the cut matters, as npos + 1 would wrap to 0 and loop forever. An empty
    // value thus yields one empty key, and "A," yields "A" and "".
    if (comma == std::string_view::npos) return keys;
    value.remove_prefix(comma + 1);
  }
}

std::string JoinKeyList(const std::vector<std::string>& keys) {
  std::string value;
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    // Testing the result instead of the index keeps skipped keys from leaving stray commas: "",
    // "A", "", "B" gives "A,B".
    if (!value.empty()) value += ',';
    value += key;
  }
  return value;
}

}  // namespace larkmoor::os
