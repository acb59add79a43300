// Translated shaders at work, each against hand-written GLSL in the same run:
// - a 1280x720 full-screen draw of a translated pixel shader with two texture fetches and ten
//   ALU instructions, writing a host attachment or (interlock-free build) the EDRAM buffer,
//   against a GLSL fragment shader doing the same sampling and arithmetic, on the software
//   driver;
// - translation of a vertex shader with 16 vertex fetches against glslang compiling the
//   equivalent GLSL.

#include <benchmark/benchmark.h>

#include <glslang/Public/ShaderLang.h>
#include <spirv-tools/libspirv.h>

#include <array>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/shader/glsl_baseline.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/runtime/string_buffer.h"
#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"
#include "tests/shader/xenos_asm.h"

namespace {

using namespace xenos_asm;
using rex::graphics::ShaderType;
using rex::graphics::SpirvShader;
using rex::graphics::SpirvShaderTranslator;
using shader_bench::CompileGlsl;
using shader_bench::MeanMicroseconds;

constexpr uint32_t kWidth = 1280, kHeight = 720;
// 2,621,440 words, which is 10,485,760 bytes. At one 32-bit word per pixel the 1280x720 target
// takes 921,600 of them.
constexpr uint32_t kEdramWords = 2048 * 1280;

// The build that leaves the fragment-shader interlock out (the software driver has none).
class InterlockFree : public SpirvShaderTranslator {
 public:
  InterlockFree(const Features& features, const Settings& settings)
      : SpirvShaderTranslator(features, settings) {
    set_omit_interlock(true);
  }
};

// Runs the microcode through analysis and then translation, an order the translator relies on, and
// returns a copy of the module. The shader object goes to `keep`, replacing what it held, and the
// returned words do not depend on it. The result is empty when translation fails.
std::vector<uint32_t> Translate(SpirvShaderTranslator& translator, ShaderType type,
                                const std::vector<uint32_t>& microcode, uint64_t modification,
                                std::unique_ptr<SpirvShader>& keep) {
  keep = std::make_unique<SpirvShader>(type, 1, microcode.data(), microcode.size(), false);
  rex::string::StringBuffer buffer;
  keep->AnalyzeUcode(buffer);
  auto* translation = keep->GetOrCreateTranslation(modification);
  if (!translator.TranslateAnalyzedShader(*translation)) return {};
  const auto& bytes = translation->translated_binary();
  // The division rounds down to whole words, and the copy uses the rounded size, so it never reads
  // past the end of the binary.
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// The names in the module's debug names that begin with `prefix`.
std::vector<std::string> NamesWith(const std::vector<uint32_t>& words, const std::string& prefix) {
  // The module is disassembled to text and searched line by line, so no SPIR-V parsing is needed
  // here. When disassembly fails the list stays empty, and Make then binds nothing under that
  // prefix.
  spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_5);
  spv_text text = nullptr;
  std::vector<std::string> names;
  if (spvBinaryToText(context, words.data(), words.size(), SPV_BINARY_TO_TEXT_OPTION_NO_HEADER,
                      &text, nullptr) == SPV_SUCCESS) {
    std::istringstream in(std::string(text->str, text->length));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("OpName");
      const size_t quote = line.find('"');
      if (at == std::string::npos || quote == std::string::npos) continue;
      // Takes what lies between the first and the last quote. In `OpName %5 "main"` the quotes are
      // at 10 and 15, so the four characters from 11 on are kept.
      const std::string name = line.substr(quote + 1, line.rfind('"') - quote - 1);
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
  }
  spvTextDestroy(text);
  spvContextDestroy(context);
  return names;
}

// r0 = interpolator 0 (texture coordinates), r1 and r2 fetched, ten ALU instructions.
std::vector<uint32_t> PixelMicrocode() {
  Program p(2);
  // The start of each group of instructions is noted before the group is added, because the Exec
  // entries at the end refer to it by address.
  const uint32_t fetches = p.Here();
  const TextureFetchArgs common{
      .mag_filter = 1, .min_filter = 1, .mip_filter = 0, .use_computed_lod = false};
  TextureFetchArgs first = common;
  first.dest = 1;
  TextureFetchArgs second = common;
  second.dest = 2;
  // The second fetch reads fetch constant 1, so DrawBench has to fill two of them.
  second.constant = 1;
  p.Add(TextureFetch(first));
  p.Add(TextureFetch(second));
  const uint32_t alu = p.Here();
  // The codes are 0 for add, 1 for multiply, 2 for max and 3 for min. Their order has to stay that
  // of the nine statements in kPixelGlsl, or the two shaders no longer do the same work.
  const uint32_t ops[9] = {0, 1, 0, 2, 1, 0, 3, 1, 0};  // add, mul, add, max, mul, add, min, ...
  // Even steps write r1 from r2 and c0, odd steps write r2 from r1 and c1. Step 0 is r1 = r2 + c0
  // and step 1 is r2 = r1 * c1, so each step needs the result of the one before it.
  for (uint32_t k = 0; k < 9; ++k) {
    p.Add(Alu({.vector_op = ops[k],
               .vector_dest = 1 + (k & 1),
               .vector_mask = "xyzw",
               .src1 = R(1 + ((k + 1) & 1)),
               .src2 = C(k % 2)}));
  }
  // The tenth instruction is an add that exports r1 + r2, the final `colour` of the GLSL.
  p.Add(Alu({.vector_op = 0,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(1),
             .src2 = R(2)}));
  p.AddCf(Exec({.address = fetches, .count = 2, .sequence = "ff"}));
  // The ten ALU instructions are split six and four, so the second Exec starts at alu + 6. It
  // holds the last three arithmetic steps and the export, which is why the Alloc comes just before
  // it.
  p.AddCf(Exec({.address = alu, .count = 6, .sequence = "aaaaaa"}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = alu + 6, .count = 4, .sequence = "aaaa"}));
  return p.Words();
}

// The same in GLSL: two samples, nine operations alternating between the two values, the sum.
const char* kPixelGlsl = R"(#version 450
layout(location = 0) in vec4 coordinates;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D first_texture;
layout(set = 0, binding = 1) uniform texture2D second_texture;
layout(set = 0, binding = 2) uniform sampler linear_sampler;
layout(set = 0, binding = 3) uniform Constants { vec4 c[2]; } constants;
void main() {
  vec4 r1 = texture(sampler2D(first_texture, linear_sampler), coordinates.xy);
  vec4 r2 = texture(sampler2D(second_texture, linear_sampler), coordinates.xy);
  r1 = r2 + constants.c[0];
  r2 = r1 * constants.c[1];
  r1 = r2 + constants.c[0];
  r2 = max(r1, constants.c[1]);
  r1 = r2 * constants.c[0];
  r2 = r1 + constants.c[1];
  r1 = min(r2, constants.c[0]);
  r2 = r1 * constants.c[1];
  r1 = r2 + constants.c[0];
  colour = r1 + r2;
}
)";

// A full-screen triangle with coordinates in [0, 1] on location 0.
const char* kVertexGlsl = R"(#version 450
layout(location = 0) out vec4 coordinates;
void main() {
  vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  coordinates = vec4(corner, 0.0, 1.0);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.5, 1.0);
}
)";

// What Run needs for one draw. A null pipeline marks a failed Make, and such a Draw must not be
// passed to Run, which dereferences both members.
struct Draw {
  std::shared_ptr<gfx::PipelineState> pipeline;
  std::shared_ptr<gfx::ShaderResourceBinding> binding;
};

// Owns the device and the resources that both draws share, so that the pixel shader is the main
// difference between them. Check ok() after construction, build each Draw once with Make, then
// call Run as often as needed.
class DrawBench {
 public:
  DrawBench() {
    gfx::EngineCreateInfo info;
    // Leaving here keeps every resource pointer null, which ok() reports as false.
    if (!gfx::CreateDeviceAndContext(info, &device_, &context_)) return;
    gfx::TextureDesc desc;
    desc.name = "bench target";
    desc.width = kWidth;
    desc.height = kHeight;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET;
    target_ = device_->CreateTexture(desc);
    // Starts from the target's description, so the sampled images keep its RGBA8 format and only
    // the fields below differ.
    gfx::TextureDesc image = desc;
    image.name = "bench texture";
    // The translated shader gets a 2D array texture, while the GLSL declares texture2D and gets a
    // plain one. Both are filled from the same texels, so the two shaders sample equal data.
    image.type = gfx::RESOURCE_DIM_TEX_2D_ARRAY;
    image.width = image.height = 256;
    image.bind_flags = gfx::BIND_SHADER_RESOURCE;
    std::vector<uint32_t> texels(256 * 256);
    // The unsigned product wraps at 32 bits and scatters the values: texel 1 is 2654435761 and
    // texel 2 is 1013904226. Neighbouring texels therefore differ strongly.
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = i * 2654435761u;
    gfx::TextureData data;
    // A row is 1024 bytes and the whole image 262,144.
    data.subresources.push_back({texels.data(), 256 * 4, 256 * 256 * 4});
    texture_ = device_->CreateTexture(image, &data);
    image.type = gfx::RESOURCE_DIM_TEX_2D;
    plain_texture_ = device_->CreateTexture(image, &data);
    gfx::SamplerDesc sampler;
    sampler.name = "bench sampler";
    sampler.min_filter = sampler.mag_filter = gfx::FILTER_TYPE_LINEAR;
    sampler_ = device_->CreateSampler(sampler);
    // The first four floats are c0 and the last four c1, in one buffer bound to both shaders. If
    // the second fetch gives 0.5 in red, the first three steps yield 0.75, 1.125 and 1.375.
    const std::array<float, 8> floats = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 0.5f, 0.25f, 2.0f};
    float_constants_ = Uniform("bench constants", floats.data(), sizeof(floats));
    // This block is filled by byte offset and not through a struct, so the offsets here have to
    // follow the layout that the translated shader uses for XeSystemConstants. Bytes that are not
    // written below stay zero.
    std::array<uint8_t, 536> system{};
    const uint32_t flags = 7u << 16;  // alpha test always
    std::memcpy(system.data(), &flags, 4);
    const float one = 1.0f;
    // Writes 1.0 to the four consecutive floats at bytes 288, 292, 296 and 300.
    for (uint32_t n = 0; n < 4; ++n) std::memcpy(system.data() + 288 + 4 * n, &one, 4);
    const uint32_t format = 0x60, blend = 0x00010001;  // 8_8_8_8, no blending
    // The width is a literal here, so a change of kWidth has to be carried over by hand.
    const uint32_t pitch = 16 * 1280;                  // tiles per row of the 1280-pixel target
    std::memcpy(system.data() + 280, &pitch, 4);
    std::memcpy(system.data() + 352, &format, 4);
    std::memcpy(system.data() + 368, &blend, 4);
    system_ = Uniform("bench system constants", system.data(), system.size());
    std::array<uint32_t, 40> bool_loop{};
    bool_loop_ = Uniform("bench bool and loop constants", bool_loop.data(), sizeof(bool_loop));
    // Fetch constants 0 and 1: 2D, 256 x 256.
    std::array<uint32_t, 192> fetch{};
    // Each fetch constant takes six words, so constant 1 starts at word 6. Sizes are stored less
    // one: 255 in the low bits is the width of 256, and 255 shifted by 13 is the height.
    for (uint32_t k = 0; k < 2; ++k) {
      fetch[6 * k] = 2;
      fetch[6 * k + 2] = 255 | 255 << 13;
      fetch[6 * k + 3] = 0x688 << 1;
    }
    fetch_ = Uniform("bench fetch constants", fetch.data(), sizeof(fetch));
    gfx::BufferDesc memory;
    memory.name = "bench guest memory";
    memory.size = 1 << 20;
    memory.bind_flags = gfx::BIND_UNORDERED_ACCESS;
    memory.mode = gfx::BUFFER_MODE_RAW;
    memory_ = device_->CreateBuffer(memory);
    memory.name = "bench EDRAM";
    // The description is reused from the guest memory, so this buffer is also raw and open to
    // unordered access; only the name and the size change.
    memory.size = uint64_t(kEdramWords) * 4;
    edram_ = device_->CreateBuffer(memory);
  }
  ~DrawBench() {
    // The members are released right after this body, so the GPU has to be finished with them
    // first. The context is null when device creation failed.
    if (context_) context_->WaitForIdle();
  }

  bool ok() const { return target_ && texture_ && memory_ && edram_; }

  // Builds a pipeline from the two modules and binds the resources its pixel shader uses.
  // `translated` must say where ps_words came from, because it selects both the variable names and
  // the texture type. On failure the returned Draw has a null pipeline.
  Draw Make(const std::vector<uint32_t>& vs_words, const std::vector<uint32_t>& ps_words,
            bool translated) {
    auto shader = [&](gfx::ShaderType type, const std::vector<uint32_t>& words) {
      gfx::ShaderCreateInfo info;
      info.name = "bench shader";
      info.type = type;
      info.spirv = words;
      return device_->CreateShader(info);
    };
    auto vs = shader(gfx::SHADER_TYPE_VERTEX, vs_words);
    auto ps = shader(gfx::SHADER_TYPE_PIXEL, ps_words);
    Draw draw;
    if (!vs || !ps) return draw;
    gfx::PipelineStateCreateInfo info;
    info.name = "bench pipeline";
    // The resources are set through the binding created below, which is why the variables default
    // to mutable.
    info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.graphics.num_render_targets = 1;
    // Has to equal the format of target_, which Run binds for every draw, even when the shader
    // writes its colour to the EDRAM buffer.
    info.graphics.rtv_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    info.graphics.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
    // Run binds no depth view, so depth testing is off.
    info.graphics.depth_stencil.depth_enable = false;
    info.vs = vs.get();
    info.ps = ps.get();
    draw.pipeline = device_->CreatePipelineState(info);
    // A pipeline that exists but is not ready is dropped, so callers have to test only for null.
    if (!draw.pipeline || draw.pipeline->GetStatus(true) != gfx::PIPELINE_STATE_STATUS_READY) {
      draw.pipeline.reset();
      return draw;
    }
    draw.binding = draw.pipeline->CreateShaderResourceBinding(true);
    auto set = [&](const std::string& name, gfx::DeviceObject* object) {
      // A name that the pixel shader does not have is passed over silently, so one list can serve
      // both builds of the translated shader. A misspelt name goes unnoticed in the same way. Only
      // the pixel stage is searched, as kVertexGlsl declares no resources.
      if (auto* v = draw.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, name)) v->Set(object);
    };
    gfx::TextureView* view =
        (translated ? texture_ : plain_texture_)->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    if (translated) {
      set("XeSystemConstants", system_.get());
      set("XeFloatConstants", float_constants_.get());
      set("XeBoolLoopConstants", bool_loop_.get());
      set("XeFetchConstants", fetch_.get());
      set("XeSharedMemory", memory_->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
      set("XeEdram", edram_->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
      // The names of textures and samplers are read from the module itself, so they need not be
      // known here. All textures share one view and all samplers one object.
      for (const std::string& name : NamesWith(ps_words, "xe_texture")) set(name, view);
      for (const std::string& name : NamesWith(ps_words, "xe_sampler")) set(name, sampler_.get());
    } else {
      set("first_texture", view);
      set("second_texture", view);
      set("linear_sampler", sampler_.get());
      set("Constants", float_constants_.get());
    }
    return draw;
  }

  // Records one full-screen draw and blocks until it is done, so timing this call from outside
  // covers the GPU's work as well as the submission.
  void Run(const Draw& draw) {
    gfx::TextureView* rtv = target_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::Viewport viewport;
    viewport.width = float(kWidth);
    viewport.height = float(kHeight);
    context_->SetViewports(1, &viewport, kWidth, kHeight);
    context_->SetPipelineState(draw.pipeline.get());
    context_->CommitShaderResources(draw.binding.get(),
                                    gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::DrawAttribs attribs;
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle that covers the
    // whole viewport without a vertex buffer.
    attribs.num_vertices = 3;
    context_->Draw(attribs);
    context_->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Without this wait the caller's clock would stop at submission, and draws could overlap.
    context_->WaitForIdle();
  }

 private:
  std::shared_ptr<gfx::Buffer> Uniform(const char* name, const void* data, size_t size) {
    gfx::BufferDesc desc;
    desc.name = name;
    // Rounds the size up to a multiple of 16: the 536 bytes of system constants become 544, while
    // 768 stays as it is.
    desc.size = (size + 15) & ~size_t(15);
    desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
    desc.usage = gfx::USAGE_IMMUTABLE;
    // The zeroed copy has the rounded size, so the initial data fills the whole buffer without
    // reading past the end of `data`.
    std::vector<uint8_t> bytes(desc.size);
    std::memcpy(bytes.data(), data, size);
    gfx::BufferData init{bytes.data(), bytes.size()};
    return device_->CreateBuffer(desc, &init);
  }

  // Members are destroyed in reverse order, so the buffers, sampler and textures go before the
  // context, and the device goes last.
  std::shared_ptr<gfx::RenderDevice> device_;
  std::shared_ptr<gfx::DeviceContext> context_;
  std::shared_ptr<gfx::Texture> target_, texture_, plain_texture_;
  std::shared_ptr<gfx::Sampler> sampler_;
  std::shared_ptr<gfx::Buffer> system_, float_constants_, bool_loop_, fetch_, memory_, edram_;
};

// Arg 0: host attachment; 1: EDRAM buffer (interlock-free build).
void BM_FullScreenPixelShader(benchmark::State& state) {
  const bool edram = state.range(0) == 1;
  DrawBench bench;
  if (!bench.ok()) {
    state.SkipWithError("no device");
    return;
  }
  SpirvShaderTranslator::Features features(false);
  // SPIR-V 1.5, the version CompileGlsl also targets.
  features.module_version = 0x10500;
  features.storage_buffer_limit = 0xFFFFFFFF;
  SpirvShaderTranslator::Settings settings;
  // Selects output to the EDRAM buffer. InterlockFree then leaves the interlock out, which the
  // software driver needs.
  settings.edram_interlock = edram;
  InterlockFree translator(features, settings);
  std::unique_ptr<SpirvShader> keep;
  const auto pixel =
      Translate(translator, ShaderType::Pixel, PixelMicrocode(), 1u | uint64_t(3) << 32, keep);
  // One vertex module serves both pipelines, so the vertex stage adds the same work to either
  // side.
  const auto vertex = CompileGlsl(kVertexGlsl, EShLangVertex);
  const auto glsl_pixel = CompileGlsl(kPixelGlsl, EShLangFragment);
  // Both Draws are declared after `bench`, so they are released before the device that made them.
  const Draw ours = bench.Make(vertex, pixel, true);
  const Draw theirs = bench.Make(vertex, glsl_pixel, false);
  if (!ours.pipeline || !theirs.pipeline) {
    state.SkipWithError("no pipeline");
    return;
  }
  // The library's own timing covers only the translated shader. The counters come from five
  // further draws of each shader, made one after the other in this process so that they can be
  // compared.
  for (auto _ : state) bench.Run(ours);
  const double translated = MeanMicroseconds(5, [&] { bench.Run(ours); });
  const double glsl = MeanMicroseconds(5, [&] { bench.Run(theirs); });
  state.counters["translated_ms"] = translated / 1000.0;
  state.counters["glsl_ms"] = glsl / 1000.0;
  // Above 1 the translated shader is the slower one: 6000 against 4000 microseconds gives 1.5.
  state.counters["translated_over_glsl"] = translated / glsl;
}
BENCHMARK(BM_FullScreenPixelShader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// oPos and 16 interpolators from 16 vertex fetches of FMT_32_32_32_32_FLOAT.
std::vector<uint32_t> VertexMicrocode() {
  Program p(6);
  const uint32_t fetches = p.Here();
  // Fetch k fills r(1 + k) from four words at offset 4 * k. The last one covers words 60 to 63,
  // which completes the stride of 64 words.
  for (uint32_t k = 0; k < 16; ++k) {
    p.Add(VertexFetch({.dest = 1 + k, .format = 38, .stride = 64, .offset = int32_t(4 * k)}));
  }
  const uint32_t position = p.Here();
  // Max of a register with itself returns that register, so this and the exports below are plain
  // moves. The position is the first fetched vector, as in the GLSL.
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 62,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(1),
             .src2 = R(1)}));
  const uint32_t interpolators = p.Here();
  for (uint32_t k = 0; k < 16; ++k) {
    p.Add(Alu({.vector_op = 2,
               .vector_dest = k,
               .vector_mask = "xyzw",
               .is_export = true,
               .src1 = R(1 + k),
               .src2 = R(1 + k)}));
  }
  // The 16 fetches are split six, six and four, and the 16 interpolator exports below likewise, so
  // a change in their number means changing these entries too. The position and the interpolators
  // each have their own Alloc ahead of their exports.
  p.AddCf(Exec({.address = fetches, .count = 6, .sequence = "ffffff"}));
  p.AddCf(Exec({.address = fetches + 6, .count = 6, .sequence = "ffffff"}));
  p.AddCf(Exec({.address = fetches + 12, .count = 4, .sequence = "ffff"}));
  p.AddCf(Alloc(1, 1));
  p.AddCf(Exec({.address = position, .count = 1, .sequence = "a"}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.address = interpolators, .count = 6, .sequence = "aaaaaa"}));
  p.AddCf(Exec({.address = interpolators + 6, .count = 6, .sequence = "aaaaaa"}));
  p.AddCf(
      Exec({.opcode = kExecEnd, .address = interpolators + 12, .count = 4, .sequence = "aaaa"}));
  return p.Words();
}

// The same in GLSL: 16 vec4 of big-endian words from a storage buffer.
std::string VertexGlsl() {
  std::string body;
  // Writes one statement per vector, so the GLSL has 16 separate loads like the microcode. For k =
  // 1 it reads words base + 4 to base + 7 into v[1].
  for (uint32_t k = 0; k < 16; ++k) {
    body += fmt::format(
        "  v[{0}] = uintBitsToFloat(swap(uvec4(memory.words[base + {1}], memory.words[base + {2}],"
        " memory.words[base + {3}], memory.words[base + {4}])));\n",
        k, 4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3);
  }
  // Doubled braces are literal ones for fmt, and the single pair takes the generated loads. `swap`
  // reverses the bytes of each word in two steps: 0x11223344 becomes 0x22114433 and then
  // 0x44332211. The 64 in `base` is the stride of the vertex fetches in words.
  return fmt::format(R"(#version 450
layout(set = 0, binding = 0, std430) readonly buffer Memory {{ uint words[]; }} memory;
layout(set = 1, binding = 0) uniform Constants {{ uint address; }} constants;
layout(location = 0) out vec4 outputs[16];
uvec4 swap(uvec4 v) {{
  v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
  return (v << 16) | (v >> 16);
}}
void main() {{
  uint base = constants.address + uint(gl_VertexIndex) * 64u;
  vec4 v[16];
{}  gl_Position = v[0];
  for (int i = 0; i < 16; ++i) outputs[i] = v[i];
}}
)",
                     body);
}

// Measures translation alone: the microcode is built and analysed once, before any clock starts.
// No device is needed, since nothing is drawn.
void BM_TranslateSixteenVertexFetches(benchmark::State& state) {
  const std::vector<uint32_t> microcode = VertexMicrocode();
  SpirvShader shader(ShaderType::Vertex, 1, microcode.data(), microcode.size(), false);
  rex::string::StringBuffer buffer;
  shader.AnalyzeUcode(buffer);
  SpirvShaderTranslator::Features features(false);
  features.module_version = 0x10500;
  SpirvShaderTranslator translator(features);
  const uint64_t modification = 0xFFFFu | uint64_t(17) << 17;
  // Looking up the translation is part of the timed step. The returned success flag is ignored by
  // the timing and read once at the end.
  auto translate = [&] {
    auto* translation = shader.GetOrCreateTranslation(modification);
    return translator.TranslateAnalyzedShader(*translation);
  };
  for (auto _ : state) benchmark::DoNotOptimize(translate());
  const double ours = MeanMicroseconds(20, translate);
  const std::string glsl = VertexGlsl();
  size_t glsl_words = 0;
  // The GLSL text is built beforehand, so only compilation is timed. The word count is kept to
  // tell afterwards whether it succeeded.
  const double glslang =
      MeanMicroseconds(5, [&] { glsl_words = CompileGlsl(glsl, EShLangVertex).size(); });
  state.counters["translate_us"] = ours;
  state.counters["glslang_us"] = glslang;
  // Above 1 the translator is the faster one, the opposite sense of the ratio in the drawing
  // benchmark.
  state.counters["glslang_over_translate"] = glslang / ours;
  // Translates once more, outside the timings, to report success. A failure here or in the GLSL
  // shows only as a 0 in these two counters and does not stop the benchmark, so the times mean
  // something only when both are 1.
  state.counters["translation_valid"] = translate() ? 1 : 0;
  state.counters["glsl_compiled"] = glsl_words ? 1 : 0;
}
BENCHMARK(BM_TranslateSixteenVertexFetches)->Unit(benchmark::kMicrosecond);

}  // namespace
