#pragma once
// A scene for drawing through the draw path on the software driver: a device, guest memory, a
// guest register file set up for a 32 x 32 colour target, hand-assembled vertex and pixel
// programs (the vertex shader fetches an 8-dword vertex, position then colour, from vertex
// fetch constant 0), vertices and indices in guest memory, and the target read back.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/draw.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "platform/runtime/memory.h"

namespace draw_test {

inline constexpr uint32_t kSize = 32;
inline constexpr uint32_t kVertexAddress = 0x00100000;  // guest physical
inline constexpr uint32_t kIndexAddress = 0x00200000;
inline constexpr uint32_t kClear = 0x20202020;  // RGBA8 of the cleared target
inline constexpr std::array<float, 4> kRed = {1, 0, 0, 1};
inline constexpr uint32_t kRedPixel = 0xFF0000FF;

// Pixel shader: oC0 = interpolator 0, or float constant `constant`.
std::vector<uint32_t> PixelProgram(int constant = -1);
// Pixel shader: oC0 = c8 + c0 * c1 * c2 * c3.
std::vector<uint32_t> PixelProgramReadingFiveConstants();
dudovu_z_orovorad::StateTracker::Program MakeProgram(std::vector<uint32_t> words);

class DrawScene {
 public:
  // False when the device or the draw path could not be made.
  bool Create();
  // The device, guest memory and registers only; then the draw path's start.
  bool CreateDevice();
  bool StartPath();
  void Clear();
  void SetFloat(uint32_t index, float value);
  // Big-endian vertices from vertex `first` on: position (x, y, z, 1) and colour.
  void WriteVertices(const std::vector<std::array<float, 2>>& positions,
                     std::array<float, 4> colour, float z = 0.5f, uint32_t first = 0);
  // A D24S8 depth target of the colour target's size (with `samples`), cleared to 1, in slot 4.
  bool AddDepthTarget(uint32_t samples = 1);
  void WriteIndices16(const std::vector<uint16_t>& indices);
  // VGT_DRAW_INITIATOR (and the index buffer registers) of a draw.
  void SetDraw(uint32_t primitive, uint32_t count, bool indexed = false);
  // One draw into the colour target; the frame statistics it left.
  dudovu_z_orovorad::DrawFrameStats DrawOnce();
  std::vector<uint32_t> Pixels();
  // The left half of the target (x in NDC -1..0) as four corners of a strip.
  static std::vector<std::array<float, 2>> LeftHalfCorners();
  // The pixels of the left half hold `inside`, the others the clear colour; the first pixel
  // that does not, else none.
  bool LeftHalfIs(uint32_t inside, std::string* first_wrong = nullptr);

  dudovu_z_orovorad::Device device;
  std::unique_ptr<rex::memory::Memory> memory;
  std::vector<uint32_t> registers;
  dudovu_z_orovorad::ResolvedTextures resolved;
  dudovu_z_orovorad::DrawPath path;
  std::shared_ptr<gfx::Texture> color_texture;
  dudovu_z_orovorad::HostTarget color;
  std::shared_ptr<gfx::Texture> depth_texture;
  dudovu_z_orovorad::HostTarget depth;
  dudovu_z_orovorad::HostTarget* targets[5] = {};
  dudovu_z_orovorad::StateTracker::Program vertex, pixel;
};

}  // namespace draw_test
