// End to end: a served release holding the built main program (with bytes appended, so it
// differs from the installed copy) replaces the copies in a temporary installation, and the
// swapped-in program then runs one of its tool modes.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/update/update.h"
#include "platform/os/child_process.h"
#include "platform/os/program_files.h"
#include "support/update_test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace os = larkmoor::os;
using update_test::Bytes;

Bytes WithTail(Bytes bytes, std::string_view tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(UpdateEndToEnd, TheSwappedProgramRuns) {
  update_test::TempDir dir("e2e");
  update_test::ServedDir served("e2e");
  const fs::path folder = dir.path() / "Larkmoor";
  const std::string game(os::GameProgramFileName());
  const std::string launcher(os::LauncherProgramFileName());
  const Bytes program = update_test::ReadBytes(LARKMOOR_PROGRAM_PATH);
  // The installed copies: the program as built. No launcher program is built yet, so the
  // launcher's file is a copy of the main program too.
  fs::create_directories(folder);
  fs::copy_file(LARKMOOR_PROGRAM_PATH, folder / game);
  fs::copy_file(LARKMOOR_PROGRAM_PATH, folder / launcher);
  fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, folder / "assets", fs::copy_options::recursive);
#if defined(LARKMOOR_RUNTIME_DLLS)
  for (const fs::path dll : {LARKMOOR_RUNTIME_DLLS}) fs::copy_file(dll, folder / dll.filename());
#endif

  const Bytes new_game = WithTail(program, "release 0.3.0 of the game");
  const Bytes new_launcher = WithTail(program, "release 0.3.0 of the launcher");
  const Bytes zip = update_test::MakeZip({
      {.name = "Larkmoor-0.3.0/", .method = 0},
      {.name = "Larkmoor-0.3.0/" + game, .data = new_game},
      {.name = "Larkmoor-0.3.0/" + launcher, .data = new_launcher},
      {.name = "Larkmoor-0.3.0/README.txt", .data = update_test::ToBytes("read me")},
  });
  served.Put("Larkmoor-windows.zip", zip);
  UpdateRelease release;
  release.tag_name = "V0.3.0";
  release.version = ParseVersion(release.tag_name);
  release.archive_name = "Larkmoor-windows.zip";
  release.archive_url = served.Url("Larkmoor-windows.zip");
  release.archive_size = zip.size();
  release.sha256 = update_test::Sha256Hex(zip);

  Update::CleanLeftovers(folder);
  Update update;
  update.Start(release, folder);
  UpdateStatus state;
  for (int i = 0; i < 60000; ++i) {
    state = update.GetState();
    if (state.phase >= Update::Done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(state.phase, Update::Done) << state.error;
  EXPECT_EQ(update_test::ReadBytes(folder / game), new_game);
  EXPECT_EQ(update_test::ReadBytes(folder / launcher), new_launcher);
  EXPECT_EQ(update_test::ReadBytes(folder / "README.txt"), update_test::ToBytes("read me"));
  EXPECT_FALSE(fs::exists(folder / "update"));
  EXPECT_FALSE(fs::exists(folder / (game + ".old-update")));

  os::ChildProcessOptions options;
  options.working_folder = folder;
  options.output_file = folder / "run.txt";
  // No display: the tool mode needs none.
  options.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIO_DRIVER", "dummy"}};
  const std::vector<std::string> arguments = {"--achievements_cache_only=true"};
  std::string error;
  auto child = os::ChildProcess::Start(folder / game, arguments, options, &error);
  ASSERT_NE(child, nullptr) << error;
  uint32_t code = 1;
  ASSERT_TRUE(child->Wait(std::chrono::minutes(4), &code)) << "the program did not end";
  const Bytes output = update_test::ReadBytes(folder / "run.txt");
  EXPECT_EQ(code, 0u) << std::string(output.begin(), output.end());
  EXPECT_TRUE(fs::is_regular_file(folder / "userdata" / "achievements" / "5A3C17E2.info.toml"));
}

}  // namespace
}  // namespace launcher
