// The widget kit's text layer on a headless ImGui context with the embedded fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/app/ui_text.h"
#include "tests/launcher/app/kit_support.h"
#include "tests/launcher/app/test_support.h"

namespace ui = launcher::ui;
using launcher_test::HeadlessKit;
using launcher_test::VertexBounds;

TEST(UiColours, ScaleAlphaTable) {
  struct Case {
    uint32_t colour;
    float factor;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x80FFFFFF, 3.0f, 0xFFFFFFFF},  {0xFF000000, 0.5f, 0x80000000},
      {0xFF123456, -1.0f, 0x00123456}, {0x40ABCDEF, 1.0f, 0x40ABCDEF},
      {0xFF1B6AF2, 0.0f, 0x001B6AF2},  {0x10000000, 0.5f, 0x08000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::ScaleAlpha(c.colour, c.factor), c.expected)
        << std::hex << c.colour << " x " << c.factor;
  }
}

TEST(UiColours, LightenTable) {
  struct Case {
    uint32_t colour, expected;
  };
  const Case cases[] = {
      {0xFF808080, 0xFF939393}, {0xFF1B6AF2, 0xFF1F7AFF},
      {0xFFEFEDEA, 0xFFFFFFFF}, {0x40000000, 0x40000000},  // alpha never changes
      {0x00102030, 0x00122537},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::Lighten(c.colour), c.expected) << std::hex << c.colour;
}

TEST(UiText, FactorsPerFamily) {
  for (int font = 0; font < 7; ++font) {
    const bool oswald = font >= 4;
    EXPECT_FLOAT_EQ(ui::PixelSizeFactor(font), oswald ? 1.482f : 1.326f) << font;
    EXPECT_FLOAT_EQ(ui::LineHeightFactor(font), oswald ? 1.482f : 1.424f) << font;
    EXPECT_FLOAT_EQ(ui::BaselineFactor(font), oswald ? 1.193f : 1.024f) << font;
  }
  ui::SetScale(2);
  EXPECT_FLOAT_EQ(ui::LineHeight({5, 10, 0}), 10 * 2 * 1.482f);
  EXPECT_FLOAT_EQ(ui::LineHeight({1, 10, 0}), 10 * 2 * 1.424f);
  EXPECT_FLOAT_EQ(ui::Scaled(3), 6);
  ui::SetScale(1);
}

TEST(UiText, EveryFontIsEmbeddedAndLoads) {
  for (uint16_t id = 201; id <= 207; ++id) {
    const ui::ResourceData data = ui::LoadResourceData(id);
    ASSERT_NE(data.data, nullptr) << id;
    EXPECT_GT(data.size, 50'000u) << id;
    // TrueType files start with the version 1.0 tag.
    EXPECT_EQ(std::string(static_cast<const char*>(data.data), 4), std::string("\0\1\0\0", 4))
        << id;
  }
  EXPECT_EQ(ui::LoadResourceData(200).data, nullptr);
  EXPECT_EQ(ui::LoadResourceData(208).size, 0u);
  HeadlessKit kit;
  ASSERT_TRUE(kit.fonts_loaded());
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 7);
  EXPECT_STREQ(ImGui::GetIO().Fonts->Fonts[4]->GetDebugName(), "Oswald Medium");
  // The five languages' names bring no system font in.
  EXPECT_TRUE(ui::FallbackFonts().empty());
}

TEST(UiText, MissingFontStopsLoadingAfterTheOnesBefore) {
  ImGuiContext* context = ImGui::CreateContext();
  const bool loaded = ui::LoadFonts(
      [](uint16_t id) { return id == 204 ? ui::ResourceData{} : ui::LoadResourceData(id); });
  EXPECT_FALSE(loaded);
  ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 3);
  EXPECT_STREQ(ImGui::GetIO().Fonts->Fonts[2]->GetDebugName(), "Source Sans 3 SemiBold");
  ImGui::DestroyContext(context);
}

TEST(UiText, TrackingWidensByItsShareOfTheSizePerCharacter) {
  HeadlessKit kit;
  ui::SetScale(2);
  const ui::TextStyle plain{2, 10, 0};
  const ui::TextStyle tracked{2, 10, 0.1f};
  kit.Frame([&] {
    EXPECT_NEAR(ui::MeasureText(tracked, "Ab").x - ui::MeasureText(plain, "Ab").x, 4.0f, 1e-4);
    EXPECT_FLOAT_EQ(ui::MeasureText(plain, "Ab").y, 20 * 1.424f);
    // A code point counts once, however many bytes it has.
    EXPECT_NEAR(ui::MeasureText(tracked, "\xC3\xA7").x - ui::MeasureText(plain, "\xC3\xA7").x, 2.0f,
                1e-4);
    EXPECT_EQ(ui::MeasureText(plain, "").x, 0.0f);
  });
}

// DrawText puts the text's origin at y0 = y + (B - h) / 2 + d x baseline factor - ascent, so
// the baseline lies d x baseline factor below the line box's top. Checked on the glyph quad of
// "H", whose top is the origin plus the glyph's own offset.
TEST(UiText, DrawTextPutsTheBaselineAtTheFamilyFactor) {
  HeadlessKit kit;
  for (int font : {0, 5}) {
    const ui::TextStyle style{font, 20, 0};
    const float d = 20;
    const float h = d * ui::LineHeightFactor(font);
    const float p = d * ui::PixelSizeFactor(font);
    float tops[2] = {0, 0};
    int which = 0;
    for (float box : {0.0f, 3 * h}) {
      ImDrawList* list = kit.Frame([&] { ui::DrawText(style, {100, 200}, 0xFFFFFFFF, "H", box); });
      ImFontBaked* baked = ui::AtlasFont(font)->GetFontBaked(p);
      const float centre = box > 0 ? (box - h) / 2 : 0;
      const float y0 = 200 + centre + d * ui::BaselineFactor(font) - baked->Ascent;
      ASSERT_EQ(list->VtxBuffer.Size, 4) << font;
      tops[which++] = VertexBounds(list).Min.y;
      // Within the atlas's sub-pixel placement of the glyph.
      EXPECT_NEAR(VertexBounds(list).Min.y, std::floor(y0 + 0.5f) + baked->FindGlyph('H')->Y0,
                  0.26f)
          << font << " box " << box;
      EXPECT_NEAR(VertexBounds(list).Min.x, 100 + baked->FindGlyph('H')->X0, 0.26f) << font;
    }
    // A box of 3h centres the line box: the baseline moves down by h.
    EXPECT_NEAR(tops[1] - tops[0], h, 1.0f) << font;
  }
  ImDrawList* empty = kit.Frame([&] { ui::DrawText({0, 16, 0}, {0, 0}, 0xFFFFFFFF, ""); });
  EXPECT_EQ(empty->VtxBuffer.Size, 0);
}

TEST(UiText, WrapTextBreaksAtLineFeedsAndSkipsSpaces) {
  HeadlessKit kit;
  const ui::TextStyle style{0, 16, 0};
  kit.Frame([&] {
    const float advance = 16 * 1.5f;
    EXPECT_FLOAT_EQ(ui::WrapText(style, {0, 0}, 500, 1.5f, 0xFFFFFFFF, "a\n\nb", false),
                    3 * advance);
    EXPECT_FLOAT_EQ(ui::WrapText(style, {0, 0}, 500, 1.5f, 0xFFFFFFFF, "", true), 0);
    EXPECT_FLOAT_EQ(ui::WrapText(style, {0, 0}, 500, 1.5f, 0xFFFFFFFF, "one line", false), advance);
  });
  // "a   b" in a width that holds "a" only: the second line starts at "b", at the left edge.
  const float a_width = [&] {
    float w = 0;
    kit.Frame([&] { w = ui::MeasureText(style, "a").x; });
    return w;
  }();
  ImDrawList* list = kit.Frame([&] {
    EXPECT_FLOAT_EQ(ui::WrapText(style, {10, 0}, a_width + 1, 1, 0xFFFFFFFF, "a   b", true),
                    2 * 16);
  });
  // Two glyph quads: "a" on the first line, "b" on the second, both starting near x = 10.
  ASSERT_EQ(list->VtxBuffer.Size, 8);
  EXPECT_LT(list->VtxBuffer[4].pos.x, 10 + a_width);
  EXPECT_GT(list->VtxBuffer[4].pos.y, list->VtxBuffer[0].pos.y + 8);
}

// The lines of a text at widths measured from its own words: breaks at spaces and after
// punctuation, never inside a word that fits a line, and a code point kept whole even where
// nothing fits.
TEST(UiText, WrapLinesTable) {
  HeadlessKit kit;
  const ui::TextStyle style{0, 16, 0};
  kit.Frame([&] {
    auto width = [&](std::string_view text) { return ui::MeasureText(style, text).x; };
    struct Case {
      std::string text;
      float width;
      std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"Frame rate limit", width("Frame rate limit") + 1, {"Frame rate limit"}},
        {"Frame rate limit", width("Frame rate") + 1, {"Frame rate", "limit"}},
        {"Frame rate limit", width("Frame") + 1, {"Frame", "rate", "limit"}},
        {"Low,latency", width("Low,latency") - 1, {"Low,", "latency"}},
        {"one  \ntwo", 500, {"one", "two"}},
        {"\xC3\xA9t\xC3\xA9", 1, {"\xC3\xA9", "t", "\xC3\xA9"}},
        {"", 500, {}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(ui::WrapLines(style, c.text, c.width), c.lines) << c.text << " in " << c.width;
    }
  });
}

TEST(UiText, WrapTextAlignsLinesRight) {
  HeadlessKit kit;
  const ui::TextStyle style{0, 16, 0};
  ImDrawList* list = kit.Frame([&] {
    ui::WrapText(style, {0, 0}, 400, 1, 0xFFFFFFFF, "x", true, 1);
  });
  ASSERT_GT(list->VtxBuffer.Size, 0);
  EXPECT_GT(VertexBounds(list).Min.x, 380);
  EXPECT_LE(VertexBounds(list).Max.x, 401);
}

TEST(UiText, EllipsizeCases) {
  HeadlessKit kit;
  const ui::TextStyle style{0, 16, 0};
  kit.Frame([&] {
    const std::string first_cut = std::string("Hello") + "\xE2\x80\xA6";
    const float fits_first = ui::MeasureText(style, first_cut).x;
    const float fits_more = ui::MeasureText(style, std::string("Hello w") + "\xE2\x80\xA6").x;
    ASSERT_LT(fits_first, fits_more);
    EXPECT_EQ(ui::Ellipsize(style, "Hello world", 1000), "Hello world");
    EXPECT_EQ(ui::Ellipsize(style, "Hello world", ui::MeasureText(style, "Hello world").x),
              "Hello world");
    // Holds "Hello…" but not "Hello w…": the space before the cut goes too.
    EXPECT_EQ(ui::Ellipsize(style, "Hello world", (fits_first + fits_more) / 2), first_cut);
    EXPECT_EQ(ui::Ellipsize(style, "Hello world", 0), "\xE2\x80\xA6");
    // Multibyte characters are removed whole.
    std::string accents;
    for (int i = 0; i < 8; ++i) accents += "\xC3\xA7";
    const std::string two = std::string("\xC3\xA7\xC3\xA7") + "\xE2\x80\xA6";
    EXPECT_EQ(ui::Ellipsize(style, accents, ui::MeasureText(style, two).x), two);
  });
}

TEST(UiText, ToUpperUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"play", "PLAY"},
      {"fran\xC3\xA7"
       "ais",
       "FRAN\xC3\x87"
       "AIS"},  // ç → Ç
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},                                         // ß has no single upper case: it stays
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},    // é → É
      {"espa\xC3\xB1ol 123", "ESPA\xC3\x91OL 123"},  // ñ → Ñ
      {"\xF0\x9F\x8E\xB8 rock", "\xF0\x9F\x8E\xB8 ROCK"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::ToUpperUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(ui::ToUpper("v0.3"), "V0.3");
}

#if !defined(_WIN32)
// System fonts come from the usual font folders, the user's own among them, found by file name
// in any case and mapped read-only.
TEST(UiText, MapSystemFontFindsAFileInTheUsersFontFolder) {
  launcher_test::TempFolder temp;
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
  launcher_test::WriteFile(temp.path() / "fonts" / "truetype" / "Malgun.TTF", "not really a font");
  const ui::ResourceData found = ui::MapSystemFont(L"malgun.ttf");
  ASSERT_NE(found.data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(found.data), found.size), "not really a font");
  EXPECT_EQ(ui::MapSystemFont(L"gulim.ttc").data, nullptr);
  EXPECT_EQ(ui::MapSystemFont(L"../fonts/truetype/Malgun.TTF").data, nullptr);
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}
#endif

// Broken UTF-8 is shortened a byte at a time where no whole character can be taken.
TEST(UiText, EllipsizeOfBrokenUtf8) {
  HeadlessKit kit;
  const ui::TextStyle style{0, 16, 0};
  kit.Frame([&] {
    const std::string stray(12, '\x80');
    const std::string result = ui::Ellipsize(style, "abc" + stray, 1);
    EXPECT_EQ(result, "\xE2\x80\xA6");
    // Wide enough for "abc" and part of the stray bytes: the result keeps "abc" whole.
    const float width = ui::MeasureText(style, "abc\xE2\x80\xA6").x;
    const std::string cut = ui::Ellipsize(style, "abc" + stray, width);
    EXPECT_EQ(cut.substr(0, 3), "abc");
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  });
}
