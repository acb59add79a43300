/*
 * Decides what a press on a game's play button leads to. This title just reports Play; for another
 * title the launcher path is checked, then started as its own process, and success reports Close.
 * The checks run in order and the first failure supplies the reason. That reason goes to the log,
 * while the user sees the same text for a refused path and for a failed start.
 */
#include "launcher/profiles/game_launch.h"

#include <system_error>

#include "launcher/app/run_log.h"
#include "launcher/app/text_format.h"
#include "launcher/profiles/bounded_text.h"
#include "platform/os/child_process.h"
#include "platform/os/file_links.h"
#include "profile_store/profile_store.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace launcher {
namespace fs = std::filesystem;

namespace {

// For log lines only: a path that has no UTF-8 form appears as "?".
std::string PathText(const fs::path& path) {
  return profile_store::ToUtf8(path).value_or(std::string("?"));
}

// Always returns false, so a check can reject and explain itself in one statement; `why` may be
// null.
bool Refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

bool IsStartableLauncher(const fs::path& launcher, std::string* why) {
  if (launcher.empty()) return Refuse(why, "no path");
  if (!launcher.is_absolute()) return Refuse(why, "not an absolute path");
  if (launcher.native().find(static_cast<fs::path::value_type>('"')) !=
      fs::path::string_type::npos) {
    return Refuse(why, "a quotation mark in the path");
  }
#if defined(_WIN32)
  std::wstring extension = launcher.extension().native();
  // Lower-casing first lets "Game.EXE" pass as well.
  for (wchar_t& c : extension) c = static_cast<wchar_t>(towlower(c));
  if (extension != L".exe") return Refuse(why, "not an .exe program");
#endif
  larkmoor::os::FileNode node;
  if (!larkmoor::os::InspectFileNode(launcher, node)) return Refuse(why, "not found");
  if (node.is_link) return Refuse(why, "a link");
  if (node.is_directory) return Refuse(why, "a folder");
  std::error_code error;
  // symlink_status looks at the path itself and does not follow a link to its target.
  if (!fs::is_regular_file(fs::symlink_status(launcher, error)) || error) {
    return Refuse(why, "not a regular file");
  }
#if !defined(_WIN32)
  if (::access(launcher.c_str(), X_OK) != 0) return Refuse(why, "not executable");
#endif
  return true;
}

OpenGameResult PlayOrOpenGame(const ProfileGame& game, const UiText& ui) {
  OpenGameResult result;
  if (game.is_this_game) {
    result.action = GameAction::Play;
    return result;
  }
  const fs::path& launcher = game.game.launcher;
  std::string why;
  if (IsStartableLauncher(launcher, &why)) {
    larkmoor::os::ChildProcessOptions options;
    options.working_folder = launcher.parent_path();
    options.outside_job = true;
    std::string error;
    Log("profiles: opening the launcher of %s: %s", game.game.name.c_str(),
        PathText(launcher).c_str());
    if (larkmoor::os::ChildProcess::Start(launcher, {}, options, &error)) {
      result.action = GameAction::Close;
      return result;
    }
    Log("profiles: the launcher %s could not be started: %s", PathText(launcher).c_str(),
        error.c_str());
  } else {
    Log("profiles: the launcher path of %s is not started (%s): %s", game.game.name.c_str(),
        why.c_str(), PathText(launcher).c_str());
  }
  // Reached after a refusal and after a failed start; `action` is still None here.
  result.error = FormatText(ui(372), {game.game.name}, 511);
  return result;
}

}  // namespace launcher
