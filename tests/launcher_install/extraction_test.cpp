// The extraction worker on images the tests write: the extracted tree, the order of the files,
// failures and cancels with their undo, replaced files put back, and listings that would
// reach outside the destination.
#include "launcher/install/extraction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/install/disc_image.h"
#include "launcher/install/path_text.h"
#include "test_support.h"
#include "xdvdfs_writer.h"

namespace {

namespace fs = std::filesystem;
using install_test::Dir;
using install_test::File;
using install_test::Node;
using install_test::TempFolder;
using install_test::Zeros;
using larkmoor::os::ErrorCode;
using launcher::ExtractionStep;
using launcher::InstallStatus;
using launcher::IsoExtraction;
using launcher::IsoListing;

// Within 4096 bytes the values repeat every 256, but the shifted term adds 1 for each further
// 4096. With seed 'a' (97), byte 0 is 97 and byte 4096 is 98, so a neighbouring 4 KiB piece
// written in the wrong place changes the CRC.
std::string Pattern(size_t size, char seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 + (i >> 12));
  return out;
}

// The stored form of a system message: without its closing dots and line breaks.
std::string Stored(ErrorCode code) {
  std::string text = larkmoor::os::ErrorText(code);
  // Strips the closing characters in any mixture, so "Full.\r\n" becomes "Full". The test for
  // empty comes first because back() on an empty string is undefined.
  while (!text.empty() && (text.back() == '.' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

// A file's bytes in short: its size and CRC-32, so that a mismatch prints readably.
std::string Digest(const std::string& bytes) {
  char text[40];
  std::snprintf(text, sizeof(text), "%zu bytes, crc %08X", bytes.size(),
                launcher::Crc32(bytes.data(), bytes.size(), 0));
  return text;
}

// Gives expected contents the same path-to-digest form as FilesBelow, so the two maps can be
// compared directly.
std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, bytes] : files) out[path] = Digest(bytes);
  return out;
}

// Every regular file below a folder as relative path -> digest.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // A destination that was never created counts as having no files; the iterator below would throw
  // on it.
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders do not appear in the result, so an empty folder left behind goes unnoticed here. The
    // undo tests count folders separately with FoldersBelow.
    if (entry.is_regular_file()) {
      // The generic form uses forward slashes on every platform, which matches the paths in an
      // image listing, such as "media/a.bin".
      const std::u8string relative = fs::relative(entry.path(), folder).generic_u8string();
      out[std::string(relative.begin(), relative.end())] =
          Digest(install_test::ReadFile(entry.path()));
    }
  }
  return out;
}

std::map<std::string, std::string> SampleFiles();

// Waits until the worker has ended its run.
InstallStatus Finished(const IsoExtraction& extraction) {
  // There is no time limit: the loop ends only when the worker leaves the Extracting state, so a
  // fault hook must not block for good in a run awaited here.
  while (extraction.Progress().state == InstallStatus::Extracting) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return extraction.Progress();
}

// The folder must exist, since the iterator throws otherwise. Each entry adds 1 or 0 from the
// converted bool.
size_t FoldersBelow(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.is_directory();
  return count;
}

// A tree with default.xex first in the image, a file of several blocks and empty files.
std::vector<Node> SampleTree() {
  return {File("default.xex", "XEX2 the executable"),
          Dir("media", {File("a.bin", Pattern(1000, 'a')),
                        File("big.bin", Pattern(launcher::kExtractionBlock + 4321, 'b')),
                        Dir("deep", {File("c.bin", "c")})}),
          Zeros("empty1", 0), Zeros("empty2", 0), File("z.arc", Pattern(5000, 'z'))};
}

std::map<std::string, std::string> SampleFiles() {
  return Digests(install_test::TreeFiles(SampleTree()));
}

// The member order matters: the image and destination paths are built from temp, so temp must be
// declared first. The destination is only named, not created, which leaves both "game" and
// "assets" to the worker.
struct Fixture {
  TempFolder temp;
  fs::path image = temp.path() / "disc.iso";
  fs::path destination = temp.path() / "game" / "assets";
  IsoListing listing;
  explicit Fixture(const std::vector<Node>& tree = SampleTree()) {
    install_test::WriteTreeImage(image, tree);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(launcher::FindXdvdfsVolume(image, listing), 0);
  }
};

// Runs one extraction to its end.
InstallStatus Extract(const Fixture& f, launcher::ExtractionFault fault = {},
                      const IsoListing* listing = nullptr) {
  // An empty fault lets every step run normally. A null listing means the fixture's own; a test
  // passes another one to change what is extracted from the same image.
  IsoExtraction extraction(std::move(fault));
  extraction.Start(f.image, listing ? *listing : f.listing, f.destination);
  return Finished(extraction);
}

TEST(Extraction, WritesTheTreeWithDefaultXexLast) {
  Fixture f;
  std::vector<std::string> order;
  // The hook runs during the extraction, so the list is read only after Extract has returned.
  // Returning 0 lets each step go on.
  const InstallStatus status = Extract(
      f, [&](ExtractionStep step, const std::string& file, const std::atomic<bool>&) -> ErrorCode {
        if (step == ExtractionStep::kMove) order.push_back(file);
        return 0;
      });
  EXPECT_EQ(status.state, InstallStatus::Done);
  EXPECT_EQ(status.done, status.total);
  EXPECT_EQ(status.total, f.listing.total_size);
  EXPECT_TRUE(status.file.empty());
  EXPECT_EQ(FilesBelow(f.destination), SampleFiles());
  // The image order is kept except for default.xex, which stands first in the image but is moved
  // into place last. Empty files pass through the move step like the others.
  EXPECT_EQ(order, (std::vector<std::string>{"media/a.bin", "media/big.bin", "media/deep/c.bin",
                                             "empty1", "empty2", "z.arc", "default.xex"}));
  EXPECT_TRUE(fs::is_directory(f.destination / "media" / "deep"));
}

TEST(Extraction, AFailureUndoesTheRun) {
  struct Case {
    const char* name;
    ExtractionStep step;
    std::string file;
    ErrorCode code;
    bool image_path;  // the failure names the image, not the target
  };
  // In the first case the six other files are already in place, because default.xex comes last, so
  // the undo has the most to remove. The write and move cases stop midway, and the buffer case has
  // no file name, so its error names the image.
  const std::vector<Case> cases = {
      {"before default.xex", ExtractionStep::kCreatePartial, "default.xex",
       larkmoor::os::kErrorDiskFull, false},
      {"full disk", ExtractionStep::kWrite, "media/big.bin", larkmoor::os::kErrorDiskFull, false},
      {"move", ExtractionStep::kMove, "z.arc", larkmoor::os::kErrorInvalidName, false},
      {"no buffer", ExtractionStep::kAllocateBuffer, "", larkmoor::os::kErrorOutOfMemory, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const InstallStatus status =
        Extract(f, [&](ExtractionStep step, const std::string& file, const std::atomic<bool>&) {
          // Fails just the one step for the one file. ErrorCode{0} gives both branches the same
          // type.
          return step == c.step && file == c.file ? c.code : ErrorCode{0};
        });
    EXPECT_EQ(status.state, InstallStatus::Failed);
    EXPECT_EQ(status.error, Stored(c.code));
    EXPECT_EQ(status.error_path,
              launcher::PathToUtf8(c.image_path ? f.image
                                                : f.destination / launcher::PathFromUtf8(c.file)));
    // Nothing is left but the destination folder itself.
    EXPECT_TRUE(fs::is_directory(f.destination));
    EXPECT_TRUE(FilesBelow(f.destination).empty());
    // Catches what FilesBelow cannot see: "media" and "media/deep" left behind empty.
    EXPECT_EQ(FoldersBelow(f.destination), 0u);
  }
}

TEST(Extraction, ReplacedFilesComeBackOnUndoAndGoAfterSuccess) {
  Fixture f;
  // Two of these files have counterparts in the image and get replaced; keep.txt has none and must
  // survive both runs.
  install_test::WriteFile(f.destination / "media" / "a.bin", "the user's old file");
  install_test::WriteFile(f.destination / "media" / "keep.txt", "not in the image");
  install_test::WriteFile(f.destination / "default.xex", "an older executable");
  const auto before = FilesBelow(f.destination);

  InstallStatus status = Extract(
      f, [](ExtractionStep step, const std::string& file, const std::atomic<bool>&) -> ErrorCode {
        // z.arc comes after media/a.bin, so the user's old file has already been replaced when the
        // write fails and the undo really has to bring it back.
        return step == ExtractionStep::kWrite && file == "z.arc" ? larkmoor::os::kErrorDiskFull : 0;
      });
  EXPECT_EQ(status.state, InstallStatus::Failed);
  EXPECT_EQ(FilesBelow(f.destination), before);
  EXPECT_TRUE(fs::is_directory(f.destination / "media"));  // it stood there before
  // The run itself created this folder, so the undo removes it, unlike "media".
  EXPECT_FALSE(fs::exists(f.destination / "media" / "deep"));

  status = Extract(f);
  EXPECT_EQ(status.state, InstallStatus::Done);
  auto expected = SampleFiles();
  expected["media/keep.txt"] = Digest("not in the image");
  EXPECT_EQ(FilesBelow(f.destination), expected);  // no file moved aside is left
}

// Blocks the worker in a write of `file` until the cancel flag is set.
struct Gate {
  std::string file;
  std::atomic<bool> reached{false};
  bool armed = true;
  launcher::ExtractionFault Fault() {
    return [this](ExtractionStep step, const std::string& name,
                  const std::atomic<bool>& cancel) -> ErrorCode {
      if (armed && step == ExtractionStep::kWrite && name == file) {
        // Disarming before the wait makes the gate hold only once. Later writes of the same file,
        // including those of a second run, pass straight through.
        armed = false;
        reached = true;
        while (!cancel.load()) std::this_thread::yield();
      }
      return 0;
    };
  }
  // On return the worker sits inside the hook and stays there until a cancel, so progress read
  // meanwhile cannot run ahead.
  void Wait() const {
    while (!reached.load()) std::this_thread::yield();
  }
};

TEST(Extraction, CancelInTheThirdFileUndoesIt) {
  Fixture f;
  Gate gate{"media/deep/c.bin"};
  IsoExtraction extraction(gate.Fault());
  extraction.Start(f.image, f.listing, f.destination);
  gate.Wait();
  EXPECT_EQ(extraction.Progress().state, InstallStatus::Extracting);
  EXPECT_EQ(extraction.Progress().file, "media/deep/c.bin");
  extraction.Cancel();
  // Read without polling: Cancel must not return before the worker has stopped and undone its
  // files.
  const InstallStatus status = extraction.Progress();
  EXPECT_EQ(status.state, InstallStatus::Cancelled);
  // The sum covers a.bin, both parts of big.bin and the single byte of c.bin. The count is not set
  // back when the files are undone.
  EXPECT_EQ(status.done, 1000 + launcher::kExtractionBlock + 4321 + 1);
  EXPECT_TRUE(FilesBelow(f.destination).empty());
  EXPECT_EQ(FoldersBelow(f.destination), 0u);

  // A cancel after Done changes nothing.
  IsoExtraction done;
  done.Start(f.image, f.listing, f.destination);
  ASSERT_EQ(Finished(done).state, InstallStatus::Done);
  done.Cancel();
  EXPECT_EQ(done.Progress().state, InstallStatus::Done);
  EXPECT_EQ(FilesBelow(f.destination), SampleFiles());
}

TEST(Extraction, AStartDuringARunCancelsItFirst) {
  Fixture f;
  Gate gate{"media/big.bin"};
  IsoExtraction extraction(gate.Fault());
  extraction.Start(f.image, f.listing, f.destination);
  gate.Wait();
  const fs::path second = f.temp.path() / "second";
  // No explicit Cancel comes before this call. Start itself has to raise the flag, or the first
  // run would wait in the gate forever.
  extraction.Start(f.image, f.listing, second);
  EXPECT_EQ(Finished(extraction).state, InstallStatus::Done);
  EXPECT_TRUE(FilesBelow(f.destination).empty());  // the first run was undone
  EXPECT_EQ(FilesBelow(second), SampleFiles());
}

TEST(Extraction, ATruncatedImageFailsTheRead) {
  Fixture f;
  // Cut the image inside z.arc's data, after the listing was taken.
  const auto& z = f.listing.files.back();
  ASSERT_EQ(z.path, "z.arc");
  // The listing still promises 5000 bytes for z.arc but only 100 remain, so the read meets the end
  // of the file. The error therefore names the image, not the target file.
  fs::resize_file(f.image, z.offset + 100);
  const InstallStatus status = Extract(f);
  EXPECT_EQ(status.state, InstallStatus::Failed);
  EXPECT_EQ(status.error_path, launcher::PathToUtf8(f.image));
  EXPECT_EQ(status.error, Stored(larkmoor::os::kErrorEndOfFile));
  EXPECT_TRUE(FilesBelow(f.destination).empty());

  const InstallStatus missing = [&] {
    IsoExtraction extraction;
    extraction.Start(f.temp.path() / "missing.iso", f.listing, f.destination);
    return Finished(extraction);
  }();
  EXPECT_EQ(missing.state, InstallStatus::Failed);
  EXPECT_EQ(missing.error_path, launcher::PathToUtf8(f.temp.path() / "missing.iso"));
  EXPECT_FALSE(missing.error.empty());
}

TEST(Extraction, ListingsReachingOutsideAreRefused) {
  Fixture f;
  // Every path here has a "..", "." or empty component, or starts at the root. "a/" fails because
  // of the empty part after its slash.
  std::vector<std::string> hostile = {
      "../outside.bin",  "a/../../outside.bin", "./x", "a//b", "a/./b", "", "a/",
      "/abs/outside.bin"};
#if defined(_WIN32)
  // Only Windows treats a backslash as a separator and "C:" as a drive; elsewhere these are
  // ordinary characters in a file name.
  hostile.insert(hostile.end(), {"a\\..\\..\\outside.bin", "C:\\outside.bin", "C:outside.bin",
                                 "\\\\server\\share\\x"});
#endif
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(launcher::IsSafeListingPath(path));
    for (const bool as_folder : {false, true}) {
      IsoListing listing = f.listing;
      if (as_folder) {
        listing.directories.push_back(path);
      } else {
        // Offset and size are borrowed from a real file, so the path is the only thing wrong with
        // the entry.
        listing.files.push_back({path, f.listing.files[0].offset, f.listing.files[0].size});
      }
      const InstallStatus status = Extract(f, {}, &listing);
      EXPECT_EQ(status.state, InstallStatus::Failed);
      // The listing's text is reported as it stands, not joined to the destination.
      EXPECT_EQ(status.error_path, path);
      EXPECT_EQ(status.error, Stored(larkmoor::os::kErrorInvalidName));
      EXPECT_FALSE(fs::exists(f.destination / "default.xex"));
    }
  }
  // From game/assets, both "../outside.bin" and "a/../../outside.bin" would land in "game".
  EXPECT_FALSE(fs::exists(f.temp.path() / "game" / "outside.bin"));
  EXPECT_FALSE(fs::exists(f.temp.path() / "outside.bin"));
  // Dots inside a name are fine: the rule applies to whole components, so "x..y" and ".hidden"
  // pass.
  for (const char* path : {"default.xex", "a/b", "media/deep/c.bin", "x..y", ".hidden"}) {
    EXPECT_TRUE(launcher::IsSafeListingPath(path)) << path;
  }
}

TEST(Extraction, LinksPlantedInTheDestinationAreNotFollowed) {
  Fixture f;
  const fs::path outside = f.temp.path() / "outside.txt";
  install_test::WriteFile(outside, "outside");
  fs::create_directories(f.destination);
  std::error_code error;
  // One link stands on the partial name of z.arc, the other on the final name of an empty file.
  // The error_code overload lets a system that forbids links skip the test instead of throwing.
  fs::create_symlink(outside, f.destination / "z.arc.part", error);
  if (!error) fs::create_symlink(outside, f.destination / "empty1", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_EQ(Extract(f).state, InstallStatus::Done);
  EXPECT_EQ(install_test::ReadFile(outside), "outside");
  // FilesBelow follows links to regular files, so it could not tell a link from a real file; this
  // check does.
  EXPECT_FALSE(fs::is_symlink(f.destination / "empty1"));
  EXPECT_EQ(FilesBelow(f.destination), SampleFiles());
}

TEST(Extraction, ErrorTexts) {
  Fixture f;
  IsoExtraction extraction;
  launcher::SetExtractionError(extraction, "some/path", 0x2FFFFFFF);
  InstallStatus status = extraction.Progress();
  EXPECT_EQ(status.state, InstallStatus::Failed);
  EXPECT_EQ(status.error_path, "some/path");
  // 0x2FFFFFFF is 805306367 in decimal. A code without a system text is shown as its number.
  EXPECT_EQ(status.error, "Error 805306367");
  launcher::SetExtractionError(extraction, "p", larkmoor::os::kErrorDiskFull);
  status = extraction.Progress();
  EXPECT_FALSE(status.error.empty());
  EXPECT_NE(status.error.back(), '.');
  EXPECT_NE(status.error.back(), '\n');
  // rfind with position 0 tests for a prefix: the stored text must be the start of the system's
  // message, shortened only at its end.
  EXPECT_EQ(larkmoor::os::ErrorText(larkmoor::os::kErrorDiskFull).rfind(status.error, 0), 0u);

  EXPECT_GT(launcher::FreeDiskSpace(f.temp.path()), 0u);
  EXPECT_EQ(launcher::FreeDiskSpace(f.temp.path() / "missing" / "folder"), 0u);
}

}  // namespace
