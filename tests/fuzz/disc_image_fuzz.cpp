// XDVDFS disc images: the volume walk, the listed files and the title id of an executable.
#include <vector>

#include "launcher/install/disc_image.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path image = fuzz::WriteInput("image.iso", data, size);
  launcher::IsoListing listing;
  launcher::FindXdvdfsVolume(image, listing);
  size_t read = 0;
  for (const launcher::IsoFile& file : listing.files) {
    std::vector<uint8_t> bytes;
    if (launcher::ReadImageFile(image, file, bytes)) launcher::ReadXexTitleId(bytes);
    if (++read == 8) break;
  }
  launcher::ReadXexTitleId(std::vector<uint8_t>(data, data + size));
  return 0;
}
