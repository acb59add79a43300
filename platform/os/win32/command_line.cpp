#include <windows.h>

#include "platform/os/command_line.h"

namespace larkmoor::os {

ProcessCommandLine CurrentCommandLine() {
  const wchar_t* wide = GetCommandLineW();
  std::string text;
  if (wide && *wide) {
    const int length = static_cast<int>(wcslen(wide));
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      text.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
    }
  }
  // The program name ends at the first NUL too: the converted text has none.
  ProcessCommandLine result;
  result.text = std::string(SkipProgramName(text));
  result.arguments = SplitWindowsArguments(result.text);
  return result;
}

}  // namespace larkmoor::os
