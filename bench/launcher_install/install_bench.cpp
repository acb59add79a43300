// The installation's heavy paths, each beside its baseline in the same run:
//   extraction of a 64 MiB file from an image   vs  copying a 64 MiB file (std::filesystem)
//   the walk of a 99,910-entry image             vs  reading the image's directory bytes
//   CRC-32 over 64 MiB                           vs  zlib's crc32
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher/install/disc_image.h"
#include "launcher/install/extraction.h"
#include "platform/os/file_io.h"
#include "tests/launcher_install/xdvdfs_writer.h"

#if defined(LARKMOOR_BENCH_ZLIB)
#include <zlib.h>
#endif

namespace {

namespace fs = std::filesystem;
// 64u << 20 is 67,108,864 bytes. It is a multiple of 8, so RandomBytes fills such a buffer to its
// last byte.
constexpr size_t kBig = 64u << 20;

// The fixed seed gives the same bytes in every run. The loop copies whole 8-byte values only, so a
// size that is not a multiple of 8 would end in up to seven zero bytes.
std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// The bench's files, made once per process in a folder of its own.
struct Files {
  // Members are initialised in the order they are declared, so root has to stay above the three
  // paths built from it.
  fs::path root = fs::temp_directory_path() /
                  ("launcher_install_bench_" + std::to_string(std::random_device{}()));
  fs::path image = root / "big.iso";
  fs::path plain = root / "plain.bin";
  fs::path many = root / "many.iso";
  // Filled once by the constructor and reused by BM_ExtractImage, which keeps the walk of the
  // image out of the extraction's time.
  launcher::IsoListing listing;
  std::vector<uint8_t> crc_data;

  Files() {
    fs::create_directories(root);
    // The same bytes go into the image, the plain file and crc_data, so extraction and copy move
    // equal content.
    const std::string data = RandomBytes(kBig);
    install_test::WriteTreeImage(image, {install_test::File("data.bin", data)});
    launcher::FindXdvdfsVolume(image, listing);
    {
      larkmoor::os::OutputFile out = larkmoor::os::OutputFile::Create(plain);
      size_t written = 0;
      out.Write(data.data(), data.size(), written);
      out.Close();
    }
    // Ten folders of 9,990 empty files whose entries all name one sector: the image holds
    // the descriptor and the directories and nothing else.
    install_test::XdvdfsImage walk;
    // From here to the end of the constructor this name hides the folder path of the same name.
    std::vector<install_test::RawEntry> root;
    for (int d = 0; d < 10; ++d) {
      std::vector<install_test::RawEntry> entries;
      for (int i = 0; i < 9990; ++i) entries.push_back({"f" + std::to_string(i), 33, 0});
      // Chains the entries through their right links, f0 to f1 to f2 and so on, so the walk
      // follows one long list, not a balanced tree. The last entry keeps its default link.
      for (size_t i = 0; i + 1 < entries.size(); ++i) entries[i].right = static_cast<int>(i + 1);
      // The directory is serialised here just for its length, which the parent's entry must carry
      // beside the place AddDirectory returns.
      const uint32_t size = static_cast<uint32_t>(install_test::DirectoryBytes(entries).size());
      root.push_back({"d" + std::to_string(d), walk.AddDirectory(entries), size, true});
      // Links the previous folder to this one. With 10 folders and 10 x 9,990 files the walk meets
      // 99,910 entries.
      if (d > 0) root[d - 1].right = d;
    }
    // The top directory goes in last, because its entries need the places of the folders added
    // before it.
    walk.SetRoot(walk.AddDirectory(root),
                 static_cast<uint32_t>(install_test::DirectoryBytes(root).size()));
    walk.Write(many);
    crc_data.assign(data.begin(), data.end());
  }
  ~Files() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code error;
    fs::remove_all(root, error);
  }
};

// Built on the first call. Each benchmark calls it ahead of its loop, so making the files is not
// timed.
Files& TheFiles() {
  static Files files;
  return files;
}

void BM_ExtractImage(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) {
    const fs::path destination = f.root / "assets";
    launcher::IsoExtraction extraction;
    extraction.Start(f.image, f.listing, destination);
    // Progress is polled every 200 microseconds, so the measured time can run past the real end by
    // about one sleep.
    while (extraction.Progress().state == launcher::InstallStatus::Extracting) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (extraction.Progress().state != launcher::InstallStatus::Done) {
      state.SkipWithError("extraction failed");
    }
    // Removing the output is not part of the work, and it makes every iteration extract into an
    // absent folder.
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
// The benchmark's thread mostly sleeps while it waits, so its CPU time would say little; wall time
// is used here and for the copy.
BENCHMARK(BM_ExtractImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFileBaseline(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) {
    const fs::path copy = f.root / "copy.bin";
    fs::copy_file(f.plain, copy, fs::copy_options::overwrite_existing);
    // The copy is removed untimed, so each iteration creates the file anew, as the extraction
    // does.
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_CopyFileBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkManyEntries(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) {
    // A fresh listing each time, so the cost of growing and freeing it counts as part of the walk.
    launcher::IsoListing listing;
    benchmark::DoNotOptimize(launcher::FindXdvdfsVolume(f.many, listing));
    benchmark::DoNotOptimize(listing.files.size());
  }
}
BENCHMARK(BM_WalkManyEntries)->Unit(benchmark::kMillisecond);

// The image is descriptor and directories only: reading it whole reads the directory bytes.
void BM_ReadDirectoryBytesBaseline(benchmark::State& state) {
  Files& f = TheFiles();
  // Sized and allocated once, outside the timed loop.
  std::vector<uint8_t> bytes(fs::file_size(f.many));
  for (auto _ : state) {
    // Opened inside the loop because the walk is also given a path and not an open file.
    larkmoor::os::InputFile in =
        larkmoor::os::InputFile::Open(f.many, larkmoor::os::AccessPattern::kRandom);
    size_t read = 0;
    in.Read(bytes.data(), bytes.size(), read);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadDirectoryBytesBaseline)->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) {
    benchmark::DoNotOptimize(launcher::Crc32(f.crc_data.data(), f.crc_data.size(), 0));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.crc_data.size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

#if defined(LARKMOOR_BENCH_ZLIB)
void BM_ZlibCrc32Baseline(benchmark::State& state) {
  Files& f = TheFiles();
  for (auto _ : state) {
    // zlib takes a 32-bit length, which 67,108,864 fits.
    benchmark::DoNotOptimize(::crc32(0, f.crc_data.data(), static_cast<uInt>(f.crc_data.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.crc_data.size()));
}
BENCHMARK(BM_ZlibCrc32Baseline)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
