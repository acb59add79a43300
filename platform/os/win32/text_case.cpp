/*
 * Upper-cases UTF-8 text by way of UTF-16, the form CharUpperBuffW works on; empty input or a
 * failed conversion gives an empty string.
 */
#include "platform/os/text_case.h"

#include <windows.h>

namespace larkmoor::os {

std::string UpperCaseUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  // Measured afresh, since a capital can take a different number of UTF-8 bytes from its small
  // letter.
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace larkmoor::os
