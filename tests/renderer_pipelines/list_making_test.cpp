// Making a pipeline list from storages and rebuilding its shaders from the game's containers.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "platform/os/path_text.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::Bytes;
using pipelines_test::LogCapture;
using pipelines_test::TestFolder;

// Microcode as big-endian values; Memory() gives the words as guest memory holds them.
using Values = std::vector<uint32_t>;

std::vector<uint32_t> Memory(const Values& values) {
  std::vector<uint32_t> words(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // The most significant byte goes first and the four are copied as they stand, so memory looks
    // the same on every host: 0x00012001 becomes the bytes 00 01 20 01, which a little-endian host
    // reads as 0x01200100.
    const uint8_t bytes[4] = {uint8_t(values[i] >> 24), uint8_t(values[i] >> 16),
                              uint8_t(values[i] >> 8), uint8_t(values[i])};
    std::memcpy(&words[i], bytes, 4);
  }
  return words;
}

// Covers the guest-order bytes, not the values. The tests compare it with a stored shader's hash
// and with a container's source key, so it must see the same bytes as the storage gets.
uint64_t Hash(const Values& values) {
  const auto words = Memory(values);
  return XXH3_64bits(words.data(), 4 * words.size());
}

// A vertex shader of nine words: one exec clause at address 1 running a vertex fetch
// (instruction 1, words 3 to 5) and an ALU instruction that exports (instruction 2, 6 to 8).
struct Vertex {
  // Stride sits in the low bits of word 5 and offset from bit 8. Word 3 holds the fetch opcode in
  // its low bits and the fetch constant index from bit 20. Bit 15 of alu0 marks an export, so the
  // default shader exports.
  uint32_t stride = 4, offset = 0, fetch_word0 = 0x00100000, alu0 = 0x00008000, alu2 = 0x11;
  // Nothing is masked here: stride 0x20 with offset 0x40 gives 0x4020 in word 5, but a stride
  // above 0xFF would run into the offset.
  Values Words() const {
    return {0x00012001, 0x00001000, 0,   fetch_word0, 0x00010000, stride | (offset << 8),
            alu0,       0x00000000, alu2};
  }
};

// Builds a container in memory: three big-endian words, the third being the microcode's size in
// bytes, then the microcode from byte 12. The tests pair 0x102A0001 with stage 0 and 0x102A0000
// with stage 1.
void AddContainer(GameShaders& shaders, uint32_t magic, const Values& values) {
  Bytes buffer;
  const auto put = [&](uint32_t v) {
    // The shift is signed because the loop ends when it goes from 0 to -8.
    for (int s = 24; s >= 0; s -= 8) buffer.push_back(uint8_t(v >> s));
  };
  put(magic);
  put(12);
  put(uint32_t(4 * values.size()));
  for (uint32_t v : values) put(v);
  shaders.Scan(buffer.data(), buffer.size());
}

void Store(const std::filesystem::path& path,
           const std::vector<std::pair<uint8_t, Values>>& shaders,
           const std::vector<TranslationRecord>& translations = {},
           const std::vector<PipelineRecord>& pipelines = {}) {
  PipelineStorage storage;
  std::vector<ShaderRecord> s;
  std::vector<TranslationRecord> t;
  std::vector<PipelineRecord> p;
  // Open creates the file if there is none. A failure here returns from this helper only; the
  // calling test runs on.
  ASSERT_TRUE(storage.Open(path, s, t, p));
  for (const auto& [stage, values] : shaders) {
    const auto words = Memory(values);
    // The length is in words, while the hash covers four bytes for each of them.
    storage.AddShader(stage, Hash(values), words.data(), uint32_t(words.size()));
  }
  for (const auto& translation : translations) {
    storage.AddTranslation(translation.stage, translation.hash, translation.modification);
  }
  for (const auto& pipeline : pipelines) storage.AddPipeline(pipeline);
  storage.Flush();
}

TEST(ClassifyInstructions, ExecClausesNameFetchesAndAlus) {
  std::vector<uint32_t> fetches, alus;
  const auto words = Memory(Vertex{}.Words());
  // Instruction n takes words 3n to 3n + 2, so these nine words hold the clause and instructions 1
  // and 2.
  ClassifyInstructions(words.data(), 9, fetches, alus);
  EXPECT_EQ(fetches, std::vector<uint32_t>{1});
  EXPECT_EQ(alus, std::vector<uint32_t>{2});
  // A texture fetch (opcode 1) is neither; a clause running past the words is cut.
  Values texture = Vertex{}.Words();
  texture[3] |= 1;
  const auto texture_words = Memory(texture);
  // Emptied so that the checks below see only what the second call names.
  fetches.clear();
  alus.clear();
  // With eight words, instruction 2 (words 6 to 8) is one word short and must not be named.
  ClassifyInstructions(texture_words.data(), 8, fetches, alus);
  EXPECT_TRUE(fetches.empty());
  EXPECT_TRUE(alus.empty());
}

TEST(ApplyPatches, FieldsTakeTheirValuesInOrder) {
  Values values = Vertex{}.Words();
  auto words = Memory(values);
  // Stride and offset of instruction 1; a mask bit without a value is skipped.
  ApplyPatches(words.data(), 9, {{0, 1, (1u << 11) | (1u << 12) | (1u << 13), {0x20, 0x123}}});
  // A patch starts with 0 for a fetch or 1 for an ALU instruction, then the instruction's index.
  // Bits 11 and 12 take 0x20 and 0x123, so word 5 becomes 0x12320; bit 13 finds no value left.
  values[5] = 0x20 | (0x123 << 8);
  EXPECT_EQ(words, Memory(values));
  // A field past the tail's words is skipped without taking a value.
  ApplyPatches(words.data(), 7, {{1, 2, (1u << 22) | 1u, {0x3F}}});
  // Of instruction 2 only word 6 lies within the seven words. The field of bit 0 is its low six
  // bits, so 0x8000 becomes 0x803F and the export bit stays.
  values[6] = (values[6] & ~0x3Fu) | 0x3F;
  EXPECT_EQ(words, Memory(values));
}

// One stored shader against a set of containers, scanned in the order given. The patches and the
// source are compared only when the shader is expected in the list.
struct VertexCase {
  const char* name;
  std::vector<Values> containers;
  Values stored;
  bool listed;
  std::vector<PipelineList::Patch> patches;
  size_t source;  // the container whose tail is the source
  uint32_t export_linked, beyond_layout;
};

TEST(MakePipelineList, VertexShadersAreMatchedWithTheFewestPatchedValues) {
  Vertex base;
  Vertex moved = base;
  moved.stride = 0x20;
  moved.offset = 0x40;
  Vertex unexported = base;  // the container exports; the stored shader's bit 15 is clear
  unexported.alu0 = 0x00000001;
  Vertex other_opcode = base;
  other_opcode.fetch_word0 |= 1;
  Vertex other_alu = base;
  other_alu.alu0 = 0x00000000;
  other_alu.alu2 = 0x12;
  // Fetch constant index 1 or 2, both with stride 8 and offset 8.
  Vertex index_one = base;
  index_one.stride = 8;
  index_one.offset = 8;
  Vertex index_two = index_one;
  index_two.fetch_word0 = 0x00200000;
  Values other_alu_container = Vertex{}.Words();
  other_alu_container[6] = 0;  // no export in either
  // In the first case the earlier container would also match with two patched values, but the
  // equal one needs none and wins. In the export case bit 0 sets the low field of word 6 to 1 and
  // bit 5 clears the export bit, turning 0x8000 into 0x0001. A different fetch opcode, or a
  // different ALU instruction without an export, is not patched over.
  const std::vector<VertexCase> cases = {
      {"equal to a later tail", {moved.Words(), base.Words()}, base.Words(), true, {}, 1, 0, 0},
      {"stride and offset",
       {base.Words()},
       moved.Words(),
       true,
       {{0, 1, (1u << 11) | (1u << 12), {0x20, 0x40}}},
       0,
       0,
       0},
      {"export bit only in the container",
       {base.Words()},
       unexported.Words(),
       true,
       {{1, 2, (1u << 0) | (1u << 5), {1, 0}}},
       0,
       1,
       0},
      {"another fetch opcode", {other_opcode.Words()}, base.Words(), false, {}, 0, 0, 1},
      {"another non-export ALU", {other_alu_container}, other_alu.Words(), false, {}, 0, 0, 0},
  };
  TestFolder folder;
  for (const VertexCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameShaders game;
    for (const Values& container : c.containers) AddContainer(game, 0x102A0001, container);
    const auto path = folder / "a.pipelines";
    // Each case uses the same file name, so the last case's shader has to go or the storage would
    // hold two. On the first round there is no file and remove just returns false.
    std::filesystem::remove(path);
    Store(path, {{0, c.stored}});
    PipelineList list;
    MakeListStats stats;
    LogCapture log;
    ASSERT_TRUE(MakePipelineList(game, 7, {path}, list, stats));
    EXPECT_EQ(list.title_id, 7u);
    EXPECT_EQ(stats.storages, 1u);
    EXPECT_EQ(stats.shaders, 1u);
    EXPECT_EQ(stats.vertex_found, c.listed ? 1u : 0u);
    EXPECT_EQ(stats.not_found, c.listed ? 0u : 1u);
    EXPECT_EQ(stats.vertex_export_linked, c.export_linked);
    EXPECT_EQ(stats.beyond_layout, c.beyond_layout);
    if (!c.listed) {
      EXPECT_TRUE(list.shaders.empty());
      // Sixteen hex digits and the terminating zero.
      char hash[17];
      std::snprintf(hash, sizeof(hash), "%016llX", (unsigned long long)Hash(c.stored));
      EXPECT_EQ(log.Lines(), std::vector<std::string>{
                                 std::string("warning|[dudovu_z_orovorad] pipeline list: vertex "
                                             "shader ") +
                                 hash + " (9 dwords) left out: not in the game's shader files"});
      // The list is empty here, so the checks on its first shader must not run.
      continue;
    }
    ASSERT_EQ(list.shaders.size(), 1u);
    EXPECT_EQ(list.shaders[0].hash, Hash(c.stored));
    EXPECT_EQ(list.shaders[0].source_key, Hash(c.containers[c.source]));
    EXPECT_EQ(list.shaders[0].patches, c.patches);
  }

  // Two candidates that both match, with 3 and then 2 patched values: the second is taken.
  GameShaders game;
  // The costlier candidate is scanned first, so simply taking the first match would fail this
  // test. It differs from the wanted shader in index, stride and offset, the other only in stride
  // and offset.
  AddContainer(game, 0x102A0001, index_one.Words());
  AddContainer(game, 0x102A0001, index_two.Words());
  Vertex wanted = base;
  wanted.stride = 9;
  wanted.offset = 9;
  wanted.fetch_word0 = 0x00200000;
  const auto path = folder / "b.pipelines";
  Store(path, {{0, wanted.Words()}});
  PipelineList list;
  MakeListStats stats;
  ASSERT_TRUE(MakePipelineList(game, 7, {path}, list, stats));
  ASSERT_EQ(list.shaders.size(), 1u);
  EXPECT_EQ(list.shaders[0].source_key, Hash(index_two.Words()));
  EXPECT_EQ(list.shaders[0].patches,
            (std::vector<PipelineList::Patch>{{0, 1, (1u << 11) | (1u << 12), {9, 9}}}));
}

TEST(MakePipelineList, RecordsFollowTheirShadersAndCountOnce) {
  GameShaders game;
  const Values vertex = Vertex{}.Words();
  const Values pixel = {1, 2, 3};
  Values other_pixel = pixel;
  // 3 becomes 0x103. Pixel shaders get no patches in this test, so one bit is enough to keep this
  // one out of the list.
  other_pixel[2] ^= 0x100;  // differs from every container in one bit
  AddContainer(game, 0x102A0001, vertex);
  AddContainer(game, 0x102A0000, pixel);
  PipelineRecord vertex_only;
  vertex_only.set_vertex(Hash(vertex), 5);
  PipelineRecord both = vertex_only;
  both.set_pixel(Hash(pixel), 6);
  PipelineRecord unlisted_pixel = vertex_only;
  unlisted_pixel.set_pixel(Hash(other_pixel), 6);
  TestFolder folder;
  // The two storages overlap on purpose: the vertex shader, its translation and the vertex-only
  // pipeline are in both, and the pixel shader too. Distinct records are three shaders, three
  // translations and three pipelines.
  Store(folder / "a.pipelines", {{0, vertex}, {1, pixel}, {1, other_pixel}},
        {{0, Hash(vertex), 5}, {1, Hash(other_pixel), 6}}, {vertex_only, unlisted_pixel});
  Store(folder / "b.pipelines", {{1, pixel}, {0, vertex}},
        {{0, Hash(vertex), 5}, {1, Hash(pixel), 6}}, {both, vertex_only});
  PipelineList list;
  MakeListStats stats;
  ASSERT_TRUE(
      MakePipelineList(game, 1, {folder / "a.pipelines", folder / "b.pipelines"}, list, stats));
  EXPECT_EQ(stats.storages, 2u);
  EXPECT_EQ(stats.shaders, 3u);
  EXPECT_EQ(stats.pixel_found, 1u);
  EXPECT_EQ(stats.vertex_found, 1u);
  EXPECT_EQ(stats.not_found, 1u);
  EXPECT_EQ(stats.translations, 2u);
  // The translation and the pipeline that name the unlisted pixel shader go with it, which leaves
  // two of three in each count.
  EXPECT_EQ(stats.translations_left_out, 1u);
  EXPECT_EQ(stats.pipelines, 2u);
  EXPECT_EQ(stats.pipelines_left_out, 1u);
  ASSERT_EQ(list.pipelines.size(), 2u);
  // Pipelines keep the order in which they are first met, so the repeat in the second storage does
  // not move this one.
  EXPECT_EQ(list.pipelines[0], vertex_only);
  EXPECT_EQ(list.pipelines[1], both);

  // The list rebuilds the stored shaders from the same files, and nothing from other files.
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  RebuildStats rebuilt;
  PipelineList::Rebuild(list, game, shaders, translations, pipelines, rebuilt);
  EXPECT_EQ(rebuilt.rebuilt, 2u);
  EXPECT_EQ(rebuilt.translations, 2u);
  EXPECT_EQ(rebuilt.pipelines, 2u);
  ASSERT_EQ(shaders.size(), 2u);
  // Rebuilt microcode is in guest byte order, as it was stored.
  EXPECT_EQ(shaders[0].microcode, Memory(vertex));
  EXPECT_EQ(shaders[1].microcode, Memory(pixel));

  GameShaders other;
  Values changed = vertex;
  changed[5] ^= 1;  // the same tail key is gone; a different file
  AddContainer(other, 0x102A0001, changed);
  PipelineList patched = list;
  // The vertex entry has no patches, so it rebuilds the changed words as they are and their hash
  // is not the recorded one. The pixel entry keeps its key, which these files lack, and counts as
  // not found.
  patched.shaders[0].source_key = Hash(changed);  // found, but rebuilds another hash
  shaders.clear();
  translations.clear();
  pipelines.clear();
  RebuildStats from_other;
  PipelineList::Rebuild(patched, other, shaders, translations, pipelines, from_other);
  EXPECT_EQ(from_other.rebuilt, 0u);
  EXPECT_EQ(from_other.other_hash, 1u);
  EXPECT_EQ(from_other.not_found, 1u);
  // With neither shader rebuilt, the translations and pipelines that name them must be dropped as
  // well.
  EXPECT_TRUE(shaders.empty() && translations.empty() && pipelines.empty());
}

TEST(MakePipelineList, AnUnreadableStorageStopsIt) {
  TestFolder folder;
  GameShaders game;
  PipelineList list;
  MakeListStats stats;
  LogCapture log;
  // Reading a list's storage does not create the file, unlike Open in Store(): a missing path
  // makes the whole call fail with one error line.
  EXPECT_FALSE(MakePipelineList(game, 1, {folder / "absent.pipelines"}, list, stats));
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"error|[dudovu_z_orovorad] pipeline list: " +
                                     larkmoor::os::PathToUtf8(folder / "absent.pipelines") +
                                     " is missing or of another version"});
}

}  // namespace
}  // namespace dudovu_z_orovorad
