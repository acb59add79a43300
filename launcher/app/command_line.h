// The launcher's own command line: the arguments it passes on to the programs it starts, and
// the values of its own options ("--launcher_first_run", "--launcher_update_url=",
// "--launcher_updated_from=").
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/command_line.h"

namespace launcher {

// Arguments kept from a command line.
struct KeptArguments {
  std::vector<std::string> values;  // what the started program receives, in order
  std::string text;                 // each kept argument as typed, with a blank before it
};

// The arguments of `command_line` without those that begin (as typed) with one of `prefixes`;
// an empty prefix matches every argument. An argument written in double quotes begins with
// the quote, so no "--launcher_" prefix takes it.
KeptArguments SplitCommandLine(const larkmoor::os::ProcessCommandLine& command_line,
                               std::initializer_list<std::string_view> prefixes);
// The same for this process's command line.
KeptArguments SplitCommandLine(std::initializer_list<std::string_view> prefixes);

// The value of `option` (its text including "=") in the command line: it starts right after
// the first occurrence of the option, anywhere inside an argument; a value that begins with a
// double quote runs to the next one (without both), else to the next blank, else to the end.
// Empty when the option does not occur. Linux looks into each argv element in turn, Windows
// into the one command line text.
std::string CommandLineValue(const larkmoor::os::ProcessCommandLine& command_line,
                             std::string_view option);
std::string CommandLineValue(std::string_view option);

// Whether `text` occurs anywhere in the command line (a substring test, case-sensitive; on
// Linux inside one argv element).
bool CommandLineContains(const larkmoor::os::ProcessCommandLine& command_line,
                         std::string_view text);
bool CommandLineContains(std::string_view text);

}  // namespace launcher
