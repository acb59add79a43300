// The piecewise-linear gamma conversions, emitted by a translator whose export data writes
// take c2 through the conversion, and run on the software driver.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tests/shader/exec_harness.h"
#include "tests/shader/exec_program.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::Float4;

// Export data writes store Decode (or Encode) of their first operand instead of the operation.
class GammaTranslator : public SpirvShaderTranslator {
 public:
  // The direction is fixed when the translator is built, so one module holds a single conversion
  // and the test builds a new translator for each run.
  GammaTranslator(const Features& features, bool encode)
      : SpirvShaderTranslator(features), encode_(encode) {}

 protected:
  void ProcessAlu(const DecodedAlu& alu, uint8_t export_data_written) override {
    if (alu.vector_result.target != ResultTarget::ExportData) {
      SpirvShaderTranslator::ProcessAlu(alu, export_data_written);
      return;
    }
    // The operation itself is ignored and only operand 0 counts, which is why the test exports
    // with a plain move of c2.
    const spv::Id value = LoadOperandVector(alu.vector_operands[0]);
    WriteResult(alu.vector_result,
                encode_ ? EncodePwlGamma(value, false) : DecodePwlGamma(value, false), false);
  }

 private:
  bool encode_;
};

// Takes constants as bit patterns, so no decimal literal can round to a neighbouring float.
float Bits(uint32_t bits) { return std::bit_cast<float>(bits); }

// The conversions as the rules give them, in single precision without contraction.
float ReferenceDecode(float g) {
  // NaN is handled first because std::clamp compares with `<`, which is false for NaN, and would
  // hand it on.
  g = std::isnan(g) ? 0.0f : std::clamp(g, 0.0f, 1.0f);
  float scale = 1.0f / 1024.0f, offset = 0.0f;
  // The thresholds rise and each later match overwrites the earlier one, so these tests must stay
  // in this order.
  if (g >= Bits(0x3E808081)) scale = 1.0f / 512.0f, offset = -64.0f;
  if (g >= Bits(0x3EC0C0C1)) scale = 1.0f / 256.0f, offset = -256.0f;
  if (g >= Bits(0x3F40C0C1)) scale = 1.0f / 128.0f, offset = -1024.0f;
  // Volatile forces each step to be stored as a float and keeps the compiler from fusing multiply
  // and add, which could change the last bit. For g = 0.5: 130560, then 510 after the scale 1/256,
  // then 254 after the offset.
  volatile float w = g * 261120.0f;
  w = w * scale;
  w = w + offset;
  // Adds the whole part of w * scale. For g = 1, w is 1016 and 1016/128 truncates to 7, giving
  // 1023, which the last factor brings to 1.
  volatile float t = w * scale;
  w = w + std::trunc(t);
  return w * Bits(0x3A802008);
}

// For x = 0.5, just below the last threshold, the scale is 255.75: 127.875 truncates to 127, and
// 127/255 plus the offset 64/255 gives 191/255.
float ReferenceEncode(float x) {
  x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  float scale = 1023.0f, offset = 0.0f;
  if (x >= Bits(0x3D802008)) scale = 511.5f, offset = Bits(0x3E008081);
  if (x >= Bits(0x3E002008)) scale = 255.75f, offset = Bits(0x3E808081);
  if (x >= Bits(0x3F002008)) scale = 127.875f, offset = Bits(0x3F008081);
  volatile float steps = x * scale;
  volatile float y = std::trunc(steps) * Bits(0x3B808081);
  return y + offset;
}

TEST(GammaTest, DecodeAndEncodeKnownValues) {
  shader_test::ExportRunner runner(1);
  ASSERT_TRUE(runner.ok());
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  p.Add(ExportMove(33, C(2)));
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  // Together these values reach all four ranges of both conversions, and 2 and -1 exercise the
  // clamp.
  const std::vector<Float4> inputs = {{0.5f, 1.0f, 0.0f, 0.1f}, {0.3f, 0.8f, 2.0f, -1.0f}};
  for (bool encode : {false, true}) {
    for (const Float4& input : inputs) {
      SpirvShaderTranslator::Features features(false);
      features.module_version = 0x10500;
      features.storage_buffer_limit = 0xFFFFFFFF;
      GammaTranslator translator(features, encode);
      auto shader = shader_test::Analyzed(ShaderType::Vertex, p.Words());
      const shader_test::Module m =
          shader_test::Translate(translator, *shader, shader_test::ComputeModification(1));
      ASSERT_TRUE(m.valid);
      shader_test::ConstantBlocks c;
      // Listed in order as c0, c1 and c2. The stream starts at 0x100, where the result is read
      // back.
      c.float_constants = {{0, 1, 0, 0}, shader_test::StreamConstant(0x100, 38), input};
      c.system.SetUint(24, 1);
      ASSERT_TRUE(runner.Run(m.words, c));
      const auto words = runner.Read(0x100, 4);
      for (uint32_t k = 0; k < 4; ++k) {
        const float expected = encode ? ReferenceEncode(input[k]) : ReferenceDecode(input[k]);
        // Compares bits rather than values, so a difference in the last place fails.
        EXPECT_EQ(words[k], std::bit_cast<uint32_t>(expected))
            << (encode ? "encode " : "decode ") << input[k] << " gave "
            << std::bit_cast<float>(words[k]);
      }
      // Recognises the first input by address, so `input` must stay a reference into `inputs`. The
      // figures below do not depend on the reference functions.
      if (&input == &inputs[0]) {
        // 0.5 -> 254/1023 and 191/255; 1 -> 1; 0 -> 0.
        const float half = std::bit_cast<float>(words[0]);
        EXPECT_NEAR(half, encode ? 191.0f / 255.0f : 254.0f / 1023.0f, 1e-6f);
        EXPECT_NEAR(std::bit_cast<float>(words[1]), 1.0f, 1e-6f);
        EXPECT_EQ(std::bit_cast<float>(words[2]), 0.0f);
      }
    }
  }
}

}  // namespace
}  // namespace rex::graphics
