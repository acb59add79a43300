/*
 * Saves and loads a list of shaders, translations and pipelines as one binary file: a fixed-size
 * header, then records that each start with a tag byte. Serialize writes the newest form, while
 * ReadBytes also accepts version 1, whose shader patches are laid out differently. Write and Read
 * only add the file handling around these two. No record stores its length, so the reader derives
 * it from the tag and, for shaders, from the patch masks.
 */
#include "dudovu_z_orovorad/src/pipeline_list.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/os/atomic_file.h"

namespace dudovu_z_orovorad {

using namespace file_bytes;

namespace {

constexpr uint8_t kMagic[4] = {'X', 'N', 'P', 'L'};
// Tag 1, stage 1, dword count 4, hash 8, source key 8 and patch count 2 bytes.
constexpr size_t kShaderHeadSize = 24;

}  // namespace

// Keeps the mask bits that have a value stored: the low 29 for kind 1, the low 14 otherwise. For
// kind 0, mask 0xC005 leaves 0x0005, so two values follow. Writer and reader must agree on this,
// as the number of values is not stored.
uint32_t PipelineList::ValueMask(uint8_t kind, uint32_t mask) {
  return mask & (kind == 1 ? 0x1FFFFFFFu : 0x3FFFu);
}

// Builds into a separate buffer, so `bytes` is unchanged when a patch or count does not fit the
// format.
bool PipelineList::Serialize(const PipelineList& list, std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put32(out, kVersion);
  Put32(out, PipelineStorage::kVersion);
  Put32(out, PipelineStorage::kKeySize);
  Put32(out, list.title_id);
  // Pads the 20 bytes written so far with zeros up to the first record.
  out.resize(kHeaderSize, 0);
  for (const Shader& shader : list.shaders) {
    if (shader.patches.size() > 0xFFFF) return false;
    out.push_back(kShaderTag);
    out.push_back(shader.stage);
    Put32(out, shader.dword_count);
    Put64(out, shader.hash);
    Put64(out, shader.source_key);
    Put16(out, static_cast<uint16_t>(shader.patches.size()));
    for (const Patch& patch : shader.patches) {
      // The index has 15 bits because the top bit of its word holds the kind: index 5 of kind 1 is
      // written as 0x8005. A wrong number of values would shift everything the reader takes after
      // it.
      if (patch.kind > 1 || patch.index > 0x7FFF ||
          patch.values.size() != size_t(std::popcount(ValueMask(patch.kind, patch.mask)))) {
        return false;
      }
      Put16(out, static_cast<uint16_t>(patch.index | (patch.kind == 1 ? 0x8000u : 0u)));
      Put32(out, patch.mask);
      for (uint32_t value : patch.values) Put32(out, value);
    }
  }
  for (const TranslationRecord& translation : list.translations) PutTranslation(out, translation);
  for (const PipelineRecord& pipeline : list.pipelines) PutPipeline(out, pipeline);
  bytes = std::move(out);
  return true;
}

// The list is serialised before the disk is touched, so one that cannot be stored leaves the
// existing file alone. The temporary file sits in the same directory as the target.
bool PipelineList::Write(const PipelineList& list, const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (!Serialize(list, bytes)) return false;
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return larkmoor::os::ReplaceFileDurably(
      temporary, path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool PipelineList::Read(PipelineList& list, const std::filesystem::path& path,
                        std::string& reason) {
  std::error_code error;
  std::ifstream in(path, std::ios::binary);
  // Opening a directory as a stream can succeed on some platforms, hence the separate check.
  if (!in || std::filesystem::is_directory(path, error)) {
    reason = "missing";
    return false;
  }
  std::vector<uint8_t> bytes;
  char buffer[1 << 16];
  // The last, short read fails but still delivers bytes, which `gcount` catches: 70000 bytes
  // arrive as 65536 and then 4464.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  return ReadBytes(list, bytes, reason);
}

// Appends to `list` without clearing it, and entries read before a failure stay in it. `reason` is
// set only when the result is false.
bool PipelineList::ReadBytes(PipelineList& list, const std::vector<uint8_t>& bytes,
                             std::string& reason) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    reason = "not a pipeline list";
    return false;
  }
  const uint32_t version = Get32(bytes.data() + 4);
  if ((version != 1 && version != 2) || Get32(bytes.data() + 8) != PipelineStorage::kVersion ||
      Get32(bytes.data() + 12) != PipelineStorage::kKeySize) {
    reason = "made for another DudovuZOrovorad version";
    return false;
  }
  list.title_id = Get32(bytes.data() + 16);
  const uint8_t* data = bytes.data();
  const uint64_t end = bytes.size();
  uint64_t offset = kHeaderSize;
  while (offset < end) {
    const uint64_t left = end - offset;
    const uint8_t tag = data[offset];
    if (tag == kShaderTag) {
      // A file that ends inside a record still counts as read: the whole records before the cut
      // are kept and the partial one is dropped.
      if (left < kShaderHeadSize) return true;
      const uint8_t* head = data + offset;
      Shader shader{head[1], Get32(head + 2), Get64(head + 6), Get64(head + 14), {}};
      const uint16_t patch_count = Get16(head + 22);
      uint64_t at = offset + kShaderHeadSize;
      for (uint16_t i = 0; i < patch_count; ++i) {
        Patch patch;
        // Version 2 has a 2-byte word and a 4-byte mask, version 1 a 2-byte index and a 2-byte
        // mask without a kind.
        const uint64_t patch_head = version == 2 ? 6 : 4;
        if (end - at < patch_head) return true;
        if (version == 2) {
          const uint16_t word = Get16(data + at);
          patch.kind = (word & 0x8000) ? 1 : 0;
          patch.index = word & 0x7FFF;
          patch.mask = Get32(data + at + 2);
        } else {
          patch.index = Get16(data + at);
          patch.mask = Get16(data + at + 2);
        }
        at += patch_head;
        const uint64_t count = std::popcount(ValueMask(patch.kind, patch.mask));
        // `at` never passes `end`, so this subtraction cannot wrap around.
        if (end - at < 4 * count) return true;
        for (uint64_t v = 0; v < count; ++v) patch.values.push_back(Get32(data + at + 4 * v));
        at += 4 * count;
        shader.patches.push_back(std::move(patch));
      }
      // Added only once all its patches are read, so a cut-off shader never enters the list.
      list.shaders.push_back(std::move(shader));
      offset = at;
    } else if (tag == kTranslationTag) {
      if (left < kTranslationRecordSize) return true;
      list.translations.push_back(GetTranslation(data + offset));
      offset += kTranslationRecordSize;
    } else if (tag == kPipelineTag) {
      if (left < kPipelineRecordSize) return true;
      list.pipelines.push_back(GetPipeline(data + offset));
      offset += kPipelineRecordSize;
    } else {
      // The length of an unknown record cannot be told, so there is no way to skip to the next
      // one.
      reason = "damaged";
      return false;
    }
  }
  return true;
}

}  // namespace dudovu_z_orovorad
