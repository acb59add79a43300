// The title's patch of its 2D layer's motion for frame generation: the note highway's quads
// (one draw key) define how a height of this frame maps to the height the same content had in
// the previous frame, and how wide the highway is there; the points of the highway's overlay
// (another key) are moved along with it.

#include <algorithm>
#include <array>
#include <vector>

#include "src/title_hooks.h"

namespace {

constexpr uint64_t kReferenceQuadKey = 0x3F3BF50F2D798C23ull;
constexpr uint64_t kFollowerKey = 0x4D61655977A48B60ull;

enum Column { kCurrentY = 0, kPreviousY = 1, kLeftX = 2, kRightX = 3 };
using Row = std::array<float, 4>;

// Linear inter- and extrapolation of a column at height v over rows sorted by current y.
float Lookup(const std::vector<Row>& rows, int column, float v) {
  const size_t n = rows.size();
  size_t s = 1;
  while (s < n && v > rows[s][kCurrentY]) ++s;  // a NaN v stops at once
  if (s == n) s = n - 1;
  const Row& lo = rows[s - 1];
  const Row& hi = rows[s];
  const float t =
      lo[kCurrentY] != hi[kCurrentY] ? (v - lo[kCurrentY]) / (hi[kCurrentY] - lo[kCurrentY]) : 0.0f;
  return (hi[column] - lo[column]) * t + lo[column];
}

float MeanY(const float* p) {
  return (((0.0f + p[1] * 0.25f) + p[3] * 0.25f) + p[5] * 0.25f) + p[7] * 0.25f;
}

}  // namespace

void LarkmoorPatchOverlayMotion(dudovu_z_orovorad::OverlayMotionItem* items, uint64_t count) {
  // Lives to process exit and keeps its capacity, so a steady frame allocates nothing.
  static std::vector<Row> rows;
  rows.clear();
  for (uint64_t i = 0; i < count; ++i) {
    const auto& item = items[i];
    if (item.key != kReferenceQuadKey || item.matched != 1 || item.vertex_count != 4) continue;
    const float* c = item.current;
    const float* p = item.previous;
    const float current_y = MeanY(c);
    const float previous_y = MeanY(p);
    if (!(current_y > previous_y)) continue;
    const float left = std::min({c[0], c[2], c[4], c[6]});
    const float right = std::max({c[0], c[2], c[4], c[6]});
    if (!(right - left > 1.0f)) continue;
    rows.push_back({current_y, previous_y, left, right});
  }
  if (rows.size() < 2) return;
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a[kCurrentY] < b[kCurrentY]; });

  for (uint64_t i = 0; i < count; ++i) {
    auto& item = items[i];
    if (item.key != kFollowerKey) continue;
    for (uint32_t j = 0; j < item.vertex_count; ++j) {
      const float x = item.current[2 * j];
      const float y = item.current[2 * j + 1];
      const float y_prev = Lookup(rows, kPreviousY, y);
      const float left = Lookup(rows, kLeftX, y);
      const float width = Lookup(rows, kRightX, y) - left;
      const float u = width > 1.0f ? (x - left) / width : 0.5f;
      const float left_prev = Lookup(rows, kLeftX, y_prev);
      const float width_prev = Lookup(rows, kRightX, y_prev) - left_prev;
      item.previous[2 * j] = u * width_prev + left_prev;
      item.previous[2 * j + 1] = y_prev;
    }
  }
}
