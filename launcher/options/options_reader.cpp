/*
 * Turns the text of the option files into an Options record in two stages. ReadKeyValueFile and
 * ReadKeyValueText split lines into a map of raw strings, with the section name joined to the key
 * and escapes left in place. ParseOptions then has a Parser look up each key and convert it
 * through the number, boolean and string helpers, falling back to a default when a key is missing
 * or unusable. Range limits are applied at this second stage, so the map may hold anything.
 * Several options are derived from more than one key, and there the order of the lookups decides
 * which key wins.
 */
#include "launcher/options/options_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

namespace launcher {

namespace {

// The C locale's isspace, which strtol and strtod skip.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Skips white space and takes a sign; returns whether it was negative.
bool TakeSign(std::string_view& text) {
  // Advances the caller's view past what it consumed, so the parsers continue at the first
  // character after the sign.
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  text.remove_prefix(i);
  return negative;
}

// For a decimal number that from_chars found out of range: whether it is too large (else it is
// too small). The decimal exponent of its first non-zero digit tells.
bool DecimalOverflows(std::string_view text) {
  int64_t exponent = 0;
  size_t i = 0;
  int64_t integer_digits = 0;
  bool seen_nonzero = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    // Counts from the first non-zero digit, so that zeros in front do not raise the magnitude:
    // "007" has one integer digit.
    if (seen_nonzero) ++integer_digits;
  }
  int64_t leading_zeros = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      if (!seen_nonzero && text[i] == '0') ++leading_zeros;
      if (text[i] != '0') seen_nonzero = true;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::string_view rest = text.substr(i + 1);
    const bool negative = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    for (size_t j = 0; j < rest.size() && IsDigit(rest[j]); ++j) {
      // The cap keeps a very long exponent from overflowing 64 bits; a value that size settles the
      // sign of the sum unless the number has about as many digits.
      exponent = std::min<int64_t>(exponent * 10 + (rest[j] - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first non-zero digit: "123" gives 2 and "0.001" gives -(2 + 1) = -3.
  // So "123e400" sums to 402 and is too large, while "0.001e-400" sums to -403 and is too small.
  const int64_t magnitude = integer_digits > 0 ? integer_digits - 1 : -(leading_zeros + 1);
  return magnitude + exponent >= 0;
}

}  // namespace

void ReadKeyValueFile(const std::filesystem::path& path, KeyMap& map) {
  // Read as bytes: a CR of a CR LF line end falls to the trim set, in both lanes alike.
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened leaves the map as it was, so its keys fall back to defaults or to
  // a file read earlier.
  if (!file) return;
  // A read error (a folder in the file's place, a failing disk) ends the text there.
  std::string text;
  char chunk[4096];
  // The last block is usually shorter than the buffer: read then reports failure although bytes
  // arrived, and gcount tells how many to keep.
  while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(file.gcount()));
    if (!file) break;
  }
  ReadKeyValueText(text, map);
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Understands one line at a time: a section header, a key = value pair, or nothing. A line that is
// neither is skipped without an error. Keys are added to what the map already holds, which is how
// one file can override another.
void ReadKeyValueText(std::string_view text, KeyMap& map) {
  std::string section;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The UTF-8 byte order mark counts only at the very start of the text; left in, it would
    // become part of the first key or hide a section header.
    if (first && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    first = false;

    // The comment starts at the first "#" outside quotes. Inside quotes a backslash takes the
    // next character literally, so an escaped quote does not end the quoted text.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted && c == '\\') {
        // Skips the escaped character, so the quote in "a\"#b" does not close the text and the #
        // stays part of the value.
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == '#' && !quoted) {
        line = line.substr(0, i);
        break;
      }
    }

    const std::string trimmed = Trim(line);
    if (trimmed.empty()) continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      // Applies to the lines below it until the next header. An empty pair of brackets goes back
      // to keys without a prefix.
      section = Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
      continue;
    }
    // Splits at the first equals sign, so a value may contain more of them.
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    std::string key = Trim(std::string_view(trimmed).substr(0, equals));
    std::string value = Trim(std::string_view(trimmed).substr(equals + 1));
    // Takes off one pair of quotes only. Backslashes stay in the map, and GetStringOption resolves
    // them for the options that want it.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // Under [gpu], the line backend = "vulkan" is stored as gpu_backend, the same key as if it
    // were written in full without a section.
    if (!section.empty()) key = section + "_" + key;
    // A repeated key keeps its last value.
    map.insert_or_assign(std::move(key), std::move(value));
  }
}

// Reads the digits at the start and ignores what follows, so "60fps" gives 60. No digit at all
// gives nullopt, which lets callers tell a malformed value from a real 0. Too many digits saturate
// instead of wrapping.
std::optional<int64_t> ParseLeadingInteger(std::string_view text) {
  const bool negative = TakeSign(text);
  if (text.empty() || !IsDigit(text[0])) return std::nullopt;
  // Accumulated towards the sign so that the most negative value is reachable.
  int64_t value = 0;
  bool saturated = false;
  for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (saturated) continue;
    if (negative) {
      // Tested before multiplying, since signed overflow is undefined. The division truncates
      // towards zero, which for negative numbers is exactly the least value that still has room
      // for this digit.
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
        value = std::numeric_limits<int64_t>::min();
        saturated = true;
      } else {
        value = value * 10 - digit;
      }
    } else if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      value = std::numeric_limits<int64_t>::max();
      saturated = true;
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

// Works like ParseLeadingInteger for floating-point text: trailing characters are ignored and
// nullopt means no number. from_chars takes neither leading white space, a plus sign nor a 0x
// prefix, so these are removed before it is called. It does accept "inf" and "nan", so callers
// have to expect both.
std::optional<double> ParseLeadingDouble(std::string_view text) {
  const bool negative = TakeSign(text);
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  double value = 0.0;
  std::from_chars_result result{};
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // Needs a hex digit after the prefix. Otherwise "0x" or "0xyz" goes to the decimal branch, which
  // reads the 0 and stops at the x.
  if (hex && text.size() > 2 &&
      (IsHexDigit(text[2]) || (text[2] == '.' && text.size() > 3 && IsHexDigit(text[3])))) {
    result = std::from_chars(begin + 2, end, value, std::chars_format::hex);
    // from_chars leaves the value unchanged when it is out of range, so the result is chosen here:
    // a negative binary exponent gives 0, otherwise infinity.
    if (result.ec == std::errc::result_out_of_range) {
      const size_t p = text.find_first_of("pP");
      const bool small = p != std::string_view::npos && p + 1 < text.size() && text[p + 1] == '-';
      value = small ? 0.0 : std::numeric_limits<double>::infinity();
    }
  } else {
    result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
      value = DecimalOverflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return negative ? -value : value;
}

int32_t GetIntOption(const KeyMap& map, std::string_view key, int32_t fallback) {
  const auto it = map.find(key);
  if (it == map.end()) return fallback;
  const std::optional<int64_t> value = ParseLeadingInteger(it->second);
  if (!value) return fallback;
  // Clamped rather than cut to 32 bits, so "3000000000" becomes 2147483647 and not a negative
  // number.
  return static_cast<int32_t>(std::clamp<int64_t>(*value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Only the exact lower-case words count; "True", "1" or an empty value give the fallback.
bool GetBoolOption(const KeyMap& map, std::string_view key, bool fallback) {
  const auto it = map.find(key);
  if (it == map.end()) return fallback;
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  return fallback;
}

double GetDoubleOption(const KeyMap& map, std::string_view key, double fallback) {
  const auto it = map.find(key);
  if (it == map.end()) return fallback;
  return ParseLeadingDouble(it->second).value_or(fallback);
}

std::string Unescape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    result.push_back(text[i]);
  }
  return result;
}

std::string GetStringOption(const KeyMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : Unescape(it->second);
}

// Finds the step whose value in the row of the scaling lies nearest, the lower step on a tie. For
// NIS, 0.6 is 0.1 away from 0.5 and 0.2 away from 0.8, so it gives step 2.
int32_t SharpnessIndex(int32_t scaling, double value) {
  // NaN counts as the filter's default, like a negative value.
  if (!(value >= 0.0)) return scaling == kFsr1 || scaling == kNis ? 2 : 0;
  const double(&row)[4] = SharpnessRow(scaling);
  // Also catches infinity, whose distance to each step is the same and would leave the search at
  // step 0.
  if (value >= row[3]) return 3;
  int32_t best = 0;
  for (int32_t step = 1; step < 4; ++step) {
    if (std::abs(row[step] - value) < std::abs(row[best] - value)) best = step;
  }
  return best;
}

namespace {

// Reads the keys of one record; the order of the calls is that of their dependencies.
class Parser {
 public:
  // Keeps a reference to the map, which must outlive the parser. The DPI is raised to at least 1,
  // so a zero or negative one cannot turn sizes to 0 or below.
  Parser(const KeyMap& map, int32_t dpi) : map_(map), dpi_(std::max(dpi, 1)) {}

  Options Parse() {
    Options o;
    ParseVideo(o);
    ParseGraphics(o);
    ParseControls(o);
    ParseLauncher(o);
    return o;
  }

 private:
  // Null for a missing key, which lets callers treat an empty value differently from no value.
  const std::string* Raw(std::string_view key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  std::string RawText(std::string_view key) const {
    const std::string* value = Raw(key);
    return value ? *value : std::string();
  }
  bool PresentNotEmpty(std::string_view key) const {
    const std::string* value = Raw(key);
    return value && !value->empty();
  }
  int32_t Int(std::string_view key, int32_t fallback) const {
    return GetIntOption(map_, key, fallback);
  }
  bool Bool(std::string_view key, bool fallback) const {
    return GetBoolOption(map_, key, fallback);
  }
  // A number; NaN keeps the default.
  double Number(std::string_view key, double fallback) const {
    const double value = GetDoubleOption(map_, key, fallback);
    return std::isnan(value) ? fallback : value;
  }
  // w x dpi / 96 rounded to nearest, in 64 bits, saturated to 32.
  int32_t FromFileDpi(int32_t value) const {
    // Doubling numerator and denominator allows half of 96 to be added in whole numbers. 1280 at
    // 144 DPI is (1280 * 144 * 2 + 96) / 192 = 1920. Meant for positive values, which its caller
    // checks.
    const int64_t scaled = (int64_t{value} * dpi_ * 2 + 96) / 192;
    return static_cast<int32_t>(std::min<int64_t>(scaled, std::numeric_limits<int32_t>::max()));
  }

  void ParseVideo(Options& o) const {
    // Only the lower end is limited here, as the parser does not know the monitors; ChosenMonitor
    // clamps to the list.
    o.monitor = std::max(Int("monitor", 1), 1);

    // The first key that decides wins: fullscreen = false means a window whatever the others say,
    // then fullscreen_exclusive, then fullscreen_borderless_window, whose sense is reversed. The
    // last two are skipped when empty.
    if (!Bool("fullscreen", true)) {
      o.display_mode = kWindowed;
    } else if (PresentNotEmpty("fullscreen_exclusive")) {
      o.display_mode = Bool("fullscreen_exclusive", false) ? kExclusiveFullscreen : kBorderless;
    } else if (PresentNotEmpty("fullscreen_borderless_window")) {
      o.display_mode =
          Bool("fullscreen_borderless_window", false) ? kBorderless : kExclusiveFullscreen;
    } else {
      o.display_mode = kBorderless;
    }

    // The launcher's own keys come before the plain window keys, for width and height separately.
    // Unless both end up above 0, the default size stays.
    const int32_t w = Int("launcher_window_width", Int("window_width", 0));
    const int32_t h = Int("launcher_window_height", Int("window_height", 0));
    if (w > 0 && h > 0) {
      o.window_width = FromFileDpi(w);
      o.window_height = FromFileDpi(h);
    }
  }

  void ParseGraphics(Options& o) const {
    o.vulkan = RawText("gpu_backend") == "vulkan";
    const std::string present = RawText("dudovu_z_orovorad_present_mode");
    // No present mode at all means vsync off; any mode other than immediate means on.
    o.vsync = !present.empty() && present != "immediate";

    // Clamped before rounding, so that 1e300 or inf cannot overflow the integer.
    const double rate = ParseLeadingDouble(RawText("larkmoor_frame_rate")).value_or(0.0);
    // NaN passes through clamp and must not reach the integer cast, which would be undefined.
    // Rounding lets 143.9 count as 144; a rate not listed below becomes 60.
    const int32_t rounded = std::isnan(rate) ? 60 : static_cast<int32_t>(
                                                        std::round(std::clamp(rate, 0.0, 1000.0)));
    o.frame_rate = rounded == 120 || rounded == 144 || rounded == 160 || rounded == 165 ||
                           rounded == 240
                       ? rounded
                       : 60;

    // -1 marks "no row found", so both a missing and an unknown user_language end at the language
    // of the user's UI.
    o.game_language = -1;
    const int32_t xbox_language = Int("user_language", 0);
    if (xbox_language != 0 && PresentNotEmpty("user_language")) {
      for (int32_t row = 0; row < 5; ++row) {
        if (kGameLanguages[row].xbox_language == xbox_language) o.game_language = row;
      }
    }
    if (o.game_language < 0) o.game_language = DefaultGameLanguage();

    o.audio_wasapi_exclusive = Bool("audio_wasapi_exclusive", false);
    o.debug_hotkeys = Bool("debug_hotkeys", false);
    o.dudovu_z_orovorad = Bool("dudovu_z_orovorad", true);

    // Kept within 0.1 to 10: the size arithmetic divides by it and multiplies with it.
    const double aspect = Number("dudovu_z_orovorad_aspect", 0.0);
    // Turning fill_screen off wins over any aspect in the file and stores exactly the 16:9
    // constant.
    if (!Bool("dudovu_z_orovorad_fill_screen", true)) {
      o.aspect = kAspect16By9;
    } else {
      o.aspect = aspect > 0.0 ? std::clamp(aspect, 0.1, 10.0) : 0.0;
    }

    const double scale =
        ParseLeadingDouble(RawText("dudovu_z_orovorad_resolution_scale")).value_or(0.0);
    // The scale is relative to 720 lines: 1.5 gives 1080. NaN fails the comparison and gives 0,
    // and the cap at 100 keeps the product well inside 32 bits.
    o.resolution_lines =
        scale > 0.0 ? static_cast<int32_t>(std::round(std::min(scale, 100.0) * 720.0)) : 0;

    // Must follow the line count above, because it sets that back to 0 for FSR 1 and NIS.
    ParseUpscaling(o);

    o.frame_generation = Bool("dudovu_z_orovorad_frame_generation", false);

    const int32_t anisotropic = Int("anisotropic_override", 5);
    // Folds odd input into the values the option knows: negative becomes 3, 1 becomes 0 and
    // anything above 5 becomes 5.
    o.anisotropic_override = anisotropic < 0    ? 3
                             : anisotropic == 1 ? 0
                             : anisotropic >= 5 ? 5
                                                : anisotropic;

    // "auto" needs its own test: read as a number it would give 0 and fall through to the
    // draw_resolution_scale keys below.
    if (RawText("launcher_render_scale") == "auto") {
      o.render_scale = 0;
    } else if (const int32_t chosen = Int("launcher_render_scale", 0); chosen > 0) {
      o.render_scale = std::min(chosen, 3);
    } else {
      const int32_t x = Int("draw_resolution_scale_x", 0);
      const int32_t y = Int("draw_resolution_scale_y", 0);
      // One number serves both axes, so a pair such as 2 and 1 cannot be represented and becomes
      // automatic.
      o.render_scale = x == y && x > 0 ? std::min(x, 3) : 0;
    }
  }

  // An unknown name leaves the caller's quality untouched, so the default row 2 stays in force.
  static bool QualityByName(std::string_view name, int32_t& quality) {
    for (int32_t row = 0; row < 6; ++row) {
      if (name == kUpscalingQualities[row].name) {
        quality = row;
        return true;
      }
    }
    return false;
  }

  // The antialiasing key can also name an upscaler: "dlss_performance" selects DLSS with row 4 and
  // leaves antialiasing at its default. Only when it names none are the scaling and quality keys
  // looked at.
  void ParseUpscaling(Options& o) const {
    const std::string aa = RawText("dudovu_z_orovorad_antialiasing");
    bool scaling_set = false;
    if (aa == "smaa") {
      o.antialiasing = 0;
    } else if (aa == "fxaa") {
      o.antialiasing = 1;
    } else if (aa == "off") {
      o.antialiasing = 2;
    } else if (aa == "dlaa") {
      o.scaling = kDlss;
      o.upscaling_quality = 0;
      scaling_set = true;
    } else if (aa.starts_with("dlss_") || aa.starts_with("fsr_")) {
      o.scaling = aa.starts_with("dlss_") ? kDlss : kFsr3;
      QualityByName(std::string_view(aa).substr(aa.find('_') + 1), o.upscaling_quality);
      scaling_set = true;
    }
    if (!scaling_set) {
      const std::string scaling = RawText("dudovu_z_orovorad_scaling");
      o.scaling = scaling == "fsr" ? kFsr1 : scaling == "nis" ? kNis : kBilinear;
      QualityByName(RawText("launcher_upscaling_quality"), o.upscaling_quality);
      if (o.scaling == kFsr1 || o.scaling == kNis) o.resolution_lines = 0;
    }
    // Has to wait until the scaling is settled, since that picks the row. The fallback of -1 makes
    // SharpnessIndex return the filter's own default step.
    o.sharpness = SharpnessIndex(o.scaling, Number("dudovu_z_orovorad_sharpness", -1.0));
  }

  void ParseControls(Options& o) const {
    o.mnk_mode = Bool("mnk_mode", false);
    o.mnk_mouse = Bool("mnk_mouse", false);
    o.mnk_sensitivity =
        static_cast<float>(std::clamp(Number("mnk_sensitivity", 1.0), 0.01, 10.0));
    for (int32_t i = 0; i < kKeybindCount; ++i) {
      const std::string* keys = Raw(kKeybindKeys[i]);
      // Only a missing key brings the default back. An empty value is kept, so a control the user
      // cleared stays without a key.
      o.keybinds[i] = keys ? *keys : DefaultKeybind(i);
    }
    const std::string* mnk_tap = Raw("mnk_tap_target");
    // Off only when the key is present with an empty value; a missing key or any text means on.
    o.mnk_tap_target = !mnk_tap || !mnk_tap->empty();
    const std::string* pad_tap = Raw("gamepad_tap_target");
    o.gamepad_tap_target = !pad_tap || !pad_tap->empty();
    // Stored with its backslashes as written, unlike the three strings after it, which go through
    // Unescape.
    o.gamepad_remap = RawText("gamepad_remap");
    o.gamepad_device_remap = GetStringOption(map_, "gamepad_device_remap");
    o.gamepad_whammy_calibration = GetStringOption(map_, "gamepad_whammy_calibration");
    o.gamepad_tilt_calibration = GetStringOption(map_, "gamepad_tilt_calibration");
    for (int32_t n = 0; n < 2; ++n) {
      // The keys count from 1 and the arrays from 0: usb_microphone_1_gain fills entry 0.
      const std::string key = "usb_microphone_" + std::to_string(n + 1);
      o.usb_microphones[n] = GetStringOption(map_, key);
      o.usb_microphone_channels[n] = std::clamp(Int(key + "_channel", 0), 0, 8);
      o.usb_microphone_gains[n] =
          static_cast<int32_t>(std::round(std::clamp(Number(key + "_gain", -12.0), -40.0, 20.0)));
    }
    o.gamepad_device_subtypes = RawText("gamepad_device_subtypes");
  }

  void ParseLauncher(Options& o) const {
    o.any_frame_rate = Bool("launcher_any_frame_rate", false);
    const int32_t language = Int("launcher_language", 0);
    // Numbers outside 1 and 3 to 6 become 0, the choice that follows Windows.
    o.launcher_language =
        language == 1 || (language >= 3 && language <= 6) ? language : 0;
    o.check_updates = Bool("launcher_check_updates", true);
    // Read in 64 bits, because GetIntOption would hold the seconds at 2147483647.
    o.last_update_check = ParseLeadingInteger(RawText("launcher_last_update_check")).value_or(0);
    o.ui_fullscreen = Bool("launcher_ui_fullscreen", true);
    o.ui_maximized = Bool("launcher_ui_maximized", false);
    o.ui_width = Int("launcher_ui_width", 0);
    o.ui_height = Int("launcher_ui_height", 0);
  }

  const KeyMap& map_;
  int32_t dpi_;
};

}  // namespace

Options ParseOptions(const KeyMap& map, int32_t dpi) { return Parser(map, dpi).Parse(); }

}  // namespace launcher
