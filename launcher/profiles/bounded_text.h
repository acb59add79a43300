// printf-style texts of fixed formats (dates, durations) built into a fixed number of bytes: a
// longer result is cut at a UTF-8 code-point boundary. UI strings are filled by the launcher's
// FormatText instead, which never takes them as a format.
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

// The formatted text as a buffer of `buffer_bytes` bytes (its last byte the terminator) holds
// it: at most buffer_bytes - 1 bytes, cut at a code-point boundary.
std::string FormatBounded(std::size_t buffer_bytes, const char* format, ...) PROFILES_PRINTF(2, 3);

}  // namespace launcher
