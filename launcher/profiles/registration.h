// This launcher's entry in the store's games registry, which every launcher of the shared
// store reads to list the games a profile has played.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "launcher/app/versions.h"
#include "profile_store/profile_store.h"

namespace launcher {

inline constexpr char kGameName[] = "Brennick: Larkmoor";
inline constexpr std::uint32_t kGameAccent = 0xF26A1B;

// The registry entry of this title; `launcher` is this program's full path (empty when it
// could not be found whole), `now` seconds since 1970.
profile_store::Game ThisGameEntry(const std::filesystem::path& launcher, std::int64_t now);

// Writes the entry, the title picture (when there are bytes) and publishes the installation's
// achievement list; nothing for a store without store.toml or written by a newer launcher.
// Failed writes leave the registry as it was.
void RegisterGame(const profile_store::Store& store, const std::filesystem::path& launcher,
                  std::span<const std::uint8_t> title_art_png,
                  const std::filesystem::path& achievements_folder, std::int64_t now);

// The same with this running program as the launcher (its whole path, never a cut one).
void RegisterGame(const profile_store::Store& store, std::span<const std::uint8_t> title_art_png,
                  const std::filesystem::path& achievements_folder, std::int64_t now);

}  // namespace launcher
