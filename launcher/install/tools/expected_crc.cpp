// Writes the source file that holds the expected CRC-32 of the supported default.xex, computed
// from the executable the build names (by default the sample title's).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "launcher/install/disc_image.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <default.xex> <output.cpp>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  const uint32_t crc = launcher::Crc32(bytes.data(), bytes.size(), 0);
  std::ofstream out(argv[2], std::ios::trunc);
  out << "#include \"launcher/install/image_check.h\"\n\n"
      << "uint32_t launcher::ExpectedXexCrc32() { return 0x" << std::hex << std::uppercase << crc
      << "u; }\n";
  return out.good() ? 0 : 1;
}
