// The App's side of the game installation: the test of whether the game is installed, and
// what the App lends its `Installation` (folder, options, texts, log, dialogs, shell, actions).
#include <chrono>
#include <filesystem>
#include <functional>

#include "launcher/app/program/app.h"
#include "launcher/app/run_log.h"
#include "launcher/app/shell.h"
#include "launcher/install/image_check.h"
#include "platform/os/command_line.h"
#include "profile_store/profile_store.h"

namespace launcher {

std::function<bool(const std::filesystem::path&)> InstalledTest() {
  return [](const std::filesystem::path& folder) {
    // The whole command line, for the test's "--game_data_root" search.
    std::wstring wide;
    for (unsigned char c : larkmoor::os::CurrentCommandLine().text) wide += wchar_t(c);
    return GameDataInstalled(folder, wide);
  };
}

InstallationHost App::MakeInstallationHost() {
  InstallationHost host;
  host.game_folder = folder_;
  host.options = &settings_.options;
  host.strings = strings_;  // the App's table, refilled in place when the language changes
  host.extra_strings = ExtraStrings(language_).slots;
  host.language = [this] { return language_; };
  host.log = [](std::string_view line) { Log("%.*s", static_cast<int>(line.size()), line.data()); };
  host.steady_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  host.open_iso_dialog = [this](std::shared_ptr<DialogResult> result, const char* filter_name) {
    ShowIsoFileDialog(window_, std::move(result), filter_name);
  };
  host.open_folder_dialog = [this](std::shared_ptr<DialogResult> result) {
    ShowDlcFolderDialog(window_, std::move(result));
  };
  host.open_folder = [](const std::filesystem::path& folder) { OpenFolder(folder); };
  host.draw_backdrop = [this](ImVec2 size, float dim) { DrawBackdrop(size, dim); };
  host.draw_header_and_footer = [this](ImVec2 size) { DrawHeaderAndFooter(size); };
  host.open_donation_page = [this] { OpenDonationPage(); };
  host.set_pending_action = [this](int action) { action_ = action; };
  host.go_to_page = [this](int page, bool focus) { GoToPage(page, focus); };
  host.achievements_requested = [this] { return achievements_requested_; };
  host.load_achievements = [this] { LoadAchievements(); };
  host.has_current_profile = [this] {
    if (!services_.load_profiles) return false;
    const profile_store::Store store = services_.load_profiles();
    return store.CurrentProfile() != nullptr;
  };
  host.page_focus_item = &first_focusable;
  return host;
}

}  // namespace launcher
