/*
 * Turns an analysed guest shader into a SPIR-V module for Vulkan. BeginTranslation makes the
 * builder, declares types, uniform and storage blocks and the stage interface, then opens main and
 * a loop that carries the guest code; FinishTranslation closes that loop, adds the epilogue,
 * execution modes and late decorations, and serialises the words. RecordTranslation then publishes
 * the texture and sampler bindings. The stages share member ids in which 0 means "not declared",
 * and the bits of the 64-bit modification word, the features and the settings decide what exists.
 * Reset has to clear this state between translations.
 */
#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

#include <glslang/SPIRV/GLSL.std.450.h>

#include <bit>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

namespace rex::graphics {

// ---------------------------------------------------------------------------------------------
// Configuration

SpirvShaderTranslator::Features::Features(bool all)
    : module_version(all ? 0x10500u : 0x10000u),
      storage_buffer_limit(all ? 0xFFFFFFFFu : 0x8000000u),
      uint32_indices(all),
      vertex_stores(all),
      pixel_stores(all),
      spare_flag_3(all),
      spare_flag_4(all),
      swizzled_views(all),
      keep_signed_zero_inf_nan(all),
      flush_denormals(all),
      round_to_nearest_even(all),
      sample_interlock(all),
      demote_to_helper(all),
      sample_mask_export(all) {}

// Delegates to Features(false) first, so a flag that the body does not assign, such as the two
// spare ones, stays off whatever the device reports.
SpirvShaderTranslator::Features::Features(const Device& device) : Features(false) {
  // Vulkan packs the minor version from bit 12 up, so 0x401FFF is the highest 1.1 word and
  // anything above it is 1.2 or later. The SPIR-V 1.4 extension is looked at before the 1.0 check,
  // so a 1.1 device with it gets 0x10400 rather than 0x10300.
  if (device.api_version > 0x401FFF) {
    module_version = 0x10500;
  } else if (device.spirv_1_4) {
    module_version = 0x10400;
  } else if (device.api_version < 0x401000) {
    module_version = 0x10000;
  } else {
    module_version = 0x10300;
  }
  // DeclareConstantsAndSharedMemory compares this limit with 256 and 512 MiB to decide how many
  // blocks guest memory is split into.
  storage_buffer_limit = device.max_storage_buffer_range;
  uint32_indices = device.full_draw_index_uint32;
  vertex_stores = device.vertex_pipeline_stores_and_atomics;
  pixel_stores = device.fragment_stores_and_atomics;
  swizzled_views = device.image_view_format_swizzle;
  keep_signed_zero_inf_nan = device.shader_signed_zero_inf_nan_preserve_float32;
  flush_denormals = device.shader_denorm_flush_to_zero_float32;
  round_to_nearest_even = device.shader_rounding_mode_rte_float32;
  sample_interlock = device.fragment_shader_sample_interlock;
  demote_to_helper = device.shader_demote_to_helper_invocation;
  sample_mask_export = device.sample_mask_export;
}

// Derives features from an API version alone, with no device at hand. Everything not set here
// keeps the conservative value from Features(false), so for example vertex and pixel memory stores
// stay off.
SpirvShaderTranslator::Features SpirvShaderTranslator::Features::ForShaderCache(
    uint32_t vulkan_api_version) {
  Features features(false);
  // Major and minor of a Vulkan version word: variant 3 bits, major 7, minor 10.
  const uint32_t major_minor = (vulkan_api_version >> 12) & 0x1FFFF;
  // The shift drops the patch number and the mask drops the variant. Version word 0x402000 gives
  // 0x402, which is 1026 or (1 << 10) | 2, and so selects SPIR-V 1.5. A 1.0 word matches neither
  // branch and keeps 0x10000.
  if (major_minor >= ((1u << 10) | 2u)) {
    features.module_version = 0x10500;
  } else if (major_minor == ((1u << 10) | 1u)) {
    features.module_version = 0x10300;
  }
  // The largest limit makes shared memory a single block, so cached modules do not contain the
  // split array layout.
  features.storage_buffer_limit = 0xFFFFFFFF;
  features.uint32_indices = true;
  return features;
}

SpirvShaderTranslator::SpirvShaderTranslator(const Features& features, const Settings& settings)
    : features_(features), settings_(settings) {}

SpirvShaderTranslator::SpirvShaderTranslator(const Features& features)
    : SpirvShaderTranslator(features, Settings()) {}

SpirvShaderTranslator::~SpirvShaderTranslator() = default;

// Packs the register count into bits 17 to 24 and the host shader type into bits 32 to 35. The
// masks keep an oversized value from spilling into neighbouring fields, such as the clip plane
// count at bit 25. A count of 64 with type 0 gives 0x800000.
uint64_t SpirvShaderTranslator::DefaultVertexModification(uint32_t dynamic_register_count,
                                                          uint32_t host_vertex_shader_type) const {
  return uint64_t(dynamic_register_count & 0xFF) << 17 | uint64_t(host_vertex_shader_type & 0xF)
                                                             << 32;
}

// Pixel modifications keep the register count in bits 32 to 39, directly below the parameter
// generation flag at bit 40, so the layout differs from the vertex one.
uint64_t SpirvShaderTranslator::DefaultPixelModification(uint32_t dynamic_register_count) const {
  return uint64_t(dynamic_register_count & 0xFF) << 32;
}

// Reads back what the two default builders pack. The shader kind must be known first, because the
// same bits mean different things for vertex and pixel shaders.
uint32_t SpirvShaderTranslator::ModificationRegisterCount() const {
  const uint64_t m = modification();
  return is_pixel_shader() ? uint32_t(m >> 32) & 0xFF : uint32_t(m >> 17) & 0xFF;
}

// The stored value 7 is folded into Vertex, so code that compares the returned enum needs no extra
// case for it. Other values are passed through by a cast without a range check.
SpirvShaderTranslator::HostVertexShaderType SpirvShaderTranslator::host_vertex_shader_type() const {
  const uint32_t type = uint32_t(modification() >> 32) & 0xF;
  return type == 7 ? HostVertexShaderType::Vertex : HostVertexShaderType(type);
}

// Types 1 to 6 are the tessellated ones. FinishTranslation splits them in pairs: 1 and 2 are
// isolines, 3 and 4 triangles, 5 and 6 quads.
bool SpirvShaderTranslator::IsTessellation() const {
  if (!is_vertex_shader()) return false;
  const uint32_t type = uint32_t(host_vertex_shader_type());
  return type >= 1 && type <= 6;
}

// One answer has to serve the whole translation: it decides whether guest memory is declared
// writable, whether the export variables exist and whether early fragment tests are possible.
// Compute exports do not depend on the vertex store feature, since they do not run in the vertex
// stage.
bool SpirvShaderTranslator::ShaderMayWriteMemory() const {
  if (!current_shader().export_data_written()) return false;
  if (is_pixel_shader()) return features_.pixel_stores;
  return features_.vertex_stores || IsMemExportCompute();
}

// Early tests update depth and stencil before the shader runs, so a kill could no longer stop that
// update and a depth value written by the shader would be ignored. This is asked both while
// declaring the interface and while adding execution modes; its inputs must not change in between,
// or the two would disagree.
bool SpirvShaderTranslator::EarlyFragmentTestsCondition() const {
  const Shader& shader = current_shader();
  return is_pixel_shader() && DepthStencilMode() == 1 && !settings_.edram_interlock &&
         !shader.uses_kill() && !shader.depth_written() && !ShaderMayWriteMemory();
}

// ---------------------------------------------------------------------------------------------
// Per-translation state

void SpirvShaderTranslator::Reset() {
  // Clears what the previous translation left behind. The depth_only_ flag is not touched here,
  // because MakeDepthOnlyPixelShader sets it before the translation starts and clears it
  // afterwards.
  ShaderTranslator::Reset();
  // Blocks not yet handed to the function belong to the builder's function; drop them first.
  main_loop_continue_.reset();
  main_loop_exit_.reset();
  main_loop_merge_.reset();
  main_switch_merge_.reset();
  main_switch_op_.reset();
  exec_merge_.reset();
  predicate_merge_.reset();
  edram_skip_target_.reset();
  // The builder goes after the pending blocks above, and every id and raw pointer below refers to
  // its module, so all of them are stale from this point.
  builder_.reset();

  // Zero is not a valid SPIR-V id, so it doubles as "not declared". FinishTranslation, for
  // instance, tests output_fragment_depth_ to decide on the depth execution modes, and a leftover
  // id would make it add them wrongly.
  glsl_std_450_ = 0;
  uniform_system_constants_ = uniform_float_constants_ = uniform_bool_loop_constants_ = 0;
  uniform_fetch_constants_ = buffers_shared_memory_ = buffer_edram_ = 0;
  system_constant_types_.clear();
  main_interface_.clear();
  function_main_ = nullptr;
  system_flags_ = 0;

  input_vertex_index_ = input_primitive_id_ = input_tess_coord_ = 0;
  input_patch_control_point_indices_ = input_global_invocation_id_ = 0;
  input_interpolators_.fill(0);
  input_point_coordinates_ = input_frag_coord_ = input_front_facing_ = 0;
  input_sample_id_ = input_sample_mask_ = 0;
  output_interpolators_.fill(0);
  output_point_coordinates_ = output_point_size_ = output_per_vertex_ = 0;
  // These are member indices rather than ids. Minus one marks an absent member, since 0 is the
  // position member of the per-vertex block.
  output_per_vertex_clip_distance_ = -1;
  output_per_vertex_cull_distance_ = -1;
  output_fragment_data_.fill(0);
  output_fragment_depth_ = output_sample_mask_ = 0;
  sample_rate_shading_ = false;

  var_predicate_ = var_loop_count_ = var_address_register_ = var_loop_address_ = 0;
  var_previous_scalar_ = var_vfetch_address_ = var_tfetch_lod_ = 0;
  var_tfetch_gradients_h_ = var_tfetch_gradients_v_ = var_registers_ = 0;
  var_memexport_address_ = 0;
  var_memexport_data_.fill(0);
  var_memexport_data_written_ = var_point_size_edge_flag_kill_vertex_ = var_kill_pixel_ = 0;
  var_rectangle_guest_vertex_index_ = var_rectangle_per_vertex_ = 0;
  var_rectangle_clip_distances_.clear();
  var_rectangle_cull_distances_.clear();
  var_rectangle_interpolators_.fill(0);
  var_fragment_depth_ = 0;
  var_fragment_data_.fill(0);
  var_fsi_color_written_ = 0;
  export_condition_ = 0;
  edram_samples_ = edram_sample_mask_ = edram_depth_address_ = 0;
  edram_color_offset_32_ = edram_color_offset_64_ = 0;
  edram_deferred_.fill(0);

  texture_bindings_.clear();
  sampler_bindings_.clear();

  // Raw pointers into blocks that went away with the builder. A null main_switch_header_ also
  // tells FinishTranslation that the shader has no switch.
  main_loop_header_ = nullptr;
  main_loop_continue_ref_ = main_loop_exit_ref_ = nullptr;
  main_switch_header_ = nullptr;
  main_switch_merge_ref_ = nullptr;
  main_pc_ = main_pc_next_ = 0;
  main_pc_pairs_.clear();
  exec_bool_constant_ = -1;
  exec_condition_ = false;
  predicate_condition_ = false;
  predicate_written_in_exec_ = false;
}

// ---------------------------------------------------------------------------------------------
// Helpers

spv::Id SpirvShaderTranslator::FloatBits(uint32_t bits) {
  return builder_->makeFloatConstant(std::bit_cast<float>(bits));
}

// Repeats one constant into a vector constant. The input must itself be a constant, not a computed
// value. For one component the scalar is returned as it is, because SPIR-V has no one-component
// vectors.
spv::Id SpirvShaderTranslator::Splat(spv::Id scalar_constant, uint32_t components) {
  if (components == 1) return scalar_constant;
  const spv::Id scalar_type = builder_->getTypeId(scalar_constant);
  return builder_->makeCompositeConstant(builder_->makeVectorType(scalar_type, int(components)),
                                         std::vector<spv::Id>(components, scalar_constant));
}

uint32_t SpirvShaderTranslator::ComponentCountOf(spv::Id value) const {
  const spv::Id type = builder_->getTypeId(value);
  return builder_->isVectorType(type) ? uint32_t(builder_->getNumTypeComponents(type)) : 1;
}

// Takes the result type from the composite's contained type, so it suits vectors and arrays, whose
// elements share a single type.
spv::Id SpirvShaderTranslator::Extract(spv::Id composite, uint32_t index) {
  const spv::Id type = builder_->getTypeId(composite);
  return builder_->createCompositeExtract(composite, builder_->getContainedTypeId(type), index);
}

// Builds the instruction by hand and appends it at the current build point. Indices count through
// a and then b: with two four-component inputs, 0 to 3 pick from a and 4 to 7 from b. The number
// of indices must match the component count of the result type.
spv::Id SpirvShaderTranslator::Shuffle(spv::Id type, spv::Id a, spv::Id b,
                                       const std::vector<uint32_t>& indices) {
  auto shuffle =
      std::make_unique<spv::Instruction>(builder_->getUniqueId(), type, spv::OpVectorShuffle);
  shuffle->addIdOperand(a);
  shuffle->addIdOperand(b);
  for (uint32_t index : indices) shuffle->addImmediateOperand(index);
  const spv::Id result = shuffle->getResultId();
  builder_->getBuildPoint()->addInstruction(std::move(shuffle));
  return result;
}

// The argument is the position in the table of DeclareSystemConstants, not a byte offset. The load
// is emitted at the current build point, so the result can be used only where that block
// dominates.
spv::Id SpirvShaderTranslator::LoadSystemConstant(uint32_t member) {
  return Load(builder_->createAccessChain(spv::StorageClassUniform, uniform_system_constants_,
                                          {Int(int32_t(member))}));
}

// ---------------------------------------------------------------------------------------------
// Declarations

void SpirvShaderTranslator::MakeCommonTypesAndConstants() {
  SpirvBuilder& b = *builder_;
  type_void_ = b.makeVoidType();
  type_bool_[0] = b.makeBoolType();
  type_int_[0] = b.makeIntType(32);
  type_uint_[0] = b.makeUintType(32);
  type_float_[0] = b.makeFloatType(32);
  // The type arrays are indexed by component count minus one: index 0 is the scalar and index 3
  // the four-component vector.
  for (int n = 2; n <= 4; ++n) {
    type_bool_[n - 1] = b.makeVectorType(type_bool_[0], n);
    type_int_[n - 1] = b.makeVectorType(type_int_[0], n);
    type_uint_[n - 1] = b.makeVectorType(type_uint_[0], n);
    type_float_[n - 1] = b.makeVectorType(type_float_[0], n);
  }
  const_int_0_ = Int(0);
  const_int4_0_ = Splat(const_int_0_, 4);
  const_uint_0_ = Uint(0);
  const_uint4_0_ = Splat(const_uint_0_, 4);
  for (uint32_t n = 1; n <= 4; ++n) {
    const_float_0_[n - 1] = FloatN(0.0f, n);
    const_float_1_[n - 1] = FloatN(1.0f, n);
  }
  const_float2_0_1_ = b.makeCompositeConstant(type_float_[1], {Float(0.0f), Float(1.0f)});
  // Arrays meant for uniform blocks take 16 bytes per element, the size of one four-component
  // vector.
  type_float4_array_4_ = b.makeArrayType(type_float_[3], Uint(4), 16);
  type_float4_array_6_ = b.makeArrayType(type_float_[3], Uint(6), 16);
  type_uint4_array_2_ = b.makeArrayType(type_uint_[3], Uint(2), 16);
  type_uint4_array_4_ = b.makeArrayType(type_uint_[3], Uint(4), 16);
}

void SpirvShaderTranslator::DeclareSystemConstants() {
  struct Member {
    const char* name;
    uint32_t offset;
    spv::Id type;
  };
  const spv::Id u = type_uint_[0], i = type_int_[0], f = type_float_[0];
  // The order here defines the member indices used by LoadSystemConstant, and the offsets must
  // match the block the host fills. The two need not run in parallel: vertex_index_min is member 8
  // but sits at 496, right behind edram_blend_constant at 480 with its 16 bytes. Inserting a row
  // shifts the index of every later member.
  const Member members[] = {
      {"flags", 0, u},
      {"vertex_index_load_address", 4, u},
      {"vertex_index_endian", 8, u},
      {"line_loop_closing_index", 12, u},
      {"vertex_base_index", 16, i},
      {"vertex_index_reset", 20, u},
      {"compute_memexport_vertex_count", 24, u},
      {"user_clip_planes", 28, type_float4_array_6_},
      {"vertex_index_min", 496, u},
      {"vertex_index_max", 500, u},
      {"ndc_scale", 124, type_float_[2]},
      {"point_vertex_diameter_min", 136, f},
      {"ndc_offset", 140, type_float_[2]},
      {"point_vertex_diameter_max", 152, f},
      {"point_constant_diameter", 156, type_float_[1]},
      {"point_screen_diameter_to_ndc_radius", 164, type_float_[1]},
      {"textures_resolution_scaled", 172, u},
      {"texture_swizzled_signs", 176, type_uint4_array_2_},
      {"texture_swizzles", 208, type_uint4_array_4_},
      {"alpha_test_reference", 272, f},
      {"alpha_to_mask", 276, u},
      {"edram_32bpp_tile_pitch_dwords_scaled", 280, u},
      {"edram_depth_base_dwords_scaled", 284, u},
      {"color_exp_bias", 288, type_float_[3]},
      {"edram_poly_offset_front_scale", 304, f},
      {"edram_poly_offset_back_scale", 308, f},
      {"edram_poly_offset_front_offset", 312, f},
      {"edram_poly_offset_back_offset", 316, f},
      {"edram_stencil_front", 320, type_uint_[1]},
      {"edram_stencil_back", 328, type_uint_[1]},
      {"edram_rt_base_dwords_scaled", 336, type_uint_[3]},
      {"edram_rt_format_flags", 352, type_uint_[3]},
      {"edram_rt_blend_factors_ops", 368, type_uint_[3]},
      {"edram_rt_keep_mask", 384, type_uint4_array_2_},
      {"edram_rt_clamp", 416, type_float4_array_4_},
      {"edram_blend_constant", 480, type_float_[3]},
      {"texture_resolution_scale", 512, type_float_[3]},
      {"pixel_position_scale_reciprocal", 528, type_float_[1]},
  };
  // The last two members exist only when the scale is passed through constants, which is why they
  // must stay at the end of the table: 38 rows with them, 36 without.
  system_constant_count_ = settings_.scale_in_constants ? 38 : 36;
  system_constant_types_.clear();
  for (uint32_t n = 0; n < system_constant_count_; ++n) {
    system_constant_types_.push_back(members[n].type);
  }
  const spv::Id type = builder_->makeStructType(system_constant_types_, "XeSystemConstants");
  for (uint32_t n = 0; n < system_constant_count_; ++n) {
    builder_->addMemberName(type, int(n), members[n].name);
    builder_->addMemberDecoration(type, n, spv::DecorationOffset, int(members[n].offset));
  }
  builder_->addDecoration(type, spv::DecorationBlock);
  uniform_system_constants_ = builder_->createVariable(spv::NoPrecision, spv::StorageClassUniform,
                                                       type, "xe_uniform_system_constants");
  builder_->addDecoration(uniform_system_constants_, spv::DecorationDescriptorSet,
                          int(kDescriptorSetConstants));
  builder_->addDecoration(uniform_system_constants_, spv::DecorationBinding,
                          int(kBindingSystemConstants));
  // From SPIR-V 1.4 on, the entry point has to list every global variable it uses; before that,
  // only inputs and outputs are listed. The same test guards the other buffers.
  if (features_.module_version >= 0x10400) AddInterface(uniform_system_constants_);
}

void SpirvShaderTranslator::DeclareConstantsAndSharedMemory() {
  SpirvBuilder& b = *builder_;
  const bool interface = features_.module_version >= 0x10400;
  const Shader& shader = current_shader();

  // A SPIR-V array cannot have length zero, so a shader without float constants gets no block and
  // the id stays 0.
  if (uint32_t count = shader.float_constant_count()) {
    const spv::Id array = b.makeArrayType(type_float_[3], Uint(count), 16);
    const spv::Id type = b.makeStructType({array}, "XeFloatConstants");
    b.addMemberName(type, 0, "float_constants");
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addDecoration(type, spv::DecorationBlock);
    uniform_float_constants_ = b.createVariable(spv::NoPrecision, spv::StorageClassUniform, type,
                                                "xe_uniform_float_constants");
    b.addDecoration(uniform_float_constants_, spv::DecorationDescriptorSet,
                    int(kDescriptorSetConstants));
    // Vertex and pixel float constants share a descriptor set but use separate bindings, so both
    // stages can have their own block bound at once.
    b.addDecoration(
        uniform_float_constants_, spv::DecorationBinding,
        int(is_pixel_shader() ? kBindingFloatConstantsPixel : kBindingFloatConstantsVertex));
    if (interface) AddInterface(uniform_float_constants_);
  }

  {
    // The bool constants are two vectors of four words, 2 * 16 = 32 bytes, so the loop constants
    // start at offset 32. They take eight more vectors, or 32 words.
    const spv::Id loop_array = b.makeArrayType(type_uint_[3], Uint(8), 16);
    const spv::Id type = b.makeStructType({type_uint4_array_2_, loop_array}, "XeBoolLoopConstants");
    b.addMemberName(type, 0, "bool_constants");
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addMemberName(type, 1, "loop_constants");
    b.addMemberDecoration(type, 1, spv::DecorationOffset, 32);
    b.addDecoration(type, spv::DecorationBlock);
    uniform_bool_loop_constants_ = b.createVariable(spv::NoPrecision, spv::StorageClassUniform,
                                                    type, "xe_uniform_bool_loop_constants");
    b.addDecoration(uniform_bool_loop_constants_, spv::DecorationDescriptorSet,
                    int(kDescriptorSetConstants));
    b.addDecoration(uniform_bool_loop_constants_, spv::DecorationBinding,
                    int(kBindingBoolLoopConstants));
    if (interface) AddInterface(uniform_bool_loop_constants_);
  }

  {
    // 48 vectors of four words make 192 words of fetch constants, kept as plain integers because
    // the fields inside are bit-packed.
    const spv::Id array = b.makeArrayType(type_uint_[3], Uint(48), 16);
    const spv::Id type = b.makeStructType({array}, "XeFetchConstants");
    b.addMemberName(type, 0, "fetch_constants");
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addDecoration(type, spv::DecorationBlock);
    uniform_fetch_constants_ = b.createVariable(spv::NoPrecision, spv::StorageClassUniform, type,
                                                "xe_uniform_fetch_constants");
    b.addDecoration(uniform_fetch_constants_, spv::DecorationDescriptorSet,
                    int(kDescriptorSetConstants));
    b.addDecoration(uniform_fetch_constants_, spv::DecorationBinding, int(kBindingFetchConstants));
    if (interface) AddInterface(uniform_fetch_constants_);
  }

  // Guest memory: one block, or an array of 2 or 4 blocks where ranges are limited.
  const bool storage_buffer = features_.module_version >= 0x10300;
  // SPIR-V 1.3 has the StorageBuffer class in core. Older modules express the same thing as a
  // Uniform variable whose struct carries BufferBlock instead of Block, so storage class and
  // decoration have to be switched together.
  shared_memory_storage_class_ =
      storage_buffer ? spv::StorageClassStorageBuffer : spv::StorageClassUniform;
  auto make_buffer_block = [&](const char* type_name, const char* member_name, bool writable,
                               bool coherent) {
    const spv::Id runtime_array = b.makeRuntimeArray(type_uint_[0]);
    b.addDecoration(runtime_array, spv::DecorationArrayStride, 4);
    const spv::Id type = b.makeStructType({runtime_array}, type_name);
    b.addMemberName(type, 0, member_name);
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addMemberDecoration(type, 0, spv::DecorationRestrict);
    if (coherent) b.addMemberDecoration(type, 0, spv::DecorationCoherent);
    if (!writable) b.addMemberDecoration(type, 0, spv::DecorationNonWritable);
    b.addDecoration(type, storage_buffer ? spv::DecorationBlock : spv::DecorationBufferBlock);
    return type;
  };
  // The block is marked NonWritable unless this shader can really export. Vulkan demands that
  // decoration for storage buffers in the vertex and fragment stages when the matching store
  // feature is not enabled.
  const spv::Id shared_type =
      make_buffer_block("XeSharedMemory", "shared_memory", ShaderMayWriteMemory(), false);
  shared_memory_block_count_ = 1;
  // The blocks together cover 512 MiB. A limit of 512 MiB or more gives one block, 256 MiB or more
  // gives two, and anything lower gives four of 128 MiB, the smallest range Vulkan guarantees. A
  // limit of 0x18000000 (384 MiB), for example, yields two.
  if (features_.storage_buffer_limit < 0x20000000u) {
    shared_memory_block_count_ = features_.storage_buffer_limit < 0x10000000u ? 4 : 2;
  }
  const spv::Id shared_variable_type =
      shared_memory_block_count_ > 1
          ? b.makeArrayType(shared_type, Uint(shared_memory_block_count_), 0)
          : shared_type;
  buffers_shared_memory_ = b.createVariable(spv::NoPrecision, shared_memory_storage_class_,
                                            shared_variable_type, "xe_shared_memory");
  b.addDecoration(buffers_shared_memory_, spv::DecorationDescriptorSet,
                  int(kDescriptorSetSharedMemory));
  b.addDecoration(buffers_shared_memory_, spv::DecorationBinding, int(kBindingSharedMemory));
  if (interface) AddInterface(buffers_shared_memory_);
}

void SpirvShaderTranslator::DeclareVertexInterface() {
  SpirvBuilder& b = *builder_;
  const HostVertexShaderType type = host_vertex_shader_type();
  const uint64_t m = modification();
  // A compute export has no rasteriser behind it, so it takes just the invocation id and returns
  // before any output is declared. That leaves output_per_vertex_ at 0.
  if (type == HostVertexShaderType::MemExportCompute) {
    input_global_invocation_id_ = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                                   type_uint_[2], "gl_GlobalInvocationID");
    b.addDecoration(input_global_invocation_id_, spv::DecorationBuiltIn,
                    int(spv::BuiltInGlobalInvocationId));
    AddInterface(input_global_invocation_id_);
    return;
  }
  // Tessellated shaders get no vertex index. They work from the patch's primitive id, the
  // tessellation coordinate and the control point indices, which arrive once per patch at location
  // 0.
  if (IsTessellation()) {
    input_primitive_id_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_[0], "gl_PrimitiveID");
    b.addDecoration(input_primitive_id_, spv::DecorationBuiltIn, int(spv::BuiltInPrimitiveId));
    AddInterface(input_primitive_id_);
    input_tess_coord_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float_[2], "gl_TessCoord");
    b.addDecoration(input_tess_coord_, spv::DecorationBuiltIn, int(spv::BuiltInTessCoord));
    AddInterface(input_tess_coord_);
    input_patch_control_point_indices_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float_[3],
                         "xe_in_patch_control_point_indices");
    b.addDecoration(input_patch_control_point_indices_, spv::DecorationLocation, 0);
    b.addDecoration(input_patch_control_point_indices_, spv::DecorationPatch);
    AddInterface(input_patch_control_point_indices_);
  } else {
    input_vertex_index_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_[0], "gl_VertexIndex");
    b.addDecoration(input_vertex_index_, spv::DecorationBuiltIn, int(spv::BuiltInVertexIndex));
    AddInterface(input_vertex_index_);
  }

  // Locations are packed, not equal to the interpolator number: a mask of 0b1011 puts
  // interpolators 0, 1 and 3 at locations 0, 1 and 2. DeclarePixelInterface counts the same way,
  // so both stages need the same mask for the values to meet.
  int location = 0;
  const uint32_t mask = InterpolatorMask();
  for (uint32_t n = 0; n < 16; ++n) {
    if (!(mask >> n & 1)) continue;
    const spv::Id variable =
        b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float_[3],
                         fmt::format("xe_out_interpolator_{}", n).c_str());
    b.addDecoration(variable, spv::DecorationLocation, location++);
    b.addDecoration(variable, spv::DecorationInvariant);
    output_interpolators_[n] = variable;
    AddInterface(variable);
  }
  // The extra point output takes the location after the last interpolator. Points expanded to
  // strips send two coordinates there, which is where the pixel shader looks for them; other types
  // send the size as a scalar.
  if (m >> 16 & 1) {
    const bool points = type == HostVertexShaderType::PointsAsStrip;
    const spv::Id variable = b.createVariable(
        spv::NoPrecision, spv::StorageClassOutput, points ? type_float_[1] : type_float_[0],
        points ? "xe_out_point_coordinates" : "xe_out_point_size");
    b.addDecoration(variable, spv::DecorationLocation, location++);
    b.addDecoration(variable, spv::DecorationInvariant);
    (points ? output_point_coordinates_ : output_point_size_) = variable;
    AddInterface(variable);
  }

  // Bits 25 to 27 hold the plane count, bit 28 turns the planes into cull distances and bit 29
  // adds one more cull distance for vertex kills. Three planes with only bit 29 set give clip[3]
  // as member 1 and cull[1] as member 2; setting bit 28 as well gives no clip member and cull[4]
  // as member 1.
  const uint32_t planes = uint32_t(m >> 25) & 7;
  const bool plane_cull = m >> 28 & 1;
  const bool kill_cull = m >> 29 & 1;
  const uint32_t clip_count = plane_cull ? 0 : planes;
  const uint32_t cull_count = (plane_cull ? planes : 0) + (kill_cull ? 1 : 0);
  std::vector<spv::Id> members = {type_float_[3]};
  if (clip_count) {
    output_per_vertex_clip_distance_ = int32_t(members.size());
    members.push_back(b.makeArrayType(type_float_[0], Uint(clip_count), 4));
  }
  if (cull_count) {
    output_per_vertex_cull_distance_ = int32_t(members.size());
    members.push_back(b.makeArrayType(type_float_[0], Uint(cull_count), 4));
  }
  const spv::Id per_vertex = b.makeStructType(members, "gl_PerVertex");
  b.addMemberName(per_vertex, 0, "gl_Position");
  b.addMemberDecoration(per_vertex, 0, spv::DecorationBuiltIn, int(spv::BuiltInPosition));
  if (output_per_vertex_clip_distance_ >= 0) {
    b.addMemberName(per_vertex, output_per_vertex_clip_distance_, "gl_ClipDistance");
    b.addMemberDecoration(per_vertex, uint32_t(output_per_vertex_clip_distance_),
                          spv::DecorationBuiltIn, int(spv::BuiltInClipDistance));
  }
  if (output_per_vertex_cull_distance_ >= 0) {
    b.addMemberName(per_vertex, output_per_vertex_cull_distance_, "gl_CullDistance");
    b.addMemberDecoration(per_vertex, uint32_t(output_per_vertex_cull_distance_),
                          spv::DecorationBuiltIn, int(spv::BuiltInCullDistance));
  }
  b.addDecoration(per_vertex, spv::DecorationBlock);
  output_per_vertex_ = b.createVariable(spv::NoPrecision, spv::StorageClassOutput, per_vertex, "");
  b.addDecoration(output_per_vertex_, spv::DecorationInvariant);
  AddInterface(output_per_vertex_);
  // The capabilities are tied to the counts, so a device without clip or cull distance support can
  // still take shaders that use neither.
  if (clip_count) b.addCapability(spv::CapabilityClipDistance);
  if (cull_count) b.addCapability(spv::CapabilityCullDistance);
}

void SpirvShaderTranslator::DeclarePixelInterface() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  const uint64_t m = modification();
  const uint32_t mode = DepthStencilMode();
  const bool interlock = settings_.edram_interlock;
  const bool may_write_memory = ShaderMayWriteMemory();

  // With the interlock the shader does its own depth, stencil and blending work on this buffer.
  // Coherent makes writes from one invocation visible to the next one that enters the ordered
  // section. The extension is requested under the same condition as the interlock capability in
  // FinishTranslation.
  if (interlock) {
    if (!omit_interlock_) b.addExtension("SPV_EXT_fragment_shader_interlock");
    const spv::Id runtime_array = b.makeRuntimeArray(type_uint_[0]);
    b.addDecoration(runtime_array, spv::DecorationArrayStride, 4);
    const spv::Id type = b.makeStructType({runtime_array}, "XeEdram");
    b.addMemberName(type, 0, "edram");
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addMemberDecoration(type, 0, spv::DecorationCoherent);
    b.addMemberDecoration(type, 0, spv::DecorationRestrict);
    const bool storage_buffer = features_.module_version >= 0x10300;
    b.addDecoration(type, storage_buffer ? spv::DecorationBlock : spv::DecorationBufferBlock);
    buffer_edram_ =
        b.createVariable(spv::NoPrecision,
                         storage_buffer ? spv::StorageClassStorageBuffer : spv::StorageClassUniform,
                         type, "xe_edram");
    b.addDecoration(buffer_edram_, spv::DecorationDescriptorSet, int(kDescriptorSetSharedMemory));
    b.addDecoration(buffer_edram_, spv::DecorationBinding, int(kBindingEdram));
    if (features_.module_version >= 0x10400) AddInterface(buffer_edram_);
  }

  bool param_gen = false;
  if (!depth_only_) {
    int location = 0;
    const uint32_t mask = InterpolatorMask();
    // The centroid mask in bits 16 to 31 is indexed by interpolator number, not by the packed
    // location.
    const uint32_t centroid = uint32_t(m >> 16) & 0xFFFF;
    for (uint32_t n = 0; n < 16; ++n) {
      if (!(mask >> n & 1)) continue;
      const spv::Id variable =
          b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float_[3],
                           fmt::format("xe_in_interpolator_{}", n).c_str());
      b.addDecoration(variable, spv::DecorationLocation, location++);
      if (centroid >> n & 1) b.addDecoration(variable, spv::DecorationCentroid);
      input_interpolators_[n] = variable;
      AddInterface(variable);
    }
    // Bit 40 asks for generated parameters and bits 41 to 44 name the register that receives them.
    // A target at or beyond the register count is dropped, as it would lie outside the register
    // array.
    param_gen = (m >> 40 & 1) && (uint32_t(m >> 41) & 0xF) < register_count();
    if (param_gen && (m >> 45 & 1)) {
      input_point_coordinates_ = b.createVariable(spv::NoPrecision, spv::StorageClassInput,
                                                  type_float_[1], "xe_in_point_coordinates");
      b.addDecoration(input_point_coordinates_, spv::DecorationLocation, location++);
      AddInterface(input_point_coordinates_);
    }
  }

  // Computed once here, because alpha handling below depends on it: with early tests the coverage
  // can no longer be changed by the shader in time for depth and stencil.
  const bool early_tests = EarlyFragmentTestsCondition();
  const bool alpha_capable =
      (shader.color_targets_written() & 1) && !depth_only_ && (interlock || !early_tests);
  // In modes 2 and 3 the shader has to produce the depth itself from the fragment position. When
  // the guest shader writes depth, there is no rasterised value to convert.
  const bool converts_depth = (mode == 2 || mode == 3) && !shader.depth_written();
  const bool scaled = settings_.resolution_scale_x > 1 || settings_.resolution_scale_y > 1;
  // The fragment position is requested only if something needs it: buffer addressing, generated
  // parameters, alpha to coverage, depth conversion, or exports under resolution scaling.
  if (interlock || param_gen || alpha_capable || converts_depth || (may_write_memory && scaled)) {
    input_frag_coord_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_float_[3], "gl_FragCoord");
    b.addDecoration(input_frag_coord_, spv::DecorationBuiltIn, int(spv::BuiltInFragCoord));
    AddInterface(input_frag_coord_);
  }
  // Facing is wanted by the interlock path and by generated parameters for primitives other than
  // points; for points, bit 45 selects the coordinates instead.
  if (interlock || (param_gen && !(m >> 45 & 1))) {
    input_front_facing_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_bool_[0], "gl_FrontFacing");
    b.addDecoration(input_front_facing_, spv::DecorationBuiltIn, int(spv::BuiltInFrontFacing));
    AddInterface(input_front_facing_);
  }
  if (interlock || converts_depth || (alpha_capable && features_.sample_mask_export)) {
    b.addCapability(spv::CapabilitySampleRateShading);
    sample_rate_shading_ = true;
  }
  // Reading the sample id makes the fragment shader run once per sample, so the converted depth is
  // worked out for each sample separately. SPIR-V permits this built-in only together with the
  // capability added above.
  if (!interlock && converts_depth) {
    input_sample_id_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, type_int_[0], "gl_SampleID");
    // Vulkan requires integer fragment inputs to be flat, built-ins included.
    b.addDecoration(input_sample_id_, spv::DecorationFlat);
    b.addDecoration(input_sample_id_, spv::DecorationBuiltIn, int(spv::BuiltInSampleId));
    AddInterface(input_sample_id_);
  }
  // The sample mask built-ins must be arrays of 32-bit integers. One element covers up to 32
  // samples.
  const spv::Id int_array_1 = b.makeArrayType(type_int_[0], Uint(1), 0);
  if (interlock) {
    input_sample_mask_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassInput, int_array_1, "gl_SampleMaskIn");
    b.addDecoration(input_sample_mask_, spv::DecorationFlat);
    b.addDecoration(input_sample_mask_, spv::DecorationBuiltIn, int(spv::BuiltInSampleMask));
    AddInterface(input_sample_mask_);
    // The interlock path stops here because its results go into the buffer rather than to
    // attachments. The output ids therefore stay 0, which also keeps the depth execution modes
    // off.
    return;
  }
  if (!depth_only_) {
    // Unlike interpolators, colour outputs keep the target number as their location: a shader that
    // writes only target 2 uses location 2.
    for (uint32_t n = 0; n < 4; ++n) {
      if (!(shader.color_targets_written() >> n & 1)) continue;
      const spv::Id variable =
          b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float_[3],
                           fmt::format("xe_out_fragment_data_{}", n).c_str());
      b.addDecoration(variable, spv::DecorationLocation, int(n));
      b.addDecoration(variable, spv::DecorationInvariant);
      output_fragment_data_[n] = variable;
      AddInterface(variable);
    }
  }
  if (mode == 2 || mode == 3 || shader.depth_written()) {
    output_fragment_depth_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassOutput, type_float_[0], "gl_FragDepth");
    b.addDecoration(output_fragment_depth_, spv::DecorationBuiltIn, int(spv::BuiltInFragDepth));
    AddInterface(output_fragment_depth_);
  }
  // The input side of the sample mask belongs to the interlock path and this output side to the
  // attachment path, so a module contains at most one of the two.
  if (alpha_capable && features_.sample_mask_export) {
    output_sample_mask_ =
        b.createVariable(spv::NoPrecision, spv::StorageClassOutput, int_array_1, "gl_SampleMask");
    b.addDecoration(output_sample_mask_, spv::DecorationBuiltIn, int(spv::BuiltInSampleMask));
    AddInterface(output_sample_mask_);
  }
}

// Declares the function-local state that stands in for guest registers and flags. It runs after
// main has been created, since these variables belong to that function. An initial value of 0
// means no initialiser, which leaves the contents undefined until the first write.
void SpirvShaderTranslator::DeclareFunctionVariables() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  auto local = [&](spv::Id type, const std::string& name, spv::Id initial) {
    return b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type, name.c_str(),
                            initial);
  };
  var_predicate_ = local(type_bool_[0], "xe_var_predicate", b.makeBoolConstant(false));
  var_loop_count_ = local(type_uint_[3], "xe_var_loop_count", const_uint4_0_);
  var_address_register_ = local(type_int_[0], "xe_var_address_register", const_int_0_);
  var_loop_address_ = local(type_int_[3], "xe_var_loop_address", const_int4_0_);
  var_previous_scalar_ = local(type_float_[0], "xe_var_previous_scalar", const_float_0_[0]);
  var_vfetch_address_ = local(type_int_[0], "xe_var_vfetch_address", const_int_0_);
  var_tfetch_lod_ = local(type_float_[0], "xe_var_tfetch_lod", const_float_0_[0]);
  var_tfetch_gradients_h_ = local(type_float_[2], "xe_var_tfetch_gradients_h", const_float_0_[2]);
  var_tfetch_gradients_v_ = local(type_float_[2], "xe_var_tfetch_gradients_v", const_float_0_[2]);
  // A shader without registers gets no array, because a zero-length one is not valid.
  if (register_count()) {
    var_registers_ =
        local(b.makeArrayType(type_float_[3], Uint(register_count()), 0), "xe_var_registers", 0);
  }
  // Rectangle-list expansion (host type 10) keeps its per-guest-vertex outputs here.
  if (is_vertex_shader() && host_vertex_shader_type() == HostVertexShaderType::RectanglesAsStrip) {
    var_rectangle_guest_vertex_index_ =
        local(type_uint_[0], "xe_var_rectangle_guest_vertex_index", const_uint_0_);
    var_rectangle_per_vertex_ =
        local(b.makeArrayType(type_float_[3], Uint(3), 0), "xe_var_rectangle_per_vertex", 0);
    // The counts are decoded exactly as in DeclareVertexInterface and must stay in step with it.
    // Each distance gets its own array of three floats, one per guest vertex, so three clip planes
    // make three such arrays.
    const uint64_t m = modification();
    const uint32_t planes = uint32_t(m >> 25) & 7;
    const bool plane_cull = m >> 28 & 1;
    const uint32_t clip_count = plane_cull ? 0 : planes;
    const uint32_t cull_count = (plane_cull ? planes : 0) + ((m >> 29 & 1) ? 1 : 0);
    const spv::Id float_array_3 = b.makeArrayType(type_float_[0], Uint(3), 0);
    for (uint32_t i = 0; i < clip_count; ++i) {
      var_rectangle_clip_distances_.push_back(
          local(float_array_3, fmt::format("xe_var_rectangle_clip_distance_{}", i), 0));
    }
    for (uint32_t i = 0; i < cull_count; ++i) {
      var_rectangle_cull_distances_.push_back(
          local(float_array_3, fmt::format("xe_var_rectangle_cull_distance_{}", i), 0));
    }
    const spv::Id float4_array_3 = b.makeArrayType(type_float_[3], Uint(3), 0);
    for (uint32_t n = 0; n < 16; ++n) {
      if (InterpolatorMask() >> n & 1) {
        var_rectangle_interpolators_[n] =
            local(float4_array_3, fmt::format("xe_var_rectangle_interpolator_{}", n), 0);
      }
    }
  }
  // Exported data is collected in locals, one for each of the five data registers the shader
  // writes. The written mask starts at 0 so that data not written on the path taken can be told
  // apart.
  if (ShaderMayWriteMemory()) {
    var_memexport_address_ = local(type_float_[3], "xe_var_memexport_address", const_float_0_[3]);
    for (uint32_t n = 0; n < 5; ++n) {
      if (shader.export_data_written() >> n & 1) {
        var_memexport_data_[n] =
            local(type_float_[3], fmt::format("xe_var_memexport_data_{}", n), const_float_0_[3]);
      }
    }
    var_memexport_data_written_ =
        local(type_uint_[0], "xe_var_memexport_data_written", const_uint_0_);
  }
  // Bits 0 and 2 of the written outputs create this variable; bit 1 alone does not. The first
  // component starts at -1 and the others at 0, and these values remain on paths that skip the
  // write.
  if (is_vertex_shader() && (shader.point_outputs_written() & 0b101)) {
    var_point_size_edge_flag_kill_vertex_ =
        local(type_float_[2], "xe_var_point_size_edge_flag_kill_vertex",
              b.makeCompositeConstant(type_float_[2], {Float(-1.0f), Float(0.0f), Float(0.0f)}));
  }
  if (is_pixel_shader() && shader.uses_kill() && !features_.demote_to_helper) {
    var_kill_pixel_ = local(type_bool_[0], "xe_var_kill_pixel", b.makeBoolConstant(false));
  }
  // No attachment outputs exist on the interlock path, so colour and depth are held in locals. The
  // mask of written colours starts at 0 because control flow may skip an export at run time.
  if (is_pixel_shader() && settings_.edram_interlock) {
    if (shader.depth_written()) {
      var_fragment_depth_ = local(type_float_[0], "xe_var_fragment_depth", const_float_0_[0]);
    }
    for (uint32_t n = 0; n < 4; ++n) {
      if (shader.color_targets_written() >> n & 1) {
        var_fragment_data_[n] =
            local(type_float_[3], fmt::format("xe_var_fragment_data_{}", n), const_float_0_[3]);
      }
    }
    if (shader.color_targets_written()) {
      var_fsi_color_written_ = local(type_uint_[0], "xe_var_fsi_color_written", const_uint_0_);
    }
  }
}

// Wraps the guest code in a loop around a switch on a program counter, since SPIR-V allows only
// structured control flow: a guest jump becomes a new counter value and a trip through the
// continue block. Shaders without labels get the loop but no switch.
void SpirvShaderTranslator::OpenMainLoop() {
  SpirvBuilder& b = *builder_;
  // Expanded rectangles run their completion in the exit block, inside the loop: a shader end
  // inside a conditional reaches it only as a break from the switch, so they always get one.
  const bool rectangles =
      is_vertex_shader() && host_vertex_shader_type() == HostVertexShaderType::RectanglesAsStrip;
  const bool has_labels = !current_shader().labels().empty() || rectangles;
  // Remembered before branching away, because the counter phi in the loop header must name the
  // block control comes from.
  spv::Block* entry = b.getBuildPoint();
  main_loop_header_ = &b.AddBlock();
  spv::Block& body = b.AddBlock();
  // The blocks are made now so that branches can target them, but join the function only in
  // FinishTranslation, after the guest code, which keeps the block order valid. The raw pointers
  // stay usable once ownership of the blocks has moved.
  main_loop_continue_ = b.MakeBlock(*function_main_);
  main_loop_continue_ref_ = main_loop_continue_.get();
  main_loop_exit_ = b.MakeBlock(*function_main_);
  main_loop_exit_ref_ = main_loop_exit_.get();
  spv::Block* declared_merge = main_loop_exit_ref_;
  // For rectangles the exit block stays inside the loop, as it may go round again for the next
  // guest vertex. A separate merge block is therefore declared as the place where the loop really
  // ends.
  if (rectangles) {
    main_loop_merge_ = b.MakeBlock(*function_main_);
    declared_merge = main_loop_merge_.get();
  }
  b.createBranch(main_loop_header_);

  b.setBuildPoint(main_loop_header_);
  if (has_labels) {
    // Both ids are reserved up front, since the phi needs the next counter value before the
    // continue block that defines it exists. The counter is 0 on the first pass and main_pc_next_
    // on later ones.
    main_pc_ = b.getUniqueId();
    main_pc_next_ = b.getUniqueId();
    auto phi = std::make_unique<spv::Instruction>(main_pc_, type_int_[0], spv::OpPhi);
    phi->addIdOperand(const_int_0_);
    phi->addIdOperand(entry->getId());
    phi->addIdOperand(main_pc_next_);
    phi->addIdOperand(main_loop_continue_ref_->getId());
    main_loop_header_->addInstruction(std::move(phi));
  }
  // The order is fixed by SPIR-V: phis open a block, and the merge instruction comes directly
  // before the final branch.
  b.createLoopMerge(declared_merge, main_loop_continue_ref_, spv::LoopControlDontUnrollMask, {});
  b.createBranch(&body);

  b.setBuildPoint(&body);
  if (has_labels) {
    main_switch_header_ = &body;
    main_switch_merge_ = b.MakeBlock(*function_main_);
    main_switch_merge_ref_ = main_switch_merge_.get();
    b.createSelectionMerge(main_switch_merge_ref_, spv::SelectionControlDontFlattenMask);
    // The switch is held back rather than emitted, so that more cases can be added while guest
    // code is translated. Because it bypasses the builder, predecessors are registered by hand.
    // Its default target is the merge block, so a counter with no matching case, such as -1,
    // leaves the guest code. Case 0 is the start of the shader.
    main_switch_op_ = std::make_unique<spv::Instruction>(spv::OpSwitch);
    main_switch_op_->addIdOperand(main_pc_);
    main_switch_op_->addIdOperand(main_switch_merge_ref_->getId());
    main_switch_merge_ref_->addPredecessor(main_switch_header_);
    spv::Block& case_0 = b.AddBlock();
    main_switch_op_->addImmediateOperand(0);
    main_switch_op_->addIdOperand(case_0.getId());
    case_0.addPredecessor(main_switch_header_);
    b.setBuildPoint(&case_0);
  }
}

// ---------------------------------------------------------------------------------------------
// Translation

void SpirvShaderTranslator::DropUnemittedProgramCounterPairs() {
  // The module holds only the blocks its entry reaches (through branches, merges and continue
  // targets): a jump or loop in code after the shader's end stays out of it, and its pair would
  // name a block that is never defined.
  std::unordered_set<spv::Id> emitted;
  // This walk is meaningful only once all branches into the continue block exist, so it has to run
  // after the guest code and the rectangle completion and before the phi is built.
  spv::inReadableOrder(
      function_main_->getEntryBlock(),
      [&](spv::Block* block, spv::ReachReason, spv::Block*) { emitted.insert(block->getId()); });
  std::erase_if(main_pc_pairs_, [&](const std::pair<spv::Id, spv::Id>& pair) {
    return !emitted.contains(pair.second);
  });
}

void SpirvShaderTranslator::BeginTranslation() {
  builder_ = std::make_unique<SpirvBuilder>(features_.module_version, 0xFFFF0001u);
  SpirvBuilder& b = *builder_;
  // The Tessellation capability implies Shader, so one of the two is enough.
  b.addCapability(IsTessellation() ? spv::CapabilityTessellation : spv::CapabilityShader);
  // The float control modes became core in SPIR-V 1.4; older modules must name the extension if
  // any of the three is used.
  if (features_.module_version < 0x10400 &&
      (features_.keep_signed_zero_inf_nan || features_.flush_denormals ||
       features_.round_to_nearest_even)) {
    b.addExtension("SPV_KHR_float_controls");
  }
  glsl_std_450_ = b.import("GLSL.std.450");
  b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
  b.setSource(spv::SourceLanguageUnknown, 0);

  // Order matters: later declarations use the cached types and constants, and interface variables
  // are module-level, so they come before main. A depth-only shader skips the guest constants and
  // shared memory.
  MakeCommonTypesAndConstants();
  DeclareSystemConstants();
  if (!depth_only_) DeclareConstantsAndSharedMemory();
  if (is_vertex_shader()) {
    DeclareVertexInterface();
  } else {
    DeclarePixelInterface();
  }

  function_main_ = b.makeEntryPoint("main");
  // Loaded once in the entry block, which dominates the whole function, so the value can be reused
  // anywhere in it.
  system_flags_ = LoadSystemConstant(0);
  if (!depth_only_) DeclareFunctionVariables();

  // The prologue is emitted ahead of the loop, so it runs once per invocation and is not repeated
  // by guest jumps.
  if (is_pixel_shader()) {
    EmitPixelPrologue();
  } else {
    EmitVertexPrologue();
  }

  if (!depth_only_) OpenMainLoop();
}

std::vector<uint8_t> SpirvShaderTranslator::FinishTranslation() {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  if (!depth_only_) {
    CloseAllConditionals();
    // Guest code that does not end in its own terminator falls through to the end here. With a
    // switch the way out leads through its merge block, without one straight to the exit block.
    if (!b.IsTerminated()) {
      b.createBranch(main_switch_header_ ? main_switch_merge_ref_ : main_loop_exit_ref_);
    }
    if (main_switch_header_) {
      // All cases are known now, so the switch can finally terminate the header block.
      main_switch_header_->addInstruction(std::move(main_switch_op_));
      b.setBuildPoint(&b.AdoptBlock(std::move(main_switch_merge_)));
      b.createBranch(main_loop_exit_ref_);
    }
    if (main_loop_merge_) {
      // Expanded rectangle lists: the completion in the exit block may restart the guest code
      // for the next guest vertex through the continue block, so it comes first.
      b.setBuildPoint(&b.AdoptBlock(std::move(main_loop_exit_)));
      // The completion has to terminate the exit block itself, because the build point moves to
      // the continue block right after it.
      EmitRectangleCompletion();
    }
    b.setBuildPoint(&b.AdoptBlock(std::move(main_loop_continue_)));
    if (main_switch_header_) {
      DropUnemittedProgramCounterPairs();
      // With no jump left, nothing enters the continue block, yet the header phi still names
      // main_pc_next_, so it must be defined. A phi without pairs cannot serve, hence a copy of
      // -1, a value that matches no case.
      if (main_pc_pairs_.empty()) {
        auto copy =
            std::make_unique<spv::Instruction>(main_pc_next_, type_int_[0], spv::OpCopyObject);
        copy->addIdOperand(Int(-1));
        b.getBuildPoint()->addInstruction(std::move(copy));
      } else {
        // One pair per jump: the counter value and the block it comes from. A phi has to list
        // exactly the predecessors of its block.
        auto phi = std::make_unique<spv::Instruction>(main_pc_next_, type_int_[0], spv::OpPhi);
        for (const auto& [value, block] : main_pc_pairs_) {
          phi->addIdOperand(value);
          phi->addIdOperand(block);
        }
        b.getBuildPoint()->addInstruction(std::move(phi));
      }
    }
    b.createBranch(main_loop_header_);
    if (main_loop_merge_) {
      b.setBuildPoint(&b.AdoptBlock(std::move(main_loop_merge_)));
    } else {
      b.setBuildPoint(&b.AdoptBlock(std::move(main_loop_exit_)));
    }
    // The build point is now behind the loop, where all regular ends of the shader meet, so
    // exports still pending are written from one place.
    ExportToMemory(uint8_t(shader.export_data_at_end()));
  }
  // Compute exports have no stage outputs to write, and expanded rectangles have already produced
  // theirs in the completion, so neither gets the vertex epilogue.
  if (is_pixel_shader()) {
    EmitPixelEpilogue();
  } else if (host_vertex_shader_type() != HostVertexShaderType::MemExportCompute &&
             host_vertex_shader_type() != HostVertexShaderType::RectanglesAsStrip) {
    EmitVertexEpilogue();
  }
  b.makeReturn(true);

  // Execution model and modes.
  spv::ExecutionModel model = spv::ExecutionModelVertex;
  if (is_pixel_shader()) {
    model = spv::ExecutionModelFragment;
    b.addExecutionMode(function_main_, spv::ExecutionModeOriginUpperLeft);
    if (output_fragment_depth_) {
      b.addExecutionMode(function_main_, spv::ExecutionModeDepthReplacing);
      // DepthLess promises that the written depth does not exceed the rasterised one, which lets
      // the driver keep rejecting fragments early. Mode 3 and guest-written depth carry no such
      // promise.
      if (!shader.depth_written() && DepthStencilMode() == 2) {
        b.addExecutionMode(function_main_, spv::ExecutionModeDepthLess);
      }
    }
    if (EarlyFragmentTestsCondition()) {
      b.addExecutionMode(function_main_, spv::ExecutionModeEarlyFragmentTests);
    }
    // Both modes are ordered, so overlapping fragments enter in primitive order. Sample interlock
    // is preferred, as it makes only fragments that share a covered sample wait for each other,
    // not all those in the same pixel.
    if (settings_.edram_interlock && !omit_interlock_) {
      if (features_.sample_interlock) {
        b.addCapability(spv::CapabilityFragmentShaderSampleInterlockEXT);
        b.addExecutionMode(function_main_, spv::ExecutionModeSampleInterlockOrderedEXT);
      } else {
        b.addCapability(spv::CapabilityFragmentShaderPixelInterlockEXT);
        b.addExecutionMode(function_main_, spv::ExecutionModePixelInterlockOrderedEXT);
      }
    }
  } else if (IsMemExportCompute()) {
    model = spv::ExecutionModelGLCompute;
    // A group size of one makes each invocation its own group, so the global invocation id counts
    // them without gaps.
    b.addExecutionMode(function_main_, spv::ExecutionModeLocalSize, 1, 1, 1);
  } else if (IsTessellation()) {
    model = spv::ExecutionModelTessellationEvaluation;
    const uint32_t type = uint32_t(host_vertex_shader_type());
    b.addExecutionMode(function_main_, type <= 2   ? spv::ExecutionModeIsolines
                                       : type <= 4 ? spv::ExecutionModeTriangles
                                                   : spv::ExecutionModeQuads);
    // Bits 36 and 37 select the spacing: 0 means equal, any other value fractional even.
    b.addExecutionMode(function_main_, (modification() >> 36 & 3) == 0
                                           ? spv::ExecutionModeSpacingEqual
                                           : spv::ExecutionModeSpacingFractionalEven);
    b.addExecutionMode(function_main_, spv::ExecutionModeVertexOrderCw);
  }
  // The three float control modes apply to 32-bit floats only, and each needs its capability next
  // to the execution mode.
  if (features_.flush_denormals) {
    b.addCapability(spv::CapabilityDenormFlushToZero);
    b.addExecutionMode(function_main_, spv::ExecutionModeDenormFlushToZero, 32);
  }
  if (features_.keep_signed_zero_inf_nan) {
    b.addCapability(spv::CapabilitySignedZeroInfNanPreserve);
    b.addExecutionMode(function_main_, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
  }
  if (features_.round_to_nearest_even) {
    b.addCapability(spv::CapabilityRoundingModeRTE);
    b.addExecutionMode(function_main_, spv::ExecutionModeRoundingModeRTE, 32);
  }

  spv::Instruction* entry = b.addEntryPoint(model, function_main_, "main");
  for (spv::Id id : main_interface_) entry->addIdOperand(id);

  if (!depth_only_) {
    const uint32_t first = uint32_t(texture_bindings_.size());
    // Samplers are numbered after the textures, which works only here because the texture count
    // may grow until translation ends. With three textures the first sampler gets binding 3.
    for (size_t i = 0; i < sampler_bindings_.size(); ++i) {
      b.addDecoration(sampler_bindings_[i].variable, spv::DecorationBinding, int(first + i));
    }
  }

  // Decorations that name ids from unreachable blocks would refer to ids the module does not
  // define, so they are removed before dumping.
  b.DropDecorationsOfUnemittedBlocks(*function_main_);
  std::vector<unsigned int> words;
  b.dump(words);
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    // Bytes are written lowest first whatever the host's byte order: the SPIR-V magic word
    // 0x07230203 becomes 03 02 23 07.
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(words[i] >> (8 * k));
  }
  return bytes;
}

void SpirvShaderTranslator::RecordTranslation() {
  Shader::Translation& translation = current_translation();
  if (!translation.is_valid()) return;
  auto* shader = dynamic_cast<SpirvShader*>(&translation.shader());
  if (!shader) return;
  // The exchange tests and sets in one step, so of several translations of a shader just the first
  // stores its bindings and the rest return.
  if (shader->bindings_recorded().exchange(1) == 1) return;
  std::vector<uint32_t> texture_words;
  std::vector<uint32_t> sampler_words;
  uint32_t used = 0;
  // The fetch constant takes bits 0 to 4, the dimension bits 5 and 6, and the sign flag bit 7.
  // Fetch constant 3 with dimension 1 and signed gives 3 + 32 + 128 = 0xA3, and sets bit 3 in the
  // usage mask. The mask tracks textures, not samplers.
  for (const TextureBinding& t : texture_bindings_) {
    texture_words.push_back((t.fetch_constant & 31) | (t.dimension & 3) << 5 |
                            uint32_t(t.is_signed) << 7);
    used |= 1u << (t.fetch_constant & 31);
  }
  // Samplers use bits 0 to 4 for the fetch constant, two bits each for the mag, min and mip
  // filters, and bits 11 to 13 for anisotropy. Fetch constant 2, mag 1, min 1, mip 0 and aniso 3
  // pack to 0x18A2.
  for (const SamplerBinding& s : sampler_bindings_) {
    sampler_words.push_back((s.fetch_constant & 31) | (s.mag_filter & 3) << 5 |
                            (s.min_filter & 3) << 7 | (s.mip_filter & 3) << 9 |
                            (s.aniso_filter & 7) << 11);
  }
  shader->SetBindingWords(std::move(texture_words), std::move(sampler_words), used);
}

// Translates an empty pixel shader, so that only the system constants, the pixel interface and the
// epilogue remain. The flag must be set before translation starts, because BeginTranslation reads
// it, and cleared afterwards so that the next regular shader gets its full declarations.
std::vector<uint8_t> SpirvShaderTranslator::MakeDepthOnlyPixelShader(uint32_t depth_stencil_mode) {
  depth_only_ = true;
  SpirvShader shader(ShaderType::Pixel, 0, nullptr, 0, false);
  rex::string::StringBuffer buffer;
  shader.AnalyzeUcode(buffer);
  // The depth mode goes into bits 46 to 48, above the fields for generated parameters. The
  // register count is 0, as there is no guest code.
  const uint64_t modification = DefaultPixelModification(0) | uint64_t(depth_stencil_mode & 7)
                                                                  << 46;
  Shader::Translation* translation = shader.GetOrCreateTranslation(modification);
  TranslateAnalyzedShader(*translation);
  depth_only_ = false;
  // The binary is returned by value, because the shader that holds the translation is a local
  // object.
  return translation->translated_binary();
}

}  // namespace rex::graphics
