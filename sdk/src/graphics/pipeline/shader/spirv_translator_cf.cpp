// Control flow of the SPIR-V translator and the emission operations the instruction
// translators share: predication, operand loads and swizzles, the result store, guest memory
// access, endian swaps and the piecewise-linear gamma conversions.

#include <glslang/SPIRV/GLSL.std.450.h>

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

// ---------------------------------------------------------------------------------------------
// Blocks and conditionals

void SpirvShaderTranslator::EnsureOpenBlock() {
  // SPIR-V allows no instruction after a block's terminator, so code translated after a branch
  // needs a new block. Nothing branches to this one, hence the unreachable mark. With an open
  // block the call does nothing, which lets emitters call it freely before they emit.
  if (!builder_->IsTerminated()) return;
  spv::Block& block = builder_->AddBlock();
  block.setUnreachable();
  builder_->setBuildPoint(&block);
}

// Ends the conditional opened by SetInstructionPredicate. The merge block stays outside the
// function until it is adopted here, and moving it out leaves predicate_merge_ null, which is how
// the rest of the code knows that no predicate conditional is open.
void SpirvShaderTranslator::ClosePredicateConditional() {
  if (!predicate_merge_) return;
  // A body that already ended in its own branch, such as a jump, must not get a second terminator.
  // The merge block is still adopted, because the header's selection merge names it.
  if (!builder_->IsTerminated()) builder_->createBranch(predicate_merge_.get());
  builder_->setBuildPoint(&builder_->AdoptBlock(std::move(predicate_merge_)));
}

void SpirvShaderTranslator::CloseExecConditional() {
  if (!exec_merge_) return;
  if (!builder_->IsTerminated()) builder_->createBranch(exec_merge_.get());
  builder_->setBuildPoint(&builder_->AdoptBlock(std::move(exec_merge_)));
}

// The instruction predicate is nested inside the exec conditional, so it has to close first.
// Closed the other way round, the inner merge block would land outside the selection that contains
// it.
void SpirvShaderTranslator::CloseAllConditionals() {
  ClosePredicateConditional();
  CloseExecConditional();
  // The flag says that the open exec body was entered on an older predicate value. With no body
  // open it has nothing to describe, and the next predicated exec loads the predicate afresh.
  predicate_written_in_exec_ = false;
}

// Opens the conditional around an exec body, or keeps the open one when the new condition is the
// same, so that neighbouring execs share one selection. On return the build point is inside the
// body. The merge block waits in exec_merge_ until CloseExecConditional adopts it.
void SpirvShaderTranslator::SetExecCondition(ConditionKind kind, uint32_t bool_constant_index,
                                             bool condition) {
  switch (kind) {
    case ConditionKind::BoolConstant:
      if (exec_merge_ && exec_bool_constant_ == int32_t(bool_constant_index) &&
          exec_condition_ == condition) {
        return;
      }
      CloseAllConditionals();
      break;
    case ConditionKind::Predicate:
      // Sharing the open body is valid only while the predicate still holds the value tested at
      // its header. After a write inside the body, the same condition may give another answer, so
      // the conditional is closed and the test emitted again. The index -1 marks an exec
      // conditional that tests the predicate rather than a boolean constant.
      if (!predicate_written_in_exec_ && exec_merge_ && exec_bool_constant_ == -1 &&
          exec_condition_ == condition) {
        return;
      }
      CloseAllConditionals();
      break;
    default:
      // An unconditional exec must run outside a conditional body. With no exec conditional open,
      // an instruction predicate is left as it is, and SetInstructionPredicate settles it at the
      // next instruction.
      if (exec_merge_) CloseAllConditionals();
      return;
  }
  EnsureOpenBlock();
  SpirvBuilder& b = *builder_;
  spv::Id value;
  if (kind == ConditionKind::BoolConstant) {
    // The 256 boolean constants are single bits, packed 32 to a dword and four dwords to a vector.
    // Constant 200 is in vector 200 >> 7 = 1, component (200 >> 5) & 3 = 2, bit 200 & 31 = 8.
    const uint32_t i = bool_constant_index & 255;
    const spv::Id pointer =
        b.createAccessChain(spv::StorageClassUniform, uniform_bool_loop_constants_,
                            {const_int_0_, Int(int32_t(i >> 7)), Int(int32_t((i >> 5) & 3))});
    const spv::Id dword = Load(pointer);
    value = Bin(spv::OpINotEqual, type_bool_[0],
                Bin(spv::OpBitwiseAnd, type_uint_[0], dword, Uint(1u << (i & 31))), const_uint_0_);
    exec_bool_constant_ = int32_t(i);
  } else {
    value = Load(var_predicate_);
    exec_bool_constant_ = -1;
  }
  exec_condition_ = condition;
  exec_merge_ = b.MakeBlock(*function_main_);
  b.createSelectionMerge(exec_merge_.get(), spv::SelectionControlDontFlattenMask);
  spv::Block& body = b.AddBlock();
  // A condition of false swaps the two branch targets instead of negating the loaded value, so the
  // body is entered when the value is false.
  if (condition) {
    b.CreateConditionalBranch(value, body, *exec_merge_);
  } else {
    b.CreateConditionalBranch(value, *exec_merge_, body);
  }
  b.setBuildPoint(&body);
}

// Opens, keeps or closes the inner conditional for one instruction. Consecutive instructions with
// the same predicate condition share a body, and an unpredicated one ends it.
void SpirvShaderTranslator::SetInstructionPredicate(bool predicated, bool condition) {
  if (!predicated) {
    ClosePredicateConditional();
    return;
  }
  if (predicate_merge_) {
    if (predicate_condition_ == condition) return;
    ClosePredicateConditional();
  }
  // The enclosing exec has already tested this same condition and the predicate has not been
  // written since, so a nested test could not change the outcome. Once the predicate is written
  // inside the exec, the instruction needs its own test.
  if (exec_merge_ && exec_bool_constant_ == -1 && exec_condition_ == condition &&
      !predicate_written_in_exec_) {
    return;
  }
  predicate_condition_ = condition;
  EnsureOpenBlock();
  SpirvBuilder& b = *builder_;
  const spv::Id value = Load(var_predicate_);
  spv::Block& body = b.AddBlock();
  predicate_merge_ = b.MakeBlock(*function_main_);
  b.createSelectionMerge(predicate_merge_.get(), spv::SelectionControlMaskNone);
  if (condition) {
    b.CreateConditionalBranch(value, body, *predicate_merge_);
  } else {
    b.CreateConditionalBranch(value, *predicate_merge_, body);
  }
  b.setBuildPoint(&body);
}

// Guest jumps become another pass of the main loop: the target address is recorded with the
// current block as a value and parent pair for a phi, then control goes to the loop's continue
// block. The block id must be the one that emits the branch, so take it before anything moves the
// build point. The caller must have an open block.
void SpirvShaderTranslator::BranchToContinue(uint32_t target_address) {
  main_pc_pairs_.emplace_back(Int(int32_t(target_address)), builder_->getBuildPoint()->getId());
  builder_->createBranch(main_loop_continue_ref_);
}

// ---------------------------------------------------------------------------------------------
// Control-flow instructions

void SpirvShaderTranslator::ProcessLabel(uint32_t cf_index) {
  // Address 0 gets no case here, and without a main switch there is no dispatch for a label to
  // join.
  if (cf_index == 0 || !main_switch_op_) return;
  // A label can be entered straight from the switch header, bypassing the conditionals open at
  // this point, so its block must not be placed inside them.
  CloseAllConditionals();
  SpirvBuilder& b = *builder_;
  spv::Block* previous = b.getBuildPoint();
  spv::Block& label = b.AddBlock();
  // A switch case is a literal followed by its target block. The operands are appended to the
  // existing switch instruction by hand, so the header also has to be registered by hand as a
  // predecessor of the label.
  main_switch_op_->addImmediateOperand(cf_index);
  main_switch_op_->addIdOperand(label.getId());
  label.addPredecessor(main_switch_header_);
  // Guest code runs on into the next label when nothing branched away, so the preceding block
  // falls through to the new case.
  if (!previous->isTerminated()) {
    b.setBuildPoint(previous);
    b.createBranch(&label);
  }
  b.setBuildPoint(&label);
}

void SpirvShaderTranslator::ProcessExecBegin(const DecodedExec& exec) {
  SetExecCondition(exec.condition_kind, exec.bool_constant_index, exec.condition);
}

void SpirvShaderTranslator::ProcessExecEnd(const DecodedExec& exec) {
  if (exec.ends_shader) {
    // The exit belongs to the whole exec, not just to its last predicated instruction, so the
    // inner conditional closes before the branch. The exec conditional stays open: invocations
    // that skipped the body do not end here and go on from its merge block.
    ClosePredicateConditional();
    if (!builder_->IsTerminated()) {
      builder_->createBranch(main_switch_header_ ? main_switch_merge_ref_ : main_loop_exit_ref_);
    }
  }
  SetExecCondition(exec.condition_kind, exec.bool_constant_index, exec.condition);
}

// Loop constants are the second member of the same uniform block as the boolean constants, four to
// a vector. Index 13 is vector 3, component 1. The index wraps at 32.
spv::Id SpirvShaderTranslator::LoadLoopConstant(uint32_t index) {
  index &= 31;
  const spv::Id pointer =
      builder_->createAccessChain(spv::StorageClassUniform, uniform_bool_loop_constants_,
                                  {Int(1), Int(int32_t(index >> 2)), Int(int32_t(index & 3))});
  return Load(pointer);
}

// Starts a loop by pushing its iteration count and start address onto two four-entry stacks kept
// in vectors, with the innermost loop in component 0. The count is bits 0 to 7 of the loop
// constant and the start is bits 8 to 15, both unsigned. For 0x00FE0A03 the count is 3 and the
// start is 10; ProcessLoopEnd reads the step, -2, from bits 16 to 23.
void SpirvShaderTranslator::ProcessLoopStart(const DecodedLoopStart& loop) {
  CloseAllConditionals();
  EnsureOpenBlock();
  SpirvBuilder& b = *builder_;
  const spv::Id k = LoadLoopConstant(loop.loop_constant_index);
  const spv::Id count = BitFieldExtract(k, Int(0), Int(8), false);
  const spv::Id counters = Load(var_loop_count_);
  // Pushing shifts the older entries up by one component and drops the fourth, so nesting is kept
  // to a depth of four.
  Store(b.createCompositeConstruct(type_uint_[3], {count, Extract(counters, 0),
                                                   Extract(counters, 1), Extract(counters, 2)}),
        var_loop_count_);
  const spv::Id addresses = Load(var_loop_address_);
  spv::Id start;
  if (loop.repeat) {
    // A repeating loop carries on from the enclosing loop's current address instead of taking the
    // start from its constant.
    start = Extract(addresses, 0);
  } else {
    start =
        b.createUnaryOp(spv::OpBitcast, type_int_[0], BitFieldExtract(k, Int(8), Int(8), false));
  }
  Store(b.createCompositeConstruct(type_int_[3], {start, Extract(addresses, 0),
                                                  Extract(addresses, 1), Extract(addresses, 2)}),
        var_loop_address_);

  // ProcessLoopEnd tests the counter after the body has run, so a count of zero has to be caught
  // here. Otherwise the body would run once and the unsigned decrement would wrap to a huge count.
  const spv::Id skip = Bin(spv::OpIEqual, type_bool_[0], count, const_uint_0_);
  spv::Block& skip_block = b.AddBlock();
  spv::Block& body_block = b.AddBlock();
  b.createSelectionMerge(&body_block, spv::SelectionControlMaskNone);
  b.CreateConditionalBranch(skip, skip_block, body_block, 1, 2);
  b.setBuildPoint(&skip_block);
  BranchToContinue(loop.address);
  b.setBuildPoint(&body_block);
}

// Decrements the innermost counter, then either stores the new count, advances the address and
// goes back to loop.address, or pops both stacks and falls through. Both vectors are loaded before
// the branch, so each path works from the same old values.
void SpirvShaderTranslator::ProcessLoopEnd(const DecodedLoopEnd& loop) {
  CloseAllConditionals();
  EnsureOpenBlock();
  SpirvBuilder& b = *builder_;
  const spv::Id counters = Load(var_loop_count_);
  const spv::Id n = Bin(spv::OpISub, type_uint_[0], Extract(counters, 0), Uint(1));
  const spv::Id addresses = Load(var_loop_address_);
  spv::Id test;
  bool repeat_on_true = true;
  const spv::Id nonzero = Bin(spv::OpINotEqual, type_bool_[0], n, const_uint_0_);
  if (!loop.predicated_break) {
    test = nonzero;
  } else if (loop.break_condition) {
    // Here a true predicate breaks the loop, so the test means leave: the count has run out or the
    // predicate is set. The other two forms test for repeating, and repeat_on_true records which
    // way the branch targets go.
    test = Bin(spv::OpLogicalOr, type_bool_[0], Bin(spv::OpIEqual, type_bool_[0], n, const_uint_0_),
               Load(var_predicate_));
    repeat_on_true = false;
  } else {
    test = Bin(spv::OpLogicalAnd, type_bool_[0], nonzero, Load(var_predicate_));
  }
  spv::Block& repeat_block = b.AddBlock();
  spv::Block& leave_block = b.AddBlock();
  b.createSelectionMerge(&leave_block, spv::SelectionControlMaskNone);
  if (repeat_on_true) {
    b.CreateConditionalBranch(test, repeat_block, leave_block, 2, 1);
  } else {
    b.CreateConditionalBranch(test, leave_block, repeat_block, 1, 2);
  }

  b.setBuildPoint(&repeat_block);
  Store(b.createCompositeInsert(n, counters, type_uint_[3], 0), var_loop_count_);
  const spv::Id k = LoadLoopConstant(loop.loop_constant_index);
  // The step is signed, unlike the count and the start. The bitcast to int makes the extraction
  // sign-extend, so 0xFE gives -2 and a loop that starts at 10 visits 10, 8, 6.
  const spv::Id step =
      BitFieldExtract(b.createUnaryOp(spv::OpBitcast, type_int_[0], k), Int(16), Int(8), true);
  const spv::Id address = Bin(spv::OpIAdd, type_int_[0], Extract(addresses, 0), step);
  Store(b.createCompositeInsert(address, addresses, type_int_[3], 0), var_loop_address_);
  BranchToContinue(loop.address);

  b.setBuildPoint(&leave_block);
  // Pops the innermost loop: shuffle index 4 is the first component of the zero vector, so (1, 5,
  // 0, 0) becomes (5, 0, 0, 0) and the enclosing loop is back in component 0.
  Store(Shuffle(type_uint_[3], counters, const_uint4_0_, {1, 2, 3, 4}), var_loop_count_);
  Store(Shuffle(type_int_[3], addresses, const_int4_0_, {1, 2, 3, 4}), var_loop_address_);
}

void SpirvShaderTranslator::ProcessCall(const DecodedBranch& call) {
  // Calls are not translated; the shader stays usable, but the log must show what it lost.
  EmitTranslationError(fmt::format("Control flow {}: call to {} is not translated", call.cf_index,
                                   call.target_address)
                           .c_str(),
                       false);
}

void SpirvShaderTranslator::ProcessReturn(const DecodedReturn& ret) {
  EmitTranslationError(
      fmt::format("Control flow {}: return is not translated", ret.cf_index).c_str(), false);
}

void SpirvShaderTranslator::ProcessJump(const DecodedBranch& jump) {
  // Condition kinds other than a boolean constant or the predicate make the jump unconditional,
  // which also takes it out of an open exec body.
  const ConditionKind kind = jump.condition_kind == ConditionKind::BoolConstant ||
                                     jump.condition_kind == ConditionKind::Predicate
                                 ? jump.condition_kind
                                 : ConditionKind::Always;
  SetExecCondition(kind, jump.bool_constant_index, jump.condition);
  // SetExecCondition may return early and leave an instruction predicate open. The jump is a
  // control-flow step of its own, so that leftover test must not decide whether it is taken.
  ClosePredicateConditional();
  if (builder_->IsTerminated()) return;
  BranchToContinue(jump.target_address);
}

// Handles the export side of an allocation. Bit n of pending says that export data n may hold
// values not yet written to memory. They are flushed first, and only then are the written mask,
// the data and the address reset for the next export.
void SpirvShaderTranslator::ProcessAlloc(const DecodedAlloc& alloc, uint8_t pending) {
  const bool memory_alloc =
      alloc.kind == AllocKind::Memory && current_shader().export_data_written() != 0;
  // The flush and the resets have to run for invocations that skipped the previous exec as well,
  // so they cannot sit in a conditional body.
  if (memory_alloc || pending) CloseAllConditionals();
  if (pending) {
    ExportToMemory(pending);
    if (var_memexport_data_written_) {
      EnsureOpenBlock();
      Store(const_uint_0_, var_memexport_data_written_);
      for (uint32_t n = 0; n < 5; ++n) {
        if ((pending >> n & 1) && var_memexport_data_[n]) {
          Store(const_float_0_[3], var_memexport_data_[n]);
        }
      }
    }
  }
  if (memory_alloc && var_memexport_address_) {
    EnsureOpenBlock();
    Store(const_float_0_[3], var_memexport_address_);
  }
}

// ---------------------------------------------------------------------------------------------
// Operands

spv::Id SpirvShaderTranslator::ComputeStorageIndex(AddressMode mode, uint32_t index,
                                                   bool is_float_constant) {
  const Shader& shader = current_shader();
  if (mode == AddressMode::Static) {
    if (is_float_constant) {
      if (index > 255) return const_int_0_;
      // Without relative addressing, only the constants in use are uploaded, packed in order, so
      // the host index is the number of used constants below this one. With used[0] = 0xB and
      // used[1] = 0x44, constant 70 is word 1, bit 6: three bits from word 0 plus one below bit 6
      // give index 4. With relative addressing the guest index is kept, since a run-time index
      // could not be packed this way.
      if (!shader.float_constants_indexed()) {
        const auto& used = shader.float_constants_used();
        if (!(used[index >> 6] >> (index & 63) & 1)) return const_int_0_;
        uint32_t packed = 0;
        for (uint32_t w = 0; w < (index >> 6); ++w) packed += std::popcount(used[w]);
        packed += std::popcount(used[index >> 6] & ((uint64_t(1) << (index & 63)) - 1));
        return Int(int32_t(packed));
      }
    }
    return Int(int32_t(index));
  }
  EnsureOpenBlock();
  spv::Id base = mode == AddressMode::AddressRegister ? Load(var_address_register_)
                                                      : Extract(Load(var_loop_address_), 0);
  spv::Id value = index ? Bin(spv::OpIAdd, type_int_[0], base, Int(int32_t(index))) : base;
  // A relative index must stay inside the array it addresses: the module runs in the host
  // process on a software driver, and a guest value must not reach outside its storage.
  const uint32_t size = is_float_constant ? shader.float_constant_count() : register_count();
  return Glsl(type_int_[0], GLSLstd450SClamp, value, const_int_0_,
              Int(int32_t(std::max(size, 1u) - 1)));
}

// Loads the whole four-component vector, before swizzle and modifiers, which other helpers apply.
// When the shader has no array for the source, the operand reads as zero.
spv::Id SpirvShaderTranslator::LoadOperandVector(const DecodedOperand& operand) {
  const bool is_constant = operand.source == OperandSource::FloatConstant;
  const spv::Id index = ComputeStorageIndex(operand.address_mode, operand.index, is_constant);
  EnsureOpenBlock();
  if (is_constant) {
    if (!uniform_float_constants_) return const_float_0_[3];
    return Load(builder_->createAccessChain(spv::StorageClassUniform, uniform_float_constants_,
                                            {const_int_0_, index}));
  }
  if (!var_registers_) return const_float_0_[3];
  return Load(builder_->createAccessChain(spv::StorageClassFunction, var_registers_, {index}));
}

spv::Id SpirvShaderTranslator::ApplySourceModifiers(spv::Id value, const DecodedOperand& operand,
                                                    bool invert_negate, bool force_absolute) {
  if (!value || !builder_->getTypeId(value)) return value;
  const spv::Id type = builder_->getTypeId(value);
  // Absolute value comes before negation, so an operand with both gives -|x|. The negation flags
  // act as an exclusive or: invert_negate on an already negated operand cancels out, which lets a
  // caller subtract by adding the inverted operand.
  if (force_absolute || operand.abs) value = Glsl(type, GLSLstd450FAbs, value);
  if (invert_negate != operand.negate) {
    value = builder_->CreateUnaryOpNoContraction(spv::OpFNegate, type, value);
  }
  return value;
}

// Returns the components of the operand that the mask asks for, packed together without gaps. With
// components {3, 2, 1, 0} and mask 0b1010, bits 1 and 3 select components 2 and 0, giving a
// two-component vector. A single bit gives a scalar, and an empty mask gives 0 rather than an id.
spv::Id SpirvShaderTranslator::SwizzleOperand(spv::Id value, const DecodedOperand& operand,
                                              uint32_t mask) {
  mask &= 0xF;
  if (!mask) return 0;
  if (mask == 0xF && operand.IsStandardSwizzle()) return value;
  EnsureOpenBlock();
  // An operand with fewer components than the mask needs repeats its last one, so a scalar operand
  // is replicated. A count of zero is treated as one.
  const uint32_t last = std::max(operand.component_count, 1u) - 1;
  std::vector<uint32_t> indices;
  for (uint32_t bit = 0; bit < 4; ++bit) {
    if (mask >> bit & 1) indices.push_back(operand.components[std::min(bit, last)]);
  }
  if (indices.size() == 1) return Extract(value, indices[0]);
  return Shuffle(FloatType(uint32_t(indices.size())), value, value, indices);
}

std::pair<spv::Id, spv::Id> SpirvShaderTranslator::ExtractOperandPair(spv::Id value,
                                                                      const DecodedOperand& operand,
                                                                      bool invert_negate,
                                                                      bool force_absolute) {
  EnsureOpenBlock();
  const uint32_t first_component = operand.components[0];
  const uint32_t second_component =
      operand.components[std::min(1u, std::max(operand.component_count, 1u) - 1)];
  const spv::Id first =
      ApplySourceModifiers(Extract(value, first_component), operand, invert_negate, force_absolute);
  // When both halves select the same component they share one id, so the extraction and the
  // modifiers are emitted once.
  if (second_component == first_component) return {first, first};
  return {first, ApplySourceModifiers(Extract(value, second_component), operand, invert_negate,
                                      force_absolute)};
}

spv::Id SpirvShaderTranslator::MakeAbsolute(spv::Id value, const DecodedOperand& operand) {
  // Expects a value whose modifiers are already applied: absolute without negation is then
  // non-negative and needs no further instruction. A negated one has to go through FAbs again.
  if (operand.abs && !operand.negate) return value;
  return Glsl(builder_->getTypeId(value), GLSLstd450FAbs, value);
}

spv::Id SpirvShaderTranslator::BroadcastScalar(spv::Id scalar, spv::Id vector_type) {
  SpirvBuilder& b = *builder_;
  if (!b.isVectorType(vector_type)) return scalar;
  const int count = b.getNumTypeComponents(vector_type);
  const spv::Op op = b.getOpCode(scalar);
  // Constants and undefined values can form a constant composite at module level, so no
  // instruction is added to the current block. Other scalars need a run-time construct.
  if (b.isConstant(scalar) || op == spv::OpUndef) {
    return b.makeCompositeConstant(vector_type, std::vector<spv::Id>(count, scalar),
                                   b.isSpecConstant(scalar));
  }
  return b.createCompositeConstruct(vector_type, std::vector<spv::Id>(count, scalar));
}

// ---------------------------------------------------------------------------------------------
// Result store

void SpirvShaderTranslator::WriteResult(const DecodedResult& result, spv::Id value,
                                        bool export_address_allowed) {
  const uint32_t used = result.WrittenMask();
  if (!used) return;
  EnsureOpenBlock();
  SpirvBuilder& b = *builder_;

  spv::Id target = 0;
  uint32_t target_width = 4;
  bool clamp = result.saturate;
  switch (result.target) {
    case ResultTarget::Register:
      if (var_registers_) {
        target =
            b.createAccessChain(spv::StorageClassFunction, var_registers_,
                                {ComputeStorageIndex(result.address_mode, result.index, false)});
      }
      break;
    case ResultTarget::Interpolator:
      if (result.index < 16) target = output_interpolators_[result.index];
      break;
    case ResultTarget::Position:
      if (output_per_vertex_) {
        target = b.createAccessChain(spv::StorageClassOutput, output_per_vertex_, {const_int_0_});
      }
      break;
    case ResultTarget::PointOutputs:
      target = var_point_size_edge_flag_kill_vertex_;
      target_width = 3;
      break;
    case ResultTarget::ExportAddress:
      if (export_address_allowed && current_shader().export_data_written()) {
        target = var_memexport_address_;
      }
      break;
    case ResultTarget::ExportData:
      if (result.index < 5 && var_memexport_data_[result.index]) {
        target = var_memexport_data_[result.index];
        // The mask is set in the same control flow as the store, so at run time it tells which of
        // the export data were really written when parts of the shader are conditional.
        Store(Bin(spv::OpBitwiseOr, type_uint_[0], Load(var_memexport_data_written_),
                  Uint(1u << result.index)),
              var_memexport_data_written_);
      }
      break;
    case ResultTarget::Color:
      if (result.index < 4) {
        if (settings_.edram_interlock) {
          target = var_fragment_data_[result.index];
          if (target) {
            Store(Bin(spv::OpBitwiseOr, type_uint_[0], Load(var_fsi_color_written_),
                      Uint(1u << result.index)),
                  var_fsi_color_written_);
          }
        } else {
          target = output_fragment_data_[result.index];
        }
      }
      break;
    case ResultTarget::Depth:
      target = settings_.edram_interlock ? var_fragment_depth_ : output_fragment_depth_;
      target_width = 1;
      clamp = true;
      break;
    default:
      break;
  }
  if (!target) return;

  uint32_t constant_components = 0, value_components = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(used >> i & 1)) continue;
    // With no value, selectors of real components also count as constants and store 0.
    if (!value || result.components[i] > 3) {
      constant_components |= 1u << i;
    } else {
      value_components |= 1u << i;
    }
  }
  uint32_t value_width = 0;
  uint32_t selectors = 0;
  if (value_components) {
    value_width = ComponentCountOf(value);
    if (clamp) {
      // NClamp returns the lower bound for NaN, so a saturated NaN is stored as 0. Depth is
      // clamped this way even when the instruction does not ask for it.
      value = Glsl(FloatType(value_width), GLSLstd450NClamp, value, const_float_0_[value_width - 1],
                   const_float_1_[value_width - 1]);
    }
    for (uint32_t i = 0; i < 4; ++i) {
      if (value_components >> i & 1) selectors |= 1u << result.components[i];
    }
  }
  // Where component i's value sits in `value`.
  auto element = [&](uint32_t i) {
    const uint32_t s = result.components[i];
    // The position in the packed value is the number of selected components below this one. For
    // the swizzle {2, 0, 2, 0} the selectors are 0b101, so component 2 is at 1 and component 0 at
    // 0, giving the shuffle 1, 0, 1, 0. The limit to the last element lets a scalar serve for each
    // selector.
    return std::min(uint32_t(std::popcount(selectors & ((1u << s) - 1))), value_width - 1);
  };
  auto constant = [&](uint32_t i) {
    return result.components[i] == kSelectConstant1 ? 1.0f : 0.0f;
  };

  spv::Id stored;
  if (target_width == 1) {
    stored = value_components ? (value_width > 1 ? Extract(value, element(0)) : value)
                              : Float(constant(0));
  } else {
    const spv::Id type = FloatType(target_width);
    const uint32_t all = (1u << target_width) - 1;
    if (used == all) {
      if (!value_components) {
        std::vector<spv::Id> parts;
        for (uint32_t i = 0; i < target_width; ++i) parts.push_back(Float(constant(i)));
        stored = b.makeCompositeConstant(type, parts);
      } else if (value_width == 1) {
        std::vector<spv::Id> parts;
        for (uint32_t i = 0; i < target_width; ++i) {
          parts.push_back(value_components >> i & 1 ? value : Float(constant(i)));
        }
        stored = b.createCompositeConstruct(type, parts);
      } else {
        std::vector<uint32_t> indices;
        bool identity = value_width == target_width && !constant_components;
        for (uint32_t i = 0; i < target_width; ++i) {
          // Indices past the value address the second shuffle operand, the constant pair (0, 1).
          // With a three-component value, 3 selects 0.0 and 4 selects 1.0.
          const uint32_t index = value_components >> i & 1
                                     ? element(i)
                                     : value_width + (result.components[i] == kSelectConstant1);
          identity = identity && index == i;
          indices.push_back(index);
        }
        stored = identity ? value : Shuffle(type, value, const_float2_0_1_, indices);
      }
    } else {
      // A partial write merges into the current contents. Constants and then values replace their
      // own components, and the two masks do not overlap, so neither step undoes the other.
      stored = Load(target);
      if (constant_components) {
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < target_width; ++i) {
          indices.push_back(constant_components >> i & 1
                                ? target_width + (result.components[i] == kSelectConstant1)
                                : i);
        }
        stored = Shuffle(type, stored, const_float2_0_1_, indices);
      }
      if (value_components) {
        if (value_width == 1) {
          for (uint32_t i = 0; i < target_width; ++i) {
            if (value_components >> i & 1) stored = b.createCompositeInsert(value, stored, type, i);
          }
        } else {
          std::vector<uint32_t> indices;
          for (uint32_t i = 0; i < target_width; ++i) {
            indices.push_back(value_components >> i & 1 ? target_width + element(i) : i);
          }
          stored = Shuffle(type, stored, value, indices);
        }
      }
    }
    if (result.target == ResultTarget::PointOutputs && (used & 1)) {
      // The point size stays within the draw's diameter limits (compared as bit patterns,
      // which orders non-negative floats).
      const spv::Id size = b.createUnaryOp(spv::OpBitcast, type_int_[0], Extract(stored, 0));
      const spv::Id low = b.createUnaryOp(spv::OpBitcast, type_int_[0], LoadSystemConstant(11));
      const spv::Id high = b.createUnaryOp(spv::OpBitcast, type_int_[0], LoadSystemConstant(13));
      const spv::Id clamped =
          Glsl(type_int_[0], GLSLstd450SMin, Glsl(type_int_[0], GLSLstd450SMax, size, low), high);
      stored = b.createCompositeInsert(b.createUnaryOp(spv::OpBitcast, type_float_[0], clamped),
                                       stored, type, 0);
    }
  }
  Store(stored, target);
}

// ---------------------------------------------------------------------------------------------
// Guest memory

spv::Id SpirvShaderTranslator::SharedMemoryElement(spv::Id block, spv::Id element) {
  std::vector<spv::Id> chain;
  if (block) chain.push_back(block);
  chain.push_back(const_int_0_);
  chain.push_back(element);
  return builder_->createAccessChain(shared_memory_storage_class_, buffers_shared_memory_, chain);
}

// Loads one dword by its dword address, not a byte address. With several blocks, the high bits
// pick the block through a switch and the low bits the element in it.
spv::Id SpirvShaderTranslator::LoadSharedDword(spv::Id dword_address) {
  SpirvBuilder& b = *builder_;
  const spv::Id address = b.createUnaryOp(spv::OpBitcast, type_uint_[0], dword_address);
  if (shared_memory_block_count_ == 1) {
    // The buffer is 512 MiB: past it a load gives 0, as the blocked forms do.
    SpirvBuilder::Conditional inside(Bin(spv::OpULessThan, type_bool_[0], address, Uint(0x8000000)),
                                     spv::SelectionControlDontFlattenMask, b);
    const spv::Id value = Load(SharedMemoryElement(0, address));
    inside.Finish();
    return inside.MergePhi(value, const_uint_0_);
  }
  // Two blocks hold 1 << 26 dwords each, otherwise a block holds 1 << 25. Address 0x5000000 is
  // element 0x1000000 of block 1 with two blocks, and element 0x1000000 of block 2 with the
  // smaller size.
  const uint32_t shift = shared_memory_block_count_ == 2 ? 26 : 25;
  const spv::Id block = Bin(spv::OpShiftRightLogical, type_uint_[0], address, Uint(shift));
  const spv::Id element = Bin(spv::OpBitwiseAnd, type_uint_[0], address, Uint((1u << shift) - 1));
  SpirvBuilder::Switch blocks(block, spv::SelectionControlDontFlattenMask, b);
  std::vector<std::pair<spv::Id, spv::Id>> values;
  for (uint32_t i = 0; i < shared_memory_block_count_; ++i) {
    blocks.BeginCase(i);
    // The phi needs the block that ends the case as the parent of its value, so the build point is
    // read after the load has been emitted.
    values.emplace_back(Load(SharedMemoryElement(Uint(i), element)), b.getBuildPoint()->getId());
  }
  const spv::Id header = blocks.header().getId();
  blocks.Finish();
  auto phi = std::make_unique<spv::Instruction>(b.getUniqueId(), type_uint_[0], spv::OpPhi);
  // An address past the last block matches no case and goes from the header straight to the merge
  // block. This pair supplies the 0 for that path.
  phi->addIdOperand(const_uint_0_);
  phi->addIdOperand(header);
  for (const auto& [value, parent] : values) {
    phi->addIdOperand(value);
    phi->addIdOperand(parent);
  }
  const spv::Id result = phi->getResultId();
  b.getBuildPoint()->addInstruction(std::move(phi));
  return result;
}

// Stores one dword, or just the bits set in mask when a mask is given. A mask id of 0 means a
// plain store of the whole value.
void SpirvShaderTranslator::StoreSharedDword(spv::Id value, spv::Id dword_address, spv::Id mask) {
  SpirvBuilder& b = *builder_;
  const spv::Id address = b.createUnaryOp(spv::OpBitcast, type_uint_[0], dword_address);
  auto store = [&](spv::Id pointer) {
    if (!mask) {
      Store(value, pointer);
      return;
    }
    const spv::Id masked = Bin(spv::OpBitwiseAnd, type_uint_[0], value, mask);
    const spv::Id inverted = b.createUnaryOp(spv::OpNot, type_uint_[0], mask);
    const spv::Id scope = Uint(spv::ScopeDevice);
    const spv::Id semantics = Uint(spv::MemorySemanticsMaskNone);
    // The masked form clears the bits and then sets them, with atomics so that invocations writing
    // other bits of the same dword do not lose each other's work. Old 0xAABBCCDD, value 0x12345678
    // and mask 0xFFFF give 0xAABB0000, then 0xAABB5678. Between the two steps the masked bits read
    // as zero.
    b.createOp(spv::OpAtomicAnd, type_uint_[0], {pointer, scope, semantics, inverted});
    b.createOp(spv::OpAtomicOr, type_uint_[0], {pointer, scope, semantics, masked});
  };
  if (shared_memory_block_count_ == 1) {
    // Past the 512 MiB buffer a store does nothing, as in the blocked forms.
    SpirvBuilder::Conditional inside(Bin(spv::OpULessThan, type_bool_[0], address, Uint(0x8000000)),
                                     spv::SelectionControlDontFlattenMask, b);
    store(SharedMemoryElement(0, address));
    inside.Finish();
    return;
  }
  const uint32_t shift = shared_memory_block_count_ == 2 ? 26 : 25;
  const spv::Id block = Bin(spv::OpShiftRightLogical, type_uint_[0], address, Uint(shift));
  const spv::Id element = Bin(spv::OpBitwiseAnd, type_uint_[0], address, Uint((1u << shift) - 1));
  SpirvBuilder::Switch blocks(block, spv::SelectionControlDontFlattenMask, b);
  for (uint32_t i = 0; i < shared_memory_block_count_; ++i) {
    blocks.BeginCase(i);
    store(SharedMemoryElement(Uint(i), element));
  }
  blocks.Finish();
}

// ---------------------------------------------------------------------------------------------
// Endian swaps and gamma

spv::Id SpirvShaderTranslator::SwapEndian32(spv::Id value, spv::Id endian) {
  SpirvBuilder& b = *builder_;
  const spv::Id type = b.getTypeId(value);
  const uint32_t n = ComponentCountOf(value);
  {
    const spv::Id step =
        Bin(spv::OpLogicalOr, type_bool_[0], Bin(spv::OpIEqual, type_bool_[0], endian, Uint(1)),
            Bin(spv::OpIEqual, type_bool_[0], endian, Uint(2)));
    SpirvBuilder::Conditional swap(step, spv::SelectionControlMaskNone, b);
    const spv::Id mask = UintN(0x00FF00FF, n);
    const spv::Id eight = UintN(8, n);
    const spv::Id swapped =
        Bin(spv::OpBitwiseOr, type,
            Bin(spv::OpShiftLeftLogical, type, Bin(spv::OpBitwiseAnd, type, value, mask), eight),
            Bin(spv::OpBitwiseAnd, type, Bin(spv::OpShiftRightLogical, type, value, eight), mask));
    swap.Finish();
    value = swap.MergePhi(swapped, value);
  }
  {
    const spv::Id step =
        Bin(spv::OpLogicalOr, type_bool_[0], Bin(spv::OpIEqual, type_bool_[0], endian, Uint(2)),
            Bin(spv::OpIEqual, type_bool_[0], endian, Uint(3)));
    SpirvBuilder::Conditional swap(step, spv::SelectionControlMaskNone, b);
    const spv::Id swapped = BitFieldInsert(Bin(spv::OpShiftRightLogical, type, value, UintN(16, n)),
                                           value, Int(16), Int(16));
    swap.Finish();
    value = swap.MergePhi(swapped, value);
  }
  return value;
}

spv::Id SpirvShaderTranslator::SelectVector(spv::Id type, spv::Id condition, spv::Id a, spv::Id b) {
  // A scalar condition over vectors is allowed from SPIR-V 1.4 only.
  if (builder_->isVectorType(type) && !builder_->isVectorType(builder_->getTypeId(condition))) {
    const uint32_t n = uint32_t(builder_->getNumTypeComponents(type));
    condition = builder_->createCompositeConstruct(BoolType(n), std::vector<spv::Id>(n, condition));
  }
  return Select(type, condition, a, b);
}

// Adds the codes that move whole dwords: 4 swaps the two dwords of each 64-bit half and 5 reverses
// all four. The value must have four components.
spv::Id SpirvShaderTranslator::SwapEndian128(spv::Id value, spv::Id endian) {
  const spv::Id is_64 = Bin(spv::OpIEqual, type_bool_[0], endian, Uint(4));
  const spv::Id is_128 = Bin(spv::OpIEqual, type_bool_[0], endian, Uint(5));
  value =
      SelectVector(type_uint_[3], is_64, Shuffle(type_uint_[3], value, value, {1, 0, 3, 2}), value);
  value = SelectVector(type_uint_[3], is_128, Shuffle(type_uint_[3], value, value, {3, 2, 1, 0}),
                       value);
  // Codes 4 and 5 still need the bytes reversed inside each dword, which is code 2 of
  // SwapEndian32. Together, code 5 reverses all 16 bytes. The smaller codes pass through
  // unchanged.
  const spv::Id code =
      Select(type_uint_[0], Bin(spv::OpLogicalOr, type_bool_[0], is_64, is_128), Uint(2), endian);
  return SwapEndian32(value, code);
}

// Converts gamma to linear through four straight segments that start at 0, 64/255, 96/255 and
// 192/255. The caller passes clamped when the input is already within 0 to 1; otherwise it is
// clamped here, with NaN becoming 0.
spv::Id SpirvShaderTranslator::DecodePwlGamma(spv::Id gamma, bool clamped) {
  const uint32_t n = ComponentCountOf(gamma);
  const spv::Id type = FloatType(n);
  const spv::Id btype = BoolType(n);
  if (!clamped) {
    gamma = Glsl(type, GLSLstd450NClamp, gamma, const_float_0_[n - 1], const_float_1_[n - 1]);
  }
  const spv::Id t64 = Splat(FloatBits(0x3E808081), n);
  const spv::Id t96 = Splat(FloatBits(0x3EC0C0C1), n);
  const spv::Id t192 = Splat(FloatBits(0x3F40C0C1), n);
  const spv::Id ge64 = Bin(spv::OpFOrdGreaterThanEqual, btype, gamma, t64);
  const spv::Id ge96 = Bin(spv::OpFOrdGreaterThanEqual, btype, gamma, t96);
  const spv::Id ge192 = Bin(spv::OpFOrdGreaterThanEqual, btype, gamma, t192);
  spv::Id scale = FloatN(1.0f / 1024.0f, n);
  spv::Id offset = FloatN(0.0f, n);
  // Later selects override earlier ones, so the thresholds must be tested in ascending order to
  // leave the highest segment reached.
  scale = Select(type, ge64, FloatN(1.0f / 512.0f, n), scale);
  offset = Select(type, ge64, FloatN(-64.0f, n), offset);
  scale = Select(type, ge96, FloatN(1.0f / 256.0f, n), scale);
  offset = Select(type, ge96, FloatN(-256.0f, n), offset);
  scale = Select(type, ge192, FloatN(1.0f / 128.0f, n), scale);
  offset = Select(type, ge192, FloatN(-1024.0f, n), offset);
  // 261120 is 255 * 1024, so multiplying by scale gives slopes of 1, 2, 4 or 8 per 8-bit step.
  // Gamma 200/255 is in the last segment: 200 * 8 - 1024 = 576, plus trunc(576 / 128) = 4, gives
  // 580, and the last factor, about 1/1023, makes it 0.567. At 255 the sum is 1016 + 7 = 1023,
  // exactly full scale. Contraction is disabled because a fused multiply-add could round
  // differently just before the truncation.
  spv::Id w = BinNC(spv::OpFMul, type, gamma, FloatN(261120.0f, n));
  w = BinNC(spv::OpFAdd, type, BinNC(spv::OpFMul, type, w, scale), offset);
  w = BinNC(spv::OpFAdd, type, w, Glsl(type, GLSLstd450Trunc, BinNC(spv::OpFMul, type, w, scale)));
  return BinNC(spv::OpFMul, type, w, Splat(FloatBits(0x3A802008), n));
}

// The inverse of DecodePwlGamma, with thresholds at 64, 128 and 512 over 1023. The result is an
// 8-bit level divided by 255, since the position within the segment is truncated to whole steps.
spv::Id SpirvShaderTranslator::EncodePwlGamma(spv::Id linear, bool clamped) {
  const uint32_t n = ComponentCountOf(linear);
  const spv::Id type = FloatType(n);
  const spv::Id btype = BoolType(n);
  if (!clamped) {
    linear = Glsl(type, GLSLstd450NClamp, linear, const_float_0_[n - 1], const_float_1_[n - 1]);
  }
  const spv::Id ge64 =
      Bin(spv::OpFOrdGreaterThanEqual, btype, linear, Splat(FloatBits(0x3D802008), n));
  const spv::Id ge128 =
      Bin(spv::OpFOrdGreaterThanEqual, btype, linear, Splat(FloatBits(0x3E002008), n));
  const spv::Id ge512 =
      Bin(spv::OpFOrdGreaterThanEqual, btype, linear, Splat(FloatBits(0x3F002008), n));
  spv::Id scale = FloatN(1023.0f, n);
  spv::Id offset = FloatN(0.0f, n);
  scale = Select(type, ge64, FloatN(511.5f, n), scale);
  offset = Select(type, ge64, Splat(FloatBits(0x3E008081), n), offset);
  scale = Select(type, ge128, FloatN(255.75f, n), scale);
  offset = Select(type, ge128, Splat(FloatBits(0x3E808081), n), offset);
  scale = Select(type, ge512, FloatN(127.875f, n), scale);
  offset = Select(type, ge512, Splat(FloatBits(0x3F008081), n), offset);
  // The last factor is about 1/255 and the offsets are 32, 64 and 128 over 255. Linear 580/1023 is
  // in the top segment: 580 / 8 = 72.5 truncates to 72, plus 128 gives level 200, the one that
  // decodes to 580. Linear 1.0 gives 127 + 128 = 255.
  const spv::Id steps = Glsl(type, GLSLstd450Trunc, BinNC(spv::OpFMul, type, linear, scale));
  return BinNC(spv::OpFAdd, type, BinNC(spv::OpFMul, type, steps, Splat(FloatBits(0x3B808081), n)),
               offset);
}

}  // namespace rex::graphics
