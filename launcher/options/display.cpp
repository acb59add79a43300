/*
 * Computes the window sizes, render sizes, line counts and upscaling qualities that fit an output
 * size and aspect. MakeBase reduces both to scales over a 1280x720 picture, and the render, line
 * and quality functions start from it, so their figures agree with each other. The arithmetic runs
 * in doubles and is rounded and saturated at the end. The Settings methods at the bottom choose
 * the monitor and output size from the options and pass the latter on to AutoDrawScale.
 */
#include "launcher/options/display.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "launcher/options/options.h"

namespace launcher {

namespace {

// A double as an int32, saturating (NaN gives 0), so that no size overflows.
int32_t ToInt32(double value) {
  // Only NaN differs from itself. It has to be caught before the clamp, which would let it through
  // to a cast that is undefined for it.
  if (!(value == value)) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::clamp(value, kMin, kMax));
}

int32_t RoundHalfUp(double value) { return ToInt32(std::floor(value + 0.5)); }
// Differs from RoundHalfUp only for negative halves: -2.5 becomes -3 here and -2 there.
int32_t RoundAway(double value) { return ToInt32(std::round(value)); }

double Divisor(int32_t quality) {
  // The clamp keeps the index inside the table, which must hold at least six entries.
  return kUpscalingQualities[std::clamp(quality, 0, 5)].divisor;
}

// The quantities every line and size computation starts from.
struct Base {
  double r = 1.0;   // the aspect over 16:9
  double s = 1.0;   // the scale that fits the output
  double m = 1.0;   // the least scale with at least 1280 columns
  // Line counts at the output's own scale and at the least scale; full is never below minimum,
  // since both are at least m * 720.
  int32_t full = 720;
  int32_t minimum = 720;
};

Base MakeBase(Size output, double aspect) {
  // Written as a negated comparison so that NaN falls back to 16:9 together with zero and negative
  // aspects.
  if (!(aspect > 0.0) || !std::isfinite(aspect)) aspect = kAspect16By9;
  Base base;
  const double w = output.width;
  const double h = output.height;
  base.r = aspect / kAspect16By9;
  // An aspect within 1 % of 16:9 is treated as exactly 16:9, so small deviations do not give odd
  // sizes.
  if (std::abs(base.r - 1.0) > 0.01) {
    base.s = std::min(w / (1280.0 * base.r), h / 720.0);
  } else {
    base.s = std::min(w / 1280.0, h / 720.0);
    base.r = 1.0;
  }
  // Only aspects narrower than 16:9 raise this above 1. For 4:3, r is 0.75 and m is 1.333, so the
  // minimum is 960 lines, the height of a 1280 column picture.
  base.m = 1.0 / std::min(1.0, base.r);
  base.full = RoundHalfUp(std::max(base.m, base.s) * 720.0);
  base.minimum = RoundHalfUp(std::max(base.m, 1.0) * 720.0);
  return base;
}

bool LargerSize(const Size& a, const Size& b) {
  // Equal sizes give false, as the strict ordering of std::sort requires.
  return a.width != b.width ? a.width > b.width : a.height > b.height;
}

}  // namespace

std::vector<Monitor> EnumerateMonitors() {
  return CompleteMonitorList(larkmoor::os::QueryMonitors(), larkmoor::os::PrimaryScreenSize());
}

std::vector<Monitor> CompleteMonitorList(std::vector<Monitor> found, Size screen) {
  // The primary monitor comes first and the others keep their order.
  std::stable_partition(found.begin(), found.end(), [](const Monitor& m) { return m.primary; });
  if (found.empty()) {
    if (screen.width <= 0 || screen.height <= 0) screen = {1280, 720};
    Monitor fallback;
    fallback.primary = true;
    fallback.size = screen;
    fallback.work_area = {0, 0, screen.width, screen.height};
    found.push_back(std::move(fallback));
  }
  return found;
}

void SortLargestFirst(std::vector<Size>& sizes) {
  std::sort(sizes.begin(), sizes.end(), LargerSize);
}

std::vector<Size> WindowSizeChoices(const Monitor& monitor, Size extra) {
  const Size frame = larkmoor::os::WindowFrameSize(monitor.dpi);
  // Room for the client area once the window frame is taken off. The 64-bit start keeps the
  // subtraction from overflowing; a negative result simply admits no mode.
  const int64_t available_w =
      int64_t{monitor.work_area.right} - monitor.work_area.left - frame.width;
  const int64_t available_h =
      int64_t{monitor.work_area.bottom} - monitor.work_area.top - frame.height;
  std::vector<Size> sizes;
  for (const Size& mode : monitor.display_modes) {
    if (mode.width >= 1280 && mode.height >= 720 && mode.width <= available_w &&
        mode.height <= available_h) {
      sizes.push_back(mode);
    }
  }
  // These two are offered even when they do not fit the work area, so the list is never empty. An
  // extra size with a zero side is left out.
  for (const Size& size : {Size{1280, 720}, extra}) {
    if (size.width > 0 && size.height > 0 &&
        std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
      sizes.push_back(size);
    }
  }
  SortLargestFirst(sizes);
  return sizes;
}

bool Is16By9(Size size) {
  const int64_t w = size.width;
  const int64_t h = size.height;
  // Within 1 % in whole numbers. 1366x768 passes, as 6 * 100 is at most 12288; 1920x1200 fails, as
  // 1920 * 100 exceeds 19200.
  return std::llabs(9 * w - 16 * h) * 100 <= 16 * h;
}

DrawScaleXY AutoDrawScale(Size size) {
  const double w = size.width;
  const double h = size.height;
  double fit_w = w;
  double fit_h = 9.0 * w / 16.0;
  // Shrinks the size to the largest 16:9 picture inside it: 3440x1440 becomes 2560x1440.
  if (9.0 * w > 16.0 * h) {
    fit_w = 16.0 * h / 9.0;
    fit_h = h;
  }
  const auto axis = [](double fit, double unit) {
    // The 0.1 tolerates a slight excess over a whole step: 768 lines are 1.07 units and stay at 1,
    // while 1080 lines are 1.5 units and go up to 2.
    return std::clamp(ToInt32(std::ceil(fit / unit - 0.1)), 1, 3);
  };
  return {axis(fit_w, 1280.0), axis(fit_h, 720.0)};
}

double EffectiveAspect(Size size, double aspect) {
  if (aspect > 0.0) return aspect;
  if (size.height != 0) return static_cast<double>(size.width) / size.height;
  return kAspect16By9;
}

bool SameAspect(double a, double b) {
  // The checks for positive values also reject NaN and keep the division away from zero.
  return a > 0.0 && b > 0.0 && std::abs(a / b - 1.0) <= 0.02;
}

std::string AspectName(double aspect) {
  const NamedAspect* best = nullptr;
  double best_distance = 0.0;
  for (const NamedAspect& named : kNamedAspects) {
    const double distance = std::abs(named.ratio / aspect - 1.0);
    if (!best || distance < best_distance) {
      best = &named;
      best_distance = distance;
    }
  }
  // Needs a table with at least one entry: with none, best would still be null while the distance
  // is 0.
  if (best_distance <= 0.04) return best->label;
  return fmt::format("{:.2f}:1", aspect);
}

Size RenderSize(Size output, double aspect, int32_t lines) {
  const Base base = MakeBase(output, aspect);
  // Zero lines stands for the output's own scale. The floor m then applies to either choice: 720
  // lines at 4:3 are raised to 1280x960.
  const double l = lines > 0 ? lines / 720.0 : base.s;
  const double g = std::max(base.m, l);
  return {RoundHalfUp(1280.0 * g * base.r), RoundHalfUp(720.0 * g)};
}

std::vector<int32_t> ResolutionLineChoices(Size output, double aspect, int32_t current) {
  const Base base = MakeBase(output, aspect);
  std::vector<int32_t> lines;
  for (int32_t v : {2160, 1800, 1440, 1080, 900, 720, base.minimum, current}) {
    // The full count is left out because the 0 entry stands for it. A 2560x1440 output at 16:9
    // gives 0, 1080, 900, 720 when current adds nothing.
    if (v >= base.minimum && v < base.full &&
        std::find(lines.begin(), lines.end(), v) == lines.end()) {
      lines.push_back(v);
    }
  }
  std::sort(lines.begin(), lines.end(), std::greater<>());
  // Added after the descending sort, which would have put it last.
  lines.insert(lines.begin(), 0);
  return lines;
}

int32_t QualityLines(Size output, double aspect, int32_t quality) {
  const Base base = MakeBase(output, aspect);
  return std::max(base.minimum, RoundAway(base.full / Divisor(quality)));
}

Size UpscaleInputSize(int32_t scaling, Size output, double aspect, int32_t quality) {
  const Base base = MakeBase(output, aspect);
  // DLSS's balanced mode draws at 58 %, not at 1 / 1.7.
  const double f = scaling == kDlss && quality == 3 ? 0.58 : 1.0 / Divisor(quality);
  const double h0 = std::max(base.m, base.s);
  // The output is rounded to whole pixels before the factor applies: 1920x1080 at 0.58 gives
  // 1114x626. Unlike QualityLines, this does not raise the result to the minimum.
  return {RoundAway(std::floor(h0 * 1280.0 * base.r + 0.5) * f),
          RoundAway(std::floor(720.0 * h0 + 0.5) * f)};
}

std::vector<int32_t> QualityChoices(int32_t scaling, Size output, double aspect) {
  if (scaling == kFsr3 || scaling == kDlss) return {0, 2, 3, 4, 5};
  if (scaling != kFsr1 && scaling != kNis) return {};
  const Base base = MakeBase(output, aspect);
  std::vector<int32_t> qualities;
  int32_t previous = base.full;
  for (int32_t q = 1; q <= 5; ++q) {
    const int32_t lines = std::max(base.minimum, RoundAway(base.full / Divisor(q)));
    // Once the minimum holds the lines up, further qualities would look the same, so the list
    // ends. The first one is kept regardless, so the list is never empty.
    if (lines >= previous && !qualities.empty()) break;
    qualities.push_back(q);
    previous = lines;
  }
  return qualities;
}

int32_t EffectiveQuality(int32_t scaling, int32_t quality, Size output, double aspect) {
  const std::vector<int32_t> choices = QualityChoices(scaling, output, aspect);
  if (choices.empty() || std::find(choices.begin(), choices.end(), quality) != choices.end()) {
    return quality;
  }
  const bool spatial = scaling == kFsr1 || scaling == kNis;
  // The spatial scalers have no quality 0 and the other two no quality 1, so each takes the
  // other's first entry. Other values absent from the list go to its last entry.
  if (quality == 0) return spatial ? 1 : choices.back();
  if (quality == 1) return scaling == kFsr3 || scaling == kDlss ? 0 : choices.back();
  return choices.back();
}

double SharpnessValue(int32_t scaling, int32_t step) {
  return SharpnessRow(scaling)[std::clamp(step, 0, 3)];
}

// --- Settings ---

const Monitor& Settings::ChosenMonitor() const {
  static const Monitor kNone = CompleteMonitorList({}, {}).front();
  if (monitors.empty()) return kNone;
  // The option counts from 1, and values out of range take the nearest monitor. The empty list
  // must be handled before this, as the clamp's upper bound would lie below its lower one.
  const int64_t index = std::clamp<int64_t>(options.monitor, 1, monitors.size()) - 1;
  return monitors[static_cast<size_t>(index)];
}

Size Settings::OutputSize() const {
  if (options.display_mode == kWindowed) return {options.window_width, options.window_height};
  return ChosenMonitor().size;
}

DrawScaleXY Settings::DrawScale() const {
  // A scale set by hand goes to both axes unclamped; only 0 selects the automatic one.
  if (options.render_scale != 0) return {options.render_scale, options.render_scale};
  return AutoDrawScale(OutputSize());
}

}  // namespace launcher
