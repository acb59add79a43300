#pragma once
// Installing content packages by running the main program's content install mode once per
// package on a worker thread, and removing an installed package. The UI copies the status each
// frame; a stop ends the running program and counts the rest of the run as not installed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/install/content_package.h"

namespace launcher {

struct DlcInstallStatus {
  enum State : int32_t { Idle = 0, Installing = 1, Finished = 2 };
  State state = Idle;
  uint64_t index = 0;   // the package being installed, from 0
  uint64_t total = 0;   // packages in the run
  std::string current;  // its display name
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;  // the run's content sizes together
  uint64_t installed = 0;
  std::vector<std::string> failed;  // display names of the packages not installed, in order
};

// The waits of a run; tests shorten them.
struct DlcInstallTiming {
  std::chrono::milliseconds deadline{std::chrono::seconds(1800)};  // one package's run at most
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds kill_wait{5000};
};

class DlcInstallWorker {
 public:
  explicit DlcInstallWorker(DlcInstallTiming timing = {});
  ~DlcInstallWorker();  // stops a run (its program is ended) and joins
  DlcInstallWorker(const DlcInstallWorker&) = delete;
  DlcInstallWorker& operator=(const DlcInstallWorker&) = delete;

  // Waits for an ended run's thread, then installs `packages` in their order; the vector is
  // taken over.
  void Start(const std::filesystem::path& game_folder, std::vector<DlcPackage>& packages);
  DlcInstallStatus Status() const;
  // A Finished status goes back to the default record; any other stays.
  void ClearFinished();
  // Ends the running program, counts it and the packages after it as not installed, and waits
  // for the thread.
  void Stop();

 private:
  friend void InstallDlcPackages(DlcInstallWorker& worker, std::filesystem::path game_folder,
                                 std::vector<DlcPackage> packages);

  std::thread thread_;
  mutable std::mutex mutex_;
  DlcInstallStatus status_;
  std::atomic<bool> stop_{false};
  const DlcInstallTiming timing_;
};

// The install thread's body.
void InstallDlcPackages(DlcInstallWorker& worker, std::filesystem::path game_folder,
                        std::vector<DlcPackage> packages);

// Removes one installed package's folder and header file. A name that is empty, "." or "..",
// or holds "\", "/" or ":" is refused (false, nothing touched); a folder already gone counts as
// removed.
bool RemoveInstalledDlc(const std::filesystem::path& game_folder, const std::string& name);

}  // namespace launcher
