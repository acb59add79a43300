/*
 * Builds this launcher's record for the shared games registry and writes it out. The RegisterGame
 * without a path looks up the running program and hands on to the other, which fills the record
 * through ThisGameEntry.
 */
#include "launcher/profiles/registration.h"

#include "launcher/profiles/achievements.h"
#include "platform/os/process_image.h"

namespace launcher {

profile_store::Game ThisGameEntry(const std::filesystem::path& launcher, std::int64_t now) {
  profile_store::Game game;
  game.title_id = kTitleId;
  game.name = kGameName;
  game.accent = kGameAccent;
  // Bare SVG path elements, with no svg element around them.
  game.icon =
      "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/>"
      "<path d='M13 6l-3 5h4l-3 5'/>";
  game.launcher = launcher;
  game.version = kProductVersion;
  game.seen = now;
  return game;
}

void RegisterGame(const profile_store::Store& store, const std::filesystem::path& launcher,
                  std::span<const std::uint8_t> title_art_png,
                  const std::filesystem::path& achievements_folder, std::int64_t now) {
  // Checked before the first write, so a store turned away here keeps its entry, icon and
  // achievements untouched.
  if (!store.has_index || store.newer_schema) return;
  store.WriteGame(ThisGameEntry(launcher, now));
  store.WriteGameIcon(kTitleId, title_art_png);
  store.PublishAchievements(kTitleId, achievements_folder);
}

void RegisterGame(const profile_store::Store& store, std::span<const std::uint8_t> title_art_png,
                  const std::filesystem::path& achievements_folder, std::int64_t now) {
  RegisterGame(store, larkmoor::os::ExecutablePath(), title_art_png, achievements_folder, now);
}

}  // namespace launcher
