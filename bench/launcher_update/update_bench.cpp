// The self-update's heavy steps against baselines measured in the same run, each reported with
// its ratio to the baseline at the end:
//   SHA-256 of 256 MiB through the OS layer (1 MiB blocks from the file, as the update hashes)
//     against OpenSSL's EVP over the same file and against the sha256sum program;
//   extracting a zip of real program files (stb inflate and the CRC-32) against zlib's raw
//     inflate with zlib's CRC-32;
//   HttpDownload of 256 MiB from the loopback test server against the curl program.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/update/http.h"
#include "launcher/update/zip_reader.h"
#include "platform/os/child_process.h"
#include "platform/os/file_io.h"
#include "platform/os/sha256.h"
#include "support/update_test_support.h"

namespace fs = std::filesystem;
namespace os = larkmoor::os;
using update_test::Bytes;

namespace {

// Builds its fixtures once, times each update step beside one or two baselines, and prints the
// ratios after all runs. The big file, the zip and the server live in function-local statics,
// which main touches first so that no benchmark pays for building them. The reporter keeps each
// run's time under its full benchmark name, and main looks the pairs up by those names, so a
// change to a registration needs the same change in main. The working folder goes at the end of
// main, while the server is stopped later, when its static is destroyed.
constexpr size_t kBig = 256u << 20;

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "larkmoor-update-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const fs::path& BigFile() {
  static const fs::path path = [] {
    const fs::path p = WorkDir() / "big.bin";
    update_test::WriteBytes(p, update_test::RandomBytes(kBig, 1));
    return p;
  }();
  return path;
}

void HashWithLayer(benchmark::State& state) {
  std::vector<uint8_t> buffer(1u << 20);
  for (auto _ : state) {
    os::Sha256 hash;
    os::InputFile file = os::InputFile::Open(BigFile(), os::AccessPattern::kSequential);
    size_t read = 0;
    // Read reports the byte count through its last argument, and only that many bytes are hashed.
    // With full reads, 256 MiB is 256 updates of 1 MiB, and a further read of zero bytes ends the
    // loop.
    while (file.Read(buffer.data(), buffer.size(), read) && read > 0)
      hash.Update(buffer.data(), read);
    std::array<uint8_t, 32> digest{};
    hash.Finish(digest);
    // The digest is otherwise unused, so this keeps the compiler from dropping the work that
    // produced it.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBig);
}

void HashWithEvp(benchmark::State& state) {
  std::vector<uint8_t> buffer(1u << 20);
  for (auto _ : state) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    FILE* f = std::fopen(BigFile().c_str(), "rb");
    size_t n = 0;
    // An item size of 1 makes fread return a byte count, so a short block is hashed at its real
    // length.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
      EVP_DigestUpdate(context, buffer.data(), n);
    }
    std::fclose(f);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBig);
}

// Runs a program to its end, timing the run as the iteration's time.
void RunProgram(benchmark::State& state, const fs::path& program,
                const std::vector<std::string>& arguments) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = os::ChildProcess::Start(program, arguments);
    // Starts at 1 so that success rests on the child's own exit code having been stored here as 0.
    uint32_t code = 1;
    if (!child || !child->Wait(std::nullopt, &code) || code != 0) {
      state.SkipWithError("the program failed");
      return;
    }
    // The interval runs from before the start to after the wait, so process creation counts too.
    // The time is used only by benchmarks registered with UseManualTime.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Counts one whole big file per run, so this helper suits only programs that process all of it,
  // as the sha256sum and curl runs do.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBig);
}

void HashWithSha256sum(benchmark::State& state) {
  RunProgram(state, "/usr/bin/sha256sum", {BigFile().string()});
}

// A zip of real program files, deflated by zlib.
struct Archive {
  fs::path path;
  std::vector<Bytes> files;
  // Sum of the uncompressed sizes, so both extraction benchmarks report throughput in bytes
  // produced, not bytes read.
  size_t total = 0;
};
const Archive& RealArchive() {
  static const Archive archive = [] {
    Archive a;
    std::vector<update_test::ZipEntrySpec> entries;
    for (const char* file : {"/proc/self/exe", "/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
                             "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/curl",
                             "/usr/lib/x86_64-linux-gnu/libcurl.so.4"}) {
      std::error_code ec;
      // A file this machine lacks is left out, so the archive's content differs between machines,
      // but both extractors in a run get the same one. The error_code form returns false on
      // failure instead of throwing.
      if (!fs::exists(file, ec)) continue;
      Bytes bytes = update_test::ReadBytes(file);
      a.total += bytes.size();
      // The name uses the number of entries accepted so far, so a skipped file leaves no gap: if
      // the second path is missing, the third becomes f1. The bytes are copied here and moved on
      // the next line, so the order of the two must stay.
      entries.push_back({.name = "f" + std::to_string(entries.size()), .data = bytes});
      a.files.push_back(std::move(bytes));
    }
    a.path = WorkDir() / "programs.zip";
    update_test::WriteBytes(a.path, update_test::MakeZip(entries));
    return a;
  }();
  return archive;
}

void ExtractWithReader(benchmark::State& state) {
  const Archive& archive = RealArchive();
  launcher::ZipReader reader;
  std::string error;
  // Opening happens outside the timed loop, so only the extraction of the entries is measured.
  if (!reader.Open(archive.path, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    for (const auto& entry : reader.entries()) {
      if (!reader.Extract(entry, bytes, error)) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.total));
}

void ExtractWithZlib(benchmark::State& state) {
  const Archive& archive = RealArchive();
  launcher::ZipReader reader;
  std::string error;
  reader.Open(archive.path, error);
  const Bytes zip = update_test::ReadBytes(archive.path);
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    for (const auto& entry : reader.entries()) {
      const uint8_t* local = zip.data() + entry.local_header_offset;
      // The data follows the 30-byte fixed part of the local header, the name and the extra field,
      // whose lengths are little-endian 16-bit values at offsets 26 and 28. For the name "f0" and
      // no extra field, the bytes 2 and 0 give 2, so the data starts at 30 + 2 + 0 = 32 bytes past
      // the header.
      const size_t start = entry.local_header_offset + 30 + (local[26] | local[27] << 8) +
                           (local[28] | local[29] << 8);
      // The buffer gets exactly the entry's final size, which lets a single inflate call finish.
      // Filling it with zeros is part of the timed work.
      bytes.assign(entry.uncompressed_size, 0);
      z_stream stream{};
      // Negative window bits select raw deflate with a 32 KiB window, as zip entries carry no zlib
      // header or trailer.
      inflateInit2(&stream, -15);
      stream.next_in = const_cast<Bytef*>(zip.data() + start);
      stream.avail_in = static_cast<uInt>(entry.compressed_size);
      stream.next_out = bytes.data();
      stream.avail_out = static_cast<uInt>(bytes.size());
      inflate(&stream, Z_FINISH);
      inflateEnd(&stream);
      // The checksum belongs to the measured work, since the reader's side includes a CRC-32 too.
      if (crc32(0, bytes.data(), static_cast<uInt>(bytes.size())) != entry.crc32) {
        state.SkipWithError("zlib: CRC mismatch");
      }
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.total));
}

// The loopback test server, started for the downloads and stopped at the end.
struct ServerRun {
  ServerRun() {
    const std::vector<std::string> args = {"--daemon",
                                           "--root",
                                           LARKMOOR_UPDATE_SERVER_ROOT,
                                           "--state",
                                           LARKMOOR_UPDATE_SERVER_STATE,
                                           "--lifetime",
                                           "600"};
    auto start = os::ChildProcess::Start(LARKMOOR_UPDATE_SERVER_PROGRAM, args);
    uint32_t code = 1;
    // The start command itself has to end with code 0 before ok is set. Otherwise served stays
    // null, so callers must test ok before using it.
    ok = start && start->Wait(std::nullopt, &code) && code == 0;
    if (ok) {
      served = std::make_unique<update_test::ServedDir>("bench");
      served->Put("big.bin", update_test::ReadBytes(BigFile()));
    }
  }
  // Runs at program exit, because the object is a static. The served folder is dropped before the
  // stop command, which is sent even when the start had failed.
  ~ServerRun() {
    served.reset();
    const std::vector<std::string> args = {"--stop", "--state", LARKMOOR_UPDATE_SERVER_STATE};
    if (auto stop = os::ChildProcess::Start(LARKMOOR_UPDATE_SERVER_PROGRAM, args)) {
      stop->Wait(std::nullopt);
    }
  }
  bool ok = false;
  std::unique_ptr<update_test::ServedDir> served;
};
ServerRun& Server() {
  static ServerRun run;
  return run;
}

void DownloadWithClient(benchmark::State& state) {
  if (!Server().ok) {
    state.SkipWithError("the test server did not start");
    return;
  }
  const std::string url = Server().served->Url("big.bin");
  const fs::path out = WorkDir() / "download.bin";
  launcher::HttpCancel cancel;
  for (auto _ : state) {
    std::string error;
    if (!launcher::HttpDownload(
            url, out, [](uint64_t, uint64_t) {}, cancel, error)) {
      state.SkipWithError(error.c_str());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBig);
}

void DownloadWithCurl(benchmark::State& state) {
  if (!Server().ok) {
    state.SkipWithError("the test server did not start");
    return;
  }
  // With -f curl exits with an error code on an HTTP error status, which RunProgram reports as a
  // failure. Without it, a run that got only an error page would be timed as a download.
  RunProgram(state, "/usr/bin/curl",
             {"-s", "-f", "-o", (WorkDir() / "download-curl.bin").string(),
              Server().served->Url("big.bin")});
}

// A fixed iteration count becomes part of the benchmark's name, here "HashWithLayer/iterations:3",
// and UseManualTime appends "/manual_time". The lookups in main spell out these suffixes.
BENCHMARK(HashWithLayer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HashWithEvp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HashWithSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ExtractWithReader)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ExtractWithZlib)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(DownloadWithClient)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DownloadWithCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// Prints each benchmark as usual and keeps its time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // A later run with the same name replaces the earlier time. The value is per iteration in the
    // benchmark's own unit, so a ratio holds only while both sides of a pair use the same unit, as
    // they do with milliseconds.
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void PrintRatio(const char* ours, const char* baseline) const {
    const auto a = times_.find(ours);
    const auto b = times_.find(baseline);
    // A benchmark left out by a command-line filter has no entry, and its ratio is silently not
    // printed.
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    // Times are divided, so above 1 means slower than the baseline: 300 ms against 150 ms prints
    // 2.00.
    std::printf("ratio %s / %s = %.2f\n", ours, baseline, a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The fixtures are made before any timing starts.
  BigFile();
  RealArchive();
  Server();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("HashWithLayer/iterations:3", "HashWithEvp/iterations:3");
  reporter.PrintRatio("HashWithLayer/iterations:3", "HashWithSha256sum/iterations:3/manual_time");
  reporter.PrintRatio("ExtractWithReader/iterations:5", "ExtractWithZlib/iterations:5");
  reporter.PrintRatio("DownloadWithClient/iterations:3",
                      "DownloadWithCurl/iterations:3/manual_time");
  benchmark::Shutdown();
  std::error_code ignored;
  // The error_code form keeps a failed clean-up from throwing or changing the exit code.
  fs::remove_all(WorkDir(), ignored);
  return 0;
}
