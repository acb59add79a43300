// The program the child-process tests start. Its first argument picks what it does:
//   record <file> [arguments...]  writes its arguments, working folder and environment to <file>
//   exit <code>                   ends with <code>
//   sleep <milliseconds>          waits, then ends with 0
//   print                         writes to stdout and stderr, and the count of descriptors
//                                 above 2 it inherited (Linux)
//   heartbeat <file>              appends a line to <file> every 20 ms, for 10 s at most
//   launch-tied <file>            starts "heartbeat <file>" tied to itself, then ends
//   replace <file> <char> <size> <count>
//                                 replaces <file> <count> times with <size> copies of <char>
//                                 (through "<file>.tmp"), printing how many replaces succeeded
//   gamepads <count>              starts and stops SDL's gamepads <count> times, printing how
//                                 many cycles it made; ends with 103 when a stop unloads XInput
// Texts are recorded in hex, one per line, so that no character can be mistaken for a separator.

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/os/child_process.h"
#include "platform/os/process_image.h"
#include "platform/os/sdl_subsystems.h"
#include "tests/os/xinput_module.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs
#else
#include <fcntl.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#if defined(_WIN32)
std::string Narrow(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  return text;
}
#endif

// The arguments as the program received them, in UTF-8 (on Windows split by the system's own
// CommandLineToArgvW, which is what the quoting must satisfy).
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> result;
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) result.push_back(Narrow(wide[i]));
  LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i) result.emplace_back(argv[i]);
#endif
  return result;
}

std::vector<std::string> Environment() {
  std::vector<std::string> result;
#if defined(_WIN32)
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    result.push_back(Narrow(entry));
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry; ++entry) result.emplace_back(*entry);
#endif
  return result;
}

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = Arguments(argc, argv);
  if (arguments.size() < 2) return 100;
  const std::string& mode = arguments[1];
  if (mode == "record" && arguments.size() >= 3) {
    std::ofstream out(PathOf(arguments[2]), std::ios::binary);
    for (std::size_t i = 3; i < arguments.size(); ++i) out << "arg " << Hex(arguments[i]) << "\n";
    const std::u8string folder = std::filesystem::current_path().u8string();
    out << "folder " << Hex(std::string(folder.begin(), folder.end())) << "\n";
    for (const std::string& entry : Environment()) out << "env " << Hex(entry) << "\n";
    return out ? 0 : 101;
  }
  if (mode == "exit" && arguments.size() == 3) return std::atoi(arguments[2].c_str());
  if (mode == "sleep" && arguments.size() == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arguments[2].c_str())));
    return 0;
  }
  if (mode == "print") {
    int inherited = 0;
#if !defined(_WIN32)
    for (int fd = 3; fd < 1024; ++fd) inherited += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
#endif
    std::printf("to stdout\ninherited descriptors: %d\n", inherited);
    std::fflush(stdout);
    std::fprintf(stderr, "to stderr\n");
    return 0;
  }
  if (mode == "heartbeat" && arguments.size() == 3) {
    for (int beat = 0; beat < 500; ++beat) {
      std::ofstream(PathOf(arguments[2]), std::ios::app) << "beat\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  if (mode == "launch-tied" && arguments.size() == 3) {
    larkmoor::os::ChildProcessOptions options;
    options.tied_to_launcher = true;
    const std::string heartbeat[] = {"heartbeat", arguments[2]};
    auto child =
        larkmoor::os::ChildProcess::Start(larkmoor::os::ExecutablePath(), heartbeat, options);
    if (!child) return 102;
    // Ends once the heartbeat has begun, so that the test sees it stop with us.
    for (int i = 0; i < 500 && !std::filesystem::exists(PathOf(arguments[2])); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  if (mode == "replace" && arguments.size() == 6 && arguments[3].size() == 1) {
    const std::filesystem::path target = PathOf(arguments[2]);
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    const std::string bytes(std::strtoul(arguments[4].c_str(), nullptr, 10), arguments[3][0]);
    const int count = std::atoi(arguments[5].c_str());
    int replaced = 0;
    for (int i = 0; i < count; ++i) {
      replaced += larkmoor::os::ReplaceFileDurably(temporary, target, bytes) ? 1 : 0;
    }
    std::printf("replaced %d\n", replaced);
    return 0;
  }
  if (mode == "gamepads" && arguments.size() == 3) {
    const int count = std::atoi(arguments[2].c_str());
    int cycles = 0;
    while (cycles < count && larkmoor::os::StartSdlSubsystems(SDL_INIT_GAMEPAD)) {
      void* const running = larkmoor_test::LoadedXInputModule();
      SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
      ++cycles;
      if (larkmoor_test::LoadedXInputModule() != running) {
        std::printf("XInput unloaded by stop %d\n", cycles);
        return 103;
      }
    }
    SDL_Quit();
    std::printf("cycles %d\n", cycles);
    return 0;
  }
  return 100;
}
