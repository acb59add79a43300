#include "launcher/app/text_format.h"

#include <charconv>

namespace launcher {

void TextArgument::AppendTo(std::string& out, char conversion) const {
  if (!is_number_) {
    out += text_;
    return;
  }
  char digits[24];
  std::to_chars_result result;
  if (conversion == 'u') {
    // %u shows the value as the unsigned 32-bit number printf would.
    result = std::to_chars(digits, digits + sizeof(digits),
                           static_cast<unsigned long long>(static_cast<std::uint32_t>(number_)));
  } else {
    result = std::to_chars(digits, digits + sizeof(digits), number_);
  }
  out.append(digits, result.ptr);
}

std::string_view CutAtCodePoint(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string FormatText(std::string_view format, std::span<const TextArgument> arguments,
                       std::size_t max_bytes) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char conversion = format[i + 1];
    if (conversion == '%') {
      out += '%';
      ++i;
    } else if (conversion == 's' || conversion == 'd' || conversion == 'u') {
      if (next != arguments.end()) next++->AppendTo(out, conversion);
      ++i;
    } else {
      out += c;  // not a placeholder: the "%" is plain text
    }
    if (out.size() > max_bytes + 4) break;  // the rest would be cut anyway
  }
  out.resize(CutAtCodePoint(out, max_bytes).size());
  return out;
}

std::string FormatString(std::string_view format, std::string_view first, std::string_view second) {
  return FormatText(format, {first, second}, kFormatStringBytes);
}

}  // namespace launcher
