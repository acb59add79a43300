// Analysis, listing and driver walk of assembled shaders of 50 and 500 instructions.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sdk/src/graphics/pipeline/shader/disassembly.h"
#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "sdk/src/graphics/pipeline/shader/translator.h"
#include "tests/shader/xenos_asm.h"

namespace {

using namespace xenos_asm;
using rex::graphics::ShaderType;

// A shader of `count` instructions in clauses of six: vertex shaders fetch two attributes per
// clause and compute with the rest; pixel shaders sample one texture per clause. Results go to
// registers and exports.
std::vector<uint32_t> MakeShader(ShaderType type, uint32_t count) {
  // Rounds up to clauses of six, then to pairs, since each three-dword slot holds two control flow
  // instructions. A count of 50 gives 9 clauses, the last with 50 - 48 = 2 instructions, and 5
  // pairs, so the first instruction sits at address 5. The address counts slots from the program's
  // start, which is why it begins at `pairs` and not at zero.
  const uint32_t clauses = (count + 5) / 6;
  const uint32_t pairs = (clauses + 1) / 2;
  Program program(pairs);
  uint32_t address = pairs;
  for (uint32_t c = 0; c < clauses; ++c) {
    const uint32_t n = std::min(6u, count - 6 * c);
    std::string sequence;
    for (uint32_t i = 0; i < n; ++i) {
      const bool fetch = type == ShaderType::Vertex ? i < 2 : i == 0;
      sequence += fetch ? 'f' : 'a';
    }
    // The exec is added before its instructions, so `address` has to be advanced by hand in step
    // with the `program.Add` calls below. Only the last clause takes the ending opcode.
    program.AddCf(Exec({.opcode = c + 1 == clauses ? kExecEnd : kExec,
                        .address = address,
                        .count = n,
                        .sequence = sequence}));
    address += n;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = (c * 6 + i) % 32;
      if (sequence[i] == 'f') {
        if (type == ShaderType::Vertex) {
          // The two fetches of a clause belong together and keep this order: the second is a mini
          // fetch, decoded with the help of the full one before it. Three components at offset 0
          // and two at offset 3 fill the stride of 5.
          program.Add(VertexFetch({.dest = r,
                                   .dest_swizzle = i == 0 ? "xyz1" : "xy01",
                                   .constant = c % 32,
                                   .format = i == 0 ? 57u : 37u,
                                   .mini = i == 1,
                                   .stride = 5,
                                   .offset = i == 0 ? 0 : 3}));
        } else {
          program.Add(TextureFetch({.dest = r, .src = 1, .constant = c % 16}));
        }
      } else if (i == 5) {
        // Even vertex clauses export to c % 16 and odd ones to 62; pixel clauses cycle through 0
        // to 3. A clause with fewer than six instructions has no export.
        const uint32_t target = type == ShaderType::Vertex ? (c % 2 ? 62u : c % 16) : c % 4;
        program.Add(Alu({.vector_op = 1,
                         .vector_dest = target,
                         .vector_mask = "xyzw",
                         .is_export = true,
                         .src1 = R(r),
                         .src2 = C(c % 256)}));
      } else {
        // The scalar half writes x of the next register, wrapping from 31 to 0. So the export at i
        // == 5 reads a register that the instruction before it has just written.
        program.Add(Alu({.vector_op = 11,
                         .scalar_op = 19,
                         .vector_dest = r,
                         .vector_mask = "xyzw",
                         .scalar_dest = (r + 1) % 32,
                         .scalar_mask = "x",
                         .src1 = R(r, "wzyx"),
                         .src2 = C((r * 7) % 256),
                         .src3 = R((r + 3) % 32, "xyzw")}));
      }
    }
  }
  return program.Words();
}

// Guest memory holds microcode big-endian; the shader swaps it while copying.
void BM_ConstructOnly(benchmark::State& state) {
  const auto words =
      ToGuestOrder(MakeShader(ShaderType::Vertex, static_cast<uint32_t>(state.range(0))));
  for (auto _ : state) {
    // The final `true` goes with words in guest order; benchmarks that skip ToGuestOrder pass
    // `false`. The shader also dies inside the loop, so its destruction is timed too.
    rex::graphics::SpirvShader shader(ShaderType::Vertex, 1, words.data(), words.size(), true);
    benchmark::DoNotOptimize(shader.ucode_dwords().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <ShaderType kType>
void BM_AnalyzeUcode(benchmark::State& state) {
  const auto words = ToGuestOrder(MakeShader(kType, static_cast<uint32_t>(state.range(0))));
  rex::string::StringBuffer buffer(64 * 1024);
  for (auto _ : state) {
    // A new shader per iteration means this time includes the copy and swap that BM_ConstructOnly
    // measures alone.
    rex::graphics::SpirvShader shader(kType, 1, words.data(), words.size(), true);
    shader.AnalyzeUcode(buffer);
    benchmark::DoNotOptimize(shader.register_bound());
  }
  // Guards against timing an analysis that stopped early: at 20 characters per instruction, 50
  // instructions need at least 1000 characters of listing.
  if (buffer.length() < 20 * static_cast<size_t>(state.range(0))) {
    state.SkipWithError("the listing is too short: the shader was not walked");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The listing alone: decoding and writing the lines of every instruction of the shader.
void BM_Disassemble(benchmark::State& state) {
  const auto words = MakeShader(ShaderType::Vertex, static_cast<uint32_t>(state.range(0)));
  rex::graphics::SpirvShader shader(ShaderType::Vertex, 1, words.data(), words.size(), false);
  rex::string::StringBuffer scratch;
  shader.AnalyzeUcode(scratch);
  // Read after AnalyzeUcode. Both bounds count three-dword slots, so the loop skips the control
  // flow at the front and visits instructions only.
  const uint32_t first = shader.control_flow_bound();
  const uint32_t last = static_cast<uint32_t>(words.size() / 3);
  rex::string::StringBuffer buffer(64 * 1024);
  for (auto _ : state) {
    buffer.Reset();
    // Holds the words of the latest full fetch, which a following mini fetch is decoded against.
    // It starts from zero in each iteration, so no pass depends on the one before.
    uint32_t full[3] = {0, 0, 0};
    for (uint32_t n = first; n < last; ++n) {
      const uint32_t* slot = words.data() + 3 * n;
      // Instructions sit in clauses of six: the first two of each clause are fetches.
      if ((n - first) % 6 < 2) {
        rex::graphics::DecodedVertexFetch fetch;
        if (rex::graphics::DecodeVertexFetch(slot, full, fetch)) std::copy(slot, slot + 3, full);
        rex::graphics::disassembly::WriteVertexFetch(fetch, buffer);
      } else {
        rex::graphics::DecodedAlu alu;
        rex::graphics::ParseAluInstruction(slot, ShaderType::Vertex, alu);
        rex::graphics::disassembly::WriteAlu(alu, buffer);
      }
    }
    benchmark::DoNotOptimize(buffer.length());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Overrides nothing, so the benchmark times the base class walking the analyzed shader, without
// the SPIR-V generation that a real translator adds.
class NullTranslator : public rex::graphics::ShaderTranslator {};

void BM_TranslatorDriverWalk(benchmark::State& state) {
  const auto words = MakeShader(ShaderType::Vertex, static_cast<uint32_t>(state.range(0)));
  rex::graphics::SpirvShader shader(ShaderType::Vertex, 1, words.data(), words.size(), false);
  rex::string::StringBuffer buffer;
  shader.AnalyzeUcode(buffer);
  NullTranslator translator;
  auto& translation = *shader.GetOrCreateTranslation(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(translator.TranslateAnalyzedShader(translation));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both sizes end in a clause of two instructions: 50 is 8 * 6 + 2 and 500 is 83 * 6 + 2.
BENCHMARK(BM_ConstructOnly)->Arg(50)->Arg(500);
BENCHMARK(BM_AnalyzeUcode<ShaderType::Vertex>)->Arg(50)->Arg(500);
BENCHMARK(BM_AnalyzeUcode<ShaderType::Pixel>)->Arg(50)->Arg(500);
BENCHMARK(BM_Disassemble)->Arg(50)->Arg(500);
BENCHMARK(BM_TranslatorDriverWalk)->Arg(50)->Arg(500);

}  // namespace
