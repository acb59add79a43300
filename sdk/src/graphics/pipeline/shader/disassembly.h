#pragma once

// Line writers of the microcode listing that shader analysis produces. Each writes one
// instruction's text, ending in a newline, into the buffer.

#include "platform/runtime/string_buffer.h"
#include "sdk/src/graphics/pipeline/shader/ucode.h"

namespace rex::graphics::disassembly {

using rex::string::StringBuffer;

void WriteExec(const DecodedExec& exec, StringBuffer& out);
void WriteLoopStart(const DecodedLoopStart& loop, StringBuffer& out);
void WriteLoopEnd(const DecodedLoopEnd& loop, StringBuffer& out);
void WriteCall(const DecodedBranch& call, StringBuffer& out);
void WriteJump(const DecodedBranch& jump, StringBuffer& out);
void WriteAlloc(const DecodedAlloc& alloc, StringBuffer& out);

void WriteVertexFetch(const DecodedVertexFetch& fetch, StringBuffer& out);
void WriteTextureFetch(const DecodedTextureFetch& fetch, StringBuffer& out);
// A texture fetch whose opcode the decoder does not know; `slot` is its three dwords.
void WriteUnknownTextureFetch(const uint32_t* slot, StringBuffer& out);
void WriteAlu(const DecodedAlu& alu, StringBuffer& out);

bool IsVectorNop(const DecodedAlu& alu);
bool IsScalarNop(const DecodedAlu& alu);

// The listing's name of a vertex DataFormat code, or null when it has none.
const char* VertexFormatName(uint32_t data_format);

}  // namespace rex::graphics::disassembly
