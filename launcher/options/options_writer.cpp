/*
 * Builds the whole text of the options file in memory and then replaces the file on disk with it.
 * FormatOptionsFile walks the options in file order and appends lines to a FileText, which cleans
 * or escapes the free texts on their way in and notes the keys whose text had to change. Several
 * values are derived as they are written: window sizes go back to 96 DPI, and aspect, internal
 * resolution and antialiasing mode come from the scaling choices. SaveOptions logs the noted keys,
 * writes through a temporary file and removes that file when the replacement fails. Fractions go
 * through std::to_chars, so the C locale cannot change the decimal point.
 */
#include "launcher/options/options_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/os/atomic_file.h"
#include "platform/os/program_files.h"

namespace launcher {

namespace {

#if defined(_WIN32)
// FileText::Line appends this after each text, so the texts handed to it carry no line end of
// their own.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kOtherGpuBackend = "d3d12";
#else
constexpr std::string_view kLineEnd = "\n";
// Linux has no Direct3D 12: without Vulkan chosen the main program picks its own backend.
constexpr std::string_view kOtherGpuBackend = "any";
#endif

// The length of the valid UTF-8 sequence at the start of `text`, 0 when there is none (an
// overlong form, a surrogate, a value above U+10FFFF or a cut sequence).
size_t Utf8SequenceLength(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative.
  // Byte 0 is read without a check, so `text` must not be empty; CleanText's loop guarantees that.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and leads above 0xF4 only values past
  // U+10FFFF, so the ranges leave them out. The mask keeps the lead's payload bits.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    // A continuation byte is 10xxxxxx and adds six bits. E2 82 AC starts with 2, becomes 0x82 and
    // ends as 0x20AC, the euro sign.
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // The lead alone does not settle these cases: E0 80 80 decodes to 0, below the 0x800 that needs
  // three bytes, and ED A0 80 decodes to the surrogate 0xD800.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// The text as the file can carry it: no control bytes but tab, valid UTF-8 (U+FFFD for each
// invalid byte) and, for texts written without escapes, no double quote or backslash.
std::string CleanText(std::string_view text, bool raw) {
  std::string clean;
  clean.reserve(text.size());
  while (!text.empty()) {
    const size_t length = Utf8SequenceLength(text);
    // Only one byte is skipped, so reading picks up again at the next possible lead. A cut E2 82
    // at the end of a text therefore gives two U+FFFD.
    if (length == 0) {
      clean += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    const char c = text[0];
    // LF and CR count as control bytes here, which keeps a value from breaking its line in two.
    // 0x7F is tested apart because it lies above the printable range.
    const bool control = length == 1 && ((c >= 0 && c < 0x20 && c != '\t') || c == 0x7F);
    // A double quote would end the quoted value early and a backslash would start an escape in it.
    // Both are ASCII, so neither test can match the lead of a longer sequence.
    const bool unwritable_raw = raw && (c == '"' || c == '\\');
    if (!control && !unwritable_raw) clean.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return clean;
}

// Exactly `precision` decimals: 2.38889 with 4 gives "2.3889". A number too long for the buffer is
// written as "0".
std::string Fixed(double value, int precision) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

// printf's "%g": six significant digits, the shorter of fixed and scientific.
std::string General(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

// "%.6f" without trailing zeros and then without a trailing ".".
std::string ShortFixed(double value) {
  std::string text = Fixed(value, 6);
  // "1.500000" becomes "1.5", and "2.000000" becomes "2." and then "2". Without the test for a
  // point, the text "0" that Fixed falls back to would be erased whole, and back() would read an
  // empty string.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// value x to / from rounded to nearest, in 64 bits, saturated to 32.
int32_t ScaleRounded(int32_t value, int32_t to, int32_t from) {
  // A DPI of 0 or less counts as 1, so the division below cannot be by zero.
  from = std::max(from, 1);
  const int64_t product = int64_t{value} * to;
  // Integer division cuts toward zero, so half the divisor is added in the direction of the sign.
  // 1000 at 144 DPI is 96000, plus 72 is 96072, and divided by 144 gives 667 (exactly 666.67).
  const int64_t half = from / 2;
  const int64_t scaled = product >= 0 ? (product + half) / from : (product - half) / from;
  return static_cast<int32_t>(std::clamp<int64_t>(scaled, INT32_MIN, INT32_MAX));
}

// Collects the file's bytes. The other writers end in Key, which ends in Line. Raw and Escaped
// clean their text first; Quoted and Key take the value as it is, so they suit fixed names and
// formatted numbers only.
class FileText {
 public:
  // The list is not owned and has to outlive this object; with null, texts are still cleaned but
  // no key is noted.
  FileText(std::vector<std::string>* cleaned_keys) : cleaned_keys_(cleaned_keys) {}

  void Line(std::string_view text) {
    bytes_ += text;
    bytes_ += kLineEnd;
  }
  // The value goes in verbatim, so the caller supplies any quotes.
  void Key(std::string_view key, std::string_view value) {
    bytes_ += key;
    bytes_ += " = ";
    Line(value);
  }
  void Int(std::string_view key, int64_t value) { Key(key, std::to_string(value)); }
  void Bool(std::string_view key, bool value) { Key(key, value ? "true" : "false"); }
  void Quoted(std::string_view key, std::string_view value) {
    Key(key, std::string("\"").append(value).append("\""));
  }
  // A text written unchanged between quotes.
  void Raw(std::string_view key, std::string_view value) { Quoted(key, Clean(key, value, true)); }
  // A text written with its backslashes and quotes escaped.
  void Escaped(std::string_view key, std::string_view value) {
    // The text a"b is written as "a\"b", which the reader's GetStringOption turns back. Texts from
    // Raw hold no backslash, so the same unescaping leaves them unchanged.
    Quoted(key, EscapeValue(Clean(key, value, false)));
  }

  // Moves the text out; the object is not meant to be written to afterwards.
  std::string Take() { return std::move(bytes_); }

 private:
  std::string Clean(std::string_view key, std::string_view value, bool raw) {
    std::string clean = CleanText(value, raw);
    // A key is noted when cleaning altered its text, so an untouched text adds nothing to the
    // list.
    if (clean != value && cleaned_keys_) cleaned_keys_->emplace_back(key);
    return clean;
  }

  std::string bytes_;
  std::vector<std::string>* cleaned_keys_;
};

// Continues the sentence begun by the two lines FormatOptionsFile builds with the program names,
// so it has to follow them directly. Neighbouring literals without a comma between them join into
// one line of the file; the commas decide where lines end.
constexpr const char* kHeaderTail[] = {
    "# showing any window.",
    "# Command line options (for example those of a Steam shortcut) win over these.",
    "# monitor: 1 = primary, 2.. = the others (SDL order).",
    "# launcher_*: launcher only. launcher_render_scale is the choice (\"auto\" or 1-3); the",
    "# actual scale is draw_resolution_scale_x/y (with \"auto\", computed for the monitor or the",
    "# window). launcher_window_*: the chosen window size, kept even when playing fullscreen",
    "# (window_width/height are not written then: they are the console video mode).",
    "# launcher_ui_*: the launcher's own window. launcher_language: its texts' language (1 "
    "English,",
    "# 3 German, 4 French, 5 Spanish, 6 Italian; 0 = the Windows display language's)."};

constexpr const char* kAspectComment[] = {
    "# dudovu_z_orovorad_fill_screen: DudovuZOrovorad fills a screen or window that is not 16:9 "
    "(true), or keeps",
    "# 16:9 with bars (false). dudovu_z_orovorad_aspect: with it, the image's aspect ratio (0 = "
    "the screen's;",
    "# 2.3889 = 21:9, 3.5556 = 32:9, with bars where the screen differs). "
    "dudovu_z_orovorad_resolution_scale: its",
    "# internal resolution, as a multiple of the game's frame height (2 = twice its lines); 0 = "
    "the screen's or",
    "# the window's."};

constexpr const char* kScalingComment[] = {
    "# dudovu_z_orovorad_scaling: bilinear, fsr (AMD FSR 1) or nis (NVIDIA Image Scaling), when "
    "the internal",
    "# resolution is lower than the screen's. dudovu_z_orovorad_sharpness: 0 to 1 (0 none), or -1 "
    "for the",
    "# filter's default (bilinear none, fsr RCAS at 0.2 stops, nis 0.5); AMD CAS sharpens the "
    "bilinear image.",
    "# launcher_upscaling_quality: the launcher's Quality row (native, ultra_quality, quality, "
    "balanced,",
    "# performance, ultra_performance), which sets the internal resolution with fsr and nis."};

constexpr const char* kAntialiasingComment[] = {
    "# dudovu_z_orovorad_antialiasing: smaa, fxaa or off; with FSR 3.1 or DLSS, their mode: "
    "fsr_native or dlaa (antialiasing",
    "# alone), fsr_quality / dlss_quality, _balanced, _performance, _ultra_performance",
    "# (experimental)."};

constexpr const char* kFrameGenerationComment[] = {
    "# dudovu_z_orovorad_frame_generation: AMD FSR 3.1's, with FSR 3.1 or DLSS; the frame rate "
    "chosen is the",
    "# one shown, the game runs at half (experimental)."};

constexpr const char* kKeyboardComment[] = {
    "# Keyboard and mouse: mnk_mode plays with them; mnk_mouse moves the camera (the right stick) "
    "with the",
    "# mouse, mnk_sensitivity its speed; keybind_*: each control's keys, comma-separated "
    "alternatives."};

constexpr const char* kSingingComment[] = {
    "# Singing: usb_microphone_1/2 are the recording devices of the game's two microphones "
    "(\"default\" = the",
    "# system's, empty = none); usb_microphone_*_channel the channel each takes (0 = all mixed), "
    "*_gain its",
    "# gain in dB;",
    "# gamepad_device_subtypes each controller's part (its serial number or GUID = 1 for the "
    "singer)."};

// Taking the array by reference lets the compiler deduce the number of lines, so a table can grow
// without a count to update.
template <size_t N>
void Comment(FileText& file, const char* const (&lines)[N]) {
  for (const char* line : lines) file.Line(line);
}

}  // namespace

std::string EscapeValue(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Backslashes need the escape as much as quotes do: the reader drops a backslash before another
  // character, so a\b has to be stored as a\\b to come back whole.
  for (char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Only reads the settings: derived values are worked out anew at each call and go into the text,
// never back into the options.
std::string FormatOptionsFile(const Settings& settings, std::vector<std::string>* cleaned_keys) {
  const Options& o = settings.options;
  FileText file(cleaned_keys);

  file.Line(fmt::format("# Larkmoor Launcher options (\"{}\"): written whenever a",
                        larkmoor::os::LauncherProgramFileName()));
  file.Line(fmt::format("# setting changes. {} loads them at startup, after larkmoor.toml, without",
                        larkmoor::os::GameProgramFileName()));
  Comment(file, kHeaderTail);

  const int32_t w = o.window_width;
  const int32_t h = o.window_height;
  // The options hold the window size at settings.dpi, the file at 96 DPI: 1920 at 144 DPI is
  // written as 1280. ParseOptions takes the DPI to convert it back.
  const int32_t file_w = ScaleRounded(w, 96, settings.dpi);
  const int32_t file_h = ScaleRounded(h, 96, settings.dpi);
  const bool windowed = o.display_mode == kWindowed;
  file.Int("monitor", o.monitor);
  file.Bool("fullscreen", !windowed);
  file.Bool("fullscreen_exclusive", o.display_mode == kExclusiveFullscreen);
  if (windowed) {
    file.Int("window_width", file_w);
    file.Int("window_height", file_h);
    // The game's console video mode stays 1080p for a window that is not 16:9.
    if (!Is16By9({w, h})) {
      // The 16:9 test above uses the size before scaling, since rounding to 96 DPI can shift the
      // ratio slightly.
      file.Line("video_mode_width = 1920");
      file.Line("video_mode_height = 1080");
    }
  }
  file.Int("launcher_window_width", file_w);
  file.Int("launcher_window_height", file_h);
  // 0 stands for the automatic choice, which the file spells as a quoted text while a chosen scale
  // is a plain number.
  if (o.render_scale != 0) {
    file.Int("launcher_render_scale", o.render_scale);
  } else {
    file.Quoted("launcher_render_scale", "auto");
  }
  file.Line("resolution_scale = 1");
  // With dudovu_z_orovorad on, the draw scale stays 1 x 1 whatever launcher_render_scale says; the
  // resolution is then carried by dudovu_z_orovorad_resolution_scale below.
  const DrawScaleXY draw = o.dudovu_z_orovorad ? DrawScaleXY{1, 1} : settings.DrawScale();
  file.Int("draw_resolution_scale_x", draw.x);
  file.Int("draw_resolution_scale_y", draw.y);
  file.Quoted("gpu_backend", o.vulkan ? "vulkan" : kOtherGpuBackend);
  // These five keys all follow the one vsync option and have to agree: the three "allow" keys are
  // its reverse, and vblank_follows_display is the same as it.
  file.Quoted("dudovu_z_orovorad_present_mode", o.vsync ? "vsync" : "immediate");
  file.Bool("d3d12_allow_variable_refresh_rate_and_tearing", !o.vsync);
  file.Bool("vulkan_allow_present_mode_immediate", !o.vsync);
  file.Bool("vulkan_allow_present_mode_fifo_relaxed", !o.vsync);
  file.Bool("vblank_follows_display", o.vsync);
  if (o.any_frame_rate) file.Line("launcher_any_frame_rate = true");
  file.Int("larkmoor_frame_rate", o.frame_rate);
  // game_language is an index into the table, not the number written; the clamp keeps a stray
  // index within 0 to 4.
  file.Int("user_language", kGameLanguages[std::clamp(o.game_language, 0, 4)].xbox_language);
  file.Bool("audio_wasapi_exclusive", o.audio_wasapi_exclusive);
  file.Bool("debug_hotkeys", o.debug_hotkeys);
  file.Int("anisotropic_override", o.anisotropic_override);
  file.Bool("dudovu_z_orovorad", o.dudovu_z_orovorad);

  Comment(file, kAspectComment);
  const Size output = settings.OutputSize();
  // An aspect of 16:9 means bars, so fill_screen is false and the aspect is written as 0.0000. An
  // aspect of 2.3889 gives true and 2.3889.
  const bool fill_screen = !SameAspect(o.aspect, kAspect16By9);
  file.Bool("dudovu_z_orovorad_fill_screen", fill_screen);
  file.Key("dudovu_z_orovorad_aspect", Fixed(fill_screen && o.aspect > 0.0 ? o.aspect : 0.0, 4));
  // The quality is the one that applies to this output and aspect, which may differ from the one
  // stored. It indexes kUpscalingQualities below, hence the clamp.
  const double aspect = EffectiveAspect(output, o.aspect);
  const int32_t quality =
      std::clamp(EffectiveQuality(o.scaling, o.upscaling_quality, output, aspect), 0, 5);
  // The scale is a multiple of 720 lines: 1080 gives 1.5 and 1440 gives 2. FSR 1 and NIS take
  // their lines from the quality, the plain filter from resolution_lines. It stays 0 for FSR 3 and
  // DLSS, whose mode goes into the antialiasing key.
  double internal_scale = 0.0;
  if (o.scaling == kFsr1 || o.scaling == kNis) {
    internal_scale = QualityLines(output, aspect, quality) / 720.0;
  } else if (o.scaling != kFsr3 && o.scaling != kDlss && o.resolution_lines >= 1) {
    internal_scale = o.resolution_lines / 720.0;
  }
  file.Key("dudovu_z_orovorad_resolution_scale", ShortFixed(internal_scale));

  Comment(file, kScalingComment);
  // FSR 3 and DLSS are written as "bilinear" too; dudovu_z_orovorad_antialiasing tells them apart.
  file.Quoted("dudovu_z_orovorad_scaling", o.scaling == kFsr1  ? "fsr"
                                           : o.scaling == kNis ? "nis"
                                                               : "bilinear");
  file.Key("dudovu_z_orovorad_sharpness", General(SharpnessValue(o.scaling, o.sharpness)));
  const char* quality_name = kUpscalingQualities[quality].name;
  file.Quoted("launcher_upscaling_quality", quality_name);

  Comment(file, kAntialiasingComment);
  std::string antialiasing;
  // DLSS at quality 0 has a name of its own, "dlaa"; the other modes join a prefix and the
  // quality's name. Without either, the antialiasing option itself is written.
  if (o.scaling == kDlss) {
    antialiasing = quality == 0 ? "dlaa" : std::string("dlss_") + quality_name;
  } else if (o.scaling == kFsr3) {
    antialiasing = std::string("fsr_") + quality_name;
  } else {
    antialiasing = kAntialiasingNames[std::clamp(o.antialiasing, 0, 2)];
  }
  file.Quoted("dudovu_z_orovorad_antialiasing", antialiasing);

  Comment(file, kFrameGenerationComment);
  file.Bool("dudovu_z_orovorad_frame_generation", o.frame_generation);

  Comment(file, kKeyboardComment);
  file.Bool("mnk_mode", o.mnk_mode);
  file.Bool("mnk_mouse", o.mnk_mouse);
  // The options are plain flags, but the keys hold a button name: "dpad_down" for on, an empty
  // text for off.
  file.Quoted("mnk_tap_target", o.mnk_tap_target ? "dpad_down" : "");
  file.Quoted("gamepad_tap_target", o.gamepad_tap_target ? "dpad_down" : "");
  file.Key("mnk_sensitivity", Fixed(static_cast<double>(o.mnk_sensitivity), 2));
  // Raw drops double quotes and backslashes from these texts, while the Escaped ones below keep
  // both.
  for (int32_t i = 0; i < kKeybindCount; ++i) file.Raw(kKeybindKeys[i], o.keybinds[i]);
  file.Raw("gamepad_remap", o.gamepad_remap);
  file.Escaped("gamepad_device_remap", o.gamepad_device_remap);
  file.Escaped("gamepad_whammy_calibration", o.gamepad_whammy_calibration);
  file.Escaped("gamepad_tilt_calibration", o.gamepad_tilt_calibration);

  Comment(file, kSingingComment);
  // The arrays count from 0 and the keys from 1, so element 0 is written as usb_microphone_1.
  for (int32_t n = 0; n < 2; ++n) {
    const std::string key = "usb_microphone_" + std::to_string(n + 1);
    file.Escaped(key, o.usb_microphones[n]);
    file.Int(key + "_channel", o.usb_microphone_channels[n]);
    file.Int(key + "_gain", o.usb_microphone_gains[n]);
  }
  file.Raw("gamepad_device_subtypes", o.gamepad_device_subtypes);
  file.Int("launcher_language", o.launcher_language);
  file.Bool("launcher_check_updates", o.check_updates);
  if (o.last_update_check > 0) file.Int("launcher_last_update_check", o.last_update_check);
  file.Bool("launcher_ui_fullscreen", o.ui_fullscreen);
  file.Bool("launcher_ui_maximized", o.ui_maximized);
  // Width and height are written as a pair or not at all.
  if (o.ui_width > 0 && o.ui_height > 0) {
    file.Int("launcher_ui_width", o.ui_width);
    file.Int("launcher_ui_height", o.ui_height);
  }
  return file.Take();
}

// The text is complete before the disk is touched.
bool SaveOptions(const Settings& settings, const OptionsLog& log) {
  const std::filesystem::path& path = settings.options_path;
  // Without a path there is nowhere to save; this returns false without a log line.
  if (path.empty()) return false;
  std::vector<std::string> cleaned;
  const std::string bytes = FormatOptionsFile(settings, &cleaned);
  if (!cleaned.empty() && log) {
    std::string keys;
    for (const std::string& key : cleaned) keys += (keys.empty() ? "" : ", ") + key;
    log("[options] texts the file cannot hold were cleaned before writing: " + keys);
  }
  // += appends to the whole file name, so options.toml becomes options.toml.tmp. The temporary
  // file thus lies in the same folder, where a rename does not have to cross volumes.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  if (larkmoor::os::ReplaceFileDurably(temporary, path, bytes)) return true;
  // The old file is untouched; a temporary file left behind goes (never a folder in its way).
  std::error_code error;
  // The overloads with an error code do not throw on a file system error, and a missing temporary
  // file simply gives false.
  if (std::filesystem::is_regular_file(temporary, error)) {
    std::filesystem::remove(temporary, error);
  }
  if (log) {
    // u8string gives UTF-8 on each platform, whereas string() on Windows would go through the
    // narrow code page.
    const std::u8string name = path.u8string();
    log("[options] could not write " + std::string(name.begin(), name.end()));
  }
  return false;
}

}  // namespace launcher
