// The pipeline files' costs, each against a baseline timed in the same run:
// - parsing a 50 MB pipeline storage against reading the file's bytes (counter parse_vs_read:
//   the parse's time over the read's);
// - the hit path of PipelineCache::Get (the key's hash and bytewise comparison, the lookup the
//   pipeline cache makes for every draw) against XXH3-64 of 96 bytes alone (counter vs_xxh3);
// - decompressing the title's chunked shader file (16 MiB in 4 MiB chunks) against zlib inflating
//   the same raw DEFLATE streams (counter vs_zlib: the decompression's time over zlib's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <xxhash.h>

#if defined(LARKMOOR_BENCH_ZLIB)
#include <zlib.h>
#endif

#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/storage.h"

namespace dzo = dudovu_z_orovorad;

namespace {

using Clock = std::chrono::steady_clock;

double Nanoseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// About 50 MB of records as a long play leaves them: shaders of 64 to 1024 dwords, four
// translations per shader, two pipelines per shader.
std::vector<uint8_t> MakeStorage() {
  std::vector<uint8_t> bytes;
  const auto header = dzo::PipelineStorage::Header();
  bytes.assign(header.begin(), header.end());
  uint64_t seed = 1;
  std::vector<uint32_t> words(1024);
  while (bytes.size() < 50u * 1000 * 1000) {
    const uint32_t n = 64 + uint32_t(seed % 961);
    for (uint32_t i = 0; i < n; ++i) words[i] = uint32_t(seed * 2654435761u + i);
    bytes.push_back('S');
    bytes.push_back(uint8_t(seed & 1));
    dzo::file_bytes::Put32(bytes, n);
    dzo::file_bytes::Put64(bytes, seed);
    for (uint32_t i = 0; i < n; ++i) dzo::file_bytes::Put32(bytes, words[i]);
    for (uint64_t m = 0; m < 4; ++m)
      dzo::file_bytes::PutTranslation(bytes, {uint8_t(seed & 1), seed, m});
    dzo::PipelineRecord pipeline;
    pipeline.set_vertex(seed, 1);
    for (int p = 0; p < 2; ++p) {
      pipeline.bytes[64] = uint8_t(p);
      dzo::file_bytes::PutPipeline(bytes, pipeline);
    }
    ++seed;
  }
  return bytes;
}

void BM_StorageParse50MB(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MakeStorage();
  const auto path = std::filesystem::temp_directory_path() / "renderer_pipelines_bench.pipelines";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  constexpr int kReads = 5;
  auto start = Clock::now();
  for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(dzo::ReadWholeFile(path).size());
  const double read_ns = Nanoseconds(start) / kReads;

  start = Clock::now();
  for (auto _ : state) {
    std::vector<dzo::ShaderRecord> shaders;
    std::vector<dzo::TranslationRecord> translations;
    std::vector<dzo::PipelineRecord> pipelines;
    bool valid = false;
    benchmark::DoNotOptimize(
        dzo::PipelineStorage::Parse(bytes, valid, shaders, translations, pipelines));
  }
  const double parse_ns = Nanoseconds(start) / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["parse_vs_read"] = parse_ns / read_ns;
  state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_StorageParse50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

dzo::PipelineKey Key(uint32_t i) {
  dzo::PipelineKey key;
  key.vertex_shader = 0x10000 + 16 * i;
  key.pixel_shader = 0x90000 + 16 * (i % 37);
  key.color_formats = {uint16_t(i % 5), 0, 0, 0};
  key.depth_format = 45;
  key.topology = uint8_t(i % 4);
  key.blend[0].enable = uint8_t(i & 1);
  return key;
}

void BM_PipelineKeyMapHit(benchmark::State& state) {
  // Keys asked of a cache without a device: each creation fails once and the key then answers
  // from the map, which is the path every later draw of a known key takes.
  constexpr uint32_t kKeys = 256;
  dzo::PipelineCache cache;
  cache.Initialize(nullptr, {}, false);
  std::vector<dzo::PipelineKey> keys;
  for (uint32_t i = 0; i < kKeys; ++i) {
    keys.push_back(Key(i));
    cache.Get(keys.back(), nullptr, nullptr, nullptr, false);
  }
  constexpr int kRounds = 200000;
  const auto bytes = keys[7].Bytes();
  auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), bytes.size()));
  }
  const double xxh3_ns = Nanoseconds(start) / kRounds;
  uint32_t i = 0;
  bool created = false;
  start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Get(keys[i], nullptr, nullptr, &created, false));
    i = (i + 1) % kKeys;
  }
  const double hit_ns = Nanoseconds(start) / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["vs_xxh3"] = hit_ns / xxh3_ns;
}
BENCHMARK(BM_PipelineKeyMapHit)->UseRealTime();

#if defined(LARKMOOR_BENCH_ZLIB)

void PutBig(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

struct ChunkedFile {
  std::vector<uint8_t> file;
  std::vector<std::vector<uint8_t>> streams;
  size_t output_size = 0;
};

// Microcode-like contents (repeating instruction words with varying fields), deflated raw by
// zlib into 4 MiB chunks.
ChunkedFile MakeChunkedFile() {
  constexpr size_t kChunk = 4u << 20;
  constexpr size_t kTotal = 16u << 20;
  std::vector<uint8_t> contents(kTotal);
  for (size_t i = 0; i < kTotal / 4; ++i) {
    const uint32_t word = 0x10000000u | uint32_t((i * 7) % 97) << 8 | uint32_t(i % 3);
    std::memcpy(&contents[4 * i], &word, 4);
  }
  ChunkedFile chunked;
  chunked.output_size = kTotal;
  for (size_t place = 0; place < kTotal; place += kChunk) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> stream(deflateBound(&z, kChunk));
    z.next_in = contents.data() + place;
    z.avail_in = kChunk;
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    deflate(&z, Z_FINISH);
    stream.resize(z.total_out);
    deflateEnd(&z);
    const bool last = place + kChunk == kTotal;
    std::vector<uint8_t> head{'C', 'H', 'N', 'K'};
    PutBig(head, 128);
    PutBig(head, uint32_t(stream.size()));
    PutBig(head, last ? 0 : uint32_t(128 + stream.size()));
    PutBig(head, 0);
    PutBig(head, kChunk);
    PutBig(head, uint32_t(place));
    head.resize(128, 0);
    chunked.file.insert(chunked.file.end(), head.begin(), head.end());
    chunked.file.insert(chunked.file.end(), stream.begin(), stream.end());
    chunked.streams.push_back(std::move(stream));
  }
  return chunked;
}

double ZlibNanoseconds(const ChunkedFile& chunked) {
  constexpr int kRounds = 5;
  std::vector<uint8_t> out(chunked.output_size);
  const auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    size_t place = 0;
    for (const auto& stream : chunked.streams) {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = const_cast<Bytef*>(stream.data());
      z.avail_in = uInt(stream.size());
      z.next_out = out.data() + place;
      z.avail_out = uInt(out.size() - place);
      inflate(&z, Z_FINISH);
      place += z.total_out;
      inflateEnd(&z);
    }
    benchmark::DoNotOptimize(out.data());
  }
  return Nanoseconds(start) / kRounds;
}

void BM_ChunkDecompress16MiB(benchmark::State& state) {
  const ChunkedFile chunked = MakeChunkedFile();
  const double zlib_ns = ZlibNanoseconds(chunked);
  std::vector<uint8_t> output;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!dzo::GameShaders::DecompressChunks(chunked.file, output)) {
      return state.SkipWithError("decompression failed");
    }
    benchmark::DoNotOptimize(output.data());
  }
  const double ns = Nanoseconds(start) / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["vs_zlib"] = ns / zlib_ns;
  state.SetBytesProcessed(state.iterations() * int64_t(chunked.output_size));
}
BENCHMARK(BM_ChunkDecompress16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace
