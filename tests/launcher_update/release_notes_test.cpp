// The release notes' line rules as blocks, and the removal of inline markup.
#include <gtest/gtest.h>

#include "launcher/update/release_notes.h"

namespace launcher {
namespace {

using K = NotesBlock::Kind;

struct Expected {
  K kind;
  // Nesting depth of a list item, counted from 0; headings, paragraphs and quotes are expected
  // with -1.
  int32_t level;
  uint32_t colour;
  std::string text;
};

// Every row of the table fails on the same lines here, so the traces add the notes and the block's
// index to the message.
void ExpectBlocks(const std::string& notes, const std::vector<Expected>& expected) {
  SCOPED_TRACE(notes);
  const std::vector<NotesBlock> blocks = ParseReleaseNotes(notes);
  // Must stop on a mismatch, as the loop indexes both vectors by the size of one. It leaves only
  // this helper, so the caller's remaining cases still run.
  ASSERT_EQ(blocks.size(), expected.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].kind, expected[i].kind);
    EXPECT_EQ(blocks[i].level, expected[i].level);
    EXPECT_EQ(blocks[i].colour, expected[i].colour);
    EXPECT_EQ(blocks[i].text, expected[i].text);
  }
}

// Expected for paragraphs and quotes, which take no heading's accent.
constexpr uint32_t kText = 0xD0CBC5;
// Expected for list items of level 1 and deeper; items of level 0 take the accent of the last
// heading instead.
constexpr uint32_t kNested = 0x8A847D;

// Accents go round in four: headings a to d each get their own and e has a's 0xF26A1B again, which
// items before any heading use too. An item's level is half its leading blanks, rounded down and
// at most 3: three blanks give 1, six give 3, twelve still 3, and a tab counts as one blank.
TEST(ReleaseNotes, LineRules) {
  struct Case {
    std::string notes;
    // Lines of one block are joined with a blank before the markup goes, so a comment spread over
    // two lines vanishes and leaves the blanks on both its sides. A line that is only a tag or
    // comment gives no block but ends the paragraph.
    std::vector<Expected> blocks;
  } cases[] = {
      {"", {}},
      {"## What's new\n- Fixed crash",
       {{K::kHeading, -1, 0xF26A1B, "What's new"}, {K::kListItem, 0, 0xF26A1B, "Fixed crash"}}},
      {"# a\n- x\n# b\n- y\n# c\n# d\n#e\n- z",
       {{K::kHeading, -1, 0xF26A1B, "a"},
        {K::kListItem, 0, 0xF26A1B, "x"},
        {K::kHeading, -1, 0x6AA6F2, "b"},
        {K::kListItem, 0, 0x6AA6F2, "y"},
        {K::kHeading, -1, 0xF07B6B, "c"},
        {K::kHeading, -1, 0xE8C547, "d"},
        {K::kHeading, -1, 0xF26A1B, "e"},
        {K::kListItem, 0, 0xF26A1B, "z"}}},
      {"- top\n  - two\n \t* tabs\n   + three\n      - six\n            - twelve",
       {{K::kListItem, 0, 0xF26A1B, "top"},
        {K::kListItem, 1, kNested, "two"},
        {K::kListItem, 1, kNested, "tabs"},
        {K::kListItem, 1, kNested, "three"},
        {K::kListItem, 3, kNested, "six"},
        {K::kListItem, 3, kNested, "twelve"}}},
      {"12. twelve\n3) three\n\n1234. four digits\n\n5.no blank",
       {{K::kListItem, 0, 0xF26A1B, "twelve"},
        {K::kListItem, 0, 0xF26A1B, "three"},
        {K::kParagraph, -1, kText, "1234. four digits"},
        {K::kParagraph, -1, kText, "5.no blank"}}},
      {"3) item\n1234. continues it", {{K::kListItem, 0, 0xF26A1B, "item 1234. continues it"}}},
      {"- item\ncontinued\n\nnext",
       {{K::kListItem, 0, 0xF26A1B, "item continued"}, {K::kParagraph, -1, kText, "next"}}},
      {"one\ntwo\n\nthree",
       {{K::kParagraph, -1, kText, "one two"}, {K::kParagraph, -1, kText, "three"}}},
      {"one\r\ntwo  \r\n\r\nthree\r",
       {{K::kParagraph, -1, kText, "one two"}, {K::kParagraph, -1, kText, "three"}}},
      {"para\n<!-- hidden -->\nafter",
       {{K::kParagraph, -1, kText, "para"}, {K::kParagraph, -1, kText, "after"}}},
      {"para\n<br>\nafter",
       {{K::kParagraph, -1, kText, "para"}, {K::kParagraph, -1, kText, "after"}}},
      {"< 3 is less\n<5", {{K::kParagraph, -1, kText, "< 3 is less <5"}}},
      {"text <!-- spread\nover lines --> end", {{K::kParagraph, -1, kText, "text  end"}}},
      {"> [!NOTE]\n> quoted\n> more\nplain",
       {{K::kQuote, -1, kText, "quoted more"}, {K::kParagraph, -1, kText, "plain"}}},
      {">> nested\n> - not an item", {{K::kQuote, -1, kText, "> nested - not an item"}}},
      {"***", {{K::kParagraph, -1, kText, ""}}},
      {"---", {{K::kParagraph, -1, kText, "---"}}},
      {"```\ncode line\nmore\n```", {{K::kParagraph, -1, kText, " code line more "}}},
      {"#", {{K::kHeading, -1, 0xF26A1B, ""}}},
      {"para\n## head", {{K::kParagraph, -1, kText, "para"}, {K::kHeading, -1, 0xF26A1B, "head"}}},
      {"- item\n> quote", {{K::kListItem, 0, 0xF26A1B, "item"}, {K::kQuote, -1, kText, "quote"}}},
  };
  for (const Case& c : cases) ExpectBlocks(c.notes, c.blocks);
}

TEST(ReleaseNotes, ThreeAsterisksThenAParagraphGiveTwoBlocks) {
  // "***" strips to nothing but still takes its place; the next line is a new paragraph only
  // after an empty line.
  const auto blocks = ParseReleaseNotes("***\n\nnext");
  // Stops here if the lines were joined into one block, since blocks[1] would then be out of
  // range.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, "");
  EXPECT_EQ(blocks[1].text, "next");
}

// Link text is copied as it stands, so markers inside it stay, and a stray "[" pairs with the
// first "](" after it: "[stray then [real](u)" gives "stray then [real". Images go whole, single
// underscores and unclosed constructs stay, and "<" before a blank or digit is plain text.
TEST(ReleaseNotes, StripInlineMarkdown) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"**bold** and `code`", "bold and code"},
      {"see [the page](https://x/y) now", "see the page now"},
      {"an ![image](a.png) here", "an  here"},
      {"snake_case_name", "snake_case_name"},
      {"__init__", "init"},
      {"a <b>tag</b> and <!-- c -->", "a tag and "},
      {"a < b and <3", "a < b and <3"},
      {"<unclosed", "<unclosed"},
      {"[**marked** `link`](u)", "**marked** `link`"},
      {"[stray then [real](u)", "stray then [real"},
      {"![no link", "![no link"},
      {"[x](no close", "[x](no close"},
      {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
      {"[", "["},
  };
  for (const Case& c : cases) EXPECT_EQ(StripInlineMarkdown(c.text), c.stripped) << c.text;
}

}  // namespace
}  // namespace launcher
