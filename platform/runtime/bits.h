#pragma once
// Bit utilities in place of the SDK runtime's rex::lzcnt, rex::tzcnt and rex::bit_scan_forward.

#include <bit>
#include <cstdint>
#include <type_traits>

namespace rex {

// Leading and trailing zero bits; the type's width for 0.
template <typename T>
constexpr int lzcnt(T value) {
  static_assert(std::is_integral_v<T>);
  return std::countl_zero(static_cast<std::make_unsigned_t<T>>(value));
}
template <typename T>
constexpr int tzcnt(T value) {
  static_assert(std::is_integral_v<T>);
  return std::countr_zero(static_cast<std::make_unsigned_t<T>>(value));
}

// False for 0; otherwise true with the index of the lowest set bit.
template <typename T>
constexpr bool bit_scan_forward(T value, uint32_t* out_index) {
  static_assert(std::is_integral_v<T>);
  if (value == 0) return false;
  *out_index = static_cast<uint32_t>(tzcnt(value));
  return true;
}

}  // namespace rex
