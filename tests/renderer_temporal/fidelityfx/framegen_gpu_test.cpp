// Frame generation with the stand-in FidelityFX runtime beside this program, on lavapipe, and
// the DLSS-G branches against an NGX kit of the test's own.

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/framegen.h"
#include "platform/gfx/core.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_temporal/fidelityfx/stand_in_access.h"
#include "tests/renderer_temporal/temporal_support.h"

namespace dudovu_z_orovorad {
namespace {

namespace ffx = larkmoor::vendor::ffx;
namespace ngx = larkmoor::vendor::ngx;
using fidelityfx_test::Call;
using fidelityfx_test::StandIn;
using temporal_test::LogCapture;
using temporal_test::Matching;

// The fixture's Texture helper gives this pair of bindings to the depth, the motion and each
// picture, whatever their format.
const auto kShaderTarget =
    static_cast<gfx::BindFlags>(gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET);

// Time in nanoseconds, moved only by hand. It is read just by the FrameGeneration objects whose
// clock a test points at TestClock, and Frame adds 16 ms to it after every frame, so the frame
// times sent to the runtime are exact numbers.
int64_t g_now_ns = 0;
int64_t TestClock() { return g_now_ns; }

// An NGX kit that loads, counts its calls and records the parameters set, in order.
class TestParameters final : public ngx::Parameter {
 public:
  // The comma runs Set first, so the name joins the order list before the value is stored. A name
  // set twice stands twice in the list, but its map keeps only the last value.
  void SetUnsigned(const char* name, uint32_t v) override { Set(name), unsigned_[name] = v; }
  void SetInt(const char* name, int32_t v) override { Set(name), int_[name] = v; }
  void SetFloat(const char* name, float v) override { Set(name), float_[name] = v; }
  void SetPointer(const char* name, void* v) override { Set(name), pointer_[name] = v; }
  // Each type has a map of its own and nothing is converted: a value stored through SetInt is not
  // found by GetUnsigned, which then returns kResultFail.
  uint32_t GetUnsigned(const char* name, uint32_t* v) const override {
    return Get(unsigned_, name, v);
  }
  uint32_t GetInt(const char* name, int32_t* v) const override { return Get(int_, name, v); }
  uint32_t GetFloat(const char* name, float* v) const override { return Get(float_, name, v); }
  uint32_t GetPointer(const char* name, void** v) const override { return Get(pointer_, name, v); }

  // The order list is emptied by the kit at each accepted creation and each evaluation, while the
  // maps are never emptied. A test can therefore check one evaluation's order and still read
  // values that were set earlier.
  std::vector<std::string> order;
  std::map<std::string, uint32_t> unsigned_;
  std::map<std::string, int32_t> int_;
  std::map<std::string, float> float_;
  std::map<std::string, void*> pointer_;

 private:
  void Set(const char* name) { order.push_back(name); }
  template <typename M, typename V>
  static uint32_t Get(const M& map, const char* name, V* v) {
    // A name that was never set gives kResultFail and leaves the caller's variable untouched, so
    // the caller's own default survives.
    auto it = map.find(name);
    if (it == map.end()) return ngx::kResultFail;
    *v = it->second;
    return ngx::kResultSuccess;
  }
};

// An NGX kit without a driver: each call is counted, and the public flags choose which step is
// refused. The counters and the recorded parameters are what the DLSS-G tests check, so a refused
// creation or evaluation is counted as well.
class TestKit final : public ngx::Kit {
 public:
  uint32_t InitWithProjectId(const char*, uint32_t, const char*, const wchar_t*, void*, void*,
                             void*, const ngx::FeatureCommonInfo*, uint32_t) override {
    // Calls are counted apart from the flag, because a test may set the flag itself beforehand and
    // then expect this count to stay at zero.
    ++inits;
    initialised = true;
    return ngx::kResultSuccess;
  }
  uint32_t GetCapabilityParameters(ngx::Parameter** p) override {
    // This refusal is how a caller can tell that NGX still has to be initialised. With the flag
    // already set the query succeeds at once and no initialisation is needed.
    if (!initialised) return ngx::kResultNotInitialized;
    // Every query gets a fresh block, owned by the kit. The blocks are held through unique_ptr, so
    // the pointers handed out stay valid while the vector grows.
    auto block = std::make_unique<TestParameters>();
    // This is the only name in the block, stored as an int. A query for any other name, or for
    // this one as another type, returns kResultFail.
    block->int_["FrameGeneration.Available"] = available ? 1 : 0;
    *p = block.get();
    blocks.push_back(std::move(block));
    return ngx::kResultSuccess;
  }
  // Every allocation hands out the same member block, so a test can read the values through the
  // kit after the code under test has finished with them.
  uint32_t AllocateParameters(ngx::Parameter** p) override {
    *p = &parameters;
    return ngx::kResultSuccess;
  }
  // Only counted: the blocks belong to the kit and live as long as it does, so a block can still
  // be read after it was given back.
  uint32_t DestroyParameters(ngx::Parameter*) override {
    ++destroyed;
    return ngx::kResultSuccess;
  }
  uint32_t CreateFeature(void* command_buffer, uint32_t feature, ngx::Parameter*,
                         ngx::Handle** handle) override {
    // Counted before the refusal below, so a creation that fails still shows in the count.
    ++creates;
    EXPECT_NE(command_buffer, nullptr);
    EXPECT_EQ(feature, ngx::kFeatureFrameGeneration);
    // A refusal leaves the handle unwritten and the order list as it was. The number reappears in
    // the log line that the creation cases expect.
    if (refuse_create) return 0xBAD00002;
    *handle = &handle_;
    // Drops the names set for the creation, so the next evaluation's list holds only what was set
    // after it.
    parameters.order.clear();
    return ngx::kResultSuccess;
  }
  uint32_t EvaluateFeature(void*, const ngx::Handle*, const ngx::Parameter*) override {
    ++evaluations;
    // The names are copied and then cleared, so each evaluation has a list of its own. After two
    // frames the copy is the second frame's.
    evaluated_order = parameters.order;
    parameters.order.clear();
    // Null in most tests, which skips the probe; the ordering test points it at the device's queue
    // mutex.
    if (queue_mutex) {
      // Another thread cannot take the device's queue while the evaluation runs.
      queue_free_during_evaluation = std::async(std::launch::async, [this] {
                                       // The mutex is recursive, so try_lock on the evaluating
                                       // thread would succeed even while that thread holds it.
                                       // Only a try from another thread tells whether the queue is
                                       // held, and that same thread has to unlock it again.
                                       const bool got = queue_mutex->try_lock();
                                       if (got) queue_mutex->unlock();
                                       return got;
                                     }).get();
    }
    // By now the evaluation is counted and its order kept, so a refused evaluation leaves the same
    // records as an accepted one.
    return refuse_evaluate ? 0xBAD00003 : ngx::kResultSuccess;
  }
  uint32_t ReleaseFeature(ngx::Handle*) override {
    ++releases;
    return ngx::kResultSuccess;
  }
  uint32_t Shutdown1(void*) override {
    // Only the count changes. The initialised flag stays set, so a later capability query would
    // still be answered.
    ++shutdowns;
    return ngx::kResultSuccess;
  }

  // The defaults describe a machine where everything works but NGX has not been initialised yet; a
  // test changes just the flag it is about.
  bool available = true, initialised = false, refuse_create = false, refuse_evaluate = false;
  int inits = 0, destroyed = 0, creates = 0, evaluations = 0, releases = 0, shutdowns = 0;
  // Starts as true, so a test expecting false fails both when the queue was free and when no
  // evaluation ever ran the probe.
  bool queue_free_during_evaluation = true;
  // Borrowed from the device, never owned; it must stay valid for every evaluation that runs while
  // it is set.
  std::recursive_mutex* queue_mutex = nullptr;
  TestParameters parameters;
  std::vector<std::string> evaluated_order;
  std::vector<std::unique_ptr<TestParameters>> blocks;

 private:
  // Every accepted creation hands out the address of this one member, so the handle stays valid
  // for as long as the kit.
  ngx::Handle handle_{11};
};

class FrameGenerationGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here makes googletest skip the test body, so the tests may rely on the
    // runtime and the device being there.
    ASSERT_TRUE(stand_in_.loaded()) << "the stand-in runtime is not beside the program";
    ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
    // The kit is registered through a global pointer to a member of this fixture. It has to be in
    // place before any Load, and TearDown must take it out before the fixture goes away.
    ngx::SetKitForTesting(&kit_);
    // The shared pointer keeps the texture alive, and the inputs get only the raw pointer.
    // Replacing depth_ or motion_ later would leave the inputs pointing at the old texture.
    inputs_.depth = (depth_ = Texture("depth", 64, 32, gfx::TEX_FORMAT_R32_FLOAT)).get();
    inputs_.motion = (motion_ = Texture("motion", 64, 32, gfx::TEX_FORMAT_RG16_FLOAT)).get();
    inputs_.jitter_x = 0.125f;
    inputs_.near_plane = 0.5f;
    inputs_.far_plane = 500.0f;
    inputs_.fov = 1.1f;
    picture_ = Texture("picture", 128, 64, gfx::TEX_FORMAT_RGBA8_UNORM);
    // The tests share one process, so state kept for the whole process is reset before each of
    // them; otherwise the result would depend on which tests ran before.
    FrameGeneration::ResetProcessStateForTesting();
    g_now_ns = 5'000'000'000;
  }
  void TearDown() override { ngx::SetKitForTesting(nullptr); }

  std::shared_ptr<gfx::Texture> Texture(const char* name, uint32_t w, uint32_t h,
                                        gfx::TextureFormat f) {
    return fidelityfx_test::MakeTexture(device_, name, w, h, f, kShaderTarget);
  }
  // One presented frame: Prepare, Generate and EndFrame; the Generate result.
  bool Frame(FrameGeneration& f, gfx::Texture* picture, bool prepare = true) {
    const gfx::TextureDesc& d = picture->GetDesc();
    // The output size comes from the picture, so passing a larger picture is all a test needs to
    // cause a resize. Skipping this call gives a frame that has a picture but no view data.
    if (prepare) f.Prepare(device_.context.get(), inputs_, d.width, d.height);
    // Left, top, width and height, with 8 rows cut off at the top and 8 at the bottom. The 128x64
    // picture gives {0, 8, 128, 48}, and the tests look for the 8 and the 48 in what the provider
    // receives.
    const uint32_t rect[4] = {0, 8, d.width, d.height - 16};
    const bool shown = f.Generate(device_.context.get(), picture, nullptr, rect);
    // Ends the frame even when Generate failed, so the next call starts a new one.
    f.EndFrame();
    // Moved after the frame is over, so the next Prepare sees exactly 16 ms since this one.
    g_now_ns += 16'000'000;
    return shown;
  }

  StandIn stand_in_;
  TestKit kit_;
  Device device_;
  std::shared_ptr<gfx::Texture> depth_, motion_, picture_;
  FrameGeneration::Inputs inputs_;
};

// Follows three equal frames through the AMD path: one context is made, its first dispatch carries
// the reset flag and is not shown, and the next two are.
TEST_F(FrameGenerationGpu, AmdMakesItsContextAndShowsFramesAfterTheResetFrame) {
  LogCapture log;
  FrameGeneration f;
  // Set before the first Prepare, so that every measured interval comes from the hand-moved clock.
  f.clock = &TestClock;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  EXPECT_STREQ(f.ProviderName(), "AMD FSR 3.1");
  EXPECT_EQ(kit_.inits, 0);                // no NVIDIA attempt
  EXPECT_FALSE(Frame(f, picture_.get()));  // the new context's reset frame is not shown
  EXPECT_TRUE(Frame(f, picture_.get()));
  EXPECT_TRUE(Frame(f, picture_.get()));
  uint32_t generated = 0, without = 0;
  f.TakeCounts(&generated, &without);
  // Three frames in all: the reset frame counts as one without a generated picture, the other two
  // as generated.
  EXPECT_EQ(generated, 2u);
  EXPECT_EQ(without, 1u);

  const std::vector<Call> creates = stand_in_.Of(stand_in_fidelityfx::kCreate);
  // One creation for three frames: an unchanged size and format keeps the context.
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].chain[0], ffx::kTypeFrameGenerationContext);
  EXPECT_EQ(creates[0].chain[1], ffx::kTypeBackendVulkan);
  EXPECT_EQ(creates[0].flags, 0u);
  EXPECT_EQ(creates[0].sizes[0], 64u);   // the view
  EXPECT_EQ(creates[0].sizes[2], 128u);  // the picture
  // The number the runtime gets for an RGBA8 picture; a BGRA8 one gives 14, as a later test
  // checks.
  EXPECT_EQ(creates[0].backbuffer_format, 10u);
  const std::vector<Call> configures = stand_in_.Of(stand_in_fidelityfx::kConfigure);
  ASSERT_GE(configures.size(), 1u);
  EXPECT_EQ(configures[0].chain[0], ffx::kTypeConfigureDebug);
  EXPECT_EQ(configures[0].debug_level, 2u);
  const std::vector<Call> prepares = stand_in_.Dispatches(ffx::kTypeFrameGenerationPrepare);
  const std::vector<Call> dispatches = stand_in_.Dispatches(ffx::kTypeFrameGenerationDispatch);
  ASSERT_EQ(prepares.size(), 3u);
  ASSERT_EQ(dispatches.size(), 3u);
  // Frame numbers start at 0 and rise by one. The prepare and the dispatch of a frame must carry
  // the same number, since that is what ties the two together.
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(prepares[i].frame_id, i);
    EXPECT_EQ(dispatches[i].frame_id, i);
    EXPECT_EQ(prepares[i].reset, 0u);  // the prepare description's own flag stays false
    EXPECT_EQ(prepares[i].sizes[0], 64u);
    EXPECT_EQ(prepares[i].camera[1], 500.0f);
    EXPECT_EQ(prepares[i].resources[0].image, reinterpret_cast<uint64_t>(depth_->GetVkImage()));
    // The reset travels on the generation dispatch alone, and only for the context's first frame.
    EXPECT_EQ(dispatches[i].reset, i == 0 ? 1u : 0u);
    // The rectangle passed to Generate arrives unchanged: top 8, height 64 - 16 = 48.
    EXPECT_EQ(dispatches[i].rect[1], 8);
    EXPECT_EQ(dispatches[i].rect[3], 48);
    EXPECT_EQ(dispatches[i].resources[0].image, reinterpret_cast<uint64_t>(picture_->GetVkImage()));
    EXPECT_EQ(dispatches[i].resources[1].state, 2u);
  }
  // With no earlier frame to measure from, the first time is the fixed 16.7 ms. The second is the
  // clock's real step of 16 ms.
  EXPECT_FLOAT_EQ(prepares[0].frame_time, 16.7f);
  EXPECT_FLOAT_EQ(prepares[1].frame_time, 16.0f);
  // The stand-in's picture is in the generated frame.
  const std::vector<uint8_t> p = fidelityfx_test::PixelAt(device_, f.generated(), 10, 10);
  // Opaque magenta, read back from the device, shows that the recorded work really ran and wrote
  // to the texture that generated() returns.
  EXPECT_EQ(p, (std::vector<uint8_t>{255, 0, 255, 255}));
  // Logged when the context is made and not per frame, hence a single line after three frames.
  EXPECT_EQ(Matching(log,
                     "info|[dudovu_z_orovorad] frame generation: AMD's 1.0.0 (test runtime) "
                     "frame interpolation, the view 64x32, the picture 128x64 (D123)")
                .size(),
            1u);
}

// Two frames at 128x64 are followed by two at 160x80, so each size has its own reset frame and
// then a shown one.
TEST_F(FrameGenerationGpu, AResizeMakesANewContextWithOneMoreResetFrame) {
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  auto larger = Texture("larger picture", 160, 80, gfx::TEX_FORMAT_RGBA8_UNORM);
  // Braced initialisers are evaluated from left to right, so the four frames are sure to run in
  // the order written.
  const bool shown[] = {Frame(f, picture_.get()), Frame(f, picture_.get()), Frame(f, larger.get()),
                        Frame(f, larger.get())};
  EXPECT_EQ(std::vector<bool>(std::begin(shown), std::end(shown)),
            (std::vector<bool>{false, true, false, true}));
  std::vector<uint32_t> entries;
  for (const Call& c : stand_in_.Calls()) {
    // Only creations and destructions are kept; the dispatches between them do not matter here.
    if (c.entry == stand_in_fidelityfx::kCreate || c.entry == stand_in_fidelityfx::kDestroy) {
      entries.push_back(c.entry);
    }
  }
  using E = stand_in_fidelityfx::Entry;
  // The old context is destroyed before its successor is made. The second is still alive here
  // because f is, so no further destruction is listed.
  EXPECT_EQ(entries, (std::vector<uint32_t>{E::kCreate, E::kDestroy, E::kCreate}));
}

TEST_F(FrameGenerationGpu, ABgraPictureGetsAContextOfItsOwnFormat) {
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  auto bgra = Texture("bgra picture", 128, 64, gfx::TEX_FORMAT_BGRA8_UNORM);
  // The size is the same in all three frames, so the format alone causes the new context.
  const bool shown[] = {Frame(f, bgra.get()), Frame(f, bgra.get()), Frame(f, bgra.get())};
  // The first frame's context was made for RGBA8: that frame fails without reaching the
  // runtime, the next one makes a BGRA8 context (its reset frame), the third is shown.
  EXPECT_EQ(std::vector<bool>(std::begin(shown), std::end(shown)),
            (std::vector<bool>{false, false, true}));
  const std::vector<Call> creates = stand_in_.Of(stand_in_fidelityfx::kCreate);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].backbuffer_format, 10u);
  EXPECT_EQ(creates[1].backbuffer_format, 14u);
  const std::vector<Call> dispatches = stand_in_.Dispatches(ffx::kTypeFrameGenerationDispatch);
  // Three frames but two dispatches, because the first frame's picture did not match its context.
  ASSERT_EQ(dispatches.size(), 2u);
  for (const Call& d : dispatches) EXPECT_EQ(d.resources[0].surface_format, 14u);
  EXPECT_EQ(fidelityfx_test::PixelAt(device_, f.generated(), 5, 5),
            (std::vector<uint8_t>{255, 0, 255, 255}));
}

// Unlike BGRA8, a format the runtime has no number for does not lead to a new context: every frame
// fails and the first context is kept.
TEST_F(FrameGenerationGpu, APictureFormatOutsideTheTableNeverReachesTheRuntime) {
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  auto wide = Texture("float picture", 128, 64, gfx::TEX_FORMAT_RGBA16_FLOAT);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Frame(f, wide.get())) << i;
  EXPECT_TRUE(stand_in_.Dispatches(ffx::kTypeFrameGenerationDispatch).empty());
  EXPECT_EQ(stand_in_.Of(stand_in_fidelityfx::kCreate).size(), 1u);
  uint32_t generated = 0, without = 0;
  f.TakeCounts(&generated, &without);
  // Frames that fail before the runtime is called still count as frames without a generated
  // picture.
  EXPECT_EQ(without, 4u);
}

TEST_F(FrameGenerationGpu, WithoutAPrepareTheFrameFails) {
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  EXPECT_FALSE(Frame(f, picture_.get()));
  EXPECT_TRUE(Frame(f, picture_.get()));
  // The context is in place and the frame before was shown, yet this one fails: a Prepare serves
  // only its own frame. The dispatch count stays at two.
  EXPECT_FALSE(Frame(f, picture_.get(), false));
  EXPECT_EQ(stand_in_.Dispatches(ffx::kTypeFrameGenerationDispatch).size(), 2u);
}

TEST_F(FrameGenerationGpu, PrepareFrameTimesAreClampedTo1And100) {
  FrameGeneration f;
  f.clock = &TestClock;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  // No time before the first Prepare, then 0.4 ms and 250 ms. They become the fixed 16.7, then 1
  // and 100 after clamping.
  const int64_t steps[] = {0, 400'000, 250'000'000};
  for (int64_t step : steps) {
    g_now_ns += step;
    // No Generate is called: the interval is measured from one Prepare to the next, so these two
    // calls are enough.
    f.Prepare(device_.context.get(), inputs_, 128, 64);
    f.EndFrame();
  }
  const std::vector<Call> p = stand_in_.Dispatches(ffx::kTypeFrameGenerationPrepare);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FLOAT_EQ(p[0].frame_time, 16.7f);
  EXPECT_FLOAT_EQ(p[1].frame_time, 1.0f);
  EXPECT_FLOAT_EQ(p[2].frame_time, 100.0f);
}

TEST_F(FrameGenerationGpu, RefusedPassesFailTheFrameAndAreLoggedOnce) {
  LogCapture log;
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  EXPECT_FALSE(Frame(f, picture_.get()));
  // Set after the first frame, so the context exists and it is the dispatches that fail. The
  // prepare is the first dispatch of a frame, so the log names that pass.
  stand_in_.SetResult(stand_in_fidelityfx::kDispatch, 9);
  // Three failing frames must give one error line, or a lasting failure would fill the log at
  // frame rate.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Frame(f, picture_.get()));
  EXPECT_EQ(Matching(log,
                     "error|[dudovu_z_orovorad] frame generation: the prepare pass failed "
                     "(FidelityFX error 9)")
                .size(),
            1u);
  // Of 40 messages the first 32 are logged; type 1 arrives as a warning.
  stand_in_.SendMessages(40, 1);
  EXPECT_EQ(Matching(log, "warning|[dudovu_z_orovorad] frame generation: runtime note ?").size(),
            32u);
}

TEST_F(FrameGenerationGpu, TheRuntimesRefusedContextIsAnError) {
  LogCapture log;
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAmd));
  // Set after Load, which succeeds because the context is only made at the first Prepare.
  stand_in_.SetResult(stand_in_fidelityfx::kCreate, 4);
  EXPECT_FALSE(Frame(f, picture_.get()));
  EXPECT_FALSE(f.has_context());
  // A refused context does not switch the provider off. Once the runtime accepts again, the next
  // frame gets its context, and one reset frame later pictures are shown.
  stand_in_.SetResult(stand_in_fidelityfx::kCreate, 0);
  EXPECT_FALSE(Frame(f, picture_.get()));  // the next Prepare tries again: its reset frame
  EXPECT_TRUE(Frame(f, picture_.get()));
  EXPECT_EQ(Matching(log,
                     "error|[dudovu_z_orovorad] frame generation: the context could not be "
                     "created (FidelityFX error 4)")
                .size(),
            1u);
}

// --- DLSS-G against the test's kit ---

TEST_F(FrameGenerationGpu, DlssGEvaluatesWithTheQueueHeldAndTheParametersInOrder) {
  LogCapture log;
  // Turns on the probe in EvaluateFeature with the very mutex that guards this device's queue.
  kit_.queue_mutex = &device_.render_device->core()->queue_mutex;
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kNvidia));
  EXPECT_STREQ(f.ProviderName(), "NVIDIA DLSS-G");
  EXPECT_EQ(kit_.inits, 1);
  EXPECT_FALSE(Frame(f, picture_.get()));  // the new feature's reset frame
  EXPECT_TRUE(Frame(f, picture_.get()));
  EXPECT_EQ(kit_.creates, 1);
  // The reset frame is evaluated too, although its picture is not shown, so two frames give two
  // evaluations and one creation.
  EXPECT_EQ(kit_.evaluations, 2);
  EXPECT_FALSE(kit_.queue_free_during_evaluation);
  // The names set for one evaluation, in the order they were set. The comparison covers the whole
  // list, so adding, dropping or moving a single parameter in the DLSS-G path means changing this
  // list too.
  const std::vector<std::string> expected = {
      "DLSSG.CmdQueue",
      "DLSSG.CmdAlloc",
      "DLSSG.FenceEvent",
      "DLSSG.IsRecording",
      "DLSSG.Backbuffer",
      "DLSSG.MVecs",
      "DLSSG.Depth",
      "DLSSG.HUDLess",
      "DLSSG.UI",
      "DLSSG.NoPostProcessingColor",
      "DLSSG.BidirectionalDistortionField",
      "DLSSG.OutputInterpolated",
      "DLSSG.OutputReal",
      "DLSSG.OutputDisableInterpolation",
      "DLSSG.MultiFrameCount",
      "DLSSG.MultiFrameIndex",
      "DLSSG.CameraViewToClip",
      "DLSSG.ClipToCameraView",
      "DLSSG.ClipToLensClip",
      "DLSSG.ClipToPrevClip",
      "DLSSG.PrevClipToClip",
      "DLSSG.JitterOffsetX",
      "DLSSG.JitterOffsetY",
      "DLSSG.MvecScaleX",
      "DLSSG.MvecScaleY",
      "DLSSG.CameraPinholeOffsetX",
      "DLSSG.CameraPinholeOffsetY",
      "DLSSG.CameraPosX",
      "DLSSG.CameraPosY",
      "DLSSG.CameraPosZ",
      "DLSSG.CameraUpX",
      "DLSSG.CameraUpY",
      "DLSSG.CameraUpZ",
      "DLSSG.CameraRightX",
      "DLSSG.CameraRightY",
      "DLSSG.CameraRightZ",
      "DLSSG.CameraFwdX",
      "DLSSG.CameraFwdY",
      "DLSSG.CameraFwdZ",
      "DLSSG.CameraNear",
      "DLSSG.CameraFar",
      "DLSSG.CameraFOV",
      "DLSSG.CameraAspectRatio",
      "DLSSG.ColorBuffersHDR",
      "DLSSG.DepthInverted",
      "DLSSG.CameraMotionIncluded",
      "DLSSG.Reset",
      "DLSSG.AutomodeOverrideReset",
      "DLSSG.NotRenderingGameFrames",
      "DLSSG.OrthoProjection",
      "DLSSG.MvecInvalidValue",
      "DLSSG.MvecDilated",
      "DLSSG.MenuDetectionEnabled",
      "DLSSG.MVecsSubrectBaseX",
      "DLSSG.MVecsSubrectBaseY",
      "DLSSG.MVecsSubrectWidth",
      "DLSSG.MVecsSubrectHeight",
      "DLSSG.DepthSubrectBaseX",
      "DLSSG.DepthSubrectBaseY",
      "DLSSG.DepthSubrectWidth",
      "DLSSG.DepthSubrectHeight",
      "DLSSG.HUDLessSubrectBaseX",
      "DLSSG.HUDLessSubrectBaseY",
      "DLSSG.HUDLessSubrectWidth",
      "DLSSG.HUDLessSubrectHeight",
      "DLSSG.UISubrectBaseX",
      "DLSSG.UISubrectBaseY",
      "DLSSG.UISubrectWidth",
      "DLSSG.UISubrectHeight",
      "DLSSG.BidirectionalDistortionFieldSubrectBaseX",
      "DLSSG.BidirectionalDistortionFieldSubrectBaseY",
      "DLSSG.BidirectionalDistortionFieldSubrectWidth",
      "DLSSG.BidirectionalDistortionFieldSubrectHeight",
      "DLSSG.BidirectionalDistortionFieldLowPrecision.IsLowPrecision",
      "DLSSG.BidirectionalDistortionFieldLowPrecision.Bias",
      "DLSSG.BidirectionalDistortionFieldLowPrecision.Scale",
      "DLSSG.MinRelativeLinearDepthObjectSeparation",
      "DLSSG.BackbufferSubrectBaseX",
      "DLSSG.BackbufferSubrectBaseY",
      "DLSSG.BackbufferSubrectWidth",
      "DLSSG.BackbufferSubrectHeight"};
  EXPECT_EQ(kit_.evaluated_order, expected);
  const TestParameters& p = kit_.parameters;
  // The values belong to the second frame, since a later set replaces an earlier one; the first
  // frame's reset is over by then.
  EXPECT_EQ(p.unsigned_.at("DLSSG.Reset"), 0u);
  EXPECT_EQ(p.unsigned_.at("DLSSG.BackbufferSubrectBaseY"), 8u);
  EXPECT_EQ(p.unsigned_.at("DLSSG.BackbufferSubrectHeight"), 48u);
  EXPECT_EQ(p.unsigned_.at("DLSSG.MVecsSubrectWidth"), 64u);
  // One divided by the view's width of 64, not by the picture's 128.
  EXPECT_FLOAT_EQ(p.float_.at("DLSSG.MvecScaleX"), 1.0f / 64);
  EXPECT_FLOAT_EQ(p.float_.at("DLSSG.CameraAspectRatio"), 2.0f);
  EXPECT_FLOAT_EQ(p.float_.at("DLSSG.CameraFar"), 500.0f);
  // This name is not in the ordered list above, so it was set before the second evaluation; the
  // map still has it because the maps are never emptied.
  EXPECT_EQ(p.unsigned_.at("DLSSG.BackbufferFormat"), 37u);
  EXPECT_EQ(Matching(log,
                     "info|[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G frame "
                     "interpolation, the view 64x32, the picture 128x64 (D142)")
                .size(),
            1u);
}

// One way for DLSS-G to fail, with the provider asked for and the one that must be active
// afterwards. The expected line may be just part of a logged line, as the shorter ones below are.
struct FailureCase {
  const char* name;
  FrameGeneration::Provider requested;
  bool refuse_create;  // else the evaluation fails
  FrameGeneration::Provider after;
  const char* line;
};

class DlssGFailures : public FrameGenerationGpu,
                      public ::testing::WithParamInterface<FailureCase> {};

// The same three frames run for every case: the first hits the failure, the second is AMD's reset
// frame or nothing, and the third is shown only if AMD took over.
TEST_P(DlssGFailures, FallBackOnAutoAndStopOtherwise) {
  const FailureCase& c = GetParam();
  LogCapture log;
  kit_.refuse_create = c.refuse_create;
  // Exactly one of the two steps is refused in each case, so the failure cannot come from the
  // other.
  kit_.refuse_evaluate = !c.refuse_create;
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), c.requested));
  // Load succeeds in every case, because the feature is not created before the first frame; the
  // failure shows only there.
  EXPECT_EQ(f.active(), FrameGeneration::kNvidia);
  EXPECT_FALSE(Frame(f, picture_.get()));  // the failing frame shows the game's alone
  EXPECT_EQ(f.active(), c.after);
  EXPECT_EQ(kit_.shutdowns, 1);  // NGX was initialised here and is shut down again
  const bool amd = c.after == FrameGeneration::kAmd;
  EXPECT_FALSE(Frame(f, picture_.get()));  // AMD's reset frame, or nothing at all
  EXPECT_EQ(Frame(f, picture_.get()), amd);
  // A provider asked for by name is never replaced: without auto, AMD's runtime is not even asked
  // for a context.
  EXPECT_EQ(stand_in_.Of(stand_in_fidelityfx::kCreate).size(), amd ? 1u : 0u);
  EXPECT_STREQ(f.ProviderName(), amd ? "AMD FSR 3.1" : "off");
  EXPECT_EQ(Matching(log, c.line).size(), 1u) << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(Matching(log, "falling back to AMD FidelityFX after NVIDIA DLSS-G failed").size(),
            amd ? 1u : 0u);
}

// Both kinds of failure, each asked for as auto and as NVIDIA. The name becomes part of the test's
// name, so it must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DlssGFailures,
    ::testing::Values(
        FailureCase{"AutoCreationRefused", FrameGeneration::kAuto, true, FrameGeneration::kAmd,
                    "warning|[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G feature creation "
                    "failed for 64x32 -> 128x64 (NVSDK_NGX_Result: 0xBAD00002)"},
        FailureCase{"AutoEvaluationFailed", FrameGeneration::kAuto, false, FrameGeneration::kAmd,
                    "error|[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G evaluate failed "
                    "(NVSDK_NGX_Result: 0xBAD00003)"},
        FailureCase{"NvidiaCreationRefused", FrameGeneration::kNvidia, true, FrameGeneration::kOff,
                    "warning|[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G feature creation "
                    "failed"},
        FailureCase{"NvidiaEvaluationFailed", FrameGeneration::kNvidia, false,
                    FrameGeneration::kOff,
                    "error|[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G evaluate failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameGenerationGpu, DlssGNotOnThisGpuFallsBackToAmdOnAuto) {
  LogCapture log;
  kit_.available = false;
  FrameGeneration f;
  // Here the fallback happens inside Load, before any frame, because the capability query already
  // says no.
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kAuto));
  EXPECT_EQ(f.active(), FrameGeneration::kAmd);
  EXPECT_EQ(Matching(log,
                     "warning|[dudovu_z_orovorad] frame generation: NVIDIA DLSS-G is not "
                     "available on this GPU/driver (FrameGeneration.Available=0, "
                     "FeatureInitResult=NVSDK_NGX_Result [0xBAD00000], needsUpdatedDriver=0, "
                     "minDriver=0.0)")
                .size(),
            1u);
  // The query needed NGX initialised, so giving DLSS-G up has to shut it down again.
  EXPECT_EQ(kit_.shutdowns, 1);
}

TEST_F(FrameGenerationGpu, DlssGMakesItsFeatureAgainForANewPictureSize) {
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kNvidia));
  auto larger = Texture("larger picture", 160, 80, gfx::TEX_FORMAT_RGBA8_UNORM);
  const bool shown[] = {Frame(f, picture_.get()), Frame(f, picture_.get()), Frame(f, larger.get()),
                        Frame(f, larger.get())};
  EXPECT_EQ(std::vector<bool>(std::begin(shown), std::end(shown)),
            (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(kit_.creates, 2);
  // The old feature is released for the new size, and the second is still held by f, hence two
  // creations and one release.
  EXPECT_EQ(kit_.releases, 1);
  EXPECT_EQ(kit_.parameters.unsigned_.at("Width"), 160u);
}

TEST_F(FrameGenerationGpu, NgxInitialisedBeforeIsNeitherInitialisedNorShutDownHere) {
  kit_.initialised = true;  // as the DLSS upscaler would have left it
  {
    // The inner scope destroys f before the counters are read, so what its destructor does is
    // counted too.
    FrameGeneration f;
    ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kNvidia));
    EXPECT_FALSE(Frame(f, picture_.get()));
    EXPECT_TRUE(Frame(f, picture_.get()));
  }
  EXPECT_EQ(kit_.inits, 0);
  // Whoever initialised NGX has to shut it down. Doing it here would take NGX away from its other
  // user.
  EXPECT_EQ(kit_.shutdowns, 0);
  EXPECT_EQ(kit_.releases, 1);  // the feature, at destruction
}

TEST_F(FrameGenerationGpu, DlssGAPictureFormatOutsideItsTableFailsEveryFrameQuietly) {
  FrameGeneration f;
  ASSERT_TRUE(f.Load(device_.render_device.get(), FrameGeneration::kNvidia));
  auto rgb10 = Texture("rgb10 picture", 128, 64, gfx::TEX_FORMAT_RGB10A2_UNORM);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Frame(f, rgb10.get()));
  // The format is turned away before any feature is made, and this does not count as a failure of
  // DLSS-G, so the provider stays active for a later picture it can take.
  EXPECT_EQ(kit_.creates, 0);
  EXPECT_EQ(f.active(), FrameGeneration::kNvidia);  // no fallback
}

}  // namespace
}  // namespace dudovu_z_orovorad
