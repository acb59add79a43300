#pragma once
// The pipeline list ("XNPL"): ships beside the programs and names the shaders, translations and
// pipelines a title needs, each shader by where its microcode lies in the title's own files and
// the field patches that turn that microcode into the one the title ran.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dudovu_z_orovorad/src/storage.h"

namespace dudovu_z_orovorad {

class GameShaders;

struct RebuildStats {
  uint32_t rebuilt = 0;
  uint32_t not_found = 0;
  uint32_t other_hash = 0;
  uint32_t translations = 0;
  uint32_t pipelines = 0;
};

struct PipelineList {
  static constexpr uint32_t kVersion = 2;
  static constexpr size_t kHeaderSize = 32;

  // New values for some fields of one microcode instruction.
  struct Patch {
    uint8_t kind = 0;              // 0 a vertex fetch instruction, 1 an ALU instruction
    uint16_t index = 0;            // instruction index, 15 bits
    uint32_t mask = 0;             // fields patched
    std::vector<uint32_t> values;  // one per patched field, lowest field first
    bool operator==(const Patch&) const = default;
  };
  struct Shader {
    uint8_t stage = 0;
    uint32_t dword_count = 0;
    uint64_t hash = 0;
    uint64_t source_key = 0;
    std::vector<Patch> patches;
    bool operator==(const Shader&) const = default;
  };

  uint32_t title_id = 0;
  std::vector<Shader> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;

  // The fields of a patch's mask that carry a value: the lowest 14 bits for kind 0, the lowest
  // 29 for kind 1.
  static uint32_t ValueMask(uint8_t kind, uint32_t mask);

  // The file's bytes; false (with nothing built) when a patch would not read back as it is:
  // values that do not match its mask, an index that needs bit 15, or an unknown kind.
  static bool Serialize(const PipelineList& list, std::vector<uint8_t>& bytes);
  // Writes the file through ".tmp" and a rename; true when the file is in place.
  static bool Write(const PipelineList& list, const std::filesystem::path& path);
  // Appends the file's records to `list`; on false `reason` says why ("missing", "not a
  // pipeline list", "made for another DudovuZOrovorad version", "damaged").
  static bool Read(PipelineList& list, const std::filesystem::path& path, std::string& reason);
  static bool ReadBytes(PipelineList& list, const std::vector<uint8_t>& bytes, std::string& reason);

  // Rebuilds the listed shaders from the game's containers and appends those whose hash
  // matches, with the translations and pipelines whose shaders were all rebuilt.
  static void Rebuild(const PipelineList& list, GameShaders& game_shaders,
                      std::vector<ShaderRecord>& shaders,
                      std::vector<TranslationRecord>& translations,
                      std::vector<PipelineRecord>& pipelines, RebuildStats& stats);
};

struct MakeListStats {
  uint32_t storages = 0;
  uint32_t shaders = 0;
  uint32_t pixel_found = 0;
  uint32_t vertex_found = 0;
  uint32_t vertex_export_linked = 0;
  uint32_t not_found = 0;
  uint32_t beyond_layout = 0;
  uint32_t translations = 0;
  uint32_t pipelines = 0;
  uint32_t translations_left_out = 0;
  uint32_t pipelines_left_out = 0;
};

// Builds a list from pipeline storages: each stored shader is named by a container tail of the
// game's files and, for vertex shaders, the fetch and export fields that differ from it. False
// when a storage cannot be read.
bool MakePipelineList(GameShaders& game_shaders, uint32_t title_id,
                      const std::vector<std::filesystem::path>& storages, PipelineList& list,
                      MakeListStats& stats);

// The vertex fetch and ALU instruction indices of a shader's exec clauses, ascending.
void ClassifyInstructions(const uint32_t* words, uint32_t dword_count,
                          std::vector<uint32_t>& vertex_fetches, std::vector<uint32_t>& alus);

// Changes the fields the patches name in the words of a tail (words as they stand in memory).
void ApplyPatches(uint32_t* words, uint32_t dword_count,
                  const std::vector<PipelineList::Patch>& patches);

// A patchable field of an instruction: in word `word`, `width` bits from `first_bit` of the
// big-endian value.
struct InstructionField {
  uint8_t word;
  uint8_t first_bit;
  uint8_t width;
  uint32_t mask() const { return width >= 32 ? ~0u : ((1u << width) - 1) << first_bit; }
};
extern const InstructionField VertexFetchFields[14];
extern const InstructionField AluInstructionFields[29];

struct Profile;

// Every compiled shader found in the title's own files, looked up by stage, dword count and the
// hash of a container's last words (its source key).
class GameShaders {
 public:
  struct Container {
    uint8_t stage = 0;                // 0 vertex, 1 pixel
    std::vector<uint32_t> microcode;  // copied byte for byte: big-endian values as stored
  };

  // Loads the profile's shader files under `data_folder` (chunk-compressed ones decompressed)
  // and the buffers of its archive reader; true when some container is known afterwards.
  bool Load(const std::filesystem::path& data_folder, const Profile& profile);
  // Finds the containers in a buffer; returns how many matched, known ones included.
  size_t Scan(const uint8_t* bytes, size_t size);
  // The tail of `dword_count` words whose hash is `source_key`, of a container of `stage`.
  const uint32_t* Find(uint8_t stage, uint32_t dword_count, uint64_t source_key);
  // The tails of `dword_count` words of every container of `stage` that long, in order.
  std::vector<const uint32_t*> Candidates(uint8_t stage, uint32_t dword_count) const;

  const std::vector<Container>& containers() const { return containers_; }

  // The contents of a "CHNK" sequence: each chunk's raw DEFLATE data decompressed into its
  // place. False when a header or stream is bad or nothing was decompressed.
  static bool DecompressChunks(const std::vector<uint8_t>& file, std::vector<uint8_t>& output);

 private:
  std::vector<Container> containers_;
  std::unordered_set<uint64_t> seen_;
  // (stage << 32 | dword count) -> source key -> tail; built on demand, dropped on growth.
  std::unordered_map<uint64_t, std::unordered_map<uint64_t, const uint32_t*>> index_;
};

}  // namespace dudovu_z_orovorad
