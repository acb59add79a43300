// printf-style texts built into a fixed number of bytes, as the pages' texts are: a longer
// result is cut, and always at a UTF-8 code-point boundary, so no half character is ever shown
// or stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__MINGW32__)
#define PROFILES_PRINTF(format_index, first_argument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#elif defined(__GNUC__)
#define PROFILES_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define PROFILES_PRINTF(format_index, first_argument)
#endif

namespace launcher {

// The text cut to at most `max_bytes` bytes, ending before any character that would not fit
// whole.
std::string CutUtf8(std::string_view text, std::size_t max_bytes);

// The formatted text as a buffer of `buffer_bytes` bytes (its last byte the terminator) holds
// it: at most buffer_bytes - 1 bytes, cut at a code-point boundary.
std::string FormatBounded(std::size_t buffer_bytes, const char* format, ...) PROFILES_PRINTF(2, 3);

// A UI string with one "%s" (or "%d") filled in, as a buffer of `buffer_bytes` holds it. The
// template comes from the string table, so it is never used as a format: only its first "%s"
// or "%d" is replaced; a template without one is returned as it is.
std::string FillBounded(std::size_t buffer_bytes, std::string_view text_template,
                        std::string_view value);

}  // namespace launcher
