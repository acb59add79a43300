// XEX2 headers: the runtime's parser of the title's executable.
#include <span>

#include "platform/runtime/xex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rex::XexHeader header;
  const char* error = nullptr;
  rex::ParseXexHeader(std::span<const uint8_t>(data, size), header, &error);
  return 0;
}
