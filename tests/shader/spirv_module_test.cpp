// The SPIR-V module every translation shares: configuration, declarations, the main skeleton
// and completion, read back from the validated modules.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "platform/gfx/spirv_reflect.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::Analyzed;
using shader_test::ComputeModification;
using shader_test::CountLines;
using shader_test::LinesWith;
using shader_test::Module;
using shader_test::TranslateWords;

// A memory-export compute shader: eA from the vertex index and a stream constant, eM0 = c2.
std::vector<uint32_t> ExportProgram() {
  Program p(1);
  // Read before any ALU instruction is added, so it is the address of the first one, which the
  // Exec has to name.
  const uint32_t at = p.Here();
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  // is_export makes destination 32 the export target eA instead of a temporary register; 33 below
  // is eM0.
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

TEST(SpirvFeatures, ShaderCacheConfiguration) {
  struct Case {
    uint32_t api_version;
    uint32_t module_version;
  };
  const Case cases[] = {{(1u << 22) | (0u << 12), 0x10000},
                        {(1u << 22) | (1u << 12), 0x10300},
                        {(1u << 22) | (2u << 12), 0x10500},
                        {(1u << 22) | (3u << 12) | 250, 0x10500}};
  for (const Case& c : cases) {
    const auto f = SpirvShaderTranslator::Features::ForShaderCache(c.api_version);
    SCOPED_TRACE(fmt::format("api {:08X}", c.api_version));
    EXPECT_EQ(f.module_version, c.module_version);
    EXPECT_EQ(f.storage_buffer_limit, 0xFFFFFFFFu);
    EXPECT_TRUE(f.uint32_indices);
    for (bool flag :
         {f.vertex_stores, f.pixel_stores, f.spare_flag_3, f.spare_flag_4, f.swizzled_views,
          f.keep_signed_zero_inf_nan, f.flush_denormals, f.round_to_nearest_even,
          f.sample_interlock, f.demote_to_helper, f.sample_mask_export}) {
      EXPECT_FALSE(flag);
    }
  }
  // The bool constructor gives the two extremes. All off means SPIR-V 1.0 and 0x8000000 bytes (128
  // MiB), the smallest storage buffer range Vulkan guarantees; all on means SPIR-V 1.5 and the top
  // limit.
  const SpirvShaderTranslator::Features none(false), all(true);
  EXPECT_EQ(none.module_version, 0x10000u);
  EXPECT_EQ(none.storage_buffer_limit, 0x8000000u);
  EXPECT_EQ(all.module_version, 0x10500u);
  EXPECT_EQ(all.storage_buffer_limit, 0xFFFFFFFFu);
  EXPECT_TRUE(all.demote_to_helper && all.uint32_indices);
}

// TranslateWords adds a test failure itself if the validator rejects the module, so m.valid here
// covers only the translator's own result.
TEST(SpirvFeatures, ShaderCacheTranslatorMakesAValidExportModule) {
  const auto features = SpirvShaderTranslator::Features::ForShaderCache((1u << 22) | (3u << 12));
  const Module m =
      TranslateWords(features, ShaderType::Vertex, ExportProgram(), ComputeModification(1));
  EXPECT_TRUE(m.valid);
  // A SPIR-V header is five words; stopping here keeps the reads of the version and generator
  // words inside the vector.
  ASSERT_GE(m.words.size(), 5u);
  EXPECT_EQ(m.words[1], 0x10500u);
  EXPECT_EQ(m.words[2], 0xFFFF0001u);
  EXPECT_EQ(CountLines(m.disassembly, "OpEntryPoint GLCompute %main \"main\""), 1u);
  EXPECT_EQ(CountLines(m.disassembly, "OpExecutionMode %main LocalSize 1 1 1"), 1u);
}

// A pixel shader writing colour 0 from r0, optionally killing first.
std::vector<uint32_t> PixelProgram(bool kill, bool reads_constant = false) {
  Program p(1);
  const uint32_t at = p.Here();
  // The kill goes in front of the colour export, so count and sequence grow together from 1 and
  // "a" to 2 and "aa". A count left at 1 would end before the export.
  p.AddCf(Exec(
      {.opcode = kExecEnd, .address = at, .count = kill ? 2u : 1u, .sequence = kill ? "aa" : "a"}));
  if (kill) {
    p.Add(Alu({.vector_op = 24, .src1 = R(1), .src2 = C(0)}));
  }
  // With reads_constant the second source is c0, so even the program without a kill uses a float
  // constant.
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0),
             .src2 = reads_constant ? C(0) : R(0)}));
  return p.Words();
}

// Starts with the optional features off, so a test sees only the effect of the version and limit
// it names. The default limit splits guest memory into four blocks; pass 0xFFFFFFFF to get one.
SpirvShaderTranslator::Features Version(uint32_t version, uint32_t limit = 0x8000000) {
  SpirvShaderTranslator::Features f(false);
  f.module_version = version;
  f.storage_buffer_limit = limit;
  return f;
}

// Member order and byte order differ: members 8 and 9 sit at 496 and 500, behind member 35, whose
// four floats end at 480 + 16 = 496. The layout is also tight: six vec4 planes from 28 end at 28 +
// 6 * 16 = 124, where ndc_scale starts. Changing a member's size can move those behind it, and the
// numbers here and in spirv_reflection_test.cpp must follow.
TEST(SpirvModule, SystemConstantsMembersOffsetsAndSize) {
  for (bool scale : {false, true}) {
    SCOPED_TRACE(scale ? "with scale members" : "without scale members");
    SpirvShaderTranslator::Settings settings;
    settings.scale_in_constants = scale;
    SpirvShaderTranslator translator(Version(0x10500), settings);
    auto shader = Analyzed(ShaderType::Vertex, ExportProgram());
    const Module m = shader_test::Translate(translator, *shader, ComputeModification(1));
    const std::string& d = m.disassembly;
    struct Member {
      uint32_t index;
      uint32_t offset;
      const char* name;
    };
    const Member members[] = {{0, 0, "flags"},
                              {6, 24, "compute_memexport_vertex_count"},
                              {7, 28, "user_clip_planes"},
                              {8, 496, "vertex_index_min"},
                              {9, 500, "vertex_index_max"},
                              {10, 124, "ndc_scale"},
                              {14, 156, "point_constant_diameter"},
                              {35, 480, "edram_blend_constant"}};
    for (const Member& member : members) {
      // The substr cuts the newline off again, back to the length of the same text formatted
      // without one. LinesWith splits at newlines, so a needle that kept one could never match.
      EXPECT_EQ(CountLines(d, fmt::format("OpMemberDecorate %XeSystemConstants {} Offset {}\n",
                                          member.index, member.offset)
                                  .substr(0, fmt::format("OpMemberDecorate %XeSystemConstants {} "
                                                         "Offset {}",
                                                         member.index, member.offset)
                                                 .size())),
                1u)
          << member.name;
      EXPECT_EQ(CountLines(d, fmt::format("OpMemberName %XeSystemConstants {} \"{}\"", member.index,
                                          member.name)),
                1u);
    }
    // The two scale members exist only with the setting on. The space after 38 ends the index, so
    // the last needle means that member exactly.
    EXPECT_EQ(CountLines(d, "OpMemberDecorate %XeSystemConstants 36 Offset 512"), scale ? 1u : 0u);
    EXPECT_EQ(CountLines(d, "OpMemberDecorate %XeSystemConstants 37 Offset 528"), scale ? 1u : 0u);
    EXPECT_EQ(CountLines(d, "OpMemberDecorate %XeSystemConstants 38 "), 0u);
    // The block's extent as the graphics layer's reflection sees it.
    const gfx::spirv::Reflection r = gfx::spirv::Reflect(m.words, "main");
    ASSERT_TRUE(r.ok) << r.error;
    bool found = false;
    for (const auto& resource : r.resources) {
      if (resource.name != "XeSystemConstants") continue;
      found = true;
      // The size runs to the end of the last member, 500 + 4 = 504 or 528 + 8 = 536, and is not
      // rounded up to 16.
      EXPECT_EQ(resource.block_size, scale ? 536u : 504u);
    }
    // The loop skips other resources, so a block missing from the list would otherwise go
    // unnoticed.
    EXPECT_TRUE(found);
  }
}

// Float constants get binding 1 in the vertex stage and 2 in the pixel stage, so both can sit in
// set 1 at once. Guest memory keeps set 0, binding 0 in both stages.
TEST(SpirvModule, SetsAndBindings) {
  struct Case {
    ShaderType type;
    const char* variable;
    uint32_t set, binding;
  };
  const Case cases[] = {
      {ShaderType::Vertex, "xe_uniform_system_constants", 1, 0},
      {ShaderType::Vertex, "xe_uniform_float_constants", 1, 1},
      {ShaderType::Pixel, "xe_uniform_float_constants", 1, 2},
      {ShaderType::Vertex, "xe_uniform_bool_loop_constants", 1, 3},
      {ShaderType::Vertex, "xe_uniform_fetch_constants", 1, 4},
      {ShaderType::Vertex, "xe_shared_memory", 0, 0},
      {ShaderType::Pixel, "xe_shared_memory", 0, 0},
  };
  const Module vertex =
      TranslateWords(Version(0x10500), ShaderType::Vertex, ExportProgram(), ComputeModification(1));
  // The program has to read c0: a pixel shader without float constants declares no such block, as
  // the next test shows, and its case would find no decoration.
  const Module pixel = TranslateWords(Version(0x10500), ShaderType::Pixel,
                                      PixelProgram(false, true), uint64_t(1) << 32);
  for (const Case& c : cases) {
    const std::string& d = c.type == ShaderType::Vertex ? vertex.disassembly : pixel.disassembly;
    EXPECT_EQ(CountLines(d, fmt::format("OpDecorate %{} DescriptorSet {}", c.variable, c.set)), 1u)
        << c.variable;
    EXPECT_EQ(CountLines(d, fmt::format("OpDecorate %{} Binding {}", c.variable, c.binding)), 1u)
        << c.variable;
  }
}

TEST(SpirvModule, NoFloatConstantBlockWithoutFloatConstants) {
  const Module m =
      TranslateWords(Version(0x10500), ShaderType::Pixel, PixelProgram(false), uint64_t(1) << 32);
  EXPECT_EQ(CountLines(m.disassembly, "XeFloatConstants"), 0u);
  EXPECT_EQ(CountLines(m.disassembly, "xe_uniform_float_constants"), 0u);
}

// SPIR-V 1.0 has no StorageBuffer class, so guest memory is a Uniform variable marked BufferBlock
// there. From 1.4 the entry point must list the global variables it uses, not just inputs and
// outputs, which is why the last field changes between 0x10300 and 0x10400.
TEST(SpirvModule, StorageClassesAndInterfaceByVersion) {
  struct Case {
    uint32_t version;
    const char* shared_class;
    const char* block_decoration;
    bool uniforms_in_interface;
  };
  const Case cases[] = {{0x10000, "Uniform", "BufferBlock", false},
                        {0x10300, "StorageBuffer", "Block", false},
                        {0x10400, "StorageBuffer", "Block", true},
                        {0x10500, "StorageBuffer", "Block", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("version {:X}", c.version));
    // The top limit keeps guest memory in one block; an array would give the pointer type another
    // name and the variable search below would find nothing.
    const Module m = TranslateWords(Version(c.version, 0xFFFFFFFF), ShaderType::Vertex,
                                    ExportProgram(), ComputeModification(1));
    EXPECT_EQ(m.words[1], c.version);
    EXPECT_EQ(CountLines(m.disassembly,
                         fmt::format("%xe_shared_memory = OpVariable %_ptr_{}_XeSharedMemory {}",
                                     c.shared_class, c.shared_class)),
              1u);
    EXPECT_EQ(
        CountLines(m.disassembly, fmt::format("OpDecorate %XeSharedMemory {}\n", c.block_decoration)
                                      .substr(0, 26 + strlen(c.block_decoration))),
        1u);
    const auto entry = LinesWith(m.disassembly, "OpEntryPoint");
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_NE(entry[0].find("%gl_GlobalInvocationID"), std::string::npos);
    for (const char* variable :
         {"%xe_uniform_system_constants", "%xe_uniform_float_constants",
          "%xe_uniform_bool_loop_constants", "%xe_uniform_fetch_constants", "%xe_shared_memory"}) {
      // Checks both directions: the variables are listed from 1.4 on, and before that they must be
      // absent, since only Input and Output variables were allowed in the interface.
      EXPECT_EQ(entry[0].find(variable) != std::string::npos, c.uniforms_in_interface) << variable;
    }
  }
}

// The block count is 0x20000000 bytes (512 MiB) divided by the limit: 0x8000000 gives 4,
// 0x10000000 gives 2, 0x20000000 gives 1. A higher limit still gives one block.
TEST(SpirvModule, SharedMemoryBlocksByStorageBufferLimit) {
  struct Case {
    uint32_t limit;
    uint32_t blocks;
  };
  for (const Case& c :
       {Case{0x8000000, 4}, Case{0x10000000, 2}, Case{0x20000000, 1}, Case{0xFFFFFFFF, 1}}) {
    const Module m = TranslateWords(Version(0x10500, c.limit), ShaderType::Vertex, ExportProgram(),
                                    ComputeModification(1));
    // The bool counts as 0 or 1, so each check demands one form for its own block count and rules
    // it out for the others.
    EXPECT_EQ(CountLines(m.disassembly, "OpTypeArray %XeSharedMemory %uint_4"), c.blocks == 4)
        << std::hex << c.limit;
    EXPECT_EQ(CountLines(m.disassembly, "OpTypeArray %XeSharedMemory %uint_2"), c.blocks == 2)
        << std::hex << c.limit;
    EXPECT_EQ(CountLines(m.disassembly,
                         "%xe_shared_memory = OpVariable %_ptr_StorageBuffer_XeSharedMemory "),
              c.blocks == 1)
        << std::hex << c.limit;
  }
}

// The low bits of the modification are the interpolator mask. 0x0005 has bits 0 and 2 set, so only
// those two are declared, and locations are handed out in order without gaps: interpolator 2 gets
// location 1, not 2.
TEST(SpirvModule, PixelInterpolatorLocationsFollowTheMask) {
  const uint64_t modification = 0x0005 | uint64_t(4) << 32;
  const Module m =
      TranslateWords(Version(0x10500), ShaderType::Pixel, PixelProgram(false), modification);
  EXPECT_EQ(CountLines(m.disassembly, "OpDecorate %xe_in_interpolator_0 Location 0"), 1u);
  EXPECT_EQ(CountLines(m.disassembly, "OpDecorate %xe_in_interpolator_2 Location 1"), 1u);
  EXPECT_EQ(CountLines(m.disassembly, "xe_in_interpolator_1"), 0u);
  EXPECT_EQ(CountLines(m.disassembly, "OpDecorate %xe_out_fragment_data_0 Location 0"), 1u);
}

TEST(SpirvModule, PlanesAsCullDistancesWithVertexKill) {
  // Six planes as cull distances plus the vertex kill: gl_CullDistance float[7], no clip.
  const uint64_t modification = uint64_t(6) << 25 | uint64_t(1) << 28 | uint64_t(1) << 29;
  const Module m =
      TranslateWords(Version(0x10500), ShaderType::Vertex, ExportProgram(), modification);
  EXPECT_EQ(CountLines(m.disassembly, "OpMemberDecorate %gl_PerVertex 1 BuiltIn CullDistance"), 1u);
  // The needle is not tied to a variable, so a leftover ClipDistance capability would fail here
  // too.
  EXPECT_EQ(CountLines(m.disassembly, "ClipDistance"), 0u);
  EXPECT_EQ(CountLines(m.disassembly, "OpTypeArray %float %uint_7"), 1u);
  EXPECT_EQ(CountLines(m.disassembly, "OpEntryPoint Vertex %main"), 1u);
}

TEST(SpirvModule, MainSkeletonWithAndWithoutLabels) {
  // No labels: a loop without phi or switch, its continue block straight back to the header.
  const Module plain =
      TranslateWords(Version(0x10500), ShaderType::Vertex, ExportProgram(), ComputeModification(1));
  EXPECT_EQ(CountLines(plain.disassembly, "OpLoopMerge"), 1u);
  EXPECT_EQ(CountLines(plain.disassembly, "OpSwitch %int"), 0u);
  EXPECT_EQ(CountLines(plain.disassembly, "OpPhi %int"), 0u);

  // A label that only a call names: the switch exists, pc_next is a copy of -1.
  Program p(2);
  const uint32_t at = p.Here();
  // Target 2 is the index of the third control-flow instruction, the closing Exec. It becomes a
  // label although nothing jumps there, because the call itself is not translated.
  p.AddCf(Call({.target = 2}));
  // Both Execs name the same address, so the single ALU instruction below serves them both.
  p.AddCf(Exec({.opcode = kExec, .address = at, .count = 1, .sequence = "a"}));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  p.Add(Alu({.vector_op = 0, .vector_dest = 0, .vector_mask = "x", .src1 = R(0), .src2 = R(0)}));
  const Module labelled = TranslateWords(Version(0x10500, 0xFFFFFFFF), ShaderType::Vertex,
                                         p.Words(), ComputeModification(1));
  EXPECT_EQ(CountLines(labelled.disassembly, "OpSwitch %"), 1u);
  EXPECT_EQ(CountLines(labelled.disassembly, "= OpCopyObject %int %int_n1"), 1u);
  // The phi takes 0 on entry, so the first pass through the loop starts at the beginning of the
  // program.
  EXPECT_EQ(CountLines(labelled.disassembly, "OpPhi %int %int_0"), 1u);
}

// A call or return is reported but does not stop the translation: valid stays true and the module
// must still pass the validator. The errors come in program order, each naming its own
// control-flow index, here 0 and 1.
TEST(SpirvModule, CallsAndReturnsReportANonFatalError) {
  Program p(2);
  const uint32_t at = p.Here();
  p.AddCf(Call({.target = 2}));
  p.AddCf(Return());
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  p.Add(Alu({.vector_op = 0, .vector_dest = 0, .vector_mask = "x", .src1 = R(0), .src2 = R(0)}));
  // Has to exist before the translation runs, or the message counted at the end would not be
  // captured.
  shader_test::LogCapture log;
  const Module m =
      TranslateWords(Version(0x10500), ShaderType::Vertex, p.Words(), ComputeModification(1));
  EXPECT_TRUE(m.valid);
  ASSERT_EQ(m.errors.size(), 2u);
  EXPECT_FALSE(m.errors[0].is_fatal);
  EXPECT_EQ(m.errors[0].message, "Control flow 0: call to 2 is not translated");
  EXPECT_EQ(m.errors[1].message, "Control flow 1: return is not translated");
  EXPECT_EQ(log.Count("call to 2 is not translated"), 1u);
}

// Bit 46 of the modification is what separates mode1 from mode0, and early tests appear only with
// it. A shader that can kill loses them even so, because depth could already be written for a
// pixel that is then discarded.
TEST(SpirvModule, EarlyFragmentTestsOnlyWhenNothingForbidsThem) {
  const uint64_t mode1 = uint64_t(2) << 32 | uint64_t(1) << 46;
  const Module plain =
      TranslateWords(Version(0x10500), ShaderType::Pixel, PixelProgram(false), mode1);
  EXPECT_EQ(CountLines(plain.disassembly, "EarlyFragmentTests"), 1u);
  const Module killing =
      TranslateWords(Version(0x10500), ShaderType::Pixel, PixelProgram(true), mode1);
  EXPECT_EQ(CountLines(killing.disassembly, "EarlyFragmentTests"), 0u);
  // Shows that the kill was translated, so the missing execution mode is not due to a lost
  // instruction.
  EXPECT_EQ(CountLines(killing.disassembly, "%xe_var_kill_pixel = OpVariable"), 1u);
  const Module mode0 =
      TranslateWords(Version(0x10500), ShaderType::Pixel, PixelProgram(false), uint64_t(2) << 32);
  EXPECT_EQ(CountLines(mode0.disassembly, "EarlyFragmentTests"), 0u);
}

// Float controls became core in SPIR-V 1.4, so only the 1.3 module names the extension. The
// capability and execution modes are needed in both; 32 is the float width they apply to.
TEST(SpirvModule, FloatControlModes) {
  for (uint32_t version : {0x10300u, 0x10500u}) {
    SpirvShaderTranslator::Features f = Version(version);
    f.flush_denormals = f.keep_signed_zero_inf_nan = f.round_to_nearest_even = true;
    const Module m = TranslateWords(f, ShaderType::Vertex, ExportProgram(), ComputeModification(1));
    const std::string& d = m.disassembly;
    EXPECT_EQ(CountLines(d, "OpExtension \"SPV_KHR_float_controls\""), version < 0x10400 ? 1u : 0u);
    EXPECT_EQ(CountLines(d, "OpCapability DenormFlushToZero"), 1u);
    EXPECT_EQ(CountLines(d, "OpExecutionMode %main DenormFlushToZero 32"), 1u);
    EXPECT_EQ(CountLines(d, "OpExecutionMode %main SignedZeroInfNanPreserve 32"), 1u);
    EXPECT_EQ(CountLines(d, "OpExecutionMode %main RoundingModeRTE 32"), 1u);
  }
}

// The translator builds this shader without a guest program, so there is no Shader object and the
// words go to the validator directly instead of through Translate. Modes 2 and 3 declare
// DepthReplacing, and mode 2 adds DepthLess.
TEST(SpirvModule, DepthOnlyPixelShader) {
  for (uint32_t mode : {0u, 1u, 2u, 3u}) {
    SpirvShaderTranslator translator(Version(0x10500));
    const std::vector<uint32_t> words =
        shader_test::ToWords(translator.MakeDepthOnlyPixelShader(mode));
    EXPECT_EQ(shader_test::ValidationError(words), "") << mode;
    const std::string d = shader_test::Disassemble(words);
    EXPECT_EQ(CountLines(d, "OpEntryPoint Fragment %main"), 1u);
    // No register variables, main loop or guest memory: the usual skeleton is skipped, while the
    // system constants are still declared.
    EXPECT_EQ(CountLines(d, "xe_var_"), 0u);
    EXPECT_EQ(CountLines(d, "OpLoopMerge"), 0u);
    EXPECT_EQ(CountLines(d, "%xe_uniform_system_constants = OpVariable"), 1u);
    EXPECT_EQ(CountLines(d, "%xe_shared_memory"), 0u);
    EXPECT_EQ(CountLines(d, "DepthReplacing"), mode >= 2 ? 1u : 0u) << mode;
    EXPECT_EQ(CountLines(d, "DepthLess"), mode == 2 ? 1u : 0u) << mode;
  }
}

// The two translations belong to one shader and compete to record its bindings, so the counter
// must end at 1 whichever thread gets there first.
TEST(SpirvModule, TwoThreadsTranslatingOneShaderRecordBindingsOnce) {
  auto shader = Analyzed(ShaderType::Vertex, ExportProgram());
  std::vector<Shader::Translation*> translations = {
      shader->GetOrCreateTranslation(ComputeModification(1)),
      shader->GetOrCreateTranslation(ComputeModification(2))};
  std::vector<std::thread> threads;
  for (Shader::Translation* translation : translations) {
    // The pointer is captured by value because the loop variable may be gone when the thread runs.
    // Each thread has its own translator.
    threads.emplace_back([translation] {
      SpirvShaderTranslator translator(Version(0x10500));
      EXPECT_TRUE(translator.TranslateAnalyzedShader(*translation));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shader->bindings_recorded().load(), 1u);
  for (Shader::Translation* translation : translations) {
    EXPECT_EQ(shader_test::ValidationError(shader_test::ToWords(translation->translated_binary())),
              "");
  }
}

// Unlike the call and return above, an unknown operation is fatal and turns valid false. Translate
// validates the words all the same, so even a failed translation has to yield a well-formed
// module.
TEST(SpirvModule, UnknownAluOperationsAreFatal) {
  struct Case {
    uint32_t vector_op, scalar_op;
    const char* message;
  };
  // One half of each instruction is unknown: 30 and 31 are paired with scalar operation 50, while
  // 41 and 51 are paired with vector operation 2. So a single error is expected, and its text
  // tells which half was refused.
  const Case cases[] = {{30, 50, "Unknown ALU vector operation"},
                        {31, 50, "Unknown ALU vector operation"},
                        {2, 41, "Unknown ALU scalar operation"},
                        {2, 51, "Unknown ALU scalar operation"}};
  for (const Case& c : cases) {
    Program p(1);
    const uint32_t at = p.Here();
    p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
    p.Add(Alu({.vector_op = c.vector_op,
               .scalar_op = c.scalar_op,
               .vector_dest = 1,
               .vector_mask = "xyzw",
               .scalar_dest = 2,
               .scalar_mask = "x",
               .src1 = R(0),
               .src2 = R(0),
               .src3 = R(0, "xy")}));
    const Module m =
        TranslateWords(Version(0x10500), ShaderType::Vertex, p.Words(), ComputeModification(3));
    EXPECT_FALSE(m.valid) << c.vector_op << " " << c.scalar_op;
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_TRUE(m.errors[0].is_fatal);
    EXPECT_EQ(m.errors[0].message, c.message);
  }
}

}  // namespace
}  // namespace rex::graphics
