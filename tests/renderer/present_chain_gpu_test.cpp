// The present chain as it runs, with the passes and clears that change no pixel left out and
// the gamma ramp joined into the copy into the window, against the same frame with every pass
// and clear run (the settings' every_present_pass): the presented pixels, read back from the
// offscreen swap chain, must be the same bytes, for antialiasing off, FXAA and SMAA, the
// identity and a written gamma ramp (table and piecewise-linear front buffers), a window of
// the picture's size, a larger one and a letterboxed one, and the overlay's lists drawn over
// the picture or none. Each case also states the render passes, clears and copies its frame
// costs from the scene resolve to the present.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/presenter.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/renderer_support.h"

namespace dzo = dudovu_z_orovorad;
namespace r = dudovu_z_orovorad::renderer;
using renderer_test::OptionValue;
using renderer_test::ReadBack;
using renderer_test::RendererGraphicsSystem;
using renderer_test::StartedRenderer;
using renderer_test::TestSurface;
using renderer_test::TitleProfile;

namespace {

constexpr uint32_t kFrontBuffer = 0x0A000000;
constexpr uint32_t kIdentitySwizzle = 0x688;
constexpr uint32_t kSwappedSwizzle = 2 | (1 << 3) | (0 << 6) | (3 << 9);  // blue, green, red, alpha

struct Case {
  const char* antialiasing;
  bool written_ramp;
  uint32_t guest_format;  // 6 k_8_8_8_8 (the table), 7 k_2_10_10_10 (piecewise linear)
  uint32_t swizzle;
  uint32_t window_width, window_height;
  bool overlay;
  const char* resolution_scale;     // "0": the render scale from the window, else that scale
  dzo::renderer::WorkTally joined;  // this frame's present chain as it runs
  dzo::renderer::WorkTally every;   // with every pass and clear
};

// A ramp a title might write: a different curve per channel in both forms.
rex::system::GammaRamp WrittenRamp() {
  rex::system::GammaRamp ramp{};
  for (uint32_t i = 0; i < 256; ++i) {
    auto level = [&](double power) {
      return static_cast<uint32_t>(std::lround(std::pow(i / 255.0, power) * 1023.0));
    };
    ramp.table[i] = (level(0.45) << 20) | (level(0.8) << 10) | level(1.3);
  }
  for (uint32_t k = 0; k < 128; ++k) {
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t base = std::min<uint32_t>(k * 400 + c * 900, 65472);
      ramp.pwl[k][c] = base | ((300 + 100 * c) << 16);
    }
  }
  ramp.version = 3;
  return ramp;
}

// Edges of every slope and strength for the antialiasing, noise, and alpha below one.
std::vector<uint8_t> Scene(uint32_t width, uint32_t height) {
  std::vector<uint8_t> texels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* t = &texels[(size_t(y) * width + x) * 4];
      uint32_t h = x * 73856093u ^ y * 19349663u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      const bool inside = (x * 3 + y * 7) % 640 < 320 || (x / 40 + y / 30) % 2 == 0;
      t[0] = inside ? 230 : static_cast<uint8_t>(h & 0x3F);
      t[1] = static_cast<uint8_t>((x * 255) / width);
      t[2] = y < height / 3 ? static_cast<uint8_t>(h >> 24) : (inside ? 20 : 210);
      t[3] = static_cast<uint8_t>(128 + (h >> 9) % 128);
    }
  }
  return texels;
}

dzo::RenderCommand SceneResolve(const dzo::GuestSurface& source, uint32_t format) {
  dzo::RenderCommand record;
  record.kind = dzo::kRecordResolve;
  record.surfaces[0] = source;
  record.scene_resolve = true;
  record.has_texture = true;
  record.texture[0] = (source.width / 32) << 22;
  record.texture[1] = kFrontBuffer | format;
  record.texture[2] = (source.width - 1) | ((source.height - 1) << 13);
  record.texture[3] = kIdentitySwizzle << 1;
  record.texture[5] = 1 << 9;  // 2D
  return record;
}

// A dialog with one window, as the runtime's dialogs draw.
class Dialog final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    ImGui::SetNextWindowPos(ImVec2(100, 80));
    ImGui::SetNextWindowSize(ImVec2(300, 120));
    ImGui::Begin("dialog");
    ImGui::Text("over the picture");
    ImGui::End();
  }
};

struct Frame {
  std::vector<uint8_t> pixels;
  dzo::renderer::WorkTally chain;
};

// One frame of the case: the scene drawn into the title's 1280x720 target, its scene resolve
// into the front buffer (antialiased there) and the present into the window.
Frame Present(const Case& c, bool every_pass) {
  Frame frame;
  OptionValue antialiasing("dudovu_z_orovorad_antialiasing", c.antialiasing);
  OptionValue scale("dudovu_z_orovorad_resolution_scale", c.resolution_scale);
  RendererGraphicsSystem graphics;
  graphics.reports_ramp = true;
  if (c.written_ramp) graphics.ramp = WrittenRamp();
  StartedRenderer renderer;
  if (!renderer.Start(TitleProfile(), c.window_width, c.window_height, &graphics)) {
    ADD_FAILURE() << "the renderer did not start";
    return frame;
  }
  r::SettingsForTesting().every_present_pass = every_pass;
  dzo::Device& device = renderer.device();

  // The overlay's lists of a dialog, as a UI frame for the window leaves them.
  rex::ui::ImGuiDrawer drawer(nullptr, 0);
  std::optional<Dialog> dialog;
  if (c.overlay) {
    drawer.SetImmediateDrawer(r::Objects().overlay.get());
    dialog.emplace(&drawer);
    r::Objects().overlay->Refresh(&drawer, nullptr);
    rex::ui::AppUIDrawContext ui(nullptr, c.window_width, c.window_height);
    drawer.Draw(ui);
  }

  const dzo::GuestSurface surface = TestSurface(1280, 720);
  dzo::HostTarget* target = r::Objects().targets.Get(surface, dzo::kTargetNormal);
  EXPECT_NE(target, nullptr);
  if (!target) return frame;
  const std::vector<uint8_t> scene = Scene(target->host_width, target->host_height);
  gfx::Box box;
  box.max_x = target->host_width;
  box.max_y = target->host_height;
  gfx::TextureSubResData data;
  data.data = scene.data();
  data.stride = target->host_width * 4;
  device.context->UpdateTexture(target->texture.get(), 0, 0, box, data,
                                gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  dzo::RenderCommand resolve = SceneResolve(surface, c.guest_format);
  r::Execute(&resolve);

  dzo::RenderCommand present;
  present.kind = dzo::kRecordPresent;
  present.has_texture = true;
  present.texture[1] = kFrontBuffer | c.guest_format;
  present.texture[3] = c.swizzle << 1;
  r::Execute(&present);
  // The overlay draws in the present only with a window; here the renderer's side of it runs
  // after the composition, as the present runs it.
  if (c.overlay) {
    gfx::SwapChain& chain = *device.swap_chain;
    const uint32_t shown = chain.GetPresentCount() - 1;
    r::Objects().overlay->DrawLatest(device.context.get(), chain.GetBackBuffer(shown),
                                     chain.GetDesc().width, chain.GetDesc().height);
  }
  gfx::SwapChain& chain = *device.swap_chain;
  EXPECT_EQ(chain.GetPresentCount(), 1u);
  frame.pixels = ReadBack(device, chain.GetBackBuffer(chain.GetPresentCount() - 1));
  frame.chain = r::Executor().last_chain_work;
  dialog.reset();
  drawer.SetImmediateDrawer(nullptr);
  return frame;
}

std::string Name(const Case& c) {
  return std::string(c.antialiasing) + (c.written_ramp ? ", written ramp" : ", identity ramp") +
         ", format " + std::to_string(c.guest_format) + ", swizzle " + std::to_string(c.swizzle) +
         ", " + std::to_string(c.window_width) + "x" + std::to_string(c.window_height) +
         (c.overlay ? ", overlay" : "");
}

// How many bytes differ, and the first that does.
std::string Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                       uint32_t width) {
  if (a.size() != b.size())
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  size_t count = 0, first = a.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (count++ == 0) first = i;
  }
  if (count == 0) return "";
  const size_t pixel = first / 4;
  return std::to_string(count) + " bytes differ, the first at (" + std::to_string(pixel % width) +
         ", " + std::to_string(pixel / width) + ") channel " + std::to_string(first % 4) + ": " +
         std::to_string(a[first]) + " against " + std::to_string(b[first]);
}

TEST(PresentChain, SamePixelsWithFewerPassesAndClears) {
  // {passes, clears, copies}. The scene resolve is one pass; FXAA adds its input copy and one
  // pass, SMAA its copy, the cleared edges and three passes (every pass: also the weights'
  // clear); but where the resolve is a plain copy of the whole target (the 8-bit front buffer
  // here, not the 10-bit one), the antialiasing reads the target and writes the front buffer,
  // without the resolve's pass and the copy. The present: one pass with the identity ramp at
  // the picture's own size (the ramp inside the copy), else two (the ramp's image, then the
  // bilinear copy of it); the black around the picture only where the window shows some
  // (every pass: always). At render scale 0 the picture is drawn at the window's size.
  const Case cases[] = {
      {"off", false, 6, kIdentitySwizzle, 1280, 720, false, "1", {2, 0, 0}, {3, 1, 0}},
      {"off", true, 6, kSwappedSwizzle, 1280, 720, false, "1", {3, 0, 0}, {3, 1, 0}},
      {"off", true, 7, kIdentitySwizzle, 1280, 720, false, "1", {3, 0, 0}, {3, 1, 0}},
      {"off", false, 7, kSwappedSwizzle, 1280, 720, true, "1", {2, 0, 0}, {3, 1, 0}},
      {"off", false, 6, kIdentitySwizzle, 1920, 1080, false, "1", {3, 0, 0}, {3, 1, 0}},
      {"off", true, 6, kIdentitySwizzle, 1920, 1200, true, "1", {3, 1, 0}, {3, 1, 0}},
      {"off", false, 6, kIdentitySwizzle, 1920, 1080, false, "0", {2, 0, 0}, {3, 1, 0}},
      {"fxaa", false, 6, kIdentitySwizzle, 1280, 720, false, "1", {2, 0, 0}, {4, 1, 1}},
      {"fxaa", true, 7, kSwappedSwizzle, 1280, 720, true, "1", {4, 0, 1}, {4, 1, 1}},
      {"fxaa", false, 6, kIdentitySwizzle, 1920, 1080, false, "1", {3, 0, 0}, {4, 1, 1}},
      {"smaa", false, 6, kIdentitySwizzle, 1280, 720, false, "1", {4, 1, 0}, {6, 3, 1}},
      {"smaa", true, 6, kSwappedSwizzle, 1280, 720, true, "1", {5, 1, 0}, {6, 3, 1}},
      {"smaa", true, 7, kIdentitySwizzle, 1600, 1200, false, "1", {6, 2, 1}, {6, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c));
    const Frame every = Present(c, true);
    const Frame joined = Present(c, false);
    ASSERT_FALSE(every.pixels.empty());
    EXPECT_EQ(Difference(joined.pixels, every.pixels, c.window_width), "");
    EXPECT_EQ(joined.chain.passes, c.joined.passes);
    EXPECT_EQ(joined.chain.clears, c.joined.clears);
    EXPECT_EQ(joined.chain.copies, c.joined.copies);
    EXPECT_EQ(every.chain.passes, c.every.passes);
    EXPECT_EQ(every.chain.clears, c.every.clears);
    EXPECT_EQ(every.chain.copies, c.every.copies);
  }
}

// The picture's pixels are the ramp's: the identity (in the joined pass) leaves the scene's
// levels, with alpha one; a written ramp changes them.
TEST(PresentChain, ThePictureCarriesTheRamp) {
  const Case identity{"off", false, 6, kIdentitySwizzle, 1280, 720, false, "1", {}, {}};
  Case written = identity;
  written.written_ramp = true;
  const Frame plain = Present(identity, false);
  const Frame ramped = Present(written, false);
  ASSERT_EQ(plain.pixels.size(), size_t(1280) * 720 * 4);
  ASSERT_EQ(ramped.pixels.size(), plain.pixels.size());
  const std::vector<uint8_t> scene = Scene(1280, 720);
  // The swap chain's first image is RGBA or BGRA; compare the green channel, the same in both.
  size_t same_as_scene = 0;
  for (size_t i = 0; i < plain.pixels.size(); i += 4) {
    if (plain.pixels[i + 1] == scene[i + 1] && plain.pixels[i + 3] == 255) ++same_as_scene;
  }
  EXPECT_EQ(same_as_scene, plain.pixels.size() / 4);
  EXPECT_NE(Difference(plain.pixels, ramped.pixels, 1280), "");
}

}  // namespace
