// Filling the placeholders of UI texts. UI strings are data that translators write, so they
// are never handed to printf: only %s, %d, %u and %% are placeholders, any other "%" (such as
// the "77 %" of a help text) stays as it is, a missing argument fills nothing, and the result
// is cut to its buffer's size at a code point, never inside a UTF-8 sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// One argument of a UI text: a text, or a number (written in decimal by %s, %d and %u alike).
class TextArgument {
 public:
  TextArgument(std::string_view text) : text_(text) {}                 // NOLINT: implicit
  TextArgument(const char* text) : text_(text ? text : "") {}          // NOLINT: implicit
  TextArgument(const std::string& text) : text_(text) {}               // NOLINT: implicit
  TextArgument(int value) : number_(value), is_number_(true) {}        // NOLINT: implicit
  TextArgument(long value) : number_(value), is_number_(true) {}       // NOLINT: implicit
  TextArgument(long long value) : number_(value), is_number_(true) {}  // NOLINT: implicit
  TextArgument(unsigned value) : number_(value), is_number_(true) {}   // NOLINT: implicit
  TextArgument(unsigned long value)                                    // NOLINT: implicit
      : number_(static_cast<long long>(value)), is_number_(true) {}

  void AppendTo(std::string& out, char conversion) const;

 private:
  std::string_view text_;
  long long number_ = 0;
  bool is_number_ = false;
};

// The sizes of the buffers the launcher formats its texts into, without the terminating NUL.
inline constexpr std::size_t kFormatStringBytes = 1023;  // launcher::FormatString
inline constexpr std::size_t kMessageBytes = 511;        // message boxes (512-byte buffers)
inline constexpr std::size_t kLineBytes = 319;           // one line of a page (320 bytes)
inline constexpr std::size_t kLabelBytes = 95;           // a label (96 bytes)

// `format` with its placeholders filled from `arguments` in order, at most `max_bytes` long.
std::string FormatText(std::string_view format, std::span<const TextArgument> arguments,
                       std::size_t max_bytes = kFormatStringBytes);
inline std::string FormatText(std::string_view format,
                              std::initializer_list<TextArgument> arguments,
                              std::size_t max_bytes = kFormatStringBytes) {
  return FormatText(format, std::span<const TextArgument>(arguments.begin(), arguments.size()),
                    max_bytes);
}

// A UI string with up to two texts filled in, at most 1023 bytes.
std::string FormatString(std::string_view format, std::string_view first = {},
                         std::string_view second = {});

// `text` cut to at most `max_bytes` at a code point boundary.
std::string_view CutAtCodePoint(std::string_view text, std::size_t max_bytes);

}  // namespace launcher
