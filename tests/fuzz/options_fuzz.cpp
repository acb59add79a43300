// The options file: its key-value lines and the options made of them.
#include "launcher/options/options_reader.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launcher::KeyMap map;
  launcher::ReadKeyValueText(fuzz::Text(data, size), map);
  launcher::ParseOptions(map, 96);
  launcher::ParseOptions(map, 192);
  return 0;
}
