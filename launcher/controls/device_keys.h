// Controller keys, the text that names one physical controller in every per-controller option
// value, and the singer's mark in `gamepad_device_subtypes`.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The key of the keyboard and mouse.
inline constexpr std::string_view kKeyboardKey = "keyboard";

// A controller's key: its serial number when SDL reports one that is safe inside the option
// values, else its GUID as 32 lower-case hexadecimal digits. A serial is kept only when every
// byte is printable ASCII other than space and the value grammars' separators , ; = | and the
// options file's " and \, so a device's text can never break the file the main program reads.
std::string ControllerKeyFrom(std::string_view serial, std::string_view guid_text);

// Whether the last `gamepad_device_subtypes` entry of the key has the value 1.
bool SubtypeIsSinger(std::string_view subtypes, std::string_view key);

// The value after the Instrument chip of the key is pressed: its entries dropped, the others
// rewritten trimmed, and "KEY=1" appended when the device was not the singer.
std::string ToggleSingerSubtype(std::string_view subtypes, std::string_view key);

}  // namespace launcher
