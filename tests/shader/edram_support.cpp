/*
 * Assembles the small Xenos programs the EDRAM tests translate, taking the address for an Exec
 * clause from Here() just before adding the instructions that clause runs, so the two have to stay
 * in that order.
 */
#include "tests/shader/edram_support.h"

#include <string>

#include "tests/shader/xenos_asm.h"

namespace shader_test {

std::vector<uint32_t> EdramVertexWords() {
  using namespace xenos_asm;
  Program p(2);
  const uint32_t fetch = p.Here();
  p.Add(VertexFetch({.dest = 1, .format = 38, .stride = 4}));
  p.Add(ExportMove(62, R(1)));
  const uint32_t interpolator = p.Here();
  p.Add(ExportMove(0, R(1)));
  p.AddCf(Alloc(1, 1));
  p.AddCf(Exec({.address = fetch, .count = 2, .sequence = "fa"}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = interpolator, .count = 1, .sequence = "a"}));
  return p.Words();
}

std::vector<uint32_t> EdramPixelWords(const EdramProgram& program) {
  using namespace xenos_asm;
  Program p(1);
  const uint32_t at = p.Here();
  // One letter per instruction, 'a' for ALU, so its length doubles as the Exec count: four targets
  // with kill give "aaaaa" and a count of 5.
  std::string sequence;
  if (program.kill) {
    p.Add(Alu({.vector_op = 25, .src1 = C(4), .src2 = C(5)}));
    sequence += 'a';
  }
  for (uint32_t n = 0; n < program.targets; ++n) {
    p.Add(ExportMove(n, C(n)));
    sequence += 'a';
  }
  if (program.depth) {
    p.Add(ExportMove(61, C(6), "x"));
    sequence += 'a';
  }
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd,
                .address = at,
                .count = uint32_t(sequence.size()),
                .sequence = sequence}));
  return p.Words();
}

}  // namespace shader_test
