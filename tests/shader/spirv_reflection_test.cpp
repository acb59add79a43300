// Declarations of translated modules read back through SPIRV-Cross's reflection: the system
// constants block's members, offsets and size, the blocks' sets and bindings, and guest memory
// as one block or an array of blocks.

#include <gtest/gtest.h>

#include <spirv_cross.hpp>

#include <string>

#include "tests/shader/plain_translation.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;

// Builds the same program as ExportProgram in spirv_module_test.cpp. Its exports make guest memory
// a writable block and its constants bring in the float constant block; the tests below need both.
std::vector<uint32_t> ExportWords() {
  Program p(1);
  const uint32_t at = p.Here();
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 33,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = C(2),
             .src2 = C(2)}));
  return p.Words();
}

// The casts make the shifts 64-bit, since shifting a 32-bit value by 32 would be undefined. The
// result has bits 17 and 35 set.
const uint64_t kCompute = uint64_t(1) << 17 | uint64_t(8) << 32;

TEST(SpirvReflection, SystemConstantsBlock) {
  for (bool scale : {false, true}) {
    SCOPED_TRACE(scale ? "with scale members" : "without");
    // Fields not named here keep their PlainConfiguration defaults. The result is empty when the
    // translator fails, hence the check before the words reach the compiler.
    const auto words = shader_test::TranslatePlain({.scale_in_constants = scale},
                                                   ShaderType::Vertex, ExportWords(), kCompute);
    ASSERT_FALSE(words.empty());
    spirv_cross::Compiler compiler(words);
    const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
    // Points into resources, which must stay alive and unchanged while system is used.
    const spirv_cross::Resource* system = nullptr;
    for (const auto& r : resources.uniform_buffers) {
      if (compiler.get_name(r.id) == "xe_uniform_system_constants") system = &r;
    }
    ASSERT_NE(system, nullptr);
    const spirv_cross::SPIRType& type = compiler.get_type(system->base_type_id);
    EXPECT_EQ(type.member_types.size(), scale ? 38u : 36u);
    // Offsets, not member order, decide the size: member 9 lies last at 500, so the block ends at
    // 500 + 4 = 504. The two scale members move the end to 536.
    EXPECT_EQ(compiler.get_declared_struct_size(type), scale ? 536u : 504u);
    struct Member {
      uint32_t index, offset;
      const char* name;
      uint32_t vector_size;
    };
    const Member members[] = {{0, 0, "flags", 1},
                              {7, 28, "user_clip_planes", 4},
                              {8, 496, "vertex_index_min", 1},
                              {9, 500, "vertex_index_max", 1},
                              {10, 124, "ndc_scale", 3},
                              {14, 156, "point_constant_diameter", 2},
                              {30, 336, "edram_rt_base_dwords_scaled", 4},
                              {35, 480, "edram_blend_constant", 4}};
    for (const Member& m : members) {
      EXPECT_EQ(compiler.type_struct_member_offset(type, m.index), m.offset) << m.name;
      EXPECT_EQ(compiler.get_member_name(type.self, m.index), m.name);
      EXPECT_EQ(compiler.get_type(type.member_types[m.index]).vecsize, m.vector_size) << m.name;
    }
    const spirv_cross::SPIRType& planes = compiler.get_type(type.member_types[7]);
    ASSERT_EQ(planes.array.size(), 1u);
    // Six vec4 planes take 96 bytes, from 28 to 124, which is where ndc_scale begins.
    EXPECT_EQ(planes.array[0], 6u);
    EXPECT_EQ(compiler.get_decoration(system->id, spv::DecorationDescriptorSet), 1u);
    EXPECT_EQ(compiler.get_decoration(system->id, spv::DecorationBinding), 0u);
  }
}

// The block count is 0x20000000 bytes divided by the limit, so 4, 2 and 1. The version changes
// along with it, so guest memory is also read in its SPIR-V 1.0 form, a Uniform BufferBlock, which
// SPIRV-Cross still lists under storage_buffers.
TEST(SpirvReflection, BlocksSetsBindingsAndGuestMemoryArrays) {
  struct Case {
    uint32_t version, limit, blocks;
  };
  for (const Case& c :
       {Case{0x10500, 0x8000000, 4}, Case{0x10300, 0x10000000, 2}, Case{0x10000, 0x20000000, 1}}) {
    SCOPED_TRACE(c.blocks);
    const auto words =
        shader_test::TranslatePlain({.module_version = c.version, .storage_buffer_limit = c.limit},
                                    ShaderType::Vertex, ExportWords(), kCompute);
    ASSERT_FALSE(words.empty());
    spirv_cross::Compiler compiler(words);
    const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
    struct Binding {
      const char* name;
      uint32_t set, binding;
    };
    for (const Binding& b : {Binding{"xe_uniform_float_constants", 1, 1},
                             Binding{"xe_uniform_bool_loop_constants", 1, 3},
                             Binding{"xe_uniform_fetch_constants", 1, 4}}) {
      // A missing buffer would never match in the loop and so never fail a check; the flag turns
      // that into a failure.
      bool found = false;
      for (const auto& r : resources.uniform_buffers) {
        if (compiler.get_name(r.id) != b.name) continue;
        found = true;
        EXPECT_EQ(compiler.get_decoration(r.id, spv::DecorationDescriptorSet), b.set) << b.name;
        EXPECT_EQ(compiler.get_decoration(r.id, spv::DecorationBinding), b.binding) << b.name;
      }
      EXPECT_TRUE(found) << b.name;
    }
    // Guest memory in several blocks is one array variable, so a single resource is expected for 4
    // blocks as for 1.
    ASSERT_EQ(resources.storage_buffers.size(), 1u);
    const auto& memory = resources.storage_buffers[0];
    EXPECT_EQ(compiler.get_name(memory.id), "xe_shared_memory");
    // type_id keeps the array around the block. The member decorations below need base_type_id,
    // the bare struct that carries them.
    const spirv_cross::SPIRType& type = compiler.get_type(memory.type_id);
    // One block is a plain variable, not an array of length 1.
    if (c.blocks == 1) {
      EXPECT_TRUE(type.array.empty());
    } else {
      ASSERT_EQ(type.array.size(), 1u);
      EXPECT_EQ(type.array[0], c.blocks);
    }
    EXPECT_EQ(compiler.get_decoration(memory.id, spv::DecorationDescriptorSet), 0u);
    EXPECT_EQ(compiler.get_decoration(memory.id, spv::DecorationBinding), 0u);
    // Writable: the shader exports.
    EXPECT_FALSE(
        compiler.get_member_decoration(memory.base_type_id, 0, spv::DecorationNonWritable));
    EXPECT_TRUE(compiler.get_member_decoration(memory.base_type_id, 0, spv::DecorationRestrict));
  }
}

}  // namespace
}  // namespace rex::graphics
