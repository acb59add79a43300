// The overlay of the runtime's dialogs on the software driver: the lists collected from
// batches, what a present draws of them and what it skips, the hand-over between the UI
// thread and the renderer thread, and a real ImGui frame through the ImGui drawer.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "dudovu_z_orovorad/src/overlay.h"
#include "platform/runtime/imgui_drawer.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_present/present_test_util.h"

namespace dzo = dudovu_z_orovorad;
using dzo::Overlay;
using rex::ui::ImmediateDraw;
using rex::ui::ImmediateDrawBatch;
using rex::ui::ImmediatePrimitiveType;
using rex::ui::ImmediateVertex;

namespace present_test {
namespace {

// A dialog with one ImGui window, as the runtime's dialogs draw.
class TestDialog final : public rex::ui::ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    ImGui::SetNextWindowPos(ImVec2(8, 8));
    ImGui::SetNextWindowSize(ImVec2(40, 24));
    ImGui::Begin("test dialog");
    ImGui::Text("hi");
    ImGui::End();
  }
};

constexpr uint32_t kRed = 0xFF0000FFu;  // R G B A bytes
constexpr uint32_t kGreen = 0xFF00FF00u;

// A quad from (x0, y0) to (x1, y1) in the coordinate space.
std::vector<ImmediateVertex> Quad(float x0, float y0, float x1, float y1, uint32_t color) {
  return {
      {x0, y0, 0, 0, color}, {x1, y0, 1, 0, color}, {x0, y1, 0, 1, color}, {x1, y1, 1, 1, color}};
}
const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 1, 3};

ImmediateDraw Triangles(uint32_t count, uint32_t index_offset = 0, uint32_t base_vertex = 0,
                        rex::ui::ImmediateTexture* texture = nullptr) {
  ImmediateDraw d;
  d.primitive_type = ImmediatePrimitiveType::kTriangles;
  d.count = count;
  d.index_offset = index_offset;
  d.base_vertex = base_vertex;
  d.texture = texture;
  return d;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
    ASSERT_TRUE(overlay_.Initialize(device_.render_device.get(), gfx::TEX_FORMAT_RGBA8_UNORM));
    target_ = MakeTexture(device_, gfx::TEX_FORMAT_RGBA8_UNORM, 64, 32, nullptr, 4);
    Clear();
  }
  void Clear() {
    const float blue[4] = {0, 0, 1, 1};
    device_.context->ClearRenderTarget(Rtv(target_.get()), blue,
                                       gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }
  // A UI refresh that drew (through another drawer), so presents take the overlay's lists.
  void MarkUiDrew() {
    rex::ui::ImmediateDrawer elsewhere;
    rex::ui::ImGuiDrawer drawer(nullptr, 0);
    drawer.SetImmediateDrawer(&elsewhere);
    TestDialog dialog(&drawer);
    overlay_.Refresh(&drawer, nullptr);
    drawer.SetImmediateDrawer(nullptr);
  }
  void BeginFrame(float w = 64, float h = 32) { overlay_.Begin(context_, w, h); }
  void Batch(const std::vector<ImmediateVertex>& vertices, const uint16_t* indices,
             int index_count) {
    ImmediateDrawBatch batch;
    batch.vertices = vertices.data();
    batch.vertex_count = static_cast<int>(vertices.size());
    batch.indices = indices;
    batch.index_count = index_count;
    overlay_.BeginDrawBatch(batch);
  }
  void Present() { overlay_.DrawLatest(device_.context.get(), target_.get(), 64, 32); }
  std::vector<float> Pixels() { return ReadPixels(device_, target_.get()); }
  static std::array<float, 4> At(const std::vector<float>& p, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * 64 + x) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
  }

  dzo::Device device_;
  Overlay overlay_;
  rex::ui::AppUIDrawContext context_{nullptr, 64, 32};
  std::shared_ptr<gfx::Texture> target_;
};

TEST_F(OverlayTest, BatchesWithAndWithoutIndicesAndTheWhiteEntry) {
  BeginFrame();
  const auto left = Quad(0, 0, 16, 16, kRed);
  Batch(left, kQuadIndices, 6);
  overlay_.Draw(Triangles(6));
  ImmediateDraw line = Triangles(2);
  line.primitive_type = ImmediatePrimitiveType::kLines;
  overlay_.Draw(line);  // dropped
  overlay_.EndDrawBatch();
  // Three vertices, no indices: 0, 1, 2 after the first batch's.
  const std::vector<ImmediateVertex> tri = {
      {32, 0, 0, 0, kGreen}, {64, 0, 0, 0, kGreen}, {32, 32, 0, 0, kGreen}};
  Batch(tri, nullptr, 0);
  overlay_.Draw(Triangles(3));
  overlay_.Draw(Triangles(0));  // nothing to draw: not recorded
  overlay_.EndDrawBatch();
  overlay_.End();
  MarkUiDrew();
  Present();
  const Overlay::FrameDraws& lists = overlay_.drawing();
  ASSERT_EQ(lists.vertices.size(), 7u);
  ASSERT_EQ(lists.indices.size(), 9u);
  EXPECT_EQ(std::vector<uint16_t>(lists.indices.begin() + 6, lists.indices.end()),
            (std::vector<uint16_t>{0, 1, 2}));
  ASSERT_EQ(lists.draws.size(), 2u);
  EXPECT_EQ(lists.draws[0].first_index, 0u);
  EXPECT_EQ(lists.draws[1].first_index, 6u);
  EXPECT_EQ(lists.draws[1].base_vertex, 4u);
  EXPECT_FALSE(lists.draws[0].texture);
  EXPECT_EQ(overlay_.draws_issued(), 2u);
  const std::vector<float> p = Pixels();
  EXPECT_EQ(At(p, 4, 4), (std::array<float, 4>{1, 0, 0, 1}));  // vertex colour alone
  EXPECT_EQ(At(p, 36, 2), (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(At(p, 60, 30), (std::array<float, 4>{0, 0, 1, 1}));  // outside: the frame
  EXPECT_EQ(At(p, 20, 20), (std::array<float, 4>{0, 0, 1, 1}));
}

// A textured draw multiplies the vertex colour by the texture; half alpha blends over the frame.
TEST_F(OverlayTest, TexturesAndBlending) {
  std::vector<uint8_t> green(4 * 4 * 4);
  for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = 255, green[i + 3] = 255;
  auto texture =
      overlay_.CreateTexture(4, 4, rex::ui::ImmediateTextureFilter::kNearest, true, green.data());
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width, 4u);
  BeginFrame();
  const auto white = Quad(0, 0, 16, 16, 0xFFFFFFFFu);
  Batch(white, kQuadIndices, 6);
  overlay_.Draw(Triangles(6, 0, 0, texture.get()));
  overlay_.EndDrawBatch();
  const auto half = Quad(32, 0, 48, 16, 0x80FFFFFFu);  // white at alpha 128
  Batch(half, kQuadIndices, 6);
  overlay_.Draw(Triangles(6));
  overlay_.EndDrawBatch();
  overlay_.End();
  texture.reset();  // the lists keep the entry alive
  MarkUiDrew();
  Present();
  const std::vector<float> p = Pixels();
  EXPECT_EQ(At(p, 8, 8), (std::array<float, 4>{0, 1, 0, 1}));
  const auto blended = At(p, 40, 8);
  EXPECT_NEAR(blended[0], 128 / 255.0f, 1.5f / 255);
  EXPECT_NEAR(blended[2], 1.0f, 1.0f / 255);
}

TEST(OverlayScissor, ScaledIntoTheTargetAndClamped) {
  struct Case {
    float left, top, right, bottom;
    bool drawn;
    gfx::Rect rect;
  } cases[] = {
      {10.2f, 5.7f, 100.1f, 50.0f, true, {15, 8, 151, 75}},
      {-50, -20, 2000, 900, true, {0, 0, 1920, 1080}},
      {NAN, 5.7f, 100.1f, NAN, false, {0, 8, 151, 0}},
      {NAN, 5.7f, 100.1f, 50.0f, true, {0, 8, 151, 75}},
      {1300, 10, 1400, 20, false, {1920, 15, 1920, 30}},
      {10, 10, 10, 20, false, {15, 15, 15, 30}},
      {INFINITY, 0, 10, 10, true, {0, 0, 15, 15}},
  };
  for (const Case& c : cases) {
    Overlay::DrawRecord record;
    record.scissor = true;
    record.scissor_left = c.left;
    record.scissor_top = c.top;
    record.scissor_right = c.right;
    record.scissor_bottom = c.bottom;
    gfx::Rect rect;
    EXPECT_EQ(Overlay::ScissorRect(record, 1280, 720, 1920, 1080, &rect), c.drawn) << c.left;
    EXPECT_EQ(rect.left, c.rect.left) << c.left;
    EXPECT_EQ(rect.top, c.rect.top) << c.left;
    EXPECT_EQ(rect.right, c.rect.right) << c.left;
    EXPECT_EQ(rect.bottom, c.rect.bottom) << c.left;
  }
  Overlay::DrawRecord whole;
  gfx::Rect rect;
  EXPECT_TRUE(Overlay::ScissorRect(whole, 1280, 720, 1920, 1080, &rect));
  EXPECT_EQ(rect.right, 1920);
  EXPECT_EQ(rect.bottom, 1080);
}

TEST_F(OverlayTest, ScissorLimitsTheDraw) {
  BeginFrame();
  const auto all = Quad(0, 0, 64, 32, kRed);
  Batch(all, kQuadIndices, 6);
  ImmediateDraw draw = Triangles(6);
  draw.scissor = true;
  draw.scissor_left = 10, draw.scissor_top = 4, draw.scissor_right = 20, draw.scissor_bottom = 8;
  overlay_.Draw(draw);
  draw.scissor_left = 70, draw.scissor_right = 80;  // outside: skipped
  overlay_.Draw(draw);
  overlay_.EndDrawBatch();
  overlay_.End();
  MarkUiDrew();
  Present();
  EXPECT_EQ(overlay_.draws_issued(), 1u);
  const std::vector<float> p = Pixels();
  EXPECT_EQ(At(p, 10, 4)[0], 1.0f);
  EXPECT_EQ(At(p, 19, 7)[0], 1.0f);
  EXPECT_EQ(At(p, 20, 7)[0], 0.0f);
  EXPECT_EQ(At(p, 9, 4)[0], 0.0f);
  EXPECT_EQ(At(p, 10, 8)[0], 0.0f);
}

// Two presents without a newer UI frame draw the same lists; a refresh that finds nothing to
// draw empties them.
TEST_F(OverlayTest, PresentsRedrawTheListsUntilTheUiHasNothing) {
  BeginFrame();
  const auto quad = Quad(0, 0, 16, 16, kRed);
  Batch(quad, kQuadIndices, 6);
  overlay_.Draw(Triangles(6));
  overlay_.EndDrawBatch();
  overlay_.End();
  MarkUiDrew();
  Present();
  Clear();
  Present();
  EXPECT_EQ(overlay_.draws_issued(), 2u);
  EXPECT_EQ(At(Pixels(), 4, 4)[0], 1.0f);
  rex::ui::ImGuiDrawer empty(nullptr, 0);
  overlay_.Refresh(&empty, nullptr);
  EXPECT_FALSE(overlay_.ui_drew());
  Clear();
  Present();
  EXPECT_TRUE(overlay_.drawing().draws.empty());
  EXPECT_EQ(overlay_.draws_issued(), 2u);
  EXPECT_EQ(At(Pixels(), 4, 4)[0], 0.0f);
}

// Draws that would read outside the buffers, and textures whose size does not fit their
// pixels, are skipped; the rest of the frame is drawn.
TEST_F(OverlayTest, DrawsOutsideTheBuffersAreSkipped) {
  BeginFrame();
  const auto quad = Quad(0, 0, 16, 16, kRed);
  Batch(quad, kQuadIndices, 6);
  overlay_.Draw(Triangles(6, 3));            // indices 3..8 of 6
  overlay_.Draw(Triangles(6, 0, 1));         // base vertex 1: index 3 reaches vertex 4 of 4
  overlay_.Draw(Triangles(3, 0xFFFFFFFEu));  // an offset that wraps in 32 bits
  overlay_.Draw(Triangles(6));               // fine
  overlay_.EndDrawBatch();
  // More vertices than generated indices: only the first 65,536 can be drawn.
  std::vector<ImmediateVertex> many(65536 + 6, ImmediateVertex{40, 0, 0, 0, kGreen});
  many[0] = {40, 0, 0, 0, kGreen};
  many[1] = {60, 0, 0, 0, kGreen};
  many[2] = {40, 20, 0, 0, kGreen};
  Batch(many, nullptr, 0);
  overlay_.Draw(Triangles(65536 + 3));  // beyond the generated indices: skipped
  overlay_.Draw(Triangles(3));
  overlay_.EndDrawBatch();
  // A texture whose width x 4 x height wraps to 0 in 32 bits, without pixels.
  auto huge = overlay_.CreateTexture(65536, 16384, rex::ui::ImmediateTextureFilter::kLinear, false,
                                     nullptr);
  Batch(quad, kQuadIndices, 6);
  overlay_.Draw(Triangles(6, 0, 0, huge.get()));
  overlay_.EndDrawBatch();
  overlay_.End();
  MarkUiDrew();
  Present();
  EXPECT_EQ(overlay_.drawing().indices.size(), 6u + 65536 + 6);
  EXPECT_EQ(overlay_.drawing().draws.size(), 3u);  // the good quad, the triangle, the texture
  EXPECT_EQ(overlay_.draws_issued(), 2u);          // the texture's record is not drawn
  const std::vector<float> p = Pixels();
  EXPECT_EQ(At(p, 4, 4)[0], 1.0f);
  EXPECT_EQ(At(p, 42, 2)[1], 1.0f);
}

// The UI thread hands lists over while the renderer thread presents them.
TEST_F(OverlayTest, ListsCrossThreadsUnderTheMutex) {
  MarkUiDrew();
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread ui([&] {
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> pixels(4 * 4 * 4, 255);
      auto texture = overlay_.CreateTexture(4, 4, rex::ui::ImmediateTextureFilter::kLinear, false,
                                            pixels.data());
      overlay_.Begin(context_, 64, 32);
      const auto quad = Quad(0, 0, float(i % 32), 16, kRed);
      Batch(quad, kQuadIndices, 6);
      overlay_.Draw(Triangles(6, 0, 0, i % 2 ? texture.get() : nullptr));
      overlay_.EndDrawBatch();
      overlay_.End();
      frames.fetch_add(1);
    }
    done.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int presents = 0;
  while (!done.load() && std::chrono::steady_clock::now() < deadline) {
    Present();
    ++presents;
  }
  ui.join();
  Present();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(frames.load(), 200);
  EXPECT_GT(presents, 0);
  ASSERT_EQ(overlay_.drawing().draws.size(), 1u);
  EXPECT_EQ(overlay_.drawing().vertices[1].x, float(199 % 32));  // the newest lists
}

// A real ImGui frame through the ImGui drawer: its font atlas becomes an overlay texture and
// its window is drawn over the frame.
TEST_F(OverlayTest, ImGuiFrameThroughTheDrawer) {
  rex::ui::ImGuiDrawer drawer(nullptr, 0);
  drawer.SetImmediateDrawer(&overlay_);
  {
    TestDialog dialog(&drawer);
    overlay_.Refresh(&drawer, nullptr);  // without a window: laid out for 0 x 0
    EXPECT_TRUE(overlay_.ui_drew());
    drawer.Draw(context_);  // the frame for the 64 x 32 target
    Present();
    const Overlay::FrameDraws& lists = overlay_.drawing();
    EXPECT_FALSE(lists.draws.empty());
    EXPECT_FALSE(lists.vertices.empty());
    bool textured = false;
    for (const auto& d : lists.draws) textured = textured || d.texture != nullptr;
    EXPECT_TRUE(textured);  // the font atlas
    EXPECT_GT(overlay_.draws_issued(), 0u);
    const std::vector<float> p = Pixels();
    EXPECT_NE(At(p, 20, 12), (std::array<float, 4>{0, 0, 1, 1}));  // inside the window
    EXPECT_EQ(At(p, 60, 30), (std::array<float, 4>{0, 0, 1, 1}));  // outside it
  }
  overlay_.Refresh(&drawer, nullptr);  // the dialog has gone
  EXPECT_FALSE(overlay_.ui_drew());
  drawer.SetImmediateDrawer(nullptr);
}

}  // namespace
}  // namespace present_test
