/*
 * Loads the launcher's seven fonts into the ImGui atlas and measures, wraps, shortens and draws
 * UTF-8 text with them. A TextStyle gives a font index, a design size and a tracking; the size
 * times the shared UI scale is the base from which glyph size, line height and baseline are
 * derived. LoadFonts has to run before text appears in these fonts, because until then drawing and
 * measuring use ImGui's current font. Wrapping and shortening rest on the same sizes as drawing,
 * so a change to the factors moves layout and glyphs together.
 */
#include "launcher/app/ui_text.h"

#include <imgui_internal.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "platform/os/program_resource.h"
#include "platform/os/text_case.h"

namespace launcher::ui {
namespace {

float g_scale = 1.0f;  // the UI scale, set by the entry before each frame when it changes
// Indexed by TextStyle::font: 0 to 3 are the Source Sans weights, 4 to 6 the Oswald ones. The
// factor functions below split the families at 4, so the order matters.
std::array<ImFont*, 7> g_fonts{};  // filled by LoadFonts

constexpr const char* kFontNames[7] = {"Source Sans 3 Regular",
                                       "Source Sans 3 Medium",
                                       "Source Sans 3 SemiBold",
                                       "Source Sans 3 Bold",
                                       "Oswald Medium",
                                       "Oswald SemiBold",
                                       "Oswald Bold"};

// The display names of the launcher's UI languages, whose scripts decide the fallback fonts.
constexpr std::string_view kLanguageNames[] = {"Deutsch", "English", "Espa\xC3\xB1ol",
                                               "Fran\xC3\xA7"
                                               "ais",
                                               "Italiano"};

// An index out of range or a font not loaded falls back to ImGui's current font; the result is
// null only when that is missing too, so callers check it.
ImFont* StyleFont(const TextStyle& style) {
  if (style.font >= 0 && style.font < 7 && g_fonts[static_cast<size_t>(style.font)]) {
    return g_fonts[static_cast<size_t>(style.font)];
  }
  return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
}

float DesignPixels(const TextStyle& style) { return style.size * g_scale; }

// Bytes of the code point starting at p: a lead byte with its continuation bytes, a lone
// byte counting as one.
size_t CodePointLength(const char* p, const char* end) {
  unsigned int c = 0;
  const int n = ImTextCharFromUtf8(&c, p, end);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  for (const char* p = text.data(); p < text.data() + text.size();) {
    p += CodePointLength(p, text.data() + text.size());
    ++count;
  }
  return count;
}

// Builds the fallback list once: scripts found in the language names bring a system font in.
std::vector<ResourceData> BuildFallbackFonts() {
  // The ranges cover kana and CJK ideographs, then Hangul syllables and jamo, then Cyrillic. The
  // five names above are all Latin, so no flag is set and the list stays empty; a name in one of
  // these scripts would bring its font in.
  bool japanese = false, korean = false, cyrillic = false;
  for (std::string_view name : kLanguageNames) {
    for (const char* p = name.data(); p < name.data() + name.size();) {
      unsigned int c = 0;
      const int n = ImTextCharFromUtf8(&c, p, name.data() + name.size());
      p += n > 0 ? n : 1;
      if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) japanese = true;
      if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
          (c >= 0x3130 && c <= 0x318F)) {
        korean = true;
      }
      if (c >= 0x0400 && c <= 0x04FF) cyrillic = true;
    }
  }
  std::vector<ResourceData> list;
  // The second file is tried only when the first cannot be mapped; if neither can, the script gets
  // no fallback font and nothing fails.
  const auto add_first = [&list](std::wstring_view a, std::wstring_view b) {
    ResourceData font = MapSystemFont(a);
    if (!font.data) font = MapSystemFont(b);
    if (font.data) list.push_back(font);
  };
  if (japanese) add_first(L"YuGothM.ttc", L"msgothic.ttc");
  if (korean) add_first(L"malgun.ttf", L"gulim.ttc");
  if (cyrillic) add_first(L"segoeui.ttf", L"arial.ttf");
  return list;
}

}  // namespace

// Multiplies only the top byte, rounding to nearest: alpha 128 with factor 0.5 gives 64. The
// result is limited to 0 to 255, so a large factor cannot overflow the byte and a negative one
// gives full transparency.
uint32_t ScaleAlpha(uint32_t colour, float factor) {
  const float a = static_cast<float>(colour >> 24) * factor;
  uint32_t alpha = 0;
  if (a > 255.0f) {
    alpha = 255;
  } else {
    alpha = static_cast<uint32_t>(std::max(a, 0.0f) + 0.5f);
  }
  return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// Raises each colour channel by 15 percent and keeps alpha: 100 becomes 115, black stays black.
uint32_t Lighten(uint32_t colour) {
  uint32_t out = colour & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t channel = (colour >> shift) & 0xFF;
    uint32_t lit = static_cast<uint32_t>(static_cast<float>(channel) * 1.15f + 0.5f);
    // 255 would become 293, whose ninth bit would spill into the next channel.
    if (lit >= 255) lit = 255;
    out |= lit << shift;
  }
  return out;
}

void SetScale(float scale) { g_scale = scale; }
float Scale() { return g_scale; }
float Scaled(float length) { return length * g_scale; }

float PixelSizeFactor(int32_t font) { return font >= 4 ? 1.482f : 1.326f; }
float LineHeightFactor(int32_t font) { return font >= 4 ? 1.482f : 1.424f; }
float BaselineFactor(int32_t font) { return font >= 4 ? 1.193f : 1.024f; }

ResourceData MapSystemFont(std::wstring_view file_name) {
  const larkmoor::os::MappedBytes mapped = larkmoor::os::MapSystemFontFile(file_name);
  return {mapped.data, mapped.size};
}

// The system fonts are mapped on the first call and the list is kept, so the returned span stays
// valid.
std::span<const ResourceData> FallbackFonts() {
  static const std::vector<ResourceData> list = BuildFallbackFonts();
  return list;
}

bool LoadFonts() { return LoadFonts(LoadResourceData); }

// Stops at the first font that is missing or rejected. Fonts added before that stay in the atlas
// and in g_fonts, so a false result can leave a partly filled set.
bool LoadFonts(const std::function<ResourceData(uint16_t)>& load_resource) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (int font = 0; font < 7; ++font) {
    // Resource ids follow the font index: 201 is font 0, 207 is font 6.
    const ResourceData data = load_resource(static_cast<uint16_t>(201 + font));
    if (!data.data || data.size == 0) return false;
    ImFontConfig config;
    ImFormatString(config.Name, IM_ARRAYSIZE(config.Name), "%s", kFontNames[font]);
    config.SizePixels = 16;
    config.FontDataOwnedByAtlas = false;  // the resource lives as long as the process
    ImFont* added = atlas->AddFontFromMemoryTTF(const_cast<void*>(data.data),
                                                static_cast<int>(data.size), 16, &config);
    if (!added) return false;
    g_fonts[static_cast<size_t>(font)] = added;
    for (const ResourceData& fallback : FallbackFonts()) {
      ImFontConfig merge;
      // Merging adds the fallback's glyphs to the font just loaded, so one ImFont covers both and
      // drawing code need not switch fonts. It has to follow the main font, whose pointer it
      // needs.
      merge.MergeMode = true;
      merge.DstFont = added;
      merge.FontDataOwnedByAtlas = false;
      atlas->AddFontFromMemoryTTF(const_cast<void*>(fallback.data), static_cast<int>(fallback.size),
                                  0, &merge);
    }
  }
  return g_fonts[6] != nullptr;
}

// Unlike StyleFont, this does not fall back: null means a bad index or a font not loaded.
ImFont* AtlasFont(int32_t font) {
  return font >= 0 && font < 7 ? g_fonts[static_cast<size_t>(font)] : nullptr;
}

float LineHeight(const TextStyle& style) {
  return DesignPixels(style) * LineHeightFactor(style.font);
}

// The height is one line, even for empty text.
ImVec2 MeasureText(const TextStyle& style, std::string_view text) {
  const float d = DesignPixels(style);
  float width = 0;
  if (ImFont* font = StyleFont(style); font && !text.empty()) {
    width = font->CalcTextSizeA(d * PixelSizeFactor(style.font), FLT_MAX, 0, text.data(),
                                text.data() + text.size())
                .x;
  }
  // Tracking is a fraction of the design size, added after each code point, the last included:
  // four letters at 20 pixels with tracking 0.1 grow by 8.
  if (style.tracking != 0) {
    width += style.tracking * static_cast<float>(CountCodePoints(text)) * d;
  }
  return {width, d * LineHeightFactor(style.font)};
}

void DrawText(const TextStyle& style, ImVec2 position, uint32_t colour, std::string_view text,
              float box_height) {
  if (text.empty()) return;
  ImFont* font = StyleFont(style);
  if (!font) return;
  const float d = DesignPixels(style);
  const float p = d * PixelSizeFactor(style.font);
  const float h = d * LineHeightFactor(style.font);
  const float box = box_height > 0 ? box_height : h;
  const float ascent = font->GetFontBaked(p)->Ascent;
  // Centres the line in the box, goes down to the baseline, then back up by the ascent, because
  // AddText takes the top of the line. For font 0 at 16 design pixels in a 40 pixel box, the
  // baseline lies 8.6 + 16.4 = 25 pixels below position.y.
  const float y0 = position.y + (box - h) / 2 + d * BaselineFactor(style.font) - ascent;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (style.tracking == 0) {
    list->AddText(font, p, {std::floor(position.x + 0.5f), std::floor(y0 + 0.5f)}, colour, begin,
                  end);
    return;
  }
  // ImGui has no letter spacing, so each code point is drawn on its own. The pen keeps its
  // fraction and only the drawn position is rounded; rounding the pen would add up an error along
  // the line.
  float pen = position.x;
  const float extra = style.tracking * d;
  for (const char* c = begin; c < end;) {
    const char* next = c + CodePointLength(c, end);
    list->AddText(font, p, {std::floor(pen + 0.5f), std::floor(y0 + 0.5f)}, colour, c, next);
    pen += font->CalcTextSizeA(p, FLT_MAX, 0, c, next).x + extra;
    c = next;
  }
}

// The lines are views into `text`, which must outlive them. Empty text gives no lines, and a final
// newline adds none: "ab\n" is one line, while "ab\n\ncd" at ample width is "ab", "" and "cd".
// Without a font, only newlines break.
std::vector<std::string_view> WrapLines(const TextStyle& style, std::string_view text,
                                        float wrap_width) {
  std::vector<std::string_view> lines;
  ImFont* font = StyleFont(style);
  const float p = DesignPixels(style) * PixelSizeFactor(style.font);
  const char* rest = text.data();
  const char* end = text.data() + text.size();
  while (rest < end) {
    const char* line_end = font ? font->CalcWordWrapPosition(p, rest, end, wrap_width) : end;
    // Not even one character fits: the line takes one code point whole.
    if (line_end <= rest) line_end = rest + CodePointLength(rest, end);
    if (line_end > end) line_end = end;
    // The wrap position may lie beyond a newline, so the line is cut at the first one it holds.
    for (const char* c = rest; c < line_end; ++c) {
      if (*c == '\n') {
        line_end = c;
        break;
      }
    }
    const char* visible_end = line_end;
    while (visible_end > rest && visible_end[-1] == ' ') --visible_end;
    lines.emplace_back(rest, static_cast<size_t>(visible_end - rest));
    rest = line_end;
    // Exactly one newline is consumed, which keeps blank lines and any indent after it. At a soft
    // wrap, the spaces are dropped instead, so the next line starts with a word.
    if (rest < end && *rest == '\n') {
      ++rest;
    } else {
      while (rest < end && *rest == ' ') ++rest;
    }
  }
  return lines;
}

// Returns the height of all lines whether or not it draws, so a call with `draw` false measures a
// layout first. Line spacing multiplies the design size, not the line height: three lines at 16
// pixels and 1.5 take 72.
float WrapText(const TextStyle& style, ImVec2 position, float wrap_width, float line_spacing,
               uint32_t colour, std::string_view text, bool draw, float alignment) {
  const std::vector<std::string_view> lines = WrapLines(style, text, wrap_width);
  const float advance = DesignPixels(style) * line_spacing;
  if (draw) {
    float y = position.y;
    for (const std::string_view line : lines) {
      float shift = 0;
      // Alignment is the share of free space put on the left: 0.5 centres, 1 aligns right. A 200
      // pixel line in a width of 300 moves by 50 at 0.5.
      if (alignment > 0) shift = (wrap_width - MeasureText(style, line).x) * alignment;
      DrawText(style, {position.x + shift, y}, colour, line, advance);
      y += advance;
    }
  }
  return static_cast<float>(lines.size()) * advance;
}

std::string ToUpperUtf8(std::string_view text) {
  if (text.empty()) return {};
  return larkmoor::os::UpperCaseUtf8(text);
}

std::string ToUpper(std::string_view text) { return ToUpperUtf8(text); }

// Drops code points from the end until the rest plus an ellipsis fits. Spaces left at the cut go
// too, so "Play now" can become "Play…" but not "Play …". When nothing else fits, the ellipsis is
// returned alone, even if it is wider than `width`.
std::string Ellipsize(const TextStyle& style, std::string_view text, float width) {
  if (width >= MeasureText(style, text).x) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::string copy(text);
  while (true) {
    // Remove the last code point: its lead byte with the continuation bytes after it.
    size_t cut = copy.size();
    while (cut > 0 && (static_cast<unsigned char>(copy[cut - 1]) & 0xC0) == 0x80) --cut;
    if (cut == 0) {
      copy.pop_back();  // continuation bytes without a lead: one byte each
    } else {
      const unsigned char lead = static_cast<unsigned char>(copy[cut - 1]);
      // The lead byte tells the sequence's length: "ñ" is C3 B1, and C3 announces 2 bytes, so both
      // go at once and no half character is left.
      const size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // A lead byte with fewer continuation bytes than it announces, or stray continuation
      // bytes, count one byte each.
      if (lead >= 0xC0 && copy.size() - (cut - 1) == expected) {
        copy.resize(cut - 1);
      } else {
        copy.pop_back();
      }
    }
    while (!copy.empty() && copy.back() == ' ') copy.pop_back();
    if (copy.empty()) return std::string(kEllipsis);
    std::string candidate = copy;
    candidate += kEllipsis;
    if (width >= MeasureText(style, candidate).x) return candidate;
  }
}

}  // namespace launcher::ui
