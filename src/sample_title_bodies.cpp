// Bodies for the title functions the host wrappers call that the sample guest program does not
// have, for builds over it. The real generated code defines them all; the sample defines the
// device functions it calls itself (generated/default/larkmoor_recomp.1.cpp), and each of the
// others here only reports that it was reached, since the sample never calls it.

#include "platform/runtime/logging.h"
#include "src/title_hooks.h"

namespace {
void Unreached(uint32_t address) {
  rex::LogError(rex::CpuLogCategory(), "[cpu] The sample program has no title function at {:08X}",
                address);
}
}  // namespace

#define LARKMOOR_UNREACHED_BODY(address) \
  void sub_##address(PPCContext&, uint8_t*) { Unreached(0x##address); }
LARKMOOR_UNREACHED_BODY(821B4B28)  // DrawIndexedVertices
LARKMOOR_UNREACHED_BODY(821B4130)  // DrawVerticesUP
LARKMOOR_UNREACHED_BODY(821B3C88)  // BeginVertices
LARKMOOR_UNREACHED_BODY(821B4178)  // BeginIndexedVertices
LARKMOOR_UNREACHED_BODY(821C2FE0)  // BeginTiling
LARKMOOR_UNREACHED_BODY(821C3360)  // EndTiling
LARKMOOR_UNREACHED_BODY(821C2E70)  // SetPredication
LARKMOOR_UNREACHED_BODY(821B7ED8)  // SetViewport
LARKMOOR_UNREACHED_BODY(821B7538)  // SetScissorRect
LARKMOOR_UNREACHED_BODY(821B3948)  // SetVertexDeclaration
LARKMOOR_UNREACHED_BODY(821B7850)  // SetIndices
LARKMOOR_UNREACHED_BODY(821B3300)  // SetPixelShaderConstantF
LARKMOOR_UNREACHED_BODY(821B9720)  // VertexBufferLock
LARKMOOR_UNREACHED_BODY(821B9770)  // VertexBufferUnlock
LARKMOOR_UNREACHED_BODY(821B9780)  // IndexBufferLock
LARKMOOR_UNREACHED_BODY(821B97C8)  // IndexBufferUnlock
LARKMOOR_UNREACHED_BODY(821B06F0)  // TextureUnlock
LARKMOOR_UNREACHED_BODY(821C2C98)  // FlushCpuRange
LARKMOOR_UNREACHED_BODY(821BBE50)  // KickSegment
LARKMOOR_UNREACHED_BODY(821BBB70)  // NewSegment
LARKMOOR_UNREACHED_BODY(821B3AD8)  // SetShaderGPRAllocation
LARKMOOR_UNREACHED_BODY(821BF150)  // QueryIssue
LARKMOOR_UNREACHED_BODY(821BF3D8)  // QueryGetData
LARKMOOR_UNREACHED_BODY(821C3B50)  // Swap
#undef LARKMOOR_UNREACHED_BODY
void sub_8221BA10(PPCContext&, uint8_t*) { Unreached(0x8221BA10); }
void sub_82273560(PPCContext&, uint8_t*) { Unreached(0x82273560); }
