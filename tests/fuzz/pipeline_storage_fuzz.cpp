// Pipeline storages ("XNPS"): their records and the pipeline keys made of them.
#include <vector>

#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  bool header_valid = false;
  std::vector<dudovu_z_orovorad::ShaderRecord> shaders;
  std::vector<dudovu_z_orovorad::TranslationRecord> translations;
  std::vector<dudovu_z_orovorad::PipelineRecord> pipelines;
  dudovu_z_orovorad::PipelineStorage::Parse(bytes, header_valid, shaders, translations, pipelines);
  for (const dudovu_z_orovorad::PipelineRecord& record : pipelines) {
    dudovu_z_orovorad::PipelineKey::FromRecord(record);
  }
  return 0;
}
