// End to end with the built LarkmoorRecomp in a game folder of its own with the sample assets:
// a content package of this title installs and lists by its display name while another title's
// is not installed, and a pipeline preparation run of a program without that mode ends Failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/install/content_install.h"
#include "launcher/install/pipeline_preparation.h"
#include "launcher/install/user_data.h"
#include "platform/os/program_files.h"
#include "stfs_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary game folder holding a copy of the built program and the sample
// assets, and runs the launcher's workers against it.
class MainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(LARKMOOR_PROGRAM_PATH)
    // A skip in SetUp also keeps the test body from running, so no test starts without a program
    // in game_.
    GTEST_SKIP() << "the build has no LarkmoorRecomp (component main)";
#else
    game_ = temp_.path() / "game";
    // copy_file doesn't create missing parent folders, so the game folder has to exist first.
    fs::create_directories(game_);
    fs::copy_file(LARKMOOR_PROGRAM_PATH, game_ / larkmoor::os::GameProgramFileName());
    fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, game_ / "assets", fs::copy_options::recursive);
    // The program's libraries that the build keeps at its top (SDL3.dll in the Windows lane).
    for (const auto& entry : fs::directory_iterator(LARKMOOR_PROGRAM_LIBRARY_DIR)) {
      if (entry.is_regular_file() && entry.path().extension() == ".dll") {
        fs::copy_file(entry.path(), game_ / entry.path().filename());
      }
    }
#endif
  }

  // Writes a package outside the game folder and reads it back with IsDlcPackage, so the worker
  // receives what the launcher itself would have parsed.
  launcher::DlcPackage Package(const std::string& file, uint32_t title_id,
                               const std::u16string& name) {
    install_test::PackageSpec spec;
    spec.title_id = title_id;
    spec.content_type = 2;
    spec.content_size = 0x971A;
    spec.display_names = {name};
    install_test::WritePackage(temp_.path() / "packs" / file, spec);
    launcher::DlcPackage package;
    // EXPECT rather than ASSERT, since the fatal form can't be used in a function that returns a
    // value.
    EXPECT_TRUE(launcher::IsDlcPackage(temp_.path() / "packs" / file, package));
    return package;
  }

  install_test::TempFolder temp_;
  fs::path game_;
};

TEST_F(MainProgram, InstallsThisTitlesPackageOnly) {
  // Both packages pass IsDlcPackage, so the other title's is turned down only during the install.
  std::vector<launcher::DlcPackage> packages = {Package("encore.pkg", 0x5A3C17E2, u"Encore Pack"),
                                                Package("other.pkg", 0x41560817, u"Other Pack")};
  launcher::DlcInstallTiming timing;
  timing.deadline = std::chrono::seconds(120);
  launcher::DlcInstallWorker worker(timing);
  worker.Start(game_, packages);
  // The loop has no limit of its own; it relies on the worker leaving Installing, with the
  // deadline above set to 120 seconds.
  while (worker.Status().state == launcher::DlcInstallStatus::Installing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const launcher::DlcInstallStatus status = worker.Status();
  EXPECT_EQ(status.installed, 1u);
  // Failures are listed by display name, whereas the installed folder below carries the package's
  // file name, extension included.
  EXPECT_EQ(status.failed, std::vector<std::string>{"Other Pack"});
  const auto listed = launcher::ListInstalledDlc(game_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].folder_name, "encore.pkg");
  EXPECT_EQ(listed[0].display_name, "Encore Pack");
  EXPECT_GT(listed[0].size, 0u);
  // Looks on disk too, so a leftover folder would be noticed even if the listing left it out.
  EXPECT_FALSE(fs::exists(launcher::InstalledContentFolder(game_) / "other.pkg"));
}

TEST_F(MainProgram, APreparationRunWithoutThatModeFails) {
  std::vector<std::string> log;
  launcher::PipelinePreparationTiming timing;
  timing.deadline = std::chrono::seconds(120);
  // The callback appends to log by reference, so log is declared first and outlives the
  // preparation. The test reads it only after the state has left Running.
  launcher::PipelinePreparation preparation([&](const std::string& line) { log.push_back(line); },
                                            timing);
  preparation.Start(game_, {});
  while (preparation.Progress().state == launcher::PipelinePreparationStatus::Running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(preparation.Progress().state, launcher::PipelinePreparationStatus::Failed);
  // Fatal on a wrong count, because log[1] is read next.
  ASSERT_EQ(log.size(), 2u);
  // rfind with position 0 matches only at the start of the line, making this a prefix test; the
  // text after it is left open.
  EXPECT_EQ(log[1].rfind("pipelines: failed after ", 0), 0u) << log[1];
}

}  // namespace
