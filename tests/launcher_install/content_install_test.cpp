// The content install worker running a stand-in main program: what counts as installed, the
// arguments it gets, deadlines, stopping, and removing installed packages.
#include "launcher/install/content_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_game_support.h"
#include "launcher/install/path_text.h"
#include "launcher/install/user_data.h"
#include "stfs_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using install_test::FakeGameFolder;
using install_test::TempFolder;
using launcher::DlcInstallStatus;
using launcher::DlcInstallWorker;
using launcher::DlcPackage;

// A package file in `folder` with its display name and content size.
DlcPackage Package(const fs::path& file, const std::string& name, uint64_t size = 1000) {
  install_test::PackageSpec spec;
  spec.content_size = size;
  // Each char is widened to one UTF-16 unit, which is right for ASCII names only.
  spec.display_names = {std::u16string(name.begin(), name.end())};
  install_test::WritePackage(file, spec);
  DlcPackage package;
  // The package is filled by reading the written file back, so the worker gets the name and size
  // the launcher itself finds in the header.
  EXPECT_TRUE(launcher::IsDlcPackage(file, package));
  return package;
}

DlcInstallStatus Finished(const DlcInstallWorker& worker) {
  // This loop has no time limit of its own and relies on the worker's deadline to end a hung run.
  // It also relies on Start having set the Installing state before it returns; otherwise the wait
  // would end at once.
  while (worker.Status().state == DlcInstallStatus::Installing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return worker.Status();
}

launcher::DlcInstallTiming Quick() {
  launcher::DlcInstallTiming timing;
  timing.deadline = std::chrono::milliseconds(1500);
  timing.poll = std::chrono::milliseconds(20);
  timing.kill_wait = std::chrono::milliseconds(5000);
  return timing;
}

TEST(DlcInstall, CountsWhatTheProgramLeaves) {
  TempFolder temp;
  FakeGameFolder game(temp.path() / "game");
  // The order of the commands gives each package its own outcome. For a.pkg neither condition
  // matches, so it just installs. b.pkg exits with 0 before the install step and leaves nothing
  // new. c.pkg installs first and then exits with 3. Only a.pkg may count, so neither a zero exit
  // code nor installed files are enough alone.
  game.SetCommands({"when b.pkg exit 0", "install", "when c.pkg exit 3"});
  const fs::path packs = temp.path() / "packs";
  std::vector<DlcPackage> packages = {Package(packs / "a.pkg", "Pack A", 100),
                                      Package(packs / "b.pkg", "Pack B", 200),
                                      Package(packs / "c.pkg", "Pack C", 300)};
  // A header left by an earlier install of b does not make this run look successful.
  install_test::WriteInstalledHeader(launcher::InstalledHeaderFile(game.path(), "b.pkg"), u"Old");

  DlcInstallWorker worker(Quick());
  worker.Start(game.path(), packages);
  // Start takes the packages out of the caller's vector, so a later run needs a freshly filled
  // one.
  EXPECT_TRUE(packages.empty());
  const DlcInstallStatus status = Finished(worker);
  EXPECT_EQ(status.state, DlcInstallStatus::Finished);
  EXPECT_EQ(status.total, 3u);
  // The index counts from zero and stays on the last package once the run is over.
  EXPECT_EQ(status.index, 2u);
  EXPECT_EQ(status.installed, 1u);
  EXPECT_EQ(status.failed, (std::vector<std::string>{"Pack B", "Pack C"}));
  EXPECT_EQ(status.bytes_total, 600u);
  // Failed packages count towards the progress as well: 100 + 200 + 300 = 600, so the bar still
  // reaches its end.
  EXPECT_EQ(status.bytes_done, 600u);

  const fs::path installed = launcher::InstalledContentFolder(game.path());
  EXPECT_TRUE(fs::is_directory(installed / "a.pkg"));
  EXPECT_FALSE(fs::exists(launcher::InstalledHeaderFile(game.path(), "b.pkg")));
  // c's run made its folder and was judged not installed: the folder is gone again.
  EXPECT_FALSE(fs::exists(installed / "c.pkg"));
  const auto listed = launcher::ListInstalledDlc(game.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].display_name, "a.pkg");
  EXPECT_EQ(listed[0].size, 100u);

  const auto runs = game.Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The whole argument list is compared, so an extra argument would fail too. For i = 1,
    // "abc"[i] picks the b of b.pkg.
    EXPECT_EQ(
        runs[i],
        std::vector<std::string>{"--install_content=" +
                                 launcher::PathToUtf8(packs / (std::string(1, "abc"[i]) + ".pkg"))})
        << i;
  }

  worker.ClearFinished();
  EXPECT_EQ(worker.Status().state, DlcInstallStatus::Idle);
  EXPECT_TRUE(worker.Status().failed.empty());
}

TEST(DlcInstall, PathsArriveAsOneArgument) {
  TempFolder temp;
  FakeGameFolder game(temp.path() / "game folder");
  game.SetCommands({"install"});
  const fs::path packs = temp.path() / "my packs";
  // These names would break a command line that is not quoted properly: a double blank could
  // collapse, and the second name could be taken for an option of its own. The third holds one
  // backslash before a blank, which Windows reads as a folder separator.
  std::vector<std::string> names = {"two  blanks.pkg", "x --game_data_root=y.pkg",
                                    "trailing\\ slash"};
#if !defined(_WIN32)
  // Windows does not allow a double quote in a file name, so this case runs elsewhere only.
  names.push_back("q\"uote.pkg");
  names.push_back("it's.pkg");
#endif
  std::vector<DlcPackage> packages;
  for (const std::string& name : names) packages.push_back(Package(packs / name, name));
  DlcInstallWorker worker(Quick());
  worker.Start(game.path(), packages);
  const DlcInstallStatus status = Finished(worker);
  EXPECT_EQ(status.installed, names.size());
  const auto runs = game.Runs();
  ASSERT_EQ(runs.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // A path split at a blank would show up here as more than one element.
    EXPECT_EQ(runs[i], std::vector<std::string>{"--install_content=" +
                                                launcher::PathToUtf8(packs / names[i])});
  }
}

TEST(DlcInstall, AHangPastTheDeadlineIsEndedAndTheNextFollows) {
  TempFolder temp;
  FakeGameFolder game(temp.path() / "game");
  // Only slow.pkg hangs; the condition does not match fast.pkg, which goes on to the install step.
  game.SetCommands({"when slow.pkg hang", "install"});
  const fs::path packs = temp.path() / "packs";
  std::vector<DlcPackage> packages = {Package(packs / "slow.pkg", "Slow"),
                                      Package(packs / "fast.pkg", "Fast")};
  DlcInstallWorker worker(Quick());
  worker.Start(game.path(), packages);
  const DlcInstallStatus status = Finished(worker);
  EXPECT_EQ(status.failed, std::vector<std::string>{"Slow"});
  EXPECT_EQ(status.installed, 1u);
  // Both packages have the default size of 1000, and the one that was ended still adds its share.
  EXPECT_EQ(status.bytes_done, 2000u);
}

TEST(DlcInstall, AStopEndsTheRunningProgramAndSkipsTheRest) {
  TempFolder temp;
  FakeGameFolder game(temp.path() / "game");
  game.SetCommands({"hang"});
  const fs::path packs = temp.path() / "packs";
  std::vector<DlcPackage> packages = {Package(packs / "1.pkg", "One"),
                                      Package(packs / "2.pkg", "Two"),
                                      Package(packs / "3.pkg", "Three")};
  launcher::DlcInstallTiming timing = Quick();
  // With an hour to go, the deadline cannot end the run, so only the stop can explain a quick
  // finish.
  timing.deadline = std::chrono::hours(1);
  {
    DlcInstallWorker worker(timing);
    worker.Start(game.path(), packages);
    // The stop must meet a program that is already running; without this wait it could come before
    // the launch, and the count of one run below would not be certain.
    game.WaitUntilHanging();
    EXPECT_EQ(worker.Status().state, DlcInstallStatus::Installing);
    EXPECT_EQ(worker.Status().current, "One");
    worker.Stop();
    // The status is read without polling, so Stop must not return before the worker has finished.
    const DlcInstallStatus status = worker.Status();
    EXPECT_EQ(status.state, DlcInstallStatus::Finished);
    // Packages that were never started are reported as failed along with the one that was
    // interrupted.
    EXPECT_EQ(status.failed, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(status.bytes_done, status.bytes_total);
    EXPECT_EQ(game.Runs().size(), 1u);

    // The destructor stops a hanging run the same way instead of waiting out its deadline.
    fs::remove(game.path() / "fake_game_alive.txt");
    packages = {Package(packs / "4.pkg", "Four")};
    worker.Start(game.path(), packages);
    // The block ends while the program hangs, so the worker is destroyed before the runs are
    // counted. The total of two is "One" from the first start and "Four" from this one.
    game.WaitUntilHanging();
  }
  EXPECT_EQ(game.Runs().size(), 2u);
}

TEST(DlcInstall, EdgesOfARun) {
  TempFolder temp;
  FakeGameFolder game(temp.path() / "game");
  // The pause keeps the later run going long enough for the checks made right after Start to still
  // see it installing.
  game.SetCommands({"sleep 300", "install"});
  DlcInstallWorker worker(Quick());
  std::vector<DlcPackage> none;
  worker.Start(game.path(), none);
  DlcInstallStatus status = Finished(worker);
  // An empty list ends as Finished, not Idle, so a caller waiting for the end of a run needs no
  // special case.
  EXPECT_EQ(status.state, DlcInstallStatus::Finished);
  EXPECT_EQ(status.total, 0u);

  // Clearing while installing changes nothing.
  std::vector<DlcPackage> one = {Package(temp.path() / "p.pkg", "P")};
  worker.Start(game.path(), one);
  worker.ClearFinished();
  EXPECT_EQ(worker.Status().state, DlcInstallStatus::Installing);
  EXPECT_EQ(worker.Status().total, 1u);
  EXPECT_EQ(Finished(worker).installed, 1u);

  // No program to start: the package is not installed, and a folder that stood before stays.
  const fs::path empty_game = temp.path() / "no program";
  const fs::path kept = launcher::InstalledContentFolder(empty_game) / "p.pkg";
  // Unlike the folder that c.pkg's run created in the first test, this one existed before the run,
  // so the clean-up after a failure must leave its contents alone.
  install_test::WriteFile(kept / "old.bin", "old");
  one = {Package(temp.path() / "p.pkg", "P")};
  worker.Start(empty_game, one);
  status = Finished(worker);
  EXPECT_EQ(status.failed, std::vector<std::string>{"P"});
  EXPECT_EQ(install_test::ReadFile(kept / "old.bin"), "old");
}

TEST(DlcInstall, RemovingAnInstalledPackage) {
  TempFolder temp;
  const fs::path game = temp.path();
  const fs::path installed = launcher::InstalledContentFolder(game);
  install_test::WriteFile(installed / "pack" / "sub" / "f.bin", "x");
  install_test::WriteInstalledHeader(launcher::InstalledHeaderFile(game, "pack"), u"Pack");
  // This file sits one level above the installed packages and is read again at the end, to show
  // that no removal reached the parent folder.
  install_test::WriteFile(installed.parent_path() / "keep.txt", "stays");
  // A name must be a single folder name. An empty name or "." would mean the folder of all
  // packages, ".." its parent, and names with separators or a drive prefix could lead to some
  // other place. A refusal must also leave the real package untouched, which is checked after the
  // loop.
  for (const char* name : {"", ".", "..", "pack/sub", "pack\\sub", "c:pack", "../00000002"}) {
    EXPECT_FALSE(launcher::RemoveInstalledDlc(game, name)) << name;
  }
  EXPECT_TRUE(fs::exists(installed / "pack" / "sub" / "f.bin"));
  EXPECT_TRUE(launcher::RemoveInstalledDlc(game, "pack"));
  EXPECT_FALSE(fs::exists(installed / "pack"));
  EXPECT_FALSE(fs::exists(launcher::InstalledHeaderFile(game, "pack")));
  // A folder already gone counts as removed, and its leftover header goes too.
  install_test::WriteInstalledHeader(launcher::InstalledHeaderFile(game, "gone"), u"Gone");
  EXPECT_TRUE(launcher::RemoveInstalledDlc(game, "gone"));
  EXPECT_FALSE(fs::exists(launcher::InstalledHeaderFile(game, "gone")));
  EXPECT_EQ(install_test::ReadFile(installed.parent_path() / "keep.txt"), "stays");
}

}  // namespace
