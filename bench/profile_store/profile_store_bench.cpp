// Loading a store of 10 profiles with 20 games each, as the launcher's background read of the
// profiles' games does: the index and profiles, the games registry, and every profile's unlock
// and play-time file of every registered game.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;

// Writes a synthetic profile store to a temporary folder once, then times loading and updating it
// through the profile_store functions. Each benchmark calls Disk() before its loop, which builds
// the store on first use and sets the environment variable that has to be in place before Load.
// The counts here drive both the generated files and the checks on what was read back, so a load
// that misses data is reported as an error. The store is shared by all the benchmarks, and the
// last one changes it.
constexpr int kProfiles = 10;
constexpr int kGames = 20;
constexpr int kUnlocksPerGame = 40;
constexpr int kDaysPerGame = 60;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are handed to the system
  // before the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Fills a fixed width from the last digit backwards, four bits at a time, leaving zeros in front:
// Hex(0xA003, 16) gives "000000000000A003". Digits beyond the width are dropped.
std::string Hex(unsigned value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 15];
  return text;
}

// Builds the store once per process under the temp folder and points the store at it.
class StoreOnDisk {
 public:
  StoreOnDisk() {
    root_ = fs::temp_directory_path() /
            ("profile_store_bench_" + std::to_string(std::random_device{}()));
    fs::remove_all(root_);
#ifdef _WIN32
    _putenv_s("TOVRENZ_RECOMPS_DIR", root_.string().c_str());
#else
    // The final 1 replaces a value already set, so a store configured in the user's environment is
    // not the one measured.
    setenv("TOVRENZ_RECOMPS_DIR", root_.c_str(), 1);
#endif
    profile_store::Store store;
    store.root = root_;
    for (int g = 0; g < kGames; ++g) {
      profile_store::Game game;
      // Ids run from 0x5A3C0000 to 0x5A3C0013. The per-profile files below use the same formula,
      // which is how the reading benchmark finds them from the registered games.
      game.title_id = 0x5A3C0000u + static_cast<unsigned>(g);
      game.name = "Game " + std::to_string(g);
      game.accent = 0xF26A1B;
      game.icon = "M2 2h20v20H2z";
      game.launcher = "/opt/game/launcher";
      game.version = "0.2.1";
      game.seen = 1766000000;
      store.WriteGame(game);
    }
    for (int p = 0; p < kProfiles; ++p) {
      profile_store::Profile profile;
      profile.id = Hex(0xA000u + static_cast<unsigned>(p), 16);
      profile.name = "Player " + std::to_string(p);
      profile.avatar = "fox";
      profile.created = 1700000000 + p;
      profile.last_used = 1766000000 + p;
      profile.showcase = {"5A3C0000:1", "5A3C0001:2"};
      profile.folder = root_ / "profiles" / profile.id;
      store.WriteProfile(profile);
      for (int g = 0; g < kGames; ++g) {
        const std::uint32_t title = 0x5A3C0000u + static_cast<unsigned>(g);
        std::string unlocks = "# Achievement unlock state - managed by ZoDIzov runtime\n\n";
        // Numbers from 1 give each block its own section, and the 40 sections per file are what
        // the unlock total is checked against.
        for (int a = 1; a <= kUnlocksPerGame; ++a) {
          unlocks += "[unlocked." + std::to_string(a) +
                     "]\nfiletime = " + std::to_string(133000000000000000LL + a) + "\n\n";
        }
        Write(profile_store::UnlocksPath(profile, title), unlocks);
        std::string play =
            "# The time played in this game with this profile, counted by its launcher.\n"
            "seconds = 360000\nfirst = 1700000000\nlast = 1766000000\nsessions = 90\n\n[days]\n";
        // 60 entries of 6000 seconds add up to the 360000 written as the total above, so a change
        // to the day count needs that text changed too.
        for (int d = 0; d < kDaysPerGame; ++d) {
          play += "\"2026-" + std::to_string(10 + d / 28) + "-" + std::to_string(10 + d % 28) +
                  "\" = 6000\n";
        }
        Write(profile_store::PlayTimePath(profile.folder, title), play);
      }
    }
    // Equals the id of the first profile written, p = 0.
    store.current = Hex(0xA000u, 16);
    store.WriteIndex("3.14.0");
  }
  ~StoreOnDisk() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
};

StoreOnDisk& Disk() {
  static StoreOnDisk disk;
  return disk;
}

void BM_LoadIndexAndProfiles(benchmark::State& state) {
  Disk();
  for (auto _ : state) {
    auto store = profile_store::Load();
    benchmark::DoNotOptimize(store.profiles.data());
    // Keeps a missing or partly read store from passing as a fast load.
    if (store.profiles.size() != kProfiles) state.SkipWithError("profiles missing");
  }
}
BENCHMARK(BM_LoadIndexAndProfiles)->Unit(benchmark::kMicrosecond);

void BM_LoadStoreWithGames(benchmark::State& state) {
  Disk();
  for (auto _ : state) {
    const auto store = profile_store::Load();
    const auto games = profile_store::ReadGames(store);
    std::size_t unlocks = 0;
    std::int64_t seconds = 0;
    for (const auto& profile : store.profiles) {
      for (const auto& game : games) {
        unlocks += profile_store::ReadAchievementUnlocks(
                       profile_store::UnlocksPath(profile, game.title_id))
                       .size();
        seconds +=
            profile_store::ReadPlayTime(profile_store::PlayTimePath(profile.folder, game.title_id))
                .seconds;
      }
    }
    benchmark::DoNotOptimize(seconds);
    // The expected total is 10 * 20 * 40 = 8000 unlocks, computed in size_t because its first
    // factor is one.
    if (unlocks != std::size_t{kProfiles} * kGames * kUnlocksPerGame) {
      state.SkipWithError("unlocks missing");
    }
  }
  // An item is one per-profile file: 10 profiles with 20 games and 2 files each make 400 per
  // iteration.
  state.SetItemsProcessed(state.iterations() * kProfiles * kGames * 2);
}
BENCHMARK(BM_LoadStoreWithGames)->Unit(benchmark::kMillisecond);

void BM_AddPlayTime(benchmark::State& state) {
  Disk();
  const auto store = profile_store::Load();
  const auto folder = store.profiles.front().folder;
  std::int64_t t = 1766000000;
  for (auto _ : state) {
    // Each session begins where the previous one ended, 60 seconds on, so they follow one another
    // without overlap. All go to the first profile and the first game.
    benchmark::DoNotOptimize(profile_store::AddPlayTime(folder, 0x5A3C0000u, t, t + 60, false));
    t += 60;
  }
}
BENCHMARK(BM_AddPlayTime)->Unit(benchmark::kMicrosecond);

}  // namespace
