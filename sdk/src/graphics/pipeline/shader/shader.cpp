/*
 * Turns a shader's microcode into a text listing and a record of the resources it uses, and keeps
 * its translations and debug dumps. The constructor copies the dwords, and AnalyzeUcode runs one
 * pass over them that finds where control flow ends, then decodes each control flow instruction
 * and the clauses it names, writing listing lines and setting usage fields on the shader as it
 * goes. A last step follows the paths between control flow instructions to see which exported data
 * is still pending at the program's end. The interpolator mask reads what that pass found, so it
 * needs the analysis first. Translations are made on demand and kept per modification value.
 */
#include "sdk/src/graphics/pipeline/shader/shader.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <system_error>

#include "platform/runtime/filesystem.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/pipeline/shader/disassembly.h"

namespace rex::graphics {
namespace {

template <typename... Args>
void AppendFormat(rex::string::StringBuffer& out, fmt::format_string<Args...> format,
                  Args&&... args) {
  // The text is formatted locally and appended with an explicit length, because a memory_buffer
  // has no terminating null.
  fmt::memory_buffer text;
  fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
  out.Append(std::string_view(text.data(), text.size()));
}

// Makes `folder` absolute and creates it with its parents; an empty folder is the current one.
std::filesystem::path PrepareDumpFolder(const std::filesystem::path& folder) {
  // Failures leave as filesystem_error, carrying the path involved, which AnalyzeUcode catches and
  // logs. A folder that already exists is not an error.
  if (folder.empty()) return folder;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) throw std::filesystem::filesystem_error("absolute", folder, error);
  std::filesystem::create_directories(absolute, error);
  if (error) throw std::filesystem::filesystem_error("create_directories", absolute, error);
  return absolute;
}

// With a size of zero nothing is written, so an empty listing or binary still leads to an opened
// file with no content. Callers pass "w" for text and "wb" for binary, which matters where text
// mode translates newlines.
void WriteFile(const std::filesystem::path& path, const char* mode, const void* data, size_t size) {
  rex::filesystem::FilePtr file = rex::filesystem::OpenFile(path, mode);
  if (!file) return;  // skipped without a message
  if (size) std::fwrite(data, 1, size, file.get());
}

}  // namespace

// The state of one AnalyzeUcode pass over a shader.
class Shader::Analysis {
 public:
  // Only references are held, so the shader and the buffer must outlive the pass.
  Analysis(Shader& shader, rex::string::StringBuffer& out) : shader_(shader), out_(out) {}

  void Run();

 private:
  // An instruction slot is three dwords, and the index is not checked here, so callers stay below
  // SlotCount().
  const uint32_t* Slot(uint32_t index) const { return shader_.ucode_dwords_.data() + 3 * index; }
  // The division drops an incomplete last slot: 10 dwords give 3 slots.
  uint32_t SlotCount() const { return static_cast<uint32_t>(shader_.ucode_dwords_.size() / 3); }
  // Each slot packs two control flow instructions. Index 5 is the second half of slot 2.
  ControlFlowWords ControlFlow(uint32_t cf_index) const {
    return UnpackControlFlow(Slot(cf_index / 2), cf_index & 1);
  }

  void ScanControlFlow();
  void GatherExec(const DecodedExec& exec);
  void GatherVertexFetch(const uint32_t* slot);
  void GatherTextureFetch(const uint32_t* slot);
  void GatherAlu(const uint32_t* slot, uint32_t cf_index);
  void RecordOperand(const DecodedOperand& operand);
  void RecordRegister(uint32_t index, AddressMode mode);
  void RecordResult(const DecodedResult& result, uint32_t cf_index);
  void ComputeExportFlow();

  Shader& shader_;
  rex::string::StringBuffer& out_;
  // The number of distinct texture fetch constants bound so far, which is also the binding index
  // the next new one receives.
  uint32_t texture_binding_count_ = 0;
  // Handed to the decoder with each vertex fetch, so a mini fetch can build on an earlier full
  // one. It lasts across exec clauses, so fetches must be decoded in listing order.
  uint32_t last_full_vertex_fetch_[3] = {0, 0, 0};
};

// The scan has to come first: the listing needs the complete label set, since a branch may target
// a line already printed, and the export table is sized from the control flow bound.
void Shader::Analysis::Run() {
  ScanControlFlow();

  out_.Reset();
  const bool is_vertex_shader = shader_.is_vertex_shader();
  for (uint32_t k = 0; k < shader_.control_flow_bound_; ++k) {
    for (uint32_t j = 0; j < 2; ++j) {
      // Numbers the halves of all slots in one sequence, the same numbering that branch targets
      // and the export table use. Slot 3, second half, is 7.
      const uint32_t i = 2 * k + j;
      if (shader_.labels_.count(i)) AppendFormat(out_, "                label L{}\n", i);
      const ControlFlowWords words = UnpackControlFlow(Slot(k), j);
      const ControlFlowOpcode opcode = GetControlFlowOpcode(words);
      // Opcode 15 has no effect and no line; a lone prefix would run into the next line.
      if (opcode != ControlFlowOpcode::MarkVsFetchDone) {
        AppendFormat(out_, "/* {:4d}.{} */ ", k, j);
      }
      switch (opcode) {
        case ControlFlowOpcode::Nop:
          out_.Append("      cnop\n");
          break;
        case ControlFlowOpcode::LoopStart: {
          const DecodedLoopStart loop = DecodeLoopStart(words.w0, words.w1, i);
          disassembly::WriteLoopStart(loop, out_);
          shader_.loop_constants_used_ |= 1u << loop.loop_constant_index;
          break;
        }
        case ControlFlowOpcode::LoopEnd: {
          const DecodedLoopEnd loop = DecodeLoopEnd(words.w0, words.w1, i);
          disassembly::WriteLoopEnd(loop, out_);
          shader_.loop_constants_used_ |= 1u << loop.loop_constant_index;
          break;
        }
        case ControlFlowOpcode::CondCall:
        case ControlFlowOpcode::CondJmp: {
          const DecodedBranch branch = DecodeBranch(words.w0, words.w1, i);
          if (opcode == ControlFlowOpcode::CondCall) {
            disassembly::WriteCall(branch, out_);
          } else {
            disassembly::WriteJump(branch, out_);
          }
          // Other kinds of condition read no bool constant, so nothing is recorded for them.
          // Constant 37 sets bit 5 of word 1.
          if (branch.condition_kind == ConditionKind::BoolConstant) {
            shader_.bool_constants_used_[branch.bool_constant_index / 32] |=
                1u << (branch.bool_constant_index % 32);
          }
          break;
        }
        case ControlFlowOpcode::Return:
          out_.Append("      ret\n");
          break;
        case ControlFlowOpcode::Alloc:
          disassembly::WriteAlloc(DecodeAlloc(words.w0, words.w1, i, is_vertex_shader), out_);
          break;
        case ControlFlowOpcode::MarkVsFetchDone:
          break;
        // The opcodes not named above are exec forms, whose clause instructions are listed right
        // below the exec line.
        default:
          GatherExec(DecodeExec(words.w0, words.w1, i));
          break;
      }
    }
  }
  shader_.disassembly_ = out_.to_string();

  // One relative access could read any float constant, so all of them count as used. Otherwise the
  // set bits are counted: constants 0, 1 and 65 leave 0b11 and 0b10 in the first two words, a
  // count of 3.
  if (shader_.float_constants_indexed_) {
    shader_.float_constants_used_.fill(~uint64_t(0));
    shader_.float_constant_count_ = 256;
  } else {
    uint32_t count = 0;
    for (uint64_t word : shader_.float_constants_used_) count += std::popcount(word);
    shader_.float_constant_count_ = count;
  }
  // The table stays empty when no export data is written, and then there is no flow to follow.
  if (!shader_.export_data_by_cf_.empty()) ComputeExportFlow();
}

// The program does not state where control flow ends. Clause instructions follow it, so the lowest
// address named by an exec is taken as the bound, which shrinks while the loop runs. If the lowest
// address is 3, slots 0 to 2 hold control flow, that is instructions 0 to 5.
void Shader::Analysis::ScanControlFlow() {
  shader_.control_flow_bound_ = SlotCount();
  for (uint32_t k = 0; k < shader_.control_flow_bound_; ++k) {
    for (uint32_t j = 0; j < 2; ++j) {
      const ControlFlowWords words = UnpackControlFlow(Slot(k), j);
      const ControlFlowOpcode opcode = GetControlFlowOpcode(words);
      if (IsControlFlowExec(opcode)) {
        shader_.control_flow_bound_ = std::min(shader_.control_flow_bound_, words.w0 & 0xFFF);
      } else if (opcode == ControlFlowOpcode::LoopStart || opcode == ControlFlowOpcode::LoopEnd ||
                 opcode == ControlFlowOpcode::CondCall || opcode == ControlFlowOpcode::CondJmp) {
        // The low 13 bits are the target, as a control flow index rather than a slot index.
        shader_.labels_.insert(words.w0 & 0x1FFF);
      }
    }
  }
}

void Shader::Analysis::GatherExec(const DecodedExec& exec) {
  disassembly::WriteExec(exec, out_);
  const uint32_t slot_count = SlotCount();
  // A clause with address 6 and count 3 covers slots 6, 7 and 8. The clause's fetch and serialize
  // flags are looked up by position, here 0 to 2, not by slot.
  for (uint32_t n = exec.address; n < exec.address + exec.count; ++n) {
    if (n >= slot_count) {
      // Malformed microcode: the clause runs past the end of the program.
      rex::LogError(rex::GpuLogCategory(),
                    "Shader::AnalyzeUcode: exec at control flow {} names instruction {} beyond the "
                    "microcode ({} dwords)",
                    exec.cf_index, n, shader_.ucode_dwords_.size());
      break;
    }
    const uint32_t seq = n - exec.address;
    AppendFormat(out_, "/* {:4d}   */ ", n);
    // The word takes up the rest of the prefixed line, so the instruction goes on the next one
    // behind padding.
    if (exec.IsSerialized(seq)) out_.Append("         serialize\n             ");
    const uint32_t* slot = Slot(n);
    if (exec.IsFetch(seq)) {
      // The low five bits are the fetch opcode. Zero is a vertex fetch, and other values go to the
      // texture path, which sorts out unknown ones.
      if ((slot[0] & 0x1F) == 0) {
        GatherVertexFetch(slot);
      } else {
        GatherTextureFetch(slot);
      }
    } else {
      GatherAlu(slot, exec.cf_index);
    }
  }
  // Placed after the loop so that a clause cut short by the range check still records its
  // condition.
  if (exec.condition_kind == ConditionKind::BoolConstant) {
    shader_.bool_constants_used_[exec.bool_constant_index / 32] |=
        1u << (exec.bool_constant_index % 32);
  }
}

// The bound is one past the highest register named directly, so register 7 raises it to at least 8
// and zero means none was named. A relative access has no fixed index to raise it with, so it sets
// a flag that ComputeInterpolatorInputMask takes into account.
void Shader::Analysis::RecordRegister(uint32_t index, AddressMode mode) {
  if (mode != AddressMode::Static) {
    shader_.registers_indexed_ = true;
  } else {
    shader_.register_bound_ = std::max(shader_.register_bound_, index + 1);
  }
}

void Shader::Analysis::RecordOperand(const DecodedOperand& operand) {
  switch (operand.source) {
    case OperandSource::Register:
      RecordRegister(operand.index, operand.address_mode);
      break;
    case OperandSource::FloatConstant:
      // The constant actually read depends on a run-time address, so no single bit can stand for
      // it. Run() marks all constants when this flag is set.
      if (operand.address_mode != AddressMode::Static) {
        shader_.float_constants_indexed_ = true;
      } else {
        // Constant 130 is bit 2 of word 2.
        shader_.float_constants_used_[operand.index / 64] |= uint64_t(1) << (operand.index % 64);
      }
      break;
    case OperandSource::VertexFetchConstant:
      // Decoding bounds the slot to 0-95; the check keeps the three words safe all the same.
      if (operand.index < 96) {
        shader_.vertex_fetch_slots_used_[operand.index / 32] |= 1u << (operand.index % 32);
      }
      break;
    // Nothing to record here: GatherTextureFetch keeps the constant in the texture binding.
    case OperandSource::TextureFetchConstant:
      break;
  }
}

void Shader::Analysis::RecordResult(const DecodedResult& result, uint32_t cf_index) {
  // A result that writes no component must not raise the register bound or mark an export as
  // written.
  if (!result.WritesAny()) return;
  switch (result.target) {
    case ResultTarget::Register:
      RecordRegister(result.index, result.address_mode);
      break;
    case ResultTarget::Interpolator:
      shader_.interpolators_written_ |= 1u << result.index;
      break;
    case ResultTarget::PointOutputs:
      shader_.point_outputs_written_ |= result.WrittenMask();
      break;
    case ResultTarget::ExportData:
      shader_.export_data_written_ |= 1u << result.index;
      // Sized on the first data export, with one entry per control flow instruction. Being empty
      // is what tells Run() that the shader exports no such data, so it must not be sized earlier.
      if (shader_.export_data_by_cf_.empty()) {
        shader_.export_data_by_cf_.resize(2 * size_t(shader_.control_flow_bound_));
      }
      shader_.export_data_by_cf_[cf_index].written |= uint8_t(1u << result.index);
      break;
    case ResultTarget::Color:
      shader_.color_targets_written_ |= 1u << result.index;
      break;
    case ResultTarget::Depth:
      shader_.depth_written_ = true;
      break;
    // No usage field is kept for these. GatherAlu deals with the export address itself, as it
    // needs the whole instruction to find the stream constant.
    case ResultTarget::Position:
    case ResultTarget::ExportAddress:
    case ResultTarget::None:
      break;
  }
}

void Shader::Analysis::GatherVertexFetch(const uint32_t* slot) {
  DecodedVertexFetch fetch;
  if (DecodeVertexFetch(slot, last_full_vertex_fetch_, fetch)) {
    std::copy(slot, slot + 3, last_full_vertex_fetch_);
  }
  disassembly::WriteVertexFetch(fetch, out_);
  if (fetch.result.WritesAny()) RecordRegister(fetch.result.index, fetch.result.address_mode);
  if (!fetch.mini) {
    for (uint32_t n = 0; n < fetch.operand_count; ++n) RecordOperand(fetch.operands[n]);
  }
  // A fetch that delivers no fetched component creates no binding, though its registers and
  // operands have been recorded by now.
  if (!fetch.result.WrittenSelectorMask()) return;
  // The binding is keyed by this instruction's own fetch constant bits, also for a mini fetch.
  const uint32_t slot_index = VertexFetchConstantSlot(slot[0]);
  for (VertexBinding& binding : shader_.vertex_bindings_) {
    if (binding.fetch_constant_slot == slot_index) {
      binding.fetches.push_back(fetch);
      return;
    }
  }
  // One binding gathers all fetches from the same constant, and its stride is that of the fetch
  // that created it. Fetches from slots 95, 94 and 95 give binding 0 with two fetches and binding
  // 1 with one.
  VertexBinding& binding = shader_.vertex_bindings_.emplace_back();
  binding.binding_index = static_cast<uint32_t>(shader_.vertex_bindings_.size() - 1);
  binding.fetch_constant_slot = slot_index;
  binding.stride = fetch.stride;
  binding.fetches.push_back(fetch);
}

void Shader::Analysis::GatherTextureFetch(const uint32_t* slot) {
  // An unknown opcode gets its listing line but leaves no trace in the usage fields, since its
  // operands cannot be decoded.
  if (!IsKnownTextureFetchOpcode(slot[0] & 0x1F)) {
    disassembly::WriteUnknownTextureFetch(slot, out_);
    return;
  }
  DecodedTextureFetch fetch;
  DecodeTextureFetch(slot, fetch);
  disassembly::WriteTextureFetch(fetch, out_);
  if (fetch.result.WritesAny()) RecordRegister(fetch.result.index, fetch.result.address_mode);
  for (uint32_t n = 0; n < fetch.operand_count; ++n) RecordOperand(fetch.operands[n]);
  if (fetch.result.WrittenSelectorMask()) shader_.fetch_results_used_ = true;
  // Operands count as used even for a fetch without a result, but such a fetch needs no binding.
  if (!fetch.has_result()) return;
  // Unlike vertex bindings, there is an entry per fetch, and entries with the same fetch constant
  // share an index. Constants 3, 5 and 3 give three entries with indices 0, 1 and 0, and the
  // counter ends at 2.
  uint32_t binding_index = texture_binding_count_;
  bool found = false;
  for (const TextureBinding& binding : shader_.texture_bindings_) {
    if (binding.fetch_constant_index == fetch.fetch_constant_index()) {
      binding_index = binding.binding_index;
      found = true;
      break;
    }
  }
  if (!found) ++texture_binding_count_;
  TextureBinding& binding = shader_.texture_bindings_.emplace_back();
  binding.binding_index = binding_index;
  binding.fetch_constant_index = fetch.fetch_constant_index();
  binding.fetch = fetch;
}

// One instruction carries a vector and a scalar operation, so flags, results and operands are
// gathered from both.
void Shader::Analysis::GatherAlu(const uint32_t* slot, uint32_t cf_index) {
  DecodedAlu alu;
  ParseAluInstruction(slot, shader_.type_, alu);
  disassembly::WriteAlu(alu, out_);
  if ((GetAluVectorOpInfo(alu.vector_opcode).flags | GetAluScalarOpInfo(alu.scalar_opcode).flags) &
      kAluOpKills) {
    shader_.uses_kill_ = true;
  }
  RecordResult(alu.vector_result, cf_index);
  RecordResult(alu.scalar_result, cf_index);
  for (uint32_t n = 0; n < alu.vector_operand_count; ++n) RecordOperand(alu.vector_operands[n]);
  for (uint32_t n = 0; n < alu.scalar_operand_count; ++n) RecordOperand(alu.scalar_operands[n]);
  // Past this point only memory exports are left: the write to the export address is where the
  // stream constant can be found. If it cannot be worked out, the failure is logged and the
  // analysis goes on.
  if (alu.vector_result.target != ResultTarget::ExportAddress) return;
  const int32_t stream_constant = ExportStreamConstantOf(alu);
  if (stream_constant >= 0) {
    shader_.export_stream_constants_.insert(static_cast<uint32_t>(stream_constant));
  } else {
    rex::LogError(
        rex::GpuLogCategory(),
        "ShaderTranslator::GatherAluInstructionInformation: Couldn't extract memexport stream "
        "constant index");
  }
}

// Walks forward from each instruction that exports data and adds its bits to the reaching mask of
// the instructions it can lead to. Bits that get to a program end without meeting an alloc are
// collected in export_data_at_end_.
void Shader::Analysis::ComputeExportFlow() {
  const uint32_t cf_count = 2 * shader_.control_flow_bound_;
  std::vector<ControlFlowExport>& flow = shader_.export_data_by_cf_;
  std::vector<uint32_t> worklist;
  for (uint32_t s = 0; s < cf_count; ++s) {
    // A call may run code that exports, so it counts as a source of everything the shader exports.
    // This makes up for walks that stop at a return instead of going back to the caller.
    const ControlFlowOpcode source_opcode = GetControlFlowOpcode(ControlFlow(s));
    const uint32_t m = source_opcode == ControlFlowOpcode::CondCall ? shader_.export_data_written_
                                                                    : flow[s].written;
    if (!m) continue;
    worklist.assign(1, s);
    bool first = true;
    while (!worklist.empty()) {
      const uint32_t t = worklist.back();
      worklist.pop_back();
      // The source's own bits leave it but have not arrived at it, so its reaching mask is skipped
      // on this first step. A loop that leads back to it does set the mask.
      const bool at_source = first;
      first = false;
      if (t >= cf_count) {
        shader_.export_data_at_end_ |= m;
        continue;
      }
      // Stops where these bits have already been, which also ends the walk around loops. With m =
      // 0b101 and a reaching mask of 0b001, bit 2 is new, so the walk goes on and the mask becomes
      // 0b101.
      if (!(m & ~flow[t].reaching)) continue;
      if (!at_source) flow[t].reaching |= uint8_t(m);
      auto continue_at = [&](uint32_t next) {
        if (next >= cf_count) {
          shader_.export_data_at_end_ |= m;
        } else {
          worklist.push_back(next);
        }
      };
      const ControlFlowWords words = ControlFlow(t);
      switch (GetControlFlowOpcode(words)) {
        case ControlFlowOpcode::ExecEnd:
          shader_.export_data_at_end_ |= m;
          break;
        // A return ends the path because the call site carries it on. An alloc ends it because
        // exports from before it are no longer pending after it.
        case ControlFlowOpcode::Return:
        case ControlFlowOpcode::Alloc:
          break;
        // The end is taken only if the condition holds, so the bits count as pending at the end
        // and also flow on to the next instruction.
        case ControlFlowOpcode::CondExecEnd:
        case ControlFlowOpcode::CondExecPredEnd:
        case ControlFlowOpcode::CondExecPredCleanEnd:
          shader_.export_data_at_end_ |= m;
          continue_at(t + 1);
          break;
        // Either way may be taken at run time, so both are followed. A target beyond the last
        // instruction is caught when it is popped.
        case ControlFlowOpcode::LoopStart:
        case ControlFlowOpcode::LoopEnd:
        case ControlFlowOpcode::CondCall:
          worklist.push_back(words.w0 & 0x1FFF);
          continue_at(t + 1);
          break;
        case ControlFlowOpcode::CondJmp:
          worklist.push_back(words.w0 & 0x1FFF);
          // Bit 13 marks an unconditional jump, which never falls through to the next instruction.
          if (!((words.w0 >> 13) & 1)) continue_at(t + 1);
          break;
        default:
          continue_at(t + 1);
          break;
      }
    }
  }
}

// The dwords are copied, so the caller's memory is not needed afterwards. With a count of zero the
// source pointer is not read and may be null.
Shader::Shader(ShaderType type, uint64_t ucode_hash, const uint32_t* ucode_dwords,
               size_t dword_count, bool byte_swap)
    : type_(type), ucode_dwords_(dword_count), ucode_hash_(ucode_hash) {
  if (!dword_count) return;
  if (byte_swap) {
    const auto source = reinterpret_cast<uintptr_t>(ucode_dwords);
    const auto dest = reinterpret_cast<uintptr_t>(ucode_dwords_.data());
    // The aligned copy is chosen only if both addresses are multiples of 32 bytes. The vector's
    // storage does not guarantee that, so the destination is tested too.
    if (source % 32 == 0 && dest % 32 == 0) {
      rex::memory::copy_and_swap_32_aligned(ucode_dwords_.data(), ucode_dwords, dword_count);
    } else {
      rex::memory::copy_and_swap_32_unaligned(ucode_dwords_.data(), ucode_dwords, dword_count);
    }
  } else {
    std::copy(ucode_dwords, ucode_dwords + dword_count, ucode_dwords_.begin());
  }
}

Shader::~Shader() = default;

// The buffer is scratch space whose previous content is discarded. Once a shader is analyzed,
// further calls return at once and leave the buffer alone.
void Shader::AnalyzeUcode(rex::string::StringBuffer& buffer) {
  if (analyzed_) return;
  Analysis(*this, buffer).Run();
  // Set before dumping, because DumpUcode writes the listing only for an analyzed shader.
  analyzed_ = true;

  const std::string dump_folder = rex::graphics::QueryDumpShaders();
  if (dump_folder.empty() || ucode_dwords_.empty()) return;
  // A dump that cannot be written must not cost the shader: the analysis is complete.
  try {
    DumpUcode(rex::to_path(dump_folder));
  } catch (const std::exception& e) {
    rex::LogError(rex::GpuLogCategory(),
                  "Shader::AnalyzeUcode: microcode of shader {:016X} not dumped: {}", ucode_hash_,
                  e.what());
  }
}

// Returns a bit for each interpolator the shader's registers can take in, at most 16. With a
// register bound of 3 and no relative access the mask is 0b111. If parameter generation is on and
// aimed at register 1, the result is 0b101 and param_gen_interpolator is 1.
uint32_t Shader::ComputeInterpolatorInputMask(uint32_t sq_program_cntl, uint32_t sq_context_misc,
                                              uint32_t& param_gen_interpolator) const {
  uint32_t count = register_bound_;
  // With relative access the highest register named is not enough, so the register count from the
  // program control word is used if larger. The field holds the count minus one.
  if (registers_indexed_) count = std::max(count, ((sq_program_cntl >> 8) & 0x3F) + 1);
  const uint32_t n = std::min(count, 16u);
  const uint32_t mask = (1u << n) - 1;
  const uint32_t generated = (sq_context_misc >> 8) & 0xFF;
  // Generated parameters aimed at a register outside the mask are treated as absent, and the
  // output is then 0xFFFFFFFF.
  if ((sq_program_cntl >> 18) & 1 && generated < n) {
    param_gen_interpolator = generated;
    return mask & ~(1u << generated);
  }
  param_gen_interpolator = 0xFFFFFFFF;
  return mask;
}

// The shader owns the translation, and the returned pointer stays good until DestroyTranslation is
// called for the same modification or the shader goes away. is_new may be null.
Shader::Translation* Shader::GetOrCreateTranslation(uint64_t modification, bool* is_new) {
  auto it = translations_.find(modification);
  if (it != translations_.end()) {
    if (is_new) *is_new = false;
    return it->second.get();
  }
  Translation* translation =
      translations_.emplace(modification, NewTranslation(modification)).first->second.get();
  if (is_new) *is_new = true;
  return translation;
}

// Pointers handed out earlier for this modification dangle afterwards. A modification without a
// translation is ignored.
void Shader::DestroyTranslation(uint64_t modification) { translations_.erase(modification); }

std::unique_ptr<Shader::Translation> Shader::NewTranslation(uint64_t modification) {
  return std::make_unique<Translation>(*this, modification);
}

std::unique_ptr<Shader::Translation> SpirvShader::NewTranslation(uint64_t modification) {
  return std::make_unique<SpirvTranslation>(*this, modification);
}

// The binary holds the dwords as stored, after any byte swap done on construction. The text path
// stays empty if the shader has not been analyzed.
DumpPaths Shader::DumpUcode(const std::filesystem::path& folder) const {
  const std::filesystem::path prepared = PrepareDumpFolder(folder);
  DumpPaths paths;
  paths.binary = prepared / fmt::format("shader_{:016X}.ucode.bin.{}", ucode_hash_, stage_name());
  WriteFile(paths.binary, "wb", ucode_dwords_.data(), ucode_dwords_.size() * sizeof(uint32_t));
  if (analyzed_) {
    paths.text = prepared / fmt::format("shader_{:016X}.ucode.{}", ucode_hash_, stage_name());
    WriteFile(paths.text, "w", disassembly_.data(), disassembly_.size());
  }
  return paths;
}

// An invalid translation writes nothing and returns empty paths. The name holds both the microcode
// hash and the modification, so translations of one shader do not overwrite each other.
DumpPaths Shader::Translation::Dump(const std::filesystem::path& folder, const char* prefix) const {
  if (!is_valid_) return {};
  const std::filesystem::path prepared = PrepareDumpFolder(folder);
  DumpPaths paths;
  paths.binary = prepared / fmt::format("shader_{:016X}_{:016X}.{}.bin.{}", shader_.ucode_hash(),
                                        modification_, prefix, shader_.stage_name());
  WriteFile(paths.binary, "wb", translated_binary_.data(), translated_binary_.size());
  if (!host_disassembly_.empty()) {
    paths.text = prepared / fmt::format("shader_{:016X}_{:016X}.{}.{}", shader_.ucode_hash(),
                                        modification_, prefix, shader_.stage_name());
    WriteFile(paths.text, "w", host_disassembly_.data(), host_disassembly_.size());
  }
  return paths;
}

}  // namespace rex::graphics
