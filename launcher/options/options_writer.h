// The writer of larkmoor_options.toml: the launcher's record and the main program's options
// derived from it, as flat TOML that both the launcher's reader and the main program's TOML
// loader read. The file is replaced whole, through a temporary file and a rename.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options/options.h"

namespace launcher {

// Receives the writer's log lines ("[options] ...").
using OptionsLog = std::function<void(std::string_view line)>;

// A backslash before every backslash and every double quote.
std::string EscapeValue(std::string_view text);

// The file's bytes, with the platform's line ends (CR LF on Windows). Texts the file cannot
// carry are cleaned first: control bytes other than tab are dropped, invalid UTF-8 becomes
// U+FFFD, and the texts written without escapes lose their double quotes and backslashes; the
// keys of the texts that changed are added to `cleaned_keys`.
std::string FormatOptionsFile(const Settings& settings,
                              std::vector<std::string>* cleaned_keys = nullptr);

// Writes the file at settings.options_path through "<path>.tmp" and a rename, so the old file
// stays whole when anything fails. False when it could not be written.
bool SaveOptions(const Settings& settings, const OptionsLog& log = {});

}  // namespace launcher
