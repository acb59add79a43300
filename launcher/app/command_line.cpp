/*
 * Reads the process's command line in two ways: SplitCommandLine goes through the parsed arguments
 * one by one, while the value and substring searches run over the texts SearchedTexts picks for
 * the platform. The overloads without a command line fetch the current one and hand it to the full
 * versions, so both follow the same rules.
 */
#include "launcher/app/command_line.h"

namespace launcher {
namespace {

// Windows searches the one text; Linux each element on its own.
std::vector<std::string_view> SearchedTexts(const larkmoor::os::ProcessCommandLine& line) {
  // Holds views, not copies, so the characters of the command line must outlive the result.
  std::vector<std::string_view> texts;
#if defined(_WIN32)
  texts.push_back(line.text);
#else
  for (const auto& argument : line.arguments) texts.push_back(argument.raw);
#endif
  return texts;
}

}  // namespace

KeptArguments SplitCommandLine(const larkmoor::os::ProcessCommandLine& command_line,
                               std::initializer_list<std::string_view> prefixes) {
  KeptArguments kept;
  for (const auto& argument : command_line.arguments) {
    bool dropped = false;
    for (std::string_view prefix : prefixes) {
      if (std::string_view(argument.raw).starts_with(prefix)) dropped = true;
    }
    // One decision covers both outputs, so `values` and `text` list the same arguments in the same
    // order.
    if (dropped) continue;
    kept.values.push_back(argument.value);
    kept.text += ' ';
    kept.text += argument.raw;
  }
  return kept;
}

KeptArguments SplitCommandLine(std::initializer_list<std::string_view> prefixes) {
  return SplitCommandLine(larkmoor::os::CurrentCommandLine(), prefixes);
}

std::string CommandLineValue(const larkmoor::os::ProcessCommandLine& command_line,
                             std::string_view option) {
  // An empty text is found at position 0, so without this check an empty option would return the
  // first word of the command line.
  if (option.empty()) return {};
  for (std::string_view text : SearchedTexts(command_line)) {
    const std::size_t at = text.find(option);
    if (at == std::string_view::npos) continue;
    std::string_view value = text.substr(at + option.size());
    if (!value.empty() && value.front() == '"') {
      value.remove_prefix(1);
      // Without a closing quote, find gives npos and the value runs to the end. For option "--x=",
      // the text --x="a b" c gives a b, while --x=a b gives a.
      return std::string(value.substr(0, value.find('"')));
    }
    return std::string(value.substr(0, value.find(' ')));
  }
  return {};
}

std::string CommandLineValue(std::string_view option) {
  return CommandLineValue(larkmoor::os::CurrentCommandLine(), option);
}

bool CommandLineContains(const larkmoor::os::ProcessCommandLine& command_line,
                         std::string_view text) {
  for (std::string_view searched : SearchedTexts(command_line)) {
    if (searched.size() >= text.size() && searched.find(text) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool CommandLineContains(std::string_view text) {
  return CommandLineContains(larkmoor::os::CurrentCommandLine(), text);
}

}  // namespace launcher
