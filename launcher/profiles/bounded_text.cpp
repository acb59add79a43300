/*
 * Formats in two passes over the same arguments, the first to measure and the second to write, and
 * cuts the complete text afterwards, so the cut can fall between code points.
 */
#include "launcher/profiles/bounded_text.h"

#include "launcher/app/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace launcher {

std::string FormatBounded(std::size_t buffer_bytes, const char* format, ...) {
  if (buffer_bytes == 0) return {};
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  // The measuring pass uses up this copy; `arguments` stays unread for the writing pass.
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
  return std::string(CutAtCodePoint(text, buffer_bytes - 1));
}

}  // namespace launcher
