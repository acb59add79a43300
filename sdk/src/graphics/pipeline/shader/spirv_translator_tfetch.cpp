// Texture fetch of the SPIR-V translator: the texture and sampler binding lists, the register
// LOD and gradient settings, screen-space gradients, filter weights, LOD queries and texture
// samples with the per-component choice between the unsigned and the signed view, swizzles,
// sign conversions and the exponent adjust.

#include <glslang/SPIRV/GLSL.std.450.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <tuple>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

// Translates guest texture instructions into SPIR-V sampling code. Settings instructions only
// store a LOD or gradients in variables, which later fetches read. A real fetch finds or adds its
// bindings, converts coordinates to what the host image expects, samples the unsigned and signed
// views as needed, then converts each component by its sign mode. Many properties, such as volume
// against stacked layers, are known only when the shader runs, so both variants are emitted behind
// branches. Ids cached across such branches must be created before them.
uint32_t SpirvShaderTranslator::AddSamplerBinding(uint32_t fetch_constant, uint32_t mag,
                                                  uint32_t min, uint32_t mip, uint32_t aniso) {
  // Values above 4, apart from 7, collapse to 5, so fetches that differ only there share one
  // binding. The name suffix for 5 is _a16, from 1 << 4.
  if (aniso > 4 && aniso != 7) aniso = 5;
  for (size_t i = 0; i < sampler_bindings_.size(); ++i) {
    const SamplerBinding& s = sampler_bindings_[i];
    if (s.fetch_constant == fetch_constant && s.mag_filter == mag && s.min_filter == min &&
        s.mip_filter == mip && s.aniso_filter == aniso) {
      return uint32_t(i);
    }
  }
  SpirvBuilder& b = *builder_;
  static constexpr char kLetters[] = "plbf";
  std::string name = fmt::format("xe_sampler{}_{}{}{}", fetch_constant, kLetters[mag & 3],
                                 kLetters[min & 3], kLetters[mip & 3]);
  if (aniso != 7) name += aniso ? fmt::format("_a{}", 1u << (aniso - 1)) : "_a0";
  SamplerBinding binding;
  binding.fetch_constant = fetch_constant;
  binding.mag_filter = mag;
  binding.min_filter = min;
  binding.mip_filter = mip;
  binding.aniso_filter = aniso;
  binding.variable = b.createVariable(spv::NoPrecision, spv::StorageClassUniformConstant,
                                      b.makeSamplerType(), name.c_str());
  b.addDecoration(binding.variable, spv::DecorationDescriptorSet, is_pixel_shader() ? 3 : 2);
  // From SPIR-V 1.4 on, the entry point must list the global variables it uses in each storage
  // class, not just inputs and outputs.
  if (features_.module_version >= 0x10400) AddInterface(binding.variable);
  sampler_bindings_.push_back(binding);
  // An index is handed out instead of a reference, because a later push_back may move the
  // elements.
  return uint32_t(sampler_bindings_.size() - 1);
}

// Finds or adds the image for a fetch constant, dimension and signedness. Dimension 0 is folded
// into 1 before the search, so 1D and 2D fetches of the same constant share an image.
uint32_t SpirvShaderTranslator::AddTextureBinding(uint32_t fetch_constant, uint32_t dimension,
                                                  bool is_signed) {
  if (dimension == 0) dimension = 1;
  for (size_t i = 0; i < texture_bindings_.size(); ++i) {
    const TextureBinding& t = texture_bindings_[i];
    if (t.fetch_constant == fetch_constant && t.dimension == dimension &&
        t.is_signed == is_signed) {
      return uint32_t(i);
    }
  }
  SpirvBuilder& b = *builder_;
  const spv::Dim dim = dimension == 2 ? spv::Dim3D : dimension == 3 ? spv::DimCube : spv::Dim2D;
  // Dimension 1 is declared as an arrayed 2D image. Plain 2D fetches therefore pass layer 0 as a
  // third coordinate, and stacked 3D textures use the layers.
  const spv::Id image = b.makeImageType(type_float_[0], dim, false, dimension == 1, false, 1,
                                        spv::ImageFormatUnknown);
  const char* kind = dimension == 2 ? "3d" : dimension == 3 ? "cube" : "2d";
  TextureBinding binding;
  binding.fetch_constant = fetch_constant;
  binding.dimension = dimension;
  binding.is_signed = is_signed;
  binding.variable = b.createVariable(
      spv::NoPrecision, spv::StorageClassUniformConstant, image,
      fmt::format("xe_texture{}_{}_{}", fetch_constant, kind, is_signed ? 's' : 'u').c_str());
  b.addDecoration(binding.variable, spv::DecorationDescriptorSet, is_pixel_shader() ? 3 : 2);
  // The binding number is the element's future position in the list, so it must be read before the
  // push_back below.
  b.addDecoration(binding.variable, spv::DecorationBinding, int(texture_bindings_.size()));
  if (features_.module_version >= 0x10400) AddInterface(binding.variable);
  texture_bindings_.push_back(binding);
  return uint32_t(texture_bindings_.size() - 1);
}

// A fetch constant spans six dwords in an array of four-component vectors. Dword 2 of constant 3
// is d = 20, thus vector 5, component 0.
spv::Id SpirvShaderTranslator::LoadTextureFetchDword(uint32_t fetch_constant, uint32_t dword) {
  const uint32_t d = 6 * fetch_constant + dword;
  return Load(
      builder_->createAccessChain(spv::StorageClassUniform, uniform_fetch_constants_,
                                  {const_int_0_, Int(int32_t(d >> 2)), Int(int32_t(d & 3))}));
}

spv::Id SpirvShaderTranslator::SampleImage(spv::Id image, spv::Id sampler, spv::Id coordinates,
                                           spv::Id lod, spv::Id gradient_x, spv::Id gradient_y) {
  SpirvBuilder& b = *builder_;
  // SPIR-V requires a sampled image to be used in the block that creates it, so it is combined
  // anew for each sample instead of being shared across branches.
  const spv::Id sampled = b.createBinOp(spv::OpSampledImage,
                                        b.makeSampledImageType(b.getTypeId(image)), image, sampler);
  auto op = std::make_unique<spv::Instruction>(b.getUniqueId(), type_float_[3],
                                               spv::OpImageSampleExplicitLod);
  op->addIdOperand(sampled);
  op->addIdOperand(coordinates);
  // A nonzero lod id selects sampling at an explicit level; with 0, both gradient ids must be
  // given.
  if (lod) {
    op->addImmediateOperand(spv::ImageOperandsLodMask);
    op->addIdOperand(lod);
  } else {
    op->addImmediateOperand(spv::ImageOperandsGradMask);
    op->addIdOperand(gradient_x);
    op->addIdOperand(gradient_y);
  }
  const spv::Id result = op->getResultId();
  b.getBuildPoint()->addInstruction(std::move(op));
  return result;
}

// Samples the unsigned and the signed view, each behind its own condition. A view whose condition
// is false costs no sample and yields zeros, which later selection by the same sign modes does not
// pick.
std::pair<spv::Id, spv::Id> SpirvShaderTranslator::SampleTexturePair(
    const TexturePairSample& sample, uint32_t unsigned_binding, uint32_t signed_binding,
    spv::Id sampler, spv::Id unsigned_condition, spv::Id signed_condition) {
  SpirvBuilder& b = *builder_;
  auto one = [&](uint32_t binding, spv::Id condition) {
    // Sampling may sit in a branch because level or gradients are passed explicitly, so no
    // implicit derivatives are needed inside it.
    SpirvBuilder::Conditional taken(condition, spv::SelectionControlDontFlattenMask, b);
    const spv::Id image = Load(texture_bindings_[binding].variable);
    const spv::Id value = SampleImage(image, sampler, sample.coordinates, sample.lod,
                                      sample.gradient_x, sample.gradient_y);
    taken.Finish();
    return taken.MergePhi(value, const_float_0_[3]);
  };
  return {one(unsigned_binding, unsigned_condition), one(signed_binding, signed_condition)};
}

// Returns the level of detail for coordinates from one of two views. The callers pass the unsigned
// binding as the false one and the signed binding as the true one.
spv::Id SpirvShaderTranslator::QueryTexturePairLod(spv::Id coordinates, uint32_t false_binding,
                                                   uint32_t true_binding, spv::Id sampler,
                                                   spv::Id condition) {
  SpirvBuilder& b = *builder_;
  b.addCapability(spv::CapabilityImageQuery);
  auto query = [&](uint32_t binding) {
    const spv::Id image = Load(texture_bindings_[binding].variable);
    const spv::Id sampled = b.createBinOp(
        spv::OpSampledImage, b.makeSampledImageType(b.getTypeId(image)), image, sampler);
    // Component 1 is the level the hardware computed relative to the base level; component 0 would
    // be the mip level it accesses.
    return Extract(b.createBinOp(spv::OpImageQueryLod, type_float_[1], sampled, coordinates), 1);
  };
  SpirvBuilder::Conditional which(condition, spv::SelectionControlDontFlattenMask, b);
  const spv::Id if_true = query(true_binding);
  which.BeginElse();
  const spv::Id if_false = query(false_binding);
  which.Finish();
  return which.MergePhi(if_true, if_false);
}

// Translates one fetch instruction. After the predicate is applied, each way out of a real fetch
// goes through the write lambda, including unsupported operations, whose destination receives
// zeros. Only the three settings instructions return without a register write.
void SpirvShaderTranslator::ProcessTextureFetch(const DecodedTextureFetch& fetch) {
  // The predicate comes first, as it decides which block the instructions below belong to; the
  // block is opened before anything is emitted.
  SetInstructionPredicate(fetch.predicated, fetch.predicate_condition);
  EnsureOpenBlock();
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0], f = type_float_[0], bt = type_bool_[0];
  const DecodedOperand& operand = fetch.operands[0];
  auto read_operand = [&](uint32_t mask) {
    return ApplySourceModifiers(SwizzleOperand(LoadOperandVector(operand), operand, mask), operand,
                                false, false);
  };

  switch (fetch.opcode) {
    case 24:
      // The stored LOD and gradients persist until the next settings instruction or a reset, and
      // are read only by fetches that ask for register values.
      Store(read_operand(0x1), var_tfetch_lod_);
      return;
    case 25:
      Store(read_operand(0x7), var_tfetch_gradients_h_);
      return;
    case 26:
      Store(read_operand(0x7), var_tfetch_gradients_v_);
      return;
    default:
      break;
  }

  const uint32_t opcode = fetch.opcode;
  // Two masks are at work: fetched tells which components to compute, used tells which ones the
  // destination refers to. A component that is used but not fetched stays 0.
  uint32_t fetched = TextureFetchUsedComponents(fetch);
  if (opcode == 19) fetched &= 0x7;
  const uint32_t used = fetch.result.WrittenSelectorMask();
  bool supported = true;
  if (opcode == 16) {
    EmitTranslationError("getBCF is unimplemented", false);
    supported = false;
  } else if (opcode != 1 && opcode != 17 && opcode != 18 && opcode != 19) {
    EmitTranslationError("Unknown texture fetch operation", true);
    supported = false;
  }
  const bool is_pixel = is_pixel_shader();
  // The LOD query relies on derivatives across neighbouring pixels, so it is refused outside pixel
  // shaders and when the instruction supplies gradients itself.
  if (supported && opcode == 17 &&
      (!fetch.use_computed_lod || !is_pixel || fetch.use_register_gradients)) {
    EmitTranslationError("getCompTexLOD used with explicit LOD or gradients - contradicts MSDN",
                         false);
    supported = false;
  }
  std::array<spv::Id, 4> result{const_float_0_[0], const_float_0_[0], const_float_0_[0],
                                const_float_0_[0]};
  auto write = [&] {
    if (!used) return;
    std::vector<spv::Id> parts;
    for (uint32_t i = 0; i < 4; ++i) {
      // Packs the referenced components in order without gaps: a mask of 0b1010 passes y and w as
      // a two-component vector. A single component goes as a scalar, since SPIR-V has no
      // one-component vectors.
      if (used >> i & 1) parts.push_back(result[i]);
    }
    WriteResult(fetch.result,
                parts.size() == 1
                    ? parts[0]
                    : b.createCompositeConstruct(FloatType(uint32_t(parts.size())), parts),
                false);
  };
  if (!supported || !fetched) {
    write();
    return;
  }

  const uint32_t k = fetch.fetch_constant_index();
  const uint32_t dim = uint32_t(fetch.dimension);
  const bool is_3d = dim == 2, is_cube = dim == 3;
  const uint32_t axes = dim == 0 ? 1 : (dim == 2 ? 3 : 2);

  if (opcode == 18) {
    // Outside pixel shaders there are no neighbouring invocations to differentiate against
    // (and derivatives are invalid there): the gradients are 0.
    if (!is_pixel) {
      write();
      return;
    }
    b.addCapability(spv::CapabilityDerivativeControl);
    spv::Id coord_x = 0, coord_y = 0;
    // Results x and y are the screen derivatives of the first coordinate, z and w those of the
    // second, so each coordinate is read only if one of its two results is wanted.
    if (fetched & 0x3) coord_x = read_operand(0x1);
    if (fetched & 0xC) {
      coord_y = Extract(read_operand(0x3), 1);
    }
    if (fetched & 1) result[0] = b.createUnaryOp(spv::OpDPdxCoarse, f, coord_x);
    if (fetched & 2) result[1] = b.createUnaryOp(spv::OpDPdyCoarse, f, coord_x);
    if (fetched & 4) result[2] = b.createUnaryOp(spv::OpDPdxCoarse, f, coord_y);
    if (fetched & 8) result[3] = b.createUnaryOp(spv::OpDPdyCoarse, f, coord_y);
    write();
    return;
  }

  // Computed LOD needs either pixel derivatives or gradients from registers. Where neither exists,
  // the level is explicit and consists of the bias alone.
  const bool gradient_lod = fetch.use_computed_lod && (is_pixel || fetch.use_register_gradients);
  // Bindings.
  spv::Id sampler = 0;
  std::array<uint32_t, 2> pair{}, pair_3d{};
  if (opcode != 19) {
    // Anisotropy needs a footprint from gradients or a query; at an explicit level it is forced to
    // 0, which also lets such fetches share a sampler.
    const uint32_t aniso = opcode == 17 || gradient_lod ? fetch.aniso_filter : 0;
    const uint32_t mip = opcode == 17 ? 1 : fetch.mip_filter;
    sampler =
        Load(sampler_bindings_[AddSamplerBinding(k, fetch.mag_filter, fetch.min_filter, mip, aniso)]
                 .variable);
    const uint32_t kind = is_3d ? 1 : dim;
    pair = {AddTextureBinding(k, kind, false), AddTextureBinding(k, kind, true)};
    // Whether a 3D fetch reads a real volume or stacked 2D layers is decided by the fetch constant
    // at run time, so images of both kinds are bound, each in both signs.
    if (is_3d) pair_3d = {AddTextureBinding(k, 2, false), AddTextureBinding(k, 2, true)};
  }

  // Effective offsets in texels.
  const float instruction_offsets[3] = {fetch.offset_x, fetch.offset_y, fetch.offset_z};
  std::array<float, 3> offsets{};
  if (opcode != 17) {
    for (uint32_t a = 0; a < axes; ++a) {
      // Adds 1.5/1024 of a texel to the instruction's offset. Filter weights also subtract half a
      // texel, as they are measured from texel centres: a zero offset gives -0.49853515625, so
      // position 2.75 becomes about 2.2515 and the weight about 0.2515.
      offsets[a] = instruction_offsets[a] + 0.00146484375f - (opcode == 19 ? 0.5f : 0.0f);
    }
    // The third cube coordinate is a face number and not a texel position, so it takes the plain
    // offset without the small addition.
    if (is_cube) offsets[2] = opcode == 19 ? 0.0f : fetch.offset_z;
  }
  const bool unnormalized = fetch.unnormalized_coordinates;

  // Sizes.
  spv::Id true_3d = 0;
  if (is_3d && (opcode != 19 || !unnormalized)) {
    // A value of 2 in bits 9 and 10 of dword 5 marks a real volume. Weights with unnormalized
    // coordinates need no size, so the test is left out for them.
    true_3d = Bin(spv::OpIEqual, bt,
                  BitFieldExtract(LoadTextureFetchDword(k, 5), Uint(9), Uint(2), false), Uint(2));
  }
  std::array<spv::Id, 3> sizes{};
  spv::Id size_word = 0;
  // Loads each size on first use and caches its id. An id made inside a branch would not be valid
  // after it, so the first call for an axis has to come from straight-line code.
  auto size_of = [&](uint32_t axis) {
    if (sizes[axis]) return sizes[axis];
    if (!size_word) size_word = LoadTextureFetchDword(k, 2);
    auto field = [&](uint32_t offset, uint32_t count) {
      // Sizes are stored minus one: a field of 255 means 256 texels, and the result cannot be 0,
      // which the divisions below rely on.
      return b.createUnaryOp(
          spv::OpConvertUToF, f,
          Bin(spv::OpIAdd, u, BitFieldExtract(size_word, Uint(offset), Uint(count), false),
              Uint(1)));
    };
    spv::Id size;
    if (dim == 0) {
      size = field(0, 24);
    } else if (!is_3d) {
      size = field(axis == 0 ? 0 : 13, 13);
    } else {
      // The size word is packed differently by kind: 13, 13 and 6 bits for stacked layers, 11, 11
      // and 10 bits for a volume. Both readings are computed and the run-time flag chooses.
      const spv::Id stacked = field(axis == 0 ? 0 : axis == 1 ? 13 : 26, axis == 2 ? 6 : 13);
      const spv::Id volume = field(axis == 0 ? 0 : axis == 1 ? 11 : 22, axis == 2 ? 10 : 11);
      size = Select(f, true_3d, volume, stacked);
    }
    sizes[axis] = size;
    return size;
  };

  // Coordinates.
  std::array<spv::Id, 3> coords{const_float_0_[0], const_float_0_[0], const_float_0_[0]};
  {
    const uint32_t mask = opcode == 19 ? fetched : (is_cube ? 0x7 : (1u << axes) - 1);
    const spv::Id value = read_operand(mask);
    uint32_t position = 0;
    for (uint32_t a = 0; a < 3; ++a) {
      if (!(mask >> a & 1)) continue;
      // The operand arrives packed, so the component number is the count of earlier mask bits:
      // with mask 0b101, z is component 1. A mask of one bit gives a scalar that cannot be
      // extracted from.
      coords[a] = std::popcount(mask) == 1 ? value : Extract(value, position);
      ++position;
    }
  }

  // Resolution scale.
  const float pixel_scales[2] = {settings_.pixel_scale_x, settings_.pixel_scale_y};
  spv::Id scaled = 0;
  std::array<spv::Id, 2> scale{}, scale_reciprocal{};
  for (uint32_t a = 0; a < 2; ++a) {
    if (!settings_.scale_in_constants && pixel_scales[a] <= 1.0f) continue;
    if (!scaled) {
      // Bit k of constant 16 says whether the texture at fetch constant k is stored at the scaled
      // resolution. It is loaded once, on the first axis that needs scaling; an axis without
      // scaling keeps id 0 and is skipped later.
      scaled = Bin(spv::OpINotEqual, bt,
                   Bin(spv::OpBitwiseAnd, u, LoadSystemConstant(16), Uint(1u << k)), const_uint_0_);
    }
    if (settings_.scale_in_constants) {
      // Constant 36 holds the scales in x and y and their reciprocals in z and w, so no division
      // is emitted in the shader.
      const spv::Id s = LoadSystemConstant(36);
      scale[a] = Extract(s, a);
      scale_reciprocal[a] = Extract(s, 2 + a);
    } else {
      scale[a] = Float(pixel_scales[a]);
      scale_reciprocal[a] = Float(1.0f / pixel_scales[a]);
    }
  }

  if (opcode == 19) {
    // Filter weights: the fractions of the texel positions.
    for (uint32_t a = 0; a < 3; ++a) {
      if (!(fetched >> a & 1)) continue;
      spv::Id p = coords[a];
      if (a < 2 && scale[a] && unnormalized) {
        // Guest texel positions are stretched to the scaled texture, so the weight matches the
        // host texels being filtered. For normalized coordinates the size is stretched instead,
        // which has the same effect.
        p = Select(f, scaled, BinNC(spv::OpFMul, f, p, scale[a]), p);
      }
      if (!unnormalized) {
        spv::Id size = size_of(a);
        if (a < 2 && scale[a])
          size = Select(f, scaled, BinNC(spv::OpFMul, f, size, scale[a]), size);
        p = BinNC(spv::OpFMul, f, p, size);
      }
      if (offsets[a] != 0.0f) p = BinNC(spv::OpFAdd, f, p, Float(offsets[a]));
      // With a normalized coordinate of 0.3 and size 256 the position is 76.8; after the offset of
      // about -0.4985 the weight is about 0.3015.
      result[a] = Glsl(f, GLSLstd450Fract, p);
    }
    write();
    return;
  }

  // x and y (and z of 3D) into normalized coordinates with the offsets.
  std::array<spv::Id, 3> offset_ids{};
  for (uint32_t a = 0; a < 3; ++a) {
    if (offsets[a] == 0.0f) continue;
    offset_ids[a] = Float(offsets[a]);
    if (opcode == 1 && a < 2 && scale[a]) {
      // Offsets are divided by the guest size below, so for a scaled texture they are shrunk
      // first: at scale 2 an offset of 1 becomes half a guest texel, which is one host texel.
      offset_ids[a] = Select(f, scaled, BinNC(spv::OpFMul, f, offset_ids[a], scale_reciprocal[a]),
                             offset_ids[a]);
    }
  }
  const uint32_t planar_axes = dim == 0 ? 1 : 2;
  for (uint32_t a = 0; a < planar_axes; ++a) {
    if (unnormalized) {
      spv::Id value = coords[a];
      if (offset_ids[a]) value = BinNC(spv::OpFAdd, f, value, offset_ids[a]);
      // The offset is added in texels before the division: position 10 in a 256-texel axis becomes
      // about 10.0015 / 256. Normalized coordinates instead get the offset divided by the size.
      coords[a] = BinNC(spv::OpFDiv, f, value, size_of(a));
    } else if (offset_ids[a]) {
      coords[a] =
          BinNC(spv::OpFAdd, f, coords[a], BinNC(spv::OpFDiv, f, offset_ids[a], size_of(a)));
    }
  }
  if (is_3d) {
    spv::Id z = coords[2];
    if (unnormalized) {
      if (offset_ids[2]) z = BinNC(spv::OpFAdd, f, z, offset_ids[2]);
      // The depth is requested before the branch opens, so its cached id stays valid in the branch
      // and after the merge.
      const spv::Id depth = size_of(2);
      SpirvBuilder::Conditional volume(true_3d, spv::SelectionControlDontFlattenMask, b);
      // A volume takes normalized depth, while stacked layers take a layer number, so an
      // unnormalized z is divided for the volume and passed through for the layers.
      const spv::Id divided = BinNC(spv::OpFDiv, f, z, depth);
      volume.Finish();
      z = volume.MergePhi(divided, z);
    } else {
      const spv::Id depth = size_of(2);
      SpirvBuilder::Conditional volume(true_3d, spv::SelectionControlDontFlattenMask, b);
      const spv::Id as_volume =
          offset_ids[2] ? BinNC(spv::OpFAdd, f, z, BinNC(spv::OpFDiv, f, offset_ids[2], depth)) : z;
      volume.BeginElse();
      // Normalized depth is turned into a layer position: 0.5 with 8 layers is 4. The offset is
      // already in layers and is added after the multiplication.
      spv::Id as_layer = BinNC(spv::OpFMul, f, z, depth);
      if (offset_ids[2]) as_layer = BinNC(spv::OpFAdd, f, as_layer, offset_ids[2]);
      volume.Finish();
      z = volume.MergePhi(as_volume, as_layer);
    }
    coords[2] = z;
  }
  spv::Id cube_direction = 0;
  if (is_cube) {
    // Cube coordinates run from 1 to 2 across a face, so 2x - 3 maps them to -1 to 1, with 1.5 at
    // the centre.
    const spv::Id s =
        BinNC(spv::OpFSub, f, BinNC(spv::OpFMul, f, coords[0], Float(2.0f)), Float(3.0f));
    const spv::Id t =
        BinNC(spv::OpFSub, f, BinNC(spv::OpFMul, f, coords[1], Float(2.0f)), Float(3.0f));
    spv::Id z = coords[2];
    if (offset_ids[2]) z = BinNC(spv::OpFAdd, f, z, offset_ids[2]);
    // Clamping before the conversion keeps the face between 0 and 5, because converting a negative
    // or oversized float to unsigned is undefined. A NaN ends up as face 0.
    const spv::Id face = b.createUnaryOp(
        spv::OpConvertFToU, u, Glsl(f, GLSLstd450NClamp, z, const_float_0_[0], Float(5.0f)));
    // The face number splits into axis and direction: face 3 has axis 1 and low bit 1, the
    // negative y side.
    const spv::Id major = Bin(spv::OpShiftRightLogical, u, face, Uint(1));
    const spv::Id negative =
        Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, face, Uint(1)), const_uint_0_);
    const spv::Id sign = Select(f, negative, Float(-1.0f), Float(1.0f));
    const spv::Id neg_s = b.CreateUnaryOpNoContraction(spv::OpFNegate, f, s);
    const spv::Id neg_t = b.CreateUnaryOpNoContraction(spv::OpFNegate, f, t);
    // Rebuilds the direction vector the host samples cubes with, since it takes no face number.
    // Face 3 with s = 0.5 and t = 0.25 gives (0.5, -1, -0.25).
    SpirvBuilder::Switch by_axis(major, spv::SelectionControlDontFlattenMask, b);
    std::vector<std::pair<spv::Id, spv::Id>> directions;
    by_axis.BeginCase(0);
    directions.emplace_back(
        b.createCompositeConstruct(type_float_[2], {sign, neg_t, Select(f, negative, s, neg_s)}),
        b.getBuildPoint()->getId());
    by_axis.BeginCase(1);
    directions.emplace_back(
        b.createCompositeConstruct(type_float_[2], {s, sign, Select(f, negative, neg_t, t)}),
        b.getBuildPoint()->getId());
    by_axis.BeginDefault();
    directions.emplace_back(
        b.createCompositeConstruct(type_float_[2], {Select(f, negative, neg_s, s), neg_t, sign}),
        b.getBuildPoint()->getId());
    by_axis.Finish();
    // A phi must come before other instructions of its block, so it is added directly after the
    // switch has opened the merge block.
    auto phi = std::make_unique<spv::Instruction>(b.getUniqueId(), type_float_[2], spv::OpPhi);
    for (const auto& [value, parent] : directions) {
      phi->addIdOperand(value);
      phi->addIdOperand(parent);
    }
    cube_direction = phi->getResultId();
    b.getBuildPoint()->addInstruction(std::move(phi));
  }

  // There is one byte of sign modes per fetch constant, packed four to a dword and sixteen to a
  // vector. Constant 21 is found in vector 1, component 1, bits 8 to 15.
  const spv::Id swizzled_signs =
      Load(b.createAccessChain(spv::StorageClassUniform, uniform_system_constants_,
                               {Int(17), Int(int32_t(k >> 4)), Int(int32_t((k >> 2) & 3))}));

  if (opcode == 17) {
    const spv::Id sign_byte = BitFieldExtract(swizzled_signs, Uint((k & 3) * 8), Uint(8), false);
    // 0x55 is mode 1 in all four two-bit fields. The query takes the signed view only then, since
    // a mixed texture has an unsigned view in use as well.
    const spv::Id all_signed = Bin(spv::OpIEqual, bt, sign_byte, Uint(0x55));
    spv::Id lod;
    if (is_cube) {
      lod = QueryTexturePairLod(cube_direction, pair[0], pair[1], sampler, all_signed);
    } else if (is_3d) {
      SpirvBuilder::Conditional volume(true_3d, spv::SelectionControlDontFlattenMask, b);
      const spv::Id volume_lod = QueryTexturePairLod(
          b.createCompositeConstruct(type_float_[2], {coords[0], coords[1], coords[2]}), pair_3d[0],
          pair_3d[1], sampler, all_signed);
      volume.BeginElse();
      const spv::Id layer_lod =
          QueryTexturePairLod(b.createCompositeConstruct(type_float_[1], {coords[0], coords[1]}),
                              pair[0], pair[1], sampler, all_signed);
      volume.Finish();
      lod = volume.MergePhi(volume_lod, layer_lod);
    } else {
      lod = QueryTexturePairLod(b.createCompositeConstruct(type_float_[1], {coords[0], coords[1]}),
                                pair[0], pair[1], sampler, all_signed);
    }
    result[0] = lod;
    write();
    return;
  }

  // tfetch: LOD and gradients.
  const spv::Id fetch_dword_4 = LoadTextureFetchDword(k, 4);
  // Bits 12 to 21 of dword 4 are a signed bias in steps of 1/32, so a raw -32 means -1 level. The
  // register LOD and the instruction's bias are added on top.
  spv::Id bias = BinNC(
      spv::OpFMul, f,
      b.createUnaryOp(spv::OpConvertSToF, f,
                      BitFieldExtract(b.createUnaryOp(spv::OpBitcast, type_int_[0], fetch_dword_4),
                                      Uint(12), Uint(10), true)),
      Float(0.03125f));
  if (fetch.use_register_lod) bias = BinNC(spv::OpFAdd, f, bias, Load(var_tfetch_lod_));
  if (fetch.lod_bias != 0.0f) bias = BinNC(spv::OpFAdd, f, bias, Float(fetch.lod_bias));

  const uint32_t gradient_count = dim == 0 ? 1 : (is_3d || is_cube ? 3 : 2);
  spv::Id gradient_h = 0, gradient_v = 0, lod = 0;
  if (gradient_lod) {
    // Sampling with gradients has no bias operand here, so the bias becomes a factor on the
    // gradients: a bias of 1 doubles them and raises the level by 1. The clamp to 32 either way
    // keeps the power of two finite.
    const spv::Id gradient_scale =
        Glsl(f, GLSLstd450Exp2, Glsl(f, GLSLstd450NClamp, bias, Float(-32.0f), Float(32.0f)));
    const spv::Id gtype = FloatType(gradient_count);
    if (fetch.use_register_gradients) {
      auto take = [&](spv::Id variable) {
        const spv::Id g = Load(variable);
        spv::Id taken = gradient_count == 1   ? Extract(g, 0)
                        : gradient_count == 2 ? Shuffle(type_float_[1], g, g, {0, 1})
                                              : g;
        // Register gradients of an unnormalized fetch are in texels and are divided by the sizes
        // to match the normalized coordinates. Cube gradients are left as they are.
        if (unnormalized && !is_cube) {
          std::vector<spv::Id> size_parts;
          for (uint32_t a = 0; a < gradient_count; ++a) size_parts.push_back(size_of(a));
          taken = BinNC(
              spv::OpFDiv, gtype, taken,
              gradient_count == 1 ? size_parts[0] : b.createCompositeConstruct(gtype, size_parts));
        }
        return taken;
      };
      gradient_h = take(var_tfetch_gradients_h_);
      gradient_v = take(var_tfetch_gradients_v_);
    } else {
      b.addCapability(spv::CapabilityDerivativeControl);
      spv::Id c =
          is_cube               ? cube_direction
          : gradient_count == 1 ? coords[0]
          : gradient_count == 2
              ? b.createCompositeConstruct(type_float_[1], {coords[0], coords[1]})
              : b.createCompositeConstruct(type_float_[2], {coords[0], coords[1], coords[2]});
      // Derivatives are taken here in straight-line code, ahead of the sampling branches, because
      // neighbouring pixels may take different branches and leave them undefined.
      gradient_h = b.createUnaryOp(spv::OpDPdxCoarse, gtype, c);
      gradient_v = b.createUnaryOp(spv::OpDPdyCoarse, gtype, c);
    }
    const spv::Op multiply = gradient_count == 1 ? spv::OpFMul : spv::OpVectorTimesScalar;
    gradient_h = BinNC(multiply, gtype, gradient_h, gradient_scale);
    gradient_v = BinNC(multiply, gtype, gradient_v, gradient_scale);
    // 1D textures are bound as 2D images, so the gradients get a second component of 0.
    if (gradient_count == 1) {
      gradient_h = b.createCompositeConstruct(type_float_[1], {gradient_h, const_float_0_[0]});
      gradient_v = b.createCompositeConstruct(type_float_[1], {gradient_v, const_float_0_[0]});
    }
    if (is_cube) {
      // Cubes are sampled at a level worked out here. A face spans 2 units of direction, hence the
      // half: a longest gradient of 1/128 with size 256 gives 256 / 128 * 0.5 = 1, which is level
      // 0. The bias is already part of the gradients.
      const spv::Id longest = Glsl(f, GLSLstd450NMax, Glsl(f, GLSLstd450Length, gradient_h),
                                   Glsl(f, GLSLstd450Length, gradient_v));
      lod = Glsl(f, GLSLstd450Log2,
                 BinNC(spv::OpFMul, f, BinNC(spv::OpFMul, f, longest, size_of(0)), Float(0.5f)));
    }
  } else {
    lod = bias;
  }

  // Per-component sign modes.
  std::array<spv::Id, 4> modes{}, is_signed{};
  spv::Id any_signed = 0, all_signed = 0;
  // The combined sign flags cover only the fetched components, so a component that nobody reads
  // cannot cause a second sample.
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(fetched >> i & 1)) continue;
    modes[i] = BitFieldExtract(swizzled_signs, Uint((k & 3) * 8 + 2 * i), Uint(2), false);
    is_signed[i] = Bin(spv::OpIEqual, bt, modes[i], Uint(1));
    any_signed = any_signed ? Bin(spv::OpLogicalOr, bt, any_signed, is_signed[i]) : is_signed[i];
    all_signed = all_signed ? Bin(spv::OpLogicalAnd, bt, all_signed, is_signed[i]) : is_signed[i];
  }
  // Modes other than 1 read the unsigned view, so it can be skipped only when each fetched
  // component is signed. A texture with mixed modes samples both views.
  const spv::Id need_unsigned = b.createUnaryOp(spv::OpLogicalNot, bt, all_signed);

  spv::Id sample_unsigned, sample_signed;
  if (!is_3d) {
    TexturePairSample s;
    s.coordinates = is_cube ? cube_direction
                            : b.createCompositeConstruct(type_float_[2],
                                                         {coords[0], coords[1], const_float_0_[0]});
    if (is_cube) {
      s.lod = lod;
    } else if (gradient_lod) {
      s.gradient_x = gradient_h;
      s.gradient_y = gradient_v;
    } else {
      s.lod = lod;
    }
    std::tie(sample_unsigned, sample_signed) =
        SampleTexturePair(s, pair[0], pair[1], sampler, need_unsigned, any_signed);
  } else {
    SpirvBuilder::Conditional volume(true_3d, spv::SelectionControlDontFlattenMask, b);
    TexturePairSample s;
    s.coordinates = b.createCompositeConstruct(type_float_[2], {coords[0], coords[1], coords[2]});
    if (gradient_lod) {
      s.gradient_x = gradient_h;
      s.gradient_y = gradient_v;
    } else {
      s.lod = lod;
    }
    const auto [volume_u, volume_s] =
        SampleTexturePair(s, pair_3d[0], pair_3d[1], sampler, need_unsigned, any_signed);
    volume.BeginElse();
    // Stacked layers: filtering between layers by the volume filters.
    auto filter_linear = [&](uint32_t filter, uint32_t dword_bit) -> spv::Id {
      if (filter == 1) return b.makeBoolConstant(true);
      if (filter == 3) {
        return Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, fetch_dword_4, Uint(dword_bit)),
                   const_uint_0_);
      }
      return b.makeBoolConstant(false);
    };
    const uint32_t vmag = fetch.vol_mag_filter, vmin = fetch.vol_min_filter;
    spv::Id linear;
    bool static_linear = false, static_point = false;
    if (gradient_lod) {
      // With gradients either filter may apply at run time, so the choice is settled during
      // translation only if both agree and neither defers to the fetch constant. At an explicit
      // level only the magnification filter counts.
      if (vmag == 1 && vmin == 1) {
        static_linear = true;
      } else if (vmag != 1 && vmag != 3 && vmin != 1 && vmin != 3) {
        static_point = true;
      }
    } else {
      static_linear = vmag == 1;
      static_point = vmag != 1 && vmag != 3;
    }
    if (static_linear) {
      linear = b.makeBoolConstant(true);
    } else if (static_point) {
      linear = b.makeBoolConstant(false);
    } else if (gradient_lod) {
      spv::Id extent = Glsl(f, GLSLstd450NMax, Extract(gradient_h, 2), Extract(gradient_v, 2));
      if (!unnormalized) extent = BinNC(spv::OpFMul, f, extent, size_of(2));
      // A gradient extent below 1 along the layers selects the magnification filter, otherwise the
      // minification filter.
      linear = Select(bt, Bin(spv::OpFOrdLessThan, bt, extent, const_float_1_[0]),
                      filter_linear(vmag, 1), filter_linear(vmin, 2));
    } else {
      linear = filter_linear(vmag, 1);
    }
    const spv::Id z = coords[2];
    // Linear filtering measures from layer centres: z = 2.75 becomes 2.25, so layers 2 and 3 are
    // blended with fraction 0.25. Point filtering keeps 2.75 and floors it to layer 2.
    const spv::Id layer_position =
        static_linear  ? BinNC(spv::OpFSub, f, z, Float(0.5f))
        : static_point ? z
                       : Select(f, linear, BinNC(spv::OpFSub, f, z, Float(0.5f)), z);
    const spv::Id first_layer = Glsl(f, GLSLstd450Floor, layer_position);
    TexturePairSample layered;
    if (gradient_lod) {
      // The layers are separate 2D images, so the depth gradient is dropped and does not affect
      // the mip level.
      layered.gradient_x = Shuffle(type_float_[1], gradient_h, gradient_h, {0, 1});
      layered.gradient_y = Shuffle(type_float_[1], gradient_v, gradient_v, {0, 1});
    } else {
      layered.lod = lod;
    }
    layered.coordinates =
        b.createCompositeConstruct(type_float_[2], {coords[0], coords[1], first_layer});
    auto [layer_u, layer_s] =
        SampleTexturePair(layered, pair[0], pair[1], sampler, need_unsigned, any_signed);
    // The second layer is sampled only where filtering turns out linear; with a point filter fixed
    // during translation, the branch is not emitted at all.
    if (!static_point) {
      SpirvBuilder::Conditional blend(linear, spv::SelectionControlDontFlattenMask, b);
      TexturePairSample second = layered;
      second.coordinates = b.createCompositeConstruct(
          type_float_[2], {coords[0], coords[1], BinNC(spv::OpFAdd, f, first_layer, Float(1.0f))});
      const auto [next_u, next_s] =
          SampleTexturePair(second, pair[0], pair[1], sampler, need_unsigned, any_signed);
      const spv::Id fraction = Glsl(f, GLSLstd450Fract, layer_position);
      auto mix = [&](spv::Id a, spv::Id c) {
        return BinNC(spv::OpFAdd, type_float_[3], a,
                     BinNC(spv::OpVectorTimesScalar, type_float_[3],
                           BinNC(spv::OpFSub, type_float_[3], c, a), fraction));
      };
      const spv::Id blended_u = mix(layer_u, next_u);
      const spv::Id blended_s = mix(layer_s, next_s);
      blend.Finish();
      // The right-hand layer_u is still the single-layer sample from before the branch, which the
      // phi needs for the path that skipped blending.
      layer_u = blend.MergePhi(blended_u, layer_u);
      layer_s = blend.MergePhi(blended_s, layer_s);
    }
    volume.Finish();
    sample_unsigned = volume.MergePhi(volume_u, layer_u);
    sample_signed = volume.MergePhi(volume_s, layer_s);
  }

  // Swizzle, sign conversion and exponent adjust per fetched component.
  spv::Id swizzles = 0;
  // If the image views already apply the guest swizzle, no selectors are loaded, and the id stays
  // 0 as the sign for the loop below. Otherwise each constant has 12 bits, two to a dword:
  // constant 13 is in vector 1, component 2, bits 12 to 23.
  if (!features_.swizzled_views) {
    swizzles =
        Load(b.createAccessChain(spv::StorageClassUniform, uniform_system_constants_,
                                 {Int(18), Int(int32_t(k >> 3)), Int(int32_t((k >> 1) & 3))}));
  }
  // The exponent adjust has a field of its own (word 3 bits 13-18, beside the swizzle), so a
  // LOD bias never scales the colour.
  const spv::Id exponent_scale = Glsl(
      f, GLSLstd450Ldexp, const_float_1_[0],
      BitFieldExtract(b.createUnaryOp(spv::OpBitcast, type_int_[0], LoadTextureFetchDword(k, 3)),
                      Uint(13), Uint(6), true));
  for (uint32_t i = 0; i < 4; ++i) {
    if (!(fetched >> i & 1)) continue;
    spv::Id value;
    if (swizzles) {
      // Three bits per component: with bit 2 set, bit 0 chooses constant 1 or 0, otherwise the low
      // bits number the source component. Selector 5 yields 1.0 and selector 2 yields z.
      const spv::Id selector =
          BitFieldExtract(swizzles, Uint((k & 1) * 12 + 3 * i), Uint(3), false);
      SpirvBuilder::Conditional constant(
          Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, selector, Uint(4)), const_uint_0_),
          spv::SelectionControlDontFlattenMask, b);
      const spv::Id constant_value = Select(
          f, Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, selector, Uint(1)), const_uint_0_),
          const_float_1_[0], const_float_0_[0]);
      constant.BeginElse();
      // The view is chosen by the sign mode of the destination component, while the selector then
      // decides which channel of that view is read.
      const spv::Id source =
          SelectVector(type_float_[3], is_signed[i], sample_signed, sample_unsigned);
      const spv::Id low =
          Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, selector, Uint(1)), const_uint_0_);
      const spv::Id high =
          Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, selector, Uint(2)), const_uint_0_);
      const spv::Id picked = Select(f, high, Select(f, low, Extract(source, 3), Extract(source, 2)),
                                    Select(f, low, Extract(source, 1), Extract(source, 0)));
      constant.Finish();
      value = constant.MergePhi(constant_value, picked);
    } else {
      value = Extract(sample_unsigned, i);
    }
    SpirvBuilder::Switch by_mode(modes[i], spv::SelectionControlDontFlattenMask, b);
    std::vector<std::pair<spv::Id, spv::Id>> cases;
    // With swizzled views the value so far came from the unsigned view, so mode 1 has to switch to
    // the signed one. Without them the signed sample was already picked above, and mode 1 takes
    // the default.
    if (features_.swizzled_views) {
      by_mode.BeginCase(1);
      cases.emplace_back(Extract(sample_signed, i), b.getBuildPoint()->getId());
    }
    by_mode.BeginCase(2);
    // Mode 2 expands 0 to 1 into -1 to 1: 0.75 becomes 0.5.
    cases.emplace_back(
        BinNC(spv::OpFAdd, f, BinNC(spv::OpFMul, f, value, Float(2.0f)), Float(-1.0f)),
        b.getBuildPoint()->getId());
    by_mode.BeginCase(3);
    cases.emplace_back(DecodePwlGamma(value, false), b.getBuildPoint()->getId());
    by_mode.BeginDefault();
    cases.emplace_back(value, b.getBuildPoint()->getId());
    by_mode.Finish();
    auto phi = std::make_unique<spv::Instruction>(b.getUniqueId(), f, spv::OpPhi);
    for (const auto& [v, parent] : cases) {
      phi->addIdOperand(v);
      phi->addIdOperand(parent);
    }
    value = phi->getResultId();
    b.getBuildPoint()->addInstruction(std::move(phi));
    // The exponent factor comes after the sign conversion, so the result of mode 2 is scaled as a
    // whole and its -1 is not applied to a scaled value.
    result[i] = BinNC(spv::OpFMul, f, value, exponent_scale);
  }
  write();
}

}  // namespace rex::graphics
