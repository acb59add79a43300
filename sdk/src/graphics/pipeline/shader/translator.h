#pragma once

// The shader translator driver: walks an analysed shader's microcode and turns it into a fixed
// sequence of calls of virtual operations, one or more per control-flow instruction and per
// fetch or ALU instruction, each already decoded. A back end (the SPIR-V translator) overrides
// the operations and emits code; the driver records translation errors and decides from them
// whether a translation is valid. One translator translates one shader at a time.

#include <cstdint>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "sdk/src/graphics/pipeline/shader/ucode.h"

namespace rex::graphics {

class ShaderTranslator {
 public:
  virtual ~ShaderTranslator();
  ShaderTranslator(const ShaderTranslator&) = delete;
  ShaderTranslator& operator=(const ShaderTranslator&) = delete;

  // The modification a draw starts from; the back end defines its bits.
  virtual uint64_t DefaultVertexModification(uint32_t dynamic_register_count,
                                             uint32_t host_vertex_shader_type) const {
    (void)dynamic_register_count;
    (void)host_vertex_shader_type;
    return 0;
  }
  virtual uint64_t DefaultPixelModification(uint32_t dynamic_register_count) const {
    (void)dynamic_register_count;
    return 0;
  }

  // Translates the analysed shader of `translation` for its modification and stores the
  // result, the errors and the validity in it. Returns the validity; false without touching
  // the translation when the shader has not been analysed.
  bool TranslateAnalyzedShader(Shader::Translation& translation);

 protected:
  ShaderTranslator() = default;

  // Clears the per-translation state; overrides must call the base.
  virtual void Reset();
  // The number of registers the code may address when the shader indexes registers.
  virtual uint32_t ModificationRegisterCount() const { return 64; }

  // Records a problem with the current translation and logs it; a fatal one makes the
  // translation invalid.
  void EmitTranslationError(const char* message, bool is_fatal = true);

  virtual void BeginTranslation() {}
  virtual std::vector<uint8_t> FinishTranslation() { return {}; }
  virtual void RecordTranslation() {}

  // Every control-flow instruction's two words, by control-flow index.
  virtual void PreScanControlFlow(std::vector<ControlFlowWords> instructions) {
    (void)instructions;
  }

  virtual void ProcessLabel(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessControlFlowNop(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessControlFlowBegin(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessControlFlowEnd(uint32_t cf_index) { (void)cf_index; }
  virtual void ProcessExecBegin(const DecodedExec& exec) { (void)exec; }
  virtual void ProcessExecEnd(const DecodedExec& exec) { (void)exec; }
  virtual void ProcessLoopStart(const DecodedLoopStart& loop) { (void)loop; }
  virtual void ProcessLoopEnd(const DecodedLoopEnd& loop) { (void)loop; }
  virtual void ProcessCall(const DecodedBranch& call) { (void)call; }
  virtual void ProcessReturn(const DecodedReturn& ret) { (void)ret; }
  virtual void ProcessJump(const DecodedBranch& jump) { (void)jump; }
  // `export_data_reaching`: eM registers that may have been written before this alloc.
  virtual void ProcessAlloc(const DecodedAlloc& alloc, uint8_t export_data_reaching) {
    (void)alloc;
    (void)export_data_reaching;
  }
  virtual void ProcessVertexFetch(const DecodedVertexFetch& fetch) { (void)fetch; }
  virtual void ProcessTextureFetch(const DecodedTextureFetch& fetch) { (void)fetch; }
  // `export_data_written`: eM registers written so far on the way into this instruction.
  virtual void ProcessAlu(const DecodedAlu& alu, uint8_t export_data_written) {
    (void)alu;
    (void)export_data_written;
  }

  Shader::Translation& current_translation() const { return *current_translation_; }
  Shader& current_shader() const { return current_translation_->shader(); }
  uint32_t register_count() const { return register_count_; }
  uint32_t current_cf_index() const { return current_cf_index_; }
  const std::vector<TranslationError>& errors() const { return errors_; }

 private:
  void DispatchControlFlow(const Shader& shader, ControlFlowWords words, uint32_t cf_index);
  void RunExec(const Shader& shader, const DecodedExec& exec);

  Shader::Translation* current_translation_ = nullptr;
  std::vector<TranslationError> errors_;
  uint32_t register_count_ = 0;
  uint32_t current_cf_index_ = 0;
  uint32_t last_full_vertex_fetch_[3] = {0, 0, 0};
};

}  // namespace rex::graphics
