// The profile store: its index, a profile, a game record, the unlocks and play-time files, each
// given the input.
#include <cstdlib>

#include "profile_store/profile_store.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path root = fuzz::Folder() / "store";
  static const bool set = [&] { return ::setenv("TOVRENZ_RECOMPS_DIR", root.c_str(), 1) == 0; }();
  (void)set;
  fuzz::WriteInput("store/store.toml", data, size);
  fuzz::WriteInput("store/profiles/p1/profile.toml", data, size);
  fuzz::WriteInput("store/games/5A3C17E2/game.toml", data, size);
  const std::filesystem::path unlocks = fuzz::WriteInput("store/unlocks.toml", data, size);
  profile_store::Store store = profile_store::Load();
  profile_store::ReadGames(store);
  profile_store::ReadAchievementUnlocks(unlocks);
  profile_store::ReadPlayTime(unlocks);
  return 0;
}
