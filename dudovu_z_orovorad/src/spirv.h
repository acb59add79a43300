#pragma once
// Rewrites of SPIR-V modules held as 32-bit words, made before a module becomes a host shader:
// naming resources (and making sure an OpSource is there), renaming a translated shader's
// texture and sampler variables after their place in the shared resource signature, and the
// motion variant of a vertex shader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dudovu_z_orovorad {

struct SpirvModule {
  // Names the variable of a descriptor set and binding, or the push-constant block.
  struct ResourceName {
    uint32_t descriptor_set = 0;
    uint32_t binding = 0;
    bool push_constant = false;
    std::string name;
  };

  // A copy of the module with an OpSource (when it had none) and the requested names.
  static std::vector<uint32_t> Parse(const uint32_t* words, size_t count,
                                     const std::vector<ResourceName>& names);
  // Renames the images and samplers of `descriptor_set` to prefix + "t" + index and
  // prefix + "s" + index; false (the module as it was) when the set does not hold at most the
  // maximum images at bindings 0 to T - 1 and samplers right after them, or the module has no
  // OpName.
  static bool Rebind(std::vector<uint32_t>& words, uint32_t descriptor_set, std::string_view prefix,
                     uint32_t max_textures, uint32_t max_samplers);

  static void AppendInstruction(std::vector<uint32_t>& words, uint32_t opcode,
                                const std::vector<uint32_t>& operands);
  static void AppendName(std::vector<uint32_t>& words, uint32_t id, std::string_view name);
};

// The motion variant of a translated vertex shader (SPIR-V 1.4 or later): a new entry function
// runs the shader twice, first with the float constants of the last frame (a second uniform
// block "xe_uniform_float_constants_previous" right after the module's own bindings of that
// set), then with this frame's, and writes both clip positions to two more outputs at the given
// locations. Empty when the module does not allow it.
std::vector<uint32_t> MakeMotionVertexShader(const uint32_t* words, size_t count,
                                             uint32_t previous_location, uint32_t current_location);

}  // namespace dudovu_z_orovorad
