// The code host's release list (JSON).
#include "launcher/update/release_list.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launcher::ReadReleaseList(fuzz::Text(data, size));
  return 0;
}
