/*
 * Drives one shader translation: the control flow is unpacked in full, then walked in index order,
 * with each step handed to virtual operations that a back end overrides to emit code. Exec clauses
 * fan out into their fetch and ALU slots, which the decoders of ucode.h turn into structures.
 * Errors collect in errors_ along the way and move into the translation before its validity is
 * decided. Reset has to run before the walk, because the last full vertex fetch carries over from
 * one instruction to later ones.
 */
#include "sdk/src/graphics/pipeline/shader/translator.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/runtime/logging.h"

namespace rex::graphics {
namespace {

// An index past the end of the analysis table yields 0, an empty mask.
uint8_t ReachingExportData(const Shader& shader, uint32_t cf_index) {
  const auto& flow = shader.export_data_by_cf();
  return cf_index < flow.size() ? flow[cf_index].reaching : 0;
}

}  // namespace

ShaderTranslator::~ShaderTranslator() = default;

void ShaderTranslator::Reset() {
  errors_.clear();
  // Zeroed so that a mini fetch cannot pick up the words of the previous shader's last full fetch.
  std::fill(std::begin(last_full_vertex_fetch_), std::end(last_full_vertex_fetch_), 0u);
}

void ShaderTranslator::EmitTranslationError(const char* message, bool is_fatal) {
  errors_.push_back({is_fatal, message});
  rex::LogError(rex::GpuLogCategory(), "Shader translation {}error: {}", is_fatal ? "fatal " : "",
                message);
}

bool ShaderTranslator::TranslateAnalyzedShader(Shader::Translation& translation) {
  Shader& shader = translation.shader();
  if (!shader.analyzed()) {
    rex::LogError(rex::GpuLogCategory(),
                  "AnalyzeUcode must be done on the shader before translation");
    return false;
  }
  // Set before Reset, whose overrides may already ask for current_translation() or
  // current_shader().
  current_translation_ = &translation;
  Reset();

  register_count_ = shader.register_bound();
  if (shader.registers_indexed()) {
    // An indexed access can go past the registers named directly, so a bound of 10 becomes 64 with
    // the base class count.
    register_count_ = std::max(register_count_, ModificationRegisterCount());
  }

  BeginTranslation();

  const uint32_t cf_count = 2 * shader.control_flow_bound();
  const uint32_t* ucode = shader.ucode_dwords().data();
  std::vector<ControlFlowWords> instructions;
  instructions.reserve(cf_count);
  for (uint32_t i = 0; i < cf_count; ++i) {
    // Two instructions share three dwords: index 5 starts at dword 6 and takes the second half.
    instructions.push_back(UnpackControlFlow(ucode + 3 * (i / 2), i & 1));
  }
  PreScanControlFlow(instructions);

  for (uint32_t i = 0; i < cf_count; ++i) {
    current_cf_index_ = i;
    if (shader.labels().count(i)) ProcessLabel(i);
    ProcessControlFlowBegin(i);
    DispatchControlFlow(shader, instructions[i], i);
    ProcessControlFlowEnd(i);
  }

  // An error has to be recorded before this move to count towards the validity below.
  translation.errors_ = std::move(errors_);
  errors_.clear();
  translation.translated_binary_ = FinishTranslation();
  translation.is_translated_ = true;
  translation.is_valid_ =
      std::none_of(translation.errors_.begin(), translation.errors_.end(),
                   [](const TranslationError& error) { return error.is_fatal; });
  RecordTranslation();
  return translation.is_valid_;
}

void ShaderTranslator::DispatchControlFlow(const Shader& shader, ControlFlowWords words,
                                           uint32_t cf_index) {
  switch (GetControlFlowOpcode(words)) {
    case ControlFlowOpcode::Nop:
      ProcessControlFlowNop(cf_index);
      break;
    case ControlFlowOpcode::LoopStart:
      ProcessLoopStart(DecodeLoopStart(words.w0, words.w1, cf_index));
      break;
    case ControlFlowOpcode::LoopEnd:
      ProcessLoopEnd(DecodeLoopEnd(words.w0, words.w1, cf_index));
      break;
    case ControlFlowOpcode::CondCall:
      ProcessCall(DecodeBranch(words.w0, words.w1, cf_index));
      break;
    case ControlFlowOpcode::Return:
      ProcessReturn(DecodedReturn{cf_index});
      break;
    case ControlFlowOpcode::CondJmp:
      ProcessJump(DecodeBranch(words.w0, words.w1, cf_index));
      break;
    case ControlFlowOpcode::Alloc:
      ProcessAlloc(DecodeAlloc(words.w0, words.w1, cf_index, shader.is_vertex_shader()),
                   ReachingExportData(shader, cf_index));
      break;
    case ControlFlowOpcode::MarkVsFetchDone:
      break;
    // An opcode not listed above is run as an exec clause.
    default:
      RunExec(shader, DecodeExec(words.w0, words.w1, cf_index));
      break;
  }
}

void ShaderTranslator::RunExec(const Shader& shader, const DecodedExec& exec) {
  ProcessExecBegin(exec);
  uint8_t export_data_written = ReachingExportData(shader, exec.cf_index);
  const std::vector<uint32_t>& ucode = shader.ucode_dwords();
  const size_t slot_count = ucode.size() / 3;
  for (uint32_t n = exec.address; n < exec.address + exec.count; ++n) {
    if (n >= slot_count) {
      // Malformed microcode: the clause runs past the end of the program.
      EmitTranslationError(fmt::format("Exec at control flow {} names instruction {} beyond the "
                                       "end of the microcode",
                                       exec.cf_index, n)
                               .c_str(),
                           true);
      // Leaving the loop, not the function, keeps ProcessExecEnd paired with ProcessExecBegin.
      break;
    }
    const uint32_t* slot = ucode.data() + 3 * size_t(n);
    const uint32_t seq = n - exec.address;
    if (exec.IsFetch(seq)) {
      // The low five bits hold the fetch opcode, and 0 is the vertex fetch.
      if (slot[0] & 0x1F) {
        DecodedTextureFetch fetch;
        DecodeTextureFetch(slot, fetch);
        ProcessTextureFetch(fetch);
      } else {
        DecodedVertexFetch fetch;
        // Only a full fetch returns true; its words stay valid across clauses for later mini
        // fetches.
        if (DecodeVertexFetch(slot, last_full_vertex_fetch_, fetch)) {
          std::copy(slot, slot + 3, last_full_vertex_fetch_);
        }
        ProcessVertexFetch(fetch);
      }
    } else {
      DecodedAlu alu;
      ParseAluInstruction(slot, shader.type(), alu);
      // The mask goes out before this instruction's own writes are added, so a write to index 2
      // adds 0x4 only for the instructions after it.
      ProcessAlu(alu, export_data_written);
      for (const DecodedResult* result : {&alu.vector_result, &alu.scalar_result}) {
        if (result->target == ResultTarget::ExportData && result->write_mask) {
          export_data_written |= uint8_t(1u << result->index);
        }
      }
    }
  }
  ProcessExecEnd(exec);
}

}  // namespace rex::graphics
