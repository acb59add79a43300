/*
 * Picks the text that identifies a controller, and reads or flips that controller's singer mark in
 * a comma-separated list. ToggleSingerSubtype asks SubtypeIsSinger for the present state before it
 * rebuilds the list, so both agree on what counts as on. Nothing is kept between calls, and the
 * results are new strings.
 */
#include "launcher/controls/device_keys.h"

#include <charconv>

#include "launcher/controls/text_rules.h"

namespace launcher {
namespace {

bool SafeSerialByte(char c) {
  if (c <= ' ' || c > '~') return false;
  return std::string_view(",;=|\"\\").find(c) == std::string_view::npos;
}

// One entry split at its first "=", both sides trimmed; false for entries without "=".
bool SplitEntry(std::string_view entry, std::string_view& key, std::string_view& value) {
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos) return false;
  key = TrimSpace(entry.substr(0, equals));
  value = TrimSpace(entry.substr(equals + 1));
  return true;
}

// Text that is not a number reads as 0, as strtol would read it.
long DecimalValue(std::string_view text) {
  long value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes no leading plus, hence the strip before it. It leaves value at 0 on overflow
  // and stops at the first character that is no digit, so "+1" and "1x" both give 1.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string ControllerKeyFrom(std::string_view serial, std::string_view guid_text) {
  if (serial.empty()) return std::string(guid_text);
  for (char c : serial) {
    if (!SafeSerialByte(c)) return std::string(guid_text);
  }
  return std::string(serial);
}

bool SubtypeIsSinger(std::string_view subtypes, std::string_view key) {
  bool singer = false;
  ForEachPiece(subtypes, ',', [&](std::string_view entry) {
    std::string_view entry_key, value;
    if (!SplitEntry(entry, entry_key, value) || !EqualsLower(entry_key, key)) return;
    singer = DecimalValue(value) == 1;
  });
  return singer;
}

std::string ToggleSingerSubtype(std::string_view subtypes, std::string_view key) {
  // With key "a", "a=1, b = 2" becomes "b=2", and a second press gives "b=2,a=1". Another value is
  // not kept: "a=3" turns into "a=1", and the next press removes it.
  const bool was_singer = SubtypeIsSinger(subtypes, key);
  std::string result;
  ForEachPiece(subtypes, ',', [&](std::string_view entry) {
    std::string_view entry_key, value;
    if (TrimSpace(entry).empty() || !SplitEntry(entry, entry_key, value)) return;
    if (EqualsLower(entry_key, key)) return;
    if (!result.empty()) result += ',';
    result.append(entry_key).append("=").append(value);
  });
  if (!was_singer) {
    if (!result.empty()) result += ',';
    result.append(key).append("=1");
  }
  return result;
}

}  // namespace launcher
