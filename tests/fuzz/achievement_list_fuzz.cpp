// Achievement lists: the launcher's read of <TITLEID>.info.toml with its unlocks, and the
// runtime's read of a title's achievement data.
#include "launcher/profiles/achievements.h"
#include "platform/runtime/achievements.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path list =
      fuzz::WriteInput("achievements/5A3C17E2.info.toml", data, size);
  const std::filesystem::path unlocks = fuzz::WriteInput("achievements/5A3C17E2.toml", data, size);
  launcher::ReadAchievements(list.parent_path(), 0x5A3C17E2u, unlocks, 0);
  rex::system::AchievementManager manager;
  manager.LoadTitleData(0x5A3C17E2u, list);
  return 0;
}
