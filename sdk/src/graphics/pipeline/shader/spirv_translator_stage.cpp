// The stage code of the SPIR-V translator that runs before the guest code: zeroed registers and
// outputs, and for memory-export compute shaders the vertex index of the invocation, read from
// guest memory as the draw asks, with its export gating.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

// Emits the SPIR-V around the guest code of a vertex or pixel shader: starting register values
// before it, final position and other outputs after it. A guest vertex index passes through
// PrepareGuestIndex, which may load it from shared memory, then FinishGuestIndex, which makes it
// the float a register holds. Conditions for memory export gather in export_condition_ as the
// prologues run. The vertex epilogue reads back the position the guest code stored, so it must
// follow that code. For rectangles the completion step calls the epilogue itself and sends the
// main loop round until three guest vertices have been shaded.
void SpirvShaderTranslator::AndExportCondition(spv::Id condition) {
  // Id 0 means that no gate exists yet, so the first condition is taken as it is. Later ones are
  // ANDed at the current build point, which must therefore be a block that the earlier condition
  // dominates.
  export_condition_ = export_condition_
                          ? Bin(spv::OpLogicalAnd, type_bool_[0], export_condition_, condition)
                          : condition;
}

// Writes one float into the register array. The index is not checked against register_count(), so
// callers test for a second register before they write to r1.
void SpirvShaderTranslator::StoreRegisterComponent(uint32_t index, uint32_t component,
                                                   spv::Id value) {
  Store(value, builder_->createAccessChain(spv::StorageClassFunction, var_registers_,
                                           {Int(int32_t(index)), Int(int32_t(component))}));
}

// Gives the raw guest index for position n: the value read from shared memory where load is true,
// otherwise n itself. The read and its endian swap sit inside a branch, so an invocation that
// needs no load does not touch memory, and an index that was not loaded is not swapped.
spv::Id SpirvShaderTranslator::PrepareGuestIndex(spv::Id n, spv::Id load) {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0];
  SpirvBuilder::Conditional loading(load, spv::SelectionControlDontFlattenMask, b);
  const spv::Id is_32 =
      Bin(spv::OpINotEqual, type_bool_[0],
          Bin(spv::OpBitwiseAnd, u, system_flags_, Uint(kSysFlagIndices32Bit)), const_uint_0_);
  // Indices take four or two bytes: position 5 lies 20 bytes in for 32-bit indices and 10 bytes in
  // for 16-bit ones.
  const spv::Id offset = Select(u, is_32, Bin(spv::OpShiftLeftLogical, u, n, Uint(2)),
                                Bin(spv::OpShiftLeftLogical, u, n, Uint(1)));
  const spv::Id byte_address = Bin(spv::OpIAdd, u, LoadSystemConstant(1), offset);
  const spv::Id dword = LoadSharedDword(b.createUnaryOp(
      spv::OpBitcast, type_int_[0], Bin(spv::OpShiftRightLogical, u, byte_address, Uint(2))));
  // Memory is read in whole dwords, so a 16-bit index needs its half picked. Byte address 0x1006
  // reads dword 0x401, and (0x1006 & 2) << 3 gives shift 16, the upper half; 0x1004 gives shift 0.
  const spv::Id half_shift =
      Bin(spv::OpShiftLeftLogical, u, Bin(spv::OpBitwiseAnd, u, byte_address, Uint(2)), Uint(3));
  const spv::Id index =
      Select(u, is_32, dword, BitFieldExtract(dword, half_shift, Uint(16), false));
  const spv::Id swapped = SwapEndian32(index, LoadSystemConstant(2));
  loading.Finish();
  // The phi joins the loaded value with n from the path that skipped the branch, so it has to come
  // after Finish has opened the merge block.
  return loading.MergePhi(swapped, n);
}

// Turns a raw index into the register value: add the base from constant 4, keep 24 bits, clamp
// between constants 8 and 9, convert to float. The sum wraps, so a base of -1 turns 5 into 4 and 0
// into 0xFFFFFF before the clamp. A 24-bit integer converts to float without rounding. The lower
// bound must not exceed the upper, or the clamp result is undefined.
spv::Id SpirvShaderTranslator::FinishGuestIndex(spv::Id e) {
  const spv::Id u = type_uint_[0];
  const spv::Id base = builder_->createUnaryOp(spv::OpBitcast, u, LoadSystemConstant(4));
  spv::Id index = Bin(spv::OpBitwiseAnd, u, Bin(spv::OpIAdd, u, e, base), Uint(0xFFFFFF));
  index = Glsl(u, GLSLstd450UClamp, index, LoadSystemConstant(8), LoadSystemConstant(9));
  return builder_->createUnaryOp(spv::OpConvertUToF, type_float_[0], index);
}

// True when at least one bit of the mask is set. A mask of two flags therefore asks for either of
// them; a test that needs one set and the other clear has to compare the masked value itself.
spv::Id SpirvShaderTranslator::SystemFlag(uint32_t flag) {
  return Bin(spv::OpINotEqual, type_bool_[0],
             Bin(spv::OpBitwiseAnd, type_uint_[0], system_flags_, Uint(flag)), const_uint_0_);
}

// Fills the registers the guest code starts from, by one of three routes: tessellation inputs, a
// host vertex index, or a compute invocation number. The gate for expanded primitives is added
// before the early return on an empty register file, so it applies even to a shader without
// registers.
void SpirvShaderTranslator::EmitVertexPrologue() {
  SpirvBuilder& b = *builder_;
  if (var_registers_) {
    // A null constant of the array type clears the whole register file at once, so a register that
    // the code below leaves alone reads as 0.
    Store(b.makeNullConstant(b.getDerefTypeId(var_registers_)), var_registers_);
  }
  const HostVertexShaderType type = host_vertex_shader_type();
  if (type != HostVertexShaderType::MemExportCompute) {
    for (spv::Id output : output_interpolators_) {
      // An id of 0 marks an interpolator without an output variable. The stores give defined
      // values to outputs that the guest code may skip.
      if (output) Store(const_float_0_[3], output);
    }
  }
  const spv::Id u = type_uint_[0];
  const bool expanded = type == HostVertexShaderType::PointsAsStrip ||
                        type == HostVertexShaderType::RectanglesAsStrip;
  // Only the first host vertex of an expanded guest primitive exports.
  if (expanded && ShaderMayWriteMemory()) {
    // Host indices come in groups of four per guest primitive, with the corner in the low two
    // bits: 8 exports, while 9, 10 and 11 do not. For rectangles the exporting corner still covers
    // the three guest vertices, because each host vertex shades them in turn.
    AndExportCondition(
        Bin(spv::OpIEqual, type_bool_[0],
            Bin(spv::OpBitwiseAnd, u, b.createUnaryOp(spv::OpBitcast, u, Load(input_vertex_index_)),
                Uint(3)),
            const_uint_0_));
  }
  if (!register_count()) return;

  if (IsTessellation()) {
    const spv::Id t = Load(input_tess_coord_);
    const spv::Id p = Load(input_patch_control_point_indices_);
    const bool r1 = register_count() >= 2;
    auto store3 = [&](uint32_t reg, std::array<spv::Id, 3> values) {
      for (uint32_t k = 0; k < 3; ++k) StoreRegisterComponent(reg, k, values[k]);
    };
    switch (type) {
      case HostVertexShaderType::TriangleControlPoints:
        // The coordinate is stored in reverse order. The corner with coordinate (1, 0, 0) gets r0
        // = (0, 0, 1), which are the weights the compute route below stores for patch vertex 0.
        store3(0, {Extract(t, 2), Extract(t, 1), Extract(t, 0)});
        if (r1) store3(1, {Extract(p, 0), Extract(p, 1), Extract(p, 2)});
        break;
      case HostVertexShaderType::TrianglePatch:
        store3(0, {Extract(t, 2), Extract(t, 1), Extract(t, 0)});
        if (r1) {
          StoreRegisterComponent(1, 0, Extract(p, 0));
          StoreRegisterComponent(1, 1, const_float_0_[0]);
        }
        break;
      case HostVertexShaderType::QuadControlPoints:
        // The four control point indices do not fit beside the two coordinates, so the first goes
        // to r0.z and the other three to r1. The compute route keeps the same layout.
        store3(0, {Extract(t, 0), Extract(t, 1), Extract(p, 0)});
        if (r1) store3(1, {Extract(p, 1), Extract(p, 2), Extract(p, 3)});
        break;
      case HostVertexShaderType::QuadPatch:
        store3(0, {Extract(p, 0), Extract(t, 0), Extract(t, 1)});
        if (r1) StoreRegisterComponent(1, 0, const_float_0_[0]);
        break;
      default:
        break;
    }
    // Registers are complete at this point; going on would overwrite r0.x with a vertex index.
    return;
  }

  if (type != HostVertexShaderType::MemExportCompute) {
    spv::Id d = b.createUnaryOp(spv::OpBitcast, u, Load(input_vertex_index_));
    // An index equal to constant 3 becomes 0, so the position at that number wraps back to the
    // start. With the constant at 6, indices 0 to 5 pass unchanged and 6 turns into 0.
    d = Select(u, Bin(spv::OpINotEqual, type_bool_[0], d, LoadSystemConstant(3)), d, const_uint_0_);
    spv::Id e;
    if (expanded) {
      // Dropping the corner bits leaves the guest primitive number, which for points is already
      // the guest index. A rectangle has three guest vertices, so host index 9 gives primitive 2
      // and guest positions 6, 7 and 8 as the rectangle vertex counter advances.
      spv::Id n = Bin(spv::OpShiftRightLogical, u, d, Uint(2));
      if (type == HostVertexShaderType::RectanglesAsStrip) {
        n = Bin(spv::OpIAdd, u, Bin(spv::OpIMul, u, n, Uint(3)),
                Load(var_rectangle_guest_vertex_index_));
      }
      e = PrepareGuestIndex(n, SystemFlag(kSysFlagComputeIndexLoad));
    } else {
      e = d;
      if (!features_.uint32_indices) {
        // Without full 32-bit index support on the host, the draw may pass positions instead of
        // indices, and the flag then asks for the dword at that position. The address counts
        // dwords, hence the byte base shifted right by 2.
        SpirvBuilder::Conditional loading(SystemFlag(kSysFlagVertexIndexLoad),
                                          spv::SelectionControlDontFlattenMask, b);
        const spv::Id address = Bin(
            spv::OpIAdd, u, Bin(spv::OpShiftRightLogical, u, LoadSystemConstant(1), Uint(2)), d);
        const spv::Id loaded = LoadSharedDword(address);
        loading.Finish();
        e = loading.MergePhi(loaded, d);
      }
      // In contrast to PrepareGuestIndex, the swap here lies outside the branch, so constant 2
      // also applies to indices that the host's own index buffer supplied.
      e = SwapEndian32(e, LoadSystemConstant(2));
    }
    StoreRegisterComponent(0, 0, FinishGuestIndex(e));
    return;
  }

  const bool may_write = ShaderMayWriteMemory();
  const spv::Id g = Load(input_global_invocation_id_);
  // Flattens the three invocation coordinates into one number with rows of 0xFFFF; 0xFFFE0001 is
  // 0xFFFF squared. Invocation (10, 1, 0) becomes 65545. The numbering has no gaps or repeats as
  // long as x and y stay below 0xFFFF.
  const spv::Id d_unchecked =
      Bin(spv::OpIAdd, u,
          Bin(spv::OpIAdd, u, Extract(g, 0), Bin(spv::OpIMul, u, Extract(g, 1), Uint(0xFFFF))),
          Bin(spv::OpIMul, u, Extract(g, 2), Uint(0xFFFE0001)));
  // Invocations at or past constant 6 still run, but they may not export, and their position is
  // replaced with 0 so that the index load below stays at the start of the draw.
  const spv::Id in_range = Bin(spv::OpULessThan, type_bool_[0], d_unchecked, LoadSystemConstant(6));
  AndExportCondition(in_range);
  // Two numbers are kept: d_counted is the plain position that the patch arithmetic divides into
  // groups, while d has the wrap at constant 3 applied and serves the ordinary index.
  const spv::Id d_counted = Select(u, in_range, d_unchecked, const_uint_0_);
  const spv::Id d =
      Select(u, Bin(spv::OpINotEqual, type_bool_[0], d_counted, LoadSystemConstant(3)), d_counted,
             const_uint_0_);

  // Both flags are masked and compared with the load flag alone, so a set no-load flag wins.
  // SystemFlag could not express this, since it would accept either bit.
  const spv::Id load = Bin(spv::OpIEqual, type_bool_[0],
                           Bin(spv::OpBitwiseAnd, u, system_flags_,
                               Uint(kSysFlagComputeIndexLoad | kSysFlagComputeIndexNoLoad)),
                           Uint(kSysFlagComputeIndexLoad));
  const spv::Id e = PrepareGuestIndex(d, load);

  if (may_write) {
    const spv::Id is_32 = SystemFlag(kSysFlagIndices32Bit);
    const spv::Id reset = LoadSystemConstant(5);
    // The reset test uses the index before the base is added and before the clamp, since those
    // would change the value. A 32-bit index is compared by its low 24 bits: 0xFFFFFFFF matches a
    // reset value of 0xFFFFFF.
    const spv::Id compared = Select(u, is_32, Bin(spv::OpBitwiseAnd, u, e, Uint(0xFFFFFF)), e);
    const spv::Id ok = Bin(spv::OpINotEqual, type_bool_[0], compared, reset);
    const spv::Id reset_off =
        Bin(spv::OpIEqual, type_bool_[0],
            Bin(spv::OpBitwiseAnd, u, system_flags_, Uint(kSysFlagPrimitiveReset)), const_uint_0_);
    // With primitive reset off the index value does not matter, so the OR lets the export through
    // whatever the comparison gave.
    AndExportCondition(Bin(spv::OpLogicalOr, type_bool_[0], reset_off, ok));
  }

  const spv::Id f = FinishGuestIndex(e);
  const spv::Id patches = SystemFlag(kSysFlagComputeTrianglePatches | kSysFlagComputeQuadPatches);
  // The choice is made at run time by system flags, so both routes are emitted into the same
  // shader and later code sees the registers of whichever one ran.
  SpirvBuilder::Conditional patch(patches, spv::SelectionControlDontFlattenMask, b);
  {
    // Patch vertex k of its patch: barycentric or quad weights in r0, the patch's indices.
    const spv::Id triangles = SystemFlag(kSysFlagComputeTrianglePatches);
    const spv::Id size = Select(u, triangles, Uint(3), Uint(4));
    // Position 7 in triangle patches gives k = 1 and first = 6, thus indices from positions 6, 7
    // and 8. In quad patches it gives k = 3 and first = 4.
    const spv::Id k = Bin(spv::OpUMod, u, d_counted, size);
    const spv::Id first = Bin(spv::OpISub, u, d_counted, k);
    std::array<spv::Id, 4> indices{};
    for (uint32_t n = 0; n < 4; ++n) {
      // Four indices are fetched even for triangles, because the patch kind is known only at run
      // time; the triangle branch leaves the fourth unused. Fetching before the branch lets both
      // sides use the results.
      indices[n] = FetchPatchVertexIndex(Bin(spv::OpIAdd, u, first, Uint(n)), load);
    }
    auto is = [&](uint32_t value) { return Bin(spv::OpIEqual, type_bool_[0], k, Uint(value)); };
    auto as_float = [&](spv::Id condition) {
      return Select(type_float_[0], condition, const_float_1_[0], const_float_0_[0]);
    };
    const bool r1 = register_count() >= 2;
    SpirvBuilder::Conditional tri(triangles, spv::SelectionControlDontFlattenMask, b);
    // Each patch vertex is a pure corner, so one weight is 1 and the others 0: k = 0, 1, 2 give
    // (0, 0, 1), (0, 1, 0), (1, 0, 0).
    StoreRegisterComponent(0, 0, as_float(is(2)));
    StoreRegisterComponent(0, 1, as_float(is(1)));
    StoreRegisterComponent(0, 2, as_float(is(0)));
    if (r1) {
      for (uint32_t n = 0; n < 3; ++n) StoreRegisterComponent(1, n, indices[n]);
    }
    tri.BeginElse();
    // Walks round the unit square: k = 0, 1, 2, 3 give (0, 0), (1, 0), (1, 1), (0, 1).
    StoreRegisterComponent(0, 0, as_float(Bin(spv::OpLogicalOr, type_bool_[0], is(1), is(2))));
    StoreRegisterComponent(0, 1, as_float(Bin(spv::OpLogicalOr, type_bool_[0], is(2), is(3))));
    StoreRegisterComponent(0, 2, indices[0]);
    if (r1) {
      for (uint32_t n = 0; n < 3; ++n) StoreRegisterComponent(1, n, indices[n + 1]);
    }
    tri.Finish();
  }
  patch.BeginElse();
  // With a single register there is no r1 to redirect the index to, so the flag is not consulted
  // and no access outside the array is emitted.
  if (register_count() < 2) {
    StoreRegisterComponent(0, 0, f);
  } else {
    // Whichever of r0.x and r1.x does not receive the index keeps the zero from the start of the
    // prologue.
    SpirvBuilder::Conditional r1(SystemFlag(kSysFlagComputeIndexToR1),
                                 spv::SelectionControlDontFlattenMask, b);
    StoreRegisterComponent(1, 0, f);
    r1.BeginElse();
    StoreRegisterComponent(0, 0, f);
    r1.Finish();
  }
  patch.Finish();
}

// Patch positions go straight to the load, without the wrap at constant 3 and without the reset
// test that the invocation's own index undergoes.
spv::Id SpirvShaderTranslator::FetchPatchVertexIndex(spv::Id n, spv::Id load) {
  return FinishGuestIndex(PrepareGuestIndex(n, load));
}

// Rewrites the position that the guest code left in the output. The order matters: undo the
// guest's divisions by w, take plane distances, apply the viewport transform, then handle killed
// vertices and point sprites. The distances use the position from before the viewport transform,
// so they cannot be moved below it.
void SpirvShaderTranslator::EmitVertexEpilogue() {
  SpirvBuilder& b = *builder_;
  const uint64_t m = modification();
  const spv::Id f = type_float_[0];
  const spv::Id position_pointer =
      b.createAccessChain(spv::StorageClassOutput, output_per_vertex_, {const_int_0_});
  const spv::Id p = Load(position_pointer);
  const spv::Id w = Extract(p, 3);
  // Unless the flag says that the guest stored w itself, the value is 1/w and is inverted: a
  // stored 0.25 gives w_prime = 4.
  spv::Id w_prime =
      Select(f, SystemFlag(kSysFlagWNotReciprocal), w, BinNC(spv::OpFDiv, f, const_float_1_[0], w));
  spv::Id xy = Shuffle(type_float_[1], p, p, {0, 1});
  // If the guest already divided x and y by w, they are multiplied back, because the host divides
  // by w once more. A stored x of 0.5 with w_prime = 4 becomes 2. The z below has a flag of its
  // own.
  xy = SelectVector(type_float_[1], SystemFlag(kSysFlagXyDividedByW),
                    BinNC(spv::OpVectorTimesScalar, type_float_[1], xy, w_prime), xy);
  spv::Id z = Extract(p, 2);
  z = Select(f, SystemFlag(kSysFlagZDividedByW), BinNC(spv::OpFMul, f, z, w_prime), z);

  // Bits 25 to 27 of the modification hold the number of user planes, and bit 28 sends their
  // distances to the cull member instead of the clip member. A negative member index means that
  // the output block lacks that member, and the stores are skipped.
  const uint32_t planes = uint32_t(m >> 25) & 7;
  const bool plane_cull = m >> 28 & 1;
  const int32_t plane_member =
      plane_cull ? output_per_vertex_cull_distance_ : output_per_vertex_clip_distance_;
  auto store_distance = [&](int32_t member, uint32_t i, spv::Id value) {
    Store(value, b.createAccessChain(spv::StorageClassOutput, output_per_vertex_,
                                     {Int(member), Int(int32_t(i))}));
  };
  auto plane = [&](uint32_t i) {
    return Load(b.createAccessChain(spv::StorageClassUniform, uniform_system_constants_,
                                    {Int(7), Int(int32_t(i))}));
  };
  if (planes && plane_member >= 0) {
    const spv::Id position =
        b.createCompositeConstruct(type_float_[3], {Extract(xy, 0), Extract(xy, 1), z, w_prime});
    for (uint32_t i = 0; i < planes; ++i) {
      store_distance(plane_member, i, Bin(spv::OpDot, f, position, plane(i)));
    }
  }

  // Viewport transform.
  spv::Id xyz = b.createCompositeConstruct(type_float_[2], {Extract(xy, 0), Extract(xy, 1), z});
  // The offset in constant 12 is multiplied by w_prime so that it survives the host's later
  // division. With x = 2, w = 4, scale 0.5 and offset 0.25 the result is 2, and 2 / 4 = 0.5 equals
  // (2 / 4) * 0.5 + 0.25.
  xyz = BinNC(spv::OpFAdd, type_float_[2],
              BinNC(spv::OpFMul, type_float_[2], xyz, LoadSystemConstant(10)),
              BinNC(spv::OpVectorTimesScalar, type_float_[2], LoadSystemConstant(12), w_prime));

  const uint32_t point_outputs = current_shader().point_outputs_written();
  if (point_outputs & 0b100) {
    const spv::Id kill_bits = b.createUnaryOp(
        spv::OpBitcast, type_uint_[0], Extract(Load(var_point_size_edge_flag_kill_vertex_), 2));
    // The kill value is tested by its bits without the sign, so 0.0 and -0.0 both keep the vertex
    // and other bit patterns kill it.
    const spv::Id killed =
        Bin(spv::OpINotEqual, type_bool_[0],
            Bin(spv::OpBitwiseAnd, type_uint_[0], kill_bits, Uint(0x7FFFFFFF)), const_uint_0_);
    if ((m >> 29 & 1) && output_per_vertex_cull_distance_ >= 0) {
      // The kill distance takes the slot after the plane distances if those are cull distances
      // too, otherwise slot 0. A cull distance rejects a primitive when it is negative at all its
      // vertices, so -1 means killed and 0 means kept.
      store_distance(output_per_vertex_cull_distance_, plane_cull ? planes : 0,
                     Select(f, killed, Float(-1.0f), const_float_0_[0]));
    } else {
      // Without a kill distance, a killed vertex gets a NaN as w. The change comes after the plane
      // distances and xyz were computed, but a point sprite's radius below still picks it up.
      w_prime = Select(f, killed, FloatBits(0x7FC00000), w_prime);
    }
  }
  if (output_point_size_) {
    Store(
        point_outputs & 1 ? Extract(Load(var_point_size_edge_flag_kill_vertex_), 0) : Float(-1.0f),
        output_point_size_);
  }

  if (host_vertex_shader_type() != HostVertexShaderType::PointsAsStrip) {
    Store(b.createCompositeConstruct(type_float_[3], {xyz, w_prime}), position_pointer);
    return;
  }
  // Point sprite corner of this host vertex.
  const spv::Id u = type_uint_[0];
  const spv::Id index = b.createUnaryOp(spv::OpBitcast, u, Load(input_vertex_index_));
  // Bit 1 of the host index selects the side in x and bit 0 the side in y: corners 0 to 3 lie at
  // (-, -), (-, +), (+, -), (+, +) from the centre.
  const spv::Id corner_x = Bin(spv::OpINotEqual, type_bool_[0],
                               Bin(spv::OpBitwiseAnd, u, index, Uint(2)), const_uint_0_);
  const spv::Id corner_y = Bin(spv::OpINotEqual, type_bool_[0],
                               Bin(spv::OpBitwiseAnd, u, index, Uint(1)), const_uint_0_);
  spv::Id size = LoadSystemConstant(14);
  if (point_outputs & 1) {
    const spv::Id s = Extract(Load(var_point_size_edge_flag_kill_vertex_), 0);
    // A size of 0 or more from the shader replaces constant 14. The comparison is ordered, so a
    // NaN falls back to the constant just as a negative size does.
    size = SelectVector(type_float_[1],
                        Bin(spv::OpFOrdGreaterThanEqual, type_bool_[0], s, const_float_0_[0]),
                        b.createCompositeConstruct(type_float_[1], {s, s}), size);
  }
  // Scaling by w_prime cancels the host's division by w, which keeps the sprite's size on screen
  // independent of its depth.
  const spv::Id radius =
      BinNC(spv::OpVectorTimesScalar, type_float_[1],
            BinNC(spv::OpFMul, type_float_[1], size, LoadSystemConstant(15)), w_prime);
  const spv::Id corner = b.createCompositeConstruct(type_bool_[1], {corner_x, corner_y});
  const spv::Id offset =
      Select(type_float_[1], corner, radius,
             b.CreateUnaryOpNoContraction(spv::OpFNegate, type_float_[1], radius));
  const spv::Id sprite_xy =
      BinNC(spv::OpFAdd, type_float_[1], Shuffle(type_float_[1], xyz, xyz, {0, 1}), offset);
  const spv::Id sprite_z = Extract(xyz, 2);
  Store(b.createCompositeConstruct(type_float_[3], {sprite_xy, sprite_z, w_prime}),
        position_pointer);
  if (output_point_coordinates_) {
    Store(Select(type_float_[1], corner, const_float_1_[1], const_float_0_[1]),
          output_point_coordinates_);
  }
  // Clip or cull distances recomputed at the corner.
  const bool corner_clip = plane_cull ? (m >> 30 & 3) == 3 : (m >> 31 & 1);
  if (planes && corner_clip && plane_member >= 0) {
    const spv::Id corner_xyz = b.createCompositeConstruct(type_float_[2], {sprite_xy, sprite_z});
    // Reverses the viewport transform, subtracting the offset and then dividing by the scale,
    // because the planes are given in the space before it. Each component of constant 10 must be
    // nonzero here.
    const spv::Id unviewport = BinNC(
        spv::OpFDiv, type_float_[2],
        BinNC(spv::OpFSub, type_float_[2], corner_xyz,
              BinNC(spv::OpVectorTimesScalar, type_float_[2], LoadSystemConstant(12), w_prime)),
        LoadSystemConstant(10));
    const spv::Id position = b.createCompositeConstruct(type_float_[3], {unviewport, w_prime});
    for (uint32_t i = 0; i < planes; ++i) {
      store_distance(plane_member, i, Bin(spv::OpDot, f, position, plane(i)));
    }
  }
}

// Ends a pass of the guest code for one rectangle vertex. The outputs are saved under the current
// guest vertex number; vertices 0 and 1 then restart the main loop with the next one, and after
// vertex 2 the host vertex picks or computes its own corner. Both ways end in a branch out of the
// current block.
void SpirvShaderTranslator::EmitRectangleCompletion() {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0], f = type_float_[0], bt = type_bool_[0];
  // Runs on each pass before anything is saved, so the arrays hold transformed positions and
  // finished distances, not what the guest code wrote.
  EmitVertexEpilogue();

  // Each output of the host vertex with the array keeping it per guest vertex.
  struct Kept {
    spv::Id output;  // pointer to the output
    // Function-local array with one element per guest vertex, indexed 0 to 2.
    spv::Id array;
    spv::Id type;
  };
  std::vector<Kept> kept;
  kept.push_back({b.createAccessChain(spv::StorageClassOutput, output_per_vertex_, {const_int_0_}),
                  var_rectangle_per_vertex_, type_float_[3]});
  for (size_t i = 0; i < var_rectangle_clip_distances_.size(); ++i) {
    kept.push_back({b.createAccessChain(spv::StorageClassOutput, output_per_vertex_,
                                        {Int(output_per_vertex_clip_distance_), Int(int32_t(i))}),
                    var_rectangle_clip_distances_[i], f});
  }
  for (size_t i = 0; i < var_rectangle_cull_distances_.size(); ++i) {
    kept.push_back({b.createAccessChain(spv::StorageClassOutput, output_per_vertex_,
                                        {Int(output_per_vertex_cull_distance_), Int(int32_t(i))}),
                    var_rectangle_cull_distances_[i], f});
  }
  for (uint32_t n = 0; n < 16; ++n) {
    if (output_interpolators_[n] && var_rectangle_interpolators_[n]) {
      kept.push_back({output_interpolators_[n], var_rectangle_interpolators_[n], type_float_[3]});
    }
  }
  const spv::Id t = Load(var_rectangle_guest_vertex_index_);
  auto element = [&](spv::Id array, spv::Id index) {
    return b.createAccessChain(spv::StorageClassFunction, array, {index});
  };
  // Reading the outputs back saves whatever value this pass left, including the zero of an
  // interpolator that the guest code skipped.
  for (const Kept& k : kept) Store(Load(k.output), element(k.array, t));

  SpirvBuilder::Conditional next(Bin(spv::OpINotEqual, bt, t, Uint(2)),
                                 spv::SelectionControlDontFlattenMask, b);
  {
    // The next guest vertex starts from fresh state.
    const spv::Id t_next = Bin(spv::OpIAdd, u, t, Uint(1));
    // Stored before the branch back, so the next pass saves under the new number and the test
    // against 2 ends the loop.
    Store(t_next, var_rectangle_guest_vertex_index_);
    // Predicate, loop, address and fetch state would otherwise leak from one guest vertex into the
    // next, although to the guest they are separate invocations.
    Store(b.makeBoolConstant(false), var_predicate_);
    Store(const_uint4_0_, var_loop_count_);
    Store(const_int_0_, var_address_register_);
    Store(const_int4_0_, var_loop_address_);
    Store(const_float_0_[0], var_previous_scalar_);
    Store(const_int_0_, var_vfetch_address_);
    Store(const_float_0_[0], var_tfetch_lod_);
    Store(const_float_0_[2], var_tfetch_gradients_h_);
    Store(const_float_0_[2], var_tfetch_gradients_v_);
    if (var_registers_) {
      Store(b.makeNullConstant(b.getDerefTypeId(var_registers_)), var_registers_);
    }
    for (spv::Id output : output_interpolators_) {
      if (output) Store(const_float_0_[3], output);
    }
    if (var_point_size_edge_flag_kill_vertex_) {
      // A size of -1 marks one the shader has not set, which the epilogue's test for 0 or more
      // relies on; the third component 0 means not killed.
      Store(b.makeCompositeConstant(type_float_[2], {Float(-1.0f), Float(0.0f), Float(0.0f)}),
            var_point_size_edge_flag_kill_vertex_);
    }
    if (ShaderMayWriteMemory()) {
      // Pending export data of the finished vertex goes out before the address and data variables
      // are cleared, or it would be lost.
      ExportToMemory(uint8_t(current_shader().export_data_at_end()));
      Store(const_float_0_[3], var_memexport_address_);
      for (spv::Id data : var_memexport_data_) {
        if (data) Store(const_float_0_[3], data);
      }
      Store(const_uint_0_, var_memexport_data_written_);
    }
    if (register_count()) {
      const spv::Id index = b.createUnaryOp(spv::OpBitcast, u, Load(input_vertex_index_));
      // Host index 9 belongs to primitive 2, so after guest vertex 0 the next position is 2 * 3 +
      // 1 = 7.
      const spv::Id n = Bin(
          spv::OpIAdd, u,
          Bin(spv::OpIMul, u, Bin(spv::OpShiftRightLogical, u, index, Uint(2)), Uint(3)), t_next);
      StoreRegisterComponent(
          0, 0, FinishGuestIndex(PrepareGuestIndex(n, SystemFlag(kSysFlagComputeIndexLoad))));
    }
    if (main_switch_header_) {
      // Records program counter 0 together with the block it comes from, so the restarted loop
      // enters the switch at the beginning. The block id has to be read here, since the index load
      // above may have opened new blocks.
      main_pc_pairs_.emplace_back(const_int_0_, b.getBuildPoint()->getId());
    }
    b.createBranch(main_loop_continue_ref_);
  }
  next.BeginElse();
  {
    // The corner opposite the longest side of the three guest vertices, and the fourth corner
    // completing the parallelogram.
    auto position_xy = [&](uint32_t v) {
      const spv::Id p = Load(element(var_rectangle_per_vertex_, Uint(v)));
      return Shuffle(type_float_[1], p, p, {0, 1});
    };
    const spv::Id p0 = position_xy(0), p1 = position_xy(1), p2 = position_xy(2);
    auto length2 = [&](spv::Id a, spv::Id c) {
      const spv::Id d = BinNC(spv::OpFSub, type_float_[1], a, c);
      return Bin(spv::OpDot, f, d, d);
    };
    // Squared lengths are enough for a comparison and save the square roots.
    const spv::Id a = length2(p1, p0), bl = length2(p2, p0), h = length2(p2, p1);
    const spv::Id h_longest = Bin(spv::OpLogicalAnd, bt, Bin(spv::OpFOrdGreaterThan, bt, h, bl),
                                  Bin(spv::OpFOrdGreaterThan, bt, h, a));
    // Picks the vertex that is not on the longest side, taken as the right-angle corner. For (0,
    // 0), (4, 0), (0, 3) the squares are a = 16, bl = 9, h = 25, so j = 0. Without a strictly
    // longest h the choice falls to bl against a, and a tie there gives 2.
    const spv::Id j = Select(u, h_longest, Uint(0),
                             Select(u, Bin(spv::OpFOrdGreaterThan, bt, bl, a), Uint(1), Uint(2)));
    const spv::Id j1 = Bin(spv::OpUMod, u, Bin(spv::OpIAdd, u, j, Uint(1)), Uint(3));
    const spv::Id j2 = Bin(spv::OpUMod, u, Bin(spv::OpIAdd, u, j, Uint(2)), Uint(3));
    const spv::Id q = Bin(spv::OpBitwiseAnd, u,
                          b.createUnaryOp(spv::OpBitcast, u, Load(input_vertex_index_)), Uint(3));
    for (const Kept& k : kept) {
      const spv::Id vj = Load(element(k.array, j));
      const spv::Id vj1 = Load(element(k.array, j1));
      const spv::Id vj2 = Load(element(k.array, j2));
      // Completes the parallelogram as vj1 - vj + vj2; the example above gives (4, 3). The same
      // formula extends the distances and interpolators linearly to the fourth corner.
      const spv::Id fourth = BinNC(spv::OpFAdd, k.type, BinNC(spv::OpFSub, k.type, vj1, vj), vj2);
      auto pick = [&](uint32_t corner, spv::Id then_value, spv::Id else_value) {
        return SelectVector(k.type, Bin(spv::OpIEqual, bt, q, Uint(corner)), then_value,
                            else_value);
      };
      // Corners 0, 1 and 2 take the guest vertices in the order j, j1, j2 and corner 3 the
      // computed one. In strip order the two triangles then share the diagonal from j1 to j2.
      Store(pick(0, vj, pick(1, vj1, pick(2, vj2, fourth))), k.output);
    }
  }
  next.Finish();
  b.createBranch(main_loop_merge_.get());
}

// Bit 40 of the modification enables the generated pixel parameters and bits 41 to 44 name their
// register. A register past the end of the file also gives -1, so callers can index the array
// without another check.
int32_t SpirvShaderTranslator::ParamGenRegister() const {
  const uint64_t m = modification();
  const uint32_t reg = uint32_t(m >> 41) & 0xF;
  return (m >> 40 & 1) && reg < register_count() ? int32_t(reg) : -1;
}

// Sets up a pixel invocation: optional early depth test, export gating, registers from
// interpolators, the generated parameter register, then cleared outputs. A depth-only shader stops
// after the early test, since it runs no guest code that would need registers.
void SpirvShaderTranslator::EmitPixelPrologue() {
  SpirvBuilder& b = *builder_;
  // The capability is declared only when the shader uses kill and the device offers it, because a
  // module may not declare a capability that the device lacks.
  if (current_shader().uses_kill() && features_.demote_to_helper) {
    b.addExtension("SPV_EXT_demote_to_helper_invocation");
    b.addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
  }
  // EDRAM: the depth/stencil test runs before the guest code unless the shader writes depth
  // or memory.
  if (settings_.edram_interlock && !depth_only_ && !current_shader().depth_written() &&
      !current_shader().export_data_written()) {
    EmitEdramEarlyTest();
  }
  if (depth_only_) return;
  const spv::Id u = type_uint_[0], f = type_float_[0];

  if (ShaderMayWriteMemory()) {
    // Only the middle host pixel of a scaled guest pixel exports.
    const uint32_t scales[2] = {settings_.resolution_scale_x, settings_.resolution_scale_y};
    for (uint32_t axis = 0; axis < 2; ++axis) {
      const uint32_t scale = scales[axis];
      if (scale < 2 || !input_frag_coord_) continue;
      const spv::Id coordinate =
          b.createUnaryOp(spv::OpConvertFToU, u, Extract(Load(input_frag_coord_), axis));
      // At scale 3 the host pixels with coordinate % 3 == 1 export; at scale 2 those with
      // remainder 1. The conditions of both axes are combined, leaving one host pixel per guest
      // pixel.
      AndExportCondition(Bin(spv::OpIEqual, type_bool_[0],
                             Bin(spv::OpUMod, u, coordinate, Uint(scale)), Uint(scale >> 1)));
    }
    // Shading per sample for the depth conversion: one sample exports.
    const uint32_t mode = DepthStencilMode();
    if (!settings_.edram_interlock && (mode == 2 || mode == 3) &&
        !current_shader().depth_written() && input_sample_id_) {
      const spv::Id samples = BitFieldExtract(system_flags_, Uint(13), Uint(2), false);
      // The two flag bits from 13 up give the sample mode: 2 picks sample 3, 1 picks sample 1 or 3
      // by the host_2x_msaa setting, and other values pick sample 0. Without the gate, per-sample
      // shading would repeat the export.
      const spv::Id chosen = Select(u, Bin(spv::OpIEqual, type_bool_[0], samples, Uint(2)), Uint(3),
                                    Select(u, Bin(spv::OpIEqual, type_bool_[0], samples, Uint(1)),
                                           Uint(settings_.host_2x_msaa ? 1 : 3), Uint(0)));
      AndExportCondition(Bin(spv::OpIEqual, type_bool_[0],
                             b.createUnaryOp(spv::OpBitcast, u, Load(input_sample_id_)), chosen));
    }
  }

  const int32_t param_gen = ParamGenRegister();
  if (var_registers_) {
    for (uint32_t i = 0; i < register_count(); ++i) {
      if (int32_t(i) == param_gen) continue;
      // Interpolators reach only the first 16 registers. Registers beyond them, or without an
      // input, start at 0; the generated register is skipped because it gets its value below.
      const spv::Id value =
          i < 16 && input_interpolators_[i] ? Load(input_interpolators_[i]) : const_float_0_[3];
      Store(value,
            b.createAccessChain(spv::StorageClassFunction, var_registers_, {Int(int32_t(i))}));
    }
  }
  if (param_gen >= 0) {
    const spv::Id position = Load(input_frag_coord_);
    const float pixel_scales[2] = {settings_.pixel_scale_x, settings_.pixel_scale_y};
    spv::Id xy[2];
    for (uint32_t k = 0; k < 2; ++k) {
      // Fragment coordinates lie at pixel centres, so flooring 31.5 gives 31; at a scale of 3 this
      // becomes about 10.33 in guest pixels.
      spv::Id value = Glsl(f, GLSLstd450Floor, Extract(position, k));
      if (settings_.scale_in_constants) {
        value = BinNC(spv::OpFMul, f, value, LoadPositionScaleReciprocal(k));
      } else if (pixel_scales[k] > 1.0f) {
        value = BinNC(spv::OpFMul, f, value, Float(1.0f / pixel_scales[k]));
      }
      // Clears the sign, because the signs of x and y carry separate information below. The sign
      // bit works even for coordinate 0, which turns into -0.0 when negated.
      xy[k] = Glsl(f, GLSLstd450FAbs, value);
    }
    spv::Id z, w;
    // Bit 45 of the modification marks points: y is negated as the sign, and z and w receive the
    // point coordinates clamped to 0 to 1.
    if (modification() >> 45 & 1) {
      xy[1] = b.CreateUnaryOpNoContraction(spv::OpFNegate, f, xy[1]);
      const spv::Id coordinates =
          Glsl(type_float_[1], GLSLstd450NClamp, Load(input_point_coordinates_), const_float_0_[1],
               const_float_1_[1]);
      z = Extract(coordinates, 0);
      w = Extract(coordinates, 1);
    } else {
      // The sign of x tells back faces, but only if the system flag asks for it; otherwise x stays
      // positive for both sides.
      const spv::Id back =
          Bin(spv::OpLogicalAnd, type_bool_[0], SystemFlag(kSysFlagBackFaceSign),
              b.createUnaryOp(spv::OpLogicalNot, type_bool_[0], Load(input_front_facing_)));
      xy[0] = Select(f, back, b.CreateUnaryOpNoContraction(spv::OpFNegate, f, xy[0]), xy[0]);
      z = Select(f, SystemFlag(kSysFlagNegativeZeroZ), FloatBits(0x80000000), const_float_0_[0]);
      w = const_float_0_[0];
    }
    Store(b.createCompositeConstruct(type_float_[3], {xy[0], xy[1], z, w}),
          b.createAccessChain(spv::StorageClassFunction, var_registers_, {Int(param_gen)}));
  }
  // Without the interlock path, colour and depth leave through ordinary outputs, which get defined
  // zeros here in case the guest code does not write them.
  if (!settings_.edram_interlock) {
    for (spv::Id output : output_fragment_data_) {
      if (output) Store(const_float_0_[3], output);
    }
    if (output_fragment_depth_) Store(const_float_0_[0], output_fragment_depth_);
  }
}

spv::Id SpirvShaderTranslator::LoadPositionScaleReciprocal(uint32_t component) {
  return Load(builder_->createAccessChain(spv::StorageClassUniform, uniform_system_constants_,
                                          {Int(37), Int(int32_t(component))}));
}

}  // namespace rex::graphics
