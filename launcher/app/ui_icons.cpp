/*
 * Turns SVG text into textures on first use and draws them from caches afterwards. The icon
 * functions wrap a path body in an SVG document, RasterizeSvg renders it at the exact pixel size
 * needed, and the record is kept under a key holding everything that changes the pixels. The
 * backdrop has a single slot of its own that is redrawn when its size changes. All of this lives
 * in one process-wide Pictures object. ReleaseTextures empties it, after which the next draw calls
 * fill it again.
 */
#include "launcher/app/ui_icons.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "launcher/app/device.h"
#include "launcher/app/ui_text.h"

#define NANOSVG_IMPLEMENTATION
#define NANOSVGRAST_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <nanosvg.h>
#include <nanosvgrast.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace launcher::ui {
namespace {

// The position in this table is the icon's number, and code elsewhere uses such numbers directly,
// so new entries belong at the end. Bodies are drawn in a 24 by 24 box and leave stroke and fill
// to the wrapping document. Entry 0 is empty and stands for no icon. The count of 44 is repeated
// in the range checks of IconBody and DrawIcon.
constexpr const char* kIconBodies[44] = {
    "",
    "<path d='M7 4l13 8-13 8z'/>",
    "<path d='M8 21h8'/><path d='M12 17v4'/><path d='M7 4h10v5a5 5 0 0 1-10 0z'/><path d='M17 "
    "6h3v1a4 4 0 0 1-3.5 4'/><path d='M7 6H4v1a4 4 0 0 0 3.5 4'/>",
    "<rect x='2' y='6' width='20' height='12' rx='6'/><path d='M6 12h4'/><path d='M8 "
    "10v4'/><path d='M15 11h.01'/><path d='M18 13h.01'/>",
    "<path d='M4 6h9'/><path d='M19 6h1'/><path d='M4 12h3'/><path d='M13 12h7'/><path d='M4 "
    "18h11'/><circle cx='16' cy='6' r='2.5'/><circle cx='10' cy='12' r='2.5'/><circle cx='18' "
    "cy='18' r='2.5'/>",
    "<path d='M20 12a8 8 0 1 1-2.4-5.7'/><path d='M20 4v5h-5'/>",
    "<path d='M4 12a8 8 0 1 0 2.4-5.7'/><path d='M4 4v5h5'/>",
    "<path d='M12 20.5s-8-4.6-8-10.6A4.4 4.4 0 0 1 12 7.3a4.4 4.4 0 0 1 8 2.6c0 6-8 10.6-8 "
    "10.6z'/>",
    "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/><path d='M13 6l-3 5h4l-3 "
    "5'/>",
    "<path d='M5 12l5 5 9-10'/>",
    "<path d='M5 12h14'/><path d='M13 6l6 6-6 6'/>",
    "<path d='M19 12H5'/><path d='M11 6l-6 6 6 6'/>",
    "<path d='M12 19V5'/><path d='M6 11l6-6 6 6'/>",
    "<path d='M12 5v14'/><path d='M6 13l6 6 6-6'/>",
    "<path d='M6 9l6 6 6-6'/>",
    "<rect x='5' y='11' width='14' height='10' rx='2'/><path d='M8 11V8a4 4 0 0 1 8 0v3'/>",
    "<path d='M9 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h3'/><path d='M16 16l4-4-4-4'/><path d='M20 "
    "12H9'/>",
    "<circle cx='12' cy='12' r='9'/><circle cx='12' cy='12' r='2.5'/>",
    "<path d='M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'/>",
    "<rect x='3' y='13' width='18' height='7' rx='2'/><path d='M5 13l2-8h10l2 8'/><path d='M17 "
    "16.5h.01'/>",
    "<path d='M12 15V3'/><path d='M7 8l5-5 5 5'/><path d='M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 "
    "2-2v-4'/>",
    "<circle cx='12' cy='12' r='9'/><path d='M12 7v6'/><path d='M12 16.5h.01'/>",
    "<rect x='6' y='3' width='12' height='18' rx='6'/><path d='M12 7v4'/>",
    "<rect x='2' y='6' width='20' height='12' rx='2'/><path d='M6 10h.01'/><path d='M10 "
    "10h.01'/><path d='M14 10h.01'/><path d='M18 10h.01'/><path d='M7 14h10'/>",
    "<path d='M6.5 6.5l11 11'/><path d='M17.5 6.5l-11 11'/>",
    "<circle cx='12' cy='12' r='6.5'/>",
    "<rect x='6' y='6' width='12' height='12' rx='1'/>",
    "<path d='M12 5.5l7 12.5H5z'/>",
    "<path d='M12 3l8.5 4.5v9L12 21l-8.5-4.5v-9z'/><path d='M3.5 7.5L12 12l8.5-4.5'/><path "
    "d='M12 12v9'/><path d='M7.8 5.3l8.5 4.6'/>",
    "<path d='M4 7h16'/><path d='M10 11v6'/><path d='M14 11v6'/><path d='M6 7l1 12a2 2 0 0 0 2 "
    "2h6a2 2 0 0 0 2-2l1-12'/><path d='M9 7V4h6v3'/>",
    "<g transform='rotate(40 12 12)'><path d='M11 13C10.4 11.6 9.6 10.2 8.6 10.4C7.4 10.6 7.6 "
    "12.6 7.9 14.2C8.1 15.4 6.6 16.6 6.7 19C6.8 21.6 9.2 23.4 12 23.4S17.3 21.8 17.3 19.2C17.3 "
    "16.8 15.9 15.8 16.1 14.6C16.3 13.4 16.6 11.9 15.6 11.6C14.6 11.3 13.6 12.4 13 13.2M11 "
    "13V6.5M13 13.2V6.5M11 6.5V1.7Q11 1 11.7 1.1L13.3 1.6Q14 1.9 13.8 2.6L13 6.5M11 2.6H9.8M11 "
    "4H9.8M11 5.4H9.8M10.2 16.2h3.6M10.2 18.4h3.6'/></g>",
    "<ellipse cx='12' cy='9' rx='8' ry='3'/><path d='M4 9v7c0 1.7 3.6 3 8 3s8-1.3 "
    "8-3V9'/><path d='M3 2l7 6'/><path d='M21 2l-7 6'/>",
    "<path d='M4 8h3l2-3h6l2 3h3v11H4z'/><circle cx='12' cy='13' r='3.5'/>",
    "<path d='M6 6l12 12'/><path d='M18 6L6 18'/>",
    "<path d='M7 15l5-5 5 5'/>",
    "<path d='M4 20h4L19 9l-4-4L4 16z'/><path d='M13.5 6.5l4 4'/>",
    "<path d='M9 4h6l-1 6 3 3v2H7v-2l3-3z'/><path d='M12 15v6'/>",
    "<circle cx='12' cy='12' r='9'/><path d='M12 11v6'/><path d='M12 7.5v.5'/>",
    "<path d='M12 5v14'/><path d='M5 12h14'/>",
    "<circle cx='12' cy='12' r='9'/><path d='M12 7v5l3 2'/>",
    "<path d='M12 3c1 3 4 5 5 8a5.5 5.5 0 1 1-11 1c0-2 1-3.5 2-4.5 0 2 1 3 2 3-1-3 1-5.5 "
    "2-7.5z'/>",
    "<path d='M9 6l6 6-6 6'/>",
    "<path d='M15 6l-6 6 6 6'/>",
    "<rect x='9' y='2' width='6' height='12' rx='3'/><path d='M5 10v1a7 7 0 0 0 14 0v-1'/><path "
    "d='M12 18v4'/><path d='M8 22h8'/>",
};

// The trailing space separates the namespace from the viewBox attribute that each document appends
// directly.
constexpr const char* kSvgNamespace = "<svg xmlns='http://www.w3.org/2000/svg' ";

// The caches, the rasteriser and the stage picture's slot: the kit's own process-wide state.
struct IconKey {
  int32_t icon;
  // Final size in screen pixels, so a change of UI scale leads to a new texture rather than a
  // stretched one.
  int32_t pixels;
  // Stroke width in hundredths, as made by StrokeKey; an integer avoids comparing floats in the
  // key.
  int32_t stroke;
  bool filled;
  bool operator<(const IconKey& o) const {
    // All four fields take part; leaving one out would let two different looks share a texture.
    return std::tie(icon, pixels, stroke, filled) < std::tie(o.icon, o.pixels, o.stroke, o.filled);
  }
};

// The caches grow with each new key and drop entries only in ReleaseTextures.
struct Pictures {
  std::map<IconKey, TextureRecord> icons;
  std::map<std::pair<std::string, int32_t>, TextureRecord> svgs;
  std::map<std::tuple<std::string, int32_t, int32_t>, TextureRecord> path_icons;
  // Created by the first RasterizeSvg call and reused from then on; ReleaseTextures leaves it in
  // place because it holds no texture.
  NSVGrasterizer* rasterizer = nullptr;
  TextureRecord stage;
  // Steady-clock time of the last backdrop rasterising, used to space out redraws during a resize.
  int64_t stage_time_ns = 0;
  // The picture's own size as read from its SVG, not the size it is drawn at.
  float stage_width = 0;
  float stage_height = 0;
  bool stage_size_read = false;
  size_t stage_rasterizations = 0;
};

Pictures& ThePictures() {
  static Pictures pictures;
  return pictures;
}

float Snap(float v) { return std::floor(v + 0.5f); }
ImVec2 Snap(ImVec2 v) { return {Snap(v.x), Snap(v.y)}; }

// A size of 18 at scale 1.25 is 22.5 and becomes 23. The minimum of 1 keeps a tiny icon from
// asking for an empty texture, which RasterizeSvg refuses.
int32_t PixelSize(float size) {
  return std::max(static_cast<int32_t>(std::floor(size * Scale() + 0.5f)), 1);
}

// Adding a half rounds to the nearest hundredth: 2.2 becomes 220. Strokes that round to the same
// hundredth share the texture of whichever was drawn first.
int32_t StrokeKey(float stroke) { return static_cast<int32_t>(stroke * 100 + 0.5f); }

// Drawn in white, so that the tint given when drawing becomes the icon's colour and one texture
// serves all colours. Only the short header goes through the fixed buffer; the body is appended to
// the string and may have any length.
std::string StrokedDocument(std::string_view body, float stroke) {
  char header[256];
  std::snprintf(header, sizeof header,
                "%sviewBox='0 0 24 24' fill='none' stroke='#FFFFFF' stroke-width='%g' "
                "stroke-linecap='round' stroke-linejoin='round'>",
                kSvgNamespace, static_cast<double>(stroke));
  std::string document = header;
  document += body;
  document += "</svg>";
  return document;
}

// Closed shapes are filled and strokes are off, so a body made only of open lines shows little or
// nothing this way.
std::string FilledDocument(std::string_view body) {
  std::string document = kSvgNamespace;
  document += "viewBox='0 0 24 24' fill='#FFFFFF' stroke='none'>";
  document += body;
  document += "</svg>";
  return document;
}

void AddImage(const TextureRecord& record, ImVec2 min, ImVec2 max, uint32_t tint) {
  // A picture that could not be made has a null texture; it is left out without disturbing the
  // rest of the frame.
  if (!record.texture) return;
  ImGui::GetWindowDrawList()->AddImage(ImTextureRef(record.texture), min, max, {0, 0}, {1, 1},
                                       tint);
}

// A steady clock does not jump when the system time is changed, so the difference of two readings
// is a true interval.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string_view IconBody(Icon icon) {
  if (icon <= 0 || icon >= 44) return {};
  return kIconBodies[icon];
}

// Counts cache entries, including those whose rasterising failed; the backdrop is not among them.
size_t CachedTextureCount() {
  const Pictures& p = ThePictures();
  return p.icons.size() + p.svgs.size() + p.path_icons.size();
}

size_t StageRasterizations() { return ThePictures().stage_rasterizations; }

// Takes the text by value because nanosvg writes into the buffer it parses. The scale maps SVG
// units to pixels and the translation is in pixels. Any failure before the texture is created
// returns an empty record.
TextureRecord RasterizeSvg(std::string svg, int width, int height, float scale, float translate_x,
                           float translate_y) {
  if (width <= 0 || height <= 0) return {};
  Pictures& pictures = ThePictures();
  // Made on first use; if creation fails the pointer stays null and a later call tries again.
  if (!pictures.rasterizer) {
    pictures.rasterizer = nsvgCreateRasterizer();
    if (!pictures.rasterizer) return {};
    pictures.rasterizer->tessTol = 0.25f;
    pictures.rasterizer->distTol = 0.01f;
  }
  NSVGimage* image = nsvgParse(svg.data(), "px", 96.0f);
  // nanosvg takes any text; one that gave neither a shape nor a size is no SVG.
  if (image && !image->shapes && !(image->width > 0 && image->height > 0)) {
    nsvgDelete(image);
    image = nullptr;
  }
  if (!image) return {};
  // Four bytes per pixel, starting fully transparent. The cast comes first so that the product is
  // computed in size_t and not in int.
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4, 0);
  nsvgRasterize(pictures.rasterizer, image, translate_x, translate_y, scale, pixels.data(), width,
                height, width * 4);
  nsvgDelete(image);
  TextureRecord record;
  // The pixel buffer lives only until this function returns.
  record.texture = CreateTexture(pixels.data(), width, height);
  record.width = width;
  record.height = height;
  return record;
}

// Finds or makes the texture for this exact look, then draws it one texel per pixel. The colour is
// not part of the key because it is applied as a tint.
void DrawIcon(Icon icon, ImVec2 position, float size, uint32_t colour, float stroke, bool filled) {
  if (icon <= 0 || icon >= 44) return;
  const int32_t p = PixelSize(size);
  const IconKey key{icon, p, StrokeKey(stroke), filled};
  auto& icons = ThePictures().icons;
  auto it = icons.find(key);
  if (it == icons.end()) {
    std::string document =
        filled ? FilledDocument(kIconBodies[icon]) : StrokedDocument(kIconBodies[icon], stroke);
    // A failed result is stored as well, so a broken icon costs one attempt and not one per frame.
    // The scale maps the 24-unit box to the texture: 48 pixels give 2.
    it = icons.emplace(key, RasterizeSvg(std::move(document), p, p, static_cast<float>(p) / 24.0f))
             .first;
  }
  // Only the corner needs snapping: the size is already whole, so the texture falls exactly on the
  // pixel grid and stays sharp.
  const ImVec2 min = Snap(position);
  AddImage(it->second, min, {min.x + static_cast<float>(p), min.y + static_cast<float>(p)}, colour);
}

// The key stands for the body, which is read only when the texture is made. Passing another body
// under a known key, with the same size and stroke, keeps showing the first picture.
void DrawPathIcon(std::string_view key, std::string_view body, ImVec2 position, float size,
                  uint32_t colour, float stroke) {
  const int32_t p = PixelSize(size);
  auto& cache = ThePictures().path_icons;
  auto cache_key = std::make_tuple(std::string(key), p, StrokeKey(stroke));
  auto it = cache.find(cache_key);
  if (it == cache.end()) {
    it = cache
             .emplace(std::move(cache_key), RasterizeSvg(StrokedDocument(body, stroke), p, p,
                                                         static_cast<float>(p) / 24.0f))
             .first;
  }
  const ImVec2 min = Snap(position);
  AddImage(it->second, min, {min.x + static_cast<float>(p), min.y + static_cast<float>(p)}, colour);
}

// For bodies that bring their own colours: the document sets no fill or stroke and the texture is
// drawn untinted. The rectangle is in screen pixels, so the UI scale is not applied. As with
// DrawPathIcon, the key must identify the body.
void DrawSvg(std::string_view key, std::string_view body, float view_box, const ImRect& rect,
             bool as_circle) {
  // The picture is a square with the shorter side as its length. A rectangle of 40 by 30 gives 30
  // by 30, placed at the top left corner.
  const int32_t p = std::max(
      static_cast<int32_t>(std::floor(std::min(rect.GetWidth(), rect.GetHeight()) + 0.5f)), 1);
  auto& cache = ThePictures().svgs;
  auto cache_key = std::make_pair(std::string(key), p);
  auto it = cache.find(cache_key);
  if (it == cache.end()) {
    char header[160];
    std::snprintf(header, sizeof header, "%sviewBox='0 0 %g %g'>", kSvgNamespace,
                  static_cast<double>(view_box), static_cast<double>(view_box));
    std::string document = header;
    document += body;
    document += "</svg>";
    // The view box must not be zero, since the scale divides by it: 48 pixels for a view box of 24
    // give 2.
    it = cache
             .emplace(std::move(cache_key),
                      RasterizeSvg(std::move(document), p, p, static_cast<float>(p) / view_box))
             .first;
  }
  DrawTexture(
      it->second.texture,
      ImRect(rect.Min, {rect.Min.x + static_cast<float>(p), rect.Min.y + static_cast<float>(p)}),
      as_circle);
}

void DrawTexture(ImTextureID texture, const ImRect& rect, bool as_circle) {
  if (!texture) return;
  const ImVec2 min = Snap(rect.Min);
  const ImVec2 max = Snap(rect.Max);
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (as_circle) {
    list->AddImageRounded(ImTextureRef(texture), min, max, {0, 0}, {1, 1}, 0xFFFFFFFF,
                          (max.x - min.x) / 2, ImDrawFlags_RoundCornersAll);
  } else {
    list->AddImage(ImTextureRef(texture), min, max, {0, 0}, {1, 1}, 0xFFFFFFFF);
  }
}

// The rounding is a design length and is scaled here, unlike the rectangle.
void DrawTextureRounded(ImTextureID texture, const ImRect& rect, float rounding) {
  if (!texture) return;
  ImGui::GetWindowDrawList()->AddImageRounded(ImTextureRef(texture), Snap(rect.Min), Snap(rect.Max),
                                              {0, 0}, {1, 1}, 0xFFFFFFFF, rounding * Scale(),
                                              ImDrawFlags_RoundCornersAll);
}

// Fills the rectangle with the backdrop, cropping what does not fit. The picture number is
// ignored, and all calls share one texture slot made for one size.
void DrawBackdropPicture(int /*picture*/, const ImRect& rect, ImVec2 alignment, float rounding,
                         ImDrawFlags flags) {
  const ImVec2 min = Snap(rect.Min);
  const ImVec2 max = Snap(rect.Max);
  // Measured between the snapped edges, so the texture has exactly as many pixels as the area it
  // covers.
  const int w = static_cast<int>(max.x - min.x);
  const int h = static_cast<int>(max.y - min.y);
  if (w < 1 || h < 1) return;
  Pictures& pictures = ThePictures();
  // Only the size is compared. A different alignment alone does not redraw the picture; it counts
  // the next time the size changes.
  if (pictures.stage.width != w || pictures.stage.height != h) {
    const int64_t now = SteadyNs();
    // While a window is being resized the size changes almost every frame, and rasterising each
    // time would be slow. A redraw therefore waits until more than 100 ms have passed since the
    // last one, and the old texture is stretched meanwhile. With no texture there is nothing to
    // show, so no wait applies.
    if (!pictures.stage.texture || now - pictures.stage_time_ns > 100'000'000) {
      ReleaseTexture(pictures.stage.texture);
      pictures.stage = {};
      const ResourceData resource = LoadResourceData(213);
      // Copied by length because resource data need not end in a zero byte, while the parser needs
      // terminated text.
      const std::string text =
          resource.data ? std::string(static_cast<const char*>(resource.data), resource.size)
                        : std::string();
      // The natural size is read once and kept, since it does not depend on the area; later
      // redraws skip this extra parse.
      if (!pictures.stage_size_read) {
        // Parsing alters its buffer, and the intact text is still needed for the rasterising
        // below.
        std::string copy = text;
        if (NSVGimage* image = nsvgParse(copy.data(), "px", 96.0f)) {
          pictures.stage_width = image->width;
          pictures.stage_height = image->height;
          pictures.stage_size_read = true;
          nsvgDelete(image);
        }
      }
      if (!pictures.stage_size_read || pictures.stage_width <= 0 || pictures.stage_height <= 0) {
        // The slot is empty at this point, so the next call tries again.
        return;
      }
      // The larger ratio covers the whole area. A picture of 1600 by 900 in 800 by 600 has ratios
      // 0.5 and 0.667; 0.667 fills the height and makes the width about 1067.
      const float k = std::max(static_cast<float>(w) / pictures.stage_width,
                               static_cast<float>(h) / pictures.stage_height);
      // Spreads the overhang. In that example 800 - 1067 is -267: an alignment of 0 keeps the left
      // edge, 1 the right edge, and 0.5 shifts by about -133 to centre the picture.
      const float tx = (static_cast<float>(w) - pictures.stage_width * k) * alignment.x;
      const float ty = (static_cast<float>(h) - pictures.stage_height * k) * alignment.y;
      pictures.stage = RasterizeSvg(text, w, h, k, tx, ty);
      ++pictures.stage_rasterizations;
      // Set even if rasterising failed, but without a texture the wait above does not apply.
      pictures.stage_time_ns = now;
    }
  }
  if (!pictures.stage.texture) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (rounding > 0) {
    // The flags choose which corners are rounded, for a backdrop that meets other panels on some
    // sides.
    list->AddImageRounded(ImTextureRef(pictures.stage.texture), min, max, {0, 0}, {1, 1},
                          0xFFFFFFFF, rounding * Scale(), flags);
  } else {
    list->AddImage(ImTextureRef(pictures.stage.texture), min, max, {0, 0}, {1, 1}, 0xFFFFFFFF);
  }
}

// Frees the textures and then forgets the records, so no later draw can use a released handle.
// Clearing the backdrop's record also resets its size, which makes the next call rasterise at
// once. The picture's natural size is kept because it holds no texture.
void ReleaseTextures() {
  Pictures& pictures = ThePictures();
  for (auto& [key, record] : pictures.icons) ReleaseTexture(record.texture);
  for (auto& [key, record] : pictures.svgs) ReleaseTexture(record.texture);
  for (auto& [key, record] : pictures.path_icons) ReleaseTexture(record.texture);
  pictures.icons.clear();
  pictures.svgs.clear();
  pictures.path_icons.clear();
  ReleaseTexture(pictures.stage.texture);
  pictures.stage = {};
}

}  // namespace launcher::ui
