// Queries, fences, frame submission and device loss.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/gfx/swap_chain.h"
#include "tests/gfx/gfx_test_util.h"

namespace gfx::testing {
namespace {

// Uses no resources, so the pipeline's binding has nothing to be filled in.
constexpr char kFlatPS[] = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(0.0, 1.0, 0.0, 1.0); }
)";

// Adds a ready pipeline and a 64 x 64 target to the device fixture, so that each test can produce
// GPU work with one call.
class QueryTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so the device is checked
    // again before it is used.
    ASSERT_TRUE(device_);
    vs_ = MakeShader(SHADER_TYPE_VERTEX, kFullScreenVS, "full-screen VS");
    ps_ = MakeShader(SHADER_TYPE_PIXEL, kFlatPS, "flat PS");
    ASSERT_TRUE(vs_ && ps_);
    PipelineStateCreateInfo info;
    info.name = "full screen";
    info.graphics.num_render_targets = 1;
    info.graphics.rtv_formats[0] = TEX_FORMAT_RGBA8_UNORM;
    info.graphics.rasterizer.cull_mode = CULL_MODE_NONE;
    info.graphics.depth_stencil.depth_enable = false;
    info.vs = vs_.get();
    info.ps = ps_.get();
    pso_ = device_->CreatePipelineState(info);
    ASSERT_TRUE(pso_);
    // The shaders declare no resources, but DrawFullScreen still commits this binding before each
    // draw.
    binding_ = pso_->CreateShaderResourceBinding(true);
    target_ = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
    ASSERT_TRUE(target_);
  }

  // Only records the draw. The caller submits it, through Flush, FinishFrame, WaitForIdle or
  // Present.
  void DrawFullScreen() {
    TextureView* rtv = target_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso_.get());
    context_->CommitShaderResources(binding_.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs draw;
    draw.num_vertices = 3;
    context_->Draw(draw);
  }

  std::shared_ptr<Shader> vs_, ps_;
  std::shared_ptr<PipelineState> pso_;
  std::shared_ptr<ShaderResourceBinding> binding_;
  std::shared_ptr<Texture> target_;
};

TEST_F(QueryTest, OcclusionOfAFullCoverageQuadIs4096SamplesReadWithoutWaiting) {
  ASSERT_EQ(device_->GetFeatures().occlusion_queries, DEVICE_FEATURE_STATE_ENABLED);
  auto query = device_->CreateQuery({"occlusion", QUERY_TYPE_OCCLUSION});
  ASSERT_TRUE(query);
  // A buffer moved between two copy states ends any render pass, as the renderer does.
  BufferDesc breaker_desc;
  breaker_desc.name = "render pass breaker";
  breaker_desc.size = 16;
  breaker_desc.bind_flags = BIND_UNIFORM_BUFFER;
  auto breaker = device_->CreateBuffer(breaker_desc);
  ASSERT_TRUE(breaker);
  StateTransitionDesc to_source{breaker.get()};
  // Puts the buffer into a copy state beforehand, so that the move to COPY_DEST inside the query
  // is a real change of state.
  to_source.new_state = RESOURCE_STATE_COPY_SOURCE;
  context_->TransitionResourceStates(1, &to_source);
  context_->BeginQuery(query.get());
  DrawFullScreen();
  StateTransitionDesc to_dest{breaker.get()};
  to_dest.new_state = RESOURCE_STATE_COPY_DEST;
  // Falls between the draw and EndQuery, so the query has to give the right count although the
  // render pass ended inside it.
  context_->TransitionResourceStates(1, &to_dest);
  EXPECT_EQ(breaker->GetState(), RESOURCE_STATE_COPY_DEST);
  context_->EndQuery(query.get());
  QueryDataOcclusion data;
  EXPECT_FALSE(query->GetData(&data, sizeof(data))) << "a result before submission";
  // Submits without waiting. The loop below then polls for about 10 seconds at least before the
  // test gives up.
  ASSERT_TRUE(context_->Flush());
  bool arrived = false;
  for (int i = 0; i < 10000 && !arrived; ++i) {
    arrived = query->GetData(&data, sizeof(data));  // never waits
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(arrived);
  // The triangle is clipped to the target, and 64 * 64 texels with one sample each make 4096.
  EXPECT_EQ(data.num_samples, 4096u);
  EXPECT_FALSE(query->GetData(&data, sizeof(data))) << "read once with auto-invalidation";
  // The query is reused for the next measurement.
  context_->BeginQuery(query.get());
  context_->EndQuery(query.get());
  context_->WaitForIdle();
  ASSERT_TRUE(query->GetData(&data, sizeof(data)));
  EXPECT_EQ(data.num_samples, 0u);
}

TEST_F(QueryTest, DurationQueryGivesTicksAndFrequency) {
  // The feature was requested as optional, so a device without it skips the test.
  if (device_->GetFeatures().duration_queries != DEVICE_FEATURE_STATE_ENABLED) GTEST_SKIP();
  auto query = device_->CreateQuery({"duration", QUERY_TYPE_DURATION});
  ASSERT_TRUE(query);
  context_->BeginQuery(query.get());
  DrawFullScreen();
  context_->EndQuery(query.get());
  context_->WaitForIdle();
  QueryDataDuration data;
  ASSERT_TRUE(query->GetData(&data, sizeof(data)));
  EXPECT_GT(data.frequency, 0u);
}

TEST_F(QueryTest, FencesCountFramesAndRefuseUnreachableWaits) {
  auto fence = device_->CreateFence({"frames"});
  ASSERT_TRUE(fence);
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  for (uint64_t frame = 1; frame <= 3; ++frame) {
    DrawFullScreen();
    // The signal is queued behind the frame's draw and goes out with FinishFrame. Values rise by
    // one per frame, so reaching 3 means that all three frames are done.
    context_->EnqueueSignal(fence.get(), frame);
    ASSERT_TRUE(context_->FinishFrame());
  }
  EXPECT_TRUE(fence->Wait(3));
  EXPECT_EQ(fence->GetCompletedValue(), 3u);
  EXPECT_EQ(context_->GetFrameNumber(), 3u);
  const auto start = std::chrono::steady_clock::now();
  // The highest value queued is 3, so the wait must return false at once instead of hanging; the
  // time limit below checks that.
  EXPECT_FALSE(fence->Wait(4)) << "no signal can reach 4";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // A signal from the CPU moves the fence straight from 3 to 10 with no GPU work.
  fence->Signal(10);
  EXPECT_EQ(fence->GetCompletedValue(), 10u);
  // The queue's own fence values, read under the queue lock.
  CommandQueue* queue = context_->LockCommandQueue();
  EXPECT_NE(queue->GetVkQueue(), VK_NULL_HANDLE);
  EXPECT_GT(queue->GetNextFenceValue(), queue->GetCompletedFenceValue());
  context_->UnlockCommandQueue();
  errors_.clear();
}

TEST_F(QueryTest, ALostDeviceIsReportedOnSubmitAndPresent) {
  auto swap_chain = CreateSwapChain(device_.get(), context_, {64, 64}, nullptr);
  ASSERT_TRUE(swap_chain);
  // A present that works first shows that the later failures come from the simulated loss.
  ASSERT_TRUE(swap_chain->Present(0));
  device_->SimulateDeviceLossForTesting();
  DrawFullScreen();
  EXPECT_FALSE(context_->Flush());
  EXPECT_TRUE(device_->IsDeviceLost());
  // Recording after the loss must still be possible; it is the present that reports the failure.
  DrawFullScreen();
  EXPECT_FALSE(swap_chain->Present(0));
  auto fence = device_->CreateFence({"after loss"});
  ASSERT_TRUE(fence);
  context_->EnqueueSignal(fence.get(), 1);
  EXPECT_FALSE(context_->Flush());
  // The signal was never submitted successfully, so the wait has to return false and not block.
  EXPECT_FALSE(fence->Wait(1));
  ASSERT_FALSE(errors_.empty());
  // The first error stored must name the loss, ahead of any that follow from it.
  EXPECT_NE(errors_.front().find("lost"), std::string::npos) << errors_.front();
  errors_.clear();
}

TEST_F(QueryTest, OffscreenSwapChainTakesTurnsAndResizes) {
  auto swap_chain = CreateSwapChain(device_.get(), context_, {32, 16}, nullptr);
  ASSERT_TRUE(swap_chain);
  Texture* first = swap_chain->GetCurrentBackBuffer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetDesc().width, 32u);
  TextureView* rtv = swap_chain->GetCurrentBackBufferRTV();
  const float red[4] = {1, 0, 0, 1};
  context_->ClearRenderTarget(rtv, red, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Read before Present, while this is still the current back buffer. At 32 x 16 with 4 bytes per
  // texel it gives 2048 bytes.
  const std::vector<uint8_t> pixels = ReadBack(first);
  ASSERT_EQ(pixels.size(), 32u * 16u * 4u);
  EXPECT_EQ(pixels[0], 255);
  ASSERT_TRUE(swap_chain->Present(0));
  // Presenting must move on to another buffer, so the pointer differs from the one taken at the
  // start.
  EXPECT_NE(swap_chain->GetCurrentBackBuffer(), first);
  // The buffers are fetched again after this call; the pointers taken before it belong to the old
  // size.
  ASSERT_TRUE(swap_chain->Resize(48, 24));
  EXPECT_EQ(swap_chain->GetDesc().width, 48u);
  EXPECT_EQ(swap_chain->GetCurrentBackBuffer()->GetDesc().height, 24u);
}

}  // namespace
}  // namespace gfx::testing
