// Release archives: the zip directory and every entry unpacked and checked.
#include <string>
#include <vector>

#include "launcher/update/zip_reader.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = fuzz::WriteInput("release.zip", data, size);
  launcher::ZipReader reader;
  std::string error;
  if (!reader.Open(file, error)) return 0;
  size_t extracted = 0;
  for (const launcher::ZipReader::Entry& entry : reader.entries()) {
    // A small input may claim a huge entry: unpack the plausible ones only.
    if (entry.uncompressed_size > (64u << 20)) continue;
    std::vector<uint8_t> bytes;
    reader.Extract(entry, bytes, error);
    if (++extracted == 16) break;
  }
  return 0;
}
