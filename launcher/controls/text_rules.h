// The small text rules the controls' option values share: trimming and case-blind comparison.
#pragma once

#include <string_view>

namespace launcher {

// `text` without the characters isspace() takes at both ends.
std::string_view TrimSpace(std::string_view text);

// Equal lengths and equal bytes after ASCII lower-casing.
bool EqualsLower(std::string_view a, std::string_view b);

// Calls `piece` for each part of `text` between separators (the empty ones too).
template <typename Piece>
void ForEachPiece(std::string_view text, char separator, Piece&& piece) {
  for (;;) {
    const size_t at = text.find(separator);
    piece(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

}  // namespace launcher

#include <span>
#include <string>

namespace launcher {

// UI string n of a language's table; empty for a missing entry.
inline std::string_view UiText(std::span<const char* const> strings, size_t index) {
  return index < strings.size() && strings[index] != nullptr ? strings[index] : "";
}

}  // namespace launcher
