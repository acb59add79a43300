#pragma once

// The Xenos GPU register file: one 32-bit word per register index 0x0000-0x5002, the names and
// types of the named indices, and constants for the register indices the model reads.

#include <bit>
#include <cstdint>
#include <span>
#include <type_traits>

namespace rex::graphics {

enum class RegisterType : uint32_t {
  kDword = 0,  // 32-bit integer word
  kFloat = 1,  // IEEE-754 single-precision float stored as its bits
};

struct RegisterInfo {
  RegisterType type;
  const char* name;
};

// One entry of the list of named registers, in ascending index order.
struct NamedRegister {
  uint32_t index;
  RegisterInfo info;
};

// Raw register words; a float register is read by reinterpreting its word. Copying a register
// file is one block copy.
struct GpuRegisters {
  static constexpr uint32_t kRegisterCount = 0x5003;

  uint32_t values[kRegisterCount] = {};

  uint32_t& operator[](uint32_t index) { return values[index]; }
  uint32_t operator[](uint32_t index) const { return values[index]; }
  float GetFloat(uint32_t index) const { return std::bit_cast<float>(values[index]); }
  void SetFloat(uint32_t index, float value) { values[index] = std::bit_cast<uint32_t>(value); }

  // The constant record of a named index; null for an unnamed index or one above 0x5002.
  static const RegisterInfo* GetRegisterInfo(uint32_t index);
  // Every named register, ascending by index (the list GetRegisterInfo answers from).
  static std::span<const NamedRegister> NamedRegisters();
};

static_assert(sizeof(GpuRegisters) == GpuRegisters::kRegisterCount * sizeof(uint32_t));
static_assert(std::is_trivially_copyable_v<GpuRegisters>);

// Register indices by name.
namespace reg {
#define LARKMOOR_GPU_REGISTER(index, type, name) inline constexpr uint32_t name = index;
#include "sdk/src/graphics/register_table.inc"
#undef LARKMOOR_GPU_REGISTER

// ALU constant n component c (0 = X ... 3 = W) is SHADER_CONSTANT_000_X + 4n + c.
inline constexpr uint32_t SHADER_CONSTANT_000_X = 0x4000;
inline constexpr uint32_t SHADER_CONSTANT_511_W = 0x47FF;
// Fetch constant slot n word d is SHADER_CONSTANT_FETCH_00_0 + 6n + d.
inline constexpr uint32_t SHADER_CONSTANT_FETCH_00_0 = 0x4800;
inline constexpr uint32_t SHADER_CONSTANT_FETCH_00_1 = 0x4801;
inline constexpr uint32_t SHADER_CONSTANT_FETCH_31_5 = 0x48BF;
inline constexpr uint32_t SHADER_CONSTANT_BOOL_000_031 = 0x4900;
inline constexpr uint32_t SHADER_CONSTANT_BOOL_224_255 = 0x4907;
inline constexpr uint32_t SHADER_CONSTANT_LOOP_00 = 0x4908;
inline constexpr uint32_t SHADER_CONSTANT_LOOP_31 = 0x4927;
inline constexpr uint32_t SHADER_CONSTANT_FLUSH_FETCH_0 = 0x5000;
inline constexpr uint32_t SHADER_CONSTANT_FLUSH_FETCH_1 = 0x5001;
inline constexpr uint32_t SHADER_CONSTANT_FLUSH_FETCH_2 = 0x5002;

constexpr uint32_t ShaderConstant(uint32_t constant, uint32_t component) {
  return SHADER_CONSTANT_000_X + 4 * constant + component;
}
constexpr uint32_t FetchConstant(uint32_t slot, uint32_t word) {
  return SHADER_CONSTANT_FETCH_00_0 + 6 * slot + word;
}
}  // namespace reg

}  // namespace rex::graphics
