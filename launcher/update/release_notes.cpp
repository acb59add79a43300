/*
 * Turns Markdown release notes into a flat list of blocks in one pass over the lines. Reader
 * collects the text of the open block in pending_, while list_level_ and in_quote_ record what
 * kind it is. A line that starts something new first calls Flush, which turns the pending text
 * into a block, and only then changes that state. StripInlineMarkdown removes the inline markup,
 * and also serves to recognise lines that hold nothing but HTML.
 */
#include "launcher/update/release_notes.h"

#include <algorithm>
#include <cctype>

namespace launcher {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a list item's marker at the start of `text`, or 0 when it is none.
size_t ListMarker(std::string_view text) {
  if (text.size() >= 2 && (text[0] == '-' || text[0] == '*' || text[0] == '+') && text[1] == ' ') {
    return 2;
  }
  size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  // At most three digits count, so a line starting with a year such as "2024. " stays plain text.
  if (digits < 1 || digits > 3) return 0;
  if (digits + 1 < text.size() && (text[digits] == '.' || text[digits] == ')') &&
      text[digits + 1] == ' ') {
    // The digits, the '.' or ')' and the blank: "12. Text" gives 4.
    return digits + 2;
  }
  return 0;
}

class Reader {
 public:
  std::vector<NotesBlock> Read(std::string_view notes) {
    size_t start = 0;
    for (;;) {
      const size_t end = notes.find('\n', start);
      Line(notes.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    // The last block has no line after it to end it.
    Flush();
    return std::move(blocks_);
  }

 private:
  // The count is -1 until the first heading, so list items before it take accent 0, as the first
  // heading does. The fifth heading (count 4) starts over at accent 0.
  uint32_t Accent() const { return kNotesAccents[std::max(heading_count_, 0) % 4]; }

  void EndBlock() {
    // Flush reads the two fields reset below, so it has to run first.
    Flush();
    list_level_ = -1;
    in_quote_ = false;
  }

  void Append(std::string_view text) {
    if (!pending_.empty()) pending_ += ' ';
    pending_ += text;
  }

  void Line(std::string_view line) {
    size_t indent = 0;
    while (indent < line.size() && IsBlank(line[indent])) ++indent;
    // The '\r' of CRLF line ends is removed along with trailing blanks.
    std::string_view text = line.substr(indent);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) {
      EndBlock();
      return;
    }
    if (text.front() == '<') {
      const std::string stripped = StripInlineMarkdown(text);
      // A line of tags or comments alone, such as "<br>", separates blocks like an empty line; one
      // with text besides falls through to the plain text below.
      if (std::all_of(stripped.begin(), stripped.end(), IsBlank)) {
        EndBlock();
        return;
      }
    } else if (text.front() == '>') {
      std::string_view content = text.substr(1);
      while (!content.empty() && IsBlank(content.front())) content.remove_prefix(1);
      if (content.size() >= 2 && content.substr(0, 2) == "[!") return;  // an alert's label
      if (!in_quote_) {
        Flush();
        in_quote_ = true;
        // Flush tests the list level before the quote flag, so a level left over would turn the
        // quote into a list item.
        list_level_ = -1;
      }
      Append(content);
      return;
    } else if (text.front() == '#') {
      // Closing the open block before the count rises lets a pending list item keep the accent of
      // the heading above it.
      EndBlock();
      std::string_view content = text;
      while (!content.empty() && content.front() == '#') content.remove_prefix(1);
      while (!content.empty() && IsBlank(content.front())) content.remove_prefix(1);
      ++heading_count_;
      blocks_.push_back({NotesBlock::kHeading, -1, Accent(), StripInlineMarkdown(content)});
      return;
    } else if (const size_t marker = ListMarker(text); marker != 0) {
      Flush();
      in_quote_ = false;
      // Two characters of indent make one level, a tab counting as one character: 4 blanks give
      // level 2, and 6 or more give 3.
      list_level_ = static_cast<int32_t>(std::min<size_t>(indent / 2, 3));
      pending_ = std::string(text.substr(marker));
      return;
    }
    // A line without '>' ends a quote, but after a list item it continues that item.
    if (in_quote_) {
      Flush();
      in_quote_ = false;
    }
    Append(text);
  }

  void Flush() {
    if (pending_.empty()) return;
    NotesBlock block;
    // Markup is stripped from the joined text, so a link or tag broken across two lines is still
    // recognised.
    block.text = StripInlineMarkdown(pending_);
    if (list_level_ >= 0) {
      block.kind = NotesBlock::kListItem;
      block.level = list_level_;
      block.colour = list_level_ == 0 ? Accent() : kNotesNestedBullet;
    } else {
      block.kind = in_quote_ ? NotesBlock::kQuote : NotesBlock::kParagraph;
      block.colour = kNotesTextColour;
    }
    blocks_.push_back(std::move(block));
    pending_.clear();
  }

  std::vector<NotesBlock> blocks_;
  std::string pending_;
  int32_t list_level_ = -1;
  bool in_quote_ = false;
  int32_t heading_count_ = -1;
};

}  // namespace

std::vector<NotesBlock> ParseReleaseNotes(std::string_view notes) { return Reader().Read(notes); }

// Scans once from left to right; a tag, image or link that is never closed stays as literal text.
// "see [docs](x)" becomes "see docs", while an image vanishes with its description.
std::string StripInlineMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    // The character after '<' decides, so "a < b" is kept.
    if (c == '<' && i + 1 < n &&
        (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '/' ||
         text[i + 1] == '!')) {
      const size_t close = text.find('>', i + 1);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    } else if (c == '!' && i + 1 < n && text[i + 1] == '[') {
      const size_t middle = text.find("](", i + 1);
      // Without this test, npos + 2 would wrap round to 1 and the search would start near the
      // beginning of the text.
      const size_t close = middle == std::string_view::npos ? middle : text.find(')', middle + 2);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    } else if (c == '[' && i + 1 < n) {
      const size_t middle = text.find("](", i + 1);
      const size_t close = middle == std::string_view::npos ? middle : text.find(')', middle + 2);
      if (close != std::string_view::npos) {
        out.append(text.substr(i + 1, middle - i - 1));
        i = close + 1;
        continue;
      }
    } else if (c == '*' || c == '`') {
      ++i;
      continue;
    } else if (c == '_' && i + 1 < n && text[i + 1] == '_') {
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace launcher
