#pragma once
// The App's services for tests that run it without a system behind it: the game counts as
// installed, nothing is read, fetched or shown, saves succeed and the command line is empty.
// Tests replace the services their case is about.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <imgui.h>

#include "launcher/app/program/app.h"

namespace launcher_test {

inline launcher::App::Services QuietServices() {
  launcher::App::Services s;
  s.game_data_installed = [](const std::filesystem::path&) { return true; };
  s.read_achievements = [](const std::filesystem::path&, int, bool) {
    return launcher::App::AchievementsRead{};
  };
  s.fetch_releases = [](const std::string&, launcher::HttpCancel&) {
    return launcher::UpdateCheck{};
  };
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

// Driving the App without a window: one ImGui frame per call.
namespace headless {

// One frame of the App; the number of vertices it drew.
inline int Frame(launcher::App& app) {
  ImGui::NewFrame();
  app.Frame(ImGui::GetIO().DisplaySize);
  ImGui::Render();
  return ImGui::GetDrawData()->TotalVtxCount;
}

// A key pressed in one frame and released in the next.
inline void Tap(launcher::App& app, ImGuiKey key) {
  ImGui::GetIO().AddKeyEvent(key, true);
  Frame(app);
  ImGui::GetIO().AddKeyEvent(key, false);
  Frame(app);
}

// Frames until the App's background work is done (at most about four seconds).
inline void WaitIdle(launcher::App& app) {
  for (int i = 0; i < 2000 && app.IsBusy(); ++i) {
    Frame(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace headless
}  // namespace launcher_test
