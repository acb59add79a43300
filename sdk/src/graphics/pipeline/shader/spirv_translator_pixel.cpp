// Pixel output of the SPIR-V translator: the end of every pixel shader, which resolves a
// pending kill, runs the Xenos alpha test and alpha to coverage, applies the colour exponent
// bias and gamma per target, and gives depth the precision of float24, writing host colour and
// depth attachments; or, with the EDRAM emulation, keeps a per-sample mask instead of killing,
// runs the late depth/stencil test or stores what the early one deferred, writes every colour
// sample into the EDRAM buffer and leaves the interlock.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

namespace {

// Alpha to coverage thresholds per guest sample: base, step and the host sample bit.
struct CoverageSample {
  // Number of the guest sample; with the EDRAM emulation it selects the mask bits to clear.
  uint32_t guest;
  float base;
  // Subtracted from base once per unit of the pixel's 0 to 3 offset, so base 0.75 with step 0.0625
  // and offset 2 gives 0.625.
  float step;
  uint32_t host_bit;
};

}  // namespace

// The bits of func name the relations to the reference that pass: 1 less, 2 equal, 4 greater, so 3
// means less or equal and 0 passes nothing.
spv::Id SpirvShaderTranslator::AlphaTestPasses(spv::Id alpha, spv::Id func) {
  const spv::Id u = type_uint_[0], bt = type_bool_[0];
  const spv::Id reference = LoadSystemConstant(19);
  auto bit = [&](uint32_t mask) {
    return Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, func, Uint(mask)), const_uint_0_);
  };
  // Ordered compares are false for NaN, so even func 7 would reject it here; callers branch around
  // the test for 7.
  const spv::Id ordered =
      Bin(spv::OpLogicalOr, bt,
          Bin(spv::OpLogicalOr, bt,
              Bin(spv::OpLogicalAnd, bt, bit(1), Bin(spv::OpFOrdLessThan, bt, alpha, reference)),
              Bin(spv::OpLogicalAnd, bt, bit(2), Bin(spv::OpFOrdEqual, bt, alpha, reference))),
          Bin(spv::OpLogicalAnd, bt, bit(4), Bin(spv::OpFOrdGreaterThan, bt, alpha, reference)));
  // Not equal (5) is unordered, so a NaN alpha passes it.
  return Select(bt, Bin(spv::OpIEqual, bt, func, Uint(5)),
                Bin(spv::OpFUnordNotEqual, bt, alpha, reference), ordered);
}

// Builds a sample mask by comparing alpha with one threshold per guest sample. Without the EDRAM
// emulation the caller starts from 0 and host bits are set; with it, samples are removed from the
// mask passed in, so coverage can only shrink.
spv::Id SpirvShaderTranslator::AlphaToCoverage(spv::Id start, spv::Id samples, spv::Id alpha,
                                               bool edram) {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0], f = type_float_[0], bt = type_bool_[0];
  const spv::Id alpha_to_mask = LoadSystemConstant(20);
  const spv::Id position = Load(input_frag_coord_);
  const spv::Id x = b.createUnaryOp(spv::OpConvertFToU, u, Extract(position, 0));
  const spv::Id y = b.createUnaryOp(spv::OpConvertFToU, u, Extract(position, 1));
  // Index of the pixel in its 2x2 block: x 5, y 2 gives 1, which picks bits 2 and 3 of the
  // constant as the offset.
  const spv::Id pixel =
      Bin(spv::OpBitwiseOr, u, Bin(spv::OpBitwiseAnd, u, x, Uint(1)),
          Bin(spv::OpShiftLeftLogical, u, Bin(spv::OpBitwiseAnd, u, y, Uint(1)), Uint(1)));
  const spv::Id offset = b.createUnaryOp(
      spv::OpConvertUToF, f,
      BitFieldExtract(alpha_to_mask, Bin(spv::OpShiftLeftLogical, u, pixel, Uint(1)), Uint(2),
                      false));
  auto run = [&](std::initializer_list<CoverageSample> rows) {
    spv::Id mask = start;
    for (const CoverageSample& row : rows) {
      const spv::Id threshold =
          Bin(spv::OpFSub, f, Float(row.base), Bin(spv::OpFMul, f, offset, Float(row.step)));
      // The compare is ordered, so a NaN alpha covers no sample.
      const spv::Id passes = Bin(spv::OpFOrdGreaterThanEqual, bt, alpha, threshold);
      if (edram) {
        // A sample owns bit guest for its coverage and bit guest + 4 for its deferred
        // depth/stencil write, and both are cleared together: guest 2 clears 0x44.
        mask =
            Select(u, passes, mask, Bin(spv::OpBitwiseAnd, u, mask, Uint(~(0x11u << row.guest))));
      } else {
        mask = Select(u, passes, Bin(spv::OpBitwiseOr, u, mask, Uint(1u << row.host_bit)), mask);
      }
    }
    return mask;
  };
  const bool host_2x = settings_.host_2x_msaa;
  SpirvBuilder::Switch by_samples(samples, spv::SelectionControlDontFlattenMask, b);
  std::vector<std::pair<spv::Id, spv::Id>> results;
  by_samples.BeginCase(1);
  // Guest samples 0 and 1 go to host bits 1 and 0 with host 2x MSAA, and to bits 0 and 3 without
  // it.
  results.emplace_back(
      run({{0, 0.5f, 0.125f, host_2x ? 1u : 0u}, {1, 1.0f, 0.125f, host_2x ? 0u : 3u}}),
      CurrentBlock());
  by_samples.BeginCase(2);
  results.emplace_back(run({{0, 0.75f, 0.0625f, 0},
                            {1, 0.25f, 0.0625f, 2},
                            {2, 0.5f, 0.0625f, 1},
                            {3, 1.0f, 0.0625f, 3}}),
                       CurrentBlock());
  // Takes single sampling and also unexpected sample values, so the phi below has a value
  // whichever way the switch goes.
  by_samples.BeginDefault();
  results.emplace_back(run({{0, 1.0f, 0.25f, 0}}), CurrentBlock());
  by_samples.Finish();
  return Phi(u, results);
}

// The steps share the output variables, so their order matters: the alpha tests read target 0
// before the colour loop overwrites it with the biased value. The EDRAM path replaces the whole
// sequence.
void SpirvShaderTranslator::EmitPixelEpilogue() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  const spv::Id f = type_float_[0], bt = type_bool_[0];
  if (settings_.edram_interlock) {
    EmitEdramPixelEpilogue();
    return;
  }

  // A kill takes effect after all guest code has run.
  if (shader.uses_kill() && var_kill_pixel_) {
    SpirvBuilder::Conditional kill(Load(var_kill_pixel_), spv::SelectionControlMaskNone, b);
    b.createNoResultOp(spv::OpKill);
    kill.Finish();
  }

  // Alpha is target 0's fourth component, so a shader that does not write that target gets neither
  // test.
  if ((shader.color_targets_written() & 1) && !EarlyFragmentTestsCondition() && !depth_only_) {
    const spv::Id target0 = output_fragment_data_[0];
    auto load_alpha = [&] {
      return Load(b.createAccessChain(spv::StorageClassOutput, target0, {Int(3)}));
    };
    if (output_sample_mask_) {
      // Starts from full coverage, as the output would be undefined on the path where alpha to
      // coverage is off.
      Store(Int(-1),
            b.createAccessChain(spv::StorageClassOutput, output_sample_mask_, {const_int_0_}));
    }
    // Alpha test: the Xenos compare function from flags bits 16-18; 7 always passes.
    const spv::Id func = BitFieldExtract(system_flags_, Uint(16), Uint(3), false);
    {
      SpirvBuilder::Conditional test(Bin(spv::OpINotEqual, bt, func, Uint(7)),
                                     spv::SelectionControlDontFlattenMask, b);
      const spv::Id pass = AlphaTestPasses(load_alpha(), func);
      SpirvBuilder::Conditional fail(b.createUnaryOp(spv::OpLogicalNot, bt, pass),
                                     spv::SelectionControlDontFlattenMask, b);
      b.createNoResultOp(spv::OpKill);
      fail.Finish();
      test.Finish();
    }
    // Alpha to coverage, where the sample mask can be exported.
    if (output_sample_mask_) {
      SpirvBuilder::Conditional enabled(
          Bin(spv::OpINotEqual, bt, LoadSystemConstant(20), const_uint_0_),
          spv::SelectionControlDontFlattenMask, b);
      const spv::Id mask =
          AlphaToCoverage(const_uint_0_, LoadMsaaSamplesLog2(), load_alpha(), false);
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
    // Indices run across both operands: 0 to 2 are the components of final_rgb and 6 is 3 + 3, the
    // alpha of colour, which keeps its bias but gets no gamma.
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
      // The doubling makes a fragment z of 0.25 pack as 0.5. NClamp holds the result in 0 to 1 and
      // turns a NaN into 0.
      depth = Glsl(f, GLSLstd450NClamp,
                   BinNC(spv::OpFMul, f, Extract(Load(input_frag_coord_), 2), Float(2.0f)),
                   const_float_0_[0], const_float_1_[0]);
    }
    // Packing and unpacking again leaves a depth that the 20e4 format can represent; modes 2 and 3
    // differ here in just the flag passed to the packing.
    const spv::Id packed = PackDepthTo20e4(b, depth, mode == 3, false, glsl_std_450_);
    Store(Unpack20e4ToDepth(b, packed, 0, true, false, glsl_std_450_), output_fragment_depth_);
  }
}

// The steps communicate through edram_sample_mask_: bits 0 to 3 are covered samples, bits 4 to 7
// samples whose depth/stencil write the early test left pending. Kill, alpha test and coverage
// only take bits away, so the later steps can look at the mask alone. In the late case the mask,
// the offsets and the interlock are set up here; otherwise they are expected to be ready on entry.
void SpirvShaderTranslator::EmitEdramPixelEpilogue() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  const spv::Id u = type_uint_[0], bt = type_bool_[0];
  const uint32_t colours = depth_only_ ? 0 : shader.color_targets_written();
  // Without the prologue's early test the depth/stencil test runs here, after the guest code.
  const bool late = depth_only_ || shader.depth_written() || shader.export_data_written();
  const bool demote = features_.demote_to_helper;
  auto nonzero = [&](spv::Id value) { return Bin(spv::OpINotEqual, bt, value, const_uint_0_); };
  if (late) {
    edram_samples_ = LoadMsaaSamplesLog2();
    LoadEdramSampleMask(edram_samples_);
  }

  bool coverage_changed = false;
  if (shader.uses_kill() && !depth_only_) {
    coverage_changed = true;
    if (!demote) {
      edram_sample_mask_ = Select(u, Load(var_kill_pixel_), const_uint_0_, edram_sample_mask_);
    }
  }

  if (colours & 1) {
    // Colour target 0 may not have been written on this invocation's path.
    const spv::Id mask_before = edram_sample_mask_;
    SpirvBuilder::Conditional written(
        nonzero(Bin(spv::OpBitwiseAnd, u, Load(var_fsi_color_written_), Uint(1))),
        spv::SelectionControlDontFlattenMask, b, 2, 1);
    auto load_alpha = [&] {
      return Load(b.createAccessChain(spv::StorageClassFunction, var_fragment_data_[0], {Int(3)}));
    };
    spv::Id work = mask_before;
    const spv::Id func = BitFieldExtract(system_flags_, Uint(16), Uint(3), false);
    {
      SpirvBuilder::Conditional test(Bin(spv::OpINotEqual, bt, func, Uint(7)),
                                     spv::SelectionControlDontFlattenMask, b);
      const spv::Id pass = AlphaTestPasses(load_alpha(), func);
      spv::Id tested = work;
      // A demoted invocation runs on as a helper, so the code below is still reached and the mask
      // is cleared later by the helper query; without the feature a failing test zeroes the mask
      // at once.
      if (demote) {
        b.addExtension("SPV_EXT_demote_to_helper_invocation");
        b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
        SpirvBuilder::Conditional fail(b.createUnaryOp(spv::OpLogicalNot, bt, pass),
                                       spv::SelectionControlDontFlattenMask, b);
        b.createNoResultOp(spv::OpDemoteToHelperInvocationEXT);
        fail.Finish();
      } else {
        tested = Select(u, pass, work, const_uint_0_);
      }
      test.Finish();
      work = test.MergePhi(tested, work);
    }
    coverage_changed = true;
    {
      SpirvBuilder::Conditional enabled(nonzero(LoadSystemConstant(20)),
                                        spv::SelectionControlDontFlattenMask, b);
      // Takes the mask left by the alpha test, so samples already dropped stay dropped.
      const spv::Id covered = AlphaToCoverage(work, edram_samples_, load_alpha(), true);
      enabled.Finish();
      work = enabled.MergePhi(covered, work);
    }
    written.Finish();
    edram_sample_mask_ = written.MergePhi(work, mask_before);
  }

  // Opened only when needed and closed near the end of the function, colour before coverage,
  // because the colour one nests inside.
  std::unique_ptr<SpirvBuilder::Conditional> coverage, colour_conditional;
  if (coverage_changed) {
    if (demote) {
      // Queried at this point because the answer changes with demotion, which the HelperInvocation
      // built-in need not reflect.
      auto helper =
          std::make_unique<spv::Instruction>(b.getUniqueId(), bt, spv::OpIsHelperInvocationEXT);
      const spv::Id is_helper = helper->getResultId();
      b.getBuildPoint()->addInstruction(std::move(helper));
      edram_sample_mask_ = Select(u, is_helper, const_uint_0_, edram_sample_mask_);
    }
    coverage = std::make_unique<SpirvBuilder::Conditional>(nonzero(edram_sample_mask_),
                                                           spv::SelectionControlDontFlattenMask, b);
  }
  if (late) {
    LoadEdramOffsets(edram_samples_);
    BeginInterlock();
    EmitEdramDepthStencilTest(edram_samples_, coverage_changed || colours != 0);
    if (colours) {
      // The mask is read again, as it stands after the depth/stencil test.
      colour_conditional = std::make_unique<SpirvBuilder::Conditional>(
          nonzero(edram_sample_mask_), spv::SelectionControlDontFlattenMask, b);
    }
  } else {
    // The prologue's test deferred these samples' depth/stencil words to here.
    for (uint32_t s = 0; s < 4; ++s) {
      // Sample s has a pending write when bit 4 + s is still set, so sample 2 looks at 0x40. The
      // write waits until now so that a kill or the alpha tests can still cancel it.
      SpirvBuilder::Conditional deferred(
          nonzero(Bin(spv::OpBitwiseAnd, u, edram_sample_mask_, Uint(1u << (4 + s)))),
          spv::SelectionControlDontFlattenMask, b);
      Store(edram_deferred_[s], EdramWord(OffsetSampleAddress(edram_depth_address_, s, 0)));
      deferred.Finish();
    }
    if (colours) {
      // Bits 4 to 7 are masked out, because a pending depth/stencil write alone is no reason to
      // write colour.
      colour_conditional = std::make_unique<SpirvBuilder::Conditional>(
          nonzero(Bin(spv::OpBitwiseAnd, u, edram_sample_mask_, Uint(0xF))),
          spv::SelectionControlDontFlattenMask, b);
    }
  }

  if (colours) {
    std::array<spv::Id, 4> covered{};
    for (uint32_t s = 0; s < 4; ++s) {
      covered[s] = nonzero(Bin(spv::OpBitwiseAnd, u, edram_sample_mask_, Uint(1u << s)));
    }
    for (uint32_t n = 0; n < 4; ++n) {
      if (!(colours >> n & 1)) continue;
      const spv::Id bias = Load(b.createAccessChain(
          spv::StorageClassUniform, uniform_system_constants_, {Int(23), Int(int32_t(n))}));
      const spv::Id colour =
          BinNC(spv::OpVectorTimesScalar, type_float_[3], Load(var_fragment_data_[n]), bias);
      EmitEdramColorWrite(n, colour, covered);
    }
  }

  if (colour_conditional) colour_conditional->Finish();
  if (coverage) coverage->Finish();
  if (edram_skip_target_) {
    // An earlier skip jumps to this block, so both paths meet here. The branch is emitted first
    // because moving the pointer gives the block away.
    b.createBranch(edram_skip_target_.get());
    b.setBuildPoint(&b.AdoptBlock(std::move(edram_skip_target_)));
  }
  // Comes after the last EDRAM access, since overlapping fragments are ordered only while the
  // interlock is held.
  EndInterlock();
}

}  // namespace rex::graphics
