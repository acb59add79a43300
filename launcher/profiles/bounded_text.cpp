#include "launcher/profiles/bounded_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace launcher {

std::string CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string FormatBounded(std::size_t buffer_bytes, const char* format, ...) {
  if (buffer_bytes == 0) return {};
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  va_copy(copy, arguments);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    text.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  va_end(arguments);
  return CutUtf8(text, buffer_bytes - 1);
}

std::string FillBounded(std::size_t buffer_bytes, std::string_view text_template,
                        std::string_view value) {
  std::string text(text_template);
  std::size_t at = std::string::npos;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      text.erase(i, 1);  // "%%" is a percent sign
      continue;
    }
    if (text[i + 1] == 's' || text[i + 1] == 'd') {
      at = i;
      break;
    }
  }
  if (at != std::string::npos) text.replace(at, 2, value);
  return buffer_bytes == 0 ? std::string() : CutUtf8(text, buffer_bytes - 1);
}

}  // namespace launcher
