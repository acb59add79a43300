// The preparation run's jobs on the software driver: each translation once, stored pipelines
// whose shaders are known, a stored D24S8 depth format read for a device without it, and the
// compile loop that ends with every job done.

#include <gtest/gtest.h>

#include <xxhash.h>

#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/shaders.h"
#include "dudovu_z_orovorad/src/tools.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"
#include "tests/renderer_pipelines/shader_programs.h"

namespace dudovu_z_orovorad {
namespace {

uint64_t Hash(const std::vector<uint32_t>& words) {
  return XXH3_64bits(words.data(), words.size() * 4);
}

PipelineRecord Record(uint64_t vertex_hash, uint64_t pixel_hash, uint16_t depth_format) {
  PipelineKey key;
  key.color_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
  key.depth_format = depth_format;
  key.color_target_count = 1;
  key.sample_count = 1;
  key.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  key.cull_mode = gfx::CULL_MODE_NONE;
  key.depth_clip = 1;
  key.depth_enable = 1;
  key.depth_function = gfx::COMPARISON_FUNC_ALWAYS;
  key.blend[0].write_mask = gfx::COLOR_MASK_ALL;
  PipelineRecord record;
  record.set_vertex(vertex_hash, shader_programs::kVertexModification);
  record.set_pixel(pixel_hash, shader_programs::kPixelModification);
  key.ToRecord(record);
  return record;
}

TEST(PrepareJobs, KnownShadersOnlyEachTranslationOnceAndCompiledToTheEnd) {
  Device device;
  ASSERT_TRUE(renderer_test::CreateTestDevice(device));
  ShaderCache shaders;
  ASSERT_TRUE(shaders.Initialize(device.render_device.get(), nullptr, true, 2));
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  const std::vector<uint32_t> ps = shader_programs::GuestPixelProgram();
  shaders.GetByUcode(kStageVertex, vs.data(), uint32_t(vs.size()));
  shaders.GetByUcode(kStagePixel, ps.data(), uint32_t(ps.size()));

  const std::vector<TranslationRecord> translations = {
      {0, Hash(vs), shader_programs::kVertexModification},
      {0, Hash(vs), shader_programs::kVertexModification},  // stored twice
      {1, 0x5555, 7},                                       // shader not stored
  };
  const std::vector<PipelineRecord> pipelines = {
      Record(Hash(vs), Hash(ps), 45),  Record(0x1234, Hash(ps), 45),  // vertex shader not stored
      Record(Hash(vs), 0x9999, 45),     // named pixel shader not stored
      Record(Hash(vs), 0, 0),           // no pixel shader
      Record(Hash(vs), Hash(ps), 301),  // damaged: no draw uses that depth format
  };
  PrepareJobs jobs = MakePrepareJobs(shaders, translations, pipelines, false);
  ASSERT_EQ(jobs.translations.size(), 2u);  // the vertex and the pixel translation
  ASSERT_EQ(jobs.pipelines.size(), 2u);
  EXPECT_EQ(jobs.damaged, 1u);
  // Without D24S8 the stored 45 becomes 20; a key without depth stays as it is.
  EXPECT_EQ(jobs.pipelines[0].key.depth_format, 20);
  EXPECT_EQ(jobs.pipelines[1].key.depth_format, 0);
  EXPECT_EQ(jobs.pipelines[1].pixel, nullptr);
  EXPECT_EQ(MakePrepareJobs(shaders, translations, pipelines, true).pipelines[0].key.depth_format,
            45);

  PipelineCache cache;
  cache.Initialize(device.render_device.get(), {}, false,
                   SharedMemoryBlockCount(shaders.features()));
  pipelines_test::TestFolder folder;
  const PrepareProgress progress{folder / "progress"};
  int passes = 0;
  const CompileResult result = CompileJobs(shaders, cache, jobs, progress, [&] { ++passes; });
  EXPECT_EQ(result.total, 4u);
  EXPECT_EQ(result.done, 4u);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_GT(passes, 0);
  EXPECT_EQ(cache.size(), 2u);
  // The loop reports at most every 100 ms; its first report is "compiling 0 4".
  const auto text = pipelines_test::ReadBytes(folder / "progress");
  EXPECT_EQ(std::string(text.begin(), text.begin() + 10), "compiling ");
}

}  // namespace
}  // namespace dudovu_z_orovorad
