/*
 * Cuts a Windows command line into arguments in two passes: SplitWindowsArguments finds where each
 * token ends, then WindowsArgumentValue decodes that token. Both track quotes and backslashes by
 * the same rules, so a change to one must be matched in the other, or boundaries and values
 * disagree.
 */
#include "platform/os/command_line.h"

namespace larkmoor::os {

std::string_view SkipProgramName(std::string_view command_line) {
  if (!command_line.empty() && command_line.front() == '"') {
    const std::size_t close = command_line.find('"', 1);
    return close == std::string_view::npos ? std::string_view() : command_line.substr(close + 1);
  }
  const std::size_t end = command_line.find_first_of(std::string_view("\t ", 2));
  return end == std::string_view::npos ? std::string_view() : command_line.substr(end);
}

std::vector<CommandLineArgument> SplitWindowsArguments(std::string_view rest) {
  std::vector<CommandLineArgument> arguments;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i == rest.size()) break;
    const std::size_t start = i;
    bool quoted = false;
    // An unclosed quote makes the token run to the end of the text.
    while (i < rest.size() && (quoted || (rest[i] != ' ' && rest[i] != '\t'))) {
      if (rest[i] == '\\') {
        // After an even run the quote stays unread, so the next pass toggles on it.
        std::size_t slashes = 0;
        while (i < rest.size() && rest[i] == '\\') ++slashes, ++i;
        // An odd run escapes the quote after it, which then neither opens nor closes.
        if (slashes % 2 == 1 && i < rest.size() && rest[i] == '"') ++i;
      } else if (rest[i] == '"') {
        if (quoted && i + 1 < rest.size() && rest[i + 1] == '"') {
          i += 2;  // "" inside quotes is one quote
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        ++i;
      }
    }
    const std::string_view token = rest.substr(start, i - start);
    // A bare "" still yields an argument, with an empty value.
    arguments.push_back({std::string(token), WindowsArgumentValue(token)});
  }
  return arguments;
}

std::string WindowsArgumentValue(std::string_view token) {
  std::string value;
  bool quoted = false;
  for (std::size_t i = 0; i < token.size();) {
    if (token[i] == '\\') {
      std::size_t slashes = 0;
      while (i < token.size() && token[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < token.size() && token[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote; four give two, and
        // the quote is left to toggle.
        value.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          value += '"';
          ++i;
        }
      } else {
        value.append(slashes, '\\');
      }
    } else if (token[i] == '"') {
      // The run stays open after the pair: "a""b c" decodes to a"b c.
      if (quoted && i + 1 < token.size() && token[i + 1] == '"') {
        value += '"';  // "" inside a quoted run
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      value += token[i++];
    }
  }
  return value;
}

}  // namespace larkmoor::os
