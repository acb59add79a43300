#pragma once
// The guest kernel exports in place of the SDK runtime's: each is a guest function named
// "__imp__" and the export's name, called by the generated code with the guest ABI in the
// context. Exports the layer does not implement log their name once and answer the console's
// "not implemented" status in r3.

#include <cstdint>
#include <string_view>

#include "platform/runtime/ppc_context.h"

#define REX_EXPORT(name) void __imp__##name(PPCContext& ctx, uint8_t* base)

// Defines an export this layer does not implement.
#define REX_UNIMPLEMENTED_EXPORT(name)              \
  REX_EXPORT(name) {                                \
    (void)base;                                     \
    ::rex::kernel::UnimplementedExport(ctx, #name); \
  }

namespace rex::kernel {

// Logs "<name> is not implemented" the first time it is called and sets r3 to
// X_STATUS_NOT_IMPLEMENTED.
void UnimplementedExport(PPCContext& ctx, std::string_view name);
// How many times an unimplemented export was called (for tests and diagnostics).
uint64_t UnimplementedExportCalls(std::string_view name);

}  // namespace rex::kernel

REX_EXPORT(ExCreateThread);
REX_EXPORT(ExTerminateThread);
REX_EXPORT(NtCreateEvent);
REX_EXPORT(NtSetEvent);
REX_EXPORT(NtClearEvent);
REX_EXPORT(NtPulseEvent);
REX_EXPORT(NtWaitForSingleObjectEx);
REX_EXPORT(NtClose);
REX_EXPORT(NtAllocateVirtualMemory);
REX_EXPORT(NtFreeVirtualMemory);
REX_EXPORT(MmAllocatePhysicalMemoryEx);
REX_EXPORT(MmFreePhysicalMemory);
REX_EXPORT(KeQueryPerformanceFrequency);
REX_EXPORT(KeQuerySystemTime);
REX_EXPORT(KeGetCurrentProcessType);
REX_EXPORT(RtlNtStatusToDosError);
REX_EXPORT(XamShowMessageBoxUI);
REX_EXPORT(XamUserGetSigninState);
REX_EXPORT(XamUserWriteAchievements);
REX_EXPORT(XamContentCreate);
REX_EXPORT(XamContentClose);
REX_EXPORT(NtCreateFile);
REX_EXPORT(NtWriteFile);
REX_EXPORT(VdSetDisplayGammaRamp);
