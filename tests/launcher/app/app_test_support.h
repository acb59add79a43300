#pragma once
// The App's services for tests that run it without a system behind it: the game counts as
// installed, nothing is read, fetched or shown, saves succeed and the command line is empty.
// Tests replace the services their case is about.

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/app/program/app.h"

namespace launcher_test {

inline launcher::App::Services QuietServices() {
  launcher::App::Services s;
  s.game_data_installed = [](const std::filesystem::path&) { return true; };
  s.read_achievements = [](const std::filesystem::path&, int, bool) {
    return launcher::App::AchievementsRead{};
  };
  s.fetch_releases = [](const std::string&) { return launcher::UpdateCheck{}; };
  s.clean_leftovers = [](const std::filesystem::path&) {};
  s.save_options = [](const launcher::Settings&) { return true; };
  s.show_error = [](const std::string&) {};
  s.command_line_value = [](std::string_view) { return std::string(); };
  s.command_line_contains = [](std::string_view) { return false; };
  return s;
}

// A store held in memory only (no root, so nothing is written) whose one profile is current.
inline profile_store::Store OneProfileStore() {
  profile_store::Store store;
  profile_store::Profile profile;
  profile.id = "0123456789ABCDEF";
  profile.name = "Player";
  profile.avatar = "fox";
  store.profiles.push_back(profile);
  store.current = profile.id;
  return store;
}

}  // namespace launcher_test
