/*
 * Installs packages one after another on a worker thread by starting the game program for each,
 * and judges each result by the exit code and the header file left behind. Start fills the status
 * and hands the list to InstallDlcPackages, which updates that status under the mutex while Status
 * copies it out. The stop flag is atomic and is read between waits, so Stop can end a run without
 * the lock. RemoveInstalledDlc works apart from the worker and shares no state with it.
 */
#include "launcher/install/content_install.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "launcher/install/path_text.h"
#include "launcher/install/user_data.h"
#include "platform/os/child_process.h"
#include "platform/os/program_files.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

bool IsFile(const fs::path& path) {
  std::error_code error;
  // The error_code form makes a failed query count as absent instead of throwing on the install
  // thread.
  return fs::exists(path, error) && !error;
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && !error;
}

}  // namespace

DlcInstallWorker::DlcInstallWorker(DlcInstallTiming timing) : timing_(timing) {}

DlcInstallWorker::~DlcInstallWorker() { Stop(); }

void DlcInstallWorker::Start(const fs::path& game_folder, std::vector<DlcPackage>& packages) {
  // Assigning to a thread that is still joinable would end the process. A run still in progress
  // makes this call block until it is done.
  if (thread_.joinable()) thread_.join();
  // Cleared after the join, so an old run that was told to stop cannot miss the flag.
  stop_.store(false);
  uint64_t bytes_total = 0;
  for (const DlcPackage& package : packages) bytes_total += package.content_size;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = DlcInstallStatus{};
    // Set before the thread exists, so a Status call after Start cannot still see the previous
    // run.
    status_.state = DlcInstallStatus::Installing;
    status_.total = packages.size();
    status_.bytes_total = bytes_total;
  }
  std::vector<DlcPackage> taken = std::move(packages);
  // A moved-from vector has no promised content; clearing it leaves the caller with an empty one.
  packages.clear();
  try {
    // The thread gets its own copies of the folder and the list, so `taken` still holds the names
    // if the start throws. The worker goes by reference and must outlive the thread, which its
    // destructor ensures by joining.
    thread_ = std::thread(InstallDlcPackages, std::ref(*this), game_folder, taken);
  } catch (const std::exception&) {
    // No thread: every package of the run counts as not installed.
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const DlcPackage& package : taken) status_.failed.push_back(package.display_name);
    status_.bytes_done = bytes_total;
    status_.state = DlcInstallStatus::Finished;
  }
}

DlcInstallStatus DlcInstallWorker::Status() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void DlcInstallWorker::ClearFinished() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (status_.state == DlcInstallStatus::Finished) status_ = DlcInstallStatus{};
}

void DlcInstallWorker::Stop() {
  // The flag must be set before the join. The thread notices it after at most one poll wait, then
  // may spend up to kill_wait on the ended program.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void InstallDlcPackages(DlcInstallWorker& worker, fs::path game_folder,
                        std::vector<DlcPackage> packages) {
  const fs::path program = game_folder / larkmoor::os::GameProgramFileName();
  const fs::path installed_folder = InstalledContentFolder(game_folder);
  const DlcInstallTiming& timing = worker.timing_;
  uint64_t done = 0;
  for (size_t i = 0; i < packages.size(); ++i) {
    const DlcPackage& package = packages[i];
    {
      const std::lock_guard<std::mutex> lock(worker.mutex_);
      worker.status_.index = i;
      worker.status_.current = package.display_name;
      worker.status_.bytes_done = done;
    }
    bool installed = false;
    // After a stop the loop still visits the remaining packages and lists them as failed, so
    // installed and failed add up to total.
    if (!worker.stop_.load()) {
      const fs::path name = package.path.filename();
      const fs::path header = InstalledHeaderFile(game_folder, name);
      // A header left by an earlier install must not make this run look successful.
      std::error_code error;
      fs::remove(header, error);
      const fs::path folder = installed_folder / name;
      // Noted before the program runs, so that a failed repeat install does not delete a folder
      // that was there earlier.
      const bool folder_existed = IsFolder(folder);

      // One argument, passed as it is: no path can change what the command line says.
      const std::vector<std::string> arguments = {"--install_content=" + PathToUtf8(package.path)};
      larkmoor::os::ChildProcessOptions options;
      options.working_folder = game_folder;
      std::unique_ptr<larkmoor::os::ChildProcess> child =
          larkmoor::os::ChildProcess::Start(program, arguments, options);
      // Starts as a failure, so a program that could not be started is not taken for a success.
      uint32_t exit_code = 1;
      if (child) {
        const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
        for (;;) {
          if (child->Wait(timing.poll, &exit_code)) break;
          if (worker.stop_.load() || std::chrono::steady_clock::now() > deadline) {
            child->Terminate(1);
            child->Wait(timing.kill_wait);
            // Overrides any code the program returned while it was being ended.
            exit_code = 1;
            break;
          }
          // The folder is measured before the lock is taken, so a slow walk does not hold up
          // Status. The cap keeps one package within its share: after a finished 100, a package of
          // 300 with 320 on disk reports 400.
          const uint64_t written = std::min(FolderSize(folder), package.content_size);
          const std::lock_guard<std::mutex> lock(worker.mutex_);
          worker.status_.bytes_done = done + written;
        }
      }
      installed = child && exit_code == 0 && IsFile(header);
      // A package judged not installed loses the folder its run made, so that the next search
      // offers it again.
      if (!installed && !folder_existed) fs::remove_all(folder, error);
    }
    // A failed package adds its full size too, so the progress reaches bytes_total at the end.
    done += package.content_size;
    const std::lock_guard<std::mutex> lock(worker.mutex_);
    worker.status_.bytes_done = done;
    if (installed) {
      ++worker.status_.installed;
    } else {
      worker.status_.failed.push_back(package.display_name);
    }
  }
  const std::lock_guard<std::mutex> lock(worker.mutex_);
  // Finished is written last, so a reader who sees it also sees the complete counts and failed
  // list.
  worker.status_.state = DlcInstallStatus::Finished;
}

bool RemoveInstalledDlc(const fs::path& game_folder, const std::string& name) {
  // The name must stay a single path component: an empty one would make the path below the content
  // folder itself, and ".." its parent, and remove_all would delete that whole tree.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string::npos) {
    return false;
  }
  const fs::path file_name = PathFromUtf8(name);
  std::error_code error;
  fs::remove_all(InstalledContentFolder(game_folder) / file_name, error);
  const bool removed = !error;
  std::error_code ignored;
  // The header goes even when the folder could not be removed, and its own error does not change
  // the result.
  fs::remove(InstalledHeaderFile(game_folder, file_name), ignored);
  return removed;
}

}  // namespace launcher
