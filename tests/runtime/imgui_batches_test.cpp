// The ImGui drawer's frames as textures and batches for an immediate drawer that does not take
// ImGui's draw data itself: the font atlas made once per drawer, every command a draw of its
// batch with its texture and clip rectangle, and the frame's coordinate space.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "platform/runtime/imgui_drawer.h"
#include "platform/runtime/presenter.h"

namespace {

using namespace rex::ui;

class RecordingDrawer final : public ImmediateDrawer {
 public:
  std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                  ImmediateTextureFilter, bool,
                                                  const uint8_t* pixels) override {
    ++textures_made;
    has_pixels = pixels != nullptr;
    auto texture = std::make_unique<ImmediateTexture>(width, height);
    last_texture = texture.get();
    return texture;
  }
  void Begin(UIDrawContext& context, float width, float height) override {
    ImmediateDrawer::Begin(context, width, height);
    ++frames;
    space_width = coordinate_space_width();
    space_height = coordinate_space_height();
    in_frame = true;
  }
  void BeginDrawBatch(const ImmediateDrawBatch& batch) override {
    EXPECT_TRUE(in_frame);
    batches.push_back(batch.vertex_count);
    indices += batch.index_count;
  }
  void Draw(const ImmediateDraw& draw) override {
    EXPECT_EQ(draw.primitive_type, ImmediatePrimitiveType::kTriangles);
    EXPECT_TRUE(draw.scissor);
    draws.push_back(draw);
  }
  void End() override {
    ImmediateDrawer::End();
    in_frame = false;
  }

  int textures_made = 0;
  bool has_pixels = false;
  ImmediateTexture* last_texture = nullptr;
  int frames = 0;
  float space_width = 0, space_height = 0;
  bool in_frame = false;
  std::vector<int> batches;
  int indices = 0;
  std::vector<ImmediateDraw> draws;
};

class Dialog final : public ImGuiDialog {
 public:
  using ImGuiDialog::ImGuiDialog;
  void OnDraw(ImGuiIO&) override {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("batches");
    ImGui::Text("text");
    ImGui::End();
  }
};

TEST(ImGuiBatches, FramesBecomeTexturesAndBatches) {
  ImGuiDrawer drawer(nullptr, 0);
  RecordingDrawer first;
  drawer.SetImmediateDrawer(&first);
  EXPECT_FALSE(drawer.has_items());
  Dialog dialog(&drawer);
  EXPECT_TRUE(drawer.has_items());
  AppUIDrawContext context(nullptr, 320, 200);
  drawer.Draw(context);
  EXPECT_EQ(first.frames, 1);
  EXPECT_FALSE(first.in_frame);
  EXPECT_EQ(first.space_width, 320.0f);
  EXPECT_EQ(first.space_height, 200.0f);
  EXPECT_EQ(first.textures_made, 1);  // the font atlas
  EXPECT_TRUE(first.has_pixels);
  // A new ImGui window shows from its second frame on; that frame reuses the texture.
  drawer.Draw(context);
  EXPECT_EQ(first.frames, 2);
  EXPECT_EQ(first.textures_made, 1);
  ASSERT_FALSE(first.batches.empty());
  ASSERT_FALSE(first.draws.empty());
  EXPECT_GT(first.indices, 0);
  bool atlas_used = false;
  for (const ImmediateDraw& d : first.draws) {
    atlas_used = atlas_used || d.texture == first.last_texture;
    EXPECT_LE(d.scissor_left, d.scissor_right);
  }
  EXPECT_TRUE(atlas_used);
  // Another drawer makes its own.
  RecordingDrawer second;
  drawer.SetImmediateDrawer(&second);
  drawer.Draw(context);
  EXPECT_EQ(second.textures_made, 1);
  EXPECT_EQ(second.frames, 1);
  EXPECT_EQ(first.frames, 2);
  drawer.SetImmediateDrawer(nullptr);
}

}  // namespace
