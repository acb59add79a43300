// The sample title through the whole program against the graphics layer alone, in one run on
// the software Vulkan driver, both in a 1280x720 window with nothing capping the presents that
// an option can turn off (vsync off, the immediate present mode):
//   sample    the built LarkmoorRecomp runs the sample from a temp program folder (antialiasing
//             off); its renderer's frames per second over the repeated last frame, from the
//             timestamps of the line the renderer thread logs for each draw it takes (one draw a
//             frame), and the CPU time per frame of that thread, "DudovuZOrovorad", over the same
//             draws (the kernel's per-thread statistic; Linux only)
//   baseline  platform/gfx alone: clear, draw the same textured triangle (the 64x64 texture of
//             four quadrants, point sampling) straight into the back buffer and present, as fast
//             as it goes
// The sample paces itself in its own code with a 1/60 s wait after each present, which no
// option removes; the renderer runs behind it on its own thread, drawing the queued frames as
// fast as it goes while it is behind (frames_behind_at_end > 0 says it was all along; at 0 the
// renderer's rate is the game's pace, game_presents_per_s, and says only that it keeps up).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <time.h>
#include <unistd.h>
#endif

#include "bench/shader/glsl_baseline.h"
#include "generated/default/sample_frames.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/swap_chain.h"
#include "platform/os/child_process.h"
#include "tests/support/sample_program.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The repeated last frame starts at trace frame kSampleFrames + 1; the measure leaves out a few
// frames at both ends (the first ones still settle, the last ones overlap the shutdown).
constexpr uint32_t kFirstMeasuredFrame = kSampleFrames + 6;
constexpr uint32_t kLastMeasuredFrame = kSampleFrames + kSampleRepeatedFrames - 4;

// --- The sample's run ---

// Seconds since midnight of a log line's "[YYYY-mm-dd HH:MM:SS.mmm]" stamp, or nullopt.
std::optional<double> StampSeconds(const std::string& line) {
  int year, month, day, hour, minute, second, milli;
  if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &year, &month, &day, &hour, &minute,
                  &second, &milli) != 7) {
    return std::nullopt;
  }
  return hour * 3600.0 + minute * 60.0 + second + milli / 1000.0;
}

// The program's output read as it grows, whole lines at a time.
class LogFollower {
 public:
  explicit LogFollower(fs::path path) : path_(std::move(path)) {}
  // The lines completed since the last call.
  std::vector<std::string> NewLines() {
    std::vector<std::string> lines;
    std::ifstream file(path_, std::ios::binary);
    if (!file) return lines;
    file.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    pending_ += chunk;
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
    pending_.erase(0, start);
    return lines;
  }
  const std::string& All() {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    all_ = text.str();
    return all_;
  }

 private:
  fs::path path_;
  uint64_t offset_ = 0;
  std::string pending_, all_;
};

#if defined(__linux__)
// The CPU time in nanoseconds of the child's thread named `name`, from /proc (the scheduler's
// run time, else user + system time in clock ticks); nullopt when there is no such thread.
std::optional<double> ThreadCpuNs(uint32_t pid, const std::string& name) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (!std::getline(comm, text) || text != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double run_ns = 0;
    if (schedstat >> run_ns) return run_ns;
    std::ifstream stat(task.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 to 13 (state .. cmajflt), then utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime)) return std::nullopt;
    return (utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return std::nullopt;
}
#endif

struct SampleResult {
  bool ok = false;
  std::string error;
  double presents_per_second = 0;         // the renderer's frames
  double game_presents_per_second = 0;    // the game's own, paced by its wait
  double frames_behind_at_end = 0;        // the game's frames the renderer had not drawn at its end
  double renderer_cpu_ms_per_frame = -1;  // -1: not measured (no per-thread statistic)
};

SampleResult RunSample() {
  SampleResult result;
  const fs::path root = fs::temp_directory_path() / "larkmoor_sample_bench";
  std::error_code ignored;
  const fs::path program = larkmoor_test::MakeSampleProgramFolder(
      root, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
  const larkmoor::os::ChildProcessOptions options = larkmoor_test::SampleRunOptions(root);
  const std::vector<std::string> arguments = {"--dudovu_z_orovorad=true",
                                              "--dudovu_z_orovorad_antialiasing=off",
                                              "--window_width=1280",
                                              "--window_height=720",
                                              "--vsync=false",
                                              "--dudovu_z_orovorad_present_mode=immediate",
                                              "--dudovu_z_orovorad_trace=true",
                                              "--dudovu_z_orovorad_trace_interval=1",
                                              "--dudovu_z_orovorad_draw_log=100000"};
  auto child = larkmoor::os::ChildProcess::Start(program, arguments, options, &result.error);
  if (!child) return result;

  LogFollower log(options.output_file);
  // The renderer thread logs each draw it takes (one a frame); the game's thread each frame it
  // ends. CPU time is read as each draw line arrives.
  std::map<uint32_t, double> draw_stamps, cpu_ns;
  uint32_t game_frames = 0;
  std::optional<double> game_first, game_last;
  const std::string draw_tag = "[dudovu_z_orovorad] draw ", frame_tag = "trace frame ";
  const auto until = Clock::now() + std::chrono::minutes(3);
  bool ended = false;
  while (!ended && Clock::now() < until) {
    ended = child->Wait(std::chrono::milliseconds(0));
    for (const std::string& line : log.NewLines()) {
      const std::optional<double> stamp = StampSeconds(line);
      if (!stamp) continue;
      if (const size_t at = line.find(draw_tag); at != std::string::npos) {
        char* end = nullptr;
        const uint32_t draw =
            static_cast<uint32_t>(std::strtoul(line.c_str() + at + draw_tag.size(), &end, 10));
        if (!end || *end != ':') continue;
        draw_stamps[draw] = *stamp;
#if defined(__linux__)
        if (!ended) {
          if (const auto ns = ThreadCpuNs(child->id(), "DudovuZOrovorad")) cpu_ns[draw] = *ns;
        }
#endif
      } else if (const size_t at = line.find(frame_tag); at != std::string::npos) {
        game_frames =
            static_cast<uint32_t>(std::strtoul(line.c_str() + at + frame_tag.size(), nullptr, 10));
        if (game_frames == kFirstMeasuredFrame) game_first = *stamp;
        if (game_frames == kLastMeasuredFrame) game_last = *stamp;
      }
    }
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint32_t code = 1;
  if (!child->Wait(std::chrono::minutes(1), &code)) {
    child->Terminate(1);
    child->Wait(std::chrono::seconds(10));
    result.error = "the program did not end";
    return result;
  }
  const std::string& all = log.All();
  if (code != 0 || all.find("Execution complete") == std::string::npos) {
    result.error = "the program ended with " + std::to_string(code) + " before its end:\n" +
                   all.substr(all.size() > 4000 ? all.size() - 4000 : 0);
    return result;
  }
  // The conditions of the measure, as the program took them.
  for (const char* line : {"[dudovu_z_orovorad] present mode: immediate", "; swap chain 1280x720",
                           "window=1280x720"}) {
    if (all.find(line) == std::string::npos) {
      result.error = std::string("the log lacks \"") + line + "\"";
      return result;
    }
  }
  // The draws of the repeated frame (draw n is in frame n: the first ones wait for their
  // pipeline but are counted), without the last one, which may overlap the shutdown.
  if (draw_stamps.empty() || draw_stamps.rbegin()->first < kFirstMeasuredFrame + 10 ||
      !draw_stamps.count(kFirstMeasuredFrame) || !game_first || !game_last) {
    result.error = "the log has too few draw or frame lines of the repeated frame";
    return result;
  }
  const uint32_t last_draw = draw_stamps.rbegin()->first - 1;
  const auto seconds_between = [](double a, double b) {
    return b >= a ? b - a : b - a + 86400;  // past midnight
  };
  const double draws = last_draw - kFirstMeasuredFrame;
  result.presents_per_second =
      draws / seconds_between(draw_stamps[kFirstMeasuredFrame], draw_stamps[last_draw]);
  result.game_presents_per_second =
      (kLastMeasuredFrame - kFirstMeasuredFrame) / seconds_between(*game_first, *game_last);
  result.frames_behind_at_end = static_cast<double>(game_frames) - draw_stamps.rbegin()->first;
  if (cpu_ns.count(kFirstMeasuredFrame) && cpu_ns.count(last_draw)) {
    result.renderer_cpu_ms_per_frame =
        (cpu_ns[last_draw] - cpu_ns[kFirstMeasuredFrame]) / 1e6 / draws;
  }
  result.ok = true;
  fs::remove_all(root, ignored);
  return result;
}

// --- The graphics layer alone ---

constexpr char kVertexShader[] = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(set = 0, binding = 0) uniform Offset { vec4 offset; };
layout(location = 0) out vec2 uv;
void main() {
  uv = texcoord;
  // Clip space has y up in the sample's vertices, down in Vulkan.
  gl_Position = vec4(position.x + offset.x, -(position.y + offset.y), 0.0, 1.0);
}
)";

constexpr char kPixelShader[] = R"(#version 450
layout(set = 0, binding = 1) uniform texture2D picture;
layout(set = 0, binding = 2) uniform sampler picture_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(picture, picture_sampler), uv); }
)";

struct BaselineResult {
  bool ok = false;
  std::string error;
  double presents_per_second = 0;
  double thread_cpu_ms_per_frame = -1;  // the presenting thread's own CPU time (Linux)
};

#if defined(__linux__)
double ThisThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}
#endif

class GfxAlone {
 public:
  ~GfxAlone() {
    if (context_) context_->WaitForIdle();
    binding_.reset(), pso_.reset(), texture_.reset(), vertices_.reset(), constants_.reset();
    swap_chain_.reset(), fence_.reset(), context_.reset(), device_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }

  bool Init(std::string* error) {
    if (!SDL_Init(SDL_INIT_VIDEO)) return Fail(error, SDL_GetError());
    window_ = SDL_CreateWindow("gfx alone", kSampleWidth, kSampleHeight, SDL_WINDOW_VULKAN);
    if (!window_) return Fail(error, SDL_GetError());
    SDL_ShowWindow(window_);
    gfx::EngineCreateInfo info;
    info.enable_surface = true;
    info.dynamic_heap_size = 8u << 20;
    info.message_callback = [](gfx::DebugMessageSeverity, const char*, const char*, const char*,
                               int) {};
    if (!gfx::CreateDeviceAndContext(info, &device_, &context_)) return Fail(error, "no device");
    swap_chain_ = gfx::CreateSwapChain(device_.get(), context_, {}, window_);
    if (!swap_chain_) return Fail(error, "no swap chain");
    swap_chain_->SetPresentModes(
        {gfx::PRESENT_MODE_IMMEDIATE, gfx::PRESENT_MODE_MAILBOX, gfx::PRESENT_MODE_FIFO});
    fence_ = device_->CreateFence({"frames"});

    // The sample's texture: four quadrants of solid colours.
    std::vector<uint8_t> texels(kSampleTextureSize * kSampleTextureSize * 4);
    for (uint32_t y = 0; y < kSampleTextureSize; ++y) {
      for (uint32_t x = 0; x < kSampleTextureSize; ++x) {
        const uint32_t quadrant =
            (y >= kSampleTextureSize / 2 ? 2 : 0) + (x >= kSampleTextureSize / 2 ? 1 : 0);
        std::memcpy(&texels[(y * kSampleTextureSize + x) * 4], kSampleQuadrantColors[quadrant], 4);
      }
    }
    gfx::TextureDesc desc;
    desc.name = "quadrants";
    desc.width = desc.height = kSampleTextureSize;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
    gfx::TextureData data;
    data.subresources.push_back({texels.data(), kSampleTextureSize * 4});
    texture_ = device_->CreateTexture(desc, &data);

    gfx::BufferDesc cb;
    cb.name = "offset";
    cb.size = 16;
    cb.bind_flags = gfx::BIND_UNIFORM_BUFFER;
    cb.usage = gfx::USAGE_DYNAMIC;
    cb.cpu_access = gfx::CPU_ACCESS_WRITE;
    constants_ = device_->CreateBuffer(cb);
    gfx::BufferDesc vb = cb;
    vb.name = "triangle";
    vb.size = sizeof(kSampleTriangle);
    vb.bind_flags = gfx::BIND_VERTEX_BUFFER;
    vertices_ = device_->CreateBuffer(vb);
    if (!texture_ || !constants_ || !vertices_) return Fail(error, "no resources");

    gfx::ShaderCreateInfo vs_info{"triangle VS", gfx::SHADER_TYPE_VERTEX,
                                  shader_bench::CompileGlsl(kVertexShader, EShLangVertex)};
    gfx::ShaderCreateInfo ps_info{"triangle PS", gfx::SHADER_TYPE_PIXEL,
                                  shader_bench::CompileGlsl(kPixelShader, EShLangFragment)};
    ps_info.use_combined_texture_samplers = true;
    auto vs = device_->CreateShader(vs_info);
    auto ps = device_->CreateShader(ps_info);
    if (!vs || !ps) return Fail(error, "no shaders");
    gfx::PipelineStateCreateInfo pso;
    pso.name = "triangle";
    pso.graphics.num_render_targets = 1;
    pso.graphics.rtv_formats[0] = swap_chain_->GetDesc().color_format;
    pso.graphics.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
    pso.graphics.depth_stencil.depth_enable = false;
    pso.graphics.input_layout = {{0, 0, 2, gfx::VT_FLOAT32}, {1, 0, 2, gfx::VT_FLOAT32}};
    pso.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    gfx::SamplerDesc point;
    point.min_filter = point.mag_filter = point.mip_filter = gfx::FILTER_TYPE_POINT;
    pso.resource_layout.immutable_samplers = {{gfx::SHADER_TYPE_PIXEL, "picture", point}};
    pso.vs = vs.get();
    pso.ps = ps.get();
    pso_ = device_->CreatePipelineState(pso);
    if (!pso_) return Fail(error, "no pipeline");
    binding_ = pso_->CreateShaderResourceBinding(true);
    gfx::ShaderResourceVariable* offset =
        binding_->GetVariableByName(gfx::SHADER_TYPE_VERTEX, "Offset");
    gfx::ShaderResourceVariable* picture =
        binding_->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "picture");
    if (!offset || !picture) return Fail(error, "no bindings");
    offset->Set(constants_.get());
    picture->Set(texture_->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
    std::memcpy(context_->MapBuffer(vertices_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD),
                kSampleTriangle, sizeof(kSampleTriangle));
    context_->UnmapBuffer(vertices_.get(), gfx::MAP_WRITE);
    return true;
  }

  // One frame as the sample's last: cleared, the triangle at its offset, presented; at most
  // two frames in flight.
  bool Frame() {
    SDL_PumpEvents();
    gfx::TextureView* rtv = swap_chain_->GetCurrentBackBufferRTV();
    if (!rtv) return false;
    context_->SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const uint32_t argb = kSampleClearColors[kSampleFrames - 1];
    const float clear[4] = {float(argb >> 16 & 0xFF) / 255, float(argb >> 8 & 0xFF) / 255,
                            float(argb & 0xFF) / 255, 1.0f};
    context_->ClearRenderTarget(rtv, clear, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float offset[4] = {kSampleOffsets[kSampleFrames - 1][0],
                             kSampleOffsets[kSampleFrames - 1][1], 0, 0};
    std::memcpy(context_->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD),
                offset, sizeof(offset));
    context_->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
    gfx::Buffer* vb = vertices_.get();
    const uint64_t vb_offset = 0;
    context_->SetVertexBuffers(0, 1, &vb, &vb_offset,
                               gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso_.get());
    context_->CommitShaderResources(binding_.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->Draw({3});
    context_->EnqueueSignal(fence_.get(), ++frame_);
    if (!swap_chain_->Present(0)) return false;
    return frame_ <= 2 || fence_->Wait(frame_ - 2);
  }

 private:
  static bool Fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
  }

  SDL_Window* window_ = nullptr;
  std::shared_ptr<gfx::RenderDevice> device_;
  std::shared_ptr<gfx::DeviceContext> context_;
  std::shared_ptr<gfx::SwapChain> swap_chain_;
  std::shared_ptr<gfx::Fence> fence_;
  std::shared_ptr<gfx::Texture> texture_;
  std::shared_ptr<gfx::Buffer> constants_, vertices_;
  std::shared_ptr<gfx::PipelineState> pso_;
  std::shared_ptr<gfx::ShaderResourceBinding> binding_;
  uint64_t frame_ = 0;
};

// As many frames as the sample's measure, after as many warm-up frames as precede it there.
BaselineResult RunGfxAlone() {
  BaselineResult result;
  GfxAlone gfx;
  if (!gfx.Init(&result.error)) return result;
  for (uint32_t i = 0; i < kFirstMeasuredFrame; ++i) {
    if (!gfx.Frame()) {
      result.error = "a present failed";
      return result;
    }
  }
  // Several times the sample's frames, for a measure of comparable length.
  const uint32_t frames = 4 * (kLastMeasuredFrame - kFirstMeasuredFrame);
#if defined(__linux__)
  const double cpu0 = ThisThreadCpuNs();
#endif
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < frames; ++i) {
    if (!gfx.Frame()) {
      result.error = "a present failed";
      return result;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
#if defined(__linux__)
  result.thread_cpu_ms_per_frame = (ThisThreadCpuNs() - cpu0) / 1e6 / frames;
#endif
  result.presents_per_second = frames / seconds;
  result.ok = true;
  return result;
}

void BM_SampleAgainstGfxAlone(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs a display (Xvfb)");
  SampleResult sample;
  BaselineResult baseline;
  for (auto _ : state) {
    sample = RunSample();
    if (!sample.ok) return state.SkipWithError(("sample: " + sample.error).c_str());
    baseline = RunGfxAlone();
    if (!baseline.ok) return state.SkipWithError(("gfx alone: " + baseline.error).c_str());
  }
  state.counters["sample_presents_per_s"] = sample.presents_per_second;
  state.counters["game_presents_per_s"] = sample.game_presents_per_second;
  state.counters["frames_behind_at_end"] = sample.frames_behind_at_end;
  state.counters["gfx_alone_presents_per_s"] = baseline.presents_per_second;
  state.counters["ratio"] = baseline.presents_per_second > 0
                                ? sample.presents_per_second / baseline.presents_per_second
                                : 0;
  if (sample.renderer_cpu_ms_per_frame >= 0) {
    state.counters["renderer_thread_cpu_ms_per_frame"] = sample.renderer_cpu_ms_per_frame;
  }
  if (baseline.thread_cpu_ms_per_frame >= 0) {
    state.counters["gfx_alone_thread_cpu_ms_per_frame"] = baseline.thread_cpu_ms_per_frame;
  }
  if (sample.renderer_cpu_ms_per_frame >= 0 && baseline.thread_cpu_ms_per_frame > 0) {
    state.counters["cpu_ratio"] =
        sample.renderer_cpu_ms_per_frame / baseline.thread_cpu_ms_per_frame;
  }
}
BENCHMARK(BM_SampleAgainstGfxAlone)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
