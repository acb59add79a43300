// A small reflection of SPIR-V modules for the graphics layer: the entry point, the
// descriptor resources with their set and binding (and where those numbers sit in the words,
// so that the layer can renumber them for its own pipeline layouts), push-constant blocks and
// vertex inputs. Enough for the shaders the renderer makes; not a general SPIR-V library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/types.h"

namespace gfx::spirv {

enum class Descriptor : uint8_t {
  kUniformBuffer,
  kStorageBuffer,
  kSampledImage,
  kCombinedImageSampler,
  kStorageImage,
  kSampler,
  kUniformTexelBuffer,
  kStorageTexelBuffer,
};

enum class SampledKind : uint8_t { kFloat, kSint, kUint };

struct Resource {
  std::string name;
  ShaderResourceType type = SHADER_RESOURCE_TYPE_UNKNOWN;
  Descriptor descriptor = Descriptor::kUniformBuffer;
  uint32_t array_size = 1;
  uint32_t set = 0;
  uint32_t binding = 0;
  size_t set_word = 0;  // word index of the DescriptorSet literal (0: none)
  size_t binding_word = 0;
  // Images: the SPIR-V dimension (0 1D, 1 2D, 2 3D, 3 cube, 5 buffer), arrayed, multisampled,
  // and the kind of value a sample returns.
  uint32_t image_dim = 1;
  bool image_arrayed = false;
  bool image_multisampled = false;
  SampledKind sampled_kind = SampledKind::kFloat;
  uint32_t block_size = 0;  // uniform blocks: bytes the block spans
};

struct Reflection {
  bool ok = false;
  std::string error;
  ShaderType stage = SHADER_TYPE_UNKNOWN;
  std::vector<Resource> resources;
  bool has_push_constants = false;
  std::string push_constant_name;
  uint32_t push_constant_size = 0;
  std::vector<uint32_t> input_locations;  // vertex stage inputs
};

// Reflects the module's resources for the named entry point.
Reflection Reflect(const std::vector<uint32_t>& words, const std::string& entry_point);

}  // namespace gfx::spirv
