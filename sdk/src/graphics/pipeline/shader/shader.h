#pragma once

// A guest shader: its microcode, what the one-time analysis found in it, and the translations
// made from it, one per 64-bit modification.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/string_buffer.h"
#include "sdk/src/graphics/pipeline/shader/ucode.h"

namespace rex::graphics {

// A problem met while translating; a fatal one makes the translation unusable.
struct TranslationError {
  bool is_fatal = false;
  std::string message;
};

// The two files a dump names; the text path stays empty when no text file was written.
struct DumpPaths {
  std::filesystem::path binary;
  std::filesystem::path text;
};

class Shader {
 public:
  // Memory-export registers eM0-eM4 by control-flow index.
  struct ControlFlowExport {
    uint8_t reaching = 0;  // may have been written on some path before this instruction runs
    uint8_t written = 0;   // written by ALU instructions of this exec clause
  };

  struct VertexBinding {
    uint32_t binding_index = 0;
    uint32_t fetch_constant_slot = 0;  // 0-95
    uint32_t stride = 0;               // Stride of the first fetch, in 32-bit words
    std::vector<DecodedVertexFetch> fetches;
  };

  struct TextureBinding {
    uint32_t binding_index = 0;
    uint32_t fetch_constant_index = 0;  // 0-31
    DecodedTextureFetch fetch;
  };

  class Translation {
   public:
    Translation(Shader& shader, uint64_t modification)
        : shader_(shader), modification_(modification) {}
    virtual ~Translation() = default;
    Translation(const Translation&) = delete;
    Translation& operator=(const Translation&) = delete;

    Shader& shader() const { return shader_; }
    uint64_t modification() const { return modification_; }
    bool is_valid() const { return is_valid_; }
    bool is_translated() const { return is_translated_; }
    const std::vector<TranslationError>& errors() const { return errors_; }
    const std::vector<uint8_t>& translated_binary() const { return translated_binary_; }
    const std::string& host_disassembly() const { return host_disassembly_; }
    void set_host_disassembly(std::string text) { host_disassembly_ = std::move(text); }

    std::string TranslatedBytesAsString() const {
      return std::string(translated_binary_.begin(), translated_binary_.end());
    }

    // Writes "shader_{hash:016X}_{modification:016X}.{prefix}.bin.{stage}" and, when there is
    // host disassembly, "shader_{hash:016X}_{modification:016X}.{prefix}.{stage}" into `folder`.
    // An invalid translation writes nothing and returns empty paths. Throws
    // std::filesystem::filesystem_error when the folder cannot be made absolute or created.
    DumpPaths Dump(const std::filesystem::path& folder, const char* prefix) const;

   private:
    friend class ShaderTranslator;

    Shader& shader_;
    uint64_t modification_;
    bool is_valid_ = false;
    bool is_translated_ = false;
    std::vector<TranslationError> errors_;
    std::vector<uint8_t> translated_binary_;
    std::string host_disassembly_;
  };

  // Copies `dword_count` dwords of microcode; with `byte_swap` each dword's bytes are reversed
  // (guest memory is big-endian).
  Shader(ShaderType type, uint64_t ucode_hash, const uint32_t* ucode_dwords, size_t dword_count,
         bool byte_swap);
  virtual ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  ShaderType type() const { return type_; }
  bool is_vertex_shader() const { return type_ == ShaderType::Vertex; }
  bool is_pixel_shader() const { return type_ == ShaderType::Pixel; }
  uint64_t ucode_hash() const { return ucode_hash_; }
  const std::vector<uint32_t>& ucode_dwords() const { return ucode_dwords_; }

  // Walks the microcode once, writes its listing into `buffer` (emptied first) and records
  // what the translators need. Does nothing on an already analysed shader.
  void AnalyzeUcode(rex::string::StringBuffer& buffer);

  bool analyzed() const { return analyzed_; }
  const std::string& disassembly() const { return disassembly_; }

  // Number of control-flow pairs.
  uint32_t control_flow_bound() const { return control_flow_bound_; }
  // Control-flow indices named as an address by a loop, call or jump.
  const std::set<uint32_t>& labels() const { return labels_; }
  // Highest statically addressed register plus one.
  uint32_t register_bound() const { return register_bound_; }
  bool registers_indexed() const { return registers_indexed_; }
  // Float constant c in word c / 64, bit c % 64.
  const std::array<uint64_t, 4>& float_constants_used() const { return float_constants_used_; }
  bool float_constants_indexed() const { return float_constants_indexed_; }
  uint32_t float_constant_count() const { return float_constant_count_; }
  const std::array<uint32_t, 8>& bool_constants_used() const { return bool_constants_used_; }
  uint32_t loop_constants_used() const { return loop_constants_used_; }
  // Vertex fetch constant slots (0-95) read by full vertex fetches.
  const std::array<uint32_t, 3>& vertex_fetch_slots_used() const {
    return vertex_fetch_slots_used_;
  }
  uint32_t interpolators_written() const { return interpolators_written_; }
  // Write mask of PointOutputs results (x point size, y edge flag, z kill).
  uint32_t point_outputs_written() const { return point_outputs_written_; }
  // Bit n for colour target n.
  uint32_t color_targets_written() const { return color_targets_written_; }
  bool depth_written() const { return depth_written_; }
  // Some ALU instruction kills pixels.
  bool uses_kill() const { return uses_kill_; }
  bool fetch_results_used() const { return fetch_results_used_; }
  const std::vector<VertexBinding>& vertex_bindings() const { return vertex_bindings_; }
  const std::vector<TextureBinding>& texture_bindings() const { return texture_bindings_; }
  // Bit n when the shader writes eMn; 0 when it exports nothing to memory.
  uint32_t export_data_written() const { return export_data_written_; }
  // One entry per control-flow index, empty when no eM register is written.
  const std::vector<ControlFlowExport>& export_data_by_cf() const { return export_data_by_cf_; }
  // eM registers that may still be written and unflushed when the shader ends.
  uint32_t export_data_at_end() const { return export_data_at_end_; }
  // Float constants holding memory-export stream descriptions, ascending.
  const std::set<uint32_t>& export_stream_constants() const { return export_stream_constants_; }

  // Mask of the interpolators a pixel shader reads for the given SQ_PROGRAM_CNTL and
  // SQ_CONTEXT_MISC; `param_gen_interpolator` receives the parameter-generation interpolator
  // (removed from the mask) or 0xFFFFFFFF when there is none.
  uint32_t ComputeInterpolatorInputMask(uint32_t sq_program_cntl, uint32_t sq_context_misc,
                                        uint32_t& param_gen_interpolator) const;

  // The translation for `modification`, created when absent; `is_new` (may be null) says
  // which. Callers serialise this per shader.
  Translation* GetOrCreateTranslation(uint64_t modification, bool* is_new = nullptr);
  void DestroyTranslation(uint64_t modification);

  // Writes "shader_{hash:016X}.ucode.bin.{stage}" and, once analysed,
  // "shader_{hash:016X}.ucode.{stage}" into `folder`. Throws std::filesystem::filesystem_error
  // when the folder cannot be made absolute or created.
  DumpPaths DumpUcode(const std::filesystem::path& folder) const;

  // "vert" or "frag".
  const char* stage_name() const { return type_ == ShaderType::Vertex ? "vert" : "frag"; }

 protected:
  virtual std::unique_ptr<Translation> NewTranslation(uint64_t modification);

 private:
  class Analysis;
  friend class Analysis;

  ShaderType type_;
  std::vector<uint32_t> ucode_dwords_;
  uint64_t ucode_hash_;

  bool analyzed_ = false;
  std::string disassembly_;
  uint32_t control_flow_bound_ = 0;
  std::set<uint32_t> labels_;
  uint32_t register_bound_ = 0;
  bool registers_indexed_ = false;
  std::array<uint64_t, 4> float_constants_used_{};
  bool float_constants_indexed_ = false;
  uint32_t float_constant_count_ = 0;
  std::array<uint32_t, 8> bool_constants_used_{};
  uint32_t loop_constants_used_ = 0;
  std::array<uint32_t, 3> vertex_fetch_slots_used_{};
  uint32_t interpolators_written_ = 0;
  uint32_t point_outputs_written_ = 0;
  uint32_t color_targets_written_ = 0;
  bool depth_written_ = false;
  bool uses_kill_ = false;
  bool fetch_results_used_ = false;
  std::vector<VertexBinding> vertex_bindings_;
  std::vector<TextureBinding> texture_bindings_;
  uint32_t export_data_written_ = 0;
  std::vector<ControlFlowExport> export_data_by_cf_;
  uint32_t export_data_at_end_ = 0;
  std::set<uint32_t> export_stream_constants_;

  std::unordered_map<uint64_t, std::unique_ptr<Translation>> translations_;
};

// The shader class of the SPIR-V back end: adds the texture and sampler binding words that the
// first valid translation records for the draw path.
class SpirvShader : public Shader {
 public:
  class SpirvTranslation : public Translation {
   public:
    using Translation::Translation;
  };

  SpirvShader(ShaderType type, uint64_t ucode_hash, const uint32_t* ucode_dwords,
              size_t dword_count, bool byte_swap)
      : Shader(type, ucode_hash, ucode_dwords, dword_count, byte_swap) {}

  // Set from 0 to 1 (atomic exchange) by the translation that fills the binding lists.
  std::atomic<uint32_t>& bindings_recorded() { return bindings_recorded_; }
  // Bits 0-4 fetch constant, 5-6 dimension, 7 signedness.
  const std::vector<uint32_t>& texture_binding_words() const { return texture_binding_words_; }
  // Bits 0-4 fetch constant, 5-6 MagFilter, 7-8 MinFilter, 9-10 MipFilter, 11-13 AnisoFilter.
  const std::vector<uint32_t>& sampler_binding_words() const { return sampler_binding_words_; }
  uint32_t texture_fetch_constants_used() const { return texture_fetch_constants_used_; }

  void SetBindingWords(std::vector<uint32_t> texture_words, std::vector<uint32_t> sampler_words,
                       uint32_t texture_fetch_constants_used) {
    texture_binding_words_ = std::move(texture_words);
    sampler_binding_words_ = std::move(sampler_words);
    texture_fetch_constants_used_ = texture_fetch_constants_used;
  }

 protected:
  std::unique_ptr<Translation> NewTranslation(uint64_t modification) override;

 private:
  std::atomic<uint32_t> bindings_recorded_{0};
  std::vector<uint32_t> texture_binding_words_;
  std::vector<uint32_t> sampler_binding_words_;
  uint32_t texture_fetch_constants_used_ = 0;
};

}  // namespace rex::graphics
