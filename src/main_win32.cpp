// The process entry on Windows: the command line again from the system, split with
// CommandLineToArgvW and turned into UTF-8, COM for this thread (apartment-threaded) around the
// run. The POSIX entry is main_posix.cpp; program.cmake builds one of the two.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "src/larkmoor_app.h"

namespace {

std::string ToUtf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string result(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.resize(static_cast<size_t>(length - 1));
  return result;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(wide[i]));
    LocalFree(wide);
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());

  // COM for this thread, once the windowed-application context is up; on failure the run
  // ends with exit code 1 (and COM is not uninitialised).
  bool com_initialized = false;
  const int exit_code =
      larkmoor::RunProgram(static_cast<int>(pointers.size()), pointers.data(), [&com_initialized] {
        com_initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        return com_initialized;
      });
  if (com_initialized) CoUninitialize();
  return exit_code;
}
