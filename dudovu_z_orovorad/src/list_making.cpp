// Making a pipeline list from storages and rebuilding its shaders (see pipeline_list.h).
#include <algorithm>
#include <bit>
#include <unordered_set>

#include <xxhash.h>

#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "platform/os/path_text.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

// Each entry is a word of the instruction, a first bit and a width: {0, 20, 5} is bits 20 to 24 of
// word 0. Together the entries cover just the bits that kFetchFixed leaves clear. A patch names a
// field by its position here, so reordering or inserting entries changes the meaning of patches
// already made.
const InstructionField VertexFetchFields[14] = {
    {0, 20, 5}, {0, 25, 2}, {0, 27, 3}, {1, 0, 12}, {1, 12, 1}, {1, 13, 1}, {1, 14, 1},
    {1, 15, 1}, {1, 16, 6}, {1, 24, 6}, {1, 30, 1}, {2, 0, 8},  {2, 8, 23}, {0, 12, 6}};

// These 29 fields cover all 96 bits of an instruction without overlap, so a difference between two
// ALU instructions can be expressed as a patch whatever bits it touches.
const InstructionField AluInstructionFields[29] = {
    {0, 0, 6},  {0, 6, 1},  {0, 7, 1},  {0, 8, 6},  {0, 14, 1}, {0, 15, 1}, {0, 16, 4}, {0, 20, 4},
    {0, 24, 1}, {0, 25, 1}, {0, 26, 6}, {1, 0, 8},  {1, 8, 8},  {1, 16, 8}, {1, 24, 1}, {1, 25, 1},
    {1, 26, 1}, {1, 27, 1}, {1, 28, 1}, {1, 29, 1}, {1, 30, 1}, {1, 31, 1}, {2, 0, 8},  {2, 8, 8},
    {2, 16, 8}, {2, 24, 5}, {2, 29, 1}, {2, 30, 1}, {2, 31, 1}};

namespace {

// The fixed bits of a vertex fetch's three words.
constexpr uint32_t kFetchFixed[3] = {0xC00C0FFF, 0x80C00000, 0x80000000};

// Microcode words hold the guest's big-endian bytes; fields are bits of the big-endian value.
uint32_t Value(uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    // Swaps the four bytes, so on a little-endian host a stored 0x12345678 is read as 0x78563412.
    return ((word & 0xFF) << 24) | ((word & 0xFF00) << 8) | ((word >> 8) & 0xFF00) | (word >> 24);
  } else {
    return word;
  }
}
uint32_t Word(uint32_t value) { return Value(value); }  // the swap is its own inverse

uint32_t Field(uint32_t value, const InstructionField& field) {
  return (value & field.mask()) >> field.first_bit;
}

const InstructionField* FieldTable(uint8_t kind, size_t& count) {
  count = kind == 1 ? 29 : 14;
  return kind == 1 ? AluInstructionFields : VertexFetchFields;
}

// Hashes the words in their stored guest byte order, not after Value(); hashing swapped words
// would give different keys on a little-endian host.
uint64_t HashWords(const uint32_t* words, uint32_t count) {
  return XXH3_64bits(words, 4 * size_t(count));
}

// A patch of `kind` for instruction m holding the fields in which `stored` differs from
// `candidate`, with the stored values; none when they agree.
bool DiffPatch(uint8_t kind, uint32_t m, const uint32_t* candidate, const uint32_t* stored,
               PipelineList::Patch& patch) {
  size_t count = 0;
  const InstructionField* table = FieldTable(kind, count);
  patch = {kind, static_cast<uint16_t>(m), 0, {}};
  for (size_t f = 0; f < count; ++f) {
    const uint32_t a = Field(Value(candidate[3 * m + table[f].word]), table[f]);
    const uint32_t b = Field(Value(stored[3 * m + table[f].word]), table[f]);
    if (a == b) continue;
    patch.mask |= 1u << f;
    // Values go in ascending field order without gaps, one per set mask bit, which is the order
    // ApplyPatches reads them back in.
    patch.values.push_back(b);
  }
  return patch.mask != 0;
}

struct VertexMatch {
  bool found = false;
  // Set when a candidate agreed on all words outside the fetches and exports, but a fetch differed
  // in bits that no field covers.
  bool beyond_layout = false;
  uint64_t source_key = 0;
  std::vector<PipelineList::Patch> patches;
};

// Looks among the game's vertex shaders of the same length for one that patches can turn into the
// stored shader. A candidate may differ from it in vertex fetches and exporting ALU instructions,
// nowhere else. Of those that fit, the one needing the fewest changed fields wins.
VertexMatch SearchVertexShader(const GameShaders& game_shaders, const ShaderRecord& shader) {
  VertexMatch best;
  const uint32_t n = static_cast<uint32_t>(shader.microcode.size());
  const uint32_t* s = shader.microcode.data();
  std::vector<uint32_t> fetches, alus;
  ClassifyInstructions(s, n, fetches, alus);
  std::vector<uint8_t> covered(n);
  size_t best_cost = SIZE_MAX;
  std::vector<uint32_t> patched;
  for (const uint32_t* g : game_shaders.Candidates(0, n)) {
    std::fill(covered.begin(), covered.end(), uint8_t{0});
    for (uint32_t m : fetches) {
      for (uint32_t w = 3 * m; w < 3 * m + 3 && w < n; ++w) covered[w] = 1;
    }
    std::vector<uint32_t> exports;
    for (uint32_t m : alus) {
      if (3 * uint64_t(m) + 2 >= n) continue;
      // Bit 15 of the first word marks an export. It is tested on both sides, so an instruction
      // that is an export in just one of them may still be patched.
      if (((Value(s[3 * m]) | Value(g[3 * m])) & 0x8000) == 0) continue;
      exports.push_back(m);
      covered[3 * m] = covered[3 * m + 1] = covered[3 * m + 2] = 1;
    }
    bool fails = false;
    for (uint32_t w = 0; w < n && !fails; ++w) fails = !covered[w] && g[w] != s[w];
    if (fails) continue;
    std::vector<PipelineList::Patch> patches;
    for (uint32_t m : fetches) {
      if (3 * uint64_t(m) + 2 >= n) continue;
      for (uint32_t w = 0; w < 3 && !fails; ++w) {
        fails = ((Value(g[3 * m + w]) ^ Value(s[3 * m + w])) & kFetchFixed[w]) != 0;
      }
      if (fails) break;
      PipelineList::Patch patch;
      if (DiffPatch(0, m, g, s, patch)) patches.push_back(std::move(patch));
    }
    if (fails) {
      best.beyond_layout = true;
      continue;
    }
    for (uint32_t m : exports) {
      PipelineList::Patch patch;
      if (DiffPatch(1, m, g, s, patch)) patches.push_back(std::move(patch));
    }
    patched.assign(g, g + n);
    ApplyPatches(patched.data(), n, patches);
    // A candidate counts only if applying the patches gives exactly the stored hash, the same test
    // Rebuild makes later.
    if (HashWords(patched.data(), n) != shader.hash) continue;
    size_t cost = 0;
    for (const auto& patch : patches) cost += patch.values.size();
    // The cost is the number of patched fields. The strict comparison keeps the first of equally
    // cheap candidates, and a cost of 0 ends the search since nothing can beat it.
    if (cost < best_cost) {
      best_cost = cost;
      best.found = true;
      best.source_key = HashWords(g, n);
      best.patches = std::move(patches);
      if (cost == 0) break;
    }
  }
  return best;
}

}  // namespace

// Walks the control flow at the start of the microcode, where three words hold two 48-bit
// instructions, and sorts the instructions run by exec clauses into vertex fetches and ALU
// operations. Indices count three-word instructions. The results are added to the two vectors,
// which are not cleared first.
void ClassifyInstructions(const uint32_t* words, uint32_t dword_count,
                          std::vector<uint32_t>& vertex_fetches, std::vector<uint32_t>& alus) {
  const uint64_t n = dword_count;
  uint64_t limit = n;
  const auto handle = [&](uint32_t low, uint32_t high) {
    const uint32_t opcode = (high >> 12) & 0xF;
    const bool exec = (opcode >= 1 && opcode <= 6) || opcode == 13 || opcode == 14;
    if (!exec) return;
    const uint32_t address = low & 0xFFF;
    const uint32_t count = (low >> 12) & 0x7;
    if (count == 0) return;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t m = uint64_t(address) + i;
      if (3 * m + 2 >= n) continue;
      // From bit 16 on, each instruction has two bits, the lower of which tells fetch from ALU:
      // instruction 2 of a clause is tested at bit 20.
      if (low & (1u << (16 + 2 * i))) {
        if ((Value(words[3 * m]) & 0x1F) == 0) vertex_fetches.push_back(uint32_t(m));
      } else {
        alus.push_back(uint32_t(m));
      }
    }
    // The lowest clause address ends the control flow: a clause at instruction 2 sets the limit to
    // word 6, so the loop reads just the groups at words 0 and 3. Without this, instructions would
    // be decoded as control flow.
    limit = std::min<uint64_t>(limit, 3 * uint64_t(address));
  };
  for (uint64_t b = 0; b + 3 <= limit; b += 3) {
    const uint32_t w0 = Value(words[b]);
    const uint32_t w1 = Value(words[b + 1]);
    const uint32_t w2 = Value(words[b + 2]);
    handle(w0, w1 & 0xFFFF);
    // The second instruction of the group straddles two words: its low 32 bits are the upper half
    // of w1 and, above that, the lower half of w2.
    handle((w2 << 16) | (w1 >> 16), w2 >> 16);
  }
  // Clauses may cover the same instruction; unique lists keep it from getting two patches.
  for (auto* list : {&vertex_fetches, &alus}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
}

void ApplyPatches(uint32_t* words, uint32_t dword_count,
                  const std::vector<PipelineList::Patch>& patches) {
  for (const PipelineList::Patch& patch : patches) {
    size_t count = 0;
    const InstructionField* table = FieldTable(patch.kind, count);
    size_t j = 0;
    for (size_t f = 0; f < count; ++f) {
      if ((patch.mask & (1u << f)) == 0) continue;
      const uint64_t w = 3 * uint64_t(patch.index) + table[f].word;
      if (j >= patch.values.size() || w >= dword_count) continue;
      const uint32_t mask = table[f].mask();
      const uint32_t value = Value(words[w]);
      // Replaces the field and leaves the other bits: for {0, 20, 5} and value 3, bits 20 to 24
      // are cleared and 0x300000 is put in. Bits of a value too wide for the field are masked off.
      words[w] = Word((value & ~mask) | ((patch.values[j] << table[f].first_bit) & mask));
      ++j;
    }
  }
}

// Returns false at the first storage that cannot be read, with no shaders, translations or
// pipelines in the list. Shaders are settled first because translations and pipelines are kept by
// whether their shaders made it into `listed`.
bool MakePipelineList(GameShaders& game_shaders, uint32_t title_id,
                      const std::vector<std::filesystem::path>& storages, PipelineList& list,
                      MakeListStats& stats) {
  list = PipelineList{};
  list.title_id = title_id;
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  for (const auto& path : storages) {
    if (!PipelineStorage::ReadAll(path, shaders, translations, pipelines)) {
      rex::LogError(rex::CoreLogCategory(),
                    "[dudovu_z_orovorad] pipeline list: {} is missing or of another version",
                    larkmoor::os::PathToUtf8(path));
      return false;
    }
    ++stats.storages;
  }

  std::unordered_set<uint64_t> met, listed;
  for (const ShaderRecord& shader : shaders) {
    const uint64_t key = PipelineStorage::ShaderKey(shader.stage, shader.hash);
    if (!met.insert(key).second) continue;
    ++stats.shaders;
    const uint32_t n = static_cast<uint32_t>(shader.microcode.size());
    // The source key starts as the shader's own hash and the patches empty, which is what an
    // unpatched pixel shader needs; a vertex match replaces both.
    PipelineList::Shader entry{shader.stage, n, shader.hash, shader.hash, {}};
    bool found = false;
    if (shader.stage == 1) {
      found = game_shaders.Find(1, n, shader.hash) != nullptr;
      if (found) ++stats.pixel_found;
    } else {
      VertexMatch match = SearchVertexShader(game_shaders, shader);
      found = match.found;
      if (found) {
        ++stats.vertex_found;
        if (std::any_of(match.patches.begin(), match.patches.end(),
                        [](const PipelineList::Patch& p) { return p.kind == 1; })) {
          ++stats.vertex_export_linked;
        }
        entry.source_key = match.source_key;
        entry.patches = std::move(match.patches);
      } else if (match.beyond_layout) {
        ++stats.beyond_layout;
      }
    }
    if (!found) {
      ++stats.not_found;
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] pipeline list: {} shader {:016X} ({} dwords) left out: {}",
                   shader.stage == 1 ? "pixel" : "vertex", shader.hash, n,
                   "not in the game's shader files");
      continue;
    }
    listed.insert(key);
    list.shaders.push_back(std::move(entry));
  }

  std::unordered_set<uint64_t> met_translations;
  for (const TranslationRecord& t : translations) {
    if (!met_translations.insert(PipelineStorage::TranslationKey(t.stage, t.hash, t.modification))
             .second) {
      continue;
    }
    if (listed.count(PipelineStorage::ShaderKey(t.stage, t.hash))) {
      list.translations.push_back(t);
    } else {
      ++stats.translations_left_out;
    }
  }
  std::unordered_set<uint64_t> met_pipelines;
  for (const PipelineRecord& p : pipelines) {
    if (!met_pipelines.insert(XXH3_64bits(p.bytes.data(), p.bytes.size())).second) continue;
    const bool vertex = listed.count(PipelineStorage::ShaderKey(0, p.vertex_hash())) != 0;
    const bool pixel =
        p.pixel_hash() == 0 || listed.count(PipelineStorage::ShaderKey(1, p.pixel_hash())) != 0;
    if (vertex && pixel) {
      list.pipelines.push_back(p);
    } else {
      ++stats.pipelines_left_out;
    }
  }
  stats.translations = static_cast<uint32_t>(list.translations.size());
  stats.pipelines = static_cast<uint32_t>(list.pipelines.size());
  return true;
}

// Appends to the three output vectors without clearing them. Shaders come first, since
// translations and pipelines are dropped when a shader they name was not rebuilt here, for example
// when the game's files lack its source.
void PipelineList::Rebuild(const PipelineList& list, GameShaders& game_shaders,
                           std::vector<ShaderRecord>& shaders,
                           std::vector<TranslationRecord>& translations,
                           std::vector<PipelineRecord>& pipelines, RebuildStats& stats) {
  std::unordered_set<uint64_t> rebuilt;
  for (const Shader& shader : list.shaders) {
    const uint32_t* tail = game_shaders.Find(shader.stage, shader.dword_count, shader.source_key);
    if (tail == nullptr) {
      ++stats.not_found;
      continue;
    }
    // Patches go into a copy, so the game's words stay as they are for other entries with the same
    // source.
    std::vector<uint32_t> words(tail, tail + shader.dword_count);
    ApplyPatches(words.data(), shader.dword_count, shader.patches);
    if (HashWords(words.data(), shader.dword_count) != shader.hash) {
      ++stats.other_hash;
      continue;
    }
    rebuilt.insert(PipelineStorage::ShaderKey(shader.stage, shader.hash));
    shaders.push_back({shader.stage, shader.hash, std::move(words)});
    ++stats.rebuilt;
  }
  for (const TranslationRecord& t : list.translations) {
    if (!rebuilt.count(PipelineStorage::ShaderKey(t.stage, t.hash))) continue;
    translations.push_back(t);
    ++stats.translations;
  }
  for (const PipelineRecord& p : list.pipelines) {
    if (!rebuilt.count(PipelineStorage::ShaderKey(0, p.vertex_hash()))) continue;
    if (p.pixel_hash() != 0 && !rebuilt.count(PipelineStorage::ShaderKey(1, p.pixel_hash()))) {
      continue;
    }
    pipelines.push_back(p);
    ++stats.pipelines;
  }
}

}  // namespace dudovu_z_orovorad
