#pragma once
// Release notes in a small subset of Markdown, read line by line into blocks: headings, bullet
// and numbered list items with nesting, block quotes and paragraphs. Inline markup is removed,
// not rendered. The page draws the blocks with the widget kit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct NotesBlock {
  enum Kind { kParagraph, kListItem, kQuote, kHeading };
  Kind kind = kParagraph;
  int32_t level = -1;   // nesting 0..3 of a list item, -1 otherwise
  uint32_t colour = 0;  // 0xRRGGBB: a heading's accent, a list item's bullet, else the text's
  std::string text;     // without inline markup; a heading's text before upper-casing
};

// The accent colours of headings, by heading count modulo 4.
inline constexpr uint32_t kNotesAccents[4] = {0xF26A1B, 0x6AA6F2, 0xF07B6B, 0xE8C547};
inline constexpr uint32_t kNotesTextColour = 0xD0CBC5;
inline constexpr uint32_t kNotesNestedBullet = 0x8A847D;

// The blocks of the notes in order.
std::vector<NotesBlock> ParseReleaseNotes(std::string_view notes);

// The text without emphasis marks, code ticks, images and HTML tags; links keep their text.
std::string StripInlineMarkdown(std::string_view text);

}  // namespace launcher
