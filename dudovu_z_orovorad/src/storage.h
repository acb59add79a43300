#pragma once
// The pipeline storage: one append-only file per title ("XNPS") that remembers every guest
// shader, shader translation and game pipeline the renderer made, so that a later run (or the
// pipeline tools) can make them again ahead of the game.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace dudovu_z_orovorad {

// A guest shader as stored: its microcode words exactly as they stand in guest memory.
struct ShaderRecord {
  uint8_t stage = 0;  // 0 vertex, 1 pixel
  uint64_t hash = 0;
  std::vector<uint32_t> microcode;
  bool operator==(const ShaderRecord&) const = default;
};

// One translation of a guest shader, named by the shader and the modification that selects it.
struct TranslationRecord {
  uint8_t stage = 0;
  uint64_t hash = 0;
  uint64_t modification = 0;
  bool operator==(const TranslationRecord&) const = default;
};

// A game pipeline: the two shaders it was made from and its pipeline key with the two host
// shader slots (record bytes 32 to 47) zero. Held as its 128 file bytes.
struct PipelineRecord {
  static constexpr size_t kSize = 128;
  static constexpr size_t kKeyOffset = 32;
  static constexpr size_t kShaderSlotsBegin = 32;
  static constexpr size_t kShaderSlotsEnd = 48;
  std::array<uint8_t, kSize> bytes{};

  uint64_t vertex_hash() const { return Word(0); }
  uint64_t vertex_modification() const { return Word(8); }
  uint64_t pixel_hash() const { return Word(16); }  // 0: no pixel shader
  uint64_t pixel_modification() const { return Word(24); }
  void set_vertex(uint64_t hash, uint64_t modification) {
    SetWord(0, hash);
    SetWord(8, modification);
  }
  void set_pixel(uint64_t hash, uint64_t modification) {
    SetWord(16, hash);
    SetWord(24, modification);
  }
  // Zeroes the bytes that hold host shader handles in a live key.
  void ClearShaderSlots();
  bool operator==(const PipelineRecord&) const = default;

 private:
  uint64_t Word(size_t offset) const;
  void SetWord(size_t offset, uint64_t value);
};

class PipelineStorage {
 public:
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kKeySize = 96;
  static constexpr size_t kHeaderSize = 16;

  // Opens the storage at `path` for storing, appending what it holds to the three lists; a
  // missing, cut or foreign file is written again first. True when storing is on afterwards.
  bool Open(const std::filesystem::path& path, std::vector<ShaderRecord>& shaders,
            std::vector<TranslationRecord>& translations, std::vector<PipelineRecord>& pipelines);

  // Each queues its record unless storing is off or the record is stored already.
  void AddShader(uint8_t stage, uint64_t hash, const uint32_t* microcode, uint32_t dword_count);
  void AddTranslation(uint8_t stage, uint64_t hash, uint64_t modification);
  void AddPipeline(const PipelineRecord& record);

  // Appends what was queued since the last call in one write; a failed append ends storing.
  void Flush();

  bool storing() const { return storing_; }
  const std::filesystem::path& path() const { return path_; }

  // Reads a storage without opening it for storing; true when its header is valid.
  static bool ReadAll(const std::filesystem::path& path, std::vector<ShaderRecord>& shaders,
                      std::vector<TranslationRecord>& translations,
                      std::vector<PipelineRecord>& pipelines);
  // Reads the records of a storage's bytes; returns the length of the valid part (16 when the
  // header is invalid or no record is whole).
  static size_t Parse(const std::vector<uint8_t>& bytes, bool& header_valid,
                      std::vector<ShaderRecord>& shaders,
                      std::vector<TranslationRecord>& translations,
                      std::vector<PipelineRecord>& pipelines);
  // The 16 bytes of a storage header.
  static std::array<uint8_t, kHeaderSize> Header();

  static uint64_t ShaderKey(uint8_t stage, uint64_t hash);
  static uint64_t TranslationKey(uint8_t stage, uint64_t hash, uint64_t modification);
  static uint64_t PipelineKeyOf(const PipelineRecord& record);

 private:
  std::filesystem::path path_;
  bool storing_ = false;
  std::vector<uint8_t> queue_;
  std::unordered_set<uint64_t> shader_keys_;
  std::unordered_set<uint64_t> translation_keys_;
  std::unordered_set<uint64_t> pipeline_keys_;
};

// The whole file as raw bytes; empty when it cannot be opened.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

// Little-endian fields of the pipeline files, written and read byte by byte.
namespace file_bytes {
void Put16(std::vector<uint8_t>& out, uint16_t value);
void Put32(std::vector<uint8_t>& out, uint32_t value);
void Put64(std::vector<uint8_t>& out, uint64_t value);
uint16_t Get16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);
uint64_t Get64(const uint8_t* p);
// The T and P records, shared by the storage and the pipeline list.
void PutTranslation(std::vector<uint8_t>& out, const TranslationRecord& record);
void PutPipeline(std::vector<uint8_t>& out, const PipelineRecord& record);
TranslationRecord GetTranslation(const uint8_t* record);  // at the tag
PipelineRecord GetPipeline(const uint8_t* record);        // at the tag; shader slots zeroed
inline constexpr uint8_t kShaderTag = 'S';
inline constexpr uint8_t kTranslationTag = 'T';
inline constexpr uint8_t kPipelineTag = 'P';
inline constexpr size_t kTranslationRecordSize = 18;
inline constexpr size_t kPipelineRecordSize = 129;
}  // namespace file_bytes

}  // namespace dudovu_z_orovorad
