/*
 * Emits SPIR-V instructions that need hand-built operand lists and assembles structured selections
 * from them. Instruction helpers append to the current build point, which Conditional and Switch
 * share with their caller. Both constructs remember the header block, let the caller fill one side
 * or case after another, and return to the header in Finish to write the merge and branch
 * instructions, when the targets are known. Their merge block stays outside the function until
 * then, so it is placed after the blocks that lead to it. Finish leaves the build point in the
 * merge block.
 */
#include "sdk/src/graphics/pipeline/shader/spirv_builder.h"

#include <cassert>
#include <unordered_set>

namespace rex::graphics {

// Base classes are constructed before members, so the base constructor receives the address of a
// logger_ that does not exist yet; it may keep the pointer but not use it.
SpirvBuilder::SpirvBuilder(uint32_t spirv_version, uint32_t generator)
    : spv::Builder(spirv_version, generator, &logger_) {}

// Out of line and in a file built without RTTI: glslang's own library carries no type
// information for its builder, so the vtable of this subclass must live here alone.
SpirvBuilder::~SpirvBuilder() = default;

spv::Id SpirvBuilder::createAccessChain(spv::StorageClass storage_class, spv::Id base,
                                        const std::vector<spv::Id>& offsets) {
  // The result type is found by walking from the type `base` points to, one level per offset. A
  // struct's members differ in type, so its offset must be the id of a constant whose value picks
  // the member; in arrays and vectors every element has the same type, so the offset may be
  // computed at run time.
  spv::Id type = getContainedTypeId(getTypeId(base));
  for (spv::Id offset : offsets) {
    type = isStructType(type) ? getContainedTypeId(type, int(getConstantScalar(offset)))
                              : getContainedTypeId(type);
  }
  auto chain = std::make_unique<spv::Instruction>(getUniqueId(), makePointer(storage_class, type),
                                                  spv::OpAccessChain);
  chain->addIdOperand(base);
  for (spv::Id offset : offsets) chain->addIdOperand(offset);
  const spv::Id result = chain->getResultId();
  getBuildPoint()->addInstruction(std::move(chain));
  return result;
}

spv::Id SpirvBuilder::CreateQuadOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2,
                                   spv::Id operand3, spv::Id operand4) {
  if (isInSpecConstCodeGenMode()) {
    return createSpecConstantOp(opcode, type, {operand1, operand2, operand3, operand4}, {});
  }
  auto instruction = std::make_unique<spv::Instruction>(getUniqueId(), type, opcode);
  // Operands are written as plain ids in the given order, so block ids serve as well as values;
  // MergePhi relies on this for OpPhi.
  for (spv::Id operand : {operand1, operand2, operand3, operand4}) {
    instruction->addIdOperand(operand);
  }
  const spv::Id result = instruction->getResultId();
  getBuildPoint()->addInstruction(std::move(instruction));
  return result;
}

spv::Id SpirvBuilder::CreateUnaryOpNoContraction(spv::Op opcode, spv::Id type, spv::Id operand) {
  const spv::Id result = createUnaryOp(opcode, type, operand);
  // The decoration forbids fusing this operation with a neighbour, such as a multiply and an add
  // into one step with a single rounding, which could change the result's low bits.
  addDecoration(result, spv::DecorationNoContraction);
  return result;
}

spv::Id SpirvBuilder::CreateBinaryOpNoContraction(spv::Op opcode, spv::Id type, spv::Id operand1,
                                                  spv::Id operand2) {
  const spv::Id result = createBinOp(opcode, type, operand1, operand2);
  addDecoration(result, spv::DecorationNoContraction);
  return result;
}

spv::Id SpirvBuilder::AppendExtInst(spv::Id type, spv::Id set, uint32_t instruction,
                                    std::initializer_list<spv::Id> operands) {
  auto inst = std::make_unique<spv::Instruction>(getUniqueId(), type, spv::OpExtInst);
  inst->addIdOperand(set);
  // The instruction number is a literal word, while `set` is the id of the imported instruction
  // set; writing either in the other's form would give an invalid module.
  inst->addImmediateOperand(instruction);
  for (spv::Id operand : operands) inst->addIdOperand(operand);
  const spv::Id result = inst->getResultId();
  getBuildPoint()->addInstruction(std::move(inst));
  return result;
}

spv::Id SpirvBuilder::CallGlslStd450(spv::Id type, spv::Id set, uint32_t instruction,
                                     spv::Id operand1) {
  return AppendExtInst(type, set, instruction, {operand1});
}

spv::Id SpirvBuilder::CallGlslStd450(spv::Id type, spv::Id set, uint32_t instruction,
                                     spv::Id operand1, spv::Id operand2) {
  return AppendExtInst(type, set, instruction, {operand1, operand2});
}

spv::Id SpirvBuilder::CallGlslStd450(spv::Id type, spv::Id set, uint32_t instruction,
                                     spv::Id operand1, spv::Id operand2, spv::Id operand3) {
  return AppendExtInst(type, set, instruction, {operand1, operand2, operand3});
}

void SpirvBuilder::CreateConditionalBranch(spv::Id condition, spv::Block& true_block,
                                           spv::Block& false_block, uint32_t true_weight,
                                           uint32_t false_weight) {
  auto branch = std::make_unique<spv::Instruction>(spv::OpBranchConditional);
  branch->addIdOperand(condition);
  branch->addIdOperand(true_block.getId());
  branch->addIdOperand(false_block.getId());
  // SPIR-V accepts either no weights or both, so a single non-zero weight brings the other along,
  // even as 0.
  if (true_weight || false_weight) {
    branch->addImmediateOperand(true_weight);
    branch->addImmediateOperand(false_weight);
  }
  spv::Block* from = getBuildPoint();
  from->addInstruction(std::move(branch));
  // The raw instruction does not link the blocks, so the edges are recorded here; the traversal in
  // DropDecorationsOfUnemittedBlocks depends on them. When both targets are the same block, one
  // edge is enough.
  true_block.addPredecessor(from);
  if (&false_block != &true_block) false_block.addPredecessor(from);
}

void SpirvBuilder::DropDecorationsOfUnemittedBlocks(spv::Function& function) {
  std::unordered_set<const spv::Block*> emitted;
  // Visits the blocks reachable from the entry. Call this once the function's control flow is
  // complete: a block whose incoming branch is still to be written would count as left out and
  // lose its decorations.
  spv::inReadableOrder(function.getEntryBlock(), [&](spv::Block* block, spv::ReachReason,
                                                     spv::Block*) { emitted.insert(block); });
  std::unordered_set<spv::Id> left_out;
  for (const spv::Block* block : function.getBlocks()) {
    if (emitted.contains(block)) continue;
    for (const auto& instruction : block->getInstructions()) {
      if (instruction->getResultId()) left_out.insert(instruction->getResultId());
    }
  }
  if (left_out.empty()) return;
  // Operand 0 of OpDecorate is its target id. Decorations with other opcodes stay, as do those
  // whose targets are defined outside the left-out blocks.
  std::erase_if(decorations, [&](const std::unique_ptr<spv::Instruction>& decoration) {
    return decoration->getOpCode() == spv::OpDecorate &&
           left_out.contains(decoration->getIdOperand(0));
  });
}

// ---------------------------------------------------------------------------------------------
// Conditional

SpirvBuilder::Conditional::Conditional(spv::Id condition, spv::SelectionControlMask control,
                                       SpirvBuilder& builder, uint32_t then_weight,
                                       uint32_t else_weight)
    : builder_(builder),
      condition_(condition),
      control_(control),
      then_weight_(then_weight),
      else_weight_(else_weight),
      function_(builder.getBuildPoint()->getParent()),
      header_(builder.getBuildPoint()),
      then_phi_parent_(header_->getId()),
      else_phi_parent_(header_->getId()) {
  // The then block joins the function at once, while the merge block only gets its id, so branches
  // can name it early. Both phi parents start as the header, which remains right for the else
  // value when there is no else side, because the false edge then runs straight from header to
  // merge.
  then_block_ = &builder_.AddBlock();
  merge_block_ = builder_.MakeBlock(function_);
  builder_.setBuildPoint(then_block_);
}

void SpirvBuilder::Conditional::BeginElse(bool branch_to_merge) {
  assert(!else_block_ && merge_block_);
  if (branch_to_merge && !builder_.IsTerminated()) {
    // Nested constructs may have moved the build point, so the phi parent is the block that ends
    // the side, not necessarily then_block_. It must be read before the build point moves to the
    // else block.
    then_phi_parent_ = builder_.getBuildPoint()->getId();
    builder_.createBranch(merge_block_.get());
  }
  else_block_ = &builder_.AddBlock();
  builder_.setBuildPoint(else_block_);
}

void SpirvBuilder::Conditional::Finish(bool branch_to_merge) {
  assert(merge_block_);
  // Closes whichever side is open last. A side that already ended in its own terminator gets no
  // second branch and leaves its phi parent unchanged.
  if (branch_to_merge && !builder_.IsTerminated()) {
    (else_block_ ? else_phi_parent_ : then_phi_parent_) = builder_.getBuildPoint()->getId();
    builder_.createBranch(merge_block_.get());
  }
  // The header was left without a terminator while the sides were built. The merge instruction
  // must come directly before the conditional branch, so nothing may be emitted between these two
  // calls.
  builder_.setBuildPoint(header_);
  builder_.createSelectionMerge(merge_block_.get(), control_);
  spv::Block& false_side = else_block_ ? *else_block_ : *merge_block_;
  builder_.CreateConditionalBranch(condition_, *then_block_, false_side, then_weight_,
                                   else_weight_);
  // Ownership passes to the function, leaving merge_block_ null, so a second Finish or a late
  // BeginElse trips its assertion; merge_ keeps a plain pointer for MergePhi.
  merge_ = &builder_.AdoptBlock(std::move(merge_block_));
  builder_.setBuildPoint(merge_);
}

spv::Id SpirvBuilder::Conditional::MergePhi(spv::Id then_value, spv::Id else_value) const {
  // Both sides must have branched to the merge block, or a named parent would not be its
  // predecessor. Call this before emitting anything else there, as OpPhi must precede a block's
  // ordinary instructions.
  assert(merge_);
  return builder_.CreateQuadOp(spv::OpPhi, builder_.getTypeId(then_value), then_value,
                               then_phi_parent_, else_value, else_phi_parent_);
}

// ---------------------------------------------------------------------------------------------
// Switch

SpirvBuilder::Switch::Switch(spv::Id selector, spv::SelectionControlMask control,
                             SpirvBuilder& builder)
    : builder_(builder),
      selector_(selector),
      control_(control),
      function_(builder.getBuildPoint()->getParent()),
      header_(builder.getBuildPoint()),
      merge_block_(builder.MakeBlock(function_)),
      phi_parent_(header_->getId()) {}

void SpirvBuilder::Switch::CloseOpenCase() {
  // Before the first case the build point is still the unterminated header, which must not get a
  // branch here; kNoCase prevents that.
  if (state_ != State::kNoCase && !builder_.IsTerminated()) {
    // Only the default side's last block is kept for a phi. Without a default, phi_parent_ stays
    // the header, from which the default edge goes directly to the merge block.
    if (state_ == State::kDefault) phi_parent_ = builder_.getBuildPoint()->getId();
    builder_.createBranch(merge_block_.get());
  }
  state_ = State::kNoCase;
}

void SpirvBuilder::Switch::CloseCase() { CloseOpenCase(); }

void SpirvBuilder::Switch::BeginDefault() {
  CloseOpenCase();
  default_block_ = &builder_.AddBlock();
  // The edge is recorded now, although the OpSwitch that creates it is written only in Finish.
  default_block_->addPredecessor(header_);
  builder_.setBuildPoint(default_block_);
  state_ = State::kDefault;
}

void SpirvBuilder::Switch::BeginCase(uint32_t literal) {
  CloseOpenCase();
  spv::Block& block = builder_.AddBlock();
  cases_.emplace_back(literal, &block);
  block.addPredecessor(header_);
  builder_.setBuildPoint(&block);
  state_ = State::kCase;
}

void SpirvBuilder::Switch::AddCaseLiteral(uint32_t literal) {
  assert(!cases_.empty());
  // Shares the block of the latest BeginCase, even if a default was opened since. BeginCase(1)
  // followed by AddCaseLiteral(2) stores two pairs with one block, so both selector values run the
  // same code; the header is already its predecessor.
  cases_.emplace_back(literal, cases_.back().second);
}

void SpirvBuilder::Switch::Finish() {
  CloseOpenCase();
  builder_.setBuildPoint(header_);
  builder_.createSelectionMerge(merge_block_.get(), control_);
  auto instruction = std::make_unique<spv::Instruction>(spv::OpSwitch);
  instruction->addIdOperand(selector_);
  // Unmatched selector values go to the default block, or past the switch when there is none.
  instruction->addIdOperand(default_block_ ? default_block_->getId() : merge_block_->getId());
  for (const auto& [literal, block] : cases_) {
    // Each literal takes one word, which fits a 32-bit selector.
    instruction->addImmediateOperand(literal);
    instruction->addIdOperand(block->getId());
  }
  header_->addInstruction(std::move(instruction));
  if (!default_block_) merge_block_->addPredecessor(header_);
  spv::Block& merge = builder_.AdoptBlock(std::move(merge_block_));
  builder_.setBuildPoint(&merge);
  state_ = State::kFinished;
}

}  // namespace rex::graphics
