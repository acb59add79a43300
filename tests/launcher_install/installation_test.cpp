// The installation's pages and tasks as the App drives them, in a headless ImGui frame: the
// dialogs' hand-over, the wizard's steps from clicks, hints and dropped files on real disc
// images, the content page's search, install and removal with the stand-in main program, and
// the pipeline preparation behind its dialog.
#include "launcher/install/installation.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/ui_strings.h"
#include "launcher/install/path_text.h"
#include "launcher/install/user_data.h"
#include "launcher/options/options.h"
#include "tests/launcher/app/kit_support.h"
#include "tests/launcher_install/fake_game_support.h"
#include "tests/launcher_install/stfs_writer.h"
#include "tests/launcher_install/test_support.h"
#include "tests/launcher_install/xdvdfs_writer.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using install_test::Dir;
using install_test::File;

std::string SampleXex() {
  return install_test::ReadFile(fs::path(LARKMOOR_SAMPLE_ASSETS_DIR) / "default.xex");
}

// An image of a small game: the sample default.xex and two data files.
void WriteSampleImage(const fs::path& path) {
  // The first-run test relies on this tree: it expects "3 files" in the log and reads
  // data/song.arc back as 5000 bytes of 's'.
  install_test::WriteTreeImage(
      path, {Dir("data", {File("song.arc", std::string(5000, 's'))}), File("readme.txt", "hello"),
             File("default.xex", SampleXex())});
}

// Everything the App would lend, recorded for the tests.
struct FakeApp {
  Options options;
  std::vector<std::string> log;
  // A steady clock in nanoseconds that moves only when a test moves it, so the rate samples can be
  // worked out exactly. It starts above 0 because the rate test uses a rate_time of 0 to ask for a
  // fresh first sample.
  std::int64_t now = 1'000'000'000;
  // Left at 0 it does not hold back an extraction: the rate test starts one without setting it.
  // Only the first-run test sets real values, to probe the limit.
  std::uint64_t free_space = 0;
  // -1 until an action is set. A test puts it back to -1 to prove that a later step sets none.
  int action = -1;
  std::vector<std::pair<int, bool>> pages;
  int iso_dialogs = 0, folder_dialogs = 0, donations = 0, header_frames = 0, achievements = 0;
  std::vector<fs::path> opened;
  bool profile = true;
  int need_preparation = -1;  // -1: the real stamp check
  ImGuiID focus_item = 0;

  // The host points into this object through &options, &focus_item and the captured this, so the
  // FakeApp must stay in place and outlive each Installation made from the host.
  InstallationHost Host(const fs::path& game) {
    InstallationHost host;
    host.game_folder = game;
    host.options = &options;
    host.strings = UiStrings(kLanguageEnglish);
    host.extra_strings = ExtraStrings(kLanguageEnglish).slots;
    host.log = [this](std::string_view line) { log.emplace_back(line); };
    host.steady_ns = [this] { return now; };
    host.free_space = [this](const fs::path&) { return free_space; };
    // The dialog callbacks only count the request and drop the record they are given. A test that
    // wants an answer fills the installation's own record, directly or through the SDL callback.
    host.open_iso_dialog = [this](std::shared_ptr<DialogResult>, const char*) { ++iso_dialogs; };
    host.open_folder_dialog = [this](std::shared_ptr<DialogResult>) { ++folder_dialogs; };
    host.open_folder = [this](const fs::path& folder) { opened.push_back(folder); };
    host.draw_backdrop = [](ImVec2, float) {};
    host.draw_header_and_footer = [this](ImVec2) { ++header_frames; };
    host.open_donation_page = [this] { ++donations; };
    host.set_pending_action = [this](int a) { action = a; };
    host.go_to_page = [this](int page, bool focus) { pages.emplace_back(page, focus); };
    // The load count doubles as the "requested" flag: after the first load this returns true,
    // which is what lets the first-run test expect a single load over several frames.
    host.achievements_requested = [this] { return achievements > 0; };
    host.load_achievements = [this] { ++achievements; };
    host.has_current_profile = [this] { return profile; };
    host.page_focus_item = &focus_item;
    // Whether the hook exists is settled when the host is made, so a test that wants it must set
    // need_preparation before Make. The value itself is read at each call.
    if (need_preparation >= 0) {
      host.pipelines_need_preparation = [this](const fs::path&) { return need_preparation == 1; };
    }
    return host;
  }
};

class InstallationUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit_.fonts_loaded());
    game_ = temp_.path() / "game";
    fs::create_directories(game_ / "userdata");
  }
  // Takes a fresh host from app_ each time, so a second Make picks up settings changed since the
  // first. Without an extraction passed in, the installation still has one of its own, as the
  // first-run test shows.
  void Make(bool wizard_open, std::unique_ptr<IsoExtraction> extraction = nullptr) {
    install_ = std::make_unique<Installation>(app_.Host(game_), wizard_open, std::move(extraction));
  }
  // One frame of the launcher's window as the App draws it.
  void Frame() {
    // Finished content tasks are polled before anything is drawn, whichever view is open. Then one
    // view is drawn, the wizard before the compile dialog and that before the content page. The
    // fixed sizes matter, because the tests click at coordinates that hold only for this layout.
    kit_.Frame([&] {
      install_->PollDlcTasks();
      if (install_->wizard_open) {
        install_->FirstRunWizard({1200, 760});
      } else if (install_->compile_dialog_open) {
        install_->CompileShadersDialog({1200, 760});
      } else {
        install_->DlcPage(ImRect(0, 72, 1200, 708));
      }
    });
  }
  // Moving, pressing and releasing each get a frame of their own: ImGui must see the pointer over
  // a button before the press, and a normal button acts on the release. The final move away takes
  // effect in the next frame, so the button does not stay hovered.
  void Click(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(x, y);
    Frame();
    io.AddMouseButtonEvent(0, true);
    Frame();
    io.AddMouseButtonEvent(0, false);
    Frame();
    io.AddMousePosEvent(-1, -1);
  }
  // The second frame sees the key released, so the next call counts as a new press rather than a
  // held key.
  void Key(ImGuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(key, true);
    Frame();
    io.AddKeyEvent(key, false);
    Frame();
  }
  // Draws frames until the condition holds (at most about 60 s).
  template <typename Condition>
  bool FramesUntil(Condition condition) {
    // The condition is tested before a frame is drawn, so a condition that already holds draws
    // none. Callers that need the view to react to the new state draw a further frame themselves.
    // The sleep gives the worker threads time: 6000 rounds of 10 ms make the 60 s.
    for (int i = 0; i < 6000; ++i) {
      if (condition()) return true;
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }
  bool Drop(const std::string& path, int page) {
    SDL_Event event{};
    event.type = SDL_EVENT_DROP_FILE;
    // Borrows the text of path, which is sure to live only as long as this call. The returned
    // value says whether the event was consumed, not whether it started any work.
    event.drop.data = path.c_str();
    return install_->HandleDrop(event, page);
  }
  // The wizard's first button, left in the button row of the card (1200 x 760 at scale 1).
  void ClickFirstButton() { Click(110, 610); }

  launcher_test::HeadlessKit kit_;
  install_test::TempFolder temp_;
  fs::path game_;
  FakeApp app_;
  std::unique_ptr<Installation> install_;
};

// --- The dialogs' hand-over.

TEST(DialogCallbacks, RecordTheFirstChoiceAndFreeTheHolder) {
  // The lists follow SDL's convention for file dialogs: names ended by a null pointer, an empty
  // list for a cancelled dialog and a null list for a failed one. Only the first of two names is
  // to be taken.
  const char* chosen[] = {"/a/first.iso", "/a/second.iso", nullptr};
  const char* none[] = {nullptr};
  struct Case {
    const char* name;
    const char* const* list;
    std::optional<std::string> expected;
  } cases[] = {{"chosen", chosen, "/a/first.iso"},
               {"cancelled", none, std::nullopt},
               {"failed", nullptr, std::nullopt}};
  for (auto callback : {OnIsoDialogDone, OnDlcFolderChosen}) {
    for (const Case& c : cases) {
      auto result = std::make_shared<DialogResult>();
      // The callback takes over the heap-allocated holder, as SDL can carry only a plain pointer.
      // That is why nothing is deleted here, and why the use count must be back to 1 afterwards.
      callback(new std::shared_ptr<DialogResult>(result), c.list, 0);
      EXPECT_EQ(result->path, c.expected) << c.name;
      EXPECT_EQ(result->error.has_value(), c.list == nullptr) << c.name << ": only a failure";
      EXPECT_EQ(result.use_count(), 1) << c.name << ": the holder is freed";
    }
    callback(nullptr, chosen, 0);  // a null holder is left alone
  }
}

// --- Texts.

TEST(InstallationTexts, GigabytesAndSizesFollowTheDecimalMark) {
  FakeApp app;
  InstallationHost english = app.Host(fs::temp_directory_path());
  Installation en(english, false);
  EXPECT_EQ(en.GigabytesText(kInstallSpaceEstimate), "5.9");
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "1 MB"},
               {5, "1 MB"},
               {512ull << 20, "512 MB"},
               {(1ull << 30) - 1, "1024 MB"},
               {1ull << 30, "1.0 GB"},
               {3ull << 29, "1.5 GB"}};
  // Sizes below 1 GB are rounded to whole megabytes but never shown as less than 1 MB, so 5 bytes
  // give "1 MB". One byte below 1 GB rounds up to "1024 MB", and only the full 1,073,741,824 bytes
  // switch to gigabytes with one decimal.
  for (const Case& c : cases) EXPECT_EQ(en.SizeText(c.bytes), c.text) << c.bytes;

  InstallationHost german = app.Host(fs::temp_directory_path());
  german.strings = UiStrings(kLanguageGerman);
  // Pins what the next checks rest on: if the German entry were not a comma, "5,9" would fail for
  // a reason that has nothing to do with the formatting.
  ASSERT_STREQ(UiStrings(kLanguageGerman)[kDecimalMarkEntry], ",");
  Installation de(german, false);
  EXPECT_EQ(de.GigabytesText(kInstallSpaceEstimate), "5,9");
  EXPECT_EQ(de.SizeText(3ull << 29), "1,5 GB");
}

TEST(InstallationTexts, VerdictCardNamesWhatWasFound) {
  const auto strings = UiStrings(kLanguageEnglish);
  IsoCheck check;
  check.verdict = IsoCheck::WrongGame;
  check.title_id = 0x4d5307e6;
  EXPECT_EQ(IsoVerdictTexts(check, strings).detection, "Title ID 4D5307E6");
  EXPECT_EQ(IsoVerdictTexts(check, strings).title, strings[262]);
  check.verdict = IsoCheck::UnsupportedVersion;
  // Short enough to show the padding: 0xabc must appear as eight upper-case digits, 00000ABC. The
  // title ID from the case before is still set and must not show up in this text.
  check.crc = 0xabc;
  const VerdictTexts version = IsoVerdictTexts(check, strings);
  EXPECT_EQ(version.detection, "Brennick: Larkmoor (CRC 00000ABC)");
  EXPECT_NE(version.subtitle.find("USA"), std::string::npos);
  check.verdict = IsoCheck::NoDefaultXex;
  EXPECT_EQ(IsoVerdictTexts(check, strings).detection, strings[271]);
  // 42 stands for a verdict the texts do not know. It must fall back to the same card as an
  // unreadable image.
  for (int verdict : {int(IsoCheck::Unreadable), 42}) {
    check.verdict = verdict;
    EXPECT_EQ(IsoVerdictTexts(check, strings).title, strings[266]);
    EXPECT_EQ(IsoVerdictTexts(check, strings).detection, strings[270]);
  }
}

// --- The wizard.

TEST_F(InstallationUi, WelcomeStartsAndBackQuits) {
  Make(true);
  Frame();
  EXPECT_EQ(install_->wizard_step, Welcome);
  EXPECT_GT(app_.header_frames, 0);
  // Back on the first step asks the App to close but leaves the wizard where it is, so the click
  // further down still starts from Welcome. On the disc image step the same key only goes one step
  // back.
  Key(ImGuiKey_Escape);
  EXPECT_EQ(app_.action, kPendingClose);
  Key(ImGuiKey_R);  // Y: the donation page, on every step
  EXPECT_EQ(app_.donations, 1);
  ClickFirstButton();
  EXPECT_EQ(install_->wizard_step, IsoFile);
  Key(ImGuiKey_F);  // X opens the file dialog on the disc image step
  EXPECT_EQ(app_.iso_dialogs, 1);
  Key(ImGuiKey_Escape);
  EXPECT_EQ(install_->wizard_step, Welcome);
}

TEST_F(InstallationUi, FirstRunFromADroppedImageToReady) {
  const fs::path image = temp_.path() / "game image.iso";
  WriteSampleImage(image);
  Make(true);
  install_->wizard_step = IsoFile;
  Frame();
  // A drop on another step is consumed and ignored.
  install_->wizard_step = Welcome;
  EXPECT_TRUE(Drop(launcher::PathToUtf8(image), kContentPage));
  EXPECT_FALSE(install_->iso_task.valid());
  install_->wizard_step = IsoFile;

  // The page number does not matter while the wizard is open: the file goes to the disc image
  // check although the content page is named.
  ASSERT_TRUE(Drop(launcher::PathToUtf8(image), kContentPage));
  EXPECT_EQ(install_->iso_name, "game image.iso");
  EXPECT_TRUE(install_->IsBusy());
  EXPECT_TRUE(install_->InstallBusy());
  EXPECT_FALSE(install_->ContentBusy());
  Drop(launcher::PathToUtf8(temp_.path() / "other.iso"), kContentPage);  // dropped while pending
  EXPECT_EQ(install_->iso_name, "game image.iso");
  // The task's future stops being valid once a frame has taken its result, so from here on
  // iso_result can be read.
  ASSERT_TRUE(FramesUntil([&] { return !install_->iso_task.valid(); }));
  ASSERT_TRUE(install_->iso_result);
  EXPECT_EQ(install_->iso_result->verdict, IsoCheck::Valid);

  // One byte short of the files and 64 MiB: the error line, nothing started.
  const std::uint64_t need = install_->iso_result->listing.total_size + kExtractionHeadroom;
  app_.free_space = need - 1;
  ClickFirstButton();
  EXPECT_EQ(install_->wizard_step, IsoFile);
  EXPECT_NE(install_->wizard_error.find("Not enough free space"), std::string::npos);
  // 64 MiB is 0.0625 GB, so with these small files the one decimal comes out as 0.1.
  EXPECT_NE(install_->wizard_error.find("0.1 GB needed"), std::string::npos)
      << install_->wizard_error;
  // Exactly the needed amount is enough, so the limit is inclusive. The second click must also
  // clear the error of the first.
  app_.free_space = need;
  ClickFirstButton();
  EXPECT_TRUE(install_->wizard_error.empty());
  EXPECT_EQ(install_->wizard_step, InstallationStep);
  ASSERT_TRUE(FramesUntil(
      [&] { return install_->iso_extraction->Progress().state == InstallStatus::Done; }));
  EXPECT_EQ(install_test::ReadFile(game_ / "assets" / "default.xex"), SampleXex());
  EXPECT_EQ(install_test::ReadFile(game_ / "assets" / "data" / "song.arc"), std::string(5000, 's'));
  // The wait above ends as soon as the worker reports Done, possibly before any frame has seen it.
  // This frame is the one that surely reacts to the state.
  Frame();
  EXPECT_EQ(app_.achievements, 1) << "the Done state starts the achievements read once";
  Frame();
  EXPECT_EQ(app_.achievements, 1);
  // The run log tells the verdict, the extraction's start and its end, each once.
  const auto logged = [&](std::string_view start) {
    // Counts by prefix because sizes and times follow in the line. A count of 1 also proves that
    // the frames drawn since have not logged the same event again.
    return std::count_if(app_.log.begin(), app_.log.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_EQ(logged("disc image game image.iso: valid (3 files"), 1);
  EXPECT_EQ(logged("extraction started: 3 files"), 1);
  EXPECT_EQ(logged("extraction done: "), 1);
  ClickFirstButton();
  EXPECT_EQ(install_->wizard_step, Ready);

  // Play with a profile starts the game and keeps the wizard; without one it closes.
  ClickFirstButton();
  EXPECT_EQ(app_.action, kPendingPlay);
  EXPECT_TRUE(install_->wizard_open);
  // Cleared so that the last check proves that Play without a profile sets no action at all,
  // instead of finding the one from the click before.
  app_.action = -1;
  app_.profile = false;
  ClickFirstButton();
  EXPECT_FALSE(install_->wizard_open);
  EXPECT_EQ(app_.action, -1);
}

TEST_F(InstallationUi, ReviewSettingsClosesOnTheVideoPage) {
  Make(true);
  install_->wizard_step = Ready;
  Frame();
  Key(ImGuiKey_Escape);  // Back does nothing on Ready
  EXPECT_TRUE(install_->wizard_open);
  Key(ImGuiKey_F);
  EXPECT_FALSE(install_->wizard_open);
  ASSERT_EQ(app_.pages.size(), 1u);
  EXPECT_EQ(app_.pages[0], std::make_pair(kVideoSettingsPage, false));
}

// Without a desktop file picker SDL's dialog fails at once: the log says why and the disc image
// step tells the player that there is no file picker, and to drag the image onto the window
// instead.
TEST_F(InstallationUi, ADialogThatCannotOpenIsLoggedAndPointsToDropping) {
  Make(true);
  install_->wizard_step = IsoFile;
  Frame();
  // The callback is given a null list and no reason, so the reason in the log has to come from
  // SDL's error text. SDL keeps that text per thread, so it is set here on the thread that makes
  // the call.
  SDL_SetError("no file chooser portal");
  OnIsoDialogDone(new std::shared_ptr<DialogResult>(install_->iso_dialog), nullptr, -1);
  Frame();
  EXPECT_EQ(install_->wizard_error,
            "No file picker can open here: drag the .iso file onto this window.");
  EXPECT_NE(install_->wizard_error, UiStrings(kLanguageEnglish)[256]) << "not the drop zone's";
  EXPECT_NE(std::find(app_.log.begin(), app_.log.end(),
                      "the file dialog could not open: no file chooser portal"),
            app_.log.end());
  EXPECT_FALSE(install_->iso_dialog->error.has_value()) << "taken once";

  // In the launcher's language.
  InstallationHost host = app_.Host(game_);
  // Both are changed because they are separate sources: strings is the UI table, while the text
  // for a missing file picker is looked up by language in LauncherTexts. With no language function
  // in the host, the first half of the test got English.
  host.strings = UiStrings(kLanguageSpanish);
  host.language = [] { return kLanguageSpanish; };
  install_ = std::make_unique<Installation>(std::move(host), true);
  install_->wizard_step = IsoFile;
  OnIsoDialogDone(new std::shared_ptr<DialogResult>(install_->iso_dialog), nullptr, -1);
  Frame();
  EXPECT_EQ(install_->wizard_error, LauncherTexts(kLanguageSpanish)[kTextNoFilePicker]);
  EXPECT_NE(install_->wizard_error, LauncherTexts(kLanguageEnglish)[kTextNoFilePicker]);
}

TEST_F(InstallationUi, RejectedImagesShowTheVerdictAndAChosenFileIsChecked) {
  const fs::path image = temp_.path() / "not a disc.iso";
  install_test::WriteFile(image, std::string(100000, 'x'));
  Make(true);
  install_->wizard_step = IsoFile;
  Frame();
  // The dialog's choice arrives through the record, as SDL's callback leaves it.
  const std::string path = launcher::PathToUtf8(image);
  const char* list[] = {path.c_str(), nullptr};
  // Holds the installation's own record, so the choice is picked up by the next frame just as it
  // would be after a real dialog.
  OnIsoDialogDone(new std::shared_ptr<DialogResult>(install_->iso_dialog), list, 0);
  ASSERT_TRUE(FramesUntil([&] { return install_->iso_result.has_value(); }));
  EXPECT_NE(install_->iso_result->verdict, IsoCheck::Valid);
  EXPECT_NE(std::find(app_.log.begin(), app_.log.end(),
                      "disc image not a disc.iso: not an Xbox 360 disc image"),
            app_.log.end());
  Frame();
  // Extract stays disabled: a click on it does nothing.
  ClickFirstButton();
  EXPECT_EQ(install_->wizard_step, IsoFile);
  // A rejected image must not block another try: the file dialog can still be opened while the
  // verdict is shown.
  Key(ImGuiKey_F);
  EXPECT_EQ(app_.iso_dialogs, 1);
  // A choice that arrives on another step is dropped.
  install_->wizard_step = Welcome;
  OnIsoDialogDone(new std::shared_ptr<DialogResult>(install_->iso_dialog), list, 0);
  Frame();
  EXPECT_FALSE(install_->iso_task.valid());
  // The record is emptied even though the choice is ignored. Otherwise the old choice would start
  // a check as soon as the player came back to the disc image step.
  EXPECT_FALSE(install_->iso_dialog->path.has_value());
}

TEST_F(InstallationUi, ExtractionRateIsSampledEveryHalfSecondAndSmoothed) {
  // The extraction stops inside its first write until the test lets it go on.
  std::atomic<bool> release{false};
  auto extraction = std::make_unique<IsoExtraction>(
      [&](ExtractionStep step, const std::string&, const std::atomic<bool>& cancel) {
        // Holds the worker at the move step only, and lets other steps pass. Watching cancel as
        // well is what allows Back to end the extraction while release is still false.
        while (step == ExtractionStep::kMove && !release && !cancel) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return larkmoor::os::ErrorCode{};
      });
  const fs::path image = temp_.path() / "game.iso";
  WriteSampleImage(image);
  Make(true, std::move(extraction));
  IsoCheck check = CheckIso(image);
  ASSERT_EQ(check.verdict, IsoCheck::Valid);
  // Puts a finished check in place directly, which enables the extract button without going
  // through a drop or a dialog.
  install_->iso_result = check;
  install_->wizard_step = IsoFile;
  Frame();
  ClickFirstButton();
  ASSERT_EQ(install_->wizard_step, InstallationStep);
  ASSERT_TRUE(FramesUntil([&] {
    const InstallStatus st = install_->iso_extraction->Progress();
    return st.state == InstallStatus::Extracting && st.done > 0;
  }));
  const std::uint64_t done = install_->iso_extraction->Progress().done;
  // With rate_time at 0 the next poll only records a starting point, the time and the bytes done,
  // and works out no rate yet.
  install_->rate_time = 0;  // sample from here on
  install_->PollWizardTasks();
  EXPECT_EQ(install_->rate_time, app_.now);
  EXPECT_EQ(install_->rate_done, done);
  // A poll that comes too early must also keep the old starting point. The 100 ms added further
  // down then complete the half second counted from the first sample.
  app_.now += 400'000'000;
  install_->PollWizardTasks();
  EXPECT_EQ(install_->rate, 0) << "under half a second nothing changes";
  // 1,000 bytes in half a second: the first rate as measured, then smoothed.
  install_->rate_done = done - 1000;
  app_.now += 100'000'000;
  install_->PollWizardTasks();
  // Moving rate_done back by 1000 acts as 1000 bytes written: 1000 / 0.5 s = 2000 bytes a second.
  // There was no rate before, so it is taken without smoothing.
  EXPECT_DOUBLE_EQ(install_->rate, 2000);
  EXPECT_EQ(install_->rate_done, done);
  install_->rate_done = done - 2000;
  app_.now += 500'000'000;
  install_->PollWizardTasks();
  // The new sample is 2000 / 0.5 s = 4000, of which 30 percent is mixed with 70 percent of the old
  // rate: 1400 + 1200 = 2600 bytes a second.
  EXPECT_DOUBLE_EQ(install_->rate, 0.7 * 2000 + 0.3 * 4000);
  // Back cancels: the worker stops and undoes its work, the verdict stays.
  Key(ImGuiKey_Escape);
  EXPECT_EQ(install_->wizard_step, IsoFile);
  // Read right after the key without waiting for more frames, so cancelling has to be finished
  // with the worker by the time the key's frames are drawn.
  EXPECT_EQ(install_->iso_extraction->Progress().state, InstallStatus::Cancelled);
  EXPECT_TRUE(install_->iso_result.has_value());
  EXPECT_FALSE(fs::exists(game_ / "assets" / "default.xex"));
  release = true;
}

// --- The content page.

TEST_F(InstallationUi, ADroppedFolderIsSearchedInstalledAndListed) {
  install_test::FakeGameFolder game(game_);
  game.SetCommands({"install Encore Pack"});
  const fs::path packages = temp_.path() / "packages";
  install_test::PackageSpec song;
  song.display_names = {u"Encore Pack"};
  song.content_size = 1000;
  install_test::WritePackage(packages / "encore.pkg", song);
  install_test::PackageSpec other = song;
  other.content_type = 1;
  install_test::WritePackage(packages / "profile.pkg", other);
  Make(false);
  Frame();
  EXPECT_TRUE(install_->dlc_listing_requested) << "the page's first frame lists";

  // A drop on another page does not reach the content page.
  EXPECT_TRUE(Drop(launcher::PathToUtf8(packages), 3));
  EXPECT_FALSE(install_->dlc_search.valid());
  ASSERT_TRUE(Drop(launcher::PathToUtf8(packages), kContentPage));
  EXPECT_TRUE(install_->DlcBusy());
  EXPECT_TRUE(install_->IsBusy());
  EXPECT_EQ(install_->dlc_folder, launcher::PathToUtf8(packages));
  ASSERT_TRUE(FramesUntil([&] { return !install_->dlc_search.valid(); }));
  EXPECT_EQ(install_->dlc_install_names, std::vector<std::string>{"encore.pkg"});
  // All four parts are needed: after the install run ends, a new listing works in the background,
  // and until its result is in, dlc_installed may still hold the empty list from the page's first
  // frame.
  ASSERT_TRUE(FramesUntil([&] {
    return !install_->dlc_install_pending && !install_->dlc_listing.valid() &&
           install_->dlc_installed && !install_->dlc_installed->empty();
  }));
  EXPECT_EQ(install_->dlc_new, std::set<std::string>{"encore.pkg"});
  ASSERT_EQ(install_->dlc_installed->size(), 1u);
  EXPECT_EQ((*install_->dlc_installed)[0].display_name, "Encore Pack");
  for (const DlcPackage& p : *install_->dlc_found) {
    EXPECT_EQ(p.installed, p.file_name == "encore.pkg") << p.file_name;
  }
  EXPECT_EQ(game.Runs().size(), 1u) << "only the package of content type 2 is installed";
  EXPECT_FALSE(install_->IsBusy());

  // Remove: the first press arms, the second removes and lists again.
  const float remove_x = 1110, remove_y = 291;
  Click(remove_x, remove_y);
  // The armed state is kept by file name, not by the display name shown in the row, so packages
  // with equal titles stay apart.
  EXPECT_EQ(install_->dlc_remove_armed, "encore.pkg");
  Click(remove_x, remove_y);
  EXPECT_TRUE(install_->dlc_remove_armed.empty());
  EXPECT_TRUE(install_->dlc_new.empty());
  EXPECT_FALSE(fs::exists(InstalledContentFolder(game_) / "encore.pkg"));
  ASSERT_TRUE(FramesUntil([&] { return !install_->dlc_listing.valid(); }));
  EXPECT_TRUE(install_->dlc_installed->empty());
  // The search results are kept after a removal, but their installed marks must follow the new
  // listing.
  for (const DlcPackage& p : *install_->dlc_found) EXPECT_FALSE(p.installed);
}

TEST_F(InstallationUi, ChooseAndOpenButtons) {
  Make(false);
  Frame();
  // The choose button is the page's first item and opens the folder dialog.
  Click(100, 708 - 20 - 24 - 26);
  EXPECT_EQ(app_.folder_dialogs, 1);
  // A folder the dialog hands over starts a search in the next frame.
  install_->dlc_dialog->path = launcher::PathToUtf8(temp_.path() / "nothing here");
  Frame();
  // The search may already be over within the same frame, so either sign of it is accepted.
  EXPECT_TRUE(install_->dlc_search.valid() || install_->dlc_found.has_value());
  ASSERT_TRUE(FramesUntil([&] { return install_->dlc_found.has_value(); }));
  EXPECT_TRUE(install_->dlc_found->empty());
  EXPECT_TRUE(install_->dlc_install_names.empty());
  // The open button makes the installed-content folder and hands it to the shell.
  fs::remove_all(game_ / "userdata");
  fs::create_directories(game_ / "userdata");
  Frame();
  // The open button sits to the right of the choose button, whose width depends on its label. Its
  // right edge is therefore summed from the paddings, the glyph and the measured text, and the
  // click lands 30 pixels into the button beyond the 12-pixel gap.
  const float choose_right = 40 + 24 + 22 + ui::GlyphWidth(ui::Confirm, 24) + 10 +
                             ui::MeasureText({6, 18, 0.05f}, ui::ToUpperUtf8(UiStrings(1)[308])).x +
                             22;
  Click(choose_right + 12 + 30, 708 - 20 - 24 - 26);
  ASSERT_EQ(app_.opened.size(), 1u);
  EXPECT_EQ(app_.opened[0], InstalledContentFolder(game_));
  EXPECT_TRUE(fs::is_directory(app_.opened[0]));
  EXPECT_NE(app_.focus_item, 0u) << "the choose button is the page's first item";
}

// --- The pipeline preparation on Play.

TEST_F(InstallationUi, PlayWithoutPreparation) {
  Make(false);
  // With the option off no preparation may start, even though the hook says that one is needed.
  // The second half turns this round: option on, nothing needed.
  app_.options.dudovu_z_orovorad = false;
  app_.need_preparation = 1;
  Make(false);
  EXPECT_FALSE(install_->StartPipelinePreparation({}));
  app_.options.dudovu_z_orovorad = true;
  app_.need_preparation = 0;
  Make(false);
  EXPECT_FALSE(install_->StartPipelinePreparation({}));
  EXPECT_FALSE(install_->skip_pipeline_check);
  EXPECT_FALSE(install_->compile_dialog_open);
}

TEST_F(InstallationUi, CompilingShadersEndsInPlay) {
  install_test::FakeGameFolder game(game_);
  // The pause keeps the run going for a while between the two progress lines, so the dialog has
  // frames to draw before the state turns to done.
  game.SetCommands({"progress compiling 37 120", "sleep 300", "progress done 120 120"});
  app_.need_preparation = 1;
  Make(false);
  ASSERT_TRUE(install_->StartPipelinePreparation({"--fullscreen=true"}));
  EXPECT_TRUE(install_->compile_dialog_open);
  // Play is held back while the dialog is open; kPendingPlay is set only when the preparation is
  // over.
  EXPECT_EQ(app_.action, kPendingNone);
  EXPECT_TRUE(install_->IsBusy());
  ASSERT_TRUE(FramesUntil([&] { return !install_->compile_dialog_open; }));
  EXPECT_EQ(app_.action, kPendingPlay);
  EXPECT_TRUE(install_->skip_pipeline_check);
  EXPECT_EQ(install_->preparation->Progress().state, PipelinePreparationStatus::Idle);
  ASSERT_EQ(game.Runs().size(), 1u);
  EXPECT_EQ(game.Runs()[0][0], "--fullscreen=true");
  // The Play that follows starts the game without a second check or run.
  EXPECT_FALSE(install_->StartPipelinePreparation({}));
  // The skip flag serves for one Play only: the call above used it up, so a later Play checks
  // again.
  EXPECT_FALSE(install_->skip_pipeline_check);
  EXPECT_EQ(game.Runs().size(), 1u);
}

TEST_F(InstallationUi, SkipEndsAHungRun) {
  install_test::FakeGameFolder game(game_);
  game.SetCommands({"progress starting 0 0", "hang"});
  app_.need_preparation = 1;
  Make(false);
  ASSERT_TRUE(install_->StartPipelinePreparation({}));
  Frame();
  Key(ImGuiKey_Escape);
  ASSERT_TRUE(FramesUntil([&] { return !install_->compile_dialog_open; }));
  EXPECT_EQ(app_.action, kPendingPlay);
  // Without the flag, the Play that follows would start the same hanging preparation again.
  EXPECT_TRUE(install_->skip_pipeline_check);
}

// --- Closing.

TEST_F(InstallationUi, WaitForTasksLogsEachPendingTask) {
  const fs::path image = temp_.path() / "game.iso";
  WriteSampleImage(image);
  Make(true);
  install_->wizard_step = IsoFile;
  // Both tasks are started without drawing a frame, so no poll can collect them before
  // WaitForTasks does.
  install_->CheckIsoFile(launcher::PathToUtf8(image));
  install_->RefreshInstalledDlc();
  install_->WaitForTasks();
  // Two lines for each task, the disc image check first. The "done" lines are compared by their
  // start only, because the time taken follows.
  ASSERT_EQ(app_.log.size(), 4u);
  EXPECT_EQ(app_.log[0], "closing: waiting for the ISO check");
  EXPECT_EQ(app_.log[1].rfind("closing: the ISO check done after ", 0), 0u);
  EXPECT_EQ(app_.log[2], "closing: waiting for the installed DLC's listing");
  EXPECT_EQ(app_.log[3].rfind("closing: the installed DLC's listing done after ", 0), 0u);
}

}  // namespace
}  // namespace launcher
