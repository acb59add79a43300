// The home page's pieces that need no App: the cards of the right column, the settings chips
// and their flow into rows, the notice that applies, and the texts of release tags and game
// exit codes. The App's HomePage draws with them.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/options.h"

namespace launcher {

// One card of the home page's right column; true when it was pressed. A null title draws none.
bool HomeCard(const char* id, const ImRect& rect, const char* title, bool interactive);

// The settings card's chips, in order: output size, display mode (its label from the three
// given for modes 0, 1 and 2), renderer, frame rate, then upscaler or antialiasing.
std::vector<std::string> SettingsChips(const Options& options, Size output,
                                       const std::array<std::string_view, 3>& display_modes);

// Chips of these widths flowed from `left` with `gap` between them: a chip that is not the
// first of its row and would pass `right` starts a new row `gap` below. Rectangles relative to
// a first row at y 0.
std::vector<ImRect> FlowChips(std::span<const float> widths, float left, float right, float height,
                              float gap);

// The version a release tag names: a leading "v" or "V" dropped when the tag is longer.
std::string_view ReleaseVersionText(std::string_view tag);

// A game's exit code as the notice shows it: decimal below 0x10000, else 0x%08X.
std::string ExitCodeText(uint32_t code);

// The one notice of the home page, the first that applies.
enum class HomeNoticeKind { kNone, kGameError, kStoreNotice, kUpdated };
HomeNoticeKind ChooseHomeNotice(uint32_t last_exit_code, std::string_view store_notice,
                                std::string_view updated_from);

}  // namespace launcher
