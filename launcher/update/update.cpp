#include "launcher/update/update.h"

#include <array>
#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "launcher/update/release_list.h"
#include "launcher/update/zip_reader.h"
#include "platform/os/program_files.h"
#include "platform/os/sha256.h"

namespace launcher {
namespace os = larkmoor::os;
namespace fs = std::filesystem;
namespace {

constexpr size_t kHashBlock = 1u << 20;
// Copy names tried for one target before the run gives up on it.
constexpr int kMaxCopyNames = 1000;

// A file moved into the folder and the copy of the file it replaced (empty when none), with
// their names relative to the folder.
struct Replacement {
  fs::path target;
  fs::path copy;
  std::string rel;
  std::string copy_rel;
};

fs::path Utf8Path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = value << 6 | (next & 0x3F);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// Windows' reserved device names, which stand for a device whatever extension follows.
bool IsDeviceName(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::string_view kNames[] = {"con", "prn", "aux", "nul"};
  for (std::string_view name : kNames) {
    if (EqualsNoCase(base, name)) return true;
  }
  if (base.size() == 4 &&
      (EqualsNoCase(base.substr(0, 3), "com") || EqualsNoCase(base.substr(0, 3), "lpt"))) {
    return base[3] >= '1' && base[3] <= '9';
  }
  return false;
}

bool IsSafePart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  // Windows drops a final dot or blank, so "userdata." would name "userdata".
  if (part.back() == '.' || part.back() == ' ') return false;
  if (IsDeviceName(part)) return false;
  // A short (8.3) name such as "USERDA~1" may alias another file's long name.
  for (size_t i = 0; i + 1 < part.size(); ++i) {
    if (part[i] == '~' && part[i + 1] >= '0' && part[i + 1] <= '9') return false;
  }
  return true;
}

bool IsSkipped(const std::string& rel) {
  const std::string first = ToLower(rel.substr(0, rel.find('/')));
  if (first == "logs" || first == "userdata" || first == "assets" || first == "update") {
    return true;
  }
  return rel.size() >= 5 && EqualsNoCase(std::string_view(rel).substr(rel.size() - 5), ".toml");
}

std::string Sha256OfFile(const fs::path& path, std::vector<uint8_t>& buffer) {
  os::Sha256 hash;
  if (!hash.ok()) return {};
  os::InputFile file = os::InputFile::Open(path, os::AccessPattern::kSequential);
  if (!file.is_open()) return {};
  for (;;) {
    size_t read = 0;
    if (!file.Read(buffer.data(), buffer.size(), read)) return {};
    if (read == 0) break;
    if (!hash.Update(buffer.data(), read)) return {};
  }
  std::array<uint8_t, 32> digest{};
  if (!hash.Finish(digest)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool WriteWholeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  os::OutputFile file = os::OutputFile::Create(path);
  if (!file.is_open()) return false;
  size_t written = 0;
  if (!bytes.empty() &&
      (!file.Write(bytes.data(), bytes.size(), written) || written != bytes.size())) {
    return false;
  }
  return file.Close();
}

void RemoveTree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The swap's record in the staging folder. It is written before the first file moves and
// again once every file is in, so that a start after the launcher was killed in the middle
// knows what to undo or to finish. Its lines:
//   "larkmoor update swap"
//   "swapping" (files are being moved in) or "installed" (every file is in)
//   one per file, in the order moved: its name, a tab and its copy's name (empty when the run
//   found no file there), both relative to the folder with '/' separators
//   "end"
constexpr std::string_view kSwapRecordHeader = "larkmoor update swap";
constexpr std::string_view kSwapping = "swapping";
constexpr std::string_view kInstalled = "installed";
constexpr std::string_view kSwapRecordEnd = "end";

struct SwapRecord {
  bool installed = false;
  std::vector<Replacement> files;
};

std::string SwapRecordText(bool installed, const std::vector<Replacement>& files) {
  std::string text(kSwapRecordHeader);
  text += '\n';
  text += installed ? kInstalled : kSwapping;
  text += '\n';
  for (const Replacement& file : files) {
    text += file.rel;
    text += '\t';
    text += file.copy_rel;
    text += '\n';
  }
  text += kSwapRecordEnd;
  text += '\n';
  return text;
}

// The record in the staging folder; none when there is none or it is not whole (then the
// copies stay where they are, under their names, and nothing is lost).
std::optional<SwapRecord> ReadSwapRecord(const fs::path& folder) {
  std::ifstream in(folder / "update" / kSwapRecordFileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  if (lines.size() < 3 || lines[0] != kSwapRecordHeader || lines.back() != kSwapRecordEnd ||
      (lines[1] != kSwapping && lines[1] != kInstalled)) {
    return std::nullopt;
  }
  SwapRecord record;
  record.installed = lines[1] == kInstalled;
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return std::nullopt;
    const std::string rel = line.substr(0, tab);
    const std::string copy_rel = line.substr(tab + 1);
    if (!Update::IsSafeRelativePath(rel) ||
        (!copy_rel.empty() && !Update::IsSafeRelativePath(copy_rel))) {
      return std::nullopt;
    }
    Replacement file{folder / Utf8Path(rel), {}, rel, copy_rel};
    if (!copy_rel.empty()) file.copy = folder / Utf8Path(copy_rel);
    record.files.push_back(std::move(file));
  }
  return record;
}

// Appends names relative to the folder to the leftovers list, for a later start to delete.
void AppendLeftovers(const fs::path& folder, const std::vector<std::string>& leftovers) {
  if (leftovers.empty()) return;
  std::ofstream list(folder / kLeftoversFileName, std::ios::app);
  for (std::string line : leftovers) {
    for (char& c : line) {
      if (c == '\\') c = '/';
    }
    list << line << '\n';
  }
}

// Deletes the copies of the replaced files; a copy that cannot go (the old launcher still runs
// from it) is appended to the leftovers list.
void DeleteCopies(UpdateFileOps& ops, const fs::path& folder,
                  const std::vector<Replacement>& replaced) {
  std::vector<std::string> leftovers;
  for (const Replacement& record : replaced) {
    if (record.copy.empty()) continue;
    os::ErrorCode e = 0;
    if (!ops.Delete(record.copy, e) && !os::IsAbsentError(e)) {
      leftovers.push_back(record.copy_rel);
    }
  }
  AppendLeftovers(folder, leftovers);
}

// What a swap cut short left to do, when a record of it remains: before every file was in,
// each copy goes back over its file and the files the release added are deleted, newest first
// (the old installation); once every file was in, the copies are deleted (the new one). Every
// step may be repeated, so a start killed in here is finished by the next. `done` is false when
// a file could not be put back; the record then stays for the next start, and `rel` and `error`
// name the file.
struct SwapRecovery {
  bool done = true;
  std::string rel;
  os::ErrorCode error = 0;
};

SwapRecovery FinishCutSwap(UpdateFileOps& ops, const fs::path& folder) {
  SwapRecovery result;
  const std::optional<SwapRecord> record = ReadSwapRecord(folder);
  if (!record) return result;
  if (record->installed) {
    DeleteCopies(ops, folder, record->files);
    return result;
  }
  std::set<std::string> named;  // lower-cased: the names the record holds
  for (const Replacement& file : record->files) {
    named.insert(ToLower(file.rel));
    if (!file.copy_rel.empty()) named.insert(ToLower(file.copy_rel));
  }
  // A new file that cannot be deleted because a program runs from it (the new launcher, started
  // after the kill, and the libraries it loaded) can still be renamed: it moves to a free copy
  // name, listed first so that a later start deletes it even when this one is killed too.
  auto move_aside = [&](const Replacement& file, os::ErrorCode& e) {
    std::string aside = file.rel + ".old-update";
    for (int k = 2; k <= kMaxCopyNames; ++k) {
      os::ErrorCode ignored = 0;
      if (named.count(ToLower(aside)) == 0 &&
          ops.Exists(folder / Utf8Path(aside), ignored) == os::Existence::kAbsent) {
        named.insert(ToLower(aside));
        AppendLeftovers(folder, {aside});
        return ops.Move(file.target, folder / Utf8Path(aside), 0, e);
      }
      aside = file.rel + ".old-update" + std::to_string(k);
    }
    return false;
  };
  for (auto it = record->files.rbegin(); it != record->files.rend(); ++it) {
    os::ErrorCode e = 0;
    const fs::path& undo = it->copy.empty() ? it->target : it->copy;
    const os::Existence there = ops.Exists(undo, e);
    bool put_back = there == os::Existence::kAbsent;
    if (there == os::Existence::kPresent) {
      os::ErrorCode gone = 0;
      const bool deleted = ops.Delete(it->target, gone) || os::IsAbsentError(gone);
      if (it->copy.empty()) {
        e = gone;
        put_back = deleted || move_aside(*it, e);
      } else {
        if (!deleted) move_aside(*it, gone);
        put_back = ops.Move(it->copy, it->target, os::kMoveReplaceExisting, e);
      }
    }
    if (!put_back && result.done) result = {false, it->rel, e};
  }
  return result;
}

// Puts back what the run replaced, newest first: each copy moves back over its target; a
// target without a copy was added by the run and is deleted. Returns the copies that could not
// go back, as names relative to the folder.
std::vector<std::string> RollBack(UpdateFileOps& ops, std::vector<Replacement>& replaced) {
  std::vector<std::string> stuck;
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    os::ErrorCode e = 0;
    if (it->copy.empty()) {
      ops.Delete(it->target, e);
    } else if (!ops.Move(it->copy, it->target, os::kMoveReplaceExisting, e)) {
      stuck.push_back(it->copy_rel);
    }
  }
  replaced.clear();
  return stuck;
}

}  // namespace

Update::Update(UpdateFileOps& ops, HttpOptions http) : ops_(ops), http_(std::move(http)) {}

Update::~Update() {
  cancel_.Cancel();
  if (thread_.joinable()) thread_.join();
}

Version Update::ParseVersion(std::string_view text) { return launcher::ParseVersion(text); }

UpdateCheck Update::FetchReleases(const std::string& update_url) {
  return launcher::FetchReleases(update_url);
}

bool Update::IsSafeRelativePath(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.front() == '\\') return false;
  if (text.find(':') != std::string_view::npos) return false;
  if (!IsValidUtf8(text)) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    if (!IsSafePart(text.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void Update::Start(const Release& release, const fs::path& folder) {
  cancel_.Cancel();
  if (thread_.joinable()) thread_.join();
  cancel_.Reset();
  {
    std::lock_guard lock(mutex_);
    state_ = State{};
    state_.phase = Downloading;
    state_.bytes_total = release.archive_size;
  }
  try {
    thread_ = std::thread(&Update::Run, this, release, folder);
  } catch (const std::exception&) {
    SetFailed("cannot start the update", Other, {});
  }
}

Update::State Update::GetState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Update::SetFailed(std::string error, int32_t kind, std::string detail) {
  std::lock_guard lock(mutex_);
  state_.phase = Failed;
  state_.error = std::move(error);
  state_.error_kind = kind;
  state_.detail = std::move(detail);
}

void Update::SetPhase(int32_t phase) {
  std::lock_guard lock(mutex_);
  state_.phase = phase;
}

void Update::Run(Release release, fs::path folder) {
  try {
    RunSteps(release, folder);
  } catch (const std::exception& e) {
    // Only allocation and path conversions throw; the steps below the swap catch their own.
    RemoveTree(folder / "update");
    SetFailed(std::string("the update failed: ") + e.what(), Other, {});
  } catch (...) {
    RemoveTree(folder / "update");
    SetFailed("the update failed", Other, {});
  }
}

void Update::RunSteps(const Release& release, const fs::path& folder) {
  const fs::path staging = folder / "update";
  const fs::path files = staging / "files";
  // The staging folder may hold the record of a swap that the start could not undo: it is
  // tried again, and the run does not begin while that record is needed.
  const SwapRecovery earlier = FinishCutSwap(ops_, folder);
  if (!earlier.done) {
    SetFailed("cannot replace " + earlier.rel + " (" + std::to_string(earlier.error) + ")",
              os::IsInUseError(earlier.error) ? FileInUse : Other, earlier.rel);
    return;
  }
  RemoveTree(staging);
  std::error_code ec;
  fs::create_directories(files, ec);
  if (ec || !fs::is_directory(files, ec)) {
    SetFailed("cannot write " + PathText(staging), Other, {});
    return;
  }
  auto fail = [&](std::string error, int32_t kind = Other, std::string detail = {}) {
    RemoveTree(staging);
    SetFailed(std::move(error), kind, std::move(detail));
  };
  if (release.archive_url.empty() || !IsSafeRelativePath(release.archive_name)) {
    fail("the release has no archive");
    return;
  }

  // Downloading.
  const fs::path archive = staging / Utf8Path(release.archive_name);
  std::string download_error;
  const bool downloaded = HttpDownload(
      release.archive_url, archive,
      [this](uint64_t done, uint64_t total) {
        std::lock_guard lock(mutex_);
        state_.bytes_done = done;
        if (total != 0) state_.bytes_total = total;
      },
      cancel_, download_error, http_);
  if (!downloaded) {
    if (cancel_.cancelled()) {
      RemoveTree(staging);
      SetPhase(Cancelled);
    } else {
      fail(download_error);
    }
    return;
  }

  // Verifying.
  SetPhase(Verifying);
  std::string expected = release.sha256;
  if (expected.empty() && !release.sha256_url.empty()) {
    const HttpResponse answer = HttpGet(release.sha256_url, nullptr, kDigestFileLimit, http_);
    if (answer.status == 200) expected = ToLower(answer.body.substr(0, 64));
  }
  if (expected.size() != 64) {
    fail("the release gives no SHA-256 for its archive", NoDigest);
    return;
  }
  std::vector<uint8_t> buffer(kHashBlock, 0);
  if (Sha256OfFile(archive, buffer) != expected) {
    fail("the download does not match its SHA-256", DigestMismatch);
    return;
  }

  // Unpacking.
  SetPhase(Installing);
  ZipReader zip;
  std::string zip_error;
  if (!zip.Open(archive, zip_error)) {
    fail(zip_error);
    return;
  }
  const auto& entries = zip.entries();
  std::string prefix;
  if (!entries.empty()) {
    const size_t slash = entries.front().name.find('/');
    if (slash != std::string::npos) prefix = entries.front().name.substr(0, slash + 1);
    for (const auto& entry : entries) {
      if (entry.name.compare(0, prefix.size(), prefix) != 0) {
        prefix.clear();
        break;
      }
    }
  }
  std::vector<std::string> unpacked;
  std::set<std::string> seen;  // lower-cased names: one file each, whatever the letter case
  for (const auto& entry : entries) {
    if (!entry.name.empty() && entry.name.back() == '/') continue;
    const std::string rel = entry.name.substr(prefix.size());
    if (rel.empty()) continue;
    if (!IsSafeRelativePath(rel) || !seen.insert(ToLower(rel)).second) {
      fail("unsafe path in the archive: " + entry.name);
      return;
    }
    if (IsSkipped(rel)) continue;
    std::vector<uint8_t> bytes;
    if (!zip.Extract(entry, bytes, zip_error)) {
      fail(zip_error);
      return;
    }
    const fs::path out = files / Utf8Path(rel);
    fs::create_directories(out.parent_path(), ec);
    if (!WriteWholeFile(out, bytes)) {
      fail("cannot write " + rel);
      return;
    }
    unpacked.push_back(rel);
  }
  const std::string launcher_name(os::LauncherProgramFileName());
  const std::string game_name(os::GameProgramFileName());
  bool has_launcher = false;
  bool has_game = false;
  for (const std::string& rel : unpacked) {
    has_launcher = has_launcher || rel == launcher_name;
    has_game = has_game || rel == game_name;
  }
  if (!has_launcher || !has_game) {
    fail("the archive is not a release of this game");
    return;
  }

  // Installing. First every target's copy name is chosen, so that the swap's record can name
  // them all before the first file moves.
  auto cannot_replace = [](const std::string& rel, os::ErrorCode e) {
    return "cannot replace " + rel + " (" + std::to_string(e) + ")";
  };
  std::set<std::string> taken;  // lower-cased: the names the swap moves files to
  for (const std::string& rel : unpacked) taken.insert(ToLower(rel));
  std::vector<Replacement> plan;
  for (const std::string& rel : unpacked) {
    Replacement record{folder / Utf8Path(rel), {}, rel, {}};
    os::ErrorCode e = 0;
    const os::Existence there = ops_.Exists(record.target, e);
    if (there == os::Existence::kUnknown) {
      // Without an answer the file may be there: replacing it without a copy could lose it.
      fail(cannot_replace(rel, e), os::IsInUseError(e) ? FileInUse : Other, rel);
      return;
    }
    if (there == os::Existence::kPresent) {
      // A copy name is taken only when nothing is known to stand there (a copy an earlier run
      // left is deleted first) and no other file of the swap goes there, so that a copy found
      // by a later start is always this run's.
      std::string copy_rel = rel + ".old-update";
      for (int k = 2;; ++k) {
        if (taken.count(ToLower(copy_rel)) == 0) {
          const fs::path copy = folder / Utf8Path(copy_rel);
          const os::Existence copy_there = ops_.Exists(copy, e);
          if (copy_there == os::Existence::kAbsent ||
              (copy_there == os::Existence::kPresent && ops_.Delete(copy, e))) {
            break;
          }
        }
        if (k > kMaxCopyNames) {
          fail(cannot_replace(rel, e), os::IsInUseError(e) ? FileInUse : Other, rel);
          return;
        }
        copy_rel = rel + ".old-update" + std::to_string(k);
      }
      taken.insert(ToLower(copy_rel));
      record.copy = folder / Utf8Path(copy_rel);
      record.copy_rel = copy_rel;
    }
    plan.push_back(std::move(record));
  }
  const fs::path swap_record = staging / kSwapRecordFileName;
  if (!ops_.WriteWhole(swap_record, SwapRecordText(false, plan))) {
    fail("cannot write " + PathText(swap_record));
    return;
  }

  std::vector<Replacement> replaced;
  auto fail_and_roll_back = [&](std::string error, int32_t kind, std::string detail) {
    const std::vector<std::string> stuck = RollBack(ops_, replaced);
    for (const std::string& copy : stuck) error += "; the old file stays as " + copy;
    if (stuck.empty()) {
      fail(std::move(error), kind, std::move(detail));
    } else {
      // The staging folder keeps the record, so the next start puts the copies back.
      SetFailed(std::move(error), kind, std::move(detail));
    }
  };
  try {
    for (const Replacement& record : plan) {
      const fs::path incoming = files / Utf8Path(record.rel);
      fs::create_directories(record.target.parent_path(), ec);
      os::ErrorCode e = 0;
      if (!record.copy.empty() && !ops_.Move(record.target, record.copy, 0, e)) {
        fail_and_roll_back(cannot_replace(record.rel, e), os::IsInUseError(e) ? FileInUse : Other,
                           record.rel);
        return;
      }
      replaced.push_back(record);
      if (!ops_.Move(incoming, record.target, os::kMoveCopyAllowed | os::kMoveReplaceExisting, e)) {
        fail_and_roll_back("cannot write " + record.rel + " (" + std::to_string(e) + ")", Other,
                           {});
        return;
      }
      // Zip entries carry no mode: the new file takes the old one's, and programs run.
      if (!record.copy.empty()) os::CopyFileMode(record.copy, record.target, e);
      if (record.rel == launcher_name || record.rel == game_name) {
        os::MakeProgramExecutable(record.target, e);
      }
    }
  } catch (...) {
    RollBack(ops_, replaced);
    throw;
  }
  // Every file is in: from here on a start after a kill finishes the swap instead of undoing it.
  if (!ops_.WriteWhole(swap_record, SwapRecordText(true, plan))) {
    fail_and_roll_back("cannot write " + PathText(swap_record), Other, {});
    return;
  }

  // Finishing.
  DeleteCopies(ops_, folder, replaced);
  RemoveTree(staging);
  SetPhase(Done);
}

void Update::CleanLeftovers(const fs::path& folder, UpdateFileOps& ops) {
  try {
    // A swap cut short is undone or finished first. What could not be put back keeps its
    // record and its copies, and the leftovers wait too, since a listed name may be one of
    // those copies.
    if (!FinishCutSwap(ops, folder).done) return;
    RemoveTree(folder / "update");
    const fs::path list_path = folder / kLeftoversFileName;
    std::vector<std::string> kept;
    {
      std::ifstream list(list_path);
      if (!list) return;
      std::string line;
      while (std::getline(list, line)) {
        if (line.empty() || !IsSafeRelativePath(line)) continue;
        const fs::path path = folder / Utf8Path(line);
        os::ErrorCode e = 0;
        if (ops.Exists(path, e) != os::Existence::kPresent) continue;
        if (!ops.Delete(path, e)) kept.push_back(line);
      }
    }
    std::error_code ignored;
    if (kept.empty()) {
      fs::remove(list_path, ignored);
      return;
    }
    std::ofstream list(list_path, std::ios::trunc);
    for (const std::string& line : kept) list << line << '\n';
  } catch (...) {
    // Cleaning is best effort; the next start tries again.
  }
}

}  // namespace launcher
