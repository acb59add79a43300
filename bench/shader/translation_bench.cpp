// SPIR-V translation of assembled ALU shaders of 50 and 500 instructions (analysis excluded),
// with two baselines measured in the same run: glslang compiling a GLSL compute shader with the
// same number of arithmetic statements, and SPIRV-Tools validating the translated module. And
// the 20e4 depth round trip over all 2^24 codes on the software driver against the CPU loop of
// the format definition.

#include <benchmark/benchmark.h>

#include <glslang/Public/ShaderLang.h>
#include <spirv-tools/libspirv.h>

#include <bit>
#include <chrono>
#include <cmath>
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

// `count` ALU instructions in clauses of six over eight registers and sixteen constants.
std::vector<uint32_t> AluShader(uint32_t count) {
  const uint32_t clauses = (count + 5) / 6;
  Program program((clauses + 1) / 2);
  for (uint32_t c = 0; c < clauses; ++c) {
    const uint32_t n = std::min(6u, count - 6 * c);
    // Taken before the instructions are added, because the exec that follows them needs the
    // address of the first one.
    const uint32_t at = program.Here();
    for (uint32_t i = 0; i < n; ++i) {
      // Numbers instructions across the whole shader, so registers and constants keep rotating
      // from clause to clause, while k % 6 equals i and repeats the same six vector operations in
      // each clause.
      const uint32_t k = 6 * c + i;
      const uint32_t vector_ops[] = {0, 1, 11, 2, 15, 4};
      // For k = 9 this is vector operation 2 into register 1, reading registers 2 and 3 and
      // constant 9. As 9 divides by 3, the scalar half is operation 0, writing w of register 2.
      program.Add(Alu({.vector_op = vector_ops[k % 6],
                       .scalar_op = k % 3 ? 50u : 0u,
                       .vector_dest = k % 8,
                       .vector_mask = "xyzw",
                       .scalar_dest = (k + 1) % 8,
                       .scalar_mask = k % 3 ? "" : "w",
                       .src1 = R((k + 1) % 8),
                       .src2 = C(k % 16),
                       .src3 = R((k + 2) % 8, "xy")}));
    }
    program.AddCf(Exec({.opcode = c + 1 == clauses ? kExecEnd : kExec,
                        .address = at,
                        .count = n,
                        .sequence = std::string(n, 'a')}));
  }
  return program.Words();
}

// Follows the operand pattern of AluShader so that both compilers face similar dependencies: k = 9
// gives `r[1] = r[2] * c.v[9] + r[3];`. A change to the rotation there belongs here too.
std::string GlslShader(uint32_t count) {
  std::string body;
  for (uint32_t k = 0; k < count; ++k) {
    body += fmt::format("  r[{}] = r[{}] * c.v[{}] + r[{}];\n", k % 8, (k + 1) % 8, k % 16,
                        (k + 2) % 8);
  }
  // Doubled braces are fmt escapes for literal ones; the single pair takes the body. The closing
  // loop writes all eight registers to the buffer, which keeps the arithmetic from being dead
  // code.
  return fmt::format(R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform Constants {{ vec4 v[16]; }} c;
layout(set = 0, binding = 1, std430) buffer Output {{ vec4 o[]; }} result;
void main() {{
  vec4 r[8];
  for (int i = 0; i < 8; ++i) r[i] = vec4(float(i));
{}  for (int i = 0; i < 8; ++i) result.o[i] = r[i];
}}
)",
                     body);
}

bool Validate(const std::vector<uint32_t>& words) {
  // The context and options are created and freed on each call, so validate_us includes that
  // setup. The Vulkan 1.2 environment accepts SPIR-V up to 1.5, the version the translator is
  // asked for below.
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_2);
  spv_validator_options options = spvValidatorOptionsCreate();
  // Lets blocks use scalar alignment; without it the validator would reject such offsets under the
  // stricter default layout rules.
  spvValidatorOptionsSetScalarBlockLayout(options, true);
  spv_const_binary_t binary{words.data(), words.size()};
  const bool ok = spvValidateWithOptions(context, options, &binary, nullptr) == SPV_SUCCESS;
  spvValidatorOptionsDestroy(options);
  spvContextDestroy(context);
  return ok;
}

void BM_TranslateAluShader(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  const std::vector<uint32_t> words = AluShader(count);
  SpirvShader shader(ShaderType::Vertex, 1, words.data(), words.size(), false);
  rex::string::StringBuffer buffer;
  // Runs once before the timed loop, as TranslateAnalyzedShader expects a shader already analyzed.
  shader.AnalyzeUcode(buffer);
  SpirvShaderTranslator::Features features(false);
  features.module_version = 0x10500;
  SpirvShaderTranslator translator(features);
  const uint64_t modification = translator.DefaultVertexModification(0, 0);
  // Shared by the benchmark loop and the mean below, so both time the same work: looking up the
  // translation for this modification and translating it again.
  auto translate = [&] {
    auto* translation = shader.GetOrCreateTranslation(modification);
    translator.TranslateAnalyzedShader(*translation);
    return translation;
  };
  for (auto _ : state) benchmark::DoNotOptimize(translate());
  const auto* translation = translate();
  // Copies the bytes into whole words for the validator. The copy also keeps the module
  // independent of the translation object, which the next measurement translates again.
  std::vector<uint32_t> module(translation->translated_binary().size() / 4);
  std::memcpy(module.data(), translation->translated_binary().data(), module.size() * 4);
  const double ours = MeanMicroseconds(20, translate);
  const std::string glsl = GlslShader(count);
  const double glslang =
      MeanMicroseconds(5, [&] { benchmark::DoNotOptimize(CompileGlsl(glsl, EShLangCompute)); });
  const double validation =
      MeanMicroseconds(10, [&] { benchmark::DoNotOptimize(Validate(module)); });
  state.counters["translate_us"] = ours;
  state.counters["glslang_us"] = glslang;
  state.counters["validate_us"] = validation;
  // Ratios above 1 mean that translation took less time than the baseline.
  state.counters["glslang_over_translate"] = glslang / ours;
  state.counters["validate_over_translate"] = validation / ours;
  // An invalid module shows up as 0 in this counter; it does not stop the run.
  state.counters["module_valid"] = Validate(module) ? 1 : 0;
}
BENCHMARK(BM_TranslateAluShader)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// The CPU loop: the 20e4 value of every code from its definition, packed back by truncation.
uint32_t CpuRoundTrip() {
  uint32_t mismatches = 0;
  for (uint32_t code = 0; code < (1u << 24); ++code) {
    // The top four bits are the exponent and the low twenty the mantissa. With e = 0 the value is
    // m * 2^-34, otherwise (1 + m / 2^20) * 2^(e - 15). Both fit a float exactly, so nothing is
    // rounded here.
    const uint32_t e = code >> 20 & 15, m = code & 0xFFFFF;
    const float value =
        e ? std::ldexp(1.0f + std::ldexp(float(m), -20), int(e) - 15) : std::ldexp(float(m), -34);
    // Back to the code from the value's own bits.
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    uint32_t packed;
    // 0x38800000 is 2^-14, the smallest value with a nonzero 20e4 exponent. Below it the implicit
    // leading one is made explicit and shifted down. Code 1 is 2^-34 with float exponent 93, so
    // the shift is 20 and 0x800000 >> 20 >> 3 gives 1 again. The clamp to 24 matters for zero,
    // where a shift of 113 would be undefined; 24 clears the added bit.
    if (bits < 0x38800000u) {
      const uint32_t shift = std::min(113u - (bits >> 23), 24u);
      packed = ((bits & 0x7FFFFF) | 0x800000) >> shift >> 3;
    } else {
      // Rebiases the exponent by 112 and drops three mantissa bits, which are zero for these
      // values. Code 0x100000 is 2^-14: 0x38800000 - 0x38000000 = 0x800000, and >> 3 restores
      // 0x100000.
      packed = (bits - 0x38000000u) >> 3;
    }
    mismatches += (packed & 0xFFFFFF) != code;
  }
  return mismatches;
}

void BM_Depth20e4RoundTrip(benchmark::State& state) {
  std::shared_ptr<gfx::RenderDevice> device;
  std::shared_ptr<gfx::DeviceContext> context;
  gfx::EngineCreateInfo info;
  if (!gfx::CreateDeviceAndContext(info, &device, &context)) {
    state.SkipWithError("no device");
    return;
  }
  // out[i] = Pack(Unpack(i)) ^ i over all codes.
  rex::graphics::SpirvBuilder b(0x10500, 0xFFFF0001);
  b.addCapability(spv::CapabilityShader);
  const spv::Id glsl = b.import("GLSL.std.450");
  b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
  const spv::Id u = b.makeUintType(32);
  const spv::Id array = b.makeRuntimeArray(u);
  // Vulkan requires an explicit stride, member offset and Block decoration on storage buffer
  // types; the module would be invalid without them.
  b.addDecoration(array, spv::DecorationArrayStride, 4);
  const spv::Id block = b.makeStructType({array}, "RoundTrip");
  b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
  b.addDecoration(block, spv::DecorationBlock);
  const spv::Id out =
      b.createVariable(spv::NoPrecision, spv::StorageClassStorageBuffer, block, "round_trip");
  b.addDecoration(out, spv::DecorationDescriptorSet, 0);
  b.addDecoration(out, spv::DecorationBinding, 0);
  const spv::Id u3 = b.makeVectorType(u, 3);
  const spv::Id gid = b.createVariable(spv::NoPrecision, spv::StorageClassInput, u3, "gid");
  b.addDecoration(gid, spv::DecorationBuiltIn, int(spv::BuiltInGlobalInvocationId));
  spv::Function* main = b.makeEntryPoint("main");
  const spv::Id g = b.createLoad(gid, spv::NoPrecision);
  // Flattens the two-dimensional dispatch: 4096 groups of 64 make rows of 262144 invocations, and
  // 64 rows cover 2^24 codes, the last being 262143 + 63 * 262144 = 0xFFFFFF. The multiplier, the
  // local size and the DispatchCompute arguments have to change together. A single row would need
  // 262144 groups, more than the 65535 per dimension that Vulkan guarantees.
  const spv::Id code =
      b.createBinOp(spv::OpIAdd, u, b.createCompositeExtract(g, u, 0),
                    b.createBinOp(spv::OpIMul, u, b.createCompositeExtract(g, u, 1),
                                  b.makeUintConstant(4096 * 64)));
  const spv::Id value = SpirvShaderTranslator::Unpack20e4ToDepth(b, code, 0, false, false, glsl);
  const spv::Id packed = SpirvShaderTranslator::PackDepthTo20e4(b, value, false, false, glsl);
  // Each invocation writes only the element of its own code, so no synchronization is needed. A
  // code that survives the round trip stores zero.
  b.createStore(
      b.createBinOp(spv::OpBitwiseXor, u, packed, code),
      b.createAccessChain(spv::StorageClassStorageBuffer, out, {b.makeIntConstant(0), code}));
  b.makeReturn(true);
  b.addExecutionMode(main, spv::ExecutionModeLocalSize, 64, 1, 1);
  spv::Instruction* entry = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
  // From SPIR-V 1.4 on, the entry point interface lists every global variable it uses, so the
  // storage buffer is named along with the input.
  entry->addIdOperand(out);
  entry->addIdOperand(gid);
  std::vector<unsigned int> words;
  b.dump(words);

  gfx::BufferDesc desc;
  desc.name = "round trip";
  // Four bytes for each of the 2^24 codes.
  desc.size = uint64_t(1) << 26;
  desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
  desc.mode = gfx::BUFFER_MODE_RAW;
  auto buffer = device->CreateBuffer(desc);
  gfx::ShaderCreateInfo shader_info;
  shader_info.name = "20e4 round trip";
  shader_info.type = gfx::SHADER_TYPE_COMPUTE;
  shader_info.spirv.assign(words.begin(), words.end());
  auto shader = device->CreateShader(shader_info);
  gfx::PipelineStateCreateInfo pipeline_info;
  pipeline_info.name = "20e4 round trip";
  pipeline_info.type = gfx::PIPELINE_TYPE_COMPUTE;
  pipeline_info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  pipeline_info.cs = shader.get();
  auto pipeline = device->CreatePipelineState(pipeline_info);
  if (!buffer || !pipeline || pipeline->GetStatus(true) != gfx::PIPELINE_STATE_STATUS_READY) {
    state.SkipWithError("no pipeline");
    return;
  }
  auto binding = pipeline->CreateShaderResourceBinding(true);
  // Looks the buffer up by the name of the block type, not of the variable, so this string must
  // match the one given to makeStructType.
  binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "RoundTrip")
      ->Set(buffer->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
  auto dispatch = [&] {
    context->SetPipelineState(pipeline.get());
    context->CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context->DispatchCompute({4096, 64, 1});
    // Waiting inside the lambda makes the measured time cover the execution of the shader and not
    // just its submission.
    context->WaitForIdle();
  };
  for (auto _ : state) dispatch();
  const double gpu = MeanMicroseconds(3, dispatch);
  uint32_t mismatches = 0;
  // Each run overwrites the count, so the counter reports the mismatches of one pass over all
  // codes, not a sum.
  const double cpu = MeanMicroseconds(3, [&] { mismatches = CpuRoundTrip(); });
  state.counters["gpu_ms"] = gpu / 1000.0;
  state.counters["cpu_ms"] = cpu / 1000.0;
  state.counters["cpu_over_gpu"] = cpu / gpu;
  state.counters["cpu_mismatches"] = mismatches;
}
// The iteration count is fixed because one iteration already covers about 16.8 million codes.
BENCHMARK(BM_Depth20e4RoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
