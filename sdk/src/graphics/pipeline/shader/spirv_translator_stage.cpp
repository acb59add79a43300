// The stage code of the SPIR-V translator that runs before the guest code: zeroed registers and
// outputs, and for memory-export compute shaders the vertex index of the invocation, read from
// guest memory as the draw asks, with its export gating.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

void SpirvShaderTranslator::AndExportCondition(spv::Id condition) {
  export_condition_ = export_condition_
                          ? Bin(spv::OpLogicalAnd, type_bool_[0], export_condition_, condition)
                          : condition;
}

void SpirvShaderTranslator::StoreRegisterComponent(uint32_t index, uint32_t component,
                                                   spv::Id value) {
  Store(value, builder_->createAccessChain(spv::StorageClassFunction, var_registers_,
                                           {Int(int32_t(index)), Int(int32_t(component))}));
}

spv::Id SpirvShaderTranslator::PrepareGuestIndex(spv::Id n, spv::Id load) {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0];
  SpirvBuilder::Conditional loading(load, spv::SelectionControlDontFlattenMask, b);
  const spv::Id is_32 =
      Bin(spv::OpINotEqual, type_bool_[0],
          Bin(spv::OpBitwiseAnd, u, system_flags_, Uint(kSysFlagIndices32Bit)), const_uint_0_);
  const spv::Id offset = Select(u, is_32, Bin(spv::OpShiftLeftLogical, u, n, Uint(2)),
                                Bin(spv::OpShiftLeftLogical, u, n, Uint(1)));
  const spv::Id byte_address = Bin(spv::OpIAdd, u, LoadSystemConstant(1), offset);
  const spv::Id dword = LoadSharedDword(b.createUnaryOp(
      spv::OpBitcast, type_int_[0], Bin(spv::OpShiftRightLogical, u, byte_address, Uint(2))));
  const spv::Id half_shift =
      Bin(spv::OpShiftLeftLogical, u, Bin(spv::OpBitwiseAnd, u, byte_address, Uint(2)), Uint(3));
  const spv::Id index =
      Select(u, is_32, dword, BitFieldExtract(dword, half_shift, Uint(16), false));
  const spv::Id swapped = SwapEndian32(index, LoadSystemConstant(2));
  loading.Finish();
  return loading.MergePhi(swapped, n);
}

spv::Id SpirvShaderTranslator::FinishGuestIndex(spv::Id e) {
  const spv::Id u = type_uint_[0];
  const spv::Id base = builder_->createUnaryOp(spv::OpBitcast, u, LoadSystemConstant(4));
  spv::Id index = Bin(spv::OpBitwiseAnd, u, Bin(spv::OpIAdd, u, e, base), Uint(0xFFFFFF));
  index = Glsl(u, GLSLstd450UClamp, index, LoadSystemConstant(8), LoadSystemConstant(9));
  return builder_->createUnaryOp(spv::OpConvertUToF, type_float_[0], index);
}

void SpirvShaderTranslator::EmitVertexPrologue() {
  SpirvBuilder& b = *builder_;
  if (var_registers_) {
    Store(b.makeNullConstant(b.getDerefTypeId(var_registers_)), var_registers_);
  }
  const HostVertexShaderType type = host_vertex_shader_type();
  if (type != HostVertexShaderType::MemExportCompute) {
    for (spv::Id output : output_interpolators_) {
      if (output) Store(const_float_0_[3], output);
    }
  }
  // The index set-up of the other vertex shader kinds comes with their stage code.
  if (type != HostVertexShaderType::MemExportCompute || !register_count()) return;

  const spv::Id u = type_uint_[0];
  const bool may_write = ShaderMayWriteMemory();
  const spv::Id g = Load(input_global_invocation_id_);
  spv::Id d =
      Bin(spv::OpIAdd, u,
          Bin(spv::OpIAdd, u, Extract(g, 0), Bin(spv::OpIMul, u, Extract(g, 1), Uint(0xFFFF))),
          Bin(spv::OpIMul, u, Extract(g, 2), Uint(0xFFFE0001)));
  const spv::Id in_range = Bin(spv::OpULessThan, type_bool_[0], d, LoadSystemConstant(6));
  AndExportCondition(in_range);
  d = Select(u, in_range, d, const_uint_0_);
  d = Select(u, Bin(spv::OpINotEqual, type_bool_[0], d, LoadSystemConstant(3)), d, const_uint_0_);

  const spv::Id load = Bin(spv::OpIEqual, type_bool_[0],
                           Bin(spv::OpBitwiseAnd, u, system_flags_,
                               Uint(kSysFlagComputeIndexLoad | kSysFlagComputeIndexNoLoad)),
                           Uint(kSysFlagComputeIndexLoad));
  const spv::Id e = PrepareGuestIndex(d, load);

  if (may_write) {
    const spv::Id is_32 =
        Bin(spv::OpINotEqual, type_bool_[0],
            Bin(spv::OpBitwiseAnd, u, system_flags_, Uint(kSysFlagIndices32Bit)), const_uint_0_);
    const spv::Id reset = LoadSystemConstant(5);
    const spv::Id compared = Select(u, is_32, Bin(spv::OpBitwiseAnd, u, e, Uint(0xFFFFFF)), e);
    const spv::Id ok = Bin(spv::OpINotEqual, type_bool_[0], compared, reset);
    const spv::Id reset_off =
        Bin(spv::OpIEqual, type_bool_[0],
            Bin(spv::OpBitwiseAnd, u, system_flags_, Uint(kSysFlagPrimitiveReset)), const_uint_0_);
    AndExportCondition(Bin(spv::OpLogicalOr, type_bool_[0], reset_off, ok));
  }

  const spv::Id f = FinishGuestIndex(e);
  if (register_count() < 2) {
    StoreRegisterComponent(0, 0, f);
    return;
  }
  const spv::Id to_r1 =
      Bin(spv::OpINotEqual, type_bool_[0],
          Bin(spv::OpBitwiseAnd, u, system_flags_, Uint(kSysFlagComputeIndexToR1)), const_uint_0_);
  SpirvBuilder::Conditional r1(to_r1, spv::SelectionControlDontFlattenMask, b);
  StoreRegisterComponent(1, 0, f);
  r1.BeginElse();
  StoreRegisterComponent(0, 0, f);
  r1.Finish();
}

void SpirvShaderTranslator::EmitPixelPrologue() {
  SpirvBuilder& b = *builder_;
  if (current_shader().uses_kill() && features_.demote_to_helper) {
    b.addExtension("SPV_EXT_demote_to_helper_invocation");
    b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
  }
  if (depth_only_) return;
  if (var_registers_) {
    Store(b.makeNullConstant(b.getDerefTypeId(var_registers_)), var_registers_);
    for (uint32_t i = 0; i < register_count() && i < 16; ++i) {
      if (input_interpolators_[i]) {
        Store(Load(input_interpolators_[i]),
              b.createAccessChain(spv::StorageClassFunction, var_registers_, {Int(int32_t(i))}));
      }
    }
  }
  if (!settings_.edram_interlock) {
    for (spv::Id output : output_fragment_data_) {
      if (output) Store(const_float_0_[3], output);
    }
    if (output_fragment_depth_) Store(const_float_0_[0], output_fragment_depth_);
  }
}

}  // namespace rex::graphics
