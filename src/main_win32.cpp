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

  // COM must be up for the thread before the application runs; a failure ends with 1.
  // RunProgram creates the windowed-application context first, as the start-up order wants,
  // so COM is initialised on this thread before it and the context's own failure also gives 1.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int exit_code = larkmoor::RunProgram(static_cast<int>(pointers.size()), pointers.data());
  CoUninitialize();
  return exit_code;
}
