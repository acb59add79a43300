#pragma once

// Translation of assembled words for tests that must not see glslang's headers (SPIRV-Cross
// declares the same SPIR-V enums): the configuration as plain values, the module as words.

#include <cstdint>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/ucode.h"

namespace shader_test {

struct PlainConfiguration {
  uint32_t module_version = 0x10500;
  uint32_t storage_buffer_limit = 0x8000000;
  bool scale_in_constants = false;
};

// The validated module (empty, with a test failure, when invalid).
std::vector<uint32_t> TranslatePlain(const PlainConfiguration& configuration,
                                     rex::graphics::ShaderType type,
                                     const std::vector<uint32_t>& words, uint64_t modification);

}  // namespace shader_test
