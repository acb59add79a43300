/*
 * Assembles the small guest shaders that the tests translate. Each function adds its instructions
 * to a Program, notes with Here() where they start, and then adds control-flow clauses that run
 * them by address. An Exec's count and sequence must agree with the instructions it covers, "f"
 * for a fetch and "a" for an ALU instruction. The number given to Program grows with the clauses,
 * two to one: two clauses take 1, four take 2, five take 3.
 */
#include "tests/renderer_pipelines/shader_programs.h"

#include "tests/shader/xenos_asm.h"

namespace shader_programs {

using namespace xenos_asm;

std::vector<uint32_t> GuestVertexProgram() {
  Program p(2);
  const uint32_t at = p.Here();
  p.Add(ExportMove(62, C(0)));
  p.Add(ExportMove(0, C(1)));
  // Each export comes after the Alloc of its kind: 1 for the position, 2 for the interpolator.
  p.AddCf(Alloc(1, 1));
  p.AddCf(Exec({.address = at, .count = 1, .sequence = "a"}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at + 1, .count = 1, .sequence = "a"}));
  return ToGuestOrder(p.Words());
}

std::vector<uint32_t> GuestVertexProgramWithoutConstants() {
  return GuestVertexProgramFetchingFrom(0);
}

std::vector<uint32_t> GuestVertexProgramFetchingFrom(uint32_t constant) {
  Program p(3);
  const uint32_t fetches = p.Here();
  // Both fetches read the same vertex of stride 8: the first from its start, the second from
  // offset 4.
  p.Add(VertexFetch({.dest = 1, .src = 0, .constant = constant, .format = 38, .stride = 8}));
  p.Add(VertexFetch(
      {.dest = 2, .src = 0, .constant = constant, .format = 38, .stride = 8, .offset = 4}));
  const uint32_t position = p.Here();
  p.Add(ExportMove(62, R(1)));
  p.Add(ExportMove(0, R(2)));
  p.AddCf(Exec({.address = fetches, .count = 2, .sequence = "ff"}));
  p.AddCf(Alloc(1, 1));
  p.AddCf(Exec({.address = position, .count = 1, .sequence = "a"}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = position + 1, .count = 1, .sequence = "a"}));
  return ToGuestOrder(p.Words());
}

std::vector<uint32_t> GuestPixelProgram() {
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(ExportMove(0, C(0)));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  return ToGuestOrder(p.Words());
}

std::vector<uint32_t> GuestTexturedPixelProgram() {
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(TextureFetch({.dest = 1, .src = 0, .src_swizzle = "xyz", .constant = 0}));
  p.Add(ExportMove(0, R(1)));
  p.AddCf(Alloc(2, 1));
  // One clause runs both instructions in order, so register 1 is filled before it is exported.
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "fa"}));
  return ToGuestOrder(p.Words());
}

std::vector<uint32_t> GuestPixelProgramThatCannotTranslate() {
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(Alu({.vector_op = 31,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = C(0),
             .src2 = C(0)}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  return ToGuestOrder(p.Words());
}

}  // namespace shader_programs
