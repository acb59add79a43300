// The sample title's mapping table and image description.

#include "generated/default/larkmoor_pch.h"

// Ties each guest address of the sample title to the host function that carries out its code, and
// hands that table to the runtime together with the image's code and memory ranges.
PPC_EXTERN_FUNC(sub_820E0010);
PPC_EXTERN_FUNC(sub_820E0100);
PPC_EXTERN_FUNC(sub_820E0200);
PPC_EXTERN_FUNC(sub_820E0300);
// The device library.
PPC_EXTERN_FUNC(sub_821B26D8);
PPC_EXTERN_FUNC(sub_821B3220);
PPC_EXTERN_FUNC(sub_821B34C0);
PPC_EXTERN_FUNC(sub_821B3778);
PPC_EXTERN_FUNC(sub_821B4738);
PPC_EXTERN_FUNC(sub_821B76A8);
PPC_EXTERN_FUNC(sub_821B8008);
PPC_EXTERN_FUNC(sub_821B8350);
PPC_EXTERN_FUNC(sub_821C4040);
// Clear (sub_821CEE18) calls LarkmoorD3DClearFHook directly, while the row for 0x821CECF0 holds
// this function.
PPC_EXTERN_FUNC(sub_821CECF0);
PPC_EXTERN_FUNC(sub_821CEE18);
PPC_EXTERN_FUNC(sub_821CF658);

// Guest code can name a function by number alone, as when ExCreateThread gets 0x820E0100, so a
// row's two halves must agree. The null row marks the end.
PPCFuncMapping PPCFuncMappings[] = {
    {0x820E0010, sub_820E0010},
    {0x820E0100, sub_820E0100},
    {0x820E0200, sub_820E0200},
    {0x820E0300, sub_820E0300},
    {0x821B26D8, sub_821B26D8},
    {0x821B3220, sub_821B3220},
    {0x821B34C0, sub_821B34C0},
    {0x821B3778, sub_821B3778},
    {0x821B4738, sub_821B4738},
    {0x821B76A8, sub_821B76A8},
    {0x821B8008, sub_821B8008},
    {0x821B8350, sub_821B8350},
    {0x821C4040, sub_821C4040},
    {0x821CECF0, sub_821CECF0},
    {0x821CEE18, sub_821CEE18},
    {0x821CF658, sub_821CF658},
    {0, nullptr},
};

// Values are matched to fields by position, so their order must follow PPCImageInfo; the table
// decays to a bare pointer here, without its length.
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
