// Writes the sample title's assets folder: default.xex (an uncompressed, unencrypted XEX2 with
// title id 5A3C17E2 whose data the sample's guest code checks), its achievement data and the
// achievement icons. Usage: make_sample_assets <assets folder>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "generated/default/sample_frames.h"
#include "generated/default/sample_shaders.h"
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

// The byte offset of element (x, y) in a tiled 2D surface `pitch` elements wide with 2^b bytes
// per element: 32 x 32 macro tiles, inside them the GPU's bank and channel interleave.
uint32_t TiledOffset2D(uint32_t x, uint32_t y, uint32_t pitch, uint32_t b) {
  const uint32_t macro = ((x >> 5) + (y >> 5) * ((pitch + 31) >> 5)) << (b + 7);
  const uint32_t micro = ((x & 7) + ((y & 0xE) << 2)) << b;
  const uint32_t offset = macro + ((micro & ~0xFu) << 1) + (micro & 0xF) + ((y & 1) << 4);
  return ((offset & ~0x1FFu) << 3) + ((offset & 0x1C0) << 2) + (offset & 0x3F) + ((y & 16) << 7) +
         (((((y & 8) >> 2) + (x >> 3)) & 3) << 6);
}

uint32_t Offset(uint32_t guest_address) { return guest_address - 0x82000000u; }

void PutWords(std::vector<uint8_t>& data, uint32_t guest_address, const uint32_t* words,
              size_t count) {
  for (size_t i = 0; i < count; ++i) {
    larkmoor::xex::PutBig32(data, Offset(guest_address) + 4 * i, words[i]);
  }
}

// The texture (four quadrants of solid colour, tiled), the shader containers' microcode and the
// triangle's vertices, all big-endian.
void PutSampleDrawing(std::vector<uint8_t>& data, const uint32_t* pixel_shader) {
  const uint32_t size = kSampleTextureSize;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const uint32_t quadrant = (x >= size / 2 ? 1 : 0) + (y >= size / 2 ? 2 : 0);
      larkmoor::xex::PutBig32(data, Offset(kSampleTextureData) + TiledOffset2D(x, y, size, 2),
                              SampleTexelValue(kSampleQuadrantColors[quadrant]));
    }
  }
  PutWords(data, kSampleVertexShaderData, kSampleVertexShader, kSampleVertexShaderDwords);
  PutWords(data, kSamplePixelShaderData, pixel_shader, kSamplePixelShaderDwords);
  for (uint32_t v = 0; v < 3; ++v) {
    const SampleVertex& vertex = kSampleTriangle[v];
    const float values[4] = {vertex.x, vertex.y, vertex.u, vertex.v};
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &values[k], 4);
      larkmoor::xex::PutBig32(data, Offset(kSampleTriangleData) + 16 * v + 4 * k, bits);
    }
  }
}

// A shader container: magic 0x102A with bit 0 set for a vertex shader, the microcode's offset
// from the container and its length in bytes, then the microcode (all big-endian).
void PutContainer(std::vector<uint8_t>& out, bool vertex, const uint32_t* words, size_t count) {
  const size_t at = out.size();
  out.resize(at + 12 + 4 * count);
  larkmoor::xex::PutBig32(out, at, 0x102A0000u | (vertex ? 1u : 0u));
  larkmoor::xex::PutBig32(out, at + 4, 12);
  larkmoor::xex::PutBig32(out, at + 8, static_cast<uint32_t>(4 * count));
  for (size_t i = 0; i < count; ++i) larkmoor::xex::PutBig32(out, at + 12 + 4 * i, words[i]);
}

// Raw DEFLATE of `data` in stored blocks (RFC 1951, block type 0).
std::vector<uint8_t> StoredDeflate(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(size - at, 0xFFFF);
    out.push_back(at + n == size ? 1 : 0);
    const uint8_t header[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), data + at, data + at + n);
    at += n;
  } while (at < size);
  return out;
}

// The title's shader file as the profile names it: a material library holding both shader
// containers, in "CHNK" chunks of raw DEFLATE (one chunk per half of the library).
std::vector<uint8_t> MaterialLibrary() {
  std::vector<uint8_t> library(64, 0);
  const char name[] = "LARKMOOR SAMPLE MATERIALS";
  std::copy(name, name + sizeof(name), library.begin());
  PutContainer(library, true, kSampleVertexShader, kSampleVertexShaderDwords);
  library.resize(library.size() + 32, 0);
  PutContainer(library, false, kSamplePixelShader, kSamplePixelShaderDwords);
  std::vector<uint8_t> file;
  const size_t half = library.size() / 2 / 4 * 4;
  const size_t parts[2][2] = {{0, half}, {half, library.size() - half}};
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> deflated = StoredDeflate(library.data() + parts[i][0], parts[i][1]);
    const size_t at = file.size();
    file.resize(at + 128, 0);
    std::copy_n("CHNK", 4, file.begin() + static_cast<std::ptrdiff_t>(at));
    larkmoor::xex::PutBig32(file, at + 4, 128);
    larkmoor::xex::PutBig32(file, at + 8, static_cast<uint32_t>(deflated.size()));
    const size_t next = i == 0 ? 128 + deflated.size() : 0;
    larkmoor::xex::PutBig32(file, at + 12, static_cast<uint32_t>(next));
    larkmoor::xex::PutBig32(file, at + 20, static_cast<uint32_t>(parts[i][1]));
    larkmoor::xex::PutBig32(file, at + 24, static_cast<uint32_t>(parts[i][0]));
    file.insert(file.end(), deflated.begin(), deflated.end());
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr,
                 "usage: make_sample_assets <assets folder> [<folder of variant images>]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder / "icons", error);
  const std::filesystem::path shaders = folder / "DATA" / "COMPRESSED" / "FXFILES";
  if (!error) std::filesystem::create_directories(shaders, error);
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
  spec.data.assign(kSampleImageDataSize, 0);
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
  // XUSER_ACHIEVEMENT {user index 0, achievement 1}, which the entry point unlocks, and
  // {user index 0, achievement 2}, which it unlocks when it finds an earlier run's saved game.
  larkmoor::xex::PutBig32(spec.data, 0x10340, 0u);
  larkmoor::xex::PutBig32(spec.data, 0x10344, 1u);
  larkmoor::xex::PutBig32(spec.data, 0x10348, 0u);
  larkmoor::xex::PutBig32(spec.data, 0x1034C, 2u);
  // The function pointer the entry point calls through (0x8201000C: sub_820E0200).
  larkmoor::xex::PutBig32(spec.data, 0x1000C, 0x820E0200u);
  PutSampleDrawing(spec.data, kSamplePixelShader);
  const std::vector<uint8_t> xex = larkmoor::xex::BuildXex(spec);
  // A variant whose pixel shader exports through an ALU operation the GPU has not.
  uint32_t unknown_alu[kSamplePixelShaderDwords];
  std::copy_n(kSamplePixelShader, kSamplePixelShaderDwords, unknown_alu);
  unknown_alu[kSampleUnknownAluWord] = kSampleUnknownAluValue;
  PutSampleDrawing(spec.data, unknown_alu);
  const std::vector<uint8_t> unknown_alu_xex = larkmoor::xex::BuildXex(spec);

  bool ok = WriteBytes(folder / "default.xex", xex.data(), xex.size()) &&
            WriteBytes(folder / "default.achievements.toml", kAchievements,
                       std::char_traits<char>::length(kAchievements)) &&
            WriteIcon(folder / "icons" / "1.png", 230, 180, 60) &&
            WriteIcon(folder / "icons" / "2.png", 90, 160, 230);
  const std::vector<uint8_t> library = MaterialLibrary();
  ok = ok && WriteBytes(shaders / "MaterialLibrary.bin.xen", library.data(), library.size());
  if (ok && argc == 3) {
    const std::filesystem::path variant = std::filesystem::path(argv[2]) / "unknown_alu";
    std::filesystem::create_directories(variant, error);
    ok = !error &&
         WriteBytes(variant / "default.xex", unknown_alu_xex.data(), unknown_alu_xex.size());
  }
  if (!ok) {
    std::fprintf(stderr, "make_sample_assets: writing into %s failed\n", folder.string().c_str());
    return 1;
  }
  return 0;
}
