// Saving and loading the options file as the launcher does after every change and at start,
// against its baselines in the same run: toml++ parsing the same bytes (what the main program's
// loader does with the file), one plain write of the bytes, and the durable replace alone.
// Loading takes a fixed monitor list and Vulkan probe, so the numbers are the file's own work.
#include <benchmark/benchmark.h>

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "launcher/options/options.h"
#include "launcher/options/options_writer.h"
#include "platform/os/atomic_file.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own under the temp folder, with a Settings saved there.
struct Fixture {
  Fixture() {
    folder = fs::temp_directory_path() /
             ("launcher_options_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    launcher::Monitor m;
    m.primary = true;
    m.size = {2560, 1440};
    m.work_area = {0, 0, 2560, 1400};
    m.refresh_rate = 144;
    m.display_modes = {{2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}};
    settings.monitors = {m};
    settings.options_path = folder / launcher::kOptionsFileName;
    settings.options.ResetKeyboardAndMouse();
    settings.options.scaling = launcher::kFsr1;
    settings.options.upscaling_quality = 3;
    settings.options.usb_microphones = {"USB \"Mic\" \\ 1", "default"};
    settings.options.gamepad_remap = "a=b;x=y;lt=rt";
    environment.enumerate_monitors = [m] { return std::vector<launcher::Monitor>{m}; };
    environment.probe_vulkan = [] { return true; };
    bytes = launcher::FormatOptionsFile(settings);
  }
  ~Fixture() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
  fs::path folder;
  launcher::Settings settings;
  launcher::LoadEnvironment environment;
  std::string bytes;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_SaveThenLoadOptions(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    if (!launcher::SaveOptions(f.settings)) state.SkipWithError("save failed");
    launcher::Settings loaded = launcher::LoadOptions(f.folder, f.environment);
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_SaveThenLoadOptions)->Unit(benchmark::kMicrosecond);

void BM_FormatThenLoadOptions(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    std::string text = launcher::FormatOptionsFile(f.settings);
    launcher::Settings loaded = launcher::LoadOptions(f.folder, f.environment);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_FormatThenLoadOptions)->Unit(benchmark::kMicrosecond);

void BM_BaselineTomlParse(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    toml::table table = toml::parse(f.bytes);
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_BaselineTomlParse)->Unit(benchmark::kMicrosecond);

void BM_BaselinePlainWrite(benchmark::State& state) {
  Fixture& f = Shared();
  const fs::path path = f.folder / "plain.toml";
  for (auto _ : state) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_BaselinePlainWrite)->Unit(benchmark::kMicrosecond);

void BM_BaselineDurableReplace(benchmark::State& state) {
  Fixture& f = Shared();
  const fs::path path = f.folder / "durable.toml";
  fs::path temporary = path;
  temporary += ".tmp";
  for (auto _ : state) {
    if (!larkmoor::os::ReplaceFileDurably(temporary, path, f.bytes)) {
      state.SkipWithError("replace failed");
    }
  }
}
BENCHMARK(BM_BaselineDurableReplace)->Unit(benchmark::kMicrosecond);

}  // namespace
