// Pixel output of the SPIR-V translator: the end of every pixel shader, which resolves a
// pending kill, runs the Xenos alpha test and alpha to coverage, applies the colour exponent
// bias and gamma per target, and gives depth the precision of float24, writing host colour and
// depth attachments.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

namespace {

// Alpha to coverage thresholds per guest sample: base, step and the host sample bit.
struct CoverageSample {
  uint32_t guest;
  float base;
  float step;
  uint32_t host_bit;
};

}  // namespace

void SpirvShaderTranslator::EmitPixelEpilogue() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  const spv::Id u = type_uint_[0], f = type_float_[0], bt = type_bool_[0];
  if (settings_.edram_interlock) {
    // Render targets in EDRAM are written by the EDRAM output path, which this translator
    // does not emit; the guest's colour and depth stay in their private variables.
    return;
  }

  // A kill takes effect after all guest code has run.
  if (shader.uses_kill() && var_kill_pixel_) {
    SpirvBuilder::Conditional kill(Load(var_kill_pixel_), spv::SelectionControlMaskNone, b);
    b.createNoResultOp(spv::OpKill);
    kill.Finish();
  }

  spv::Id samples = 0;
  auto sample_count_log2 = [&] {
    if (!samples) samples = BitFieldExtract(system_flags_, Uint(13), Uint(2), false);
    return samples;
  };

  if ((shader.color_targets_written() & 1) && !EarlyFragmentTestsCondition() && !depth_only_) {
    const spv::Id target0 = output_fragment_data_[0];
    auto load_alpha = [&] {
      return Load(b.createAccessChain(spv::StorageClassOutput, target0, {Int(3)}));
    };
    if (output_sample_mask_) {
      Store(Int(-1),
            b.createAccessChain(spv::StorageClassOutput, output_sample_mask_, {const_int_0_}));
    }
    // Alpha test: the Xenos compare function from flags bits 16-18; 7 always passes.
    const spv::Id func = BitFieldExtract(system_flags_, Uint(16), Uint(3), false);
    {
      SpirvBuilder::Conditional test(Bin(spv::OpINotEqual, bt, func, Uint(7)),
                                     spv::SelectionControlDontFlattenMask, b);
      const spv::Id alpha = load_alpha();
      const spv::Id reference = LoadSystemConstant(19);
      auto bit = [&](uint32_t mask) {
        return Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, func, Uint(mask)),
                   const_uint_0_);
      };
      const spv::Id ordered = Bin(
          spv::OpLogicalOr, bt,
          Bin(spv::OpLogicalOr, bt,
              Bin(spv::OpLogicalAnd, bt, bit(1), Bin(spv::OpFOrdLessThan, bt, alpha, reference)),
              Bin(spv::OpLogicalAnd, bt, bit(2), Bin(spv::OpFOrdEqual, bt, alpha, reference))),
          Bin(spv::OpLogicalAnd, bt, bit(4), Bin(spv::OpFOrdGreaterThan, bt, alpha, reference)));
      const spv::Id pass = Select(bt, Bin(spv::OpIEqual, bt, func, Uint(5)),
                                  Bin(spv::OpFUnordNotEqual, bt, alpha, reference), ordered);
      SpirvBuilder::Conditional fail(b.createUnaryOp(spv::OpLogicalNot, bt, pass),
                                     spv::SelectionControlDontFlattenMask, b);
      b.createNoResultOp(spv::OpKill);
      fail.Finish();
      test.Finish();
    }
    // Alpha to coverage, where the sample mask can be exported.
    if (output_sample_mask_) {
      const spv::Id alpha_to_mask = LoadSystemConstant(20);
      SpirvBuilder::Conditional enabled(Bin(spv::OpINotEqual, bt, alpha_to_mask, const_uint_0_),
                                        spv::SelectionControlDontFlattenMask, b);
      const spv::Id position = Load(input_frag_coord_);
      const spv::Id x = b.createUnaryOp(spv::OpConvertFToU, u, Extract(position, 0));
      const spv::Id y = b.createUnaryOp(spv::OpConvertFToU, u, Extract(position, 1));
      const spv::Id pixel =
          Bin(spv::OpBitwiseOr, u, Bin(spv::OpBitwiseAnd, u, x, Uint(1)),
              Bin(spv::OpShiftLeftLogical, u, Bin(spv::OpBitwiseAnd, u, y, Uint(1)), Uint(1)));
      const spv::Id offset = b.createUnaryOp(
          spv::OpConvertUToF, f,
          BitFieldExtract(alpha_to_mask, Bin(spv::OpShiftLeftLogical, u, pixel, Uint(1)), Uint(2),
                          false));
      const spv::Id alpha = load_alpha();
      auto run = [&](std::initializer_list<CoverageSample> rows) {
        spv::Id mask = const_uint_0_;
        for (const CoverageSample& row : rows) {
          const spv::Id threshold =
              Bin(spv::OpFSub, f, Float(row.base), Bin(spv::OpFMul, f, offset, Float(row.step)));
          const spv::Id passes = Bin(spv::OpFOrdGreaterThanEqual, bt, alpha, threshold);
          mask = Select(u, passes, Bin(spv::OpBitwiseOr, u, mask, Uint(1u << row.host_bit)), mask);
        }
        return mask;
      };
      const bool host_2x = settings_.host_2x_msaa;
      SpirvBuilder::Switch by_samples(sample_count_log2(), spv::SelectionControlDontFlattenMask, b);
      std::vector<std::pair<spv::Id, spv::Id>> results;
      by_samples.BeginCase(1);
      results.emplace_back(
          run({{0, 0.5f, 0.125f, host_2x ? 1u : 0u}, {1, 1.0f, 0.125f, host_2x ? 0u : 3u}}),
          b.getBuildPoint()->getId());
      by_samples.BeginCase(2);
      results.emplace_back(run({{0, 0.75f, 0.0625f, 0},
                                {1, 0.25f, 0.0625f, 2},
                                {2, 0.5f, 0.0625f, 1},
                                {3, 1.0f, 0.0625f, 3}}),
                           b.getBuildPoint()->getId());
      by_samples.BeginDefault();
      results.emplace_back(run({{0, 1.0f, 0.25f, 0}}), b.getBuildPoint()->getId());
      by_samples.Finish();
      auto phi = std::make_unique<spv::Instruction>(b.getUniqueId(), u, spv::OpPhi);
      for (const auto& [value, parent] : results) {
        phi->addIdOperand(value);
        phi->addIdOperand(parent);
      }
      const spv::Id mask = phi->getResultId();
      b.getBuildPoint()->addInstruction(std::move(phi));
      SpirvBuilder::Conditional none(Bin(spv::OpIEqual, bt, mask, const_uint_0_),
                                     spv::SelectionControlDontFlattenMask, b);
      b.createNoResultOp(spv::OpKill);
      none.BeginElse();
      Store(b.createUnaryOp(spv::OpBitcast, type_int_[0], mask),
            b.createAccessChain(spv::StorageClassOutput, output_sample_mask_, {const_int_0_}));
      none.Finish();
      enabled.Finish();
    }
  }

  // Colour targets: the exponent bias on all four components, then gamma on rgb.
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(shader.color_targets_written() >> n & 1) || !output_fragment_data_[n]) continue;
    spv::Id colour = Load(output_fragment_data_[n]);
    const spv::Id bias = Load(b.createAccessChain(
        spv::StorageClassUniform, uniform_system_constants_, {Int(23), Int(int32_t(n))}));
    colour = BinNC(spv::OpVectorTimesScalar, type_float_[3], colour, bias);
    const spv::Id rgb = Shuffle(type_float_[2], colour, colour, {0, 1, 2});
    SpirvBuilder::Conditional gamma(SystemFlag(kSysFlagConvertColor0ToGamma << n),
                                    spv::SelectionControlDontFlattenMask, b);
    const spv::Id converted = EncodePwlGamma(rgb, false);
    gamma.Finish();
    const spv::Id final_rgb = gamma.MergePhi(converted, rgb);
    Store(Shuffle(type_float_[3], final_rgb, colour, {0, 1, 2, 6}), output_fragment_data_[n]);
  }

  // Depth with float24 precision.
  const uint32_t mode = DepthStencilMode();
  if (output_fragment_depth_ && (mode == 2 || mode == 3)) {
    spv::Id depth;
    if (shader.depth_written()) {
      depth = Load(output_fragment_depth_);
    } else {
      // Reading the sample index makes the shader run once per sample.
      if (input_sample_id_) Load(input_sample_id_);
      depth = Glsl(f, GLSLstd450NClamp,
                   BinNC(spv::OpFMul, f, Extract(Load(input_frag_coord_), 2), Float(2.0f)),
                   const_float_0_[0], const_float_1_[0]);
    }
    const spv::Id packed = PackDepthTo20e4(b, depth, mode == 3, false, glsl_std_450_);
    Store(Unpack20e4ToDepth(b, packed, 0, true, false, glsl_std_450_), output_fragment_depth_);
  }
}

}  // namespace rex::graphics
