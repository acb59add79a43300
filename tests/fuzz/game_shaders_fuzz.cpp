// The title's shader files: chunk decompression and the container scan.
#include <vector>

#include "dudovu_z_orovorad/src/pipeline_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> output;
  dudovu_z_orovorad::GameShaders shaders;
  if (dudovu_z_orovorad::GameShaders::DecompressChunks(file, output)) {
    shaders.Scan(output.data(), output.size());
  }
  shaders.Scan(data, size);
  return 0;
}
