// The display form of a key name, as the keyboard-and-mouse panel and the notices show it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

struct KeyLabel {
  std::string text;        // UTF-8
  std::uint32_t icon = 0;  // 0 none; the kit's arrows: 10 right, 11 left, 12 up, 13 down
};

// `strings` is the UI string table of the App's language: entry n is UI string n. Names of the
// key table are shown as the current keyboard layout names their scancodes.
KeyLabel DescribeKey(std::string_view name, std::span<const char* const> strings);

}  // namespace launcher
