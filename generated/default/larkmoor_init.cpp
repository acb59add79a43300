// The sample title's mapping table and image description.

#include "generated/default/larkmoor_pch.h"

PPC_EXTERN_FUNC(sub_820E0010);
PPC_EXTERN_FUNC(sub_820E0100);
PPC_EXTERN_FUNC(sub_820E0200);

PPCFuncMapping PPCFuncMappings[] = {
    {0x820E0010, sub_820E0010},
    {0x820E0100, sub_820E0100},
    {0x820E0200, sub_820E0200},
    {0, nullptr},
};

const PPCImageInfo PPCImageConfig = {
    PPC_CODE_BASE,
    PPC_CODE_SIZE,
    PPC_IMAGE_BASE,
    PPC_IMAGE_SIZE,
    PPCFuncMappings,
    0,
    {},
    nullptr,
    {0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01},
    0,
};
