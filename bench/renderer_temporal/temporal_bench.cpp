// The temporal side's costs, each against a baseline of the same run: a camera vote with a new
// matrix pair against the one 4x4 inversion it contains; a frame of 2,000 object-motion lookups
// against a plain binary search of the same keys; and the upscaler's motion-vector pass (with
// its copy into the destination) at 1280x720 on the software driver against a plain copy of a
// texture of that size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "dudovu_z_orovorad/src/camera.h"
#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/motion.h"
#include "dudovu_z_orovorad/src/upscaler.h"
#include "platform/gfx/resources.h"

namespace dzo = dudovu_z_orovorad;

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times `measured` and `baseline` alternately in each iteration and reports both and their ratio.
template <typename Measured, typename Baseline>
void Paired(benchmark::State& state, Measured&& measured, Baseline&& baseline) {
  double measured_ms = 0, baseline_ms = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    measured();
    const Clock::time_point t1 = Clock::now();
    baseline();
    baseline_ms += Ms(Clock::now() - t1);
    measured_ms += Ms(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["measured_ms"] = measured_ms / n;
  state.counters["baseline_ms"] = baseline_ms / n;
  state.counters["ratio"] = baseline_ms > 0 ? measured_ms / baseline_ms : 0;
}

dzo::Matrix4 Camera(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const dzo::Matrix4 view = {c, 0, s, 1, 0, 1, 0, 2, -s, 0, c, 10, 0, 0, 0, 1};
  const dzo::Matrix4 projection = {1, 0, 0, 0, 0, 1.7, 0, 0, 0, 0, 1.0001, -0.1, 0, 0, 1, 0};
  return dzo::MultiplyMatrices(projection, view);
}

void BM_VoteNewPairAgainstInversion(benchmark::State& state) {
  constexpr int kPairs = 1000;
  std::vector<dzo::Matrix4> cameras;
  for (int i = 0; i < kPairs; ++i) cameras.push_back(Camera(0.001 * i));
  const dzo::Matrix4 last = Camera(0);
  dzo::CameraVote vote;
  double sink = 0;
  Paired(
      state,
      [&] {
        vote.Clear();
        for (const dzo::Matrix4& m : cameras) {
          const dzo::Matrix4* r = vote.Vote(m, last);
          sink += r ? (*r)[0] : 0;
        }
      },
      [&] {
        dzo::Matrix4 inverse;
        for (const dzo::Matrix4& m : cameras) {
          if (dzo::InvertMatrix(m, &inverse)) sink += inverse[0];
        }
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_VoteNewPairAgainstInversion);

void BM_FindPreviousConstantsAgainstBinarySearch(benchmark::State& state) {
  constexpr uint32_t kDraws = 2000, kRegisters = 16;
  std::mt19937_64 random(7);
  std::vector<uint64_t> keys(kDraws);
  for (uint64_t& k : keys) k = random() % 1500;  // some meshes drawn more than once
  std::vector<uint8_t> registers(kRegisters);
  for (uint32_t i = 0; i < kRegisters; ++i) registers[i] = static_cast<uint8_t>(i);
  std::vector<float> values(kDraws * kRegisters * 4);
  for (float& v : values) v = static_cast<float>(random() % 1000) / 10.0f;
  for (uint32_t d = 0; d < kDraws; ++d) {
    for (uint32_t r = 0; r < 4; ++r) {  // the camera, the same in every draw
      for (uint32_t c = 0; c < 4; ++c) values[(d * kRegisters + r) * 4 + c] = float(r + c);
    }
  }
  dzo::ObjectMotion motion;
  auto frame = [&] {
    for (uint32_t d = 0; d < kDraws; ++d) {
      const float* previous = nullptr;
      benchmark::DoNotOptimize(motion.FindPreviousConstants(
          keys[d], values.data() + d * kRegisters * 4, registers.data(), kRegisters, &previous));
    }
    motion.EndFrame();
  };
  frame();
  std::vector<uint64_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  uint64_t found = 0;
  Paired(state, frame, [&] {
    for (uint64_t k : keys)
      found += std::lower_bound(sorted.begin(), sorted.end(), k) != sorted.end();
  });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_FindPreviousConstantsAgainstBinarySearch);

// The graphics layer has no DLSS here: a factory of the bench's own lets the upscaler start, so
// that its motion pass can be timed (the upscale itself does nothing).
class NoUpscale final : public gfx::SuperResolution {
 public:
  explicit NoUpscale(const gfx::SuperResolutionDesc& d) : desc_(d) {}
  const gfx::SuperResolutionDesc& GetDesc() const override { return desc_; }
  bool Execute(const gfx::SuperResolutionExecuteAttribs&) override { return true; }

 private:
  gfx::SuperResolutionDesc desc_;
};
class NativeFactory final : public gfx::SuperResolutionFactory {
 public:
  void EnumerateVariants(uint32_t* count, gfx::SuperResolutionVariant* v) override {
    if (v && *count) {
      v[0].name = "DLSS";
      v[0].type = gfx::SUPER_RESOLUTION_TYPE_TEMPORAL;
      v[0].flags = gfx::SUPER_RESOLUTION_FLAG_NATIVE;
    }
    *count = 1;
  }
  void GetSourceSettings(const gfx::SuperResolutionSourceSettingsAttribs&,
                         gfx::SuperResolutionSourceSettings* s) override {
    *s = {};
  }
  std::shared_ptr<gfx::SuperResolution> CreateSuperResolution(
      const gfx::SuperResolutionDesc& d) override {
    return std::make_shared<NoUpscale>(d);
  }
};

void BM_MotionPassAgainstCopy(benchmark::State& state) {
  dzo::Device device;
  device.configure = [](gfx::EngineCreateInfo* info) { info->dynamic_heap_size = 16u << 20; };
  if (!device.Create(nullptr, false, 1)) return state.SkipWithError("no device");
  dzo::Upscaler u;
  u.make_super_resolution_factory = [](gfx::RenderDevice*) {
    return std::make_shared<NativeFactory>();
  };
  if (!u.Initialize(device.render_device.get(), 1280, 720, 0, dzo::Upscaler::kDlss)) {
    return state.SkipWithError("no upscaler");
  }
  auto texture = [&](gfx::TextureFormat format) {
    gfx::TextureDesc d;
    d.name = "bench texture";
    d.width = 1280;
    d.height = 720;
    d.format = format;
    d.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    return device.render_device->CreateTexture(d);
  };
  auto color = texture(gfx::TEX_FORMAT_RGBA8_UNORM);
  auto destination = texture(gfx::TEX_FORMAT_RGBA8_UNORM);
  auto depth = texture(gfx::TEX_FORMAT_R32_FLOAT);
  auto copy_target = texture(gfx::TEX_FORMAT_RGBA8_UNORM);
  const dzo::Matrix4 vote = dzo::IdentityMatrix();
  gfx::DeviceContext* context = device.context.get();
  Paired(
      state,
      [&] {
        u.NextJitter();
        u.Apply(context, color.get(), depth.get(),
                depth->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), destination.get(),
                nullptr, 0, 1, {}, &vote);
        context->Flush();
        context->WaitForIdle();
      },
      [&] {
        gfx::CopyTextureAttribs copy;
        copy.src = color.get();
        copy.dst = copy_target.get();
        context->CopyTexture(copy);
        context->Flush();
        context->WaitForIdle();
      });
}
BENCHMARK(BM_MotionPassAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
