// The read of the profile's games over a store of 10 profiles, 20 titles and 50 achievements a
// title with 64 x 64 icons, against the floor of the same work: reading every one of those
// files raw and decoding the icons with stb_image alone. And the per-frame work of the
// achievement pages over their lists, as a share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image.h>
#include <stb_image_write.h>

#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/profile_games.h"
#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProfiles = 10;
constexpr int kTitles = 20;
constexpr int kAchievements = 50;
constexpr int kIconSide = 64;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Icon(int seed) {
  std::vector<unsigned char> pixels(kIconSide * kIconSide * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<unsigned char>((i * 37 + static_cast<std::size_t>(seed) * 11) >> 3);
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
      },
      &png, kIconSide, kIconSide, 4, pixels.data(), kIconSide * 4);
  return png;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The store on disk, made once per process in the temp folder.
class Fixture {
 public:
  Fixture() {
    root_ = fs::temp_directory_path() /
            ("launcher_profiles_bench_" + std::to_string(std::random_device{}()));
    fs::remove_all(root_);
#ifdef _WIN32
    _putenv_s("TOVRENZ_RECOMPS_DIR", root_.string().c_str());
#else
    setenv("TOVRENZ_RECOMPS_DIR", root_.c_str(), 1);
#endif
    store_ = profile_store::Load();
    for (int p = 0; p < kProfiles; ++p) {
      store_.CreateProfile("Player " + std::to_string(p), "fox", p % 6, "3.14.0");
    }
    for (int t = 0; t < kTitles; ++t) {
      profile_store::Game game;
      game.title_id = 0x5A3C0000u + static_cast<unsigned>(t);
      game.name = "Title " + std::to_string(t);
      game.seen = t;
      store_.WriteGame(game);
      const fs::path folder = profile_store::GameAchievementsFolder(store_, game.title_id);
      char list_name[32];
      std::snprintf(list_name, sizeof list_name, "%08X.info.toml", game.title_id);
      std::string list = "default_language = \"en\"\nachievements = [\n";
      for (int a = 0; a < kAchievements; ++a) {
        const std::string icon = "icons/" + std::to_string(a) + ".png";
        Write(folder / icon, Icon(t * 100 + a));
        list += "  {id = " + std::to_string(a) +
                ", gamerscore = 10, flags = 8, label = {en = " + "\"Achievement " +
                std::to_string(a) + "\", de = \"Erfolg\"}, description = {en = " +
                "\"Do the thing\"}, unachieved_description = {en = \"Not yet\"}, icon = \"" + icon +
                "\"},\n";
        files_.push_back(folder / icon);
      }
      list += "]\n";
      Write(folder / list_name, list);
      files_.push_back(folder / list_name);
      for (const profile_store::Profile& profile : store_.profiles) {
        std::string unlocks = "[unlocked]\n";
        for (int a = 0; a < kAchievements; a += 2) {
          unlocks += std::to_string(a) + " = {filetime = 133540000000000000}\n";
        }
        const fs::path unlock_file = profile_store::UnlocksPath(profile, game.title_id);
        Write(unlock_file, unlocks);
        files_.push_back(unlock_file);
        const fs::path play_file = profile_store::PlayTimePath(profile.folder, game.title_id);
        Write(play_file, "seconds = 3600\nsessions = 3\n[days]\n\"2024-03-01\" = 3600\n");
        files_.push_back(play_file);
      }
    }
    store_ = profile_store::Load();
  }
  ~Fixture() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  const profile_store::Store& store() const { return store_; }
  const std::vector<fs::path>& files() const { return files_; }

 private:
  fs::path root_;
  profile_store::Store store_;
  std::vector<fs::path> files_;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

std::size_t RawReadAndDecode(const Fixture& fixture) {
  std::size_t bytes = 0;
  for (const fs::path& path : fixture.files()) {
    const std::string data = ReadAll(path);
    bytes += data.size();
    if (path.extension() == ".png") {
      int width = 0, height = 0, channels = 0;
      stbi_uc* pixels =
          stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                                static_cast<int>(data.size()), &width, &height, &channels, 4);
      bytes += static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      stbi_image_free(pixels);
    }
  }
  return bytes;
}

// Both in one run, alternating, so the ratio compares like with like.
void BM_GamesReadAgainstRawFiles(benchmark::State& state) {
  const Fixture& fixture = TheFixture();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, floor{};
  for (auto _ : state) {
    const auto start = Clock::now();
    launcher::ProfileGamesRead read = launcher::ReadProfileGames(fixture.store(), 1);
    benchmark::DoNotOptimize(read);
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(RawReadAndDecode(fixture));
    const auto end = Clock::now();
    ours += middle - start;
    floor += end - middle;
  }
  const double ours_ms =
      std::chrono::duration<double, std::milli>(ours).count() / state.iterations();
  const double floor_ms =
      std::chrono::duration<double, std::milli>(floor).count() / state.iterations();
  state.counters["read_ms"] = ours_ms;
  state.counters["raw_ms"] = floor_ms;
  state.counters["ratio"] = floor_ms > 0 ? ours_ms / floor_ms : 0;
}
BENCHMARK(BM_GamesReadAgainstRawFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// The per-frame list work of the achievements page (200 achievements, each filter) and of the
// summary tab (the totals over 20 games), against the 16.7 ms of a 60 Hz frame.
void BM_PageListWorkPerFrame(benchmark::State& state) {
  launcher::AchievementList list;
  for (int i = 0; i < 200; ++i) {
    launcher::Achievement achievement;
    achievement.id = static_cast<std::uint32_t>(i);
    achievement.unlock_time = i % 3 == 0 ? 133540000000000000ull : 0;
    list.achievements.push_back(achievement);
  }
  std::vector<launcher::ProfileGame> games(20);
  for (launcher::ProfileGame& game : games) game.achievements = list;
  using Clock = std::chrono::steady_clock;
  Clock::duration spent{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::int32_t filter = 0; filter < 3; ++filter) {
      benchmark::DoNotOptimize(
          launcher::VisibleAchievements(list, launcher::AchievementsPageFilter(filter)));
    }
    benchmark::DoNotOptimize(launcher::SumProfileGames(games));
    spent += Clock::now() - start;
  }
  const double frame_us =
      std::chrono::duration<double, std::micro>(spent).count() / state.iterations();
  state.counters["frame_share"] = frame_us / (1e6 / 60.0);
}
BENCHMARK(BM_PageListWorkPerFrame);

}  // namespace
