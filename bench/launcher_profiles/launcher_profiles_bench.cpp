// The read of the profile's games over a store of 10 profiles, 20 titles and 50 achievements a
// title with 64 x 64 icons, against the floor of the same work: reading every one of those
// files raw and decoding the icons with stb_image alone. And the per-frame work of the
// achievements page with its list, as a share of a 60 Hz frame.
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

#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/profile_summary.h"
#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;

// With these counts the fixture lists 1,420 files: for each of 20 titles 50 icons, one achievement
// list, and an unlock file and a play time file for each of 10 profiles, which is 71 a title.
constexpr int kProfiles = 10;
constexpr int kTitles = 20;
constexpr int kAchievements = 50;
constexpr int kIconSide = 64;

// Creates the parent folders first, so callers can write in any order. The stream is a temporary
// that closes at the end of its statement, so the file is complete on return.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Makes a PNG in memory from a repeatable pattern. Byte i is (i * 37 + seed * 11) >> 3, cut to 8
// bits: with seed 0, byte 100 is 3700 >> 3 = 462, stored as 206. One step of the seed moves each
// value by 1 or 2, so neighbouring icons differ.
std::string Icon(int seed) {
  std::vector<unsigned char> pixels(kIconSide * kIconSide * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<unsigned char>((i * 37 + static_cast<std::size_t>(seed) * 11) >> 3);
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        // Appends, so the result is right whether the encoder hands over its output in one piece
        // or several.
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
      },
      &png, kIconSide, kIconSide, 4, pixels.data(), kIconSide * 4);
  return png;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The store on disk, made once per process in the temp folder.
class Fixture {
 public:
  Fixture() {
    // The random number keeps runs at the same time out of each other's folders.
    root_ = fs::temp_directory_path() /
            ("launcher_profiles_bench_" + std::to_string(std::random_device{}()));
    fs::remove_all(root_);
#ifdef _WIN32
    // Set before the first Load so that the store is made under the temp folder. The variable
    // stays set for the rest of the process.
    _putenv_s("TOVRENZ_RECOMPS_DIR", root_.string().c_str());
#else
    setenv("TOVRENZ_RECOMPS_DIR", root_.c_str(), 1);
#endif
    store_ = profile_store::Load();
    for (int p = 0; p < kProfiles; ++p) {
      // p % 6 runs from 0 to 5 and starts over, so profiles 6 to 9 repeat the values of 0 to 3.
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
      // Eight hex digits and the suffix, such as 5A3C0013.info.toml for the last title: 18
      // characters and the terminator, well within the buffer.
      std::snprintf(list_name, sizeof list_name, "%08X.info.toml", game.title_id);
      std::string list = "default_language = \"en\"\nachievements = [\n";
      for (int a = 0; a < kAchievements; ++a) {
        const std::string icon = "icons/" + std::to_string(a) + ".png";
        // Achievement 7 of title 3 gets seed 307. There are fewer than 100 achievements a title,
        // so no two icons share a seed.
        Write(folder / icon, Icon(t * 100 + a));
        // One inline table for each achievement. The comma after the last one is fine, since TOML
        // allows a trailing comma in an array.
        list += "  {id = " + std::to_string(a) +
                ", gamerscore = 10, flags = 8, label = {en = " + "\"Achievement " +
                std::to_string(a) + "\", de = \"Erfolg\"}, description = {en = " +
                "\"Do the thing\"}, unachieved_description = {en = \"Not yet\"}, icon = \"" + icon +
                "\"},\n";
        // Each file written here by hand is noted in files_, which is what the raw read goes
        // through. A new kind of file must be added there too, or the floor leaves it out.
        files_.push_back(folder / icon);
      }
      list += "]\n";
      Write(folder / list_name, list);
      files_.push_back(folder / list_name);
      for (const profile_store::Profile& profile : store_.profiles) {
        std::string unlocks = "[unlocked]\n";
        // Every second achievement, 0 to 48, so each profile has unlocked 25 of the 50 in each
        // title.
        for (int a = 0; a < kAchievements; a += 2) {
          unlocks += std::to_string(a) + " = {filetime = 133540000000000000}\n";
        }
        const fs::path unlock_file = profile_store::UnlocksPath(profile, game.title_id);
        Write(unlock_file, unlocks);
        files_.push_back(unlock_file);
        const fs::path play_file = profile_store::PlayTimePath(profile.folder, game.title_id);
        // The single day's 3600 seconds add up to the total above it.
        Write(play_file, "seconds = 3600\nsessions = 3\n[days]\n\"2024-03-01\" = 3600\n");
        files_.push_back(play_file);
      }
    }
    // Loads again now that all the files exist, so the benchmark starts from a store as read from
    // disk.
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

// Reads every listed file whole and decodes only the icons; the TOML is not parsed, which makes
// this a floor. The returned sum depends on each read and decode, so the compiler cannot drop
// them. A 64 x 64 icon adds its file size and 4,096.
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
  // The benchmark's own time covers both halves of an iteration, so each half is summed on its
  // own.
  Clock::duration ours{}, floor{};
  for (auto _ : state) {
    const auto start = Clock::now();
    // Destroyed at the end of the iteration, after the last clock reading, so freeing the result
    // counts towards neither half.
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
  // A read of 30 ms against a raw 20 ms gives 1.5. The test avoids a division by zero.
  state.counters["ratio"] = floor_ms > 0 ? ours_ms / floor_ms : 0;
}
// The count is fixed at five, since one iteration goes through the whole set of files. The time in
// the report is both halves together; the counters hold the comparison.
BENCHMARK(BM_GamesReadAgainstRawFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// A headless ImGui frame with the launcher's fonts, the page drawn into a full-screen window.
class HeadlessFrame {
 public:
  HeadlessFrame() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file in the working folder.
    io.IniFilename = nullptr;
    io.DisplaySize = {1920, 1080};
    // No platform backend runs here to supply the frame time, so it is set by hand.
    io.DeltaTime = 1.0f / 60;
    // Tells ImGui that textures are handled by the renderer, so it does not demand a font atlas
    // built beforehand. Nothing here draws them.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    // Needs the context made above, since the fonts go into it.
    launcher::ui::LoadFonts();
    launcher::ui::SetScale(1);
  }
  ~HeadlessFrame() { ImGui::DestroyContext(context_); }
  template <typename Body>
  void Run(Body body) {
    // The position and size apply to the next Begin, so they have to come between NewFrame and it.
    // The body runs with that window current, and Render then completes the draw lists without a
    // device.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    body();
    ImGui::End();
    ImGui::Render();
  }

 private:
  ImGuiContext* context_;
};

// CPU time of one frame of the achievements page with 200 achievements at 1920 x 1080, and of
// the summary tab over 20 games of 200 achievements, against the 16.7 ms of a 60 Hz frame.
// Drawing only records ImGui's draw lists: the GPU's part is not in it.
void BM_AchievementsPageFrame(benchmark::State& state) {
  // Optional because the page takes it that way; the same list also serves every game in the
  // summary.
  std::optional<launcher::AchievementList> list = launcher::AchievementList{};
  for (int i = 0; i < 200; ++i) {
    launcher::Achievement achievement;
    achievement.id = static_cast<std::uint32_t>(i);
    achievement.gamerscore = 10;
    // Every fifth achievement has no flags: 40 with 0 and 160 with 8.
    achievement.flags = i % 5 == 0 ? 0 : 8;
    achievement.label = "Achievement number " + std::to_string(i);
    achievement.description = "What it takes to earn it, in a sentence or two.";
    achievement.unachieved_description = "What it will take.";
    // Ids divisible by three are unlocked, 67 of the 200.
    achievement.unlock_time = i % 3 == 0 ? 133540000000000000ull : 0;
    list->achievements.push_back(achievement);
    // The totals are kept in step by hand as entries are added: 2,000 points in all and 670
    // unlocked.
    list->total_gamerscore += 10;
    if (achievement.unlock_time) {
      ++list->unlocked_count;
      list->unlocked_gamerscore += 10;
    }
  }
  // A reader that builds the games in memory takes the place of the disk read. It holds the list
  // by reference, so the list is declared before the games and is not changed after this point.
  launcher::ProfileGames games([&](const profile_store::Store&, int) {
    launcher::ProfileGamesRead read;
    read.games.resize(20);
    for (launcher::ProfileGame& game : read.games) {
      game.achievements = list;
      game.play.seconds = 7200;
      // The two days add up to the 7200 seconds above.
      game.play.days = {{"2024-03-04", 3600}, {"2024-03-05", 3600}};
    }
    return read;
  });
  launcher::ProfileState profiles;
  profiles.store.profiles.push_back(profile_store::Profile{.id = "A"});
  profiles.store.current = "A";
  profiles.store.profiles[0].showcase = {"0:3", "0:6", "0:9"};
  games.Load(profiles.store, 1);
  // Waits until the loaded games have been taken over, so that no timed frame draws a summary
  // still loading.
  while (!games.Poll({})) {
  }
  const launcher::ProfileSummaryContext summary{nullptr, {}, 1709726400, 1, launcher::UiTextOf(1)};
  HeadlessFrame frame;
  // Kept across frames, so the page carries its state from one to the next as in a running
  // program.
  launcher::AchievementsPageState page;
  const launcher::UiText ui = launcher::UiTextOf(1);
  // Leaves 72 pixels free at the top and 52 at the bottom, so the page gets 1920 x 956.
  const ImRect rect({0, 72}, {1920, 1080 - 52});
  // One untimed frame first, so that work done only on first use, such as preparing glyphs, stays
  // out of the page's figure.
  frame.Run([&] { launcher::DrawAchievementsPage(rect, page, list, nullptr, 1, ui); });
  using Clock = std::chrono::steady_clock;
  Clock::duration page_time{}, summary_time{};
  for (auto _ : state) {
    // Each iteration draws two full frames, the page and then the summary, with a clock reading
    // between them.
    const auto start = Clock::now();
    frame.Run([&] { launcher::DrawAchievementsPage(rect, page, list, nullptr, 1, ui); });
    const auto middle = Clock::now();
    frame.Run([&] { launcher::DrawProfileSummary(rect, profiles, games, summary); });
    summary_time += Clock::now() - middle;
    page_time += middle - start;
  }
  // About 16,667 microseconds.
  const double frame_us = 1e6 / 60.0;
  state.counters["page_us"] =
      std::chrono::duration<double, std::micro>(page_time).count() / state.iterations();
  // A page of 500 microseconds gives 0.03, three percent of the frame. page_us must be set first,
  // as it is read back here.
  state.counters["page_frame_share"] = state.counters["page_us"] / frame_us;
  state.counters["summary_frame_share"] =
      std::chrono::duration<double, std::micro>(summary_time).count() / state.iterations() /
      frame_us;
}
// The reported time is that of both frames together; the counters tell them apart.
BENCHMARK(BM_AchievementsPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
