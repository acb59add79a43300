// The run log's lines per second against the plain baseline of the same work: fprintf and
// fflush of one line on one file. The log adds its lock, the time stamp and the thread id.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "launcher/app/run_log.h"

namespace {

std::filesystem::path BenchFolder(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void BM_FprintfFflush(benchmark::State& state) {
  const auto folder = BenchFolder("larkmoor_bench_log_baseline");
  std::FILE* file = std::fopen((folder / "baseline.log").string().c_str(), "wb");
  int n = 0;
  for (auto _ : state) {
    std::fprintf(file, "[2026-01-01 00:00:00.000] [t1] page: %s %d\n", "Play", ++n);
    std::fflush(file);
  }
  std::fclose(file);
  std::filesystem::remove_all(folder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflush);

void BM_RunLogLine(benchmark::State& state) {
  const auto folder = BenchFolder("larkmoor_bench_log_run");
  {
    launcher::RunLog log;
    log.Start(folder, {});
    int n = 0;
    for (auto _ : state) log.Line("page: %s %d", "Play", ++n);
  }
  std::filesystem::remove_all(folder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunLogLine);

}  // namespace
