#pragma once
// Extracting a checked disc image into the game data folder on a worker thread: files are
// written under ".part" names and moved into place, default.xex last; a failure or a cancel
// undoes the run, putting back any file it replaced. The UI thread copies the status each frame.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/install/disc_image.h"
#include "platform/os/file_io.h"

namespace launcher {

struct InstallStatus {
  enum State : int { Idle = 0, Extracting = 1, Done = 2, Failed = 3, Cancelled = 4 };
  int state = Idle;
  uint64_t done = 0;       // bytes written in this run, all files together
  uint64_t total = 0;      // the listing's total size
  std::string file;        // the image path of the file being extracted; empty once all are in
  std::string error;       // the system's message for a failure
  std::string error_path;  // the image's or the target's path (UTF-8) where it failed
};

// The steps of a run where a test may inject a failure (a full disk, no memory): the hook's
// non-zero result is taken as the system's error code for that step. It runs on the worker,
// with the run's cancel flag, and may wait on it.
enum class ExtractionStep { kAllocateBuffer, kCreatePartial, kWrite, kMove };
using ExtractionFault = std::function<larkmoor::os::ErrorCode(
    ExtractionStep step, const std::string& file, const std::atomic<bool>& cancel)>;

inline constexpr size_t kExtractionBlock = 8u << 20;

class IsoExtraction {
 public:
  explicit IsoExtraction(ExtractionFault fault = {});
  ~IsoExtraction();  // cancels and joins: a running extraction is undone first
  IsoExtraction(const IsoExtraction&) = delete;
  IsoExtraction& operator=(const IsoExtraction&) = delete;

  // Stops a worker that is still there (it undoes its run), then extracts `listing` of `image`
  // into `destination` on a new worker.
  void Start(const std::filesystem::path& image, const IsoListing& listing,
             const std::filesystem::path& destination);
  // Asks the worker to stop and waits for it (at most one block plus the undo).
  void Cancel();
  InstallStatus Progress() const;

 private:
  friend void ExtractIso(IsoExtraction& extraction, std::filesystem::path image, IsoListing listing,
                         std::filesystem::path destination);
  friend void SetExtractionError(IsoExtraction& extraction, const std::string& path,
                                 larkmoor::os::ErrorCode code);

  std::thread worker_;
  mutable std::mutex mutex_;
  InstallStatus status_;
  std::atomic<bool> cancel_{false};
  const ExtractionFault fault_;
};

// The bytes the user may still write on the volume of `folder`; 0 when it cannot be told.
uint64_t FreeDiskSpace(const std::filesystem::path& folder);

// The worker's body; it reports through the extraction's status only.
void ExtractIso(IsoExtraction& extraction, std::filesystem::path image, IsoListing listing,
                std::filesystem::path destination);

// Records a failure: state Failed, the path, and the system's message for the code without its
// closing dots and line breaks ("Error N" when the system has none).
void SetExtractionError(IsoExtraction& extraction, const std::string& path,
                        larkmoor::os::ErrorCode code);

// Whether a path from a listing stays inside the folder it is extracted to: relative, every
// part neither empty nor "." nor "..".
bool IsSafeListingPath(const std::string& utf8_path);

}  // namespace launcher
