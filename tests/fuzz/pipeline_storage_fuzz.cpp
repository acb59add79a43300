// Pipeline storages ("XNPS"): the header and every record.
#include <vector>

#include "dudovu_z_orovorad/src/storage.h"

// Parses the input as a pipeline storage straight from memory. The parse outcome is ignored, so
// only a crash, hang or sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  bool header_valid = false;
  std::vector<dudovu_z_orovorad::ShaderRecord> shaders;
  std::vector<dudovu_z_orovorad::TranslationRecord> translations;
  std::vector<dudovu_z_orovorad::PipelineRecord> pipelines;
  dudovu_z_orovorad::PipelineStorage::Parse(bytes, header_valid, shaders, translations, pipelines);
  return 0;
}
