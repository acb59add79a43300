// STFS content packages: the launcher's check of a package and its title image.
#include "launcher/install/content_package.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path file = fuzz::WriteInput("package", data, size);
  launcher::DlcPackage package;
  launcher::IsDlcPackage(file, package);
  launcher::ReadPackageTitleImage(file);
  launcher::HeaderText(data, size);
  return 0;
}
