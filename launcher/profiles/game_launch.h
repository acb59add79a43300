// The play button of a game on the profile pages: this title plays, another title's launcher
// is started from the path its registry entry names, once that path passes the checks below.
#pragma once

#include <filesystem>
#include <string>

#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/ui_text.h"

namespace launcher {

enum class GameAction { None, Play, Close };

// Whether a registry entry's launcher path may be started. The registry is written by other
// programs, so the path must be, at the press, an absolute path without '"' to a regular file
// (no folder, link or junction); on Windows ending in ".exe" (a ".bat" or ".cmd" would run
// through the command interpreter), elsewhere executable. `why` says what failed.
bool IsStartableLauncher(const std::filesystem::path& launcher, std::string* why = nullptr);

struct OpenGameResult {
  GameAction action = GameAction::None;
  std::string error;  // for the error box when nothing was started (UI string 372)
};

// Play for this title; otherwise starts the other launcher directly (no shell, no arguments),
// outside this launcher's job, in its own folder, and asks this launcher to close.
OpenGameResult PlayOrOpenGame(const ProfileGame& game, const UiText& ui);

}  // namespace launcher
