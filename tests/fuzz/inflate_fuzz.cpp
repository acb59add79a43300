// Raw DEFLATE into a fixed output, the capacity taken from the input's first two bytes.
#include <vector>

#include "launcher/update/raw_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = size_t(data[0]) << 8 | data[1];
  // The callers always hand a real buffer, one byte long for an empty output.
  std::vector<uint8_t> out(capacity > 0 ? capacity : 1);
  launcher::InflateRaw(data + 2, size - 2, out.data(), capacity);
  return 0;
}
