#pragma once

// The SPIR-V back end of the shader translator: for one analysed guest shader and one 64-bit
// modification it builds a Vulkan SPIR-V module. The module is a loop around a switch on a
// program counter (so that the microcode's unstructured jumps and loops become structured
// control flow), with the guest's registers and state in function-local variables and the
// draw's constants, fetch constants and guest memory in uniform and storage blocks whose names,
// sets and bindings the draw path binds.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/spirv_builder.h"
#include "sdk/src/graphics/pipeline/shader/translator.h"

namespace rex::graphics {

class SpirvShaderTranslator : public ShaderTranslator {
 public:
  // What the device lets the module use; copied into every translator.
  struct Features {
    // All true: SPIR-V 1.5, no storage buffer limit, every flag set. All false: SPIR-V 1.0,
    // 128 MiB storage buffers, no flag.
    explicit Features(bool all = false);

    // What a Vulkan device reports, for the device constructor.
    struct Device {
      uint32_t api_version = 0;
      bool spirv_1_4 = false;
      uint32_t max_storage_buffer_range = 0x8000000;
      bool full_draw_index_uint32 = false;
      bool vertex_pipeline_stores_and_atomics = false;
      bool fragment_stores_and_atomics = false;
      bool image_view_format_swizzle = true;
      bool shader_signed_zero_inf_nan_preserve_float32 = false;
      bool shader_denorm_flush_to_zero_float32 = false;
      bool shader_rounding_mode_rte_float32 = false;
      bool fragment_shader_sample_interlock = false;
      bool shader_demote_to_helper_invocation = false;
      bool sample_mask_export = false;
    };
    explicit Features(const Device& device);

    // How the shader cache configures its translators: everything off, SPIR-V 1.5 on Vulkan
    // 1.2 and later (1.3 on 1.1), no storage buffer limit, 32-bit indices read by the host.
    static Features ForShaderCache(uint32_t vulkan_api_version);

    uint32_t module_version;
    uint32_t storage_buffer_limit;
    bool uint32_indices;
    bool vertex_stores;
    bool pixel_stores;
    bool spare_flag_3;
    bool spare_flag_4;
    bool swizzled_views;
    bool keep_signed_zero_inf_nan;
    bool flush_denormals;
    bool round_to_nearest_even;
    bool sample_interlock;
    bool demote_to_helper;
    bool sample_mask_export;
  };

  struct Settings {
    bool host_2x_msaa = true;
    bool host_2x_msaa_no_targets = true;
    bool edram_interlock = false;
    uint32_t resolution_scale_x = 1;
    uint32_t resolution_scale_y = 1;
    float pixel_scale_x = 1.0f;
    float pixel_scale_y = 1.0f;
    bool scale_in_constants = false;
  };

  enum class HostVertexShaderType : uint32_t {
    Vertex = 0,
    IsolineControlPoints = 1,
    IsolinePatch = 2,
    TriangleControlPoints = 3,
    TrianglePatch = 4,
    QuadControlPoints = 5,
    QuadPatch = 6,
    MemExportCompute = 8,
    PointsAsStrip = 9,
    RectanglesAsStrip = 10,
  };

  // Descriptor sets and bindings of the blocks (the draw path's contract).
  static constexpr uint32_t kDescriptorSetSharedMemory = 0;
  static constexpr uint32_t kDescriptorSetConstants = 1;
  static constexpr uint32_t kBindingSystemConstants = 0;
  static constexpr uint32_t kBindingFloatConstantsVertex = 1;
  static constexpr uint32_t kBindingFloatConstantsPixel = 2;
  static constexpr uint32_t kBindingBoolLoopConstants = 3;
  static constexpr uint32_t kBindingFetchConstants = 4;
  static constexpr uint32_t kBindingSharedMemory = 0;
  static constexpr uint32_t kBindingEdram = 1;
  // Bytes of the system constants block without and with the scale members.
  static constexpr uint32_t kSystemConstantsSize = 504;
  static constexpr uint32_t kSystemConstantsSizeWithScale = 536;

  // System "flags" bits the translated code tests.
  enum SystemFlags : uint32_t {
    kSysFlagVertexIndexLoad = 1u << 0,
    kSysFlagComputeIndexLoad = 1u << 1,
    kSysFlagIndices32Bit = 1u << 2,
    kSysFlagPrimitiveReset = 1u << 3,
    kSysFlagComputeIndexNoLoad = 1u << 4,
    kSysFlagComputeIndexToR1 = 1u << 5,
    kSysFlagComputeTrianglePatches = 1u << 6,
    kSysFlagComputeQuadPatches = 1u << 7,
    kSysFlagXyDividedByW = 1u << 8,
    kSysFlagZDividedByW = 1u << 9,
    kSysFlagWNotReciprocal = 1u << 10,
    kSysFlagBackFaceSign = 1u << 11,
    kSysFlagNegativeZeroZ = 1u << 12,
    kSysFlagAlphaPassIfLess = 1u << 16,
    kSysFlagAlphaPassIfEqual = 1u << 17,
    kSysFlagAlphaPassIfGreater = 1u << 18,
    kSysFlagConvertColor0ToGamma = 1u << 19,
    kSysFlagDepthFloat24 = 1u << 15,
    kSysFlagDepthStencil = 1u << 23,
    kSysFlagDepthPassIfLess = 1u << 24,
    kSysFlagDepthPassIfEqual = 1u << 25,
    kSysFlagDepthPassIfGreater = 1u << 26,
    kSysFlagDepthWrite = 1u << 27,
    kSysFlagStencilTest = 1u << 28,
    kSysFlagDepthStencilEarlyWrite = 1u << 29,
  };

  // The EDRAM buffer: 2048 tiles of 1280 words at resolution scale 1.
  static constexpr uint32_t kEdramTileCount = 2048;
  static constexpr uint32_t kEdramTileWords = 1280;

  explicit SpirvShaderTranslator(const Features& features);
  SpirvShaderTranslator(const Features& features, const Settings& settings);
  ~SpirvShaderTranslator() override;

  const Features& features() const { return features_; }
  const Settings& settings() const { return settings_; }

  uint64_t DefaultVertexModification(uint32_t dynamic_register_count,
                                     uint32_t host_vertex_shader_type) const override;
  uint64_t DefaultPixelModification(uint32_t dynamic_register_count) const override;

  // A complete pixel shader module without guest code for the 3-bit depth-stencil mode.
  std::vector<uint8_t> MakeDepthOnlyPixelShader(uint32_t depth_stencil_mode);

  // Xenos float formats (7e3 colour channels, 20e4 depth), emitted at the build point.
  static spv::Id PackClampedFloatTo7e3(SpirvBuilder& builder, spv::Id value, spv::Id glsl);
  static spv::Id PackFloatTo7e3(SpirvBuilder& builder, spv::Id value, spv::Id glsl);
  static spv::Id Unpack7e3ToFloat(SpirvBuilder& builder, spv::Id packed, uint32_t offset,
                                  bool result_as_uint, spv::Id glsl);
  static spv::Id PackDepthTo20e4(SpirvBuilder& builder, spv::Id value, bool round_to_nearest_even,
                                 bool remap, spv::Id glsl);
  static spv::Id Unpack20e4ToDepth(SpirvBuilder& builder, spv::Id packed, uint32_t offset,
                                   bool remap, bool result_as_uint, spv::Id glsl);

 protected:
  void Reset() override;
  uint32_t ModificationRegisterCount() const override;
  void BeginTranslation() override;
  std::vector<uint8_t> FinishTranslation() override;
  void RecordTranslation() override;

  // Leaves the fragment-shader interlock out of EDRAM modules (its begin and end, extension,
  // capability and execution mode) and nothing else, so the EDRAM arithmetic can run where the
  // device has no interlock. For tests that draw non-overlapping primitives only.
  void set_omit_interlock(bool omit) { omit_interlock_ = omit; }

  void ProcessLabel(uint32_t cf_index) override;
  void ProcessExecBegin(const DecodedExec& exec) override;
  void ProcessExecEnd(const DecodedExec& exec) override;
  void ProcessLoopStart(const DecodedLoopStart& loop) override;
  void ProcessLoopEnd(const DecodedLoopEnd& loop) override;
  void ProcessCall(const DecodedBranch& call) override;
  void ProcessReturn(const DecodedReturn& ret) override;
  void ProcessJump(const DecodedBranch& jump) override;
  void ProcessAlloc(const DecodedAlloc& alloc, uint8_t export_data_reaching) override;
  void ProcessAlu(const DecodedAlu& alu, uint8_t export_data_written) override;
  void ProcessVertexFetch(const DecodedVertexFetch& fetch) override;
  void ProcessTextureFetch(const DecodedTextureFetch& fetch) override;

 public:
  // The 32-bit words of a vertex element of `format` that the used components need.
  static uint32_t VertexFormatWordMask(uint32_t format, uint32_t used_components);

 private:
  // Modification fields of the current translation.
  uint64_t modification() const { return current_translation().modification(); }
  bool is_vertex_shader() const { return current_shader().is_vertex_shader(); }
  bool is_pixel_shader() const { return current_shader().is_pixel_shader(); }
  HostVertexShaderType host_vertex_shader_type() const;
  bool IsMemExportCompute() const {
    return is_vertex_shader() &&
           host_vertex_shader_type() == HostVertexShaderType::MemExportCompute;
  }
  bool IsTessellation() const;
  uint32_t InterpolatorMask() const { return uint32_t(modification() & 0xFFFF); }
  uint32_t DepthStencilMode() const { return uint32_t(modification() >> 46) & 7; }
  // The shader writes memory (eM registers) and its stage may store.
  bool ShaderMayWriteMemory() const;
  bool EarlyFragmentTestsCondition() const;

  // Declarations.
  void MakeCommonTypesAndConstants();
  void DeclareSystemConstants();
  void DeclareConstantsAndSharedMemory();
  void DeclareVertexInterface();
  void DeclarePixelInterface();
  void DeclareFunctionVariables();
  void OpenMainLoop();
  // Forgets program-counter pairs whose block the module will not hold.
  void DropUnemittedProgramCounterPairs();
  void AddInterface(spv::Id id) { main_interface_.push_back(id); }
  // Member `member` of the system constants, loaded at the build point.
  spv::Id LoadSystemConstant(uint32_t member);

  // Stage code.
  void EmitVertexPrologue();
  void EmitVertexEpilogue();
  // Expanded rectangle lists: keeps each guest vertex's outputs and builds the host corner.
  void EmitRectangleCompletion();
  void EmitPixelPrologue();
  void EmitPixelEpilogue();
  // System flag bit(s) `flag` set (any of them).
  spv::Id SystemFlag(uint32_t flag);
  spv::Id FetchPatchVertexIndex(spv::Id n, spv::Id load);
  int32_t ParamGenRegister() const;
  spv::Id LoadPositionScaleReciprocal(uint32_t component);
  void AndExportCondition(spv::Id condition);
  // The guest index of vertex n read from guest memory under `load` (n itself otherwise).
  spv::Id PrepareGuestIndex(spv::Id n, spv::Id load);
  spv::Id FinishGuestIndex(spv::Id e);
  void StoreRegisterComponent(uint32_t index, uint32_t component, spv::Id value);

 protected:
  // Shared emission operations: the instruction translators, the stage code and the pixel
  // output build on them.
  void EnsureOpenBlock();
  void CloseAllConditionals();
  void ClosePredicateConditional();
  void CloseExecConditional();
  void SetExecCondition(ConditionKind kind, uint32_t bool_constant_index, bool condition);
  void SetInstructionPredicate(bool predicated, bool condition);
  void BranchToContinue(uint32_t target_address);
  spv::Id LoadLoopConstant(uint32_t index);
  spv::Id ComputeStorageIndex(AddressMode mode, uint32_t index, bool is_float_constant);
  spv::Id LoadOperandVector(const DecodedOperand& operand);
  spv::Id ApplySourceModifiers(spv::Id value, const DecodedOperand& operand, bool invert_negate,
                               bool force_absolute);
  spv::Id SwizzleOperand(spv::Id value, const DecodedOperand& operand, uint32_t mask);
  std::pair<spv::Id, spv::Id> ExtractOperandPair(spv::Id value, const DecodedOperand& operand,
                                                 bool invert_negate, bool force_absolute);
  spv::Id MakeAbsolute(spv::Id value, const DecodedOperand& operand);
  void WriteResult(const DecodedResult& result, spv::Id value, bool export_address_allowed);
  spv::Id BroadcastScalar(spv::Id scalar, spv::Id vector_type);
  spv::Id LoadSharedDword(spv::Id dword_address);
  void StoreSharedDword(spv::Id value, spv::Id dword_address, spv::Id mask);
  spv::Id SharedMemoryElement(spv::Id block, spv::Id element);
  spv::Id SwapEndian32(spv::Id value, spv::Id endian);
  spv::Id SwapEndian128(spv::Id value, spv::Id endian);
  spv::Id DecodePwlGamma(spv::Id gamma, bool clamped);
  spv::Id EncodePwlGamma(spv::Id linear, bool clamped);

 private:
  // ALU.
  spv::Id TranslateVectorOperation(const DecodedAlu& alu, uint8_t export_data_written,
                                   bool& predicate_written);
  spv::Id TranslateScalarOperation(const DecodedAlu& alu, uint8_t export_data_written,
                                   bool& predicate_written);
  void EmitPixelKill(spv::Id condition, uint8_t export_data_written);
  spv::Id ApplyZeroProductRule(spv::Id product, spv::Id abs_a, spv::Id abs_b);
  spv::Id ReadOperandComponents(spv::Id value, const DecodedOperand& operand, uint32_t mask);
  static uint32_t SameOperandComponents(const DecodedOperand& a, const DecodedOperand& b);

  // Memory export.
  void ExportToMemory(uint8_t export_mask);

  // Texture fetch.
  struct TexturePairSample {
    spv::Id coordinates = 0;
    spv::Id lod = 0;  // or the gradients
    spv::Id gradient_x = 0;
    spv::Id gradient_y = 0;
  };
  // Index of the matching binding, made when none matches.
  uint32_t AddSamplerBinding(uint32_t fetch_constant, uint32_t mag, uint32_t min, uint32_t mip,
                             uint32_t aniso);
  uint32_t AddTextureBinding(uint32_t fetch_constant, uint32_t dimension, bool is_signed);
  spv::Id LoadTextureFetchDword(uint32_t fetch_constant, uint32_t dword);
  spv::Id SampleImage(spv::Id image, spv::Id sampler, spv::Id coordinates, spv::Id lod,
                      spv::Id gradient_x, spv::Id gradient_y);
  // The unsigned and the signed view's samples, each taken only under its condition (zeros
  // otherwise).
  std::pair<spv::Id, spv::Id> SampleTexturePair(const TexturePairSample& sample,
                                                uint32_t unsigned_binding, uint32_t signed_binding,
                                                spv::Id sampler, spv::Id unsigned_condition,
                                                spv::Id signed_condition);
  spv::Id QueryTexturePairLod(spv::Id coordinates, uint32_t false_binding, uint32_t true_binding,
                              spv::Id sampler, spv::Id condition);

  // EDRAM render-target emulation (edram_interlock): addressing, sample mask, depth/stencil.
  spv::Id LoadMsaaSamplesLog2();
  void LoadEdramSampleMask(spv::Id samples);
  void LoadEdramOffsets(spv::Id samples);
  spv::Id OffsetSampleAddress(spv::Id address, uint32_t sample, spv::Id wide);
  void EmitEdramDepthStencilTest(spv::Id samples, bool mask_check);
  spv::Id EdramWord(spv::Id address);  // pointer to "edram"[address]
  void BeginInterlock();
  void EndInterlock();
  // The prologue's early test: the depth/stencil test and the branch past the body of a quad
  // without coverage.
  void EmitEdramEarlyTest();
  // The EDRAM branches of the pixel epilogue.
  void EmitEdramPixelEpilogue();
  // Alpha test pass condition on colour target 0's alpha.
  spv::Id AlphaTestPasses(spv::Id alpha, spv::Id func);
  // Alpha to coverage: from `start`, per guest sample; `edram` clears guest bits s and 4 + s on
  // failure, otherwise sets host bits on success.
  spv::Id AlphaToCoverage(spv::Id start, spv::Id samples, spv::Id alpha, bool edram);

  // EDRAM colour formats, blending and the colour write of one target.
  void EmitEdramColorWrite(uint32_t target, spv::Id colour, const std::array<spv::Id, 4>& covered);
  spv::Id UnpackEdramColor(spv::Id word0, spv::Id word1, spv::Id format);  // float4
  std::pair<spv::Id, spv::Id> PackEdramColor(spv::Id colour, spv::Id format);
  struct BlendInputs {
    spv::Id clamp, low, high;
    spv::Id source_colour, source_alpha, dest_colour, dest_alpha, constant_colour, constant_alpha;
  };
  spv::Id EmitBlend(const BlendInputs& in, bool colour, spv::Id operation, spv::Id source_factor,
                    spv::Id dest_factor);
  spv::Id ApplyColorBlendFactor(spv::Id value, const BlendInputs& in, spv::Id factor);
  spv::Id ApplyAlphaBlendFactor(spv::Id value, const BlendInputs& in, spv::Id factor);
  spv::Id ClampBlendValue(spv::Id value, spv::Id condition, spv::Id low, spv::Id high);
  // OpPhi of (value, parent block) pairs at the build point.
  spv::Id Phi(spv::Id type, const std::vector<std::pair<spv::Id, spv::Id>>& cases);
  spv::Id CurrentBlock() const { return builder_->getBuildPoint()->getId(); }

  // Small helpers.
  spv::Id FloatType(uint32_t components) const { return type_float_[components - 1]; }
  spv::Id UintType(uint32_t components) const { return type_uint_[components - 1]; }
  spv::Id IntType(uint32_t components) const { return type_int_[components - 1]; }
  spv::Id BoolType(uint32_t components) const { return type_bool_[components - 1]; }
  spv::Id Uint(uint32_t value) { return builder_->makeUintConstant(value); }
  spv::Id Int(int32_t value) { return builder_->makeIntConstant(value); }
  spv::Id Float(float value) { return builder_->makeFloatConstant(value); }
  spv::Id FloatBits(uint32_t bits);
  // A constant of `components` copies of a scalar constant.
  spv::Id Splat(spv::Id scalar_constant, uint32_t components);
  spv::Id FloatN(float value, uint32_t components) { return Splat(Float(value), components); }
  spv::Id UintN(uint32_t value, uint32_t components) { return Splat(Uint(value), components); }
  uint32_t ComponentCountOf(spv::Id value) const;
  spv::Id Glsl(spv::Id type, uint32_t instruction, spv::Id a) {
    return builder_->CallGlslStd450(type, glsl_std_450_, instruction, a);
  }
  spv::Id Glsl(spv::Id type, uint32_t instruction, spv::Id a, spv::Id b) {
    return builder_->CallGlslStd450(type, glsl_std_450_, instruction, a, b);
  }
  spv::Id Glsl(spv::Id type, uint32_t instruction, spv::Id a, spv::Id b, spv::Id c) {
    return builder_->CallGlslStd450(type, glsl_std_450_, instruction, a, b, c);
  }
  spv::Id Bin(spv::Op op, spv::Id type, spv::Id a, spv::Id b) {
    return builder_->createBinOp(op, type, a, b);
  }
  spv::Id BinNC(spv::Op op, spv::Id type, spv::Id a, spv::Id b) {
    return builder_->CreateBinaryOpNoContraction(op, type, a, b);
  }
  spv::Id Select(spv::Id type, spv::Id condition, spv::Id a, spv::Id b) {
    return builder_->createTriOp(spv::OpSelect, type, condition, a, b);
  }
  // OpSelect whose scalar condition picks whole vectors.
  spv::Id SelectVector(spv::Id type, spv::Id condition, spv::Id a, spv::Id b);
  spv::Id Extract(spv::Id composite, uint32_t index);
  spv::Id BitFieldExtract(spv::Id base, spv::Id offset, spv::Id count, bool is_signed) {
    return builder_->createTriOp(is_signed ? spv::OpBitFieldSExtract : spv::OpBitFieldUExtract,
                                 builder_->getTypeId(base), base, offset, count);
  }
  spv::Id BitFieldInsert(spv::Id base, spv::Id insert, spv::Id offset, spv::Id count) {
    return builder_->CreateQuadOp(spv::OpBitFieldInsert, builder_->getTypeId(base), base, insert,
                                  offset, count);
  }
  spv::Id Shuffle(spv::Id type, spv::Id a, spv::Id b, const std::vector<uint32_t>& indices);
  spv::Id Load(spv::Id pointer) { return builder_->createLoad(pointer, spv::NoPrecision); }
  void Store(spv::Id value, spv::Id pointer) { builder_->createStore(value, pointer); }

  Features features_;
  Settings settings_;
  bool depth_only_ = false;
  bool omit_interlock_ = false;

  // Per translation.
  std::unique_ptr<SpirvBuilder> builder_;
  spv::Id glsl_std_450_ = 0;
  spv::Id type_void_ = 0;
  std::array<spv::Id, 4> type_bool_{}, type_int_{}, type_uint_{}, type_float_{};
  spv::Id const_int_0_ = 0, const_int4_0_ = 0, const_uint_0_ = 0, const_uint4_0_ = 0;
  std::array<spv::Id, 4> const_float_0_{}, const_float_1_{};
  spv::Id const_float2_0_1_ = 0;
  spv::Id type_float4_array_4_ = 0, type_float4_array_6_ = 0, type_uint4_array_2_ = 0,
          type_uint4_array_4_ = 0;

  spv::Id uniform_system_constants_ = 0;
  spv::Id uniform_float_constants_ = 0;
  spv::Id uniform_bool_loop_constants_ = 0;
  spv::Id uniform_fetch_constants_ = 0;
  spv::Id buffers_shared_memory_ = 0;
  spv::Id buffer_edram_ = 0;
  spv::StorageClass shared_memory_storage_class_ = spv::StorageClassStorageBuffer;
  uint32_t shared_memory_block_count_ = 1;
  uint32_t system_constant_count_ = 36;
  std::vector<spv::Id> system_constant_types_;
  std::vector<spv::Id> main_interface_;
  spv::Function* function_main_ = nullptr;
  spv::Id system_flags_ = 0;

  // Stage inputs and outputs.
  spv::Id input_vertex_index_ = 0;
  spv::Id input_primitive_id_ = 0;
  spv::Id input_tess_coord_ = 0;
  spv::Id input_patch_control_point_indices_ = 0;
  spv::Id input_global_invocation_id_ = 0;
  std::array<spv::Id, 16> input_interpolators_{};
  spv::Id input_point_coordinates_ = 0;
  spv::Id input_frag_coord_ = 0;
  spv::Id input_front_facing_ = 0;
  spv::Id input_sample_id_ = 0;
  spv::Id input_sample_mask_ = 0;
  std::array<spv::Id, 16> output_interpolators_{};
  spv::Id output_point_coordinates_ = 0;
  spv::Id output_point_size_ = 0;
  spv::Id output_per_vertex_ = 0;
  int32_t output_per_vertex_clip_distance_ = -1;
  int32_t output_per_vertex_cull_distance_ = -1;
  std::array<spv::Id, 4> output_fragment_data_{};
  spv::Id output_fragment_depth_ = 0;
  spv::Id output_sample_mask_ = 0;
  bool sample_rate_shading_ = false;

  // Function-local variables.
  spv::Id var_predicate_ = 0;
  spv::Id var_loop_count_ = 0;
  spv::Id var_address_register_ = 0;
  spv::Id var_loop_address_ = 0;
  spv::Id var_previous_scalar_ = 0;
  spv::Id var_vfetch_address_ = 0;
  spv::Id var_tfetch_lod_ = 0;
  spv::Id var_tfetch_gradients_h_ = 0;
  spv::Id var_tfetch_gradients_v_ = 0;
  spv::Id var_registers_ = 0;
  spv::Id var_memexport_address_ = 0;
  std::array<spv::Id, 5> var_memexport_data_{};
  spv::Id var_memexport_data_written_ = 0;
  spv::Id var_point_size_edge_flag_kill_vertex_ = 0;
  spv::Id var_rectangle_guest_vertex_index_ = 0;
  spv::Id var_rectangle_per_vertex_ = 0;
  std::vector<spv::Id> var_rectangle_clip_distances_;
  std::vector<spv::Id> var_rectangle_cull_distances_;
  std::array<spv::Id, 16> var_rectangle_interpolators_{};
  spv::Id var_kill_pixel_ = 0;
  spv::Id var_fragment_depth_ = 0;
  std::array<spv::Id, 4> var_fragment_data_{};
  spv::Id var_fsi_color_written_ = 0;
  spv::Id export_condition_ = 0;

  // EDRAM state of the translation.
  spv::Id edram_samples_ = 0;
  spv::Id edram_sample_mask_ = 0;  // bits 0-3 covered, 4-7 deferred depth/stencil write
  spv::Id edram_depth_address_ = 0;
  spv::Id edram_color_offset_32_ = 0;
  spv::Id edram_color_offset_64_ = 0;
  std::array<spv::Id, 4> edram_deferred_{};
  std::unique_ptr<spv::Block> edram_skip_target_;

  // Texture and sampler bindings (texture fetches fill them).
  struct TextureBinding {
    uint32_t fetch_constant = 0;
    uint32_t dimension = 0;
    bool is_signed = false;
    spv::Id variable = 0;
  };
  struct SamplerBinding {
    uint32_t fetch_constant = 0;
    uint32_t mag_filter = 0, min_filter = 0, mip_filter = 0, aniso_filter = 0;
    spv::Id variable = 0;
  };
  std::vector<TextureBinding> texture_bindings_;
  std::vector<SamplerBinding> sampler_bindings_;

  // The main loop skeleton.
  spv::Block* main_loop_header_ = nullptr;
  std::unique_ptr<spv::Block> main_loop_continue_;
  spv::Block* main_loop_continue_ref_ = nullptr;
  std::unique_ptr<spv::Block> main_loop_exit_;
  spv::Block* main_loop_exit_ref_ = nullptr;
  std::unique_ptr<spv::Block> main_loop_merge_;  // type 10 only: after the rectangle completion
  spv::Block* main_switch_header_ = nullptr;
  std::unique_ptr<spv::Instruction> main_switch_op_;
  std::unique_ptr<spv::Block> main_switch_merge_;
  spv::Block* main_switch_merge_ref_ = nullptr;
  spv::Id main_pc_ = 0;
  spv::Id main_pc_next_ = 0;
  std::vector<std::pair<spv::Id, spv::Id>> main_pc_pairs_;  // (int constant, block)

  // Open conditionals.
  std::unique_ptr<spv::Block> exec_merge_;
  int32_t exec_bool_constant_ = -1;  // -1: the predicate
  bool exec_condition_ = false;
  std::unique_ptr<spv::Block> predicate_merge_;
  bool predicate_condition_ = false;
  bool predicate_written_in_exec_ = false;
};

}  // namespace rex::graphics
