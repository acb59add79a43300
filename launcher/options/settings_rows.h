// The rows of the three settings pages (Game, Video, Graphics), built from the options record
// every frame: what each row shows (values, hints, badges, a locked text) and a callback that
// writes the chosen value back into the record. The frame that draws them is settings_page.h;
// nothing here draws, so the rows can be checked without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/options.h"

namespace launcher {

// The categories of the settings frame, in the order of its category list.
inline constexpr int32_t kSettingsGame = 0;
inline constexpr int32_t kSettingsVideo = 1;
inline constexpr int32_t kSettingsGraphics = 2;

// UI string n is entry n.
using UiTexts = std::span<const char* const>;

struct SettingsRow {
  std::string id;  // pushed as the row's ImGui id scope
  std::string label;
  std::string hint;
  std::vector<std::string> value_hints;  // when not empty, shown in place of `hint`
  std::string help;
  std::vector<std::string> values;
  std::vector<std::string> badges;  // one per value; empty text for none
  std::vector<bool> badge_accents;  // one per value: accent (true) or information style
  int32_t index = 0;
  bool locked = false;
  std::string locked_text;
  std::string section;
  std::function<void(int32_t)> on_change;

  // The locked text, else the value at the index clamped to the list; "" without values.
  std::string ValueText() const;
  // The badge at the clamped index of an unlocked row; "" otherwise.
  std::string BadgeText() const;
  // The hint line: the value hint of the clamped index, else the fixed hint.
  std::string HintText() const;
  // Not locked, with two values or more.
  bool Steppable() const { return !locked && values.size() >= 2; }
  // The index one step from the current one, wrapping; `direction` is -1 or +1. A stored index
  // outside the list steps on from itself modulo the count.
  int32_t SteppedIndex(int32_t direction) const;
};

// "1920 × 1080".
std::string SizeText(Size size);
// "1280 × 720 (original)", "2560 × 1440 (2×)".
std::string XenosScaleText(UiTexts strings, DrawScaleXY scale);

// The rows of each page, in order. The callbacks write into `settings`, which must outlive them.
std::vector<SettingsRow> VideoRows(Settings& settings, UiTexts strings);
std::vector<SettingsRow> GraphicsRows(Settings& settings, UiTexts strings);
// `debug_keys` lists the keyboard bindings on the debug keys ("" for none).
std::vector<SettingsRow> GameRows(Settings& settings, UiTexts strings, std::string_view debug_keys);
std::vector<SettingsRow> SettingsRows(int32_t category, Settings& settings, UiTexts strings,
                                      std::string_view debug_keys);

// The page reset of a category's footer button.
void ResetSettingsCategory(int32_t category, Settings& settings);

}  // namespace launcher
