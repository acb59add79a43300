#pragma once

// The SPIR-V module builder of the shader translator: glslang's spv::Builder with the few
// operations the translator needs everywhere: a four-operand operation, operations that forbid
// contraction, GLSL.std.450 calls, and two scoped constructs for structured selection (a two-way
// conditional with an optional else side and a merge phi, and a switch).

#include <glslang/SPIRV/SpvBuilder.h>
#include <glslang/SPIRV/spvIR.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace rex::graphics {

class SpirvBuilder : public spv::Builder {
 public:
  SpirvBuilder(uint32_t spirv_version, uint32_t generator);
  ~SpirvBuilder() override;
  SpirvBuilder(const SpirvBuilder&) = delete;
  SpirvBuilder& operator=(const SpirvBuilder&) = delete;

  using spv::Builder::createSelectionMerge;

  // An array type; a non-zero stride makes a new type decorated with it.
  spv::Id makeArrayType(spv::Id element, spv::Id size, int stride) {
    const spv::Id type = spv::Builder::makeArrayType(element, size, stride);
    if (stride > 0) addDecoration(type, spv::DecorationArrayStride, stride);
    return type;
  }

  // OpAccessChain into `base` (a pointer) through constant struct member indices and any
  // array or vector indices.
  spv::Id createAccessChain(spv::StorageClass storage_class, spv::Id base,
                            const std::vector<spv::Id>& offsets);

  // An instruction with four id operands; in specialisation-constant mode an OpSpecConstantOp.
  spv::Id CreateQuadOp(spv::Op opcode, spv::Id type, spv::Id operand1, spv::Id operand2,
                       spv::Id operand3, spv::Id operand4);
  spv::Id CreateUnaryOpNoContraction(spv::Op opcode, spv::Id type, spv::Id operand);
  spv::Id CreateBinaryOpNoContraction(spv::Op opcode, spv::Id type, spv::Id operand1,
                                      spv::Id operand2);
  spv::Id CallGlslStd450(spv::Id type, spv::Id set, uint32_t instruction, spv::Id operand1);
  spv::Id CallGlslStd450(spv::Id type, spv::Id set, uint32_t instruction, spv::Id operand1,
                         spv::Id operand2);
  spv::Id CallGlslStd450(spv::Id type, spv::Id set, uint32_t instruction, spv::Id operand1,
                         spv::Id operand2, spv::Id operand3);

  // A new block of `function` that is not yet part of it.
  std::unique_ptr<spv::Block> MakeBlock(spv::Function& function) {
    return std::make_unique<spv::Block>(getUniqueId(), function);
  }
  // A new block appended to the current function.
  spv::Block& AddBlock() {
    spv::Function& function = getBuildPoint()->getParent();
    auto* block = new spv::Block(getUniqueId(), function);  // owned by the function
    function.addBlock(block);
    return *block;
  }
  // Appends `block` to its function, which takes it over.
  spv::Block& AdoptBlock(std::unique_ptr<spv::Block> block) {
    spv::Block& ref = *block;
    ref.getParent().addBlock(block.release());
    return ref;
  }
  bool IsTerminated() const { return getBuildPoint()->isTerminated(); }
  // The serialised module holds only the blocks of `function` that its entry reaches (through
  // branches, merges and continue targets); this drops the decorations of results defined in
  // the others, which would name undefined ids.
  void DropDecorationsOfUnemittedBlocks(spv::Function& function);
  // OpBranchConditional with branch weights when either is non-zero.
  void CreateConditionalBranch(spv::Id condition, spv::Block& true_block, spv::Block& false_block,
                               uint32_t true_weight = 0, uint32_t false_weight = 0);

  // A scoped two-way selection: construction opens the then side at the build point.
  class Conditional {
   public:
    Conditional(spv::Id condition, spv::SelectionControlMask control, SpirvBuilder& builder,
                uint32_t then_weight = 0, uint32_t else_weight = 0);
    Conditional(const Conditional&) = delete;
    Conditional& operator=(const Conditional&) = delete;

    void BeginElse(bool branch_to_merge = true);
    void Finish(bool branch_to_merge = true);
    // OpPhi of the two sides' values; call after Finish.
    spv::Id MergePhi(spv::Id then_value, spv::Id else_value) const;

    spv::Block& header() const { return *header_; }

   private:
    SpirvBuilder& builder_;
    spv::Id condition_;
    spv::SelectionControlMask control_;
    uint32_t then_weight_;
    uint32_t else_weight_;
    spv::Function& function_;
    spv::Block* header_;
    spv::Block* then_block_;
    spv::Block* else_block_ = nullptr;
    std::unique_ptr<spv::Block> merge_block_;
    spv::Block* merge_ = nullptr;
    spv::Id then_phi_parent_;
    spv::Id else_phi_parent_;
  };

  // A scoped switch: cases are opened one after another at the build point.
  class Switch {
   public:
    Switch(spv::Id selector, spv::SelectionControlMask control, SpirvBuilder& builder);
    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;

    void BeginDefault();
    void BeginCase(uint32_t literal);
    void AddCaseLiteral(uint32_t literal);
    void CloseCase();
    void Finish();

    spv::Block& header() const { return *header_; }
    spv::Id default_phi_parent() const { return phi_parent_; }

   private:
    void CloseOpenCase();

    SpirvBuilder& builder_;
    spv::Id selector_;
    spv::SelectionControlMask control_;
    spv::Function& function_;
    spv::Block* header_;
    spv::Block* default_block_ = nullptr;
    std::unique_ptr<spv::Block> merge_block_;
    std::vector<std::pair<uint32_t, spv::Block*>> cases_;
    spv::Id phi_parent_;
    enum class State { kNoCase, kDefault, kCase, kFinished } state_ = State::kNoCase;
  };

 private:
  spv::Id AppendExtInst(spv::Id type, spv::Id set, uint32_t instruction,
                        std::initializer_list<spv::Id> operands);

  spv::SpvBuildLogger logger_;
};

}  // namespace rex::graphics
