#include "launcher/update/update.h"

#include <array>
#include <exception>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "launcher/update/release_list.h"
#include "launcher/update/zip_reader.h"
#include "platform/os/file_links.h"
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

// Whether a name is one an update may write: a safe relative name that lies outside the
// player's and the game's own folders (logs, userdata, assets, the staging folder) and is no
// options file. The unpacking skips every other name, and the start's repair of a swap cut
// short acts only on these names, so neither can touch what the other would not.
bool UpdateMayWrite(std::string_view rel) {
  if (!Update::IsSafeRelativePath(rel)) return false;
  const std::string first = ToLower(std::string(rel.substr(0, rel.find('/'))));
  if (first == "logs" || first == "userdata" || first == "assets" || first == "update") {
    return false;
  }
  return !(rel.size() >= 5 && EqualsNoCase(rel.substr(rel.size() - 5), ".toml"));
}

// The n-th copy name the swap tries for a file: its name and ".old-update", then with 2, 3, ...
std::string CopyName(std::string_view rel, int n) {
  std::string name = std::string(rel) + ".old-update";
  if (n >= 2) name += std::to_string(n);
  return name;
}

// Whether `copy` is one of the copy names the swap gives the file `rel`.
bool IsCopyNameOf(std::string_view copy, std::string_view rel) {
  const std::string base = CopyName(rel, 1);
  if (copy.size() < base.size() || copy.substr(0, base.size()) != base) return false;
  const std::string_view number = copy.substr(base.size());
  if (number.empty()) return true;
  if (number.size() > 4 || number.front() == '0') return false;
  int n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 2 && n <= kMaxCopyNames;
}

// Whether a folder on the way from the launcher folder to the relative name is a link (a
// junction on Windows), which could lead out of the installation.
bool PassesThroughLink(const fs::path& folder, std::string_view rel) {
  fs::path at = folder;
  size_t start = 0;
  for (size_t slash = rel.find('/'); slash != std::string_view::npos;
       slash = rel.find('/', start)) {
    at /= Utf8Path(rel.substr(start, slash - start));
    os::FileNode node;
    if (os::InspectFileNode(at, node) && node.is_link) return true;
    start = slash + 1;
  }
  return false;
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

fs::path SwapRecordPath(const fs::path& folder) { return folder / "update" / kSwapRecordFileName; }

// A name from a record as the log shows it: quoted, with control characters as '?'.
std::string Quoted(std::string_view name) {
  std::string text = "\"";
  for (char c : name) text += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return text + "\"";
}

// Reads the record's lines into `record` when they hold only what the swap itself writes:
// names an update may write, each once; for each a copy name of the swap's own form for that
// name, each used once and none the name of another file of the swap; no folder on the way a
// link. Returns why not, or nothing when the record can be acted on.
std::string CheckSwapRecord(const fs::path& folder, const std::vector<std::string>& lines,
                            SwapRecord& record) {
  if (lines.empty() || lines[0] != kSwapRecordHeader) return "its first line is not its header";
  if (lines.size() < 2 || (lines[1] != kSwapping && lines[1] != kInstalled)) {
    return "its second line says neither \"swapping\" nor \"installed\"";
  }
  if (lines.size() < 3 || lines.back() != kSwapRecordEnd) return "it is cut off before its end";
  record.installed = lines[1] == kInstalled;
  std::set<std::string> names;  // lower-cased: every name the record gives
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string at = "line " + std::to_string(i + 1) + " ";
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return at + "has no tab";
    const std::string rel = line.substr(0, tab);
    const std::string copy_rel = line.substr(tab + 1);
    if (!UpdateMayWrite(rel)) return at + "names " + Quoted(rel) + ", which no update writes";
    if (!names.insert(ToLower(rel)).second) return at + "gives " + Quoted(rel) + " a second time";
    if (!copy_rel.empty() && !IsCopyNameOf(copy_rel, rel)) {
      return at + "gives " + Quoted(copy_rel) + " as the copy of " + Quoted(rel) +
             ", which is no copy name of it";
    }
    if (!copy_rel.empty() && !names.insert(ToLower(copy_rel)).second) {
      return at + "gives " + Quoted(copy_rel) + " a second time";
    }
    for (const std::string* name : {&rel, &copy_rel}) {
      if (PassesThroughLink(folder, *name)) {
        return at + "reaches " + Quoted(*name) + " through a link";
      }
    }
    Replacement file{folder / Utf8Path(rel), {}, rel, copy_rel};
    if (!copy_rel.empty()) file.copy = folder / Utf8Path(copy_rel);
    record.files.push_back(std::move(file));
  }
  return {};
}

// The record in the staging folder, as far as it can be acted on.
struct SwapRecordRead {
  enum class Kind { kNone, kUsable, kHeld };
  Kind kind = Kind::kNone;
  SwapRecord record;
  std::string why;    // kHeld: why it is left alone
  std::string bytes;  // kHeld: the record as it is, kept whole
};

SwapRecordRead ReadSwapRecord(UpdateFileOps& ops, const fs::path& folder) {
  SwapRecordRead read;
  const fs::path path = SwapRecordPath(folder);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    os::ErrorCode e = 0;
    if (ops.Exists(path, e) == os::Existence::kPresent) {
      read.kind = SwapRecordRead::Kind::kHeld;
      read.why = "it cannot be opened";
    }
    return read;
  }
  read.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < read.bytes.size()) {
    size_t end = read.bytes.find('\n', start);
    if (end == std::string::npos) end = read.bytes.size();
    std::string line = read.bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  read.why = CheckSwapRecord(folder, lines, read.record);
  read.kind = read.why.empty() ? SwapRecordRead::Kind::kUsable : SwapRecordRead::Kind::kHeld;
  if (read.kind == SwapRecordRead::Kind::kUsable) read.bytes.clear();
  return read;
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

// What undoing a swap left: `done` is false when a file could not be put back, and `rel` and
// `error` name the first such file; `stays` names the copies that are still there under their
// copy names because they could not go back.
struct UndoResult {
  bool done = true;
  std::string rel;
  os::ErrorCode error = 0;
  std::vector<std::string> stays;
};

// Undoes a swap, newest file first: each copy goes back over its file, and a file that had no
// copy (the release added it) is deleted. A copy that is no longer there was put back already
// (by another start), and a file that is no longer there was deleted already, so every step may
// be repeated: a run's failure, a start after a kill and a start killed in here all end in the
// old installation.
UndoResult UndoSwap(UpdateFileOps& ops, const fs::path& folder,
                    const std::vector<Replacement>& files) {
  UndoResult result;
  std::set<std::string> named;  // lower-cased: the names the swap gives
  for (const Replacement& file : files) {
    named.insert(ToLower(file.rel));
    if (!file.copy_rel.empty()) named.insert(ToLower(file.copy_rel));
  }
  // A new file that cannot be deleted because a program runs from it (the new launcher, started
  // after the kill, and the libraries it loaded) can still be renamed: it moves to a free copy
  // name, listed first so that a later start deletes it even when this one is killed too.
  auto move_aside = [&](const Replacement& file, os::ErrorCode& e) {
    for (int n = 1; n < kMaxCopyNames; ++n) {
      const std::string aside = CopyName(file.rel, n);
      os::ErrorCode ignored = 0;
      if (named.count(ToLower(aside)) == 0 &&
          ops.Exists(folder / Utf8Path(aside), ignored) == os::Existence::kAbsent) {
        named.insert(ToLower(aside));
        AppendLeftovers(folder, {aside});
        return ops.Move(file.target, folder / Utf8Path(aside), 0, e);
      }
    }
    return false;
  };
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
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
        os::ErrorCode ignored = 0;
        if (!put_back && ops.Exists(it->copy, ignored) == os::Existence::kPresent) {
          result.stays.push_back(it->copy_rel);
        }
      }
    }
    if (!put_back && result.done) {
      result.done = false;
      result.rel = it->rel;
      result.error = e;
    }
  }
  return result;
}

// What a start found of a swap cut short, and what it did about it.
struct SwapRecovery {
  enum class Kind {
    kNone,      // no record
    kUndone,    // cut before every file was in: the old installation is back
    kFinished,  // cut after every file was in: the copies are deleted
    kStuck,     // a file could not be put back; the record stays for the next start
    kHeld,      // the record cannot be acted on; it stays, with every file as it is
  };
  Kind kind = Kind::kNone;
  std::string rel;  // kStuck: the file, with `error`
  os::ErrorCode error = 0;
  std::string why;    // kHeld
  std::string bytes;  // kHeld: the record's bytes
};

SwapRecovery FinishCutSwap(UpdateFileOps& ops, const fs::path& folder) {
  SwapRecovery result;
  SwapRecordRead read = ReadSwapRecord(ops, folder);
  if (read.kind == SwapRecordRead::Kind::kNone) return result;
  if (read.kind == SwapRecordRead::Kind::kHeld) {
    result.kind = SwapRecovery::Kind::kHeld;
    result.why = std::move(read.why);
    result.bytes = std::move(read.bytes);
    return result;
  }
  if (read.record.installed) {
    DeleteCopies(ops, folder, read.record.files);
    result.kind = SwapRecovery::Kind::kFinished;
    return result;
  }
  const UndoResult undone = UndoSwap(ops, folder, read.record.files);
  if (undone.done) {
    result.kind = SwapRecovery::Kind::kUndone;
  } else {
    result.kind = SwapRecovery::Kind::kStuck;
    result.rel = undone.rel;
    result.error = undone.error;
  }
  return result;
}

}  // namespace

Update::Update(UpdateFileOps& ops, HttpOptions http) : ops_(ops), http_(std::move(http)) {}

Update::~Update() { Stop(); }

void Update::Stop() {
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
  if (earlier.kind == SwapRecovery::Kind::kStuck) {
    SetFailed("cannot replace " + earlier.rel + " (" + std::to_string(earlier.error) + ")",
              os::IsInUseError(earlier.error) ? FileInUse : Other, earlier.rel);
    return;
  }
  // A record the start left alone stays until this run has put every file of the release in
  // place: each clean-up writes it back, and the copies of its swap are kept until the end.
  const bool holding = earlier.kind == SwapRecovery::Kind::kHeld;
  auto clean_up = [&] {
    RemoveTree(staging);
    if (holding && !earlier.bytes.empty()) {
      std::error_code ignored;
      fs::create_directories(staging, ignored);
      ops_.WriteWhole(staging / kSwapRecordFileName, earlier.bytes);
    }
  };
  clean_up();
  std::error_code ec;
  fs::create_directories(files, ec);
  if (ec || !fs::is_directory(files, ec)) {
    SetFailed("cannot write " + PathText(staging), Other, {});
    return;
  }
  auto fail = [&](std::string error, int32_t kind = Other, std::string detail = {}) {
    clean_up();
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
      clean_up();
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
    if (!UpdateMayWrite(rel)) continue;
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
  std::vector<Replacement> stale;  // copies a held record's swap may have made, kept till the end
  for (const std::string& rel : unpacked) {
    Replacement record{folder / Utf8Path(rel), {}, rel, {}};
    os::ErrorCode e = 0;
    const os::Existence there = ops_.Exists(record.target, e);
    if (there == os::Existence::kUnknown) {
      // Without an answer the file may be there: replacing it without a copy could lose it.
      fail(cannot_replace(rel, e), os::IsInUseError(e) ? FileInUse : Other, rel);
      return;
    }
    if (there != os::Existence::kPresent && !holding) {
      plan.push_back(std::move(record));
      continue;
    }
    // A copy name is taken only when nothing is known to stand there (a copy an earlier run
    // left is deleted first, or kept beside a held record) and no other file of the swap goes
    // there, so that a copy found by a later start is always this run's.
    std::string copy_rel;
    for (int n = 1; copy_rel.empty(); ++n) {
      if (n > kMaxCopyNames) {
        if (there != os::Existence::kPresent) break;
        fail(cannot_replace(rel, e), os::IsInUseError(e) ? FileInUse : Other, rel);
        return;
      }
      const std::string name = CopyName(rel, n);
      if (taken.count(ToLower(name)) != 0) continue;
      const fs::path copy = folder / Utf8Path(name);
      const os::Existence copy_there = ops_.Exists(copy, e);
      if (copy_there == os::Existence::kAbsent) {
        copy_rel = name;
      } else if (copy_there == os::Existence::kPresent && holding) {
        taken.insert(ToLower(name));
        stale.push_back({{}, copy, rel, name});
      } else if (copy_there == os::Existence::kPresent && ops_.Delete(copy, e)) {
        copy_rel = name;
      }
    }
    if (there == os::Existence::kPresent) {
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
    const UndoResult undone = UndoSwap(ops_, folder, replaced);
    replaced.clear();
    for (const std::string& copy : undone.stays) error += "; the old file stays as " + copy;
    if (undone.done) {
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
    UndoSwap(ops_, folder, replaced);
    throw;
  }
  // Every file is in: from here on a start after a kill finishes the swap instead of undoing it.
  if (!ops_.WriteWhole(swap_record, SwapRecordText(true, plan))) {
    fail_and_roll_back("cannot write " + PathText(swap_record), Other, {});
    return;
  }

  // Finishing. The copies a held record's swap made are of files that are now whole again.
  DeleteCopies(ops_, folder, replaced);
  DeleteCopies(ops_, folder, stale);
  RemoveTree(staging);
  SetPhase(Done);
}

std::vector<std::string> Update::CleanLeftovers(const fs::path& folder, UpdateFileOps& ops) {
  std::vector<std::string> log;
  try {
    // A swap cut short is undone or finished first. What could not be put back keeps its
    // record and its copies, and so does a record that cannot be acted on; the leftovers wait
    // too, since a listed name may be one of those copies.
    const SwapRecovery swap = FinishCutSwap(ops, folder);
    switch (swap.kind) {
      case SwapRecovery::Kind::kNone:
        break;
      case SwapRecovery::Kind::kUndone:
        log.push_back("update: a swap cut short was undone: the old files are back in place");
        break;
      case SwapRecovery::Kind::kFinished:
        log.push_back("update: a swap cut short was finished: its old copies are deleted");
        break;
      case SwapRecovery::Kind::kStuck:
        log.push_back("update: a swap cut short could not be undone: " + swap.rel +
                      " cannot be put back (" + std::to_string(swap.error) +
                      "); its record and copies stay for the next start");
        return log;
      case SwapRecovery::Kind::kHeld:
        log.push_back(
            "update: the record of a swap cut short is left alone, with every file "
            "and copy as it is: " +
            swap.why + "; updating again puts the release in place");
        return log;
    }
    RemoveTree(folder / "update");
    const fs::path list_path = folder / kLeftoversFileName;
    std::vector<std::string> kept;
    {
      std::ifstream list(list_path);
      if (!list) return log;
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
      return log;
    }
    std::ofstream list(list_path, std::ios::trunc);
    for (const std::string& line : kept) list << line << '\n';
  } catch (...) {
    // Cleaning is best effort; the next start tries again.
  }
  return log;
}

bool Update::SwapRecordKept(const fs::path& folder) {
  os::ErrorCode e = 0;
  return os::QueryExistence(SwapRecordPath(folder), e) == os::Existence::kPresent;
}

}  // namespace launcher
