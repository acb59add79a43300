// The sample title's guest code in the generated form: its entry point starts a worker
// thread, waits for it on an event, calls a few kernel exports and an indirect call, writes a
// small saved game, unlocks its first achievement (and its second when the saved game of an
// earlier run was there), draws its frames (larkmoor_recomp.2.cpp), and returns 0 when every
// check held (a bit per failed check otherwise).

#include "generated/default/larkmoor_pch.h"

// Guest data the image carries (see the sample's asset generator).
#define SAMPLE_BANNER 0x82000100u        // "LARKMOOR SAMPLE"
#define SAMPLE_SHARED 0x82010000u        // +0 event handle, +4 worker value, +8 counter
#define SAMPLE_ADD_POINTER 0x8201000Cu   // the address of sub_820E0200, big-endian
#define SAMPLE_RESULT 0x82010010u        // the entry point's result
#define SAMPLE_DONE 0x82010014u          // set by the worker
#define SAMPLE_SAVE_ROOT 0x82010100u     // "save"
#define SAMPLE_SAVE_DATA 0x82010140u     // the save's 20 bytes
#define SAMPLE_SAVE_OBJECT 0x82010190u   // OBJECT_ATTRIBUTES naming "save:\\progress.dat"
#define SAMPLE_SAVE_IO 0x820101A0u       // IO_STATUS_BLOCK
#define SAMPLE_SAVE_HANDLE 0x820101B0u   // +0 the file's handle, +4 the disposition
#define SAMPLE_SAVE_CONTENT 0x82010200u  // XCONTENT_DATA of the saved game
#define SAMPLE_ACHIEVEMENT 0x82010340u   // XUSER_ACHIEVEMENT {user 0, achievement 1}
#define SAMPLE_ENCORE 0x82010348u        // XUSER_ACHIEVEMENT {user 0, achievement 2}

PPC_FUNC_IMPL(sub_820E0100);
PPC_FUNC_IMPL(sub_820E0300);

// Entry point.
PPC_FUNC_IMPL(sub_820E0010) {
  uint32_t failed = 0;
  // mflr r12; stw r12,-8(r1); stwu r1,-128(r1)
  ctx.r12.u64 = ctx.lr;
  PPC_STORE_U32(ctx.r1.u32 + -8, ctx.r12.u32);
  PPC_STORE_U32(ctx.r1.u32 + -128, ctx.r1.u32);
  ctx.r1.s64 = ctx.r1.s64 + -128;

  // The image was loaded: its banner is there.
  if (PPC_LOAD_U32(SAMPLE_BANNER) != 0x4C41524Bu) failed |= 0x1;  // "LARK"

  // NtCreateEvent(&handle, null, SynchronizationEvent, FALSE)
  ctx.r3.s64 = ctx.r1.s64 + 80;
  ctx.r4.s64 = 0;
  ctx.r5.s64 = 1;
  ctx.r6.s64 = 0;
  ctx.lr = 0x820E0040;
  __imp__NtCreateEvent(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x2;
  PPC_STORE_U32(SAMPLE_SHARED + 0, PPC_LOAD_U32(ctx.r1.u32 + 80));

  // ExCreateThread(&thread, 64 KB, &id, no start-up, sub_820E0100, SAMPLE_SHARED, 0)
  ctx.r3.s64 = ctx.r1.s64 + 84;
  ctx.r4.s64 = 0x10000;
  ctx.r5.s64 = ctx.r1.s64 + 88;
  ctx.r6.s64 = 0;
  ctx.r7.u64 = 0x820E0100;
  ctx.r8.u64 = SAMPLE_SHARED;
  ctx.r9.s64 = 0;
  ctx.lr = 0x820E0070;
  __imp__ExCreateThread(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x4;

  // NtWaitForSingleObjectEx(event, UserMode, FALSE, INFINITE): the worker sets it.
  ctx.r3.u64 = PPC_LOAD_U32(SAMPLE_SHARED + 0);
  ctx.r4.s64 = 1;
  ctx.r5.s64 = 0;
  ctx.r6.s64 = 0;
  ctx.lr = 0x820E0090;
  __imp__NtWaitForSingleObjectEx(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x8;
  PPC_MEMORY_FENCE();
  if (PPC_LOAD_U32(SAMPLE_SHARED + 4) != 0x600DF00Du || PPC_LOAD_U32(SAMPLE_DONE) != 1) {
    failed |= 0x10;
  }

  // Wait for the worker thread itself to end.
  ctx.r3.u64 = PPC_LOAD_U32(ctx.r1.u32 + 84);
  ctx.r4.s64 = 1;
  ctx.r5.s64 = 0;
  ctx.r6.s64 = 0;
  ctx.lr = 0x820E00B0;
  __imp__NtWaitForSingleObjectEx(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x20;

  // KeQueryPerformanceFrequency: the console's 50 MHz time base.
  ctx.lr = 0x820E00C0;
  __imp__KeQueryPerformanceFrequency(ctx, base);
  if (ctx.r3.u64 != 50000000u) failed |= 0x40;
  // The time base runs.
  ctx.r10.u64 = PPC_QUERY_TIMEBASE();

  // KeQuerySystemTime(&time): after 2020 in 100 ns units since 1601.
  ctx.r3.s64 = ctx.r1.s64 + 96;
  ctx.lr = 0x820E00D0;
  __imp__KeQuerySystemTime(ctx, base);
  if (PPC_LOAD_U64(ctx.r1.u32 + 96) < 132223104000000000ull) failed |= 0x80;

  // A message box the layer has no UI for: "not implemented", logged once.
  ctx.lr = 0x820E00E0;
  __imp__XamShowMessageBoxUI(ctx, base);
  if (ctx.r3.u32 != 0xC0000002u) failed |= 0x100;

  // An indirect call through a function pointer in the image's data: 40 + 2.
  ctx.r3.s64 = 40;
  ctx.r4.s64 = 2;
  ctx.lr = 0x820E00F0;
  PPC_CALL_INDIRECT_FUNC(PPC_LOAD_U32(SAMPLE_ADD_POINTER));
  if (ctx.r3.u32 != 42) failed |= 0x200;

  // An interrupt-off region around a read-modify-write.
  if (ppc_mfmsr() != 0x8000u) failed |= 0x400;
  ppc_mtmsrd_enter(ctx, ctx.r13.u64);
  if (ppc_mfmsr() != 0) failed |= 0x400;
  PPC_STORE_U32(SAMPLE_SHARED + 8, PPC_LOAD_U32(SAMPLE_SHARED + 8) + 1);
  ppc_mtmsrd_leave(ctx, 0x8000);

  // NtClose(thread); NtClose(event)
  ctx.r3.u64 = PPC_LOAD_U32(ctx.r1.u32 + 84);
  __imp__NtClose(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x800;
  ctx.r3.u64 = PPC_LOAD_U32(SAMPLE_SHARED + 0);
  __imp__NtClose(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x800;

  // A saved game, written as titles write one: XamContentCreate(user 0, "save", content,
  // CREATE_ALWAYS, &disposition, null, null) mounts it; NtCreateFile, NtWriteFile and NtClose
  // write one file in it; XamContentClose("save", null) commits it.
  ctx.r3.s64 = 0;
  ctx.r4.u64 = SAMPLE_SAVE_ROOT;
  ctx.r5.u64 = SAMPLE_SAVE_CONTENT;
  ctx.r6.s64 = 2;
  ctx.r7.u64 = SAMPLE_SAVE_HANDLE + 4;
  ctx.r8.s64 = 0;
  ctx.r9.s64 = 0;
  ctx.lr = 0x820E0180;
  __imp__XamContentCreate(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x1000;
  // NtCreateFile(&handle, GENERIC_WRITE, object, io, null, 0, 0, FILE_OVERWRITE_IF, 0)
  ctx.r3.u64 = SAMPLE_SAVE_HANDLE;
  ctx.r4.u64 = 0x40000000u;
  ctx.r5.u64 = SAMPLE_SAVE_OBJECT;
  ctx.r6.u64 = SAMPLE_SAVE_IO;
  ctx.r7.s64 = 0;
  ctx.r8.s64 = 0;
  ctx.r9.s64 = 0;
  ctx.r10.s64 = 5;
  PPC_STORE_U32(ctx.r1.u32 + 0x54, 0);
  ctx.lr = 0x820E01A0;
  __imp__NtCreateFile(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x2000;
  // NtWriteFile(handle, null, null, null, io, data, 20, null)
  ctx.r3.u64 = PPC_LOAD_U32(SAMPLE_SAVE_HANDLE);
  ctx.r4.s64 = 0;
  ctx.r5.s64 = 0;
  ctx.r6.s64 = 0;
  ctx.r7.u64 = SAMPLE_SAVE_IO;
  ctx.r8.u64 = SAMPLE_SAVE_DATA;
  ctx.r9.s64 = 20;
  ctx.r10.s64 = 0;
  ctx.lr = 0x820E01C0;
  __imp__NtWriteFile(ctx, base);
  if (ctx.r3.u32 != 0 || PPC_LOAD_U32(SAMPLE_SAVE_IO + 4) != 20) failed |= 0x4000;
  ctx.r3.u64 = PPC_LOAD_U32(SAMPLE_SAVE_HANDLE);
  __imp__NtClose(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x4000;
  ctx.r3.u64 = SAMPLE_SAVE_ROOT;
  ctx.r4.s64 = 0;
  ctx.lr = 0x820E01E0;
  __imp__XamContentClose(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x8000;

  // The first achievement, "Opening Act", for starting the title:
  // XamUserWriteAchievements(user 0, one record, the record, no overlapped block).
  ctx.r3.s64 = 0;
  ctx.r4.s64 = 1;
  ctx.r5.u64 = SAMPLE_ACHIEVEMENT;
  ctx.r6.s64 = 0;
  ctx.lr = 0x820E01E8;
  __imp__XamUserWriteAchievements(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x20000;

  // The second, "Encore", for running the sample again: the saved game was opened (disposition
  // 2), not created (1), so an earlier run left it.
  if (PPC_LOAD_U32(SAMPLE_SAVE_HANDLE + 4) == 2) {
    ctx.r3.s64 = 0;
    ctx.r4.s64 = 1;
    ctx.r5.u64 = SAMPLE_ENCORE;
    ctx.r6.s64 = 0;
    ctx.lr = 0x820E01EC;
    __imp__XamUserWriteAchievements(ctx, base);
    if (ctx.r3.u32 != 0) failed |= 0x40000;
  }

  // The frames: the device, then four frames drawn, resolved and presented.
  ctx.lr = 0x820E01F0;
  sub_820E0300(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x10000;

  PPC_STORE_U32(SAMPLE_RESULT, failed);
  // addi r1,r1,128; lwz r12,-8(r1); mtlr r12; blr
  ctx.r1.s64 = ctx.r1.s64 + 128;
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 + -8);
  ctx.lr = ctx.r12.u64;
  ctx.r3.u64 = failed;
}

// The worker thread: r3 is the shared block.
PPC_FUNC_IMPL(sub_820E0100) {
  ctx.r31.u64 = ctx.r3.u64;
  PPC_STORE_U32(ctx.r31.u32 + 4, 0x600DF00Du);
  PPC_MEMORY_FENCE();
  PPC_STORE_U32(SAMPLE_DONE, 1);
  // NtSetEvent(event, null)
  ctx.r3.u64 = PPC_LOAD_U32(ctx.r31.u32 + 0);
  ctx.r4.s64 = 0;
  ctx.lr = 0x820E0130;
  __imp__NtSetEvent(ctx, base);
  ctx.r3.s64 = 0;
}

// r3 = r3 + r4 (32-bit).
PPC_FUNC_IMPL(sub_820E0200) { ctx.r3.u64 = static_cast<uint32_t>(ctx.r3.u32 + ctx.r4.u32); }
