// The title's shader files and the containers found in them (see pipeline_list.h).
#include <climits>
#include <cstring>
#include <fstream>

#include <stb_image.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "platform/os/path_text.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace {

// The chunk fields read below end at byte 28, so a header of this minimum size covers those reads.
constexpr size_t kChunkHeaderMin = 128;
constexpr uint64_t kMaxChunkOutput = 0x4000000;  // 64 MiB
// Together with the output limit this caps the decompressed file at 320 MiB, whatever sizes a
// damaged header claims.
constexpr uint64_t kMaxChunkPlace = 0x10000000;  // 256 MiB
// The mask ignores bits 8 to 15 and bit 0, so 0x102A0000 and 0x102A1101 both match. Bit 0 is left
// out because Scan reads the shader stage from it.
constexpr uint32_t kContainerMask = 0xFFFF00FE;
constexpr uint32_t kContainerMagic = 0x102A0000;

uint32_t Big32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Raw DEFLATE into exactly `capacity` bytes; the decoded length, or -1.
int InflateRaw(const uint8_t* data, size_t size, uint8_t* out, size_t capacity) {
  // The decoder wants 16 bits buffered before it decodes a code, which a stream that ends right
  // after its last code never has: zero bytes after the stream let it finish. A valid stream
  // stops at its final block and never reads them.
  constexpr size_t kPadding = 4;
  // The decoder takes its sizes as int, so larger ones are refused before the casts.
  if (size > INT_MAX - kPadding || capacity > INT_MAX) return -1;
  std::vector<uint8_t> padded(size + kPadding, 0);
  if (size > 0) std::memcpy(padded.data(), data, size);
  // An empty chunk has no output bytes, and its place in an empty output is no pointer at all:
  // the decoder still gets a real one (which a valid empty stream never writes).
  uint8_t none = 0;
  if (capacity == 0) out = &none;
  return stbi_zlib_decode_noheader_buffer(reinterpret_cast<char*>(out), static_cast<int>(capacity),
                                          reinterpret_cast<const char*>(padded.data()),
                                          static_cast<int>(padded.size()));
}

}  // namespace

// Unpacks a run of chunks with big-endian headers: header size at byte 4, compressed size at 8,
// distance to the next chunk at 12, decompressed size at 20 and position in the output at 24.
// Chunks may land in any order, and gaps between them stay zero. After a false return the output
// may be partly filled and must not be used.
bool GameShaders::DecompressChunks(const std::vector<uint8_t>& file, std::vector<uint8_t>& output) {
  output.clear();
  // Every bound is computed in 64 bits, so no offset or size can wrap past a check.
  const uint64_t size = file.size();
  uint64_t o = 0;
  // o never exceeds size here, because the loop breaks as soon as it does, so the subtraction
  // cannot wrap.
  while (size - o >= kChunkHeaderMin && std::memcmp(file.data() + o, "CHNK", 4) == 0) {
    const uint8_t* head = file.data() + o;
    const uint64_t left = size - o;
    const uint64_t header_size = Big32(head + 4);
    if (header_size < kChunkHeaderMin || header_size > left) return false;
    const uint64_t compressed = Big32(head + 8);
    if (compressed > left - header_size) return false;
    const uint64_t next = Big32(head + 12);
    const uint64_t decompressed = Big32(head + 20);
    const uint64_t place = Big32(head + 24);
    if (decompressed > kMaxChunkOutput || place > kMaxChunkPlace) return false;
    // The output only grows, so an earlier chunk at a higher position is kept. The destination is
    // taken after this line because resizing can move the buffer.
    if (output.size() < place + decompressed) output.resize(place + decompressed, 0);
    uint8_t* destination = decompressed > 0 ? output.data() + place : nullptr;
    const int written = InflateRaw(head + header_size, compressed, destination, decompressed);
    // A stream that decodes to fewer bytes than its header promises fails the whole file.
    if (written < 0 || uint64_t(written) != decompressed) return false;
    // Zero marks the last chunk. Otherwise the distance counts from the start of this chunk, not
    // from the end of its data.
    if (next == 0) break;
    o += next;  // strictly forward: the loop always ends
    if (o > size) break;
  }
  return !output.empty();
}

// Tests each 4-byte step for a container and stores the microcode not seen before. The return
// value counts duplicates too, so it can exceed the number of containers added. A match does not
// move the scan past its contents.
size_t GameShaders::Scan(const uint8_t* bytes, size_t size) {
  if (size < 12) return 0;
  size_t matched = 0;
  for (uint64_t p = 0; p + 12 <= size; p += 4) {
    const uint32_t magic = Big32(bytes + p);
    if ((magic & kContainerMask) != kContainerMagic) continue;
    const uint64_t offset = Big32(bytes + p + 4);
    const uint64_t length = Big32(bytes + p + 8);
    // The offset counts from the container's start and cannot be below 12, since the three words
    // just read fill those bytes.
    if (offset % 4 != 0 || offset < 12 || offset > 65536) continue;
    if (length == 0 || length % 4 != 0 || p + offset + length > size) continue;
    ++matched;
    const uint8_t stage = (magic & 1) ? 0 : 1;
    const uint8_t* code = bytes + p + offset;
    // Mixing in the stage keeps identical code bytes of the two stages apart as separate entries.
    const uint64_t key = XXH3_64bits(code, length) ^ stage;
    if (!seen_.insert(key).second) continue;
    Container container{stage, std::vector<uint32_t>(length / 4)};
    // The words are copied without a byte swap, so the hashes in Find cover the bytes as the file
    // has them.
    std::memcpy(container.microcode.data(), code, length);
    containers_.push_back(std::move(container));
    // Maps built by Find do not know the new container, so they are dropped and rebuilt on demand.
    index_.clear();
  }
  return matched;
}

// Looks a program up by the XXH3 hash of its last dword_count words. The first query for a stage
// and length hashes the matching tails and caches them; later ones only look up. Stage 1 with 100
// words is cached under 0x100000064. Returns null when no tail has that hash.
const uint32_t* GameShaders::Find(uint8_t stage, uint32_t dword_count, uint64_t source_key) {
  const uint64_t outer = (uint64_t(stage) << 32) | dword_count;
  auto entry = index_.find(outer);
  if (entry == index_.end()) {
    std::unordered_map<uint64_t, const uint32_t*> tails;
    for (const uint32_t* tail : Candidates(stage, dword_count)) {
      // emplace keeps the first of several tails with the same hash.
      tails.emplace(XXH3_64bits(tail, 4 * size_t(dword_count)), tail);
    }
    entry = index_.emplace(outer, std::move(tails)).first;
  }
  const auto found = entry->second.find(source_key);
  return found == entry->second.end() ? nullptr : found->second;
}

// Containers shorter than dword_count are left out; for a longer one the tail is taken, so 300
// words with a count of 256 start at word 44. The results point into containers_ and are not
// copies.
std::vector<const uint32_t*> GameShaders::Candidates(uint8_t stage, uint32_t dword_count) const {
  std::vector<const uint32_t*> tails;
  for (const Container& container : containers_) {
    if (container.stage != stage || container.microcode.size() < dword_count) continue;
    tails.push_back(container.microcode.data() + (container.microcode.size() - dword_count));
  }
  return tails;
}

// A missing or undecodable file is logged and skipped, so one bad file does not stop the others.
// The result is true if containers are held at the end, including those from earlier calls.
bool GameShaders::Load(const std::filesystem::path& data_folder, const Profile& profile) {
  for (uint32_t i = 0; i < profile.shader_file_count; ++i) {
    const std::filesystem::path path = data_folder / std::string(profile.shader_files[i]);
    const std::string text = larkmoor::os::PathToUtf8(path);
    std::error_code error;
    // Opening a directory as a stream can succeed on some platforms, so it is ruled out first; the
    // error_code overload does not throw.
    if (std::filesystem::is_directory(path, error)) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] pipeline list: the game's shader file {} is missing", text);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] pipeline list: the game's shader file {} is missing", text);
      continue;
    }
    std::vector<uint8_t> contents = ReadWholeFile(path);
    // Files without the chunk tag are scanned as they are.
    if (contents.size() >= 4 && std::memcmp(contents.data(), "CHNK", 4) == 0) {
      std::vector<uint8_t> output;
      if (!DecompressChunks(contents, output)) {
        rex::LogWarn(rex::CoreLogCategory(),
                     "[dudovu_z_orovorad] pipeline list: {} could not be decompressed", text);
        continue;
      }
      contents = std::move(output);
    }
    const size_t matched = Scan(contents.data(), contents.size());
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] pipeline list: {} shader containers in {}", matched, text);
  }
  if (profile.read_archives != nullptr) {
    uint64_t buffers = 0;
    uint64_t bytes = 0;
    uint64_t matched = 0;
    // Taken before the archives are read, so the log can tell new programs from matches already
    // found in the loose files.
    const size_t before = containers_.size();
    // The callback holds references to these locals, so it must not be called after read_archives
    // returns.
    profile.read_archives(data_folder, [&](const uint8_t* data, uint64_t size) {
      ++buffers;
      bytes += size;
      matched += Scan(data, static_cast<size_t>(size));
    });
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] pipeline list: {} shader containers in {} buffers ({} MB) "
                 "from the game's archives, {} programs not found before",
                 matched, buffers, bytes / 1048576, containers_.size() - before);
  }
  return !containers_.empty();
}

}  // namespace dudovu_z_orovorad
