// The installation's background work as the UI thread drives it: the dialogs' hand-over, the
// image check, the content search, install and listing, the pipeline preparation on Play, the
// dropped files, and what keeps the launcher busy or waiting at closing.
#include "launcher/install/installation.h"

#include <SDL3/SDL_dialog.h>
#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_strings.h"
#include "launcher/install/path_text.h"
#include "launcher/install/pipeline_check.h"
#include "launcher/install/user_data.h"
#include "launcher/options/options.h"

namespace launcher {

namespace {

// Records the first chosen path of a dialog and frees the holder.
void RecordChoice(void* userdata, const char* const* filelist) {
  if (userdata == nullptr) return;
  // Takes over the heap-held pointer made when the dialog was shown, so each return below frees
  // it. The record itself lives on as long as the UI side keeps its share.
  std::unique_ptr<std::shared_ptr<DialogResult>> holder(
      static_cast<std::shared_ptr<DialogResult>*>(userdata));
  if (!*holder) return;
  if (filelist == nullptr) {
    // No desktop file picker (no portal, no zenity): SDL says why on this thread.
    const char* why = SDL_GetError();
    std::lock_guard lock((*holder)->mutex);
    (*holder)->error = why && *why ? why : "no file dialog on this system";
    return;
  }
  if (filelist[0] == nullptr) return;
  std::lock_guard lock((*holder)->mutex);
  (*holder)->path = std::string(filelist[0]);
}

// Swaps the error out under the lock the callback also takes, so one failure is reported by one
// poll only.
std::optional<std::string> TakeError(DialogResult& result) {
  std::optional<std::string> error;
  std::lock_guard lock(result.mutex);
  error.swap(result.error);
  return error;
}

// Takes a dialog's choice out of its record, leaving it empty.
std::optional<std::string> TakeChoice(DialogResult& result) {
  std::optional<std::string> path;
  std::lock_guard lock(result.mutex);
  path.swap(result.path);
  return path;
}

// Polls without blocking, by a wait of zero seconds. The valid() test must come first, since
// waiting on a future without a task is undefined; a future whose result was taken is therefore
// not ready.
template <typename T>
bool IsReady(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

void SDLCALL OnIsoDialogDone(void* userdata, const char* const* filelist, int) {
  RecordChoice(userdata, filelist);
}

void SDLCALL OnDlcFolderChosen(void* userdata, const char* const* filelist, int) {
  RecordChoice(userdata, filelist);
}

void ShowIsoFileDialog(SDL_Window* window, std::shared_ptr<DialogResult> result,
                       const char* filter_name) {
  // SDL keeps the filter list until the dialog has ended, so it lives in static storage.
  static SDL_DialogFileFilter filter{nullptr, "iso"};
  // Only the pointer is stored, so the caller's text must outlive the dialog.
  filter.name = filter_name;
  // SDL passes a single raw pointer through to the callback, so a share of the record travels in a
  // heap-held shared_ptr. Ownership passes to the callback, where RecordChoice deletes it.
  auto* holder = new std::shared_ptr<DialogResult>(std::move(result));
  SDL_ShowOpenFileDialog(OnIsoDialogDone, holder, window, &filter, 1, nullptr, false);
}

void ShowDlcFolderDialog(SDL_Window* window, std::shared_ptr<DialogResult> result) {
  auto* holder = new std::shared_ptr<DialogResult>(std::move(result));
  SDL_ShowOpenFolderDialog(OnDlcFolderChosen, holder, window, nullptr, false);
}

// A null worker is replaced by a default one, so the methods below use iso_extraction, dlc_worker
// and preparation without null checks.
Installation::Installation(InstallationHost host, bool wizard_open_now,
                           std::unique_ptr<IsoExtraction> extraction,
                           std::unique_ptr<DlcInstallWorker> worker,
                           std::unique_ptr<PipelinePreparation> preparation_worker)
    : wizard_open(wizard_open_now),
      iso_extraction(extraction ? std::move(extraction) : std::make_unique<IsoExtraction>()),
      dlc_worker(worker ? std::move(worker) : std::make_unique<DlcInstallWorker>()),
      preparation(preparation_worker ? std::move(preparation_worker)
                                     : std::make_unique<PipelinePreparation>()),
      host_(std::move(host)) {}

// The workers' own destructors stop and join their threads; the tasks' futures wait for
// their tasks.
Installation::~Installation() = default;

// An index out of range or a null entry gives an empty view whose data() is null. Otherwise the
// view points into the host's table, which must outlive it.
std::string_view Installation::Ui(int n) const {
  if (n < 0 || static_cast<size_t>(n) >= host_.strings.size() || host_.strings[n] == nullptr) {
    return {};
  }
  return host_.strings[n];
}

// An optional text that is absent, null or empty falls back to UI string `fallback`, itself
// possibly empty.
std::string Installation::Extra(int n, int fallback) const {
  if (n >= 0 && static_cast<size_t>(n) < host_.extra_strings.size() &&
      host_.extra_strings[n] != nullptr && *host_.extra_strings[n] != '\0') {
    return host_.extra_strings[n];
  }
  return std::string(Ui(fallback));
}

std::uint64_t Installation::FreeSpace() const {
  return host_.free_space ? host_.free_space(host_.game_folder) : FreeDiskSpace(host_.game_folder);
}

// Counts in units of 2^30 bytes with one decimal: 6,299,848,807 bytes gives "5.9", or "5,9" where
// the decimal mark entry is a comma. Only the first byte of that entry is used.
std::string Installation::GigabytesText(std::uint64_t bytes) const {
  std::string text = fmt::format("{:.1f}", static_cast<double>(bytes) / 1073741824.0);
  const std::string_view mark = Ui(kDecimalMarkEntry);
  if (!mark.empty()) {
    for (char& c : text) {
      if (c == '.') c = mark.front();
    }
  }
  return text;
}

// --- The first-run wizard's background work.

namespace {

// The image check's verdict as the run log tells it.
std::string VerdictLogText(const IsoCheck& check) {
  switch (check.verdict) {
    case IsoCheck::Valid:
      return fmt::format("valid ({} files, {} bytes)", check.listing.files.size(),
                         check.listing.total_size);
    case IsoCheck::NotXbox360Disc:
      return "not an Xbox 360 disc image";
    case IsoCheck::NoDefaultXex:
      return "no default.xex";
    case IsoCheck::WrongGame:
      return fmt::format("another game (title id {:08X})", check.title_id);
    case IsoCheck::UnsupportedVersion:
      return fmt::format("an unsupported version (CRC {:08X})", check.crc);
    default:
      return "unreadable";
  }
}

}  // namespace

// One poll of the wizard: hand over the dialog's choice or error, collect a finished check, log a
// change of the extraction's state, then update the speed estimate. Nothing here waits for a task.
void Installation::PollWizardTasks() {
  if (std::optional<std::string> path = TakeChoice(*iso_dialog)) {
    // The choice has already left the record, so one that arrives on another step is dropped.
    if (wizard_step == IsoFile) CheckIsoFile(*path);
  }
  if (std::optional<std::string> error = TakeError(*iso_dialog)) {
    // The player is told that there is no file picker, and the other way in: dropping the
    // image on the window.
    Log(fmt::format("the file dialog could not open: {}", *error));
    if (wizard_step == IsoFile) {
      const int language = host_.language ? host_.language() : kLanguageEnglish;
      wizard_error = LauncherTexts(language)[kTextNoFilePicker];
    }
  }
  if (IsReady(iso_task)) {
    // get() also makes the future invalid, which ends IsoPending() and lets another image be
    // checked.
    iso_result = iso_task.get();
    wizard_focus = true;
    Log(fmt::format("disc image {}: {}", iso_name, VerdictLogText(*iso_result)));
  }
  const InstallStatus st = iso_extraction->Progress();
  // The state is polled repeatedly, so it is compared with the last one seen to log each change
  // once.
  if (st.state != extraction_logged) {
    extraction_logged = st.state;
    if (st.state == InstallStatus::Done) {
      Log(fmt::format("extraction done: {} bytes", st.done));
    } else if (st.state == InstallStatus::Failed) {
      Log(fmt::format("extraction failed at {}: {}", st.error_path, st.error));
    } else if (st.state == InstallStatus::Cancelled) {
      Log("extraction cancelled");
    }
  }
  if (st.state != InstallStatus::Extracting) return;
  const std::int64_t now = Now();
  // Zero means no sample yet: the first poll only sets the baseline. Without a host clock Now()
  // stays 0, so no rate is ever computed.
  if (rate_time == 0) {
    rate_time = now;
    rate_done = st.done;
    return;
  }
  const double dt = static_cast<double>(now - rate_time) / 1e9;
  // The baseline stays put until half a second has passed: polls at 0.2 and 0.4 s return here, and
  // one at 0.6 s measures the full 0.6 s.
  if (dt < 0.5) return;
  // Both counts become doubles before the subtraction, because an unsigned difference would wrap
  // if the count had gone down.
  const double r = (static_cast<double>(st.done) - static_cast<double>(rate_done)) / dt;
  // Smooths the speed, with the first measurement taken as it is: a rate of 100 followed by a
  // sample of 50 gives 0.7 * 100 + 0.3 * 50 = 85.
  rate = rate > 0 ? 0.7 * rate + 0.3 * r : r;
  rate_time = now;
  rate_done = st.done;
}

// Starts the check on another thread; PollWizardTasks collects the result. The earlier error and
// result are cleared first, so StartExtraction cannot act on the previous image meanwhile.
void Installation::CheckIsoFile(const std::string& path) {
  // One check at a time: assigning over a running std::async future would block the UI thread
  // until that task ended.
  if (IsoPending()) return;
  wizard_error.clear();
  iso_result.reset();
  std::filesystem::path image = PathFromUtf8(path);
  // Both separators count, so "C:\isos\game.iso" is shown as "game.iso"; a path without one is
  // used whole.
  const size_t cut = path.find_last_of("/\\");
  iso_name = cut == std::string::npos ? path : path.substr(cut + 1);
  iso_task = std::async(std::launch::async, [image] { return CheckIso(image); });
}

void Installation::OpenIsoDialog() {
  if (host_.open_iso_dialog) host_.open_iso_dialog(iso_dialog, Ui(290).data());
}

// Goes ahead only with an image judged Valid and enough room. A refusal for space leaves its text
// in wizard_error and the wizard on its current step.
void Installation::StartExtraction() {
  if (!iso_result || iso_result->verdict != IsoCheck::Valid) return;
  const std::uint64_t free = FreeSpace();
  const std::uint64_t need = iso_result->listing.total_size + kExtractionHeadroom;
  // Zero stands for unknown free space, which does not block the extraction.
  if (free != 0 && free < need) {
    wizard_error = FormatString(Ui(274), GigabytesText(need), GigabytesText(free));
    return;
  }
  wizard_error.clear();
  // Resetting both makes PollWizardTasks take a new baseline, so an earlier run's speed does not
  // leak into this one.
  rate = 0;
  rate_time = 0;
  Log(fmt::format("extraction started: {} files, {} bytes into {}",
                  iso_result->listing.files.size(), iso_result->listing.total_size,
                  PathToUtf8(host_.game_folder / "assets")));
  iso_extraction->Start(iso_result->path, iso_result->listing, host_.game_folder / "assets");
  SetStep(InstallationStep);
}

void Installation::SetStep(int step) {
  wizard_step = step;
  wizard_focus = true;
}

// --- The content page's tasks.

bool Installation::DlcBusy() const {
  // A search counts as busy until PollDlcTasks takes its result, even if its thread has already
  // finished.
  return dlc_search.valid() || dlc_worker->Status().state == DlcInstallStatus::Installing;
}

// Starts a search whose result PollDlcTasks installs from without a further question. A request
// made during a search or an install is ignored.
void Installation::SearchDlcFolder(const std::string& path) {
  if (dlc_search.valid()) return;
  if (dlc_worker->Status().state == DlcInstallStatus::Installing) return;
  dlc_folder = path;
  dlc_found.reset();
  dlc_worker->ClearFinished();
  std::filesystem::path chosen = PathFromUtf8(path);
  // std::async copies both paths, so the task does not touch this object.
  dlc_search = std::async(std::launch::async, FindDlcPackages, chosen, host_.game_folder);
}

void Installation::RefreshInstalledDlc() {
  // Set even when a listing is already running, which then serves this request too.
  dlc_listing_requested = true;
  if (dlc_listing.valid()) return;
  dlc_listing = std::async(std::launch::async, ListInstalledDlc, host_.game_folder);
}

void Installation::ChooseDlcFolder() {
  if (host_.open_folder_dialog) host_.open_folder_dialog(dlc_dialog);
}

// Drives the content page's chain across polls: a chosen folder starts a search, a finished search
// starts an install, and a finished install starts a fresh listing.
void Installation::PollDlcTasks() {
  if (std::optional<std::string> path = TakeChoice(*dlc_dialog)) SearchDlcFolder(*path);
  if (std::optional<std::string> error = TakeError(*dlc_dialog)) {
    Log(fmt::format("the folder dialog could not open: {}", *error));
  }

  if (IsReady(dlc_search)) {
    dlc_found = std::move(dlc_search).get();
    std::vector<DlcPackage> to_install;
    for (const DlcPackage& package : *dlc_found) {
      // Packages of another content type, or already installed, stay in dlc_found but are not
      // installed.
      if (package.content_type == 2 && !package.installed) to_install.push_back(package);
    }
    // Cleared even when nothing is to be installed, so the names belong to the latest search.
    dlc_install_names.clear();
    if (!to_install.empty()) {
      for (const DlcPackage& package : to_install) dlc_install_names.push_back(package.file_name);
      dlc_worker->Start(host_.game_folder, to_install);
      dlc_install_pending = true;
    }
  }

  if (IsReady(dlc_listing)) dlc_installed = dlc_listing.get();

  // The pending flag makes this run once per install, since the worker's state stays Finished
  // until ClearFinished is called.
  if (dlc_install_pending && dlc_worker->Status().state == DlcInstallStatus::Finished) {
    dlc_install_pending = false;
    RefreshInstalledDlc();
    const std::filesystem::path installed = InstalledContentFolder(host_.game_folder);
    for (const std::string& name : dlc_install_names) {
      // The disk decides, not the request: a name counts as new only if its folder is there now,
      // so a package that did not get installed is left out.
      if (IsFolder(installed / PathFromUtf8(name))) dlc_new.insert(name);
    }
    if (dlc_found) {
      for (DlcPackage& package : *dlc_found) {
        package.installed = IsFolder(installed / package.path.filename());
      }
    }
  }
}

// --- The pipeline preparation.

bool Installation::StartPipelinePreparation(const std::vector<std::string>& arguments) {
  // Let through once: PollPipelinePreparation sets this flag before it asks for Play again, and
  // without it that Play could start another preparation instead of the game.
  if (skip_pipeline_check) {
    skip_pipeline_check = false;
    return false;
  }
  if (host_.options == nullptr || !host_.options->dudovu_z_orovorad) return false;
  const bool needed =
      host_.pipelines_need_preparation
          ? host_.pipelines_need_preparation(host_.game_folder)
          : CheckPipelineStamp(host_.game_folder, [this](const std::string& line) { Log(line); });
  if (!needed) return false;
  preparation->Start(host_.game_folder, arguments);
  compile_dialog_open = true;
  // Drops the pending action, so the game does not start while the dialog is open;
  // PollPipelinePreparation asks for Play again at the end.
  SetAction(kPendingNone);
  return true;
}

void Installation::PollPipelinePreparation() {
  if (!compile_dialog_open) return;
  // Any state but Running ends the dialog and goes on to Play, whatever the outcome was.
  if (preparation->Progress().state == PipelinePreparationStatus::Running) return;
  compile_dialog_open = false;
  skip_pipeline_check = true;
  preparation->ClearFinished();
  SetAction(kPendingPlay);
}

// --- The App's frame and main loop.

bool Installation::HandleDrop(const SDL_Event& event, int current_page) {
  if (event.type != SDL_EVENT_DROP_FILE || event.drop.data == nullptr) return false;
  const std::string path = event.drop.data;
  // The open wizard takes precedence over the page behind it. On its other steps, as on other
  // pages, the drop is consumed without effect.
  if (wizard_open) {
    if (wizard_step == IsoFile) CheckIsoFile(path);
  } else if (current_page == kContentPage) {
    SearchDlcFolder(path);
  }
  return true;
}

bool Installation::IsBusy() const { return InstallBusy() || ContentBusy() || compile_dialog_open; }

bool Installation::InstallBusy() const {
  // With the wizard closed, the image tasks are not looked at.
  return wizard_open &&
         (IsoPending() || iso_extraction->Progress().state == InstallStatus::Extracting);
}

bool Installation::ContentBusy() const {
  // Unlike DlcBusy, this counts a running listing as well.
  return dlc_search.valid() || dlc_listing.valid() ||
         dlc_worker->Status().state == DlcInstallStatus::Installing;
}

void Installation::WaitForTasks() {
  // Generic because the three futures hold different types. It waits without calling get(), so the
  // results stay in their futures, and a task that was never started or already collected logs
  // nothing.
  const auto wait = [this](auto& future, const char* what) {
    if (!future.valid()) return;
    Log(fmt::format("closing: waiting for {}", what));
    const auto start = std::chrono::steady_clock::now();
    future.wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Log(fmt::format("closing: {} done after {:.1f} s", what, took.count()));
  };
  wait(iso_task, "the ISO check");
  wait(dlc_search, "the DLC search");
  wait(dlc_listing, "the installed DLC's listing");
}

}  // namespace launcher
