#pragma once
// The host functions the title's generated code calls: the device-call wrappers and the two
// FMOD replacements (guest function form, listed in the mapping table at the title functions'
// addresses), and the hooks called at fixed sites inside title functions, which get the guest
// registers they need by reference or pointer and change them in place.

#include <cstdint>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/runtime/ppc_context.h"

// Device-call wrappers: each tells the renderer a device call starts, runs the title's own
// function, and tells it the call has ended.
#define LARKMOOR_DEVICE_WRAPPERS(X)         \
  X(0, DrawIndexedVertices, 821B4B28)       \
  X(1, DrawVertices, 821B4738)              \
  X(2, DrawVerticesUP, 821B4130)            \
  X(3, BeginVertices, 821B3C88)             \
  X(4, BeginIndexedVertices, 821B4178)      \
  X(6, SetRenderTarget, 821B8008)           \
  X(7, SetDepthStencilSurface, 821B8350)    \
  X(8, Clear, 821CEE18)                     \
  X(9, ClearF, 821CECF0)                    \
  X(10, Resolve, 821CF658)                  \
  X(11, BeginTiling, 821C2FE0)              \
  X(12, EndTiling, 821C3360)                \
  X(15, SetPredication, 821C2E70)           \
  X(16, SetViewport, 821B7ED8)              \
  X(17, SetScissorRect, 821B7538)           \
  X(18, SetVertexShader, 821B3778)          \
  X(19, SetPixelShader, 821B34C0)           \
  X(20, SetVertexDeclaration, 821B3948)     \
  X(21, SetStreamSource, 821B76A8)          \
  X(22, SetIndices, 821B7850)               \
  X(23, SetTexture, 821B26D8)               \
  X(24, SetVertexShaderConstantF, 821B3220) \
  X(25, SetPixelShaderConstantF, 821B3300)  \
  X(26, VertexBufferLock, 821B9720)         \
  X(27, VertexBufferUnlock, 821B9770)       \
  X(28, IndexBufferLock, 821B9780)          \
  X(29, IndexBufferUnlock, 821B97C8)        \
  X(30, TextureUnlock, 821B06F0)            \
  X(31, FlushCpuRange, 821C2C98)            \
  X(32, KickSegment, 821BBE50)              \
  X(33, NewSegment, 821BBB70)               \
  X(34, SetShaderGPRAllocation, 821B3AD8)   \
  X(35, QueryIssue, 821BF150)               \
  X(36, QueryGetData, 821BF3D8)             \
  X(37, Swap, 821C3B50)                     \
  X(38, Present, 821C4040)

// The generated bodies the host functions call (the title's own functions at those guest
// addresses); only their wrapper or replacement calls them.
#define LARKMOOR_DECLARE_BODY(index, name, address) PPCFunc sub_##address;
LARKMOOR_DEVICE_WRAPPERS(LARKMOOR_DECLARE_BODY)
#undef LARKMOOR_DECLARE_BODY
PPCFunc sub_8221BA10;  // the title's function the runtime's audio worker calls
PPCFunc sub_82273560;  // FMOD's mix

#define LARKMOOR_DECLARE_WRAPPER(index, name, address) PPCFunc LarkmoorD3D##name##Hook;
LARKMOOR_DEVICE_WRAPPERS(LARKMOOR_DECLARE_WRAPPER)
#undef LARKMOOR_DECLARE_WRAPPER

// FMOD mixing on the runtime's audio worker.
PPCFunc LarkmoorAudioWorkerMixHook;  // at 0x8221BA10
PPCFunc LarkmoorFmodMixHook;         // at 0x82273560

// The 2D layer's motion patch the renderer's overlay motion calls once per frame.
void LarkmoorPatchOverlayMotion(dudovu_z_orovorad::OverlayMotionItem* items, uint64_t count);

// Input gate: entry of 0x82131658.
void LarkmoorInputGateStampHook();

// Job and render waits.
void LarkmoorJobWorkerWaitHook();
bool LarkmoorJobQueuedHook();
void LarkmoorJobsDoneSpinHook(uint32_t* guest_address, uint32_t* offset);
void LarkmoorSpinWhileSetHook(uint32_t* value);
void LarkmoorSpinWhileEqualHook(uint32_t* first, uint32_t* second);
void LarkmoorSpinBackoffHook();
void LarkmoorRenderWaitHook(uint64_t* current, uint64_t* target);
void LarkmoorRenderWaitHook2(uint64_t* current, uint64_t* target);
void LarkmoorRenderSignalHook();
void LarkmoorRenderSignalHook2();

// Timer frequency: the low 32 bits of r6 in 0x822C4798.
void LarkmoorTimerFrequencyHook(uint32_t* value);

// Per-frame scaling (general registers read as their low 32 bits, written whole; floating-point
// registers hold doubles).
void LarkmoorFrameCountScaleHook(PPCRegister& count);
void LarkmoorFrameCountScaleHook2(PPCRegister& count);
void LarkmoorFrameCountScaleHook3(PPCRegister& count);
void LarkmoorFrameCountMatchHook(PPCRegister& count);
void LarkmoorStepScaleHook(PPCRegister& step);
void LarkmoorStepCountCarryHook(PPCRegister& count);
void LarkmoorStepScaleHook2(PPCRegister& step);
void LarkmoorStepClampHook(PPCRegister& value);
void LarkmoorSixtyWrapHook(PPCRegister& value);
void LarkmoorDecayScaleHook(PPCRegister& value);
void LarkmoorFrameAgoValueHook(PPCRegister& key, PPCRegister& current, PPCRegister& previous);
void LarkmoorFrameAgoValueHook2(PPCRegister& key, PPCRegister& current, PPCRegister& previous);

// Script waits and the presses of skipped frames.
void LarkmoorScriptWaitTrackHook(PPCRegister& script, PPCRegister& frames);
void LarkmoorFrameWaitCountHook(PPCRegister& script, PPCRegister& counter);
void LarkmoorInputHistoryHook(PPCRegister& record, PPCRegister& pressed);
void LarkmoorScriptInputCatchUpHook(PPCRegister& script);
void LarkmoorScriptInputRestoreHook();
