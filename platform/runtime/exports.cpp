/*
 * Implements guest kernel calls on top of the host-side kernel objects and memory. Arguments
 * arrive in the registers from r3 upwards, and the status or result goes back in r3. As r3 is also
 * the first argument, an export has to finish with that argument before it writes its answer.
 * Pointers from the guest are 32-bit addresses reached through the kernel's memory, and handles
 * are resolved through its object table. Calls to exports without an implementation are counted by
 * name in one map shared by all threads.
 */
#include "platform/runtime/exports.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/runtime/clock.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xthread.h"

namespace rex::kernel {
namespace {

using namespace rex::system;

std::mutex g_unimplemented_mutex;
// The transparent comparator lets find take a string_view without building a std::string for each
// call.
std::map<std::string, uint64_t, std::less<>> g_unimplemented_calls;

// Null while there is no kernel state; the exports that touch guest memory need one to exist.
memory::Memory* GuestMemory() {
  KernelState* kernel = kernel_state();
  return kernel ? kernel->memory() : nullptr;
}

// After a wait the title may be going away: unwind the guest thread instead of going on.
void ExitIfTerminating() {
  // The current-thread test leaves host threads alone: without a guest thread there is nothing to
  // exit, and the function simply returns.
  KernelState* kernel = kernel_state();
  if (kernel && kernel->is_terminating() && XThread::GetCurrentThread()) {
    XThread::Exit(X_STATUS_THREAD_IS_TERMINATING);
  }
}

// A guest address of 0 means the caller does not want this output.
void StoreIfSet(uint32_t guest_address, uint32_t value) {
  if (guest_address) GuestMemory()->Store<uint32_t>(guest_address, value);
}

}  // namespace

void UnimplementedExport(PPCContext& ctx, std::string_view name) {
  bool first = false;
  {
    std::lock_guard lock(g_unimplemented_mutex);
    auto it = g_unimplemented_calls.find(name);
    if (it == g_unimplemented_calls.end()) {
      // Inserted with 0 because the shared increment below also counts this first call, making it
      // 1.
      it = g_unimplemented_calls.emplace(std::string(name), 0).first;
      first = true;
    }
    ++it->second;
  }
  // Whether this is the first call was settled under the lock, so one thread logs it, and the
  // logging itself does not hold up other callers.
  if (first) LogWarn(CoreLogCategory(), "[kernel] {} is not implemented", name);
  ctx.r3.u64 = X_STATUS_NOT_IMPLEMENTED;
}

uint64_t UnimplementedExportCalls(std::string_view name) {
  std::lock_guard lock(g_unimplemented_mutex);
  auto it = g_unimplemented_calls.find(name);
  return it == g_unimplemented_calls.end() ? 0 : it->second;
}

}  // namespace rex::kernel

using namespace rex::system;
using rex::kernel::ExitIfTerminating;
using rex::kernel::GuestMemory;
using rex::kernel::StoreIfSet;

// ExCreateThread(handle_out, stack_size, thread_id_out, xapi_startup, start_address,
//                start_context, creation_flags)
REX_EXPORT(ExCreateThread) {
  (void)base;
  KernelState* kernel = kernel_state();
  XThread::CreationParams params;
  params.stack_size = ctx.r4.u32;
  params.xapi_startup = ctx.r6.u32;
  params.start_address = ctx.r7.u32;
  params.start_context = ctx.r8.u32;
  params.creation_flags = ctx.r9.u32;
  // A missing kernel and a failed creation both end as a null thread and get the same status.
  auto thread = kernel ? XThread::Create(kernel, params) : nullptr;
  if (!thread) {
    ctx.r3.u64 = X_STATUS_NO_MEMORY;
    return;
  }
  const uint32_t handle = kernel->object_table()->AddHandle(thread.get());
  // r3 still holds the address for the handle here, so the success status must be written after
  // this store. Both outputs may be 0 and are then skipped.
  StoreIfSet(ctx.r3.u32, handle);
  StoreIfSet(ctx.r5.u32, thread->thread_id());
  ctx.r3.u64 = X_STATUS_SUCCESS;
}

REX_EXPORT(ExTerminateThread) {
  (void)base;
  // The guest's exit code is in r3.
  XThread::Exit(ctx.r3.u32);
}

// NtCreateEvent(handle_out, object_attributes, event_type, initial_state); event type 0 is a
// notification (manual-reset) event, 1 a synchronisation event.
REX_EXPORT(NtCreateEvent) {
  (void)base;
  KernelState* kernel = kernel_state();
  // Any type other than 0 gives an auto-reset event, and any non-zero initial state counts as set.
  object_ref<XEvent> event(new XEvent(kernel, ctx.r5.u32 == 0, ctx.r6.u32 != 0));
  const uint32_t handle = kernel->object_table()->AddHandle(event.get());
  // The object table reports failure with handle 0, which is checked before anything is stored for
  // the guest.
  if (!handle) {
    ctx.r3.u64 = X_STATUS_NO_MEMORY;
    return;
  }
  StoreIfSet(ctx.r3.u32, handle);
  ctx.r3.u64 = X_STATUS_SUCCESS;
}

namespace {

template <typename Action>
void WithEvent(PPCContext& ctx, Action action) {
  KernelState* kernel = kernel_state();
  // Asks for the event type as well as the handle, so an unknown handle or one of another kind is
  // answered with invalid handle and the action never runs. On success the action runs before r3
  // is replaced by the status.
  auto event = kernel->object_table()->LookupObject<XEvent>(ctx.r3.u32, XObjectType::kEvent);
  if (!event) {
    ctx.r3.u64 = X_STATUS_INVALID_HANDLE;
    return;
  }
  action(*event);
  ctx.r3.u64 = X_STATUS_SUCCESS;
}

}  // namespace

// NtSetEvent(handle, previous_state_out)
REX_EXPORT(NtSetEvent) {
  (void)base;
  const uint32_t previous_out = ctx.r4.u32;
  // The value returned by Set is stored as the previous state, unless the guest passed 0 for that
  // pointer.
  WithEvent(ctx,
            [&](XEvent& event) { StoreIfSet(previous_out, static_cast<uint32_t>(event.Set())); });
}

REX_EXPORT(NtClearEvent) {
  (void)base;
  WithEvent(ctx, [](XEvent& event) { event.Reset(); });
}

REX_EXPORT(NtPulseEvent) {
  (void)base;
  WithEvent(ctx, [](XEvent& event) { event.Pulse(); });
}

// NtWaitForSingleObjectEx(handle, wait_mode, alertable, timeout_ptr)
REX_EXPORT(NtWaitForSingleObjectEx) {
  (void)base;
  KernelState* kernel = kernel_state();
  XObject* object = kernel->object_table()->LookupObject(ctx.r3.u32, false);
  if (!object) {
    ctx.r3.u64 = X_STATUS_INVALID_HANDLE;
    return;
  }
  // Keeps a reference for the length of the wait, so that another thread closing the handle
  // meanwhile does not take the object away.
  object_ref<XObject> held(object);
  int64_t timeout = 0;
  // No pointer means waiting without a limit, which differs from a pointer to a timeout of 0. The
  // value is passed on unchanged; in the NT convention negative values are relative in 100 ns
  // units, so -10,000,000 is one second.
  const bool has_timeout = ctx.r6.u32 != 0;
  if (has_timeout) timeout = GuestMemory()->Load<int64_t>(ctx.r6.u32);
  const uint32_t status =
      held->Wait(3, ctx.r4.u32, ctx.r5.u32 != 0, has_timeout ? &timeout : nullptr);
  // Released by hand because ExitIfTerminating may not come back to this function, so the
  // reference should not depend on reaching its end.
  held.reset();
  ExitIfTerminating();
  ctx.r3.u64 = status;
}

REX_EXPORT(NtClose) {
  (void)base;
  ctx.r3.u64 = kernel_state()->object_table()->RemoveHandle(ctx.r3.u32) ? X_STATUS_SUCCESS
                                                                        : X_STATUS_INVALID_HANDLE;
}

// NtAllocateVirtualMemory(base_address_inout, region_size_inout, allocation_type, protect)
REX_EXPORT(NtAllocateVirtualMemory) {
  (void)base;
  rex::memory::Memory* memory = GuestMemory();
  const uint32_t size = memory->Load<uint32_t>(ctx.r4.u32);
  // Rounds the size up to whole 4 KB pages: 0x1234 becomes 0x2000, while 0x1000 stays as it is.
  // The heap chooses the address; the base address passed in is not read.
  const uint32_t address = memory->SystemHeapAlloc((size + 0xFFF) & ~0xFFFu, 0x1000);
  if (!address) {
    ctx.r3.u64 = X_STATUS_NO_MEMORY;
    return;
  }
  memory->Store<uint32_t>(ctx.r3.u32, address);
  // Reports the size the heap actually holds for the block, which can be larger than the guest
  // asked for.
  memory->Store<uint32_t>(ctx.r4.u32, memory->QueryAllocationSize(address));
  ctx.r3.u64 = X_STATUS_SUCCESS;
}

// NtFreeVirtualMemory(base_address_inout, region_size_inout, free_type)
REX_EXPORT(NtFreeVirtualMemory) {
  (void)base;
  rex::memory::Memory* memory = GuestMemory();
  const uint32_t address = memory->Load<uint32_t>(ctx.r3.u32);
  // A size of 0 means the heap knows no allocation at this address, so a stray or repeated free
  // gets an error and never reaches SystemHeapFree.
  if (!memory->QueryAllocationSize(address)) {
    ctx.r3.u64 = X_STATUS_INVALID_PARAMETER;
    return;
  }
  memory->SystemHeapFree(address);
  ctx.r3.u64 = X_STATUS_SUCCESS;
}

// MmAllocatePhysicalMemoryEx(flags, size, protect, min_address, max_address, alignment) -> address
REX_EXPORT(MmAllocatePhysicalMemoryEx) {
  (void)base;
  // An alignment of 0 stands for the default of 4 KB.
  const uint32_t alignment = ctx.r8.u32 ? ctx.r8.u32 : 0x1000;
  ctx.r3.u64 = GuestMemory()->PhysicalAlloc(ctx.r4.u32, alignment);
}

REX_EXPORT(MmFreePhysicalMemory) {
  (void)base;
  // The address is the second argument, in r4; r3 is not used.
  GuestMemory()->PhysicalFree(ctx.r4.u32);
  ctx.r3.u64 = 0;
}

REX_EXPORT(KeQueryPerformanceFrequency) {
  (void)base;
  ctx.r3.u64 = rex::chrono::Clock::guest_tick_frequency();
}

// KeQuerySystemTime(time_out): 100 ns units since 1601.
REX_EXPORT(KeQuerySystemTime) {
  (void)base;
  // With a null pointer nothing is stored.
  if (ctx.r3.u32)
    GuestMemory()->Store<uint64_t>(ctx.r3.u32, rex::chrono::Clock::QueryGuestSystemTime());
  ctx.r3.u64 = 0;
}

// 1: a title process.
REX_EXPORT(KeGetCurrentProcessType) {
  (void)base;
  ctx.r3.u64 = 1;
}

REX_EXPORT(RtlNtStatusToDosError) {
  (void)base;
  // Takes the low 32 bits, so a sign-extended status still matches. A timeout gives 1460, and a
  // status not listed here gives 317.
  const uint32_t status = ctx.r3.u32;
  ctx.r3.u64 = status == X_STATUS_SUCCESS          ? 0u
               : status == X_STATUS_TIMEOUT        ? 1460u  // ERROR_TIMEOUT
               : status == X_STATUS_INVALID_HANDLE ? 6u     // ERROR_INVALID_HANDLE
               : status == X_STATUS_NO_MEMORY      ? 8u     // ERROR_NOT_ENOUGH_MEMORY
                                                   : 317u;       // ERROR_MR_MID_NOT_FOUND
}

// The macro writes the whole function, whose calls are counted and answered by
// UnimplementedExport.
REX_UNIMPLEMENTED_EXPORT(XamShowMessageBoxUI)

// No profile is signed in: 0.
REX_EXPORT(XamUserGetSigninState) {
  (void)base;
  ctx.r3.u64 = 0;
}
