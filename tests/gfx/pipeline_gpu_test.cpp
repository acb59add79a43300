// Pipeline states: asynchronous creation, bad SPIR-V, the pipeline state cache, linking
// from graphics pipeline library parts and resource signatures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/gfx/core.h"
#include "tests/gfx/gfx_test_util.h"

namespace gfx::testing {
namespace {

// Format puts a number in place of %u, so each variant is a different module and a cache cannot
// mistake one for another. Element i of the buffer receives i plus that number.
constexpr char kComputeShader[] = R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0, std430) buffer Output { uint words[]; } result;
void main() { result.words[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x + %u; }
)";

// With a zero offset the vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle
// that covers the whole target. The block name Transform has to match the entry in Signature().
constexpr char kVertexShader[] = R"(#version 450
layout(set = 0, binding = 0) uniform Transform { vec4 offset; };
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0 + offset.xy, 0.0, 1.0);
}
)";

// Adds %u steps of an 8-bit channel to the sampled colour, which makes pixel stages that differ in
// one constant. The resource names are the ones Signature() declares.
constexpr char kPixelShader[] = R"(#version 450
layout(set = 0, binding = 1) uniform texture2D xe_ps_t0;
layout(set = 0, binding = 2) uniform sampler xe_ps_s0;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(xe_ps_t0, xe_ps_s0), vec2(0.5)) + vec4(%u.0 / 255.0); }
)";

// The text is used as a printf format with a single %u, so a shader passed here cannot hold any
// other percent sign. The result is cut off at 1023 characters.
std::string Format(const char* text, unsigned value) {
  char buffer[1024];
  std::snprintf(buffer, sizeof(buffer), text, value);
  return buffer;
}

// Polls for at least 30 seconds (30000 sleeps of 1 ms) before giving up. True means only that
// compiling has ended, so the caller still has to tell READY from FAILED.
bool WaitUntilSettled(PipelineState* pso) {
  for (int i = 0; i < 30000; ++i) {
    const PipelineStateStatus status = pso->GetStatus();
    if (status != PIPELINE_STATE_STATUS_COMPILING) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class PipelineTest : public GpuTest {
 protected:
  // One compile thread means that a single blocking task holds up the whole queue, which the
  // asynchronous test relies on. Pipeline libraries are optional, so the linking test skips where
  // the device has none.
  void Configure(EngineCreateInfo* info) override {
    info->async_shader_compilation_threads = 1;
    info->vulkan_features.graphics_pipeline_library = DEVICE_FEATURE_STATE_OPTIONAL;
  }

  // Returns null when the shader does not compile or the pipeline is refused. The shader's only
  // reference here ends on return, so an asynchronous pipeline cannot count on the caller to keep
  // it alive.
  std::shared_ptr<PipelineState> Compute(unsigned variant, uint32_t flags,
                                         PipelineStateCache* cache = nullptr) {
    auto cs = MakeShader(SHADER_TYPE_COMPUTE, Format(kComputeShader, variant), "cs");
    if (!cs) return nullptr;
    PipelineStateCreateInfo info;
    info.name = "compute " + std::to_string(variant);
    info.type = PIPELINE_TYPE_COMPUTE;
    info.flags = flags;
    info.cache = cache;
    info.cs = cs.get();
    return device_->CreatePipelineState(info);
  }

  std::shared_ptr<ResourceSignature> Signature() {
    PipelineResourceSignatureDesc desc;
    desc.name = "test signature";
    // Resources are found by stage and name, and the entries cover the static, mutable and dynamic
    // kinds. Order matters among the pixel entries: xe_ps_t0 comes first and xe_ps_s0 second, and
    // a test below expects index 1 for the sampler. The 4 of PsConstants counts 32-bit values,
    // enough for one vec4.
    desc.resources = {
        {SHADER_TYPE_VERTEX, "Transform", 1, SHADER_RESOURCE_TYPE_CONSTANT_BUFFER,
         SHADER_RESOURCE_VARIABLE_TYPE_STATIC},
        {SHADER_TYPE_PIXEL, "xe_ps_t0", 1, SHADER_RESOURCE_TYPE_TEXTURE_SRV,
         SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE},
        {SHADER_TYPE_PIXEL, "xe_ps_s0", 1, SHADER_RESOURCE_TYPE_SAMPLER,
         SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC},
        {SHADER_TYPE_PIXEL, "PsConstants", 4, SHADER_RESOURCE_TYPE_CONSTANT_BUFFER,
         SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, PIPELINE_RESOURCE_FLAG_INLINE_CONSTANTS},
    };
    return device_->CreatePipelineResourceSignature(desc);
  }

  std::shared_ptr<PipelineState> Graphics(ResourceSignature* signature, Shader* vs, Shader* ps,
                                          uint32_t flags) {
    PipelineStateCreateInfo info;
    info.name = "signature pipeline";
    // The create info wants shared ownership while the caller passes a raw pointer.
    // shared_from_this works only if a shared_ptr already owns the signature, as it does for the
    // result of Signature().
    info.signature = std::static_pointer_cast<ResourceSignature>(signature->shared_from_this());
    info.flags = flags;
    // The single RGBA8 target has to agree with what the tests render to. Culling and depth are
    // off so that neither the triangle's winding nor a depth buffer can affect the draw.
    info.graphics.num_render_targets = 1;
    info.graphics.rtv_formats[0] = TEX_FORMAT_RGBA8_UNORM;
    info.graphics.rasterizer.cull_mode = CULL_MODE_NONE;
    info.graphics.depth_stencil.depth_enable = false;
    info.vs = vs;
    info.ps = ps;
    return device_->CreatePipelineState(info);
  }
};

TEST_F(PipelineTest, AsynchronousPipelinesGoCompilingThenReady) {
  // Without the feature the pipelines could be compiled during creation, and the COMPILING checks
  // below would mean nothing.
  ASSERT_EQ(device_->GetFeatures().async_shader_compilation, DEVICE_FEATURE_STATE_ENABLED);
  std::vector<std::shared_ptr<Shader>> shaders;
  for (unsigned i = 0; i < 8; ++i) {
    shaders.push_back(MakeShader(SHADER_TYPE_COMPUTE, Format(kComputeShader, i), "cs"));
    ASSERT_TRUE(shaders.back());
  }
  // The one compile thread is held by a task of the test's own until released (or for 10 s),
  // so every pipeline below is still queued when asked; a status query that waited for its
  // compile would come back only once the hold ran out.
  std::promise<void> release;
  // The task takes copies of the shared future and the shared flag, so it refers to no local of
  // this test. If an ASSERT returns early, destroying the promise makes the future ready and the
  // compile thread goes on.
  std::shared_future<void> released = release.get_future().share();
  auto held_out = std::make_shared<std::atomic<bool>>(false);
  device_->core()->compile_threads->Post([released, held_out] {
    if (released.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      *held_out = true;
    }
  });
  std::vector<std::shared_ptr<PipelineState>> pipelines;
  for (auto& cs : shaders) {
    PipelineStateCreateInfo info;
    info.name = "async";
    info.type = PIPELINE_TYPE_COMPUTE;
    info.flags = PSO_CREATE_FLAG_ASYNCHRONOUS;
    info.cs = cs.get();
    pipelines.push_back(device_->CreatePipelineState(info));
    ASSERT_TRUE(pipelines.back());
  }
  for (auto& pso : pipelines) {
    EXPECT_EQ(pso->GetStatus(), PIPELINE_STATE_STATUS_COMPILING);
  }
  // The flag is set only when the 10 seconds run out. Still false here, it shows that all eight
  // status queries returned while the compile thread was held.
  EXPECT_FALSE(*held_out) << "a status query waited for the compile";
  // Frees the compile thread, which can now work through the eight queued pipelines.
  release.set_value();
  for (auto& pso : pipelines) {
    ASSERT_TRUE(WaitUntilSettled(pso.get()));
    EXPECT_EQ(pso->GetStatus(), PIPELINE_STATE_STATUS_READY);
  }
}

TEST_F(PipelineTest, BadSpirvReportsFailedNotACrash) {
  // Starts from a module that passes validation, so the one word changed below is the only reason
  // for the later failure.
  std::vector<uint32_t> words = CompileGlsl(SHADER_TYPE_COMPUTE, Format(kComputeShader, 1));
  ASSERT_FALSE(words.empty());
  // Garbage and empty modules are refused at once.
  ShaderCreateInfo garbage;
  garbage.name = "garbage";
  garbage.type = SHADER_TYPE_COMPUTE;
  // The first word is not the SPIR-V magic number, so this can be refused without reading any
  // instruction.
  garbage.spirv = {0xDEADBEEF, 1, 2, 3};
  EXPECT_EQ(device_->CreateShader(garbage), nullptr);
  garbage.spirv.clear();
  EXPECT_EQ(device_->CreateShader(garbage), nullptr);
  // A module that reads fine but is invalid: a 33-bit integer type.
  bool broken = false;
  // Instructions follow the 5-word module header, and the high half of each one's first word is
  // its length in words, the low half its opcode. A 32-bit integer type starts with 0x00040015: 4
  // words, opcode 21. After it come the result id, the width and the signedness, so i + 2 is the
  // width.
  for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
    if ((words[i] & 0xFFFF) == 21 /* OpTypeInt */) {
      words[i + 2] = 33;
      broken = true;
      break;
    }
  }
  // Guards the test itself: without an integer type in the module nothing would have been changed.
  ASSERT_TRUE(broken);
  ASSERT_FALSE(ValidSpirv(words));
  ShaderCreateInfo bad;
  bad.name = "bad";
  bad.type = SHADER_TYPE_COMPUTE;
  bad.spirv = words;
  // Creating the shader is expected to succeed, since the fault is caught only when a pipeline is
  // made from it.
  auto cs = device_->CreateShader(bad);
  ASSERT_TRUE(cs);
  PipelineStateCreateInfo info;
  info.name = "bad pipeline";
  info.type = PIPELINE_TYPE_COMPUTE;
  info.cs = cs.get();
  // An asynchronous request hands back an object before the outcome is known, so the failure has
  // to show in its status. The synchronous request further down can return null instead.
  info.flags = PSO_CREATE_FLAG_ASYNCHRONOUS;
  auto pso = device_->CreatePipelineState(info);
  ASSERT_TRUE(pso);
  ASSERT_TRUE(WaitUntilSettled(pso.get()));
  EXPECT_EQ(pso->GetStatus(), PIPELINE_STATE_STATUS_FAILED);
  info.flags = PSO_CREATE_FLAG_NONE;
  EXPECT_EQ(device_->CreatePipelineState(info), nullptr) << "synchronous creation fails outright";
  // One failure comes from the asynchronous attempt and one from the synchronous one.
  EXPECT_GE(device_->GetPipelineCompileCounts().failed, 2u);
  errors_.clear();
}

// A device that does not ask for it hands the modules to the driver unchecked: the check costs
// several times the compilation.
class UncheckedPipelineTest : public PipelineTest {
 protected:
  void Configure(EngineCreateInfo* info) override {
    // The base settings are kept. SetUp has set validate_spirv to true before it calls Configure,
    // so the assignment below has the last word.
    PipelineTest::Configure(info);
    info->validate_spirv = false;
  }
};

TEST_F(PipelineTest, EveryStageIsValidatedWhenTheDeviceAsks) {
  ASSERT_TRUE(device_->GetDeviceInfo().validate_spirv);
  const uint32_t before = device_->GetPipelineCompileCounts().validated;
  auto pso = Compute(40, PSO_CREATE_FLAG_NONE);
  ASSERT_TRUE(pso);
  EXPECT_EQ(pso->GetStatus(), PIPELINE_STATE_STATUS_READY);
  // A compute pipeline has one stage, so exactly one more module is counted.
  EXPECT_EQ(device_->GetPipelineCompileCounts().validated, before + 1);
}

// Covers creation on the calling thread and on the compile thread. The count can be compared with
// plain zero because SetUp makes a new device for each test.
TEST_F(UncheckedPipelineTest, NoStageIsValidated) {
  ASSERT_FALSE(device_->GetDeviceInfo().validate_spirv);
  auto pso = Compute(41, PSO_CREATE_FLAG_NONE);
  ASSERT_TRUE(pso);
  EXPECT_EQ(pso->GetStatus(), PIPELINE_STATE_STATUS_READY);
  auto async = Compute(42, PSO_CREATE_FLAG_ASYNCHRONOUS);
  ASSERT_TRUE(async);
  ASSERT_TRUE(WaitUntilSettled(async.get()));
  EXPECT_EQ(async->GetStatus(), PIPELINE_STATE_STATUS_READY);
  EXPECT_EQ(device_->GetPipelineCompileCounts().validated, 0u);
}

TEST_F(PipelineTest, CacheBlobGivesThePipelinesWithoutRecompiling) {
  auto first = device_->CreatePipelineStateCache({"first", {}});
  ASSERT_TRUE(first);
  const PipelineCompileCounts before = device_->GetPipelineCompileCounts();
  // Without the asynchronous flag the compile is over when Compute returns, so the counts read
  // next are final. Each pipeline is dropped at once, which leaves the cache as what carries over.
  for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(Compute(100 + i, 0, first.get()));
  const PipelineCompileCounts made = device_->GetPipelineCompileCounts();
  EXPECT_EQ(made.compiled - before.compiled, 3u);
  std::vector<uint8_t> blob;
  ASSERT_TRUE(first->GetData(&blob));
  ASSERT_GT(blob.size(), 24u);
  // The layer's 24-byte header, then the driver's data, which starts with Vulkan's 32-byte
  // header. A driver that keeps nothing more (lavapipe of Mesa 22) compiles every time.
  const bool driver_keeps_pipelines = blob.size() > 24 + 32;
  // Keeps the size of the driver's part in the test report, to show which branch below ran. A
  // 56-byte blob holds the two headers alone and gives 32 here; from 57 bytes on the driver has
  // kept something.
  RecordProperty("driver_cache_bytes", static_cast<int>(blob.size() - 24));

  auto second = device_->CreatePipelineStateCache({"second", blob});
  ASSERT_TRUE(second);
  // The same variants 100 to 102 are compiled from the same text, so the second cache is asked for
  // pipelines it has been loaded with.
  for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(Compute(100 + i, 0, second.get()));
  const PipelineCompileCounts after = device_->GetPipelineCompileCounts();
  if (driver_keeps_pipelines) {
    EXPECT_EQ(after.compiled, made.compiled) << "a cached pipeline was compiled again";
    EXPECT_EQ(after.from_cache - made.from_cache, 3u);
  } else {
    // The counts follow the driver's creation feedback: nothing is claimed from the cache.
    EXPECT_EQ(after.compiled - made.compiled, 3u);
    EXPECT_EQ(after.from_cache, made.from_cache);
  }
  // The loaded cache's own blob holds at least what was saved.
  std::vector<uint8_t> again;
  ASSERT_TRUE(second->GetData(&again));
  EXPECT_GE(again.size(), blob.size());

  // A blob that is not one gives an empty cache, not a failure.
  std::vector<uint8_t> junk(blob.size(), 0x5A);
  EXPECT_TRUE(device_->CreatePipelineStateCache({"junk", junk}));
  errors_.clear();
}

// Creates pipelines on four threads through one cache while this thread keeps serialising it, so
// creation and GetData overlap.
TEST_F(PipelineTest, CacheServesThreadsWhileItsDataIsTaken) {
  auto cache = device_->CreatePipelineStateCache({"shared", {}});
  ASSERT_TRUE(cache);
  std::vector<std::shared_ptr<Shader>> shaders;
  for (unsigned i = 0; i < 8; ++i) {
    shaders.push_back(MakeShader(SHADER_TYPE_COMPUTE, Format(kComputeShader, 200 + i), "cs"));
    ASSERT_TRUE(shaders.back());
  }
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it. The rest is captured by reference, which
    // holds because the threads are joined before the locals go.
    threads.emplace_back([&, t] {
      // Each thread takes every fourth shader, thread 1 for example 1 and 5, so the eight are
      // shared out with none made twice.
      for (int i = t; i < 8; i += 4) {
        PipelineStateCreateInfo info;
        info.name = "threaded";
        info.type = PIPELINE_TYPE_COMPUTE;
        info.cache = cache.get();
        info.cs = shaders[i].get();
        if (device_->CreatePipelineState(info)) made++;
      }
    });
  }
  std::vector<uint8_t> blob;
  // EXPECT rather than ASSERT: returning here with threads still joinable would end the process
  // through std::terminate.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(cache->GetData(&blob));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made, 8);
}

TEST_F(PipelineTest, SignaturePipelinesLinkFromPartsAndAreReplacedWhole) {
  if (!device_->GetDeviceInfo().graphics_pipeline_library) GTEST_SKIP() << "no pipeline libraries";
  auto signature = Signature();
  ASSERT_TRUE(signature);
  auto vs = MakeShader(SHADER_TYPE_VERTEX, kVertexShader, "vs");
  auto ps1 = MakeShader(SHADER_TYPE_PIXEL, Format(kPixelShader, 1), "ps1");
  auto ps2 = MakeShader(SHADER_TYPE_PIXEL, Format(kPixelShader, 2), "ps2");
  ASSERT_TRUE(vs && ps1 && ps2);
  // Both flags together: the pipeline is linked from parts for use at once, and a whole one takes
  // its place later.
  const uint32_t flags = PSO_CREATE_FLAG_ASYNCHRONOUS | PSO_CREATE_FLAG_LINK_FROM_PARTS;
  auto a = Graphics(signature.get(), vs.get(), ps1.get(), flags);
  auto b = Graphics(signature.get(), vs.get(), ps2.get(), flags);
  ASSERT_TRUE(a && b);
  // Linked pipelines draw at once.
  EXPECT_EQ(a->GetStatus(), PIPELINE_STATE_STATUS_READY);
  EXPECT_NE(a->GetVkPipeline(), VK_NULL_HANDLE);
  // Each pipeline needs four parts. The first makes all 4, the second makes 1 and reuses 3, which
  // gives 5 made and 3 reused.
  PipelineLibraryCounts counts = device_->GetPipelineLibraryCounts();
  EXPECT_EQ(counts.pipelines_linked, 2u);
  EXPECT_EQ(counts.parts_made, 5u);    // vertex input, vertex stage, 2 pixel stages, output
  EXPECT_EQ(counts.parts_reused, 3u);  // the second shares all but its pixel stage
  // The replacement happens in the background, so the count is polled for about 10 seconds at
  // least before the check below fails.
  for (int i = 0; i < 10000 && device_->GetPipelineLibraryCounts().pipelines_replaced < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(device_->GetPipelineLibraryCounts().pipelines_replaced, 2u);
  // Without a signature a pipeline is made whole.
  PipelineStateCreateInfo info;
  info.name = "own layout";
  info.flags = flags;
  info.graphics.num_render_targets = 1;
  info.graphics.rtv_formats[0] = TEX_FORMAT_RGBA8_UNORM;
  info.vs = vs.get();
  info.ps = ps1.get();
  ASSERT_TRUE(device_->CreatePipelineState(info));
  // Exactly one, although two linked pipelines have been replaced by now: replacements have their
  // own count.
  EXPECT_EQ(device_->GetPipelineLibraryCounts().pipelines_made_whole, 1u);
}

TEST_F(PipelineTest, SignatureVariablesByKindAndName) {
  auto signature = Signature();
  ASSERT_TRUE(signature);
  EXPECT_NE(signature->GetStaticVariableByName(SHADER_TYPE_VERTEX, "Transform"), nullptr);
  // The stage is part of the lookup, so the right name under the wrong stage finds nothing.
  EXPECT_EQ(signature->GetStaticVariableByName(SHADER_TYPE_PIXEL, "Transform"), nullptr);
  EXPECT_EQ(signature->GetStaticVariableCount(SHADER_TYPE_PIXEL), 0u);
  auto binding = signature->CreateShaderResourceBinding(true);
  EXPECT_EQ(binding->GetVariableByName(SHADER_TYPE_VERTEX, "Transform"), nullptr)
      << "static variables live on the signature";
  ShaderResourceVariable* texture = binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t0");
  ShaderResourceVariable* sampler = binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_s0");
  ASSERT_TRUE(texture && sampler);
  EXPECT_EQ(texture->GetType(), SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE);
  EXPECT_EQ(sampler->GetType(), SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC);
  // Index and name must lead to the same object. Among the pixel entries of Signature() the
  // texture has index 0 and the sampler index 1.
  EXPECT_EQ(binding->GetVariableByIndex(SHADER_TYPE_PIXEL, 1), sampler);
  EXPECT_EQ(sampler->GetIndex(), 1u);
  // A wrong kind of object is refused and leaves the variable as it was.
  auto s = device_->CreateSampler({});
  // A sampler offered to a texture variable: it has to stay null, while the sampler variable below
  // accepts the same object.
  texture->Set(s.get());
  EXPECT_EQ(texture->Get(), nullptr);
  sampler->Set(s.get());
  EXPECT_EQ(sampler->Get(), s.get());
  errors_.clear();
}

TEST_F(PipelineTest, SignaturePipelineDrawsWithItsVariables) {
  auto signature = Signature();
  ASSERT_TRUE(signature);
  auto vs = MakeShader(SHADER_TYPE_VERTEX, kVertexShader, "vs");
  // The set and binding numbers differ on purpose from those in kPixelShader. The signature names
  // none, so the shader's resources have to be matched to it by name, and the push constant block
  // likewise.
  auto ps = MakeShader(SHADER_TYPE_PIXEL, R"(#version 450
layout(set = 3, binding = 7) uniform texture2D xe_ps_t0;
layout(set = 3, binding = 8) uniform sampler xe_ps_s0;
layout(push_constant) uniform PsConstants { vec4 add; } constants;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(xe_ps_t0, xe_ps_s0), vec2(0.5)) + constants.add; }
)",
                       "ps");
  ASSERT_TRUE(vs && ps);
  auto pso = Graphics(signature.get(), vs.get(), ps.get(), PSO_CREATE_FLAG_NONE);
  ASSERT_TRUE(pso);
  EXPECT_EQ(pso->GetStaticVariableCount(SHADER_TYPE_VERTEX), 0u) << "statics are the signature's";
  // The static uniform buffer on the signature, copied into every binding made after.
  const float offset[4] = {0, 0, 0, 0};
  BufferDesc cb;
  cb.name = "transform";
  cb.size = 16;
  cb.bind_flags = BIND_UNIFORM_BUFFER;
  // An immutable buffer cannot be written later, so its contents are passed at creation.
  cb.usage = USAGE_IMMUTABLE;
  BufferData cb_data{offset, 16};
  auto transform = device_->CreateBuffer(cb, &cb_data);
  signature->GetStaticVariableByName(SHADER_TYPE_VERTEX, "Transform")->Set(transform.get());
  const uint8_t texel[4] = {10, 20, 30, 255};
  TextureDesc td;
  td.name = "texel";
  td.format = TEX_FORMAT_RGBA8_UNORM;
  td.bind_flags = BIND_SHADER_RESOURCE;
  TextureData data;
  data.subresources.push_back({texel, 4});
  auto texture = device_->CreateTexture(td, &data);
  auto sampler = device_->CreateSampler({});
  ASSERT_TRUE(transform && texture && sampler);
  auto binding = signature->CreateShaderResourceBinding(true);
  binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t0")
      ->Set(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_s0")->Set(sampler.get());
  // Five steps of an 8-bit channel for red, green and blue, and nothing for alpha.
  const float add[4] = {5 / 255.0f, 5 / 255.0f, 5 / 255.0f, 0};
  // Writes four 32-bit values starting at the first, which fills the whole block.
  binding->GetVariableByName(SHADER_TYPE_PIXEL, "PsConstants")->SetInlineConstants(add, 0, 4);
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
  TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->SetPipelineState(pso.get());
  context_->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  DrawAttribs draw;
  draw.num_vertices = 3;
  context_->Draw(draw);
  const std::vector<uint8_t> pixels = ReadBack(target.get());
  ASSERT_FALSE(pixels.empty());
  // The texel at (32, 32), in the middle of the 64 x 64 target. The texture's 10, 20 and 30 plus
  // the constant's 5 give 15, 25 and 35, so a missing texture, sampler or constant would show
  // here.
  EXPECT_EQ(pixels[(32 * 64 + 32) * 4 + 0], 15);
  EXPECT_EQ(pixels[(32 * 64 + 32) * 4 + 1], 25);
  EXPECT_EQ(pixels[(32 * 64 + 32) * 4 + 2], 35);
}

}  // namespace
}  // namespace gfx::testing
