// Writes the sample title's assets folder: default.xex (an uncompressed, unencrypted XEX2 with
// title id 5A3C17E2 whose data the sample's guest code checks), its achievement data and the
// achievement icons. Usage: make_sample_assets <assets folder>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "generated/default/tools/xex_builder.h"

namespace {

constexpr const char* kAchievements =
    R"(# The sample title's achievements; the runtime writes them for the launcher.
default_language = "en"

[[achievements]]
id = 1
gamerscore = 10
flags = 0
icon = "icons/1.png"
label = { en = "Opening Act", fr = "Premiere partie" }
description = { en = "Start the sample title." }
unachieved_description = { en = "Start the sample title." }

[[achievements]]
id = 2
gamerscore = 20
flags = 0
icon = "icons/2.png"
label = { en = "Encore" }
description = { en = "Run the sample twice." }
unachieved_description = { en = "Run the sample twice." }
)";

bool WriteBytes(const std::filesystem::path& path, const void* data, size_t size) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

bool WriteIcon(const std::filesystem::path& path, uint8_t r, uint8_t g, uint8_t b) {
  constexpr int kSize = 64;
  std::vector<uint8_t> pixels(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      uint8_t* p = &pixels[(y * kSize + x) * 4];
      const bool ring = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 28 * 28;
      p[0] = ring ? r : 20;
      p[1] = ring ? g : 20;
      p[2] = ring ? b : 24;
      p[3] = 255;
    }
  }
  std::vector<uint8_t> png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &png, kSize, kSize, 4, pixels.data(), kSize * 4);
  return !png.empty() && WriteBytes(path, png.data(), png.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_assets <assets folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder / "icons", error);
  if (error) {
    std::fprintf(stderr, "make_sample_assets: %s: %s\n", folder.string().c_str(),
                 error.message().c_str());
    return 1;
  }

  larkmoor::xex::XexSpec spec;
  spec.entry_point = 0x820E0010u;
  spec.image_base = 0x82000000u;
  spec.image_size = 0x00E70000u;
  spec.title_id = 0x5A3C17E2u;
  spec.stack_size = 0x40000u;
  spec.compression = 1;  // the image's data, then zeros: no need to store 14 MB
  spec.data.assign(0x10400, 0);
  const char banner[] = "LARKMOOR SAMPLE";
  std::copy(banner, banner + sizeof(banner), spec.data.begin() + 0x100);
  // What the entry point's save writes (see the guest code's SAMPLE_SAVE_* addresses).
  const auto put_text = [&spec](size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), spec.data.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  put_text(0x10100, "save");
  const std::string_view save_path = "save:\\progress.dat";
  put_text(0x10110, save_path);
  put_text(0x10140, "LARKMOOR PROGRESS 1\n");
  // ANSI_STRING {length, maximum length, buffer} and OBJECT_ATTRIBUTES {root, name, attributes}.
  spec.data[0x10180] = 0;
  spec.data[0x10181] = static_cast<uint8_t>(save_path.size());
  spec.data[0x10183] = static_cast<uint8_t>(save_path.size() + 1);
  larkmoor::xex::PutBig32(spec.data, 0x10184, 0x82010110u);
  larkmoor::xex::PutBig32(spec.data, 0x10194, 0x82010180u);
  larkmoor::xex::PutBig32(spec.data, 0x10198, 0x40u);  // OBJ_CASE_INSENSITIVE
  // XCONTENT_DATA: device id, content type 1 (a saved game), display name (UTF-16 big-endian),
  // file name.
  larkmoor::xex::PutBig32(spec.data, 0x10200, 1u);
  larkmoor::xex::PutBig32(spec.data, 0x10204, 1u);
  const std::string_view display_name = "Progress";
  for (size_t i = 0; i < display_name.size(); ++i) {
    spec.data[0x10208 + 2 * i + 1] = static_cast<uint8_t>(display_name[i]);
  }
  put_text(0x10200 + 264, "larkmoor_save");
  // The function pointer the entry point calls through (0x8201000C: sub_820E0200).
  larkmoor::xex::PutBig32(spec.data, 0x1000C, 0x820E0200u);
  const std::vector<uint8_t> xex = larkmoor::xex::BuildXex(spec);

  const bool ok = WriteBytes(folder / "default.xex", xex.data(), xex.size()) &&
                  WriteBytes(folder / "default.achievements.toml", kAchievements,
                             std::char_traits<char>::length(kAchievements)) &&
                  WriteIcon(folder / "icons" / "1.png", 230, 180, 60) &&
                  WriteIcon(folder / "icons" / "2.png", 90, 160, 230);
  if (!ok) {
    std::fprintf(stderr, "make_sample_assets: writing into %s failed\n", folder.string().c_str());
    return 1;
  }
  return 0;
}
