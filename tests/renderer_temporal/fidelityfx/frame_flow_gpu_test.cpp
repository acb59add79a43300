// The renderer core's present with frame generation on, every presented image read back: with
// a frame generation of the test's own, and with the real one on the stand-in runtime beside
// this program.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/framegen.h"
#include "dudovu_z_orovorad/src/renderer_frame.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/renderer_support.h"
#include "tests/renderer_temporal/fidelityfx/stand_in_access.h"
#include "tests/renderer_temporal/temporal_support.h"

namespace dudovu_z_orovorad {
namespace {

namespace r = dudovu_z_orovorad::renderer;
namespace ffx = larkmoor::vendor::ffx;
using temporal_test::LogCapture;
using temporal_test::Matching;

// The textures are both drawn into and read by shaders, so they need both bindings.
const auto kShaderTarget =
    static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET);
// The resolve in SetUp and the present must name the same address, as that is how the present
// finds the game's picture.
constexpr uint32_t kGameAddress = 0x0A000000;
const std::vector<uint8_t> kRed = {255, 0, 0, 255};
const std::vector<uint8_t> kMagenta = {255, 0, 255, 255};
const std::vector<uint8_t> kGreen = {0, 255, 0, 255};

// A frame generation of the test's own: it notes the calls and shows a green picture on every
// frame that was prepared.
class RecordingFrameGeneration final : public FrameGeneration {
 public:
  // The view belongs to the texture, so the shared pointer must be kept for as long as the
  // presenter may use generated_view.
  explicit RecordingFrameGeneration(std::shared_ptr<gfx::Texture> green)
      : green_(std::move(green)) {
    generated_view = green_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  }
  void Prepare(gfx::DeviceContext*, const Inputs& inputs, uint32_t width,
               uint32_t height) override {
    calls.push_back("prepare " + std::to_string(width) + "x" + std::to_string(height));
    // Depth stands for the whole set of inputs here: a frame counts as prepared only when it came
    // with one.
    prepared = inputs.depth != nullptr;
  }
  // The returned value tells the presenter whether to show generated_view before the game's frame.
  // A prepared frame is used up by one call, so a second Generate without a Prepare between them
  // returns false and counts as a frame without one.
  bool Generate(gfx::DeviceContext*, gfx::Texture* picture, gfx::Texture* hudless,
                const uint32_t* rect) override {
    calls.push_back(std::string("generate") + (hudless ? " hudless" : ""));
    picture_seen = picture;
    // The rectangle must hold four values. It is copied because the pointer need not outlive the
    // call.
    std::memcpy(last_rect, rect, sizeof(last_rect));
    const bool show = prepared;
    prepared = false;
    (show ? frames_generated : frames_without)++;
    return show;
  }
  void EndFrame() override { calls.push_back("end"); }

  std::vector<std::string> calls;
  // Kept only to compare addresses; it is not owned and must not be read through later.
  gfx::Texture* picture_seen = nullptr;
  uint32_t last_rect[4] = {};

 private:
  std::shared_ptr<gfx::Texture> green_;
  bool prepared = false;
};

class FrameFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process state outlives a single test, so it is reset before the renderer starts and
    // makes its own frame generation.
    FrameGeneration::ResetProcessStateForTesting();
    ASSERT_TRUE(renderer_.Start(renderer_test::TitleProfile(), 320, 180));
    r::Settings& st = r::SettingsForTesting();
    st.frame_generation_on = true;
    st.present_with_swaps = false;
    depth_ = Texture("view depth", 160, 90, gfx::TEX_FORMAT_R32_FLOAT);
    motion_ = Texture("view motion", 160, 90, gfx::TEX_FORMAT_RG16_FLOAT);
    // The game's frame: a red resolve at the front buffer's address.
    const GuestSurface s = renderer_test::TestSurface(1280, 720);
    RenderCommand clear;
    clear.kind = kRecordClear;
    clear.args[1] = 1;
    clear.surfaces[0] = s;
    const float red[4] = {1, 0, 0, 1};
    clear.has_clear_color = true;
    // The clear colour travels as the bits of four floats, so it is copied bytewise; an assignment
    // could convert the numbers instead.
    for (int i = 0; i < 4; ++i) std::memcpy(&clear.clear_color[i], &red[i], 4);
    r::Execute(&clear);
    RenderCommand resolve;
    resolve.kind = kRecordResolve;
    resolve.surfaces[0] = s;
    resolve.has_texture = true;
    // The row length is given in units of 32 texels: 1280 / 32 = 40.
    resolve.texture[0] = (1280 / 32) << 22;
    resolve.texture[1] = kGameAddress | 6;
    // Width and height are stored less one, the width in the low 13 bits and the height above it,
    // so 1280x720 becomes 1279 and 719.
    resolve.texture[2] = (1280 - 1) | ((720 - 1) << 13);
    resolve.texture[3] = 0x688 << 1;
    resolve.texture[5] = 1 << 9;
    r::Execute(&resolve);
  }

  std::shared_ptr<gfx::Texture> Texture(const char* name, uint32_t w, uint32_t h,
                                        gfx::TextureFormat f) {
    return fidelityfx_test::MakeTexture(renderer_.device(), name, w, h, f, kShaderTarget);
  }

  // One present of the game's frame, with the upscale point's inputs when `upscaled`; the images
  // it presented, as their pixel at the centre.
  std::vector<std::vector<uint8_t>> Present(bool upscaled) {
    r::ExecutorState& e = r::Executor();
    // Without an upscale point the state is left as the last present left it, not cleared here. A
    // test that then sees no new preparation also shows that a present uses up the inputs it was
    // given.
    if (upscaled) {
      e.frame_camera_found = true;
      e.frame_inputs = FrameGeneration::Inputs{};
      e.frame_inputs.depth = depth_.get();
      e.frame_inputs.motion = motion_.get();
    }
    gfx::SwapChain& chain = *renderer_.device().swap_chain;
    // One executed record may present several images. The counter before and after it marks them,
    // and the loop below reads them back in the order they were shown.
    const uint32_t before = chain.GetPresentCount();
    RenderCommand present;
    present.kind = kRecordPresent;
    present.has_texture = true;
    present.texture[1] = kGameAddress | 6;
    present.texture[3] = 0x688 << 1;
    r::Execute(&present);
    std::vector<std::vector<uint8_t>> shown;
    const gfx::SwapChainDesc& d = chain.GetDesc();
    for (uint32_t n = before; n < chain.GetPresentCount(); ++n) {
      // The centre lies inside the picture even if the letterboxing leaves bars at the edges.
      shown.push_back(fidelityfx_test::PixelAt(renderer_.device(), chain.GetBackBuffer(n),
                                               d.width / 2, d.height / 2));
    }
    return shown;
  }

  // Members are destroyed in reverse order, so the textures below are released before the renderer
  // whose device made them. Keep this order.
  renderer_test::StartedRenderer renderer_;
  std::shared_ptr<gfx::Texture> depth_, motion_;
};

TEST_F(FrameFlow, TheGeneratedPictureIsPresentedBeforeTheGamesFrame) {
  auto green = Texture("green", 320, 180, gfx::TEX_FORMAT_RGBA8_UNORM);
  const float rgba[4] = {0, 1, 0, 1};
  fidelityfx_test::Fill(renderer_.device(), green.get(), rgba);
  auto owned = std::make_unique<RecordingFrameGeneration>(green);
  // Ownership moves to the renderer's objects on the next line; this pointer stays usable only
  // while they hold the object.
  RecordingFrameGeneration* fg = owned.get();
  r::Objects().frame_generation = std::move(owned);

  EXPECT_EQ(Present(true), (std::vector<std::vector<uint8_t>>{kGreen, kRed}));
  EXPECT_EQ(Present(false), (std::vector<std::vector<uint8_t>>{kRed}));  // no upscale point
  // The second present has no "prepare" but still calls Generate and EndFrame, so the frame
  // generation hears of every frame, shown or not. The plain "generate" says that no picture
  // without the HUD was passed.
  EXPECT_EQ(fg->calls,
            (std::vector<std::string>{"prepare 320x180", "generate", "end", "generate", "end"}));
  EXPECT_EQ(fg->picture_seen, r::Objects().frame_image.texture.get());
  // The picture is letterboxed into the 16:9 window whole.
  EXPECT_EQ(fg->last_rect[2], 320u);
  EXPECT_EQ(fg->last_rect[3], 180u);
}

TEST_F(FrameFlow, TheStandInsFramesComeAfterEachContextsResetFrame) {
  fidelityfx_test::StandIn stand_in;
  ASSERT_TRUE(stand_in.loaded());
  // Unlike the test above, this one keeps the frame generation that the renderer made itself and
  // loads the runtime into it.
  ASSERT_TRUE(r::Objects().frame_generation->Load(renderer_.device().render_device.get(),
                                                  FrameGeneration::kAmd));
  using Shown = std::vector<std::vector<uint8_t>>;
  EXPECT_EQ(Present(true), (Shown{kRed}));  // the first frame after the context: not shown
  EXPECT_EQ(Present(true), (Shown{kMagenta, kRed}));
  EXPECT_EQ(Present(true), (Shown{kMagenta, kRed}));
  // A view of another size makes a new context: one more reset frame.
  depth_ = Texture("larger depth", 200, 100, gfx::TEX_FORMAT_R32_FLOAT);
  // Depth and motion change size together, as the two describe the same view.
  motion_ = Texture("larger motion", 200, 100, gfx::TEX_FORMAT_RG16_FLOAT);
  EXPECT_EQ(Present(true), (Shown{kRed}));
  EXPECT_EQ(Present(true), (Shown{kMagenta, kRed}));
  // A refused dispatch shows the game's frame alone.
  stand_in.SetResult(stand_in_fidelityfx::kDispatch, 9);
  EXPECT_EQ(Present(true), (Shown{kRed}));
  stand_in.SetResult(stand_in_fidelityfx::kDispatch, 0);
  EXPECT_EQ(Present(true), (Shown{kRed}));  // the history starts again
  EXPECT_EQ(Present(true), (Shown{kMagenta, kRed}));

  uint32_t generated = 0, without = 0;
  r::Objects().frame_generation->TakeCounts(&generated, &without);
  // Of the eight presents, the second, third, fifth and eighth showed a generated picture. The
  // other four were the two first frames of a context, the refused one and the restart after it.
  EXPECT_EQ(generated, 4u);
  EXPECT_EQ(without, 4u);
}

TEST_F(FrameFlow, TheFrameEndLineCountsTheFrames) {
  // Capturing begins before the frames are presented, so the search below covers all that they and
  // the frame end log.
  LogCapture log;
  r::SettingsForTesting().upscaler_on = true;
  fidelityfx_test::StandIn stand_in;
  ASSERT_TRUE(r::Objects().frame_generation->Load(renderer_.device().render_device.get(),
                                                  FrameGeneration::kAmd));
  // The first present only starts the history and the next two show a generated picture, which
  // makes the 2 and 1 of the expected line.
  Present(true);
  Present(true);
  Present(true);
  RenderCommand end;
  end.kind = kRecordFrameEnd;
  end.frame = 1;
  r::Execute(&end);
  // The line must appear exactly once; the whole log is printed when it does not.
  EXPECT_EQ(Matching(log,
                     "renderer: frame 1: frame generation (D123): 2 frames generated, 1 game "
                     "frames without one")
                .size(),
            1u)
      << ::testing::PrintToString(log.Lines());
}

}  // namespace
}  // namespace dudovu_z_orovorad
