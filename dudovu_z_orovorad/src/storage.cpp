/*
 * Keeps shader, translation and pipeline records in an append-only binary file, each record led by
 * a one-byte tag. Open parses the file, fills the three key sets from what it holds and turns
 * storing on, first rewriting the file when its header or tail is bad. The Add methods then skip
 * whatever is already keyed and queue the rest in memory; Flush appends the queue to the file.
 * Without a successful Open the Add methods do nothing, and a failed Flush turns storing off
 * again. Numbers are little-endian on any host, while microcode words are copied as raw bytes.
 */
#include "dudovu_z_orovorad/src/storage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include <xxhash.h>

#include "platform/os/atomic_file.h"
#include "platform/os/path_text.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace file_bytes {

// The low byte goes first whatever the host's own order, so 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void Put64(std::vector<uint8_t>& out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; a plain p[3] << 24 would be done in signed int and could
// run into the sign bit.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

void PutTranslation(std::vector<uint8_t>& out, const TranslationRecord& record) {
  out.push_back(kTranslationTag);
  out.push_back(record.stage);
  Put64(out, record.hash);
  Put64(out, record.modification);
}

// Writes the 128 bytes as they stand, so the caller clears the shader slots first, as AddPipeline
// does.
void PutPipeline(std::vector<uint8_t>& out, const PipelineRecord& record) {
  out.push_back(kPipelineTag);
  out.insert(out.end(), record.bytes.begin(), record.bytes.end());
}

// Needs a whole 18-byte record, which Parse checks beforehand: tag at 0, stage at 1, hash at 2 to
// 9, modification at 10 to 17.
TranslationRecord GetTranslation(const uint8_t* record) {
  return {record[1], Get64(record + 2), Get64(record + 10)};
}

PipelineRecord GetPipeline(const uint8_t* record) {
  PipelineRecord pipeline;
  std::memcpy(pipeline.bytes.data(), record + 1, PipelineRecord::kSize);
  pipeline.ClearShaderSlots();
  return pipeline;
}

}  // namespace file_bytes

using namespace file_bytes;

void PipelineRecord::ClearShaderSlots() {
  std::fill(bytes.begin() + kShaderSlotsBegin, bytes.begin() + kShaderSlotsEnd, uint8_t{0});
}

uint64_t PipelineRecord::Word(size_t offset) const { return Get64(bytes.data() + offset); }

// Uses the byte order Get64 reads, so the array can go to the file unchanged.
void PipelineRecord::SetWord(size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

constexpr uint8_t kMagic[4] = {'X', 'N', 'P', 'S'};
// Tag (1), stage (1), word count (4) and hash (8) make 14 bytes; the microcode follows directly.
constexpr size_t kShaderHeadSize = 14;

bool ValidStage(uint8_t stage) { return stage <= 1; }

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  // On some platforms a directory opens as a stream and reports a meaningless size, so it is ruled
  // out first.
  if (std::filesystem::is_directory(path, error)) return {};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  std::vector<uint8_t> bytes;
  if (size > 0) {
    // One read of the size the file had when opened; a file that shrank meanwhile is cut.
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
  }
  return bytes;
}

// Magic at 0, version at 4, key size at 8 and four zero bytes at 12; Parse compares the first
// three and ignores the last.
std::array<uint8_t, PipelineStorage::kHeaderSize> PipelineStorage::Header() {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put32(out, kVersion);
  Put32(out, kKeySize);
  Put32(out, 0);
  std::array<uint8_t, kHeaderSize> header{};
  std::copy(out.begin(), out.end(), header.begin());
  return header;
}

// The + 1 keeps stage 0 from multiplying to zero. Each stage XORs in its own constant, so equal
// hashes in the two stages get different keys, and different hashes within one stage never share a
// key.
uint64_t PipelineStorage::ShaderKey(uint8_t stage, uint64_t hash) {
  return ((uint64_t(stage) + 1) * 0x9E3779B97F4A7C15ull) ^ hash;
}

uint64_t PipelineStorage::TranslationKey(uint8_t stage, uint64_t hash, uint64_t modification) {
  std::vector<uint8_t> bytes;
  bytes.reserve(24);
  Put64(bytes, stage);
  Put64(bytes, hash);
  Put64(bytes, modification);
  return XXH3_64bits(bytes.data(), bytes.size());
}

// Host shader handles may differ between runs, so they are zeroed in a copy before hashing; the
// same pipeline then matches its stored record.
uint64_t PipelineStorage::PipelineKeyOf(const PipelineRecord& record) {
  PipelineRecord cleared = record;
  cleared.ClearShaderSlots();
  return XXH3_64bits(cleared.bytes.data(), cleared.bytes.size());
}

// Walks the records from byte 16 and stops at the first one that is cut, unknown or has a bad
// stage. Records read before that point stay in the lists, and the returned offset marks where the
// good bytes end.
size_t PipelineStorage::Parse(const std::vector<uint8_t>& bytes, bool& header_valid,
                              std::vector<ShaderRecord>& shaders,
                              std::vector<TranslationRecord>& translations,
                              std::vector<PipelineRecord>& pipelines) {
  header_valid = bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kMagic, 4) == 0 &&
                 Get32(bytes.data() + 4) == kVersion && Get32(bytes.data() + 8) == kKeySize;
  if (!header_valid) return kHeaderSize;
  // Record ends are computed in 64 bits: a shader's 4 × n could wrap in 32.
  const uint64_t end = bytes.size();
  uint64_t offset = kHeaderSize;
  while (offset < end) {
    const uint8_t* record = bytes.data() + offset;
    const uint64_t left = end - offset;
    if (record[0] == kPipelineTag) {
      if (left < kPipelineRecordSize) break;
      pipelines.push_back(GetPipeline(record));
      offset += kPipelineRecordSize;
    } else if (record[0] == kTranslationTag) {
      if (left < kTranslationRecordSize || !ValidStage(record[1])) break;
      translations.push_back(GetTranslation(record));
      offset += kTranslationRecordSize;
    } else if (record[0] == kShaderTag) {
      // The length test comes first, so the stage byte is read only when it lies inside the
      // buffer.
      if (left < kShaderHeadSize || !ValidStage(record[1])) break;
      const uint64_t count = Get32(record + 2);
      const uint64_t size = kShaderHeadSize + 4 * count;
      // Tested before the resize below, so a damaged count cannot ask for more memory than the
      // file has bytes. A count of 3 needs 14 + 12 = 26 bytes.
      if (left < size) break;
      ShaderRecord shader{record[1], Get64(record + 6), {}};
      // The words keep the bytes of the file, as they stood in guest memory.
      shader.microcode.resize(count);
      if (count != 0) std::memcpy(shader.microcode.data(), record + kShaderHeadSize, 4 * count);
      shaders.push_back(std::move(shader));
      offset += size;
    } else {
      // An unknown tag gives no length to skip by, so everything after it is given up.
      break;
    }
  }
  return static_cast<size_t>(offset);
}

bool PipelineStorage::ReadAll(const std::filesystem::path& path, std::vector<ShaderRecord>& shaders,
                              std::vector<TranslationRecord>& translations,
                              std::vector<PipelineRecord>& pipelines) {
  bool header_valid = false;
  // A missing file reads as empty and thus has no valid header, giving false; a cut tail still
  // gives true with the whole records before it.
  Parse(ReadWholeFile(path), header_valid, shaders, translations, pipelines);
  return header_valid;
}

bool PipelineStorage::Open(const std::filesystem::path& path, std::vector<ShaderRecord>& shaders,
                           std::vector<TranslationRecord>& translations,
                           std::vector<PipelineRecord>& pipelines) {
  path_ = path;
  // Stays off until the file is known to be good or has been replaced, so an early return leaves
  // nothing queued for a bad file.
  storing_ = false;
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);

  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  // The lists may already hold the caller's records; only those added from this file get keys,
  // since a key means the record is on disk or queued.
  const size_t first_shader = shaders.size();
  const size_t first_translation = translations.size();
  const size_t first_pipeline = pipelines.size();
  bool header_valid = false;
  const size_t valid = Parse(bytes, header_valid, shaders, translations, pipelines);
  for (size_t i = first_shader; i < shaders.size(); ++i) {
    shader_keys_.insert(ShaderKey(shaders[i].stage, shaders[i].hash));
  }
  for (size_t i = first_translation; i < translations.size(); ++i) {
    const TranslationRecord& t = translations[i];
    translation_keys_.insert(TranslationKey(t.stage, t.hash, t.modification));
  }
  for (size_t i = first_pipeline; i < pipelines.size(); ++i) {
    pipeline_keys_.insert(PipelineKeyOf(pipelines[i]));
  }
  // Both tests are needed: for a 16-byte file with a foreign header Parse also returns 16, which
  // equals the size.
  if (header_valid && valid == bytes.size()) {
    storing_ = true;
    return true;
  }

  const std::string text = larkmoor::os::PathToUtf8(path);
  if (!bytes.empty()) {
    rex::LogInfo(
        rex::CoreLogCategory(), "[dudovu_z_orovorad] pipeline storage {}: {}", text,
        header_valid ? "a record cut short at the end, dropped" : "another version, started again");
  }
  // The repaired file goes through ".tmp" and a rename, so a failed write keeps every record
  // the old file had.
  const auto header = Header();
  std::string repaired(header.begin(), header.end());
  // Only the good records are carried over. With one translation and one pipeline before a cut
  // record, valid is 16 + 18 + 129 = 163, and 147 bytes follow the new header.
  if (header_valid && valid > kHeaderSize) {
    repaired.append(reinterpret_cast<const char*>(bytes.data()) + kHeaderSize, valid - kHeaderSize);
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  if (!larkmoor::os::ReplaceFileDurably(temporary, path, repaired)) {
    std::filesystem::remove(temporary, ignored);
    rex::LogWarn(rex::CoreLogCategory(), "[dudovu_z_orovorad] pipeline storage: cannot write {}",
                 text);
    return false;
  }
  storing_ = true;
  return true;
}

void PipelineStorage::AddShader(uint8_t stage, uint64_t hash, const uint32_t* microcode,
                                uint32_t dword_count) {
  // The storing test comes first so that no key is noted while storing is off; insert then both
  // looks up and marks the record, so a repeat before the next Flush is skipped too.
  if (!storing_ || !shader_keys_.insert(ShaderKey(stage, hash)).second) return;
  queue_.push_back(kShaderTag);
  queue_.push_back(stage);
  Put32(queue_, dword_count);
  Put64(queue_, hash);
  // The words keep their bytes as they stand in guest memory.
  const size_t at = queue_.size();
  queue_.resize(at + 4 * size_t(dword_count));
  if (dword_count != 0) std::memcpy(queue_.data() + at, microcode, 4 * size_t(dword_count));
}

void PipelineStorage::AddTranslation(uint8_t stage, uint64_t hash, uint64_t modification) {
  if (!storing_ || !translation_keys_.insert(TranslationKey(stage, hash, modification)).second) {
    return;
  }
  PutTranslation(queue_, {stage, hash, modification});
}

void PipelineStorage::AddPipeline(const PipelineRecord& record) {
  if (!storing_ || !pipeline_keys_.insert(PipelineKeyOf(record)).second) return;
  PipelineRecord cleared = record;
  cleared.ClearShaderSlots();
  PutPipeline(queue_, cleared);
}

void PipelineStorage::Flush() {
  if (queue_.empty()) return;
  std::ofstream out(path_, std::ios::binary | std::ios::app);
  if (out) out.write(reinterpret_cast<const char*>(queue_.data()), std::streamsize(queue_.size()));
  // Closing pushes out buffered bytes, so a full disk may show up only here; the test below
  // catches it.
  if (out) out.close();
  if (!out) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] pipeline storage: cannot append to {}; not stored any more",
                 larkmoor::os::PathToUtf8(path_));
    // A failed append may leave part of a record at the end. Appending more behind it would put
    // those records out of Parse's reach, so storing stops; the next Open trims the tail.
    storing_ = false;
  }
  // Emptied after a failure as well, so the lost records are not retried.
  queue_.clear();
}

}  // namespace dudovu_z_orovorad
