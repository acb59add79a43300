/*
 * Rebuilds the process's command line from /proc/self/cmdline without the program's name: every
 * argument goes into a list and, after a space, into one joined text.
 */
#include <fstream>
#include <iterator>

#include "platform/os/command_line.h"

namespace larkmoor::os {

ProcessCommandLine CurrentCommandLine() {
  // The argv elements, each ended by a NUL; the first is the program.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ProcessCommandLine result;
  bool program = true;
  // The bytes "prog", NUL, "-a", NUL, NUL give "-a" and an empty argument.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!program) {
      std::string element = all.substr(start, end - start);
      result.text += ' ';
      result.text += element;
      result.arguments.push_back({element, element});
    }
    program = false;
    start = end + 1;
  }
  return result;
}

}  // namespace larkmoor::os
