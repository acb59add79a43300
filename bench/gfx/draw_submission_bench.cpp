// Draw submission through the graphics layer against raw Vulkan calls for the same draws,
// in one run, on the same device, pipeline and target: the CPU cost of recording and submitting
// a batch of draws of a one-pixel triangle. The wait for the GPU after each batch is left out of
// the time (it measures the driver's execution, not the layer).
//   LayerDraws       SetInlineConstants + CommitShaderResources + Draw per draw
//   LayerDrawsMapped a dynamic uniform buffer mapped with discard per draw, then Draw
//   RawVulkanDraws   vkCmdPushConstants + vkCmdDraw per draw in a command buffer of its own
//   LayerAgainstRawVulkan  the first and the third alternately in each iteration: CPU ns per
//                    draw of both and their ratio (layer / raw Vulkan)
#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace {

// Draws recorded per iteration. The benchmarks multiply their iteration count by it, so the
// reported items are draws and not batches.
constexpr int kBatch = 1000;

// Builds the three corners from gl_VertexIndex, so no vertex buffer is bound: index 0 gives (0,0),
// 1 gives (1,0) and 2 gives (0,1), each divided by 64. RecordLayerBatch looks the block up by its
// name, Push, so the two must change together.
constexpr char kVertexShader[] = R"(#version 450
layout(push_constant) uniform Push { vec4 offset; } push;
void main() {
  vec2 p = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1)) / 64.0;
  gl_Position = vec4(p - 1.0 + push.offset.xy, 0.5, 1.0);
}
)";

// Differs from kVertexShader only in where the offset comes from. Init finds the block by its
// name, Draw.
constexpr char kVertexShaderUniform[] = R"(#version 450
layout(set = 0, binding = 0) uniform Draw { vec4 offset; };
void main() {
  vec2 p = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1)) / 64.0;
  gl_Position = vec4(p - 1.0 + offset.xy, 0.5, 1.0);
}
)";

constexpr char kPixelShader[] = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
)";

// Turns GLSL text into SPIR-V words. A parse or link failure gives an empty vector and no message.
std::vector<uint32_t> Compile(EShLanguage stage, const char* text) {
  // The comma expression runs InitializeProcess the first time Compile is called; the static then
  // keeps later calls from repeating it. The value true only gives the variable something to hold.
  static bool once = (glslang::InitializeProcess(), true);
  (void)once;
  glslang::TShader shader(stage);
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
  // This target and the SPIR-V version below belong together: a Vulkan 1.3 device has to accept
  // SPIR-V up to 1.6.
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
  if (!shader.parse(GetDefaultResources(), 450, false, EShMsgDefault)) return {};
  glslang::TProgram program;
  // The program keeps a pointer to the shader, so the shader is declared first and is destroyed
  // after the program.
  program.addShader(&shader);
  if (!program.link(EShMsgDefault)) return {};
  std::vector<uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(stage), words);
  return words;
}

struct Bench {
  std::shared_ptr<gfx::RenderDevice> device;
  std::shared_ptr<gfx::DeviceContext> context;
  std::shared_ptr<gfx::Texture> target;
  std::shared_ptr<gfx::PipelineState> push_pso, uniform_pso;
  std::shared_ptr<gfx::ShaderResourceBinding> push_binding, uniform_binding;
  std::shared_ptr<gfx::Buffer> constants;

  // Builds everything the benchmarks share, in order of dependence: device, target and buffer,
  // pipelines, then bindings. False means the Bench is unusable, and Shared deletes it.
  bool Init() {
    gfx::EngineCreateInfo info;
    info.features.independent_blend = gfx::DEVICE_FEATURE_STATE_OPTIONAL;
    info.dynamic_heap_size = 16u << 20;
    // Messages from the layer are dropped, so Init judges success by return values and null checks
    // alone.
    info.message_callback = [](gfx::DebugMessageSeverity, const char*, const char*, const char*,
                               int) {};
    if (!gfx::CreateDeviceAndContext(info, &device, &context)) return false;
    gfx::TextureDesc desc;
    desc.name = "bench target";
    // The 64 comes back in the render area, viewport and scissor of RawVulkan::Record and in the
    // offset arithmetic of the draw loops. Change them together.
    desc.width = desc.height = 64;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET;
    target = device->CreateTexture(desc);
    gfx::BufferDesc cb;
    cb.name = "bench constants";
    // One vec4, the same four floats that LayerDrawsMapped copies in for each draw.
    cb.size = 16;
    cb.bind_flags = gfx::BIND_UNIFORM_BUFFER;
    cb.usage = gfx::USAGE_DYNAMIC;
    cb.cpu_access = gfx::CPU_ACCESS_WRITE;
    constants = device->CreateBuffer(cb);
    push_pso = Pipeline(kVertexShader);
    uniform_pso = Pipeline(kVertexShaderUniform);
    // Has to come before the bindings, which are created through these pipelines.
    if (!target || !constants || !push_pso || !uniform_pso) return false;
    push_binding = push_pso->CreateShaderResourceBinding(true);
    uniform_binding = uniform_pso->CreateShaderResourceBinding(true);
    // The buffer is bound once, here. LayerDrawsMapped later changes its contents but never the
    // binding.
    uniform_binding->GetVariableByName(gfx::SHADER_TYPE_VERTEX, "Draw")->Set(constants.get());
    return true;
  }

  // Both pipelines come from here and differ only in the vertex shader, so the push constant and
  // uniform paths draw with equal state. Returns null if either shader could not be created.
  std::shared_ptr<gfx::PipelineState> Pipeline(const char* vs_text) {
    gfx::ShaderCreateInfo vs_info{"bench VS", gfx::SHADER_TYPE_VERTEX,
                                  Compile(EShLangVertex, vs_text)};
    gfx::ShaderCreateInfo ps_info{"bench PS", gfx::SHADER_TYPE_PIXEL,
                                  Compile(EShLangFragment, kPixelShader)};
    auto vs = device->CreateShader(vs_info);
    auto ps = device->CreateShader(ps_info);
    if (!vs || !ps) return nullptr;
    gfx::PipelineStateCreateInfo info;
    info.name = "bench";
    info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    info.graphics.num_render_targets = 1;
    // Must agree with the format of the target made in Init.
    info.graphics.rtv_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    // Without culling, the winding of the triangle does not matter, nor does the flip caused by
    // the negative viewport height in RawVulkan::Record.
    info.graphics.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
    info.graphics.depth_stencil.depth_enable = false;
    // The description holds raw pointers; the local vs and ps keep the shaders alive until
    // CreatePipelineState has returned.
    info.vs = vs.get();
    info.ps = ps.get();
    return device->CreatePipelineState(info);
  }
};

// Creates the Bench on first use and hands the same one to every benchmark. A failed Init is
// remembered as null, so later benchmarks skip at once instead of trying again. A working Bench is
// never deleted, which keeps the device out of static destruction at exit.
Bench* Shared() {
  static Bench* bench = [] {
    auto* b = new Bench();
    if (!b->Init()) {
      delete b;
      return static_cast<Bench*>(nullptr);
    }
    return b;
  }();
  return bench;
}

// The layer's batch: recorded and submitted, not waited for.
void RecordLayerBatch(Bench& b) {
  gfx::TextureView* rtv = b.target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  // Looked up once per batch, so the search by name is spread over all the draws instead of being
  // paid for each one. It still falls inside the timed part.
  gfx::ShaderResourceVariable* push =
      b.push_binding->GetVariableByName(gfx::SHADER_TYPE_VERTEX, "Push");
  // The target is transitioned once here, which is why the commits in the loop can ask for no
  // transitions.
  b.context->SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  b.context->SetPipelineState(b.push_pso.get());
  for (int i = 0; i < kBatch; ++i) {
    // A pixel is 2/64 = 1/32 of clip space, so each step moves the triangle by one pixel. Draw 70
    // gets 70 % 64 = 6 and 70 / 64 = 1, which is the offset (0.1875, 0.03125): six pixels along x
    // and one along y.
    const float offset[4] = {float(i % 64) / 32.0f, float(i / 64 % 64) / 32.0f, 0, 0};
    // Set ahead of the commit in each draw, so that the commit sees this draw's offset. Four
    // values starting at the first make up the whole vec4.
    push->SetInlineConstants(offset, 0, 4);
    b.context->CommitShaderResources(b.push_binding.get(),
                                     gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
    b.context->Draw({3});
  }
  b.context->Flush();
}

void LayerDraws(benchmark::State& state) {
  if (!Shared()) return state.SkipWithError("no device");
  Bench& b = *Shared();
  for (auto _ : state) {
    RecordLayerBatch(b);
    // The wait happens off the clock, and it lets each batch start with the GPU idle, so no
    // backlog from earlier iterations slows the recording.
    state.PauseTiming();
    b.context->WaitForIdle();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void LayerDrawsMapped(benchmark::State& state) {
  if (!Shared()) return state.SkipWithError("no device");
  Bench& b = *Shared();
  gfx::TextureView* rtv = b.target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  for (auto _ : state) {
    b.context->SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    b.context->SetPipelineState(b.uniform_pso.get());
    // One commit serves the whole batch, since the binding keeps naming the same buffer.
    // RecordLayerBatch has to commit for every draw.
    b.context->CommitShaderResources(b.uniform_binding.get(),
                                     gfx::RESOURCE_STATE_TRANSITION_MODE_NONE);
    for (int i = 0; i < kBatch; ++i) {
      const float offset[4] = {float(i % 64) / 32.0f, float(i / 64 % 64) / 32.0f, 0, 0};
      // Discard gives each draw its own contents. Earlier draws of the batch are recorded but may
      // not have run yet, and they must keep the offsets written for them.
      void* memory = b.context->MapBuffer(b.constants.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
      std::memcpy(memory, offset, sizeof(offset));
      b.context->UnmapBuffer(b.constants.get(), gfx::MAP_WRITE);
      b.context->Draw({3});
    }
    b.context->Flush();
    state.PauseTiming();
    b.context->WaitForIdle();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same batch through raw Vulkan: a command buffer of its own, the layer's pipeline.
class RawVulkan {
 public:
  // Borrows the device, queue, pipeline and target of the Bench, which must outlive this object.
  // Only the command pool is its own.
  explicit RawVulkan(Bench& b) : b_(b) {
    device_ = b.device->GetVkDevice();
    auto gipa = b.device->GetVkGetInstanceProcAddr();
    // Pointers fetched through vkGetDeviceProcAddr belong to this one device and skip the loader's
    // dispatch, so the raw calls carry as little overhead as possible.
    auto gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(
        gipa(b.device->GetVkInstance(), "vkGetDeviceProcAddr"));
// Assigns to the member that has the function's own name, so a new entry point needs both a LOAD
// line and a member declared with the matching PFN type.
#define LOAD(name) name = reinterpret_cast<PFN_##name>(gdpa(device_, #name))
    LOAD(vkCreateCommandPool);
    LOAD(vkDestroyCommandPool);
    LOAD(vkAllocateCommandBuffers);
    LOAD(vkResetCommandPool);
    LOAD(vkBeginCommandBuffer);
    LOAD(vkEndCommandBuffer);
    LOAD(vkCmdBeginRendering);
    LOAD(vkCmdEndRendering);
    LOAD(vkCmdBindPipeline);
    LOAD(vkCmdSetViewport);
    LOAD(vkCmdSetScissor);
    LOAD(vkCmdSetStencilReference);
    LOAD(vkCmdSetBlendConstants);
    LOAD(vkCmdPushConstants);
    LOAD(vkCmdDraw);
    LOAD(vkQueueSubmit);
    LOAD(vkQueueWaitIdle);
#undef LOAD
    // The queue handle and family are copied out under the lock. Record and Wait take the lock
    // again whenever they use the handle.
    gfx::CommandQueue* queue = b.context->LockCommandQueue();
    const uint32_t family = queue->GetQueueFamilyIndex();
    queue_ = queue->GetVkQueue();
    b.context->UnlockCommandQueue();
    // The target leaves the layer in the render-target state, where the raw draws want it.
    rtv_ = b.target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    // Record issues no barrier and simply declares the colour attachment layout, so the transition
    // has to be done through the layer before the first raw batch.
    b.context->SetRenderTargets(1, &rtv_, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    b.context->WaitForIdle();
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The per-buffer reset flag is not set, so cmd_ can be recorded again only after the whole
    // pool is reset, as Record does first.
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = family;
    vkCreateCommandPool(device_, &pool_info, nullptr, &pool_);
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    vkAllocateCommandBuffers(device_, &alloc, &cmd_);
  }
  // Destroying the pool also frees cmd_, which must not be executing by then. The benchmarks meet
  // this by calling Wait after every Record.
  ~RawVulkan() { vkDestroyCommandPool(device_, pool_, nullptr); }

  // Records and submits the batch; the previous one has finished.
  void Record() {
    vkResetCommandPool(device_, pool_, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd_, &begin);
    VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    color.imageView = rtv_->GetVkImageView();
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {64, 64}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    vkCmdBeginRendering(cmd_, &rendering);
    // The pipeline RecordLayerBatch uses, so the two batches differ in how they are recorded and
    // not in what they draw.
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, b_.push_pso->GetVkPipeline());
    // Starting at 64 with height -64 turns the y axis over: clip y = -1 lands on row 64 and y = 1
    // on row 0.
    const VkViewport viewport{0, 64, 64, -64, 0, 1};
    const VkRect2D scissor{{0, 0}, {64, 64}};
    // Dynamic state does not carry over from one command buffer to the next, so it is set again in
    // every batch.
    vkCmdSetViewport(cmd_, 0, 1, &viewport);
    vkCmdSetScissor(cmd_, 0, 1, &scissor);
    vkCmdSetStencilReference(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    const float blend[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(cmd_, blend);
    const VkPipelineLayout layout = b_.push_pso->GetVkPipelineLayout();
    for (int i = 0; i < kBatch; ++i) {
      const float offset[4] = {float(i % 64) / 32.0f, float(i / 64 % 64) / 32.0f, 0, 0};
      // Sixteen bytes at offset 0 cover the Push block, the same data the layer's path sets as
      // four inline constants.
      vkCmdPushConstants(cmd_, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(offset), offset);
      vkCmdDraw(cmd_, 3, 1, 0, 0);
    }
    vkCmdEndRendering(cmd_);
    vkEndCommandBuffer(cmd_);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd_;
    // Vulkan requires access to a queue to be synchronised by the caller, and the layer submits to
    // this one too, hence its lock. No fence is passed because Wait idles the queue.
    b_.context->LockCommandQueue();
    vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE);
    b_.context->UnlockCommandQueue();
  }

  // Waits for everything on the shared queue, the layer's work included, and holds the lock
  // meanwhile.
  void Wait() {
    b_.context->LockCommandQueue();
    vkQueueWaitIdle(queue_);
    b_.context->UnlockCommandQueue();
  }

 private:
  Bench& b_;
  VkDevice device_;
  VkQueue queue_;
  gfx::TextureView* rtv_;
  VkCommandPool pool_;
  VkCommandBuffer cmd_;
  PFN_vkCreateCommandPool vkCreateCommandPool;
  PFN_vkDestroyCommandPool vkDestroyCommandPool;
  PFN_vkAllocateCommandBuffers vkAllocateCommandBuffers;
  PFN_vkResetCommandPool vkResetCommandPool;
  PFN_vkBeginCommandBuffer vkBeginCommandBuffer;
  PFN_vkEndCommandBuffer vkEndCommandBuffer;
  PFN_vkCmdBeginRendering vkCmdBeginRendering;
  PFN_vkCmdEndRendering vkCmdEndRendering;
  PFN_vkCmdBindPipeline vkCmdBindPipeline;
  PFN_vkCmdSetViewport vkCmdSetViewport;
  PFN_vkCmdSetScissor vkCmdSetScissor;
  PFN_vkCmdSetStencilReference vkCmdSetStencilReference;
  PFN_vkCmdSetBlendConstants vkCmdSetBlendConstants;
  PFN_vkCmdPushConstants vkCmdPushConstants;
  PFN_vkCmdDraw vkCmdDraw;
  PFN_vkQueueSubmit vkQueueSubmit;
  PFN_vkQueueWaitIdle vkQueueWaitIdle;
};

void RawVulkanDraws(benchmark::State& state) {
  if (!Shared()) return state.SkipWithError("no device");
  // Built before the loop, so loading entry points and creating the pool are not timed.
  RawVulkan raw(*Shared());
  for (auto _ : state) {
    raw.Record();
    state.PauseTiming();
    raw.Wait();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void LayerAgainstRawVulkan(benchmark::State& state) {
  if (!Shared()) return state.SkipWithError("no device");
  Bench& b = *Shared();
  RawVulkan raw(b);
  using Clock = std::chrono::steady_clock;
  // Separate totals for the two paths. The benchmark's own timer adds both together and cannot
  // tell them apart.
  Clock::duration layer{}, vulkan{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    RecordLayerBatch(b);
    // Read before PauseTiming, so neither the pause nor the wait enters the layer's total.
    layer += Clock::now() - t0;
    state.PauseTiming();
    b.context->WaitForIdle();
    state.ResumeTiming();
    const Clock::time_point t1 = Clock::now();
    raw.Record();
    vulkan += Clock::now() - t1;
    state.PauseTiming();
    raw.Wait();
    state.ResumeTiming();
  }
  // Each iteration sends kBatch draws down each path, so both totals share this divisor: 10
  // iterations and 5 ms in the layer give 5,000,000 / 10,000 = 500 ns per draw.
  const double draws = double(state.iterations()) * kBatch;
  const double layer_ns = std::chrono::duration<double, std::nano>(layer).count() / draws;
  const double vulkan_ns = std::chrono::duration<double, std::nano>(vulkan).count() / draws;
  state.counters["layer_ns_per_draw"] = layer_ns;
  state.counters["vulkan_ns_per_draw"] = vulkan_ns;
  state.counters["ratio"] = vulkan_ns > 0 ? layer_ns / vulkan_ns : 0;
}

// With 1,000 draws in a batch, the microseconds shown per iteration read directly as nanoseconds
// per draw.
BENCHMARK(LayerDraws)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayerDrawsMapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawVulkanDraws)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayerAgainstRawVulkan)->Unit(benchmark::kMicrosecond);

}  // namespace
