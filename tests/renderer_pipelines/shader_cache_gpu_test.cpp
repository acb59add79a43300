// The shader cache on the software driver: guest shaders analysed once, translations made on
// the cache's own threads, motion variants, what the storage records, and the settings every
// translator gets. Every module that reaches the device passes the validator.

#include "dudovu_z_orovorad/src/shaders.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/spirv.h"
#include "dudovu_z_orovorad/src/storage.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"
#include "tests/renderer_pipelines/shader_programs.h"
#include "tests/shader/spirv_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::LogCapture;
using pipelines_test::TestFolder;

// Waits while `hold` is set (generous deadline): a job hook that keeps a job on its thread.
void Hold(const std::atomic<bool>& hold) {
  // The deadline bounds the wait if a test ends without clearing the flag: the job then goes on
  // after 60 seconds instead of spinning for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (hold.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// Gives each test a device of its own and turns the cache's polling interface into a blocking
// call. The tests make their own ShaderCache, because hooks, storage and thread count differ
// between them.
class ShaderCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is set before Create so that validation is already on when the engine is made.
    device_.configure = [](gfx::EngineCreateInfo* info) { info->validate_spirv = true; };
    // A fatal failure in SetUp keeps the test body from running, so the tests use the device
    // without checking it again.
    ASSERT_TRUE(device_.Create(nullptr, false, 1)) << "no Vulkan device";
  }

  // Polls until the translation is no longer pending (generous deadline).
  gfx::Shader* WaitForTranslation(ShaderCache& cache, rex::graphics::SpirvShader* shader,
                                  uint64_t modification, bool motion = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Starts as true so that the cache is asked at least once. When the loop ends with pending
    // false, a null result means that no shader will come from this request, and the caller
    // decides whether that is right.
    bool pending = true;
    gfx::Shader* result = nullptr;
    while (pending && std::chrono::steady_clock::now() < deadline) {
      result = motion ? cache.GetMotionTranslation(shader, modification, &pending)
                      : cache.GetTranslation(shader, modification, &pending);
      if (pending) std::this_thread::yield();
    }
    // ASSERT macros need a function that returns void, so this is an EXPECT and the last result is
    // still returned.
    EXPECT_FALSE(pending) << "translation still pending at the deadline";
    return result;
  }

  Device device_;
};

TEST_F(ShaderCacheTest, GuestShadersAreAnalysedOncePerHashAndStage) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  // Starts as true so that the check below proves that a successful Get writes false.
  bool failed = true;
  rex::graphics::SpirvShader* a =
      cache.Get(kStageVertex, vs.data(), uint32_t(vs.size()), 77, &failed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(failed);
  EXPECT_EQ(cache.Get(kStageVertex, vs.data(), uint32_t(vs.size()), 77), a);
  // The same words under the same hash but for the other stage give another shader: the stage is
  // part of the key.
  rex::graphics::SpirvShader* b = cache.Get(kStagePixel, vs.data(), uint32_t(vs.size()), 77);
  EXPECT_NE(b, a);
  EXPECT_TRUE(b->is_pixel_shader());
  EXPECT_EQ(cache.Find(kStageVertex, 77), a);
  // Find only looks up. Hash 78 was not given to Get, so there is nothing to return.
  EXPECT_EQ(cache.Find(kStagePixel, 78), nullptr);
  // Three Get calls made two analyses, as the second vertex call found the first one's shader.
  // Taking the stats also resets them, so the next take reads 0.
  EXPECT_EQ(cache.TakeStats().analyses, 2u);
  EXPECT_EQ(cache.TakeStats().analyses, 0u);
  // GetByUcode keys by XXH3-64 of the microcode as given (guest order).
  rex::graphics::SpirvShader* c = cache.GetByUcode(kStageVertex, vs.data(), uint32_t(vs.size()));
  EXPECT_EQ(c->ucode_hash(), XXH3_64bits(vs.data(), vs.size() * 4));
}

TEST_F(ShaderCacheTest, FailedAnalysisIsLoggedOnceAndNeverRepeated) {
  ShaderCache cache;
  int analyses = 0;
  // Stands in for the real analysis: it counts its calls, leaves some text behind and throws. Get
  // has to catch the exception and turn it into a null shader.
  cache.set_analysis_for_testing([&](rex::graphics::Shader&, rex::string::StringBuffer& text) {
    ++analyses;
    text.Append("partial listing");
    throw std::runtime_error("unreadable microcode");
  });
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
  TestFolder folder;
  PipelineStorage storage;
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  ASSERT_TRUE(storage.Open(folder / "t.pipelines", shaders, translations, pipelines));
  // Set before the first Get, so that the empty file at the end is due to the failed analysis and
  // not to a cache without storage.
  cache.set_storage(&storage);
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  LogCapture log;
  bool failed = false;
  EXPECT_EQ(cache.Get(kStageVertex, vs.data(), uint32_t(vs.size()), 0xABC, &failed), nullptr);
  EXPECT_TRUE(failed);
  // The second request finds the remembered failure: null again, but failed is now false, since it
  // reports only a failure that happened in this very call. The analysis count stays at 1.
  EXPECT_EQ(cache.Get(kStageVertex, vs.data(), uint32_t(vs.size()), 0xABC, &failed), nullptr);
  EXPECT_FALSE(failed);
  EXPECT_EQ(analyses, 1);
  // The line gives the hash as 16 hex digits, the size in dwords and the exception's text. A count
  // of 1 after two requests shows that the second one logged nothing.
  EXPECT_EQ(log.Count("vertex shader 0000000000000ABC (" + std::to_string(vs.size()) +
                      " dwords): analysis failed: unreadable microcode"),
            1u);
  // A failed shader is not stored.
  storage.Flush();
  // The file is read back while the storage is still open, so the Flush before this is what brings
  // pending records to disk.
  ASSERT_TRUE(PipelineStorage::ReadAll(folder / "t.pipelines", shaders, translations, pipelines));
  EXPECT_TRUE(shaders.empty());
}

TEST_F(ShaderCacheTest, TranslationIsPendingThenDoneWithOneJob) {
  ShaderCache cache;
  std::atomic<bool> hold{true};
  // Keeps the job on its thread until the test lets go, so the pending state can be checked
  // without racing the translation.
  cache.set_job_hook_for_testing([&] { Hold(hold); });
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 2));
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  rex::graphics::SpirvShader* shader =
      cache.GetByUcode(kStageVertex, vs.data(), uint32_t(vs.size()));
  ASSERT_NE(shader, nullptr);
  const uint64_t modification = shader_programs::kVertexModification;
  bool pending = false;
  EXPECT_EQ(cache.GetTranslation(shader, modification, &pending), nullptr);
  EXPECT_TRUE(pending);
  // Asking again while the job runs must not queue another one. The translation count of 1 further
  // down proves it, even with a second thread free to take a duplicate.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cache.GetTranslation(shader, modification, &pending), nullptr);
    EXPECT_TRUE(pending);
  }
  hold = false;
  gfx::Shader* host = WaitForTranslation(cache, shader, modification);
  ASSERT_NE(host, nullptr);
  // Once done, the same shader object is handed out again and pending is cleared.
  EXPECT_EQ(cache.GetTranslation(shader, modification, &pending), host);
  EXPECT_FALSE(pending);
  EXPECT_EQ(cache.QueuedJobs(), 0u);
  EXPECT_EQ(cache.TakeStats().translations, 1u);
  // Hash and modification stand in the name as decimal numbers, unlike the hex digits of the log
  // lines.
  EXPECT_EQ(host->GetCreateInfo().name,
            "VS " + std::to_string(shader->ucode_hash()) + " mod " + std::to_string(modification));
  EXPECT_EQ(host->GetType(), gfx::SHADER_TYPE_VERTEX);
  EXPECT_EQ(shader_test::ValidationError(host->GetCreateInfo().spirv), "");
  // Lavapipe is Vulkan 1.3: the modules are SPIR-V 1.5.
  EXPECT_EQ(host->GetCreateInfo().spirv[1], 0x10500u);
}

TEST_F(ShaderCacheTest, FailedTranslationIsFinalWithOneJob) {
  ShaderCache cache;
  // An analysis that does nothing leaves the shader unanalysed, which the translator refuses.
  cache.set_analysis_for_testing([](rex::graphics::Shader&, rex::string::StringBuffer&) {});
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
  const std::vector<uint32_t> ps = shader_programs::GuestPixelProgram();
  // The empty analysis does not throw, so Get succeeds and the failure shows only when the
  // translation job runs.
  rex::graphics::SpirvShader* shader = cache.Get(kStagePixel, ps.data(), uint32_t(ps.size()), 0x42);
  ASSERT_NE(shader, nullptr);
  LogCapture log;
  EXPECT_EQ(WaitForTranslation(cache, shader, 9), nullptr);
  // Starts as true so that the check below proves the call cleared it: null with pending false is
  // the final answer, and asking again starts nothing.
  bool pending = true;
  EXPECT_EQ(cache.GetTranslation(shader, 9, &pending), nullptr);
  EXPECT_FALSE(pending);
  EXPECT_EQ(log.Count("pixel shader 0000000000000042 (modification 0000000000000009): "
                      "translation failed"),
            1u);
  // The failed attempt is counted too. It stays at 1 although the translation was asked for again
  // after the failure.
  EXPECT_EQ(cache.TakeStats().translations, 1u);
  // No motion variant of a failed translation.
  EXPECT_EQ(cache.GetMotionTranslation(shader, 9, &pending), nullptr);
  EXPECT_FALSE(pending);
}

TEST_F(ShaderCacheTest, PixelTranslationIsRenamedForTheSignature) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
  const std::vector<uint32_t> ps = shader_programs::GuestTexturedPixelProgram();
  rex::graphics::SpirvShader* shader =
      cache.GetByUcode(kStagePixel, ps.data(), uint32_t(ps.size()));
  ASSERT_NE(shader, nullptr);
  gfx::Shader* host = WaitForTranslation(cache, shader, shader_programs::kPixelModification);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(shader_test::ValidationError(host->GetCreateInfo().spirv), "");
  // These are the names the device reflects from the finished module, so they show what a resource
  // signature would have to match.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < host->GetResourceCount(); ++i) {
    names.push_back(host->GetResourceDesc(i).name);
  }
  // Every image of set 3 by its place, the sampler right after them.
  const size_t textures = shader->texture_binding_words().size();
  ASSERT_GE(textures, 1u);
  for (size_t i = 0; i < textures; ++i) {
    EXPECT_NE(std::find(names.begin(), names.end(), "xe_ps_t" + std::to_string(i)), names.end());
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "xe_ps_s0"), names.end());
  // rfind with position 0 can match only at the start, so this tests that no name still begins
  // with "xe_texture".
  for (const std::string& name : names) EXPECT_EQ(name.rfind("xe_texture", 0), std::string::npos);
}

// Walks through the order a motion variant needs: first the ordinary translation, then a request
// that queues the motion job, then polling until that is done.
TEST_F(ShaderCacheTest, MotionVariantWaitsForItsTranslation) {
  ShaderCache cache;
  std::atomic<bool> hold{true};
  cache.set_job_hook_for_testing([&] { Hold(hold); });
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  rex::graphics::SpirvShader* shader =
      cache.GetByUcode(kStageVertex, vs.data(), uint32_t(vs.size()));
  const uint64_t modification = shader_programs::kVertexModification;
  bool pending = false;
  cache.GetTranslation(shader, modification, &pending);
  ASSERT_TRUE(pending);
  // The translation is held on its thread: no motion job yet.
  EXPECT_EQ(cache.GetMotionTranslation(shader, modification, &pending), nullptr);
  // Null with pending false does not mean failure here. It says that no motion job exists yet, so
  // a caller has to ask again once the ordinary translation is there.
  EXPECT_FALSE(pending);
  hold = false;
  ASSERT_NE(WaitForTranslation(cache, shader, modification), nullptr);
  // The first request queues the motion job (held again on its thread).
  hold = true;
  EXPECT_EQ(cache.GetMotionTranslation(shader, modification, &pending), nullptr);
  EXPECT_TRUE(pending);
  // The second request finds the job already queued or running and adds none, as the total at the
  // end shows.
  EXPECT_EQ(cache.GetMotionTranslation(shader, modification, &pending), nullptr);
  EXPECT_TRUE(pending);
  hold = false;
  gfx::Shader* motion = WaitForTranslation(cache, shader, modification, true);
  ASSERT_NE(motion, nullptr);
  EXPECT_EQ(motion->GetCreateInfo().name, "Motion VS " + std::to_string(shader->ucode_hash()) +
                                              " mod " + std::to_string(modification));
  EXPECT_EQ(shader_test::ValidationError(motion->GetCreateInfo().spirv), "");
  // One ordinary translation and one motion variant: both kinds go into the same counter.
  EXPECT_EQ(cache.TakeStats().translations, 2u);
}

TEST_F(ShaderCacheTest, MotionVariantOfAShaderWithoutFloatConstantsFails) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgramWithoutConstants();
  rex::graphics::SpirvShader* shader =
      cache.GetByUcode(kStageVertex, vs.data(), uint32_t(vs.size()));
  const uint64_t modification = shader_programs::kVertexModification;
  // The ordinary translation has to be finished first. Without it the motion request would return
  // null without a job, and the next check would pass for the wrong reason.
  ASSERT_NE(WaitForTranslation(cache, shader, modification), nullptr);
  EXPECT_EQ(WaitForTranslation(cache, shader, modification, true), nullptr);
  bool pending = true;
  EXPECT_EQ(cache.GetMotionTranslation(shader, modification, &pending), nullptr);
  EXPECT_FALSE(pending);
  // The failed variant counts as the second job, and the request after it has not started a third.
  EXPECT_EQ(cache.TakeStats().translations, 2u);
}

TEST_F(ShaderCacheTest, StorageRecordsNewShadersAndRequestedTranslationsOnly) {
  TestFolder folder;
  const auto path = folder / "s.pipelines";
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  uint64_t hash = 0;
  const uint64_t modification = shader_programs::kVertexModification;
  {
    // Declared before the cache, so that it is destroyed after the cache that was given its
    // address.
    PipelineStorage storage;
    std::vector<ShaderRecord> shaders;
    std::vector<TranslationRecord> translations;
    std::vector<PipelineRecord> pipelines;
    ASSERT_TRUE(storage.Open(path, shaders, translations, pipelines));
    ShaderCache cache;
    ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
    // Before the storage is set nothing is recorded.
    const std::vector<uint32_t> ps = shader_programs::GuestTexturedPixelProgram();
    // This shader is looked up before set_storage, so it must be missing from the file: the single
    // record checked below is the vertex shader's.
    cache.GetByUcode(kStagePixel, ps.data(), uint32_t(ps.size()));
    cache.set_storage(&storage);
    rex::graphics::SpirvShader* shader =
        cache.GetByUcode(kStageVertex, vs.data(), uint32_t(vs.size()));
    // Copied out because the shader belongs to the cache, which ends with this scope.
    hash = shader->ucode_hash();
    ASSERT_NE(WaitForTranslation(cache, shader, modification), nullptr);
    // Waited for so that a record of the motion variant, if one were made, would be there before
    // the Flush.
    WaitForTranslation(cache, shader, modification, true);
    storage.Flush();
  }
  std::vector<ShaderRecord> shaders;
  std::vector<TranslationRecord> translations;
  std::vector<PipelineRecord> pipelines;
  ASSERT_TRUE(PipelineStorage::ReadAll(path, shaders, translations, pipelines));
  ASSERT_EQ(shaders.size(), 1u);
  // The record holds stage 0, the hash and the words just as they were given, in guest order.
  EXPECT_EQ(shaders[0], (ShaderRecord{0, hash, vs}));
  ASSERT_EQ(translations.size(), 1u);  // the motion variant is not recorded
  EXPECT_EQ(translations[0], (TranslationRecord{0, hash, modification}));
}

TEST_F(ShaderCacheTest, DestructionRunsNoQueuedJob) {
  // Declared outside the scope of the cache, because the cache's thread still runs the hook while
  // the cache is being destroyed.
  std::atomic<int> jobs{0};
  const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
  {
    ShaderCache cache;
    cache.set_job_hook_for_testing([&] {
      // The first job waits until the cache is being destroyed.
      if (jobs.fetch_add(1) != 0) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Holds the only thread until destruction has begun, so the other jobs are still queued at
      // that moment. The deadline keeps a broken stop from hanging the test.
      while (!cache.stopping() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    });
    ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
    rex::graphics::SpirvShader* shader =
        cache.GetByUcode(kStageVertex, vs.data(), uint32_t(vs.size()));
    bool pending = false;
    // Eight modifications that differ from bit 40 up, so each is a translation of its own. With
    // one thread, the first is held in the hook and seven stay queued.
    for (uint64_t m = 0; m < 8; ++m) {
      cache.GetTranslation(shader, shader_programs::kVertexModification + (m << 40), &pending);
    }
    // The scope must not end before the first job has started. Otherwise the destructor could drop
    // that one as well, and the count would be 0 instead of 1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (jobs.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  // Only the job that was already running reached the hook; the seven queued ones were dropped.
  EXPECT_EQ(jobs.load(), 1);
}

// A first argument of 0 leaves the choice to the second: 2 and 3 give one thread, 4 and 8 give
// two. Another first argument is taken as it is, even above the second, as 6 with 2 shows.
TEST(ShaderCacheSettings, ThreadCountFollowsTheHardware) {
  EXPECT_EQ(ShaderCache::ThreadCount(0, 2), 1u);
  EXPECT_EQ(ShaderCache::ThreadCount(0, 3), 1u);
  EXPECT_EQ(ShaderCache::ThreadCount(0, 4), 2u);
  EXPECT_EQ(ShaderCache::ThreadCount(0, 8), 2u);
  EXPECT_EQ(ShaderCache::ThreadCount(6, 2), 6u);
}

TEST(ShaderCacheSettings, FeaturesFollowTheDevice) {
  struct Case {
    uint32_t api_version, range, module_version, limit, blocks;
  };
  // Versions are packed as Vulkan does it, major from bit 22 and minor from bit 12. The block
  // counts cover 0x20000000 bytes (512 MiB): a limit of 0x8000000 needs 4 blocks, 0x10000000 needs
  // 2, and from 0x20000000 on a single block is enough.
  const Case cases[] = {
      {(1u << 22) | (3u << 12), 0x8000000u, 0x10500, 0x8000000u, 4},
      {(1u << 22) | (2u << 12), 0x10000000u, 0x10500, 0x10000000u, 2},
      {(1u << 22) | (1u << 12), 0x20000000u, 0x10300, 0x20000000u, 1},
      {(1u << 22), 0xFFFFFFFFu, 0x10000, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    const ShaderCache::Features f = ShaderCacheFeatures(c.api_version, c.range);
    EXPECT_EQ(f.module_version, c.module_version) << std::hex << c.api_version;
    EXPECT_EQ(f.storage_buffer_limit, c.limit) << std::hex << c.range;
    EXPECT_EQ(SharedMemoryBlockCount(f), c.blocks) << std::hex << c.range;
    EXPECT_TRUE(f.uint32_indices);
    EXPECT_FALSE(f.swizzled_views);
  }
}

// The horizontal scale of 0.5 comes out as 1.0 while the vertical 2.0 is kept, so each axis is
// treated by itself. The last argument decides scale_in_constants and leaves the horizontal result
// the same.
TEST(ShaderCacheSettings, RenderScaleRule) {
  const float scale[2] = {0.5f, 2.0f};
  ShaderCache::Settings off;
  ShaderCache::ConfigureTranslator(off, scale, false);
  EXPECT_FALSE(off.scale_in_constants);
  EXPECT_EQ(off.pixel_scale_x, 1.0f);
  EXPECT_EQ(off.pixel_scale_y, 2.0f);
  ShaderCache::Settings on;
  ShaderCache::ConfigureTranslator(on, scale, true);
  EXPECT_TRUE(on.scale_in_constants);
  EXPECT_EQ(on.pixel_scale_x, 1.0f);
  // The hash is written in decimal: 0x1234 is 4660.
  EXPECT_EQ(ShaderCache::ShaderName("VS", 0x1234, 5), "VS 4660 mod 5");
  EXPECT_EQ(ShaderCache::ShaderName("Motion VS", 0x1234, 5), "Motion VS 4660 mod 5");
}

TEST_F(ShaderCacheTest, LavapipeStorageLimitSplitsTheGuestMemory) {
  ShaderCache cache;
  ASSERT_TRUE(cache.Initialize(device_.render_device.get(), nullptr, true, 1));
  // The expected value is asked from the device instead of being written down, as it depends on
  // the driver.
  const uint32_t range = MaxStorageBufferRange(*device_.render_device);
  EXPECT_EQ(cache.features().storage_buffer_limit, range);
  EXPECT_EQ(cache.thread_count(), 1u);
}

}  // namespace
}  // namespace dudovu_z_orovorad
