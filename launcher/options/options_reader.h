// The launcher's reader of larkmoor.toml and larkmoor_options.toml: a small line reader for the
// flat "key = value" lines the writer produces (plus comments, sections and a byte-order mark),
// typed getters that fall back to defaults, and the parse of a key map into Options. Nothing
// here fails or logs; numbers are read the same way whatever the C locale says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/options/options.h"

namespace launcher {

// Key text to value text, compared bytewise; the later assignment to a key wins.
using KeyMap = std::map<std::string, std::string, std::less<>>;

// Adds the keys of the file at `path`; a file that cannot be opened adds nothing.
void ReadKeyValueFile(const std::filesystem::path& path, KeyMap& map);
// The same over text in memory.
void ReadKeyValueText(std::string_view text, KeyMap& map);

// Without leading and trailing space, tab, LF and CR.
std::string Trim(std::string_view text);

// strtol's decimal integer (leading white space, sign, digits, the rest ignored), saturating at
// 64 bits; empty when no digit is read.
std::optional<int64_t> ParseLeadingInteger(std::string_view text);
// strtod's number (decimal, hexadecimal, inf, nan; overflow gives inf, underflow 0); empty
// when nothing is read.
std::optional<double> ParseLeadingDouble(std::string_view text);

// The value as a 32-bit integer (saturating); the default when missing or without digits.
int32_t GetIntOption(const KeyMap& map, std::string_view key, int32_t fallback);
// True for exactly "true", false for exactly "false", else the default.
bool GetBoolOption(const KeyMap& map, std::string_view key, bool fallback);
// The value as a double; the default when missing or nothing is read.
double GetDoubleOption(const KeyMap& map, std::string_view key, double fallback);
// The value with its escapes removed; empty when missing.
std::string GetStringOption(const KeyMap& map, std::string_view key);
// The escapes removed: a backslash before another character is dropped, a last one stays.
std::string Unescape(std::string_view text);

// The step of the row of `scaling` nearest to `value` (ties to the lower step); a value below
// 0 (the filter's own default) gives step 2 for FSR 1 and NIS, else 0.
int32_t SharpnessIndex(int32_t scaling, double value);

// A new Options from the key map; `dpi` converts the file's 96-DPI window size.
Options ParseOptions(const KeyMap& map, int32_t dpi);

}  // namespace launcher
