/*
 * Turns the stored options into the rows of a settings page and writes a picked value back. Each
 * builder fills the value texts, finds the index that matches the option and usually leaves an
 * on_change callback that maps an index back to the option. Those callbacks keep pointers into the
 * Settings, so it must outlive the rows and stay where it is. Building also writes: the quality
 * and internal resolution rows correct a stored choice that is no longer offered, so the order of
 * the rows on the Video page matters. After a change the rows have to be built again, because one
 * option decides which other rows exist, are locked or offer which values.
 */
#include "launcher/options/settings_rows.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_strings.h"

namespace launcher {
namespace {

// Entry n of the table, "" where it is missing.
std::string Ui(UiTexts strings, int n) {
  // The range is tested before the entry is read, and a null entry must not reach the return,
  // because a std::string cannot be built from a null pointer.
  if (n < 0 || static_cast<size_t>(n) >= strings.size() || strings[n] == nullptr) return {};
  return strings[n];
}

// If low is above high the result is low, so an empty list would give index 0; callers that go on
// to read an element check for an empty list first.
int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return std::max(low, std::min(value, high));
}

// A row of two values, On (index 0) and Off, for a flag.
SettingsRow OnOffRow(UiTexts strings, std::string id, bool* flag) {
  SettingsRow row;
  row.id = std::move(id);
  row.values = {Ui(strings, 61), Ui(strings, 60)};
  row.index = *flag ? 0 : 1;
  // Index 0 means on, the reverse of the usual 0 for false, so the flag is compared and not
  // assigned from the index.
  row.on_change = [flag](int32_t index) { *flag = index == 0; };
  return row;
}

// The two groups decide how the quality is turned into a size: spatial scalers go through
// QualityLines and RenderSize, temporal ones through UpscaleInputSize. kBilinear is in neither
// group and gets no quality row.
bool IsSpatial(int32_t scaling) { return scaling == kFsr1 || scaling == kNis; }
bool IsTemporal(int32_t scaling) { return scaling == kFsr3 || scaling == kDlss; }

// The quality names UI 94 to 99.
std::string QualityName(UiTexts strings, int32_t quality) {
  // A quality outside 0 to 5 takes the nearest name, so 7 reads entry 99 and never an unrelated
  // string.
  return Ui(strings, 94 + Clamp(quality, 0, 5));
}

SettingsRow MonitorRow(Settings& settings, UiTexts strings) {
  SettingsRow row;
  row.id = "monitor";
  row.label = Ui(strings, 23);
  row.hint = row.help = Ui(strings, 24);
  for (size_t i = 0; i < settings.monitors.size(); ++i) {
    const Monitor& monitor = settings.monitors[i];
    const std::string name = monitor.name.empty() ? Ui(strings, 23) : monitor.name;
    row.values.push_back(std::to_string(i + 1) + ": " + name + " \u2014 " + SizeText(monitor.size));
  }
  const auto count = static_cast<int32_t>(settings.monitors.size());
  // The option counts monitors from 1 and the row from 0. A stored 3 with two monitors attached is
  // clamped to 2 and shown as index 1; the option itself keeps its 3 until the row is changed.
  row.index = count > 0 ? Clamp(settings.options.monitor, 1, count) - 1 : 0;
  Settings* target = &settings;
  row.on_change = [target](int32_t index) {
    target->options.monitor = index + 1;
    // The fit runs after the new number is stored, so that it can work from the newly chosen
    // monitor.
    target->FitToMonitor();
  };
  return row;
}

SettingsRow DisplayRow(Settings& settings, UiTexts strings) {
  SettingsRow row;
  row.id = "display";
  row.label = Ui(strings, 25);
  row.hint = row.help = Ui(strings, 26);
  row.values = {Ui(strings, 27), Ui(strings, 28), Ui(strings, 29)};
  // The stored mode is the index, so the order of the values must match the mode numbers.
  row.index = settings.options.display_mode;
  Options* options = &settings.options;
  row.on_change = [options](int32_t index) { options->display_mode = index; };
  return row;
}

SettingsRow ResolutionRow(Settings& settings, UiTexts strings) {
  SettingsRow row;
  row.id = "resolution";
  row.label = Ui(strings, 30);
  row.hint = row.help = Ui(strings, 32);
  const Options& o = settings.options;
  for (size_t i = 0; i < settings.window_sizes.size(); ++i) {
    const Size size = settings.window_sizes[i];
    row.values.push_back(SizeText(size));
    // A stored size that is not in the list matches nothing and leaves the index at its initial
    // value; the option is not changed here.
    if (size.width == o.window_width && size.height == o.window_height) {
      row.index = static_cast<int32_t>(i);
    }
  }
  // Outside windowed mode the window size has no say, so the row shows the chosen monitor's size
  // instead. The list stays filled, but ValueText returns the locked text.
  if (o.display_mode != kWindowed) {
    row.locked = true;
    row.locked_text =
        FormatText(Ui(strings, 392), {SizeText(settings.ChosenMonitor().size)}, kLabelBytes);
    row.hint = Ui(strings, 393);
    row.help = Ui(strings, 31);
  }
  Settings* target = &settings;
  row.on_change = [target](int32_t index) {
    // This callback reads the list as it is when called, where other rows keep a copy, so the
    // check also covers a list that has become shorter since the row was built.
    if (index < 0 || static_cast<size_t>(index) >= target->window_sizes.size()) return;
    target->options.window_width = target->window_sizes[index].width;
    target->options.window_height = target->window_sizes[index].height;
  };
  return row;
}

SettingsRow FormatRow(Settings& settings, UiTexts strings, double screen_aspect,
                      double effective_aspect) {
  SettingsRow row;
  row.id = "format";
  row.label = Ui(strings, 33);
  row.help = Ui(strings, 34);
  Options* options = &settings.options;
  // Without this renderer the format is fixed: the row leaves with no values and no callback, and
  // SteppedIndex then returns the index unchanged.
  if (!options->dudovu_z_orovorad) {
    row.locked = true;
    row.locked_text = "16:9";
    row.hint = Ui(strings, 36);
    return row;
  }
  std::vector<double> ratios;
  auto add = [&ratios](double ratio) {
    // Written as a negation so that NaN is refused along with zero and negative ratios; a NaN
    // would also break the ordering that the sort relies on.
    if (!(ratio > 0)) return;
    for (double known : ratios) {
      if (SameAspect(known, ratio)) return;
    }
    ratios.push_back(ratio);
  };
  // The first of two equal ratios is kept, so the screen's own goes in first. A stored ratio that
  // matches none of the fixed ones gets its own entry, which lets the row show it as selected.
  add(screen_aspect);
  add(kAspect16By9);
  add(2.3889);
  add(32.0 / 9.0);
  if (options->aspect > 0) add(options->aspect);
  std::sort(ratios.begin(), ratios.end());

  std::vector<double> stored;
  for (size_t i = 0; i < ratios.size(); ++i) {
    const double ratio = ratios[i];
    const bool screen = SameAspect(ratio, screen_aspect);
    row.values.push_back(AspectName(ratio));
    row.value_hints.push_back(screen                  ? Ui(strings, 37)
                              : ratio > screen_aspect ? Ui(strings, 39)
                                                      : Ui(strings, 38));
    row.badges.push_back(screen ? Ui(strings, 40) : std::string());
    row.badge_accents.push_back(screen);
    // The screen's ratio is stored as 0, which EffectiveAspect resolves from the output, so the
    // format follows a later change of monitor. On a screen of 1.6 with no stored ratio the
    // entries are 1.6, 16:9, 2.3889 and 32:9; index 0 stores 0 and index 2 stores 2.3889.
    stored.push_back(screen ? 0.0 : ratio);
    if (SameAspect(ratio, effective_aspect)) row.index = static_cast<int32_t>(i);
  }
  row.on_change = [options, stored](int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) < stored.size()) options->aspect = stored[index];
  };
  return row;
}

SettingsRow ScalingRow(Settings& settings, UiTexts strings, Size output, double aspect) {
  SettingsRow row;
  row.id = "scaling";
  row.label = Ui(strings, 83);
  row.hint = Ui(strings, 84);
  row.help = Ui(strings, 85);
  row.values = {Ui(strings, 86), "AMD FSR 1", "NVIDIA NIS", "AMD FSR 3.1", "NVIDIA DLSS"};
  row.value_hints = {Ui(strings, 87), Ui(strings, 88), Ui(strings, 89), Ui(strings, 90),
                     Ui(strings, 91)};
  Options* options = &settings.options;
  // The index is the scaling number itself, so the values and their hints must stay in the order
  // of the scaling constants.
  row.index = options->scaling;
  row.on_change = [options, output, aspect](int32_t index) {
    const int32_t old_scaling = options->scaling;
    const int32_t new_scaling = index;
    options->scaling = new_scaling;
    // Sharpness moves along only when the spatial group is entered or left. From bilinear with
    // sharpness 0, choosing FSR 1 sets 2, going on to NIS keeps 2, and returning to bilinear sets
    // 0. Levels 1 and 3 are left alone in both directions.
    if (IsSpatial(new_scaling) && !IsSpatial(old_scaling)) {
      if (options->sharpness == 0) options->sharpness = 2;
    } else if (!IsSpatial(new_scaling) && IsSpatial(old_scaling)) {
      if (options->sharpness == 2) options->sharpness = 0;
    }
    // Coming from a scaler that is not temporal, the quality starts at 0, the native one; between
    // two temporal scalers the current quality is kept. EffectiveQuality then settles it for the
    // new scaler, output and aspect.
    const int32_t start =
        IsTemporal(new_scaling) && !IsTemporal(old_scaling) ? 0 : options->upscaling_quality;
    options->upscaling_quality = EffectiveQuality(new_scaling, start, output, aspect);
  };
  return row;
}

SettingsRow QualityRow(Settings& settings, UiTexts strings, Size output, double aspect) {
  Options* options = &settings.options;
  // The corrected quality is written to the options while the row is built, because InternalRow
  // computes its locked size from the same field later in the same pass.
  options->upscaling_quality =
      EffectiveQuality(options->scaling, options->upscaling_quality, output, aspect);
  SettingsRow row;
  row.id = "quality";
  row.label = Ui(strings, 92);
  row.help = Ui(strings, 93);
  const std::vector<int32_t> qualities = QualityChoices(options->scaling, output, aspect);
  const bool temporal = IsTemporal(options->scaling);
  for (size_t i = 0; i < qualities.size(); ++i) {
    const int32_t quality = qualities[i];
    std::string value = QualityName(strings, quality);
    std::string hint;
    std::string badge;
    if (temporal) {
      // Quality 0 of a temporal scaler renders at native size, so it gets the name of that mode
      // and a fixed hint instead of an input size, and no badge.
      if (quality == 0) {
        value += options->scaling == kDlss ? " \u00b7 DLAA" : " \u00b7 Native AA";
        hint = Ui(strings, 101);
      } else {
        hint = FormatText(Ui(strings, 100),
                          {SizeText(UpscaleInputSize(options->scaling, output, aspect, quality))},
                          kLabelBytes);
        badge = Ui(strings, 57);
      }
    } else {
      hint =
          FormatText(Ui(strings, 100),
                     {SizeText(RenderSize(output, aspect, QualityLines(output, aspect, quality)))},
                     kLabelBytes);
    }
    row.values.push_back(std::move(value));
    row.value_hints.push_back(std::move(hint));
    row.badges.push_back(std::move(badge));
    row.badge_accents.push_back(false);
    if (quality == options->upscaling_quality) row.index = static_cast<int32_t>(i);
  }
  // The index is a position in the offered list, not the quality number: with qualities 0, 2 and 3
  // on offer, index 1 stores 2. The list is copied so that it still matches the values shown.
  row.on_change = [options, qualities](int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) < qualities.size()) {
      options->upscaling_quality = qualities[index];
    }
  };
  return row;
}

SettingsRow InternalRow(Settings& settings, UiTexts strings, Size output, double aspect) {
  Options* options = &settings.options;
  SettingsRow row;
  row.id = "internal";
  row.label = Ui(strings, 41);
  // Here the option is a whole multiple of 1280 × 720 and equals the index: 0 is automatic,
  // labelled with the scale worked out for this output, and 2 reads 2560 × 1440 (2×).
  if (!options->dudovu_z_orovorad) {
    row.hint = row.help = FormatText(Ui(strings, 43), {1280, 720}, kLabelBytes);
    row.values.push_back(Ui(strings, 44) + " (" + XenosScaleText(strings, AutoDrawScale(output)) +
                         ")");
    for (int32_t scale = 1; scale <= 3; ++scale) {
      row.values.push_back(XenosScaleText(strings, {scale, scale}));
    }
    row.index = options->render_scale;
    row.on_change = [options](int32_t index) { options->render_scale = Clamp(index, 0, 3); };
    return row;
  }
  row.hint = row.help = Ui(strings, 42);
  // With a spatial or temporal scaler the quality already determines the internal size. The row
  // only reports that size, has no callback, and leaves resolution_lines untouched for a later
  // return to bilinear.
  if (IsSpatial(options->scaling)) {
    row.locked = true;
    row.locked_text = SizeText(
        RenderSize(output, aspect, QualityLines(output, aspect, options->upscaling_quality)));
    row.hint = Ui(strings, 102);
    return row;
  }
  if (IsTemporal(options->scaling)) {
    row.locked = true;
    row.locked_text =
        SizeText(UpscaleInputSize(options->scaling, output, aspect, options->upscaling_quality));
    row.hint = Ui(strings, 103);
    row.help = Ui(strings, 104);
    return row;
  }
  const std::vector<int32_t> lines =
      ResolutionLineChoices(output, aspect, options->resolution_lines);
  // A line count that this output and aspect do not offer falls back to 0, the automatic choice.
  // This happens before the loop so that the loop can find the index.
  if (std::find(lines.begin(), lines.end(), options->resolution_lines) == lines.end()) {
    options->resolution_lines = 0;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const Size size = RenderSize(output, aspect, lines[i]);
    if (lines[i] == 0) {
      row.values.push_back(Ui(strings, 44) + " (" + SizeText(size) + ")");
    } else if (size == Size{1280, 720}) {
      row.values.push_back(SizeText(size) + " " + Ui(strings, 45));
    } else {
      row.values.push_back(SizeText(size));
    }
    if (lines[i] == options->resolution_lines) row.index = static_cast<int32_t>(i);
  }
  row.on_change = [options, lines](int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) < lines.size()) {
      options->resolution_lines = lines[index];
    }
  };
  return row;
}

SettingsRow SharpnessRow(Settings& settings, UiTexts strings) {
  SettingsRow row;
  row.id = "sharpness";
  row.label = Ui(strings, 106);
  row.hint = Ui(strings, 107);
  row.help = Ui(strings, 108);
  row.values = {Ui(strings, 109), Ui(strings, 110), Ui(strings, 111), Ui(strings, 112)};
  Options* options = &settings.options;
  row.index = Clamp(options->sharpness, 0, 3);
  row.on_change = [options](int32_t index) { options->sharpness = index; };
  return row;
}

}  // namespace

// The index may lie outside the list, since several builders copy the option unchecked. The text
// is then that of the nearest end, while an empty list gives an empty text.
std::string SettingsRow::ValueText() const {
  if (locked) return locked_text;
  if (values.empty()) return {};
  return values[Clamp(index, 0, static_cast<int32_t>(values.size()) - 1)];
}

std::string SettingsRow::BadgeText() const {
  if (locked || badges.empty()) return {};
  return badges[Clamp(index, 0, static_cast<int32_t>(badges.size()) - 1)];
}

// Hints per value take precedence over the row's single hint. Unlike the value and the badge, the
// hint ignores the lock, so a locked row with value hints still shows the one for its index.
std::string SettingsRow::HintText() const {
  if (value_hints.empty()) return hint;
  return value_hints[Clamp(index, 0, static_cast<int32_t>(value_hints.size()) - 1)];
}

// Only computes the neighbour, wrapping at both ends; the row is not changed. The double modulo
// brings a negative or too large index into the list first: with 3 values, index 7 counts as 1 and
// steps right to 2, and index 0 steps left to (3 + 0 - 1) % 3 = 2. A direction of 0 steps right.
int32_t SettingsRow::SteppedIndex(int32_t direction) const {
  const auto count = static_cast<int32_t>(values.size());
  if (count == 0) return index;
  const int32_t from = ((index % count) + count) % count;
  return (count + from + (direction < 0 ? -1 : 1)) % count;
}

std::string SizeText(Size size) {
  return std::to_string(size.width) + " \u00d7 " + std::to_string(size.height);
}

std::string XenosScaleText(UiTexts strings, DrawScaleXY scale) {
  std::string text = SizeText({1280 * scale.x, 720 * scale.y});
  if (scale.x == 1 && scale.y == 1) return text + " " + Ui(strings, 45);
  // The factor shown is the horizontal one; a different vertical scale shows only in the pixel
  // size before it.
  return text + " (" + std::to_string(scale.x) + "\u00d7)";
}

std::vector<SettingsRow> VideoRows(Settings& settings, UiTexts strings) {
  const Size output = settings.OutputSize();
  // A ratio of 0 asks for the output's own aspect; the second call applies the stored format. Both
  // are computed once, so the rows of this pass agree on them.
  const double screen_aspect = EffectiveAspect(output, 0);
  const double effective_aspect = EffectiveAspect(output, settings.options.aspect);
  const bool own_renderer = settings.options.dudovu_z_orovorad;
  std::vector<SettingsRow> rows;
  rows.push_back(MonitorRow(settings, strings));
  rows.push_back(DisplayRow(settings, strings));
  rows.push_back(ResolutionRow(settings, strings));
  rows.push_back(FormatRow(settings, strings, screen_aspect, effective_aspect));
  if (own_renderer) {
    rows.push_back(ScalingRow(settings, strings, output, effective_aspect));
    // The quality row must be built before the internal resolution row, which reads the quality it
    // may have corrected.
    if (settings.options.scaling != kBilinear) {
      rows.push_back(QualityRow(settings, strings, output, effective_aspect));
    }
  }
  rows.push_back(InternalRow(settings, strings, output, effective_aspect));
  if (own_renderer) rows.push_back(SharpnessRow(settings, strings));
  return rows;
}

std::vector<SettingsRow> GraphicsRows(Settings& settings, UiTexts strings) {
  Options* options = &settings.options;
  const bool vulkan_found = settings.vulkan_found;
  std::vector<SettingsRow> rows;

  SettingsRow renderer;
  renderer.id = "renderer";
  renderer.label = Ui(strings, 396);
  renderer.values = {"DudovuZOrovorad", "Xenos"};
  renderer.value_hints = {Ui(strings, 397), Ui(strings, 398)};
  renderer.badges = {Ui(strings, 47), ""};
  renderer.badge_accents = {true, false};
  renderer.help = Ui(strings, vulkan_found ? 48 : 49) + " " + Ui(strings, 50);
  renderer.index = options->dudovu_z_orovorad ? 0 : 1;
  renderer.on_change = [options](int32_t index) { options->dudovu_z_orovorad = index == 0; };
  // The lock overrides the text only: the index still follows the stored flag, and with it the
  // value hint.
  if (!vulkan_found) {
    renderer.locked = true;
    renderer.locked_text = "Xenos";
  }
  rows.push_back(std::move(renderer));

  SettingsRow fps;
  fps.id = "fps";
  fps.label = Ui(strings, 51);
  fps.hint = fps.help = Ui(strings, 52);
  // The rates depend on the chosen monitor, so the list can change with a setting on the Video
  // page. Each choice has a number to show and a separate value to store, and the callback copies
  // the list to map one to the other.
  const std::vector<FrameRateChoice> rates =
      FrameRateChoices(settings.ChosenMonitor(), options->any_frame_rate);
  for (size_t i = 0; i < rates.size(); ++i) {
    fps.values.push_back(std::to_string(rates[i].shown) + " FPS");
    fps.badges.push_back(rates[i].shown > 60 ? Ui(strings, 57) : std::string());
    fps.badge_accents.push_back(false);
    if (rates[i].frame_rate == options->frame_rate) fps.index = static_cast<int32_t>(i);
  }
  fps.on_change = [options, rates](int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) < rates.size()) {
      options->frame_rate = rates[index].frame_rate;
    }
  };
  rows.push_back(std::move(fps));

  SettingsRow vsync = OnOffRow(strings, "vsync", &options->vsync);
  vsync.label = Ui(strings, 68);
  vsync.hint = Ui(strings, 69);
  vsync.help = Ui(strings, 70);
  rows.push_back(std::move(vsync));

  if (options->dudovu_z_orovorad) {
    SettingsRow aa;
    aa.id = "aa";
    aa.label = Ui(strings, 53);
    aa.hint = aa.help = Ui(strings, 54);
    aa.values = {"SMAA", "FXAA", Ui(strings, 56)};
    aa.index = Clamp(options->antialiasing, 0, 2);
    aa.on_change = [options](int32_t index) { options->antialiasing = index; };
    // A temporal scaler takes the place of antialiasing here. The stored choice is not
    // overwritten, so it shows again once another scaler is picked.
    if (IsTemporal(options->scaling)) {
      aa.locked = true;
      aa.locked_text = options->scaling == kFsr3 ? "AMD FSR 3.1" : "NVIDIA DLSS";
      aa.hint = Ui(strings, 105);
    }
    rows.push_back(std::move(aa));
  }

  // Maps an index to the stored code; 16× is index 4 and code 5. Code 1 has no entry.
  static constexpr int32_t kAnisotropicCodes[] = {0, 2, 3, 4, 5};
  SettingsRow anisotropic;
  anisotropic.id = "anisotropic";
  anisotropic.label = Ui(strings, 58);
  anisotropic.hint = anisotropic.help = Ui(strings, 59);
  anisotropic.values = {Ui(strings, 60), "2\u00d7", "4\u00d7", "8\u00d7", "16\u00d7"};
  // Stays at 5, one past the end, when the stored code is not listed. ValueText then shows the
  // last value, while SteppedIndex counts 5 as 0, so a step right gives index 1 and a step left
  // index 4.
  anisotropic.index = 5;
  for (int32_t i = 0; i < 5; ++i) {
    if (kAnisotropicCodes[i] == options->anisotropic_override) anisotropic.index = i;
  }
  anisotropic.on_change = [options](int32_t index) {
    options->anisotropic_override = kAnisotropicCodes[Clamp(index, 0, 4)];
  };
  rows.push_back(std::move(anisotropic));

  if (!options->dudovu_z_orovorad) {
    SettingsRow api;
    api.id = "api";
    api.label = Ui(strings, 46);
    api.hint = api.help = Ui(strings, 67);
    api.values = {"DirectX 12"};
    if (vulkan_found) api.values.push_back("Vulkan");
    // A stored Vulkan choice gives index 1 even when Vulkan was not found and the list has one
    // entry; ValueText then clamps to DirectX 12, and the callback stores true only if Vulkan was
    // found.
    api.index = options->vulkan ? 1 : 0;
    api.on_change = [options, vulkan_found](int32_t index) {
      options->vulkan = index == 1 && vulkan_found;
    };
    rows.push_back(std::move(api));
  }
  return rows;
}

std::vector<SettingsRow> GameRows(Settings& settings, UiTexts strings,
                                  std::string_view debug_keys) {
  Options* options = &settings.options;
  std::vector<SettingsRow> rows;

  SettingsRow launcher_language;
  launcher_language.id = "launcher_language";
  launcher_language.label = Ui(strings, 75);
  launcher_language.hint = Ui(strings, 76);
  launcher_language.help = Ui(strings, 77);
  // The automatic choice takes index 0 and names the language it resolves to, which moves the real
  // languages up by one.
  launcher_language.values.push_back(
      FormatText(Ui(strings, 78), {LanguageName(AutomaticLanguage())}, kLabelBytes));
  for (size_t i = 0; i < Languages.size(); ++i) {
    launcher_language.values.push_back(Languages[i].name);
    if (Languages[i].id == options->launcher_language) {
      launcher_language.index = static_cast<int32_t>(i) + 1;
    }
  }
  launcher_language.on_change = [options](int32_t index) {
    // Index 1 is Languages[0], and an index equal to the size is still the last language, hence
    // the test for greater. Anything outside stores 0, the automatic choice.
    options->launcher_language =
        index <= 0 || static_cast<size_t>(index) > Languages.size() ? 0 : Languages[index - 1].id;
  };
  rows.push_back(std::move(launcher_language));

  SettingsRow game_language;
  game_language.id = "language";
  game_language.label = Ui(strings, 215);
  game_language.hint = game_language.help = Ui(strings, 216);
  for (const GameLanguage& language : kGameLanguages) game_language.values.push_back(language.name);
  const auto game_language_count = static_cast<int32_t>(std::size(kGameLanguages));
  // With five languages and a stored 7, ValueText shows the last one and a step right goes to (5 +
  // 2 + 1) % 5 = 3. A negative number counts as the first language.
  game_language.index = Clamp(options->game_language, 0, game_language_count - 1);
  // A stored language past the list steps on from its own index (modulo the count).
  if (options->game_language >= game_language_count) game_language.index = options->game_language;
  game_language.on_change = [options](int32_t index) { options->game_language = index; };
  rows.push_back(std::move(game_language));

  SettingsRow audio = OnOffRow(strings, "audio_exclusive", &options->audio_wasapi_exclusive);
  audio.label = Ui(strings, 71);
  audio.hint = Ui(strings, 72);
  audio.help = Ui(strings, 73);
  rows.push_back(std::move(audio));

  SettingsRow debug = OnOffRow(strings, "debug_hotkeys", &options->debug_hotkeys);
  debug.label = Ui(strings, 79);
  debug.hint = Ui(strings, 80);
  debug.help = Ui(strings, 81);
  // The bound keys are worth naming only while the hotkeys are on; with the option off or no keys
  // given, the general hint stays.
  if (options->debug_hotkeys && !debug_keys.empty()) {
    debug.hint = FormatText(Ui(strings, 82), {debug_keys}, kLineBytes);
  }
  rows.push_back(std::move(debug));
  return rows;
}

std::vector<SettingsRow> SettingsRows(int32_t category, Settings& settings, UiTexts strings,
                                      std::string_view debug_keys) {
  switch (category) {
    case kSettingsVideo:
      return VideoRows(settings, strings);
    case kSettingsGraphics:
      return GraphicsRows(settings, strings);
    // Any category other than Video and Graphics counts as Game, here and in the reset below, so
    // the two must keep the same cases.
    default:
      return GameRows(settings, strings, debug_keys);
  }
}

void ResetSettingsCategory(int32_t category, Settings& settings) {
  switch (category) {
    case kSettingsVideo:
      settings.options.ResetVideoDefaults();
      // The defaults are written first and then fitted, as after a change of monitor.
      settings.FitToMonitor();
      break;
    case kSettingsGraphics:
      settings.options.ResetGraphicsDefaults();
      // Set after the defaults so that it overrides them: the renderer is switched on only where
      // Vulkan was found, in line with the lock on its row.
      settings.options.dudovu_z_orovorad = settings.vulkan_found;
      break;
    default:
      settings.options.ResetGameDefaults();
      break;
  }
}

}  // namespace launcher
