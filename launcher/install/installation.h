// The game installation's side of `launcher::App`: the first-run wizard with its disc image
// step, the content page with its search, install and listing tasks, and the pipeline
// preparation with its Compiling shaders dialog. The App owns one `Installation` and lends it,
// through `InstallationHost`, the game folder, the options, the UI strings of its language,
// the run log, the steady clock, the native dialogs, the shell's backdrop, header and footer,
// and the App's own actions (pending action, page switch, achievements read). UI thread only,
// but for the dialog callbacks, which only fill a `DialogResult`.
//
// How the App drives it:
//   construction   Installation(host, !GameDataInstalled(...) || "--launcher_first_run")
//   each frame     PollDlcTasks(); then, inside "##launcher": FirstRunWizard(size) while
//                  `wizard_open`, else CompileShadersDialog(size) while `compile_dialog_open`,
//                  else page 1 draws DlcPage(content rectangle)
//   SDL events     HandleDrop(event, current page) first; true means consumed
//   Play           StartPipelinePreparation(arguments not beginning with "--launcher_");
//                  true: do not start the game now (the dialog's end sets pending action 1)
//   main loop      IsBusy(), InstallBusy() and ContentBusy() join the App's own; WaitForTasks() at
//   closing
#pragma once

#include <SDL3/SDL_dialog.h>
#include <SDL3/SDL_events.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/install/content_install.h"
#include "launcher/install/content_package.h"
#include "launcher/install/extraction.h"
#include "launcher/install/image_check.h"
#include "launcher/install/pipeline_preparation.h"
#include "platform/os/program_files.h"

namespace launcher {

struct Options;

// Where a native file or folder dialog leaves its choice for the UI thread. The dialog's
// callback holds a shared pointer of its own, so the record outlives an App that goes first.
struct DialogResult {
  std::mutex mutex;
  std::optional<std::string> path;   // UTF-8, the chosen path not yet taken
  std::optional<std::string> error;  // why the dialog could not open, not yet taken
};

// The callbacks of the two native dialogs, with SDL's `SDL_DialogFileCallback` signature.
// `userdata` is a `new std::shared_ptr<DialogResult>` the callback deletes (null is left
// alone); the first path of a non-empty list is recorded, a cancel records nothing, and a
// dialog that could not open (no list at all) records SDL's error.
void SDLCALL OnIsoDialogDone(void* userdata, const char* const* filelist, int filter);
void SDLCALL OnDlcFolderChosen(void* userdata, const char* const* filelist, int filter);

// The real dialogs: SDL's file dialog for one ".iso" file (filter named `filter_name`) and its
// folder dialog, both parented to `window` and returning at once.
void ShowIsoFileDialog(SDL_Window* window, std::shared_ptr<DialogResult> result,
                       const char* filter_name);
void ShowDlcFolderDialog(SDL_Window* window, std::shared_ptr<DialogResult> result);

// The game's full title and the main program's file name, as the texts show them.
inline constexpr const char* kGameTitle = "Brennick: Larkmoor";
inline constexpr std::string_view kMainProgramName = larkmoor::os::GameProgramFileName();
// The space the Welcome step asks for.
inline constexpr std::uint64_t kInstallSpaceEstimate = 6'299'848'807ull;
// Room kept beyond the image's files when extracting.
inline constexpr std::uint64_t kExtractionHeadroom = 64ull << 20;

// What the disc image step's verdict card says of a rejected image.
struct VerdictTexts {
  std::string title, subtitle, detection;
};
VerdictTexts IsoVerdictTexts(const IsoCheck& check, std::span<const char* const> strings);

// The App's pending actions this side sets.
inline constexpr int kPendingNone = 0;
inline constexpr int kPendingPlay = 1;
inline constexpr int kPendingClose = 2;
// The pages this side draws or leads to.
inline constexpr int kContentPage = 1;
inline constexpr int kVideoSettingsPage = 4;

struct InstallationHost {
  std::filesystem::path game_folder;           // the folder of the programs
  const Options* options = nullptr;            // read for the renderer switch
  std::span<const char* const> strings;        // UI string n is entry n
  std::span<const char* const> extra_strings;  // the optional texts (null where absent)
  std::function<int()> language;               // the UI language (English when unset)
  std::function<void(std::string_view)> log;   // one line of the run log
  std::function<std::int64_t()> steady_ns;     // the steady clock in nanoseconds
  // The free space of a folder's drive, 0 when unknown (`FreeDiskSpace` when not set).
  std::function<std::uint64_t(const std::filesystem::path&)> free_space;
  // Opens the native dialogs; they hand their choice over through the record.
  std::function<void(std::shared_ptr<DialogResult>, const char* filter_name)> open_iso_dialog;
  std::function<void(std::shared_ptr<DialogResult>)> open_folder_dialog;
  std::function<void(const std::filesystem::path&)> open_folder;  // the system's file browser
  // The App's shell and actions.
  std::function<void(ImVec2 size, float dim_alpha)> draw_backdrop;
  std::function<void(ImVec2 size)> draw_header_and_footer;
  std::function<void()> open_donation_page;
  std::function<void(int action)> set_pending_action;
  std::function<void(int page, bool focus)> go_to_page;
  std::function<bool()> achievements_requested;  // a read was started in this run
  std::function<void()> load_achievements;
  std::function<bool()> has_current_profile;  // the profile store names a current profile
  // Whether Play must prepare the pipelines first (`CheckPipelineStamp` with the log when not
  // set).
  std::function<bool(const std::filesystem::path& game_folder)> pipelines_need_preparation;
  ImGuiID* page_focus_item = nullptr;  // the page's first item (the content page writes it)
};

// The wizard's steps, in order.
enum WizardStep : int { Welcome = 0, IsoFile = 1, InstallationStep = 2, Ready = 3 };

class Installation {
 public:
  Installation(InstallationHost host, bool wizard_open,
               std::unique_ptr<IsoExtraction> extraction = nullptr,
               std::unique_ptr<DlcInstallWorker> dlc_worker = nullptr,
               std::unique_ptr<PipelinePreparation> preparation = nullptr);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // --- The first-run wizard and its disc image step.
  void FirstRunWizard(ImVec2 size);
  void PollWizardTasks();
  void CheckIsoFile(const std::string& path);
  void OpenIsoDialog();
  std::string GigabytesText(std::uint64_t bytes) const;

  // --- The content page.
  void DlcPage(const ImRect& area);
  void PollDlcTasks();
  void SearchDlcFolder(const std::string& path);
  void RefreshInstalledDlc();
  void ChooseDlcFolder();
  bool DlcBusy() const;
  std::string SizeText(std::uint64_t bytes) const;

  // --- The pipeline preparation on Play. True: a run started, the game must not start now.
  bool StartPipelinePreparation(const std::vector<std::string>& arguments);
  void PollPipelinePreparation();
  void CompileShadersDialog(ImVec2 size);

  // --- The App's frame and main loop.
  // An SDL_EVENT_DROP_FILE with a path: to the disc image step or the content page; true when
  // consumed (every such drop is). Other events are not looked at.
  bool HandleDrop(const SDL_Event& event, int current_page);
  bool IsBusy() const;
  // The two tasks that keep this side busy: the disc image's check or extraction while the
  // wizard is open, and the content page's search, listing or install.
  bool InstallBusy() const;
  bool ContentBusy() const;
  // At closing: waits for a pending image check, content search and listing, logging each.
  void WaitForTasks();

  // The App's members of these parts, public as the App's own would be.
  bool wizard_open = false;
  int wizard_step = Welcome;
  bool wizard_focus = true;
  std::string iso_name;
  std::future<IsoCheck> iso_task;
  std::optional<IsoCheck> iso_result;
  std::shared_ptr<DialogResult> iso_dialog = std::make_shared<DialogResult>();
  std::unique_ptr<IsoExtraction> iso_extraction;
  std::string wizard_error;
  std::int64_t rate_time = 0;
  std::uint64_t rate_done = 0;
  double rate = 0;
  int extraction_logged = InstallStatus::Idle;  // the extraction's state the log last told

  std::shared_ptr<DialogResult> dlc_dialog = std::make_shared<DialogResult>();
  std::string dlc_folder;
  std::future<std::vector<DlcPackage>> dlc_search;
  std::optional<std::vector<DlcPackage>> dlc_found;
  std::future<std::vector<InstalledDlc>> dlc_listing;
  std::optional<std::vector<InstalledDlc>> dlc_installed;
  std::unique_ptr<DlcInstallWorker> dlc_worker;
  std::string dlc_remove_armed;
  bool dlc_listing_requested = false;
  bool dlc_install_pending = false;
  std::vector<std::string> dlc_install_names;
  std::set<std::string> dlc_new;

  std::unique_ptr<PipelinePreparation> preparation;
  bool compile_dialog_open = false;
  bool skip_pipeline_check = false;

 private:
  std::string_view Ui(int n) const;
  std::string Extra(int n, int fallback) const;
  std::int64_t Now() const { return host_.steady_ns ? host_.steady_ns() : 0; }
  void Log(std::string_view line) const {
    if (host_.log) host_.log(line);
  }
  std::uint64_t FreeSpace() const;
  void SetAction(int action) const {
    if (host_.set_pending_action) host_.set_pending_action(action);
  }
  bool IsoPending() const { return iso_task.valid(); }
  void FocusRule();
  void SetStep(int step);
  float Heading(float x, float* y, float width, std::string_view label, std::string_view title,
                std::string_view subtitle, float title_size, std::uint32_t title_colour, float gap);
  void WelcomeStep(float x, float* y, float width, float buttons_y);
  void IsoFileStep(float x, float* y, float width, float buttons_y);
  void InstallingStep(float x, float* y, float width, float buttons_y);
  void ReadyStep(float x, float* y, float width, float buttons_y);
  void StartExtraction();

  InstallationHost host_;
  bool hint_back_ = false, hint_x_ = false;
};

}  // namespace launcher
