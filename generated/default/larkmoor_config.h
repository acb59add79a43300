#pragma once
// The image layout the generated code was produced for, and the two objects generated with it.

#include <cstdint>

#include "platform/runtime/ppc_image_info.h"

#define PPC_IMAGE_BASE 0x82000000u
#define PPC_IMAGE_SIZE 0x00E70000u
#define PPC_CODE_BASE 0x820E0000u
#define PPC_CODE_SIZE 0x007151F4u
// The indirect-call fast path reads the function table for code offsets (low two bits cleared)
// up to this bound.
#define PPC_INDIRECT_FAST_PATH_LIMIT 0x007251F3u
// The runtime's guest function table, right after the image.
#define PPC_FUNC_TABLE_ADDRESS (PPC_IMAGE_BASE + PPC_IMAGE_SIZE)

// The image description handed to rex::Runtime::Setup, and its mapping table.
extern const PPCImageInfo PPCImageConfig;
extern PPCFuncMapping PPCFuncMappings[];
