// Stands in for GetCommandLineW as the launcher reads its own command line. Windows gives one
// text, which the launcher splits itself; Linux gives the argv elements, which are kept as they
// are (a shell has already taken their quotes off).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace larkmoor::os {

// One argument after the program name.
struct CommandLineArgument {
  // As typed: on Windows the token of the command line, double quotes included; on Linux the
  // argv element. Prefix tests and searches look at this.
  std::string raw;
  // What the program receives as its argv element: on Windows the token read by the
  // CommandLineToArgvW rules; on Linux the element.
  std::string value;
};

struct ProcessCommandLine {
  std::vector<CommandLineArgument> arguments;
  // Everything after the program name as one text: on Windows the command line's own rest
  // (beginning with its separator); on Linux each argument with a blank before it.
  std::string text;
};

// This process's command line (UTF-8).
ProcessCommandLine CurrentCommandLine();

// The rest of a Windows command line after the program name: a name that starts with a double
// quote ends after the next double quote (or at the end); otherwise at the first tab or blank,
// which stays with the rest.
std::string_view SkipProgramName(std::string_view command_line);

// The arguments of `rest` (a command line without its program name): tabs and blanks between
// them are skipped; an argument runs to the next tab or blank outside double quotes, its quotes
// staying in `raw`. Quotes open and close as CommandLineToArgvW reads them (a quote escaped by
// an odd run of backslashes does neither), so that each `value` is the argv element the
// program itself sees.
std::vector<CommandLineArgument> SplitWindowsArguments(std::string_view rest);

// The argv element CommandLineToArgvW reads from one token: quotes open and close quoted runs
// and are dropped, "" inside a quoted run is one quote, 2n backslashes before a quote give n
// and the quote acts, 2n+1 give n and a literal quote; other backslashes stay.
std::string WindowsArgumentValue(std::string_view token);

}  // namespace larkmoor::os
