// Pipeline lists ("XNPL"); a list that reads must also serialise again.
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/pipeline_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dudovu_z_orovorad::PipelineList list;
  std::string reason;
  if (dudovu_z_orovorad::PipelineList::ReadBytes(list, std::vector<uint8_t>(data, data + size),
                                                 reason)) {
    std::vector<uint8_t> bytes;
    dudovu_z_orovorad::PipelineList::Serialize(list, bytes);
  }
  return 0;
}
