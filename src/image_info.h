#pragma once
// The title's image description and its guest function mapping table: the generated code's
// functions merged with the host functions this program puts in place of title functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/ppc_image_info.h"

namespace larkmoor {

inline constexpr uint32_t kTitleCodeBase = 0x820E0000;
inline constexpr uint32_t kTitleCodeSize = 0x007151F4;
inline constexpr uint32_t kTitleImageBase = 0x82000000;
inline constexpr uint32_t kTitleImageSize = 0x00E70000;

// The host functions listed under title function addresses: the 36 device-call wrappers and
// the two FMOD replacements, ascending by guest address.
std::vector<PPCFuncMapping> HostMappings();

// Merges a generated table (ascending, ended by {0, 0}) with the host entries into one table
// ended by {0, 0}. A generated entry at a host entry's address is the body the host function
// calls and is left out.
std::vector<PPCFuncMapping> BuildMappingTable(const PPCFuncMapping* generated);

// Checks a table: entries inside the code section, multiples of 4, strictly ascending, no host
// function twice, no null host function, the host entries at their addresses and no replaced
// body listed, ended by {0, 0} within max_entries. Empty when sound, else what is wrong.
std::string ValidateMappingTable(const PPCFuncMapping* table, size_t max_entries);

// The image description handed to rex::Runtime::Setup, pointing at the table.
PPCImageInfo MakeImageInfo(const PPCFuncMapping* table);

}  // namespace larkmoor
