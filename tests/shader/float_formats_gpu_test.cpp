// The Xenos 7e3 and 20e4 conversions emitted into small compute modules and run on the
// software driver over every code, against values built from the format definitions.

#include <gtest/gtest.h>

#include <glslang/SPIRV/GLSL.std.450.h>

#include <bit>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"
#include "tests/shader/spirv_support.h"

namespace rex::graphics {
namespace {

using Translator = SpirvShaderTranslator;

// 2^(e-3) x (1 + m/128), or m/512 for e = 0.
float Reference7e3(uint32_t code) {
  // The field is ten bits: exponent in bits 7 to 9, mantissa in bits 0 to 6. Code 0x180 has e = 3
  // and m = 0, giving 1.0; the top code 0x3FF has e = 7 and m = 127, giving 16 x 255/128 = 31.875.
  const uint32_t e = code >> 7 & 7, m = code & 0x7F;
  return e ? std::ldexp(1.0f + float(m) / 128.0f, int(e) - 3) : float(m) / 512.0f;
}
// 2^(e-15) x (1 + m/2^20), or 2^-14 x m/2^20 for e = 0.
float Reference20e4(uint32_t code) {
  const uint32_t e = code >> 20 & 15, m = code & 0xFFFFF;
  // Both branches are exact in a 32-bit float: 1 + m/2^20 needs at most 21 significant bits, and
  // the smallest nonzero value, 2^-34, is still a normal float. That is what lets the tests
  // compare bit patterns instead of using a tolerance.
  return e ? std::ldexp(1.0f + std::ldexp(float(m), -20), int(e) - 15) : std::ldexp(float(m), -34);
}

// A compute module: out[i] = body(builder, glsl, i, in[i]) for i = gid.x + gid.y * 65536 * 64
// (local size 64), i below `count`.
using Body = std::function<spv::Id(SpirvBuilder&, spv::Id glsl, spv::Id index, spv::Id input)>;

// Builds the whole module around one call of `body`, which runs on the CPU at build time and emits
// the instructions each invocation will execute. The id it returns is stored straight into a uint
// array, so it must have 32-bit uint type.
std::vector<uint32_t> FormatModule(const Body& body) {
  SpirvBuilder b(0x10500, 0xFFFF0001);
  b.addCapability(spv::CapabilityShader);
  const spv::Id glsl = b.import("GLSL.std.450");
  b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
  const spv::Id u = b.makeUintType(32);
  const spv::Id u3 = b.makeVectorType(u, 3);
  auto buffer = [&](const char* type_name, const char* name, uint32_t binding) {
    // Storage buffers need an explicit layout: the stride, the member offset and the Block
    // decoration together make this a tightly packed array of words, matching the vectors that Run
    // uploads and reads back.
    const spv::Id array = b.makeRuntimeArray(u);
    b.addDecoration(array, spv::DecorationArrayStride, 4);
    // Run finds the buffers by this type name, not by the variable name, so the two strings there
    // must change together with these.
    const spv::Id type = b.makeStructType({array}, type_name);
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addDecoration(type, spv::DecorationBlock);
    const spv::Id variable =
        b.createVariable(spv::NoPrecision, spv::StorageClassStorageBuffer, type, name);
    b.addDecoration(variable, spv::DecorationDescriptorSet, 0);
    b.addDecoration(variable, spv::DecorationBinding, int(binding));
    return variable;
  };
  const spv::Id in = buffer("FormatInput", "format_input", 0);
  const spv::Id out = buffer("FormatOutput", "format_output", 1);
  const spv::Id gid = b.createVariable(spv::NoPrecision, spv::StorageClassInput, u3, "gid");
  b.addDecoration(gid, spv::DecorationBuiltIn, int(spv::BuiltInGlobalInvocationId));
  spv::Function* main = b.makeEntryPoint("main");
  const spv::Id g = b.createLoad(gid, spv::NoPrecision);
  // Flattens the two-dimensional dispatch. A row holds 4096 groups of 64 invocations, so gid (5,
  // 2) becomes 5 + 2 x 262144 = 524293. The 4096 must equal the row width in Run's dispatch, or
  // words would be skipped or processed twice.
  const spv::Id index =
      b.createBinOp(spv::OpIAdd, u, b.createCompositeExtract(g, u, 0),
                    b.createBinOp(spv::OpIMul, u, b.createCompositeExtract(g, u, 1),
                                  b.makeUintConstant(4096 * 64)));
  const spv::Id int0 = b.makeIntConstant(0);
  const spv::Id input = b.createLoad(
      b.createAccessChain(spv::StorageClassStorageBuffer, in, {int0, index}), spv::NoPrecision);
  const spv::Id value = body(b, glsl, index, input);
  b.createStore(value, b.createAccessChain(spv::StorageClassStorageBuffer, out, {int0, index}));
  // Passing true tells the builder that no code follows, so it opens no unreachable block after
  // the return.
  b.makeReturn(true);
  // The 64 is also built into the index stride above and into the group count in Run.
  b.addExecutionMode(main, spv::ExecutionModeLocalSize, 64, 1, 1);
  spv::Instruction* entry = b.addEntryPoint(spv::ExecutionModelGLCompute, main, "main");
  // From SPIR-V 1.4 on, the entry point interface must list every global variable it uses, storage
  // buffers included, not just the inputs and outputs.
  for (spv::Id id : {in, out, gid}) entry->addIdOperand(id);
  std::vector<unsigned int> words;
  b.dump(words);
  std::vector<uint32_t> module(words.begin(), words.end());
  // A validation error is recorded without stopping, and the module is still returned. The
  // disassembly is produced only on failure.
  EXPECT_EQ(shader_test::ValidationError(module), "") << shader_test::Disassemble(module);
  return module;
}

class FloatFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::EngineCreateInfo info;
    info.validate_spirv = true;
    // A fatal failure here makes gtest skip the test body, so tests can use both pointers without
    // checking them.
    ASSERT_TRUE(gfx::CreateDeviceAndContext(info, &device_, &context_));
  }
  void TearDown() override {
    // TearDown runs even after SetUp has failed, when there may be no context.
    if (context_) context_->WaitForIdle();
  }

  // Runs the module over `input` (one word per invocation) and returns the output words.
  std::vector<uint32_t> Run(const std::vector<uint32_t>& module,
                            const std::vector<uint32_t>& input) {
    const uint32_t count = uint32_t(input.size());
    gfx::BufferDesc desc;
    desc.name = "format input";
    desc.size = uint64_t(count) * 4;
    desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
    desc.mode = gfx::BUFFER_MODE_RAW;
    desc.usage = gfx::USAGE_IMMUTABLE;
    gfx::BufferData data{input.data(), desc.size};
    auto in = device_->CreateBuffer(desc, &data);
    desc.name = "format output";
    // The rest of the description carries over from the input, so the output has the same size and
    // raw mode. Only the usage changes, because the shader writes this buffer and it gets no
    // initial data.
    desc.usage = gfx::USAGE_DEFAULT;
    auto out = device_->CreateBuffer(desc);
    EXPECT_TRUE(in && out);
    if (!in || !out) return {};
    gfx::ShaderCreateInfo shader_info;
    shader_info.name = "format conversions";
    shader_info.type = gfx::SHADER_TYPE_COMPUTE;
    shader_info.spirv = module;
    auto shader = device_->CreateShader(shader_info);
    gfx::PipelineStateCreateInfo info;
    info.name = "format conversions";
    info.type = gfx::PIPELINE_TYPE_COMPUTE;
    info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.cs = shader.get();
    auto pipeline = device_->CreatePipelineState(info);
    EXPECT_TRUE(pipeline && pipeline->GetStatus(true) == gfx::PIPELINE_STATE_STATUS_READY);
    if (!pipeline) return {};
    auto binding = pipeline->CreateShaderResourceBinding(true);
    binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "FormatInput")
        ->Set(in->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
    binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "FormatOutput")
        ->Set(out->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
    context_->SetPipelineState(pipeline.get());
    context_->CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Rounds up to whole groups: 1024 words need 16 groups, 14 words need one.
    const uint32_t groups = (count + 63) / 64;
    // Vulkan guarantees only 65535 groups per dimension, so large runs are folded into rows of
    // 4096. All 2^24 depth codes need 262144 groups, sent as 4096 x 64; anything up to 4096 groups
    // stays in a single row.
    context_->DispatchCompute({std::min(groups, 4096u), (groups + 4095) / 4096, 1});
    gfx::BufferDesc staging_desc;
    staging_desc.name = "format readback";
    staging_desc.size = desc.size;
    staging_desc.usage = gfx::USAGE_STAGING;
    staging_desc.cpu_access = gfx::CPU_ACCESS_READ;
    auto staging = device_->CreateBuffer(staging_desc);
    context_->CopyBuffer(out.get(), 0, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                         staging.get(), 0, desc.size,
                         gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The copy has only been queued until this point. Mapping before the GPU finishes could read
    // stale words.
    context_->WaitForIdle();
    const auto* words =
        static_cast<const uint32_t*>(context_->MapBuffer(staging.get(), gfx::MAP_READ, 0));
    // Copied out while mapped, since the pointer is no good after the unmap.
    std::vector<uint32_t> result(words, words + count);
    context_->UnmapBuffer(staging.get(), gfx::MAP_READ);
    return result;
  }

  // Declared before the context so that the fixture drops its context reference first.
  std::shared_ptr<gfx::RenderDevice> device_;
  std::shared_ptr<gfx::DeviceContext> context_;
};

// Word i is i << shift with the junk bits set below it: Iota(1024, 10, 0x3FF)[1] is 0x7FF.
std::vector<uint32_t> Iota(uint32_t count, uint32_t shift = 0, uint32_t junk = 0) {
  std::vector<uint32_t> words(count);
  for (uint32_t i = 0; i < count; ++i) words[i] = i << shift | junk;
  return words;
}

TEST_F(FloatFormatTest, Every7e3CodeUnpacksExactlyAndPacksBack) {
  struct Case {
    uint32_t offset;
    uint32_t junk;  // bits outside the field
  };
  // The junk sets every bit below the field, so an unpack that lets neighbouring bits leak into
  // the mantissa gives a wrong value.
  for (const Case& c : {Case{0, 0}, Case{10, 0x3FF}, Case{20, 0xFFFFF}}) {
    SCOPED_TRACE(fmt::format("field at bit {}", c.offset));
    const auto unpack = FormatModule([&](SpirvBuilder& b, spv::Id glsl, spv::Id, spv::Id in) {
      return Translator::Unpack7e3ToFloat(b, in, c.offset, true, glsl);
    });
    const auto values = Run(unpack, Iota(1024, c.offset, c.junk));
    // Run returns an empty vector if a buffer or the pipeline could not be created, so the size is
    // checked before indexing.
    ASSERT_EQ(values.size(), 1024u);
    for (uint32_t code = 0; code < 1024; ++code) {
      // Comparing bits also tells -0 from +0, which a float comparison would not.
      ASSERT_EQ(values[code], std::bit_cast<uint32_t>(Reference7e3(code))) << code;
    }
  }
  const auto round_trip = FormatModule([](SpirvBuilder& b, spv::Id glsl, spv::Id, spv::Id in) {
    return Translator::PackFloatTo7e3(b, Translator::Unpack7e3ToFloat(b, in, 0, false, glsl), glsl);
  });
  const auto codes = Run(round_trip, Iota(1024));
  for (uint32_t code = 0; code < 1024; ++code) ASSERT_EQ(codes[code], code);
}

TEST_F(FloatFormatTest, PackVectors) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    uint32_t e7e3;
    uint32_t depth_truncated, depth_rounded, depth_remapped;  // 0xFFFFFFFF: not checked
  };
  // No packed result is wider than 24 bits, so this marker cannot collide with a real expectation.
  const uint32_t x = 0xFFFFFFFF;
  // Some rows traced: 0.125 is 64/512, so 0x040 with a zero exponent. 0.001 x 512 = 0.512 rounds
  // to 0x001. 32.0 is above the largest 7e3 value and saturates to 0x3FF, while negatives and NaN
  // give 0. With remap, depth is doubled first, so 0.5 packs like 1.0 as 0xF00000. 0.9999999f lies
  // just below 1.0, closer than one 20e4 step of 2^-21, so truncation gives 0xEFFFFF and rounding
  // carries into the exponent.
  const Case cases[] = {
      {0.0f, 0x000, 0, 0, 0},
      {0.125f, 0x040, x, x, x},
      {0.25f, 0x080, x, x, 0xE00000},
      {1.0f, 0x180, 0xF00000, 0xF00000, x},
      {0.5f, x, 0xE00000, 0xE00000, 0xF00000},
      {31.875f, 0x3FF, x, x, x},
      {32.0f, 0x3FF, x, x, x},
      {-1.0f, 0x000, x, x, x},
      {kNaN, 0x000, x, x, x},
      {0.001f, 0x001, x, x, x},
      {3.0f / 512.0f, 0x003, x, x, x},
      {std::ldexp(1.0f, -14), x, 0x100000, 0x100000, x},
      {std::ldexp(1.0f, -15), x, 0x080000, 0x080000, x},
      {0.9999999f, x, 0xEFFFFF, 0xF00000, x},
  };
  std::vector<uint32_t> input;
  for (const Case& c : cases) input.push_back(std::bit_cast<uint32_t>(c.value));
  const auto pack7e3 = Run(FormatModule([](SpirvBuilder& b, spv::Id glsl, spv::Id, spv::Id in) {
                             return Translator::PackFloatTo7e3(b, in, glsl);
                           }),
                           input);
  auto depth = [&](bool rounded, bool remap) {
    return Run(FormatModule([=](SpirvBuilder& b, spv::Id glsl, spv::Id, spv::Id in) {
                 return Translator::PackDepthTo20e4(b, in, rounded, remap, glsl);
               }),
               input);
  };
  const auto truncated = depth(false, false), rounded = depth(true, false),
             remapped = depth(true, true);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(fmt::format("value {}", c.value));
    // Every value runs through all four modules; the marker only skips the comparison.
    if (c.e7e3 != x) {
      EXPECT_EQ(pack7e3[i], c.e7e3);
    }
    if (c.depth_truncated != x) {
      EXPECT_EQ(truncated[i], c.depth_truncated);
    }
    if (c.depth_rounded != x) {
      EXPECT_EQ(rounded[i], c.depth_rounded);
    }
    if (c.depth_remapped != x) {
      EXPECT_EQ(remapped[i], c.depth_remapped);
    }
  }
  // Unpacking with remap halves: 0xF00000 -> 0.5.
  const auto half = Run(FormatModule([](SpirvBuilder& b, spv::Id glsl, spv::Id, spv::Id in) {
                          return Translator::Unpack20e4ToDepth(b, in, 0, true, true, glsl);
                        }),
                        {0xF00000u});
  EXPECT_EQ(half[0], std::bit_cast<uint32_t>(0.5f));
}

TEST_F(FloatFormatTest, Every20e4CodeUnpacksExactlyAndRoundTrips) {
  const std::vector<uint32_t> codes = Iota(1u << 24);
  for (uint32_t offset : {0u, 8u}) {
    SCOPED_TRACE(fmt::format("field at bit {}", offset));
    std::vector<uint32_t> input = codes;
    if (offset) {
      // Moves the code to the top 24 bits without losing any and puts a nonzero pattern in the low
      // byte: 0xF00000 becomes 0xF00000A5.
      for (uint32_t& w : input) w = w << 8 | 0xA5;
    }
    const auto values =
        Run(FormatModule([=](SpirvBuilder& b, spv::Id glsl, spv::Id, spv::Id in) {
              return Translator::Unpack20e4ToDepth(b, in, offset, false, true, glsl);
            }),
            input);
    ASSERT_EQ(values.size(), codes.size());
    for (uint32_t code = 0; code < codes.size(); ++code) {
      ASSERT_EQ(values[code], std::bit_cast<uint32_t>(Reference20e4(code))) << code;
    }
  }
  // Packing what was unpacked gives the code back: truncating and rounding, with and without
  // remap. Each invocation ORs the differences of the four round trips.
  const auto mismatches =
      Run(FormatModule([](SpirvBuilder& b, spv::Id glsl, spv::Id, spv::Id in) {
            const spv::Id u = b.makeUintType(32);
            spv::Id all = b.makeUintConstant(0);
            for (bool remap : {false, true}) {
              // One unpacked value feeds both packings. It is exactly representable in 20e4,
              // remapped or not, so truncating and rounding must agree on it.
              const spv::Id value = Translator::Unpack20e4ToDepth(b, in, 0, remap, false, glsl);
              for (bool rounded : {false, true}) {
                const spv::Id packed = Translator::PackDepthTo20e4(b, value, rounded, remap, glsl);
                // XOR leaves the differing bits and OR keeps them, so a zero word proves all four
                // round trips at once. A nonzero word shows which bits differed, but not in which
                // variant.
                all = b.createBinOp(spv::OpBitwiseOr, u, all,
                                    b.createBinOp(spv::OpBitwiseXor, u, packed, in));
              }
            }
            return all;
          }),
          codes);
  for (uint32_t code = 0; code < codes.size(); ++code) ASSERT_EQ(mismatches[code], 0u) << code;
}

}  // namespace
}  // namespace rex::graphics
