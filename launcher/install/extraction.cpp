#include "launcher/install/extraction.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/install/path_text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using larkmoor::os::ErrorCode;

bool IsDefaultXex(const std::string& path) {
  static constexpr char kName[] = "default.xex";
  if (path.size() != sizeof(kName) - 1) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i] >= 'A' && path[i] <= 'Z' ? static_cast<char>(path[i] + 32) : path[i];
    if (c != kName[i]) return false;
  }
  return true;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// A file or a link at the path (never followed); a folder there makes the move fail instead.
bool IsFileOrLink(const fs::path& path) {
  std::error_code error;
  const fs::file_type type = fs::symlink_status(path, error).type();
  return !error && type != fs::file_type::not_found && type != fs::file_type::directory;
}

// One run of the worker: what it has made, so that an undo takes back exactly that.
class Run {
 public:
  Run(const IsoListing& listing, fs::path destination) : destination_(std::move(destination)) {
    for (const IsoFile& file : listing.files) listed_.insert(LowerAscii(file.path));
    for (const std::string& folder : listing.directories) listed_.insert(LowerAscii(folder));
  }

  // Creates a folder below the destination with its missing parents, noting those it made.
  void MakeFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !Exists(at); at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      std::error_code error;
      if (fs::create_directory(*it, error) && !error) made_folders_.push_back(*it);
    }
  }

  // A name beside the target that no listed entry takes and nothing holds yet.
  fs::path AsideName(const fs::path& target, const std::string& listed_path) const {
    for (int n = 0;; ++n) {
      const std::string suffix = ".larkmoor-replaced" + (n ? std::to_string(n) : std::string());
      if (listed_.count(LowerAscii(listed_path + suffix))) continue;
      fs::path aside = target;
      aside += suffix;
      if (!Exists(aside)) return aside;
    }
  }

  fs::path partial;  // the current partial file; empty when none exists

  struct Placed {
    fs::path target;
    fs::path aside;  // where the file that stood at the target waits; empty when none did
  };
  std::vector<Placed> placed;

  void Undo() {
    std::error_code error;
    if (!partial.empty()) fs::remove(partial, error);
    partial.clear();
    for (const Placed& file : placed) {
      fs::remove(file.target, error);
      if (!file.aside.empty()) larkmoor::os::MoveReplacing(file.aside, file.target);
    }
    placed.clear();
    // Only folders this run made, last to first; one that is not empty stays.
    for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
      if (*it != destination_) fs::remove(*it, error);
    }
  }

  // After success: the replaced files are no longer needed.
  void DropReplaced() {
    std::error_code error;
    for (const Placed& file : placed) {
      if (!file.aside.empty()) fs::remove(file.aside, error);
    }
  }

 private:
  fs::path destination_;
  std::set<std::string> listed_;
  std::vector<fs::path> made_folders_;
};

}  // namespace

bool IsSafeListingPath(const std::string& utf8_path) {
  if (utf8_path.empty()) return false;
  const fs::path path = PathFromUtf8(utf8_path);
  if (path.has_root_name() || path.has_root_directory()) return false;
  size_t start = 0;
  while (start <= utf8_path.size()) {
    const size_t end = utf8_path.find_first_of("/\\", start);
    const std::string part =
        utf8_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

IsoExtraction::IsoExtraction(ExtractionFault fault) : fault_(std::move(fault)) {}

IsoExtraction::~IsoExtraction() { Cancel(); }

void IsoExtraction::Start(const fs::path& image, const IsoListing& listing,
                          const fs::path& destination) {
  Cancel();
  cancel_.exchange(false);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = InstallStatus{};
    status_.state = InstallStatus::Extracting;
    status_.total = listing.total_size;
  }
  try {
    worker_ = std::thread(ExtractIso, std::ref(*this), image, listing, destination);
  } catch (const std::exception&) {
    // No thread (or no memory for the copies): the run fails instead of showing Extracting.
    SetExtractionError(*this, PathToUtf8(image), larkmoor::os::kErrorOutOfMemory);
  }
}

void IsoExtraction::Cancel() {
  cancel_.exchange(true);
  if (worker_.joinable()) worker_.join();
}

InstallStatus IsoExtraction::Progress() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

uint64_t FreeDiskSpace(const fs::path& folder) { return larkmoor::os::FreeDiskSpace(folder); }

void SetExtractionError(IsoExtraction& extraction, const std::string& path, ErrorCode code) {
  std::string text = larkmoor::os::ErrorText(code);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  const std::lock_guard<std::mutex> lock(extraction.mutex_);
  extraction.status_.state = InstallStatus::Failed;
  extraction.status_.error_path = path;
  extraction.status_.error = std::move(text);
}

void ExtractIso(IsoExtraction& extraction, fs::path image, IsoListing listing,
                fs::path destination) {
  const std::string image_text = PathToUtf8(image);
  auto fault = [&](ExtractionStep step, const std::string& file) -> ErrorCode {
    return extraction.fault_ ? extraction.fault_(step, file, extraction.cancel_) : 0;
  };

  // A listing that names a place outside the destination is refused before anything is written.
  for (const std::string& folder : listing.directories) {
    if (!IsSafeListingPath(folder)) {
      return SetExtractionError(extraction, folder, larkmoor::os::kErrorInvalidName);
    }
  }
  for (const IsoFile& file : listing.files) {
    if (!IsSafeListingPath(file.path)) {
      return SetExtractionError(extraction, file.path, larkmoor::os::kErrorInvalidName);
    }
  }

  // Front to back through the image, default.xex (which marks the game installed) last.
  std::stable_sort(listing.files.begin(), listing.files.end(),
                   [](const IsoFile& a, const IsoFile& b) {
                     const bool a_last = IsDefaultXex(a.path);
                     const bool b_last = IsDefaultXex(b.path);
                     if (a_last != b_last) return b_last;
                     return !a_last && a.offset < b.offset;
                   });

  ErrorCode code = 0;
  larkmoor::os::InputFile input =
      larkmoor::os::InputFile::Open(image, larkmoor::os::AccessPattern::kSequential, &code);
  if (!input.is_open()) return SetExtractionError(extraction, image_text, code);

  Run run(listing, destination);
  run.MakeFolders(destination);
  for (const std::string& folder : listing.directories) {
    run.MakeFolders(destination / PathFromUtf8(folder));
  }

  std::unique_ptr<uint8_t[]> buffer;
  code = fault(ExtractionStep::kAllocateBuffer, {});
  if (code == 0) {
    buffer.reset(new (std::nothrow) uint8_t[kExtractionBlock]);
    if (!buffer) code = larkmoor::os::kErrorOutOfMemory;
  }
  if (code != 0) {
    SetExtractionError(extraction, image_text, code);
    return run.Undo();
  }

  uint64_t written_total = 0;
  for (const IsoFile& file : listing.files) {
    {
      const std::lock_guard<std::mutex> lock(extraction.mutex_);
      extraction.status_.file = file.path;
    }
    const fs::path target = destination / PathFromUtf8(file.path);
    const std::string target_text = PathToUtf8(target);
    larkmoor::os::OutputFile output;
    // The partial file is closed before the undo deletes it (Windows deletes no open file).
    auto fail = [&](const std::string& path, ErrorCode error) {
      output.Close();
      SetExtractionError(extraction, path, error);
      run.Undo();
    };
    run.MakeFolders(target.parent_path());

    fs::path partial = target;
    partial += ".part";
    code = fault(ExtractionStep::kCreatePartial, file.path);
    // The partial file is created anew, never opened through a link planted at its name.
    if (code == 0) output = larkmoor::os::OutputFile::Create(partial, &code);
    if (!output.is_open()) return fail(target_text, code);
    run.partial = partial;

    if (!input.Seek(file.offset, &code)) return fail(image_text, code);
    uint64_t remaining = file.size;
    while (remaining > 0) {
      if (extraction.cancel_.load()) {
        output.Close();
        run.Undo();
        const std::lock_guard<std::mutex> lock(extraction.mutex_);
        extraction.status_.state = InstallStatus::Cancelled;
        return;
      }
      const size_t request = static_cast<size_t>(std::min<uint64_t>(remaining, kExtractionBlock));
      size_t read = 0;
      code = 0;
      if (!input.Read(buffer.get(), request, read, &code) || read != request) {
        if (code == 0) code = larkmoor::os::kErrorEndOfFile;
        return fail(image_text, code);
      }
      size_t written = 0;
      code = fault(ExtractionStep::kWrite, file.path);
      if (code != 0 || !output.Write(buffer.get(), request, written, &code) || written != request) {
        if (code == 0) code = larkmoor::os::kErrorDiskFull;
        return fail(target_text, code);
      }
      remaining -= request;
      written_total += request;
      const std::lock_guard<std::mutex> lock(extraction.mutex_);
      extraction.status_.done = written_total;
    }
    // A close that reports an error (a full disk seen late) is a failed write.
    if (!output.Close(&code)) return fail(target_text, code);

    // A file standing at the target is moved aside, not lost: the undo puts it back.
    Run::Placed placed{target, {}};
    code = fault(ExtractionStep::kMove, file.path);
    if (code == 0 && IsFileOrLink(target)) {
      fs::path aside = run.AsideName(target, file.path);
      if (larkmoor::os::MoveReplacing(target, aside, &code)) placed.aside = std::move(aside);
    }
    if (code != 0 || !larkmoor::os::MoveReplacing(partial, target, &code)) {
      if (!placed.aside.empty()) larkmoor::os::MoveReplacing(placed.aside, target);
      return fail(target_text, code);
    }
    run.partial.clear();
    run.placed.push_back(std::move(placed));
  }

  run.DropReplaced();
  const std::lock_guard<std::mutex> lock(extraction.mutex_);
  extraction.status_.file.clear();
  extraction.status_.state = InstallStatus::Done;
}

}  // namespace launcher
