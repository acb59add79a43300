// The launcher's monitors and the arithmetic that turns the video options into sizes: window
// sizes that fit a monitor, the resolution lines and upscaling qualities DudovuZOrovorad offers,
// an upscaler's input size, the automatic draw scale and the labels of aspect ratios. Apart
// from EnumerateMonitors every function is a pure computation on its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/monitors.h"

namespace launcher {

using Size = larkmoor::os::DisplaySize;
using Rect = larkmoor::os::DisplayRect;
using Monitor = larkmoor::os::Monitor;

// A draw scale of the runtime's own GPU path, each axis 1 to 3.
struct DrawScaleXY {
  int32_t x = 1;
  int32_t y = 1;
  bool operator==(const DrawScaleXY&) const = default;
};

// An aspect ratio with its label.
struct NamedAspect {
  const char* label;
  double ratio;
};
// "21:9" is 2.3889 (what ultra-wide screens measure), not 21/9.
inline constexpr NamedAspect kNamedAspects[] = {
    {"4:3", 4.0 / 3.0}, {"5:4", 1.25},  {"3:2", 1.5},   {"16:10", 1.6},
    {"16:9", 16.0 / 9.0}, {"21:9", 2.3889}, {"32:10", 3.2}, {"32:9", 32.0 / 9.0}};

inline constexpr double kAspect16By9 = 16.0 / 9.0;

// Every monitor, primary monitors first, never empty (see CompleteMonitorList).
std::vector<Monitor> EnumerateMonitors();
// The list of `found` with primary monitors first, the order kept otherwise; an empty list
// becomes one primary monitor of `screen` (1280 x 720 when that is unknown) at 96 DPI and 60 Hz.
std::vector<Monitor> CompleteMonitorList(std::vector<Monitor> found, Size screen);

// The window sizes offered on `monitor`: its display modes of at least 1280 x 720 that fit its
// work area with a window frame, plus 1280 x 720 and `extra` (when both are above 0), largest
// first.
std::vector<Size> WindowSizeChoices(const Monitor& monitor, Size extra);

// Sizes ordered by width, then height, largest first.
void SortLargestFirst(std::vector<Size>& sizes);

// Within one percent of 16:9.
bool Is16By9(Size size);
// The runtime's draw scale for an output of `size`: the 16:9 fit over 1280 x 720, rounded up
// from a tenth below, each axis 1 to 3.
DrawScaleXY AutoDrawScale(Size size);
// `aspect` when above 0, else the size's own, else 16:9.
double EffectiveAspect(Size size, double aspect);
// Both above 0 and within 2 % of each other.
bool SameAspect(double a, double b);
// The label of the nearest named ratio within 4 %, else the ratio as "%.2f:1".
std::string AspectName(double aspect);

// The size DudovuZOrovorad draws at for `lines` (0 = fit the output).
Size RenderSize(Size output, double aspect, int32_t lines);
// 0 (fit the output) first, then the line counts below the output's, largest first.
std::vector<int32_t> ResolutionLineChoices(Size output, double aspect, int32_t current);
// The lines an FSR 1 or NIS quality draws (quality clamped to 0..5).
int32_t QualityLines(Size output, double aspect, int32_t quality);
// The input size of an upscaler at `quality`.
Size UpscaleInputSize(int32_t scaling, Size output, double aspect, int32_t quality);
// The qualities `scaling` offers for the output (empty for bilinear).
std::vector<int32_t> QualityChoices(int32_t scaling, Size output, double aspect);
// `quality` when `scaling` offers it, else the nearest it offers.
int32_t EffectiveQuality(int32_t scaling, int32_t quality, Size output, double aspect);
// The sharpness of `step` (clamped to 0..3) in the row of `scaling`.
double SharpnessValue(int32_t scaling, int32_t step);

}  // namespace launcher
