// Start-up of the built program against a bare Vulkan program, in one run, each started as a
// process of its own in a 1280x720 window on the software driver:
//   baseline  first_present_baseline: a window, the graphics layer's device and swap chain, one
//             clear and one present
//   program   LarkmoorRecomp runs the sample from a temp program folder of this run (antialiasing
//             off); its first present is taken at the first draw its renderer thread executes
//             (the sample draws once a frame and presents right after), from the log line's stamp
//   map-ahead the program with the guest-memory map-ahead on (its default) and off: the peak
//             resident memory of each (VmHWM from /proc while the program runs)
// Counters: first present in seconds after the start of each process, their ratio (aim: at most
// 4), the peak MiB with and without the map-ahead and their ratio (aim: at most 1.3).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "tests/support/sample_program.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The same clock now: local time of day in seconds.
double NowSeconds() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const double fraction =
      double(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
             1000000) /
      1e6;
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

// The process's peak resident memory so far in MiB (VmHWM), or nullopt once it is gone.
std::optional<double> PeakMiB(uint32_t pid) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return std::nullopt;
}

struct Run {
  bool ok = false;
  std::string error;
  double first_present_s = 0;  // after the start
  double peak_mib = 0;
};

// Starts `program` and follows its output until it ends: the stamp of the first line holding
// `marker` against the start, and the peak memory seen while it ran.
Run Follow(const fs::path& program, const std::vector<std::string>& arguments,
           const larkmoor::os::ChildProcessOptions& options, const std::string& marker) {
  Run run;
  const double started = NowSeconds();
  auto child = larkmoor::os::ChildProcess::Start(program, arguments, options, &run.error);
  if (!child) return run;
  std::optional<double> first;
  size_t read = 0;
  std::string pending;
  const auto until = Clock::now() + std::chrono::minutes(2);
  bool ended = false;
  while (!ended && Clock::now() < until) {
    if (const auto peak = PeakMiB(child->id())) run.peak_mib = std::max(run.peak_mib, *peak);
    ended = child->Wait(std::chrono::milliseconds(0));
    if (!first) {
      std::ifstream file(options.output_file, std::ios::binary);
      file.seekg(std::streamoff(read));
      std::string chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      read += chunk.size();
      pending += chunk;
      for (size_t end; !first && (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.find(marker) != std::string::npos) first = larkmoor_test::LogStampSeconds(line);
      }
    }
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  uint32_t code = 1;
  if (!child->Wait(std::chrono::seconds(30), &code)) {
    child->Terminate(1);
    child->Wait(std::chrono::seconds(10));
    run.error = program.filename().string() + " did not end";
    return run;
  }
  if (code != 0 || !first) {
    run.error = program.filename().string() + " ended with " + std::to_string(code) +
                (first ? "" : " without \"" + marker + "\"");
    return run;
  }
  run.first_present_s = *first >= started ? *first - started : *first - started + 86400;
  run.ok = true;
  return run;
}

Run RunProgram(const fs::path& root, bool map_ahead) {
  const fs::path program = larkmoor_test::MakeSampleProgramFolder(
      root, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
  const std::vector<std::string> arguments = {
      "--dudovu_z_orovorad=true",
      "--dudovu_z_orovorad_antialiasing=off",
      "--window_width=1280",
      "--window_height=720",
      "--vsync=false",
      "--dudovu_z_orovorad_present_mode=immediate",
      "--dudovu_z_orovorad_draw_log=1",
      std::string("--dudovu_z_orovorad_map_guest_memory=") + (map_ahead ? "true" : "false")};
  return Follow(program, arguments, larkmoor_test::SampleRunOptions(root),
                "[dudovu_z_orovorad] draw ");
}

Run RunBaseline(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = root;
  options.output_file = root / "output.txt";
  return Follow(LARKMOOR_BASELINE_PATH, {}, options, "] first present");
}

void BM_StartupAgainstBareVulkan(benchmark::State& state) {
  // A folder of this run's own, so that two runs at once do not share files.
  const fs::path root =
      fs::temp_directory_path() / ("larkmoor_startup_bench_" + std::to_string(getpid()));
  double baseline_s = 0, program_s = 0, off_s = 0, peak_on = 0, peak_off = 0, baseline_peak = 0;
  for (auto _ : state) {
    const Run baseline = RunBaseline(root / "baseline");
    const Run on = RunProgram(root / "map_ahead", true);
    const Run off = RunProgram(root / "no_map_ahead", false);
    for (const Run* run : {&baseline, &on, &off}) {
      if (!run->ok) {
        state.SkipWithError(run->error.c_str());
        std::error_code ignored;
        fs::remove_all(root, ignored);
        return;
      }
    }
    baseline_s += baseline.first_present_s;
    program_s += on.first_present_s;
    off_s += off.first_present_s;
    peak_on += on.peak_mib;
    peak_off += off.peak_mib;
    baseline_peak += baseline.peak_mib;
  }
  const double n = double(state.iterations());
  state.counters["baseline_first_present_s"] = baseline_s / n;
  state.counters["first_present_s"] = program_s / n;
  state.counters["first_present_no_map_ahead_s"] = off_s / n;
  state.counters["first_present_ratio"] = baseline_s > 0 ? program_s / baseline_s : 0;
  state.counters["baseline_peak_mib"] = baseline_peak / n;
  state.counters["peak_mib"] = peak_on / n;
  state.counters["peak_no_map_ahead_mib"] = peak_off / n;
  state.counters["peak_ratio"] = peak_off > 0 ? peak_on / peak_off : 0;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_StartupAgainstBareVulkan)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
