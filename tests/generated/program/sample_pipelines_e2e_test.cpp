// The sample title's pipelines across runs of the built program in one program folder: the
// pipeline storage a play run leaves in its user-data folder, the stored pipelines the next run
// creates, and the pipeline tools on that storage and the sample's own shader file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "generated/default/sample_shaders.h"
#include "tests/generated/program/sample_run.h"

namespace {

using namespace sample_e2e;

// The files of the sample title's profile (title id 5A3C17E2).
constexpr const char* kStorageName = "5A3C17E2.pipelines";
constexpr const char* kListName = "5A3C17E2.pipelines.list";

// The first line of `log` that holds `text`, without its line end; empty when there is none.
std::string LineWith(const std::string& log, const std::string& text, size_t from = 0) {
  const size_t at = log.find(text, from);
  if (at == std::string::npos) return {};
  const size_t start = log.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  size_t end = log.find('\n', at);
  if (end == std::string::npos) end = log.size();
  if (end > begin && log[end - 1] == '\r') --end;
  return log.substr(begin, end - begin);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The storage line of a run's draw path: the records it read from earlier runs and the size of
// the driver's pipeline cache it loaded, with the path of the sample's storage in the user-data
// folder.
void ExpectStorageLine(const std::string& log, const std::string& records, uintmax_t cache_kb = 0) {
  const std::string line = LineWith(log, "[dudovu_z_orovorad] pipeline storage ");
  const std::string tail = ": " + records + " from earlier runs; pipeline cache ";
  const size_t at = line.find(tail);
  ASSERT_NE(at, std::string::npos) << records << "\n" << log;
  EXPECT_EQ(line.substr(at + tail.size()), std::to_string(cache_kb) + " KB") << line;
  const std::string path = line.substr(0, at);
  EXPECT_TRUE(EndsWith(path, std::string("dudovu_z_orovorad/") + kStorageName) ||
              EndsWith(path, std::string("dudovu_z_orovorad\\") + kStorageName))
      << line;
  EXPECT_NE(path.find("userdata"), std::string::npos) << line;
}

class SamplePipelines : public SampleRun {
 protected:
  // The renderer's files in the user-data folder beside the program.
  fs::path StorageFolder() const { return root_ / "userdata" / "cache" / "dudovu_z_orovorad"; }
  fs::path Storage() const { return StorageFolder() / kStorageName; }
  // A whole play run of the sample; its log.
  std::string Play() {
    std::string log;
    Start();
    if (!child_) return log;
    EXPECT_EQ(End(&log), 0) << log;
    EXPECT_NE(log.find("Execution complete"), std::string::npos) << log;
    return log;
  }
};

// The first run stores the sample's two shaders, their translations and its pipeline; the next
// run in the same user-data folder reads them back and creates the stored pipeline after its
// first draw.
TEST_F(SamplePipelines, TheNextRunCreatesThePipelineOfTheFirst) {
  const std::string first = Play();
  ExpectStorageLine(first, "0 shaders, 0 translations and 0 pipelines");
  ASSERT_TRUE(fs::exists(Storage())) << first;

  // The driver's pipeline cache is saved only after 600 frames without a new pipeline, beyond
  // the sample's run: there is none to load yet.
  const std::string second = Play();
  ExpectStorageLine(second, "2 shaders, 2 translations and 1 pipelines");
  EXPECT_FALSE(fs::exists(StorageFolder() / "5A3C17E2.vkcache"));
  const size_t storage = second.find("[dudovu_z_orovorad] pipeline storage ");
  const std::string created = LineWith(
      second, "[dudovu_z_orovorad] pipeline storage: the 1 stored pipelines created in ", storage);
  EXPECT_NE(created.find(" ms after the first draw (their compilation continues on "
                         "DiligentCore's threads); "),
            std::string::npos)
      << second;
  EXPECT_TRUE(EndsWith(created, " with their own layout (D131)")) << created;
  // Nothing new to store: the storage stays as the first run left it.
  ExpectStorageLine(Play(), "2 shaders, 2 translations and 1 pipelines");
}

// A pipeline list as the make-list mode writes it: its shader records with their patches.
struct ListPatch {
  uint32_t kind = 0, instruction = 0, mask = 0;
  std::vector<uint32_t> values;
  bool operator==(const ListPatch&) const = default;
};
struct ListShader {
  uint32_t stage = 0, dwords = 0;
  std::vector<ListPatch> patches;
};
struct ListFile {
  uint32_t title = 0;
  std::vector<ListShader> shaders;
  uint32_t translations = 0, pipelines = 0;
  bool whole = false;  // every record read to the file's end
};

void PrintTo(const ListPatch& p, std::ostream* out) {
  *out << "{kind " << p.kind << ", instruction " << p.instruction << ", mask " << std::hex << p.mask
       << std::dec << ", " << p.values.size() << " values}";
}

ListFile ReadList(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  ListFile list;
  size_t at = 0;
  const auto has = [&](size_t n) { return at + n <= bytes.size(); };
  const auto get = [&](size_t n) {
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
    at += n;
    return value;
  };
  if (bytes.size() < 32 || bytes.compare(0, 4, "XNPL") != 0) return list;
  at = 16;
  list.title = uint32_t(get(4));
  at = 32;
  while (has(1)) {
    const char tag = bytes[at++];
    if (tag == 'S' && has(23)) {
      ListShader shader;
      shader.stage = uint32_t(get(1));
      shader.dwords = uint32_t(get(4));
      at += 16;  // hash, source key
      for (uint64_t n = get(2); n > 0 && has(6); --n) {
        ListPatch patch;
        const uint32_t head = uint32_t(get(2));
        patch.kind = head >> 15, patch.instruction = head & 0x7FFF;
        patch.mask = uint32_t(get(4));
        const uint32_t fields = patch.kind ? 29 : 14;
        for (uint32_t f = 0; f < fields; ++f) {
          if ((patch.mask >> f & 1) && has(4)) patch.values.push_back(uint32_t(get(4)));
        }
        shader.patches.push_back(patch);
      }
      list.shaders.push_back(shader);
    } else if (tag == 'T' && has(17)) {
      at += 17, ++list.translations;
    } else if (tag == 'P' && has(128)) {
      at += 128, ++list.pipelines;
    } else {
      return list;
    }
  }
  list.whole = true;
  return list;
}

// The pipeline tools on what a play run stored and on the sample's own chunk-compressed shader
// file: the make-list mode finds both shaders in the file and writes the list; with the list
// beside the program and the storage gone, the prepare mode rebuilds and compiles everything,
// and the next play run creates the prepared pipeline.
TEST_F(SamplePipelines, TheToolsPrepareThePipelinesFromTheSamplesOwnFiles) {
  Play();
  ASSERT_TRUE(fs::exists(Storage()));

  const fs::path list = root_ / kListName;
  std::string log;
  ASSERT_EQ(Run({"--dudovu_z_orovorad_make_pipeline_list=" + list.string(),
                 "--dudovu_z_orovorad_pipeline_list_inputs=" + Storage().string()},
                &log),
            0)
      << log;
  const std::string containers = LineWith(log, "[dudovu_z_orovorad] pipeline list: ");
  EXPECT_NE(containers.find("pipeline list: 2 shader containers in "), std::string::npos) << log;
  EXPECT_TRUE(EndsWith(containers, "DATA/COMPRESSED/FXFILES/MaterialLibrary.bin.xen") ||
              EndsWith(containers, "DATA\\COMPRESSED\\FXFILES\\MaterialLibrary.bin.xen"))
      << containers;
  EXPECT_NE(LineWith(log, "[dudovu_z_orovorad] make_pipeline_list: ")
                .find(" from 1 storages: 2 of 2 shaders (1 pixel, 1 vertex of which 0 with their "
                      "exports linked to a pixel shader; 0 not in the game's files, 0 of them "
                      "vertex shaders patched beyond their vertex layout and exports), 2 "
                      "translations and 1 pipelines (0 and 0 left out with their shaders)"),
            std::string::npos)
      << log;
  const ListFile written = ReadList(list);
  ASSERT_TRUE(written.whole) << log;
  EXPECT_EQ(written.title, 0x5A3C17E2u);
  EXPECT_EQ(written.translations, 2u);
  EXPECT_EQ(written.pipelines, 1u);
  ASSERT_EQ(written.shaders.size(), 2u);
  for (const ListShader& shader : written.shaders) {
    if (shader.stage == 1) {
      EXPECT_EQ(shader.dwords, kSamplePixelShaderDwords);
      EXPECT_TRUE(shader.patches.empty());
      continue;
    }
    // The sample fits both vertex fetches to its four-dword vertex: the position's fetch
    // changes its stride (field 11), the texture coordinate's its stride and offset (fields 11
    // and 12), each a vertex fetch patch with the values the sample ran.
    EXPECT_EQ(shader.dwords, kSampleVertexShaderDwords);
    const std::vector<ListPatch> expected = {
        {0, 3, 1u << 11, {kSampleVertexStrideDwords}},
        {0, 4, 1u << 11 | 1u << 12, {kSampleVertexStrideDwords, kSampleTexcoordOffsetDwords}},
    };
    EXPECT_EQ(shader.patches, expected);
  }

  // The player's machine: the list beside the program, nothing stored yet.
  fs::remove(Storage());
  const fs::path progress = root_ / "prepare.progress";
  ASSERT_EQ(Run({"--dudovu_z_orovorad=true",
                 "--dudovu_z_orovorad_prepare_pipelines=" + progress.string()},
                &log),
            0)
      << log;
  EXPECT_NE(LineWith(log, "[dudovu_z_orovorad] prepare_pipelines: list ")
                .find(": 2 of 2 shaders rebuilt from the game's files (0 not found, 0 with another "
                      "hash), 2 translations, 1 pipelines"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[dudovu_z_orovorad] prepare_pipelines: 2 translations and 1 pipelines made "
                     "in "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" ms (0 failed) with "), std::string::npos) << log;
  // The two translations and the pipeline on them.
  EXPECT_EQ(ReadFile(progress), "done 3 3\n");
  const std::string stamp = ReadFile(StorageFolder() / "5A3C17E2.prepared");
  EXPECT_EQ(stamp.rfind("dudovu_z_orovorad prepared 1\n", 0), 0u) << stamp;
  EXPECT_NE(stamp.find(std::string(" ") + kListName + "\n"), std::string::npos) << stamp;
  EXPECT_NE(stamp.find("\ndriver "), std::string::npos) << stamp;
  std::error_code error;
  EXPECT_GT(fs::file_size(StorageFolder() / "5A3C17E2.vkcache", error), 0u) << error.message();
  ASSERT_TRUE(fs::exists(Storage()));

  const uintmax_t cache_kb = fs::file_size(StorageFolder() / "5A3C17E2.vkcache", error) / 1024;
  const std::string played = Play();
  ExpectStorageLine(played, "2 shaders, 2 translations and 1 pipelines", cache_kb);
  EXPECT_NE(played.find("[dudovu_z_orovorad] pipeline storage: the 1 stored pipelines created in "),
            std::string::npos)
      << played;
}

}  // namespace
