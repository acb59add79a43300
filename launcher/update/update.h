#pragma once
// The self-update runner: on a thread of its own it downloads a release's archive, checks its
// SHA-256, unpacks it into the staging folder "update" and swaps the files into the launcher
// folder, keeping each replaced file under a copy name until the end and putting everything
// back when a step fails. A record of the swap in the staging folder lets the next start undo
// or finish a swap that was cut short. The UI thread reads its state each frame.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/update/http.h"
#include "launcher/update/update_files.h"
#include "launcher/update/version.h"

namespace launcher {

struct UpdateStatus {
  int32_t phase = 0;  // an Update::Phase
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  std::string error;
  int32_t error_kind = 0;  // an Update::ErrorKind
  std::string detail;      // for FileInUse: the file's name relative to the launcher folder
};

class Update {
 public:
  using Release = UpdateRelease;
  using State = UpdateStatus;
  enum Phase : int32_t {
    Idle = 0,
    Downloading = 1,
    Verifying = 2,
    Installing = 3,
    Done = 4,
    Failed = 5,
    Cancelled = 6,
  };
  enum ErrorKind : int32_t { Other = 0, NoDigest = 1, DigestMismatch = 2, FileInUse = 3 };

  explicit Update(UpdateFileOps& ops = DefaultUpdateFileOps(), HttpOptions http = {});
  ~Update();
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // Starts a run for the release over the launcher folder; the phase is Downloading on return.
  void Start(const Release& release, const std::filesystem::path& folder);
  State GetState() const;
  // Ends a run as the destruction does and waits for its thread: a download is cancelled (the
  // staging folder removed), a swap under way is finished first.
  void Stop();

  static Version ParseVersion(std::string_view text);
  static UpdateCheck FetchReleases(const std::string& update_url);
  // A relative name that stays inside the folder on every system the launcher runs on.
  static bool IsSafeRelativePath(std::string_view text);
  // Undoes or finishes a swap that was cut short (the launcher killed in the middle), then
  // removes the staging folder and the copies an earlier run could not delete. A swap's record
  // that names anything the swap itself could not have written, or that cannot be read, is
  // left alone with the staging folder and every file. Returns lines for the launcher's log
  // that say what was found of a swap cut short and what was done.
  static std::vector<std::string> CleanLeftovers(const std::filesystem::path& folder,
                                                 UpdateFileOps& ops = DefaultUpdateFileOps());
  // Whether the staging folder holds a swap's record: after CleanLeftovers, one it could not
  // act on, which waits for a later start or a new run.
  static bool SwapRecordKept(const std::filesystem::path& folder);

 private:
  void Run(Release release, std::filesystem::path folder);
  void RunSteps(const Release& release, const std::filesystem::path& folder);
  void SetFailed(std::string error, int32_t kind, std::string detail);
  void SetPhase(int32_t phase);

  friend class UpdateTestPeer;  // raises `cancel_` the way closing the launcher does

  std::thread thread_;
  HttpCancel cancel_;  // raised when the launcher closes; ends a download in flight at once
  mutable std::mutex mutex_;
  State state_;
  UpdateFileOps& ops_;
  HttpOptions http_;
};

// The name of the leftovers list in the launcher folder.
inline constexpr const char* kLeftoversFileName = "update-leftovers.txt";
// The name of the swap's record in the staging folder.
inline constexpr const char* kSwapRecordFileName = "swap-record.txt";

}  // namespace launcher
