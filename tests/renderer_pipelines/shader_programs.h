#pragma once
// Small guest shaders for the shader and pipeline cache tests, assembled from readable
// instruction lists and given in guest (big-endian) order, as the title's microcode stands in
// guest memory.

#include <cstdint>
#include <vector>

namespace shader_programs {

// Interpolator 0 written, 3 registers, an ordinary vertex shader.
inline constexpr uint64_t kVertexModification = 1u | uint64_t(3) << 17;
// Interpolator 0 read, 3 registers.
inline constexpr uint64_t kPixelModification = 1u | uint64_t(3) << 32;

// Position c0, interpolator 0 c1: reads the float constants.
std::vector<uint32_t> GuestVertexProgram();
// Position and interpolator 0 from vertex fetches only: no float constant read.
std::vector<uint32_t> GuestVertexProgramWithoutConstants();
// The same through the fetch constant field `constant` (vertex fetch constant 3 * `constant`,
// registers 6 * `constant` on) instead of 0.
std::vector<uint32_t> GuestVertexProgramFetchingFrom(uint32_t constant);
// oC0 = c0.
std::vector<uint32_t> GuestPixelProgram();
// oC0 = the 2D texture of fetch constant 0 sampled at interpolator 0.
std::vector<uint32_t> GuestTexturedPixelProgram();
// oC0 from a vector opcode the Xenos has not: its translation fails.
std::vector<uint32_t> GuestPixelProgramThatCannotTranslate();

}  // namespace shader_programs
