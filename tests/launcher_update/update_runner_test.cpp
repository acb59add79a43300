// The update runner in temporary installations, with release archives served on loopback:
// a full update, every failure with its texts, faults injected at each file call of the swap,
// files held by another program, leftovers and their cleaning, cancelling and restarting, and
// swaps cut short by killing the process that runs them, with the next start's clean-up.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "launcher/update/update.h"
#include "platform/os/child_process.h"
#include "platform/os/path_text.h"
#include "platform/os/program_files.h"
#include "support/silent_server.h"
#include "support/update_test_support.h"

namespace launcher {

// Reaches the runner's own cancel flag, so that a test can cancel a run and still keep the Update
// object, to read its final state and start it again. It stands outside the unnamed namespace
// because a class in there would be a different type from launcher::UpdateTestPeer, and a
// declaration of that name elsewhere would not mean it.
class UpdateTestPeer {
 public:
  static void RaiseCancel(Update& update) { update.cancel_.Cancel(); }
};

namespace {

namespace fs = std::filesystem;
namespace os = larkmoor::os;
using update_test::Bytes;
using update_test::MakeZip;
using update_test::ToBytes;
using update_test::ZipEntrySpec;
using Tree = std::map<std::string, Bytes>;

const std::string kLauncher(os::LauncherProgramFileName());
const std::string kGame(os::GameProgramFileName());

// Gives the tree's keys one form on each platform: UTF-8 with forward slashes, so
// "sub/dir/data.bin" is the same key on Windows. The relative name is worked out from the text
// alone, without looking at the disk, so both paths must be spelled from the same root.
std::string Rel(const fs::path& path, const fs::path& root) {
  const std::u8string text = path.lexically_relative(root).generic_u8string();
  return std::string(text.begin(), text.end());
}

// Reads the regular files whole, so that comparing two trees compares names and contents at once.
// Folders leave no entry, which is why the tests ask separately whether "update" still exists. The
// iterator does not enter linked folders, so files behind a link are not in the tree. A missing
// root gives an empty tree.
Tree Snapshot(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      tree[Rel(entry.path(), root)] = update_test::ReadBytes(entry.path());
  }
  return tree;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A file call that fails on purpose: the n-th call of the run, or every call a test picks.
class FaultOps : public UpdateFileOps {
 public:
  // Counted from 1, because Hit raises the counter before it compares. The default of -1 matches
  // no call, so an object left as it is passes the calls on and merely counts them.
  int fail_at = -1;
  int calls = 0;
  // Handed out by a failing move, look-up or delete; a failing write has no code to give. Tests
  // that do not set it see the 5 in the expected error texts.
  os::ErrorCode code = 5;
  // Asked before the real operation, and for a move it gets the source path, not the target. It
  // may do more than decide: one test records the deletes in it, another runs a whole clean-up in
  // the middle of the swap.
  std::function<bool(const char* op, const fs::path& path)> fail_if;

  // A hit returns before the real operation is called, so a failed call leaves the disk exactly as
  // it was. The same holds for the other three operations.
  bool Move(const fs::path& from, const fs::path& to, uint32_t flags, os::ErrorCode& e) override {
    if (Hit("move", from)) {
      e = code;
      return false;
    }
    return UpdateFileOps::Move(from, to, flags, e);
  }
  os::Existence Exists(const fs::path& path, os::ErrorCode& e) override {
    // The answer is "unknown" and not "absent", since a look-up that failed says nothing about the
    // file. A runner that took it for absent would move a new file over one it has no copy of.
    if (Hit("exists", path)) {
      e = code;
      return os::Existence::kUnknown;
    }
    return UpdateFileOps::Exists(path, e);
  }
  bool Delete(const fs::path& path, os::ErrorCode& e) override {
    if (Hit("delete", path)) {
      e = code;
      return false;
    }
    return UpdateFileOps::Delete(path, e);
  }
  bool WriteWhole(const fs::path& path, std::string_view bytes) override {
    if (Hit("write", path)) return false;
    return UpdateFileOps::WriteWhole(path, bytes);
  }

 private:
  // One counter runs over all four operations, so a number stands for a place in the order of the
  // run's calls. When the number matches, fail_if is not asked for that call.
  bool Hit(const char* op, const fs::path& path) {
    ++calls;
    return calls == fail_at || (fail_if && fail_if(op, path));
  }
};

// An installation of the old release and a served archive of the new one.
class Installation {
 public:
  // The old tree mixes three sorts of file: those the standard release replaces (both programs and
  // lib.dll), those its archive carries under a matching name but that must survive (the options,
  // the save, the game data), and those it does not mention, such as keep.txt.
  Installation() {
    old_ = {
        {kLauncher, ToBytes("old launcher")},
        {kGame, ToBytes("old game")},
        {"lib.dll", ToBytes("old library")},
        {"larkmoor_options.toml", ToBytes("launcher_check_updates = true\n")},
        {"userdata/save.dat", ToBytes("save")},
        {"assets/default.xex", ToBytes("XEX2")},
        {"logs/launcher_001.log", ToBytes("log")},
        {"keep.txt", ToBytes("kept")},
    };
    for (const auto& [rel, bytes] : old_) update_test::WriteBytes(folder() / rel, bytes);
  }

  const fs::path& folder() const { return folder_; }
  const Tree& old_tree() const { return old_; }

  // The files the standard release installs, by their names in the installation.
  static Tree NewFiles() {
    // Three of these names exist in the old tree and two, new.txt and sub/dir/data.bin, do not, so
    // one swap covers replacing as well as adding, the latter in folders that have to be made
    // first. Being a map, the result lists its files in sorted order, and some tests below count
    // on that order.
    return {
        {kLauncher, ToBytes("new launcher " + std::string(5000, 'L'))},
        {kGame, ToBytes("new game " + std::string(9000, 'G'))},
        {"lib.dll", update_test::RandomBytes(40000, 9)},
        {"new.txt", ToBytes("added")},
        {"sub/dir/data.bin", ToBytes("nested")},
    };
  }

  // The standard release: its files below one top folder, with entries that are skipped.
  static std::vector<ZipEntrySpec> StandardEntries() {
    std::vector<ZipEntrySpec> entries = {{.name = "Larkmoor-0.3.0/", .method = 0}};
    for (const auto& [rel, bytes] : NewFiles()) {
      entries.push_back({.name = "Larkmoor-0.3.0/" + rel, .data = bytes});
    }
    // These names check the rules for what is left out: a different letter case ("USERDATA",
    // "Assets", ".TOML"), an options file in a subfolder, and the staging folder's own name. Each
    // holds the text "no", so a skipped entry that gets installed makes the tree differ from
    // Updated().
    for (const char* skipped :
         {"logs/new.log", "USERDATA/save.dat", "Assets/default.xex", "update/files/x",
          "Settings.TOML", "sub/more.toml", "larkmoor_options.toml"}) {
      entries.push_back({.name = std::string("Larkmoor-0.3.0/") + skipped, .data = ToBytes("no")});
    }
    return entries;
  }

  // The tree after the standard release is in.
  Tree Updated() const {
    // Assigning by name overwrites the files the release replaces and adds the new ones; the rest
    // of the old tree stays in the expected result and is thereby checked as well.
    Tree tree = old_;
    for (const auto& [rel, bytes] : NewFiles()) tree[rel] = bytes;
    return tree;
  }

  // Numbers the archives, so that serving a second release leaves the first one at its address.
  // Size and digest are taken from the bytes as given, which makes even a damaged archive match
  // its digest; a test that wants a mismatch changes the release afterwards. The query goes into
  // the address but not into the archive's name.
  UpdateRelease Serve(const Bytes& zip, const std::string& query = "") {
    const std::string name = "game-windows-" + std::to_string(count_++) + ".zip";
    served_.Put(name, zip);
    UpdateRelease release;
    release.tag_name = "V0.3.0";
    release.version = ParseVersion("V0.3.0");
    release.archive_name = name;
    release.archive_url = served_.Url(name) + query;
    release.archive_size = zip.size();
    release.sha256 = update_test::Sha256Hex(zip);
    return release;
  }
  UpdateRelease ServeStandard() { return Serve(MakeZip(StandardEntries())); }

  void PutServed(const std::string& name, const Bytes& bytes) { served_.Put(name, bytes); }
  std::string ServedUrl(const std::string& name) const { return served_.Url(name); }

 private:
  update_test::TempDir dir_{"runner"};
  update_test::ServedDir served_{"runner"};
  // Built from dir_, which must therefore stay declared above it: members are initialised in the
  // order of their declaration.
  fs::path folder_ = dir_.path() / "Larkmoor";
  Tree old_;
  int count_ = 0;
};

bool Finished(int32_t phase) {
  return phase == Update::Done || phase == Update::Failed || phase == Update::Cancelled;
}

// Polls until the run has ended. 60000 turns of at least 2 ms make a limit of at least two
// minutes. When it is reached the test is marked as failed, but the current state is still
// returned, so the caller's own checks show how far the run came.
UpdateStatus Wait(const Update& update) {
  // Bounded: a run of these small archives ends in well under the limit.
  for (int i = 0; i < 60000; ++i) {
    const UpdateStatus state = update.GetState();
    if (Finished(state.phase)) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "the update did not finish";
  return update.GetState();
}

// The Update object lives only inside this call, so the runner has been destroyed by the time the
// caller looks at the folder. The check after Start holds it to a rule the pollers need: the phase
// has left Idle when Start returns, so that an old state is not taken for the new run's.
UpdateStatus RunUpdate(const UpdateRelease& release, const fs::path& folder,
                       UpdateFileOps& ops = DefaultUpdateFileOps()) {
  Update update(ops);
  update.Start(release, folder);
  EXPECT_NE(update.GetState().phase, Update::Idle);
  return Wait(update);
}

TEST(UpdateRunner, ReplacesBothProgramsAndALibraryAndAddsFiles) {
  Installation inst;
#if !defined(_WIN32)
  // Zip entries carry no mode here: a replaced file's mode goes to its successor.
  fs::permissions(inst.folder() / "lib.dll", fs::perms(0640));
#endif
  const UpdateRelease release = inst.ServeStandard();
  const UpdateStatus state = RunUpdate(release, inst.folder());
  ASSERT_EQ(state.phase, Update::Done) << state.error;
  EXPECT_EQ(state.error, "");
  // Progress is counted in bytes of the archive, not of the unpacked files, so it ends exactly at
  // the archive's size.
  EXPECT_EQ(state.bytes_done, release.archive_size);
  EXPECT_EQ(state.bytes_total, release.archive_size);
  EXPECT_EQ(Snapshot(inst.folder()), inst.Updated()) << "no staging, copies or skipped files";
  EXPECT_FALSE(fs::exists(inst.folder() / "update"));
  EXPECT_FALSE(fs::exists(inst.folder() / kLeftoversFileName));
#if !defined(_WIN32)
  // The old programs were written as plain data files and the archive gives no mode, so 0755 can
  // only have been set by the update itself. The library shows the other rule: it keeps the 0640
  // of the file it replaces.
  for (const std::string& program : {kLauncher, kGame}) {
    EXPECT_EQ(fs::status(inst.folder() / program).permissions() & fs::perms::all, fs::perms(0755));
  }
  EXPECT_EQ(fs::status(inst.folder() / "lib.dll").permissions() & fs::perms::all, fs::perms(0640));
#endif
}

TEST(UpdateRunner, ArchivesWithoutOneTopFolderInstallAsTheyAre) {
  // Files at the top: no prefix removed.
  Installation flat;
  std::vector<ZipEntrySpec> entries;
  for (const auto& [rel, bytes] : Installation::NewFiles())
    entries.push_back({.name = rel, .data = bytes});
  ASSERT_EQ(RunUpdate(flat.Serve(MakeZip(entries)), flat.folder()).phase, Update::Done);
  EXPECT_EQ(Snapshot(flat.folder()), flat.Updated());

  // Two top folders: nothing removed, so the programs are not at the top.
  Installation two;
  const UpdateStatus state =
      RunUpdate(two.Serve(MakeZip({{.name = "a/" + kLauncher, .data = ToBytes("x")},
                                   {.name = "b/" + kGame, .data = ToBytes("y")}})),
                two.folder());
  EXPECT_EQ(state.phase, Update::Failed);
  EXPECT_EQ(state.error, "the archive is not a release of this game");
  EXPECT_EQ(Snapshot(two.folder()), two.old_tree());
}

TEST(UpdateRunner, ServerWithoutLengthKeepsTheReleasesSize) {
  Installation inst;
  UpdateRelease release = inst.ServeStandard();
  release.archive_url += "?nolength=1";
  const uint64_t size = release.archive_size;
  // Deliberately not the real size. With no length from the server the total can come only from
  // the release, and 12345 shows that it did, while bytes_done still counts what really arrived.
  // The run ends well, so here the stated size serves for the display and is no check.
  release.archive_size = 12345;
  const UpdateStatus state = RunUpdate(release, inst.folder());
  ASSERT_EQ(state.phase, Update::Done) << state.error;
  EXPECT_EQ(state.bytes_total, 12345u);
  EXPECT_EQ(state.bytes_done, size);
}

TEST(UpdateRunner, TheDigestMayComeFromADigestFile) {
  Installation inst;
  UpdateRelease release = inst.ServeStandard();
  std::string upper = release.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-case digits, then two spaces and the archive's name, as checksum tools write such files:
  // neither the letter case nor the rest of the line may matter. The release's own digest is
  // cleared next, so this file is the one source left.
  inst.PutServed("digest.sha256", ToBytes(upper + "  " + release.archive_name + "\n"));
  release.sha256.clear();
  release.sha256_url = inst.ServedUrl("digest.sha256");
  const UpdateStatus state = RunUpdate(release, inst.folder());
  EXPECT_EQ(state.phase, Update::Done) << state.error;
}

// Each case starts from a release that would install, already served; "make" then breaks it in one
// way, by changing fields or by serving another archive in its place.
struct FailureCase {
  std::string what;
  std::function<void(Installation&, UpdateRelease&)> make;
  int32_t kind;
  std::string error;
};

TEST(UpdateRunner, EachFailureBeforeTheSwapLeavesTheInstallationAsItWas) {
  // The extra entries come after the complete standard release, so the archive lacks nothing and
  // they alone can make it fail. The inner function holds its own copy of them, since it is called
  // long after this call has returned.
  auto with_entries = [](std::vector<ZipEntrySpec> extra) {
    return [extra](Installation& inst, UpdateRelease& release) {
      std::vector<ZipEntrySpec> entries = Installation::StandardEntries();
      entries.insert(entries.end(), extra.begin(), extra.end());
      release = inst.Serve(MakeZip(entries));
    };
  };
  // The one name serves as the case's label, as the archive's extra entry and as the end of the
  // expected error, so the message must repeat the entry's full name unchanged.
  auto unsafe = [&](const std::string& name) {
    return FailureCase{name, with_entries({{.name = name, .data = ToBytes("x")}}), Update::Other,
                       "unsafe path in the archive: " + name};
  };
  const std::string top = "Larkmoor-0.3.0/";
  std::vector<FailureCase> cases = {
      {"no archive address", [](Installation&, UpdateRelease& r) { r.archive_url.clear(); },
       Update::Other, "the release has no archive"},
      {"unsafe archive name",
       [](Installation&, UpdateRelease& r) { r.archive_name = "../escape.zip"; }, Update::Other,
       "the release has no archive"},
      {"archive missing on the server",
       [](Installation&, UpdateRelease& r) { r.archive_url += "-gone"; }, Update::Other,
       "HTTP 404"},
      {"no digest", [](Installation&, UpdateRelease& r) { r.sha256.clear(); }, Update::NoDigest,
       "the release gives no SHA-256 for its archive"},
      {"digest of the wrong length",
       [](Installation& inst, UpdateRelease& r) {
         // Three digits instead of 64. No file of the name below is served, so asking for it could
         // not supply a digest either.
         r.sha256 = "abc";
         r.sha256_url = inst.ServedUrl("never-fetched.sha256");
       },
       Update::NoDigest, "the release gives no SHA-256 for its archive"},
      {"short digest file",
       [](Installation& inst, UpdateRelease& r) {
         // One digit short: 63 of the 64 that a SHA-256 has in hex.
         inst.PutServed("short.sha256", ToBytes(r.sha256.substr(0, 63)));
         r.sha256.clear();
         r.sha256_url = inst.ServedUrl("short.sha256");
       },
       Update::NoDigest, "the release gives no SHA-256 for its archive"},
      {"digest file missing",
       [](Installation& inst, UpdateRelease& r) {
         r.sha256.clear();
         r.sha256_url = inst.ServedUrl("missing.sha256");
       },
       Update::NoDigest, "the release gives no SHA-256 for its archive"},
      {"tampered archive",
       [](Installation& inst, UpdateRelease& r) {
         const std::string digest = inst.ServeStandard().sha256;
         Bytes zip = MakeZip(Installation::StandardEntries());
         // Flips one bit in the first entry's name. A local header takes 30 bytes, so byte 40 is
         // character 10 of "Larkmoor-0.3.0/", counted from 0: the first dot, which turns from 0x2E
         // into 0x0E. The digest comes from the same archive unchanged, and the expected error
         // shows that it is compared before the archive is read.
         zip[40] ^= 0x20;
         r = inst.Serve(zip);
         r.sha256 = digest;
       },
       Update::DigestMismatch, "the download does not match its SHA-256"},
      {"not a zip archive",
       [](Installation& inst, UpdateRelease& r) { r = inst.Serve(ToBytes(std::string(100, 'z'))); },
       Update::Other, "not a zip archive"},
      {"damaged entry",
       [&](Installation& inst, UpdateRelease& r) {
         auto entries = Installation::StandardEntries();
         // Entry 3 is lib.dll: entry 0 is the top folder, and the two programs sort before the
         // library. The digest is computed over the archive with the wrong CRC in it, so the run
         // gets past the digest check and fails at unpacking.
         entries[3].override_crc = true;
         entries[3].crc = 7;
         r = inst.Serve(MakeZip(entries));
       },
       Update::Other, "damaged zip archive (CRC): " + top + "lib.dll"},
      {"unpacked file cannot be written",
       with_entries({{.name = top + "x", .data = ToBytes("file")},
                     {.name = top + "x/y", .data = ToBytes("below a file")}}),
       Update::Other, "cannot write x/y"},
      {"programs missing",
       [](Installation& inst, UpdateRelease& r) {
         // One of the two programs alone does not make a release.
         r = inst.Serve(MakeZip({{.name = kLauncher, .data = ToBytes("x")},
                                 {.name = "lib.dll", .data = ToBytes("y")}}));
       },
       Update::Other, "the archive is not a release of this game"},
      {"programs only below a skipped folder",
       [](Installation& inst, UpdateRelease& r) {
         // Both program names are present, but "assets" is a folder the update leaves out. The
         // file at the top matters: without it "assets/" would be the one top folder, and removing
         // that prefix would put the programs where they belong.
         r = inst.Serve(MakeZip({{.name = "assets/" + kLauncher, .data = ToBytes("x")},
                                 {.name = "assets/" + kGame, .data = ToBytes("y")},
                                 {.name = "readme.txt", .data = ToBytes("z")}}));
       },
       Update::Other, "the archive is not a release of this game"},
      {"empty archive", [](Installation& inst, UpdateRelease& r) { r = inst.Serve(MakeZip({})); },
       Update::Other, "the archive is not a release of this game"},
      {"only folders",
       [](Installation& inst, UpdateRelease& r) {
         r = inst.Serve(MakeZip({{.name = "a/", .method = 0}, {.name = "a/b/", .method = 0}}));
       },
       Update::Other, "the archive is not a release of this game"},
      {"two entries of one name",
       with_entries({{.name = top + "Lib.DLL", .data = ToBytes("second")}}), Update::Other,
       "unsafe path in the archive: " + top + "Lib.DLL"},
  };
  // Grouped by what goes wrong: separators and drive letters, empty and dot parts, names that
  // Windows opens as others (a trailing space or dot is dropped, so "x.toml." means x.toml), its
  // device names with or without an extension, short names that can stand for userdata, a control
  // character, and a byte 0xC3 that starts a two-byte character which "n" cannot continue.
  for (const char* name : {"a\\b.txt", "c:x.txt", "x//y.txt", "./x.txt", "x/../../y.txt",
                           "/abs.txt", "userdata ", "x.toml.", "CON", "nul.txt", "Com3.log", "lpt9",
                           "USERDA~1/save.dat", "bad\x01name", "bad\xC3name"}) {
    cases.push_back(unsafe(top + name));
  }
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new installation for each case, so that a file left by one failure cannot hide or cause
    // the next.
    Installation inst;
    UpdateRelease release = inst.ServeStandard();
    c.make(inst, release);
    const UpdateStatus state = RunUpdate(release, inst.folder());
    EXPECT_EQ(state.phase, Update::Failed);
    EXPECT_EQ(state.error, c.error);
    EXPECT_EQ(state.error_kind, c.kind);
    EXPECT_EQ(state.detail, "");
    EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
    EXPECT_FALSE(fs::exists(inst.folder() / "update"));
  }
}

TEST(UpdateRunner, AStagingFolderThatCannotBeMadeFailsAndTouchesNothing) {
  update_test::TempDir dir("runner-blocked");
  // A regular file stands where a parent folder is needed, so creating the staging folder below it
  // fails whatever the user's rights are. The Installation further down only serves the release.
  update_test::WriteBytes(dir.path() / "file", ToBytes("a file where a folder should be"));
  const fs::path folder = dir.path() / "file" / "Larkmoor";
  Installation inst;
  const UpdateStatus state = RunUpdate(inst.ServeStandard(), folder);
  EXPECT_EQ(state.phase, Update::Failed);
  const std::u8string staging = (folder / "update").u8string();
  EXPECT_EQ(state.error, "cannot write " + std::string(staging.begin(), staging.end()));
  EXPECT_EQ(state.error_kind, Update::Other);
}

TEST(UpdateRunner, SwapFailuresRollBackEverything) {
  struct Case {
    const char* what;
    const char* op;
    std::string file;  // the name whose call fails
    os::ErrorCode code;
    int32_t kind;
    std::string error;
    std::string detail;
  };
  const std::string game = kGame;
#if defined(_WIN32)
  constexpr os::ErrorCode kBusy = 32;
#else
  constexpr os::ErrorCode kBusy = 16;  // EBUSY
#endif
  // Only the busy code gives FileInUse; the other codes give Other. The detail names the file when
  // the installed one could not be looked at or moved away, and stays empty when the new file
  // could not be moved in.
  const Case cases[] = {
      {"game in use", "move", game, kBusy, Update::FileInUse,
       "cannot replace " + game + " (" + std::to_string(kBusy) + ")", game},
      {"library cannot be copied", "move", "lib.dll", 1, Update::Other,
       "cannot replace lib.dll (1)", "lib.dll"},
      {"existence unknown", "exists", game, 1, Update::Other, "cannot replace " + game + " (1)",
       game},
      {"new file cannot be moved in", "move", "update/files/" + game, 1, Update::Other,
       "cannot write " + game + " (1)", ""},
      {"added file cannot be moved in", "move", "update/files/new.txt", 1, Update::Other,
       "cannot write new.txt (1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    FaultOps ops;
    ops.code = c.code;
    // Paths compare part by part, so the forward slashes of "update/files/" match on Windows too.
    const fs::path failing = inst.folder() / update_test::Utf8Path(c.file);
    // Matching the source of a move hits the step forward but not the way back: putting the
    // library back starts from lib.dll.old-update, so the roll-back itself meets no fault here.
    ops.fail_if = [&](const char* op, const fs::path& path) {
      return std::string(op) == c.op && path == failing;
    };
    const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder(), ops);
    EXPECT_EQ(state.phase, Update::Failed);
    EXPECT_EQ(state.error, c.error);
    EXPECT_EQ(state.error_kind, c.kind);
    EXPECT_EQ(state.detail, c.detail);
    EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
  }
}

TEST(UpdateRunner, AFaultAtEachFileCallEndsExactlyOldOrExactlyNew) {
  int total = 0;
  {
    Installation inst;
    // This run injects nothing and finds out how many file calls an undisturbed update makes; the
    // loop below then puts one fault at each of those numbers. A disturbed run may make more calls
    // than that, since it also rolls back.
    FaultOps counting;
    ASSERT_EQ(RunUpdate(inst.ServeStandard(), inst.folder(), counting).phase, Update::Done);
    total = counting.calls;
  }
  // Guards the loop: with a total near 0 it would run hardly at all and the test would pass
  // without testing anything.
  ASSERT_GT(total, 10);
  int failed = 0;
  int done = 0;
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("fault at file call " + std::to_string(k));
    Installation inst;
    FaultOps ops;
    ops.fail_at = k;
    const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder(), ops);
    Tree tree = Snapshot(inst.folder());
    EXPECT_FALSE(fs::exists(inst.folder() / "update"));
    if (state.phase == Update::Failed) {
      ++failed;
      EXPECT_EQ(tree, inst.old_tree());
      continue;
    }
    ASSERT_EQ(state.phase, Update::Done);
    ++done;
    // Done: the new tree, plus at most copies that could not be deleted, each listed.
    std::string listed;
    // The list of leftovers is no part of the release, so it is taken out of the tree before the
    // comparison, and its text is kept to look up the copies that remain.
    if (auto it = tree.find(kLeftoversFileName); it != tree.end()) {
      listed = Text(it->second);
      tree.erase(it);
    }
    // Takes the remaining copies out as well, once each is found in the list. Erasing returns the
    // next position, so the iterator moves on by itself only for the files that stay.
    for (auto it = tree.begin(); it != tree.end();) {
      if (it->first.find(".old-update") != std::string::npos) {
        EXPECT_NE(listed.find(it->first), std::string::npos) << it->first;
        it = tree.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(tree, inst.Updated());
  }
  // Both results must turn up. If each fault ended the same way, one half of the checks above
  // would not have run.
  EXPECT_GT(failed, 0);
  EXPECT_GT(done, 0);
}

TEST(UpdateRunner, ATakenCopyNameMovesOnToNumberedNames) {
  Installation inst;
  update_test::WriteBytes(inst.folder() / "lib.dll.old-update", ToBytes("stuck 1"));
  update_test::WriteBytes(inst.folder() / "lib.dll.old-update2", ToBytes("stuck 2"));
  FaultOps ops;
  std::vector<std::string> deletes;
  // Refusing the first two deletes keeps both names taken and pushes the copy on to number 3;
  // refusing the third keeps that copy on the disk, where its content and its line in the list can
  // be checked.
  ops.fail_if = [&](const char* op, const fs::path& path) {
    const std::string name = Rel(path, inst.folder());
    if (std::string(op) != "delete") return false;
    deletes.push_back(name);
    // The two taken names cannot be deleted; the copy made by this run cannot either.
    return name == "lib.dll.old-update" || name == "lib.dll.old-update2" ||
           name == "lib.dll.old-update3";
  };
  const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder(), ops);
  ASSERT_EQ(state.phase, Update::Done) << state.error;
  EXPECT_EQ(Text(update_test::ReadBytes(inst.folder() / "lib.dll.old-update3")), "old library");
  EXPECT_EQ(Text(update_test::ReadBytes(inst.folder() / "lib.dll.old-update")), "stuck 1");
  // Only the copy this run made is listed. The two older files are not the run's own, so they stay
  // out of the list, and the clean-up at the end leaves them alone.
  const std::string list = Text(update_test::ReadBytes(inst.folder() / kLeftoversFileName));
#if defined(_WIN32)
  EXPECT_EQ(list, "lib.dll.old-update3\r\n");
#else
  EXPECT_EQ(list, "lib.dll.old-update3\n");
#endif
  // The order shows how a name is chosen: the run first tries to delete what stands under a copy
  // name and takes the next number only when that fails.
  EXPECT_EQ(deletes.front(), "lib.dll.old-update");
  EXPECT_EQ(deletes[1], "lib.dll.old-update2");

  // The next start deletes what it can and keeps the rest listed.
  Update::CleanLeftovers(inst.folder());
  EXPECT_FALSE(fs::exists(inst.folder() / "lib.dll.old-update3"));
  EXPECT_FALSE(fs::exists(inst.folder() / kLeftoversFileName));
  EXPECT_TRUE(fs::exists(inst.folder() / "lib.dll.old-update"));
}

#if defined(_WIN32)
TEST(UpdateRunner, AProgramHeldOpenIsInUse) {
  Installation inst;
  // The C runtime opens without delete sharing, so the program cannot be moved while held.
  std::ifstream held(inst.folder() / kGame, std::ios::binary);
  ASSERT_TRUE(held.is_open());
  const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder());
  held.close();
  EXPECT_EQ(state.phase, Update::Failed);
  EXPECT_EQ(state.error_kind, Update::FileInUse);
  EXPECT_EQ(state.error, "cannot replace " + kGame + " (32)");
  EXPECT_EQ(state.detail, kGame);
  EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
}
#endif

TEST(UpdateRunner, ACopyThatCannotGoBackStaysAndIsNamed) {
  Installation inst;
  FaultOps ops;
  const fs::path game_in = inst.folder() / "update" / "files" / kGame;
  const fs::path launcher_copy = inst.folder() / (kLauncher + ".old-update");
  // Two faults work together. The launcher is already swapped when the game's new file cannot come
  // in, so the run rolls back, and then the launcher's copy cannot return to its name. The error
  // has to give both: what failed, and under which name the old launcher can be found.
  ops.fail_if = [&](const char* op, const fs::path& path) {
    return std::string(op) == "move" && (path == game_in || path == launcher_copy);
  };
  const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder(), ops);
  EXPECT_EQ(state.phase, Update::Failed);
  EXPECT_EQ(state.error,
            "cannot write " + kGame + " (5); the old file stays as " + kLauncher + ".old-update");
  Tree tree = Snapshot(inst.folder());
  EXPECT_EQ(Text(tree.at(kLauncher + ".old-update")), "old launcher") << "nothing is lost";
}

TEST(UpdateRunner, ARollBackNamesNoCopyThatAnotherStartPutBack) {
  Installation inst;
  FaultOps ops;
  const fs::path game_in = inst.folder() / "update" / "files" / kGame;
  std::vector<std::string> second_start;
  ops.fail_if = [&](const char* op, const fs::path& path) {
    if (std::string(op) != "move" || path != game_in) return false;
    // Another launcher starts meanwhile and undoes the swap by its record.
    second_start = Update::CleanLeftovers(inst.folder());
    return true;
  };
  const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder(), ops);
  EXPECT_EQ(second_start,
            std::vector<std::string>{
                "update: a swap cut short was undone: the old files are back in place"});
  EXPECT_EQ(state.phase, Update::Failed);
  EXPECT_EQ(state.error, "cannot write " + kGame + " (5)");
  EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
}

TEST(UpdateRunner, CleanLeftoversKeepsOnlyWhatStillCannotGo) {
  update_test::TempDir dir("leftovers");
  const fs::path f = dir.path();
  update_test::WriteBytes(f / "update" / "files" / "x", ToBytes("staging"));
  update_test::WriteBytes(f / "a.old-update", ToBytes("a"));
  update_test::WriteBytes(f / "sub" / "b.old-update2", ToBytes("b"));
  update_test::WriteBytes(f / "held.old-update", ToBytes("held"));
  {
    std::ofstream list(f / kLeftoversFileName);
    // One line of each kind: empty, leading out of the folder, a file in a subfolder, one that no
    // longer exists, one that cannot be deleted and one that can. Only the undeletable one may
    // remain in the list.
    list << "\n../outside\nsub/b.old-update2\ngone.old-update\nheld.old-update\na.old-update\n";
  }
  FaultOps ops;
  ops.fail_if = [&](const char* op, const fs::path& path) {
    return std::string(op) == "delete" && path == f / "held.old-update";
  };
  Update::CleanLeftovers(f, ops);
  EXPECT_FALSE(fs::exists(f / "update"));
  EXPECT_FALSE(fs::exists(f / "a.old-update"));
  EXPECT_FALSE(fs::exists(f / "sub" / "b.old-update2"));
  EXPECT_TRUE(fs::exists(f / "held.old-update"));
  {
    std::ifstream in(f / kLeftoversFileName);
    // The extra brackets keep this from being read as the declaration of a function. The stream is
    // in text mode, so Windows line ends arrive as plain newlines and one expected text does for
    // all platforms.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "held.old-update\n");
  }

  // With nothing held the list goes too; an empty line, an unsafe entry and a missing file alone
  // leave nothing to keep.
  Update::CleanLeftovers(f);
  EXPECT_FALSE(fs::exists(f / kLeftoversFileName));
  {
    std::ofstream list(f / kLeftoversFileName);
    list << "\n../x\nmissing.old-update\n";
  }
  Update::CleanLeftovers(f);
  EXPECT_FALSE(fs::exists(f / kLeftoversFileName));
  Update::CleanLeftovers(f);  // no list at all
}

TEST(UpdateRunner, CancelStopsTheDownloadAndStartRunsAgainAfterAFailure) {
  Installation inst;
  UpdateRelease slow = inst.ServeStandard();
  // 200 million bytes keep the download busy while the test waits for its first bytes. The
  // release's digest does not fit them, which does not matter, as the run is cancelled before a
  // digest is due.
  slow.archive_url = update_test::Server::Get().Http("/bytes?n=200000000");
  Update update;
  update.Start(slow, inst.folder());
  // Waits until data has arrived, so that the cancel meets a download in progress and not one
  // still connecting. The limit is at least 20 seconds.
  for (int i = 0; i < 20000 && update.GetState().bytes_done == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  UpdateTestPeer::RaiseCancel(update);
  const UpdateStatus cancelled = Wait(update);
  EXPECT_EQ(cancelled.phase, Update::Cancelled);
  EXPECT_EQ(cancelled.error, "");
  EXPECT_FALSE(fs::exists(inst.folder() / "update"));
  EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());

  UpdateRelease tampered = inst.ServeStandard();
  // Swaps the first digit for a different one, 'a' for 'b' and anything else for 'a'. The digest
  // stays 64 hex digits long, so the failure is a mismatch and not a missing digest.
  tampered.sha256[0] = tampered.sha256[0] == 'a' ? 'b' : 'a';
  update.Start(tampered, inst.folder());
  EXPECT_EQ(Wait(update).error_kind, Update::DigestMismatch);
  update.Start(inst.ServeStandard(), inst.folder());
  // Read straight after Start: the text of the failed run must be gone at once, not only when the
  // new run ends. It is the third run of the same object, after a cancelled one and a failed one.
  const UpdateStatus state = update.GetState();
  EXPECT_EQ(state.error, "") << "Start resets the failed state";
  EXPECT_EQ(Wait(update).phase, Update::Done);
  EXPECT_EQ(Snapshot(inst.folder()), inst.Updated());
}

TEST(UpdateRunner, DestroyingTheRunnerDuringADownloadLeavesNothing) {
  Installation inst;
  UpdateRelease slow = inst.ServeStandard();
  slow.archive_url = update_test::Server::Get().Http("/bytes?n=200000000");
  {
    // The inner block ends while the download is still running, so the destructor has to stop it.
    // The checks follow directly, which means that the staging folder must be gone when the
    // destructor returns, not some time later.
    Update update;
    update.Start(slow, inst.folder());
    for (int i = 0; i < 20000 && update.GetState().bytes_done == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_FALSE(fs::exists(inst.folder() / "update"));
  EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
}

// A server that accepts the archive's request and never answers: destroying the runner, as the
// launcher's closing does, ends the download at once. The server holds the connection for less
// than the download's own receive time-out, so a connection the runner closes before the hold
// ends was ended by the cancel.
TEST(UpdateRunner, DestroyingTheRunnerEndsADownloadASilentServerHolds) {
  Installation inst;
  update_test::SilentServer server(std::chrono::seconds(45));
  UpdateRelease silent = inst.ServeStandard();
  silent.archive_url = server.Url("/archive.zip");
  {
    Update update;
    update.Start(silent, inst.folder());
    // Without this wait the runner might be destroyed before it had sent its request, and the test
    // would not reach the case it is for: a client waiting for an answer.
    ASSERT_TRUE(server.WaitForRequests(1));
  }
  // The runner has ended while the server still holds the connection.
  EXPECT_EQ(server.closed_by_server(), 0);
#if !defined(_WIN32)
  // The connection is closed at once (Wine's WinHTTP leaves it to the abandoned call's thread).
  EXPECT_TRUE(server.WaitForEnds(1));
  EXPECT_EQ(server.closed_by_client(), 1);
  EXPECT_EQ(server.closed_by_server(), 0);
#endif
  EXPECT_FALSE(fs::exists(inst.folder() / "update"));
  EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
}

// Runs the launcher's stand-in (update_swap_child) with `arguments` until it stops before the
// file call it was told or ends, and kills it where it stopped (SIGKILL, TerminateProcess).
// Returns what its marker says: "stopped before ..." or "finished ...".
std::string RunStandIn(const std::vector<std::string>& arguments, const fs::path& marker) {
  std::error_code ignored;
  // A test may call this twice with one marker path, for the swap and then for the clean-up. A
  // marker left from the first call would be taken for the second one's answer.
  fs::remove(marker, ignored);
  os::ChildProcessOptions options;
  options.output_file = marker.parent_path() / "stand-in-output.txt";
  std::string error;
  auto child = os::ChildProcess::Start(os::PathFromUtf8(LARKMOOR_SWAP_CHILD_PATH), arguments,
                                       options, &error);
  if (!child) {
    ADD_FAILURE() << error;
    return {};
  }
  // The marker counts once it can be read: under Wine a marker just renamed into place was seen
  // to exist a moment before it could be opened. Bounded: the stand-in reaches its stop or its
  // end in well under the limit.
  auto read_marker = [&] {
    std::ifstream in(marker, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  bool ended = false;
  std::string told = read_marker();
  for (int i = 0; i < 6000 && told.empty() && !ended; ++i) {
    ended = child->Wait(std::chrono::milliseconds(20));
    told = read_marker();
  }
  if (told.rfind("stopped before ", 0) == 0) child->Terminate(1);
  EXPECT_TRUE(child->Wait(std::chrono::seconds(60))) << "the stand-in did not end";
  if (told.empty()) {
    ADD_FAILURE() << "the stand-in told nothing: "
                  << Text(update_test::ReadBytes(options.output_file));
  }
  return told;
}

std::vector<std::string> SwapArguments(const fs::path& folder, const fs::path& marker, int stop,
                                       const UpdateRelease& release) {
  return {"swap",
          os::PathToUtf8(folder),
          os::PathToUtf8(marker),
          std::to_string(stop),
          release.archive_url,
          release.archive_name,
          release.sha256,
          std::to_string(release.archive_size)};
}

std::vector<std::string> CleanArguments(const fs::path& folder, const fs::path& marker, int stop) {
  return {"clean", os::PathToUtf8(folder), os::PathToUtf8(marker), std::to_string(stop)};
}

enum class Outcome { kOld, kNew };

struct CutCase {
  int swap_stop;          // the swap's file call the stand-in is killed before; 0: none
  std::string swap_told;  // what the stand-in's marker says then
  std::string fail_move;  // a move from this name fails, so the run rolls back ("": none)
  int clean_stop;         // the next start is killed too, before this call of its clean-up
  std::string clean_told;
  Outcome outcome;
};

// The second write of the record divides the outcomes. A process killed before it leaves a swap
// that the next start undoes; one killed after it leaves a swap that only needs its old copies
// deleted. Whichever it is, the tree must then be entirely old or entirely new.
TEST(UpdateRunner, ASwapKilledAtAnyStepLeavesTheNextStartAWholeInstallation) {
  const std::string in = "update/files/";
  const std::string copy = ".old-update";
  const std::string record = std::string("stopped before write update/") + kSwapRecordFileName;
  auto move = [](const std::string& from, const std::string& to) {
    return "stopped before move " + from + " -> " + to;
  };
  auto remove = [](const std::string& path) { return "stopped before delete " + path; };
  // With this move failing, the numbers after it mean other steps. Call 8 is the failed move, so
  // call 9 is the first step back, deleting the new lib.dll, where an undisturbed run would move
  // in data.bin at 9.
  const std::string failing = in + "new.txt";
  const std::string lib = "lib.dll";
  const std::string data = "sub/dir/data.bin";
  // An undisturbed run has 13 numbered calls: the record, two moves for each of three replaced
  // files (2 to 7), one for each of two added files (8 and 9), the record again (10) and three
  // deletes. Look-ups are not counted here, unlike in FaultOps, so the two numberings must not be
  // mixed.
  const std::vector<CutCase> cases = {
      // The run's own steps: the record, each replaced file to its copy and each new file in,
      // the record again once every file is in, then the copies' deletes.
      {1, record, "", 0, "", Outcome::kOld},
      {2, move(kLauncher, kLauncher + copy), "", 0, "", Outcome::kOld},
      {3, move(in + kLauncher, kLauncher), "", 0, "", Outcome::kOld},  // no launcher file here
      {4, move(kGame, kGame + copy), "", 0, "", Outcome::kOld},
      {5, move(in + kGame, kGame), "", 0, "", Outcome::kOld},  // no game file here
      {6, move(lib, lib + copy), "", 0, "", Outcome::kOld},
      {7, move(in + lib, lib), "", 0, "", Outcome::kOld},
      {8, move(in + "new.txt", "new.txt"), "", 0, "", Outcome::kOld},
      {9, move(in + data, data), "", 0, "", Outcome::kOld},
      {10, record, "", 0, "", Outcome::kOld},
      {11, remove(kLauncher + copy), "", 0, "", Outcome::kNew},
      {12, remove(kGame + copy), "", 0, "", Outcome::kNew},
      {13, remove(lib + copy), "", 0, "", Outcome::kNew},
      {0, "finished 4", "", 0, "", Outcome::kNew},
      // A run putting things back after the move of new.txt failed (new.txt never came in).
      {9, remove(lib), failing, 0, "", Outcome::kOld},
      {10, move(lib + copy, lib), failing, 0, "", Outcome::kOld},
      {11, remove(kGame), failing, 0, "", Outcome::kOld},
      {12, move(kGame + copy, kGame), failing, 0, "", Outcome::kOld},
      {13, remove(kLauncher), failing, 0, "", Outcome::kOld},
      {14, move(kLauncher + copy, kLauncher), failing, 0, "", Outcome::kOld},
      {0, "finished 5: cannot write new.txt (1)", failing, 0, "", Outcome::kOld},
      // The next start killed too while it undoes or finishes the swap; the start after it.
      {7, move(in + lib, lib), "", 2, move(lib + copy, lib), Outcome::kOld},
      {7, move(in + lib, lib), "", 4, move(kGame + copy, kGame), Outcome::kOld},
      {7, move(in + lib, lib), "", 5, remove(kLauncher), Outcome::kOld},
      {7, move(in + lib, lib), "", 6, move(kLauncher + copy, kLauncher), Outcome::kOld},
      {12, remove(kGame + copy), "", 2, remove(kGame + copy), Outcome::kNew},
      {12, remove(kGame + copy), "", 3, remove(lib + copy), Outcome::kNew},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.swap_told + (c.fail_move.empty() ? "" : ", failing " + c.fail_move) +
                 (c.clean_stop ? ", then the start " + c.clean_told : ""));
    Installation inst;
    const UpdateRelease release = inst.ServeStandard();
    // The marker lies beside the installation, not in it, so it does not show up in the snapshots,
    // and it goes with the same temporary folder.
    const fs::path marker = inst.folder().parent_path() / "marker.txt";
    std::vector<std::string> swap = SwapArguments(inst.folder(), marker, c.swap_stop, release);
    if (!c.fail_move.empty()) swap.push_back(c.fail_move);
    EXPECT_EQ(RunStandIn(swap, marker), c.swap_told);
    // The second kill checks that the clean-up can itself be cut short and begun again. It undoes
    // in reverse order: the library is back with call 2, the game with call 4, and the launcher is
    // dealt with by calls 5 and 6.
    if (c.clean_stop != 0) {
      EXPECT_EQ(RunStandIn(CleanArguments(inst.folder(), marker, c.clean_stop), marker),
                c.clean_told);
    }
    Update::CleanLeftovers(inst.folder());  // the next start
    EXPECT_EQ(Snapshot(inst.folder()),
              c.outcome == Outcome::kOld ? inst.old_tree() : inst.Updated());
    EXPECT_FALSE(fs::exists(inst.folder() / "update"));
  }
}

TEST(UpdateRunner, AFileThatCannotBePutBackAtTheNextStartKeepsItsRecordAndCopy) {
  Installation inst;
  const UpdateRelease release = inst.ServeStandard();
  const fs::path marker = inst.folder().parent_path() / "marker.txt";
  // Killed with both programs swapped and the library moved to its copy.
  ASSERT_EQ(RunStandIn(SwapArguments(inst.folder(), marker, 7, release), marker),
            "stopped before move update/files/lib.dll -> lib.dll");
  // A leftovers line of the game's copy name, from some earlier run: it must not go now.
  {
    std::ofstream list(inst.folder() / kLeftoversFileName);
    list << kGame << ".old-update\n";
  }
  const fs::path game_copy = inst.folder() / (kGame + ".old-update");
  FaultOps held;
#if defined(_WIN32)
  held.code = 32;
#else
  held.code = 16;     // EBUSY
#endif
  // Only the move of the game's copy fails. The checks below want the launcher and the library
  // back all the same: one stuck file must not stop the others from being restored.
  held.fail_if = [&](const char* op, const fs::path& path) {
    return std::string(op) == "move" && path == game_copy;
  };
  Update::CleanLeftovers(inst.folder(), held);
  EXPECT_EQ(Text(update_test::ReadBytes(game_copy)), "old game");
  EXPECT_EQ(Text(update_test::ReadBytes(inst.folder() / kLauncher)), "old launcher");
  EXPECT_EQ(Text(update_test::ReadBytes(inst.folder() / "lib.dll")), "old library");
  // The record has to stay while a file is missing from its place. It is what tells a later start
  // that this copy is the player's old game and where it belongs.
  EXPECT_TRUE(fs::exists(inst.folder() / "update" / kSwapRecordFileName));

  // An update started meanwhile does not throw the record away.
  const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder(), held);
  EXPECT_EQ(state.phase, Update::Failed);
  EXPECT_EQ(state.error_kind, Update::FileInUse);
  EXPECT_EQ(state.error, "cannot replace " + kGame + " (" + std::to_string(held.code) + ")");
  EXPECT_EQ(state.detail, kGame);
  EXPECT_EQ(Text(update_test::ReadBytes(game_copy)), "old game");

  // Once the game's file is free, the next start puts it back.
  Update::CleanLeftovers(inst.folder());
  EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
}

TEST(UpdateRunner, ANewProgramRunningAtTheNextStartMovesAsideForTheOldOne) {
  Installation inst;
  const UpdateRelease release = inst.ServeStandard();
  const fs::path marker = inst.folder().parent_path() / "marker.txt";
  // Killed with every file in, before the record says so: the start undoes the swap.
  ASSERT_EQ(RunStandIn(SwapArguments(inst.folder(), marker, 10, release), marker),
            std::string("stopped before write update/") + kSwapRecordFileName);
  // The start is the new launcher: its file cannot be deleted while it runs, only renamed.
  FaultOps running;
#if defined(_WIN32)
  running.code = 5;
#else
  running.code = 26;  // ETXTBSY
#endif
  // Compares the beginning of the file's name, so the launcher's copies are covered as well: the
  // running program cannot be deleted under its new name either.
  running.fail_if = [&](const char* op, const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return std::string(op) == "delete" &&
           std::string(name.begin(), name.end()).rfind(kLauncher, 0) == 0;
  };
  Update::CleanLeftovers(inst.folder(), running);
  Tree expected = inst.old_tree();
  // The new launcher moves to number 2, because ".old-update" still holds the old launcher that is
  // about to go back. It is the running program's file, so it stays on the disk and is listed for
  // a later start.
  expected[kLauncher + ".old-update2"] = Installation::NewFiles().at(kLauncher);
#if defined(_WIN32)
  expected[kLeftoversFileName] = ToBytes(kLauncher + ".old-update2\r\n");
#else
  expected[kLeftoversFileName] = ToBytes(kLauncher + ".old-update2\n");
#endif
  EXPECT_EQ(Snapshot(inst.folder()), expected);
  EXPECT_FALSE(fs::exists(inst.folder() / "update"));

  // Once it has ended, a later start deletes it.
  Update::CleanLeftovers(inst.folder());
  EXPECT_EQ(Snapshot(inst.folder()), inst.old_tree());
}

// The record after a real swap killed with both programs swapped and the library moved to its
// copy, as lines, the last one "end".
std::vector<std::string> RecordLinesAfterACut(Installation& inst, const UpdateRelease& release) {
  const fs::path marker = inst.folder().parent_path() / "marker.txt";
  EXPECT_EQ(RunStandIn(SwapArguments(inst.folder(), marker, 7, release), marker),
            "stopped before move update/files/lib.dll -> lib.dll");
  const std::string text =
      Text(update_test::ReadBytes(inst.folder() / "update" / kSwapRecordFileName));
  std::vector<std::string> lines;
  // Cuts the text at its newlines and drops them. A last line without one is still taken: find
  // then gives npos, substr stops at the end of the text, and the start is set to the size, which
  // ends the loop.
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Ends each line with a newline, the last one too, so lines that were not changed give back the
// text they were read from.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Later runs unpack into the staging folder again, so its files may differ while the rest must
// not; the tests compare the record in it separately. The slash in the prefix keeps a file such as
// "update.txt" in the tree.
Tree OutsideStaging(Tree tree) {
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("update/", 0) == 0; });
  return tree;
}

// Returns false where links cannot be made, for instance on Windows without the right to create
// them, so that a case can be left out instead of failing.
bool MakeFolderLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error;
}

// Records that a swap cannot have written, in place of a real one: the start acts on none of
// them and leaves the staging folder, every file of the installation and every file outside it
// exactly as they were, and says why in its log. So does a record that cannot be read.
TEST(UpdateRunner, ARecordOfWhatNoSwapWritesIsLeftWholeWithEveryFile) {
  const std::string launcher_copy = kLauncher + ".old-update";
  const std::string game_copy = kGame + ".old-update";
  struct Case {
    std::string what;
    std::function<void(std::vector<std::string>& lines, Installation& inst, const fs::path& out)>
        change;
    std::string why;  // a part of the log line
    bool needs_link = false;
  };
  // A line holds a name, a tab and the name of its copy; nothing after the tab marks a file the
  // release added, which undoing would delete. That is why a line for the save is dangerous. It
  // goes in before the last line, "end", so the record stays complete and this line is its one
  // fault.
  auto add = [](std::string line) {
    return [line](std::vector<std::string>& lines, Installation&, const fs::path&) {
      lines.insert(lines.end() - 1, line);
    };
  };
  // Changes lines that match in full and keeps their number. If nothing matched, the record would
  // stay valid, the start would undo the swap, and the case would fail on its snapshot.
  auto replace_line = [](std::string from, std::string to) {
    return [from, to](std::vector<std::string>& lines, Installation&, const fs::path&) {
      for (std::string& line : lines) {
        if (line == from) line = to;
      }
    };
  };
  const std::vector<Case> cases = {
      {"the save as a file the release added", add("userdata/save.dat\t"),
       "names \"userdata/save.dat\", which no update writes"},
      {"the options file", add("larkmoor_options.toml\t"), "which no update writes"},
      {"game data through a linked assets folder",
       [](std::vector<std::string>& lines, Installation& inst, const fs::path& out) {
         // The real assets folder gives way to a link, so that "assets/default.xex" leads to a
         // file outside the installation. When the link cannot be made no line is added, and the
         // loop below recognises that by the count.
         fs::remove_all(inst.folder() / "assets");
         update_test::WriteBytes(out / "disk" / "default.xex", ToBytes("XEX2"));
         if (!MakeFolderLink(out / "disk", inst.folder() / "assets")) return;
         lines.insert(lines.end() - 1, "assets/default.xex\t");
       },
       "names \"assets/default.xex\", which no update writes", true},
      {"a file through a linked folder",
       [](std::vector<std::string>& lines, Installation& inst, const fs::path& out) {
         update_test::WriteBytes(out / "other" / "x.bin", ToBytes("outside"));
         if (!MakeFolderLink(out / "other", inst.folder() / "linked")) return;
         lines.insert(lines.end() - 1, "linked/x.bin\t");
       },
       "reaches \"linked/x.bin\" through a link", true},
      {"one copy for both programs",
       replace_line(kGame + "\t" + game_copy, kGame + "\t" + launcher_copy),
       "gives \"" + launcher_copy + "\" as the copy of \"" + kGame + "\""},
      {"a copy name the swap does not make",
       replace_line("lib.dll\tlib.dll.old-update", "lib.dll\tkeep.txt"),
       "gives \"keep.txt\" as the copy of \"lib.dll\", which is no copy name of it"},
      {"the game program as a copy", add("keep.txt\t" + kGame),
       "as the copy of \"keep.txt\", which is no copy name of it"},
      {"a numbered copy name of another form",
       replace_line("lib.dll\tlib.dll.old-update", "lib.dll\tlib.dll.old-update01"),
       "which is no copy name of it"},
      {"a file named twice",
       [](std::vector<std::string>& lines, Installation&, const fs::path&) {
         // Position 2 is the first file line, after the header and the state word. The launcher's
         // real line follows it and becomes the second mention.
         lines.insert(lines.begin() + 2, kLauncher + "\t");
       },
       "gives \"" + kLauncher + "\" a second time"},
      {"a copy as a file the release added", add("lib.dll.old-update\t"),
       "gives \"lib.dll.old-update\" a second time"},
      {"a line without a tab", add("new.txt"), "has no tab"},
      {"a name leading out", add("../outside.txt\t"), "which no update writes"},
      {"a name with a control character", add("bad\x01name\t"),
       "names \"bad?name\", which no update writes"},
      {"an absolute name", add("/etc/outside.txt\t"), "which no update writes"},
      {"an unknown state word", replace_line("swapping", "restoring"),
       "neither \"swapping\" nor \"installed\""},
      {"cut off before its end",
       [](std::vector<std::string>& lines, Installation&, const fs::path&) { lines.pop_back(); },
       "it is cut off before its end"},
      {"cut off in a line",
       [](std::vector<std::string>& lines, Installation&, const fs::path&) {
         // Removes "end" and then the last character of the line before it, as if writing had
         // stopped in the middle of that line.
         lines.pop_back();
         lines.back().pop_back();
       },
       "it is cut off before its end"},
      {"no header",
       [](std::vector<std::string>& lines, Installation&, const fs::path&) {
         lines.erase(lines.begin());
       },
       "its first line is not its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    // Holds what the linked folders point to. It needs a snapshot of its own, because the one of
    // the installation does not follow links.
    const fs::path out = inst.folder().parent_path() / "outside";
    update_test::WriteBytes(out / "outside.txt", ToBytes("outside"));
    std::vector<std::string> lines = RecordLinesAfterACut(inst, inst.ServeStandard());
    // The header, the state word, one line for each of the five new files and "end" make 8. The
    // fixed positions used by the cases rely on this shape.
    ASSERT_GE(lines.size(), 8u);
    ASSERT_EQ(lines[1], "swapping");
    const size_t count = lines.size();
    c.change(lines, inst, out);
    // The cases that need a link add a line only when the link was made, so an unchanged count
    // means that there is nothing to test here.
    if (c.needs_link && lines.size() == count) {
      std::cout << "no folder links here: " << c.what << " is left out\n";
      continue;
    }
    update_test::WriteBytes(inst.folder() / "update" / kSwapRecordFileName,
                            ToBytes(JoinLines(lines)));
    const Tree before = Snapshot(inst.folder());
    const Tree outside = Snapshot(out);
    // Makes sure that there is something to lose: if the staging folder were already empty,
    // finding it unchanged afterwards would prove little.
    ASSERT_TRUE(before.count("update/" + std::string(kSwapRecordFileName)));
    ASSERT_TRUE(before.count("update/files/lib.dll"));
    const std::vector<std::string> log = Update::CleanLeftovers(inst.folder());
    EXPECT_EQ(Snapshot(inst.folder()), before);
    EXPECT_EQ(Snapshot(out), outside);
    EXPECT_EQ(log.size(), 1u);
    const std::string line = log.empty() ? "" : log[0];
    EXPECT_EQ(line.rfind("update: the record of a swap cut short is left alone", 0), 0u) << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    // The kept record can be asked for as well as read about in the log, and the answer comes from
    // the folder, not from a running Update.
    EXPECT_TRUE(Update::SwapRecordKept(inst.folder()));
    // A second start finds it the same.
    EXPECT_EQ(Update::CleanLeftovers(inst.folder()), log);
    EXPECT_EQ(Snapshot(inst.folder()), before);
  }
}

TEST(UpdateRunner, ADamagedSwapRecordLeavesTheCopiesAsTheyAre) {
  Installation inst;
  const UpdateRelease release = inst.ServeStandard();
  const fs::path marker = inst.folder().parent_path() / "marker.txt";
  ASSERT_EQ(RunStandIn(SwapArguments(inst.folder(), marker, 7, release), marker),
            "stopped before move update/files/lib.dll -> lib.dll");
  const fs::path record = inst.folder() / "update" / kSwapRecordFileName;
  std::string text = Text(update_test::ReadBytes(record));
  ASSERT_GT(text.size(), 4u);
  // The record ends with "end" and a newline, four characters. What is left still ends in a whole
  // line, so nothing but the missing last line shows the cut.
  const std::string damaged = text.substr(0, text.size() - 4);  // no "end" line
  update_test::WriteBytes(record, ToBytes(damaged));
  const Tree before = Snapshot(inst.folder());
  const std::vector<std::string> log = Update::CleanLeftovers(inst.folder());
  const Tree tree = Snapshot(inst.folder());
  EXPECT_EQ(Text(tree.at(kLauncher + ".old-update")), "old launcher");
  EXPECT_EQ(Text(tree.at(kGame + ".old-update")), "old game");
  EXPECT_EQ(Text(tree.at("lib.dll.old-update")), "old library");
  EXPECT_EQ(tree, before) << "the staging folder and every file stay";
  EXPECT_EQ(log.size(), 1u);
  EXPECT_NE((log.empty() ? "" : log[0]).find("cut off before its end"), std::string::npos);
  EXPECT_TRUE(Update::SwapRecordKept(inst.folder()));

  // A run that fails puts the record back as it was, and keeps the copies.
  UpdateRelease tampered = inst.ServeStandard();
  tampered.sha256[0] = tampered.sha256[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(RunUpdate(tampered, inst.folder()).error_kind, Update::DigestMismatch);
  EXPECT_EQ(Text(update_test::ReadBytes(record)), damaged);
  EXPECT_EQ(OutsideStaging(Snapshot(inst.folder())), OutsideStaging(tree));
  // A run that fails while swapping rolls back to the same.
  FaultOps ops;
  // This is the last file to come in, so by then the other files have been swapped and the
  // roll-back has the most to undo. It must do so without touching the copies that the earlier,
  // killed swap left behind.
  const fs::path last = inst.folder() / "update" / "files" / "sub" / "dir" / "data.bin";
  ops.fail_if = [&](const char* op, const fs::path& path) {
    return std::string(op) == "move" && path == last;
  };
  EXPECT_EQ(RunUpdate(inst.ServeStandard(), inst.folder(), ops).phase, Update::Failed);
  EXPECT_EQ(Text(update_test::ReadBytes(record)), damaged);
  EXPECT_EQ(OutsideStaging(Snapshot(inst.folder())), OutsideStaging(tree));

  // A whole run puts the release in place and removes the record and the old copies.
  const UpdateStatus state = RunUpdate(inst.ServeStandard(), inst.folder());
  ASSERT_EQ(state.phase, Update::Done) << state.error;
  EXPECT_EQ(Snapshot(inst.folder()), inst.Updated());
  EXPECT_FALSE(Update::SwapRecordKept(inst.folder()));
  EXPECT_EQ(Update::CleanLeftovers(inst.folder()), std::vector<std::string>{});
}

TEST(UpdateRunner, AReleaseFileNamedLikeACopyIsKeptApartFromTheCopies) {
  auto entries = [] {
    std::vector<ZipEntrySpec> list = Installation::StandardEntries();
    // The entry has the very name the swap would first choose for its copy of lib.dll, so the run
    // must find another name for that copy or it would mix up the two files.
    list.push_back({.name = "Larkmoor-0.3.0/lib.dll.old-update", .data = ToBytes("new twin")});
    return list;
  };
  // Put back after the last file cannot come in.
  {
    Installation inst;
    update_test::WriteBytes(inst.folder() / "lib.dll.old-update", ToBytes("old twin"));
    // The expected tree includes the twin from before the update: the roll-back must return it
    // with its old content, and lib.dll with its own, although their names overlap.
    Tree old_tree = inst.old_tree();
    old_tree["lib.dll.old-update"] = ToBytes("old twin");
    FaultOps ops;
    const fs::path last = inst.folder() / "update" / "files" / "sub" / "dir" / "data.bin";
    ops.fail_if = [&](const char* op, const fs::path& path) {
      return std::string(op) == "move" && path == last;
    };
    const UpdateStatus state = RunUpdate(inst.Serve(MakeZip(entries())), inst.folder(), ops);
    EXPECT_EQ(state.phase, Update::Failed);
    EXPECT_EQ(Snapshot(inst.folder()), old_tree);
  }
  // Installed.
  {
    Installation inst;
    update_test::WriteBytes(inst.folder() / "lib.dll.old-update", ToBytes("old twin"));
    Tree updated = inst.Updated();
    // After a whole run the name belongs to the release's file. Deleting the copies must remove
    // the copy of lib.dll, wherever it went, and not this file.
    updated["lib.dll.old-update"] = ToBytes("new twin");
    ASSERT_EQ(RunUpdate(inst.Serve(MakeZip(entries())), inst.folder()).phase, Update::Done);
    EXPECT_EQ(Snapshot(inst.folder()), updated);
  }
}

TEST(UpdateRunner, SafeRelativePaths) {
  // Near misses that must be accepted: "com0" and "com10" lie just outside the device names com1
  // to com9, "console.txt" and "CONFIG" merely begin like "CON", "x~y" has no digit after its
  // tilde, and the bytes C3 A9 are a complete two-byte character.
  for (const char* safe : {"a", "a/b/c.txt", "Larkmoor Launcher.exe", "caf\xC3\xA9.txt", ".hidden",
                           "a.b.c", "console.txt", "com0", "com10", "x~y", "CONFIG/x"}) {
    EXPECT_TRUE(Update::IsSafeRelativePath(safe)) << safe;
  }
  // The last entries are broken UTF-8: a lead byte with nothing after it, one followed by a byte
  // that cannot continue it (28), a surrogate (ED A0 80 would be U+D800), a lead byte beyond
  // U+10FFFF, and C0 AF, an overlong form of "/" that a careless decoder would turn into a
  // separator.
  for (const char* unsafe : {"",         "/a",           "\\a",
                             "a:b",      "a//b",         "a/",
                             "./a",      "a/./b",        "a/..",
                             "a\\b",     "a\tb",         "a.",
                             "a ",       "dir./x",       "CON",
                             "con.txt",  "Aux",          "NUL.tar.gz",
                             "com1",     "LPT9.x",       "nul /x",
                             "PROGRA~1", "x/ab~2.txt",   "\xC3",
                             "\xC3\x28", "\xED\xA0\x80", "\xF5\x80\x80\x80",
                             "\xC0\xAF"}) {
    EXPECT_FALSE(Update::IsSafeRelativePath(unsafe)) << unsafe;
  }
}

}  // namespace
}  // namespace launcher
