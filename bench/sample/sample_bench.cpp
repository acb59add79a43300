// The sample title through the whole program against the graphics layer alone doing the same
// passes, in one run on the software Vulkan driver, each in a 1280x720 window with nothing
// capping the presents that an option can turn off (vsync off, the immediate present mode),
// with antialiasing off, FXAA and SMAA:
//   sample    the built LarkmoorRecomp runs the sample from a temp program folder of this
//             run's own; its renderer's frames per second over the repeated last frame, from
//             the timestamps of the line the renderer thread logs for each draw it takes (one
//             draw a frame), the CPU time per frame of that thread, "DudovuZOrovorad", over the
//             same draws (the kernel's per-thread statistic; Linux only), and from the
//             renderer's summary at its stop the frames it presented of the title's and the
//             render passes, clears and copies per frame
//   raw       platform/gfx alone drawing the renderer's passes the simplest fast way: the
//             game's clears and textured triangle (the 64x64 texture of four quadrants, point
//             sampling) into a target with depth, the scene resolve (antialiased: the
//             antialiasing passes, the renderer's shader text, reading the target and writing
//             the front buffer) and the copy into the window, as fast as it goes
//   one pass  the triangle alone, cleared and drawn straight into the window (the floor)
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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <time.h>
#include <unistd.h>
#endif

#include "bench/shader/glsl_baseline.h"
#include "dudovu_z_orovorad/src/aa.h"
#include "dudovu_z_orovorad/src/passes.h"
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
  double game_frames = 0;                 // the frames the title presented
  double frames_shown = 0;                // of them, the frames the renderer presented
  // Per presented frame, from the renderer's summary at its stop: the present chain's and the
  // game's own render passes, clears and copies.
  double chain_passes = 0, chain_clears = 0, chain_copies = 0;
  double game_passes = 0, game_clears = 0, game_copies = 0;
};

// A folder of this run's own under the temp folder (two runs at once must not share one).
fs::path RunFolder() {
  std::random_device random;
  for (;;) {
    const fs::path root =
        fs::temp_directory_path() / ("larkmoor_sample_bench_" + std::to_string(random()) + "_" +
                                     std::to_string(Clock::now().time_since_epoch().count()));
    std::error_code error;
    if (fs::create_directory(root, error)) return root;
  }
}

// The renderer's summary line at its stop, or false.
bool ReadSummary(const std::string& log, SampleResult& result) {
  const std::string tag = "[dudovu_z_orovorad] renderer: ";
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    unsigned long frames = 0;
    if (std::sscanf(log.c_str() + at + tag.size(),
                    "%lu frames presented; per frame, the present chain (the scene resolve with "
                    "its antialiasing, and the present) %lf render passes, %lf clears, %lf "
                    "copies; the game's own draws, clears and resolves %lf render passes, %lf "
                    "clears, %lf copies",
                    &frames, &result.chain_passes, &result.chain_clears, &result.chain_copies,
                    &result.game_passes, &result.game_clears, &result.game_copies) == 7) {
      result.frames_shown = static_cast<double>(frames);
      return true;
    }
  }
  return false;
}

SampleResult RunSample(const char* antialiasing) {
  SampleResult result;
  const fs::path root = RunFolder();
  std::error_code ignored;
  const fs::path program = larkmoor_test::MakeSampleProgramFolder(
      root, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
  const larkmoor::os::ChildProcessOptions options = larkmoor_test::SampleRunOptions(root);
  const std::vector<std::string> arguments = {
      "--dudovu_z_orovorad=true",
      std::string("--dudovu_z_orovorad_antialiasing=") + antialiasing,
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
      const std::optional<double> stamp = larkmoor_test::LogStampSeconds(line);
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
  // A renderer too slow to reach the repeated frame before the end is measured from its
  // second draw.
  const uint32_t first_draw = draw_stamps.count(kFirstMeasuredFrame) &&
                                      draw_stamps.rbegin()->first >= kFirstMeasuredFrame + 10
                                  ? kFirstMeasuredFrame
                                  : 2;
  if (draw_stamps.empty() || draw_stamps.rbegin()->first < first_draw + 4 ||
      !draw_stamps.count(first_draw) || !game_first || !game_last) {
    result.error = "the log has too few draw or frame lines";
    return result;
  }
  const uint32_t last_draw = draw_stamps.rbegin()->first - 1;
  const auto seconds_between = [](double a, double b) {
    return b >= a ? b - a : b - a + 86400;  // past midnight
  };
  const double draws = last_draw - first_draw;
  result.presents_per_second =
      draws / seconds_between(draw_stamps[first_draw], draw_stamps[last_draw]);
  result.game_presents_per_second =
      (kLastMeasuredFrame - kFirstMeasuredFrame) / seconds_between(*game_first, *game_last);
  result.frames_behind_at_end = static_cast<double>(game_frames) - draw_stamps.rbegin()->first;
  result.game_frames = game_frames;
  if (!ReadSummary(all, result)) {
    result.error = "the log lacks the renderer's summary at its stop";
    return result;
  }
  if (cpu_ns.count(first_draw) && cpu_ns.count(last_draw)) {
    result.renderer_cpu_ms_per_frame = (cpu_ns[last_draw] - cpu_ns[first_draw]) / 1e6 / draws;
  }
  result.ok = true;
  fs::remove_all(root, ignored);
  return result;
}

// --- The same passes through the graphics layer alone ---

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

// A full-screen triangle copying texel for texel: the resolve (alpha kept) and the copy into
// the window (alpha one, as the present's pass writes it).
constexpr char kCopyVertexShader[] = R"(#version 450
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
constexpr char kCopyPixelShader[] = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 color;
void main() { color = texelFetch(source, ivec2(gl_FragCoord.xy), 0); }
)";
constexpr char kPresentPixelShader[] = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 color;
void main() { color = vec4(clamp(texelFetch(source, ivec2(gl_FragCoord.xy), 0).rgb, 0.0, 1.0), 1.0); }
)";

enum class Antialiasing { kOff, kFxaa, kSmaa };

const char* OptionText(Antialiasing aa) {
  return aa == Antialiasing::kFxaa ? "fxaa" : aa == Antialiasing::kSmaa ? "smaa" : "off";
}

struct BaselineResult {
  bool ok = false;
  std::string error;
  double presents_per_second = 0;
  double thread_cpu_ms_per_frame = -1;  // the presenting thread's own CPU time (Linux)
  double passes_per_frame = 0;          // render passes the device context began
  double clears_per_frame = 0;
  double copies_per_frame = 0;
};

#if defined(__linux__)
double ThisThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}
#endif

// The sample's frame as the renderer draws it, the simplest fast way: the game's clears and
// its triangle into a 1280x720 target with depth, the scene resolve into the front buffer (or
// the antialiasing passes in its place: the renderer's own shader text, the same textures)
// and the copy into the window. `one_pass` keeps only the triangle, straight into the window (the
// floor).
class RawPasses {
 public:
  ~RawPasses() {
    if (context_) context_->WaitForIdle();
    passes_.clear();
    textures_.clear();
    vertices_.reset(), constants_.reset(), aa_constants_.reset();
    swap_chain_.reset(), fence_.reset(), context_.reset(), device_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }

  bool Init(Antialiasing aa, bool one_pass, std::string* error) {
    aa_ = aa;
    one_pass_ = one_pass;
    if (!SDL_Init(SDL_INIT_VIDEO)) return Fail(error, SDL_GetError());
    window_ = SDL_CreateWindow("raw passes", kSampleWidth, kSampleHeight, SDL_WINDOW_VULKAN);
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
    const gfx::TextureFormat window_format = swap_chain_->GetDesc().color_format;

    // The sample's texture: four quadrants of solid colours.
    std::vector<uint8_t> texels(kSampleTextureSize * kSampleTextureSize * 4);
    for (uint32_t y = 0; y < kSampleTextureSize; ++y) {
      for (uint32_t x = 0; x < kSampleTextureSize; ++x) {
        const uint32_t quadrant =
            (y >= kSampleTextureSize / 2 ? 2 : 0) + (x >= kSampleTextureSize / 2 ? 1 : 0);
        std::memcpy(&texels[(y * kSampleTextureSize + x) * 4], kSampleQuadrantColors[quadrant], 4);
      }
    }
    gfx::TextureData data;
    data.subresources.push_back({texels.data(), kSampleTextureSize * 4});
    picture_ = MakeTexture("quadrants", kSampleTextureSize, kSampleTextureSize,
                           gfx::TEX_FORMAT_RGBA8_UNORM, gfx::BIND_SHADER_RESOURCE, &data);
    const gfx::BindFlags drawn = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    target_ =
        MakeTexture("target", kSampleWidth, kSampleHeight, gfx::TEX_FORMAT_RGBA8_UNORM, drawn);
    depth_ = MakeTexture("depth", kSampleWidth, kSampleHeight, gfx::TEX_FORMAT_D24_UNORM_S8_UINT,
                         gfx::BIND_DEPTH_STENCIL);
    front_ = MakeTexture("front buffer", kSampleWidth, kSampleHeight, gfx::TEX_FORMAT_RGBA8_UNORM,
                         drawn);
    constants_ = Uniforms("offset");
    gfx::BufferDesc vb;
    vb.name = "triangle";
    vb.size = sizeof(kSampleTriangle);
    vb.bind_flags = gfx::BIND_VERTEX_BUFFER;
    vb.usage = gfx::USAGE_DYNAMIC;
    vb.cpu_access = gfx::CPU_ACCESS_WRITE;
    vertices_ = device_->CreateBuffer(vb);
    if (!picture_ || !target_ || !depth_ || !front_ || !constants_ || !vertices_) {
      return Fail(error, "no resources");
    }

    // The triangle.
    gfx::SamplerDesc point;
    point.min_filter = point.mag_filter = point.mip_filter = gfx::FILTER_TYPE_POINT;
    triangle_ = MakePass("triangle", kVertexShader, kPixelShader,
                         one_pass_ ? window_format : gfx::TEX_FORMAT_RGBA8_UNORM,
                         one_pass_ ? gfx::TEX_FORMAT_UNKNOWN : gfx::TEX_FORMAT_D24_UNORM_S8_UINT,
                         {{"picture", point}}, true);
    if (!triangle_ || !Set(*triangle_, gfx::SHADER_TYPE_VERTEX, "Offset", constants_.get()) ||
        !Set(*triangle_, gfx::SHADER_TYPE_PIXEL, "picture", View(picture_))) {
      return Fail(error, "no triangle pass");
    }
    std::memcpy(context_->MapBuffer(vertices_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD),
                kSampleTriangle, sizeof(kSampleTriangle));
    context_->UnmapBuffer(vertices_.get(), gfx::MAP_WRITE);
    if (one_pass_) return true;

    // The resolve, and the copy into the window.
    const gfx::SamplerDesc linear = dudovu_z_orovorad::LinearClampSampler();
    resolve_ = MakePass("resolve", kCopyVertexShader, kCopyPixelShader, gfx::TEX_FORMAT_RGBA8_UNORM,
                        gfx::TEX_FORMAT_UNKNOWN, {{"source", linear}}, false);
    present_ = MakePass("present", kCopyVertexShader, kPresentPixelShader, window_format,
                        gfx::TEX_FORMAT_UNKNOWN, {{"source", linear}}, false);
    if (!resolve_ || !present_ ||
        !Set(*resolve_, gfx::SHADER_TYPE_PIXEL, "source", View(target_)) ||
        !Set(*present_, gfx::SHADER_TYPE_PIXEL, "source", View(front_))) {
      return Fail(error, "no copy passes");
    }
    if (aa_ == Antialiasing::kOff) return true;

    // The antialiasing, reading the target; for SMAA the edges and weights with the lookups.
    namespace dzo = dudovu_z_orovorad;
    using AA = dzo::Antialiasing;
    aa_constants_ = Uniforms("antialiasing constants");
    if (!aa_constants_) return Fail(error, "no antialiasing resources");
    const float metrics[4] = {1.0f / kSampleWidth, 1.0f / kSampleHeight, float(kSampleWidth),
                              float(kSampleHeight)};
    std::memcpy(context_->MapBuffer(aa_constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD),
                metrics, sizeof(metrics));
    context_->UnmapBuffer(aa_constants_.get(), gfx::MAP_WRITE);
    auto aa_pass = [&](const char* pass, gfx::TextureFormat format,
                       std::vector<std::pair<const char*, gfx::SamplerDesc>> textures) {
      Pass* p = MakePass(pass, AA::ShaderSource(pass, true), AA::ShaderSource(pass, false), format,
                         gfx::TEX_FORMAT_UNKNOWN, textures, false);
      if (p) {
        Set(*p, gfx::SHADER_TYPE_VERTEX, "AAConstants", aa_constants_.get());
        Set(*p, gfx::SHADER_TYPE_PIXEL, "AAConstants", aa_constants_.get());
      }
      return p;
    };
    if (aa_ == Antialiasing::kFxaa) {
      final_ = aa_pass("fxaa", gfx::TEX_FORMAT_RGBA8_UNORM, {{"colorTex", linear}});
      if (!final_ || !Set(*final_, gfx::SHADER_TYPE_PIXEL, "colorTex", View(target_))) {
        return Fail(error, "no FXAA pass");
      }
      return true;
    }
    gfx::TextureData area_data, search_data;
    area_data.subresources.push_back({AA::AreaTexture().data(), AA::kAreaWidth * 2});
    search_data.subresources.push_back({AA::SearchTexture().data(), AA::kSearchWidth});
    gfx::Texture* area =
        MakeTexture("SMAA area", AA::kAreaWidth, AA::kAreaHeight, gfx::TEX_FORMAT_RG8_UNORM,
                    gfx::BIND_SHADER_RESOURCE, &area_data, gfx::USAGE_IMMUTABLE);
    gfx::Texture* search =
        MakeTexture("SMAA search", AA::kSearchWidth, AA::kSearchHeight, gfx::TEX_FORMAT_R8_UNORM,
                    gfx::BIND_SHADER_RESOURCE, &search_data, gfx::USAGE_IMMUTABLE);
    edges_ =
        MakeTexture("SMAA edges", kSampleWidth, kSampleHeight, gfx::TEX_FORMAT_RG8_UNORM, drawn);
    weights_ = MakeTexture("SMAA weights", kSampleWidth, kSampleHeight, gfx::TEX_FORMAT_RGBA8_UNORM,
                           drawn);
    gfx::SamplerDesc point_clamp = linear;
    point_clamp.min_filter = point_clamp.mag_filter = point_clamp.mip_filter =
        gfx::FILTER_TYPE_POINT;
    edge_pass_ = aa_pass("edges", gfx::TEX_FORMAT_RG8_UNORM, {{"colorTex", linear}});
    weight_pass_ = aa_pass("weights", gfx::TEX_FORMAT_RGBA8_UNORM,
                           {{"edgesTex", linear}, {"areaTex", linear}, {"searchTex", point_clamp}});
    final_ = aa_pass("blending", gfx::TEX_FORMAT_RGBA8_UNORM,
                     {{"colorTex", linear}, {"blendTex", linear}});
    if (!area || !search || !edges_ || !weights_ || !edge_pass_ || !weight_pass_ || !final_ ||
        !Set(*edge_pass_, gfx::SHADER_TYPE_PIXEL, "colorTex", View(target_)) ||
        !Set(*weight_pass_, gfx::SHADER_TYPE_PIXEL, "edgesTex", View(edges_)) ||
        !Set(*weight_pass_, gfx::SHADER_TYPE_PIXEL, "areaTex", View(area)) ||
        !Set(*weight_pass_, gfx::SHADER_TYPE_PIXEL, "searchTex", View(search)) ||
        !Set(*final_, gfx::SHADER_TYPE_PIXEL, "colorTex", View(target_)) ||
        !Set(*final_, gfx::SHADER_TYPE_PIXEL, "blendTex", View(weights_))) {
      return Fail(error, "no SMAA passes");
    }
    return true;
  }

  // One frame as the sample's last; at most two frames in flight.
  bool Frame() {
    SDL_PumpEvents();
    gfx::TextureView* window = swap_chain_->GetCurrentBackBufferRTV();
    if (!window) return false;
    const auto mode = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    const uint32_t argb = kSampleClearColors[kSampleFrames - 1];
    const float clear[4] = {float(argb >> 16 & 0xFF) / 255, float(argb >> 8 & 0xFF) / 255,
                            float(argb & 0xFF) / 255, 1.0f};
    gfx::TextureView* target = one_pass_ ? window : Rtv(target_);
    gfx::TextureView* depth =
        one_pass_ ? nullptr : depth_->GetDefaultView(gfx::TEXTURE_VIEW_DEPTH_STENCIL);
    context_->ClearRenderTarget(target, clear, mode);
    if (depth) {
      context_->ClearDepthStencil(depth, gfx::CLEAR_DEPTH_FLAG | gfx::CLEAR_STENCIL_FLAG, 1.0f, 0,
                                  mode);
    }
    const float offset[4] = {kSampleOffsets[kSampleFrames - 1][0],
                             kSampleOffsets[kSampleFrames - 1][1], 0, 0};
    std::memcpy(context_->MapBuffer(constants_.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD),
                offset, sizeof(offset));
    context_->UnmapBuffer(constants_.get(), gfx::MAP_WRITE);
    gfx::Buffer* vb = vertices_.get();
    const uint64_t vb_offset = 0;
    context_->SetRenderTargets(1, &target, depth, mode);
    context_->SetVertexBuffers(0, 1, &vb, &vb_offset, mode);
    Draw(*triangle_);
    if (!one_pass_) {
      // The scene resolve; antialiased, the antialiasing reads the target and writes the front
      // buffer in its place.
      if (aa_ == Antialiasing::kSmaa) {
        const float zero[4] = {0, 0, 0, 0};
        context_->ClearRenderTarget(Rtv(edges_), zero, mode);
        Into(Rtv(edges_), *edge_pass_);
        Into(Rtv(weights_), *weight_pass_);
      }
      Into(Rtv(front_), aa_ == Antialiasing::kOff ? *resolve_ : *final_);
      Into(window, *present_);
    }
    context_->EnqueueSignal(fence_.get(), ++frame_);
    if (!swap_chain_->Present(0)) return false;
    return frame_ <= 2 || fence_->Wait(frame_ - 2);
  }

  gfx::DeviceContext::WorkCounts Counts() const { return context_->GetWorkCounts(); }

 private:
  struct Pass {
    std::shared_ptr<gfx::PipelineState> pipeline;
    std::shared_ptr<gfx::ShaderResourceBinding> binding;
  };

  static bool Fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
  }
  static gfx::TextureView* View(gfx::Texture* t) {
    return t->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  }
  static gfx::TextureView* Rtv(gfx::Texture* t) {
    return t->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  }
  gfx::Texture* MakeTexture(const char* name, uint32_t width, uint32_t height,
                            gfx::TextureFormat format, gfx::BindFlags binds,
                            const gfx::TextureData* data = nullptr,
                            gfx::Usage usage = gfx::USAGE_DEFAULT) {
    gfx::TextureDesc desc;
    desc.name = name;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.bind_flags = binds;
    desc.usage = usage;
    std::shared_ptr<gfx::Texture> texture = device_->CreateTexture(desc, data);
    if (!texture) return nullptr;
    textures_.push_back(texture);
    return texture.get();
  }
  std::shared_ptr<gfx::Buffer> Uniforms(const char* name) {
    return dudovu_z_orovorad::DynamicUniformBuffer(device_.get(), name, 16);
  }
  Pass* MakePass(const std::string& name, const std::string& vs_text, const std::string& ps_text,
                 gfx::TextureFormat format, gfx::TextureFormat depth,
                 const std::vector<std::pair<const char*, gfx::SamplerDesc>>& textures,
                 bool vertices) {
    gfx::ShaderCreateInfo vs_info{name + " VS", gfx::SHADER_TYPE_VERTEX,
                                  shader_bench::CompileGlsl(vs_text, EShLangVertex)};
    gfx::ShaderCreateInfo ps_info{name + " PS", gfx::SHADER_TYPE_PIXEL,
                                  shader_bench::CompileGlsl(ps_text, EShLangFragment)};
    vs_info.use_combined_texture_samplers = ps_info.use_combined_texture_samplers = true;
    vs_info.combined_sampler_suffix = ps_info.combined_sampler_suffix = "_sampler";
    auto vs = device_->CreateShader(vs_info);
    auto ps = device_->CreateShader(ps_info);
    if (!vs || !ps) return nullptr;
    gfx::PipelineStateCreateInfo info =
        dudovu_z_orovorad::ColorPassInfo(name, vs.get(), ps.get(), format, false);
    info.graphics.dsv_format = depth;
    info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    for (const auto& [texture, sampler] : textures) {
      dudovu_z_orovorad::AddSampledTexture(info.resource_layout, gfx::SHADER_TYPE_PIXEL, texture,
                                           gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, sampler);
    }
    if (vertices) {
      info.graphics.input_layout = {{0, 0, 2, gfx::VT_FLOAT32}, {1, 0, 2, gfx::VT_FLOAT32}};
    }
    auto pass = std::make_unique<Pass>();
    pass->pipeline = device_->CreatePipelineState(info);
    if (!pass->pipeline) return nullptr;
    pass->binding = pass->pipeline->CreateShaderResourceBinding(true);
    if (!pass->binding) return nullptr;
    passes_.push_back(std::move(pass));
    return passes_.back().get();
  }
  static bool Set(Pass& pass, gfx::ShaderType stage, const char* name, gfx::DeviceObject* value) {
    gfx::ShaderResourceVariable* v = pass.binding->GetVariableByName(stage, name);
    if (!v) return false;
    v->Set(value);
    return true;
  }
  void Draw(Pass& pass) {
    const auto mode = gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    context_->SetPipelineState(pass.pipeline.get());
    context_->CommitShaderResources(pass.binding.get(), mode);
    context_->Draw({3});
  }
  void Into(gfx::TextureView* target, Pass& pass) {
    context_->SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Draw(pass);
  }

  Antialiasing aa_ = Antialiasing::kOff;
  bool one_pass_ = false;
  SDL_Window* window_ = nullptr;
  std::shared_ptr<gfx::RenderDevice> device_;
  std::shared_ptr<gfx::DeviceContext> context_;
  std::shared_ptr<gfx::SwapChain> swap_chain_;
  std::shared_ptr<gfx::Fence> fence_;
  std::vector<std::shared_ptr<gfx::Texture>> textures_;
  std::vector<std::unique_ptr<Pass>> passes_;
  gfx::Texture *picture_ = nullptr, *target_ = nullptr, *depth_ = nullptr, *front_ = nullptr;
  gfx::Texture *edges_ = nullptr, *weights_ = nullptr;
  std::shared_ptr<gfx::Buffer> constants_, vertices_, aa_constants_;
  Pass *triangle_ = nullptr, *resolve_ = nullptr, *present_ = nullptr;
  Pass *edge_pass_ = nullptr, *weight_pass_ = nullptr, *final_ = nullptr;
  uint64_t frame_ = 0;
};

// As many frames as the sample's measure, after as many warm-up frames as precede it there.
BaselineResult RunRawPasses(Antialiasing aa, bool one_pass) {
  BaselineResult result;
  RawPasses gfx;
  if (!gfx.Init(aa, one_pass, &result.error)) return result;
  for (uint32_t i = 0; i < kFirstMeasuredFrame; ++i) {
    if (!gfx.Frame()) {
      result.error = "a present failed";
      return result;
    }
  }
  // Several times the sample's frames, for a measure of comparable length.
  const uint32_t frames = 4 * (kLastMeasuredFrame - kFirstMeasuredFrame);
  const gfx::DeviceContext::WorkCounts before = gfx.Counts();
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
  const gfx::DeviceContext::WorkCounts after = gfx.Counts();
  result.passes_per_frame = double(after.render_passes - before.render_passes) / frames;
  result.clears_per_frame = double(after.clears - before.clears) / frames;
  result.copies_per_frame = double(after.copies - before.copies) / frames;
  result.presents_per_second = frames / seconds;
  result.ok = true;
  return result;
}

// Antialiasing off, FXAA and SMAA (the benchmark's argument 0, 1, 2).
void BM_SampleAgainstRawPasses(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("needs a display (Xvfb)");
  const auto aa = static_cast<Antialiasing>(state.range(0));
  state.SetLabel(OptionText(aa));
  SampleResult sample;
  BaselineResult raw, one_pass;
  for (auto _ : state) {
    sample = RunSample(OptionText(aa));
    if (!sample.ok) return state.SkipWithError(("sample: " + sample.error).c_str());
    raw = RunRawPasses(aa, false);
    if (!raw.ok) return state.SkipWithError(("raw passes: " + raw.error).c_str());
    one_pass = RunRawPasses(Antialiasing::kOff, true);
    if (!one_pass.ok) return state.SkipWithError(("one pass: " + one_pass.error).c_str());
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  state.counters["sample_presents_per_s"] = sample.presents_per_second;
  state.counters["game_presents_per_s"] = sample.game_presents_per_second;
  state.counters["frames_behind_at_end"] = sample.frames_behind_at_end;
  state.counters["game_frames"] = sample.game_frames;
  state.counters["frames_shown"] = sample.frames_shown;
  state.counters["sample_passes_per_frame"] = sample.chain_passes + sample.game_passes;
  state.counters["sample_chain_passes_per_frame"] = sample.chain_passes;
  state.counters["sample_clears_per_frame"] = sample.chain_clears + sample.game_clears;
  state.counters["sample_copies_per_frame"] = sample.chain_copies + sample.game_copies;
  state.counters["raw_presents_per_s"] = raw.presents_per_second;
  state.counters["raw_passes_per_frame"] = raw.passes_per_frame;
  state.counters["raw_clears_per_frame"] = raw.clears_per_frame;
  state.counters["one_pass_presents_per_s"] = one_pass.presents_per_second;
  state.counters["ratio_to_raw"] = ratio(sample.presents_per_second, raw.presents_per_second);
  state.counters["ratio_to_one_pass"] =
      ratio(sample.presents_per_second, one_pass.presents_per_second);
  if (sample.renderer_cpu_ms_per_frame >= 0) {
    state.counters["renderer_thread_cpu_ms_per_frame"] = sample.renderer_cpu_ms_per_frame;
  }
  if (raw.thread_cpu_ms_per_frame >= 0) {
    state.counters["raw_thread_cpu_ms_per_frame"] = raw.thread_cpu_ms_per_frame;
    state.counters["one_pass_thread_cpu_ms_per_frame"] = one_pass.thread_cpu_ms_per_frame;
  }
  if (sample.renderer_cpu_ms_per_frame >= 0 && raw.thread_cpu_ms_per_frame > 0) {
    state.counters["cpu_ratio_to_raw"] =
        ratio(sample.renderer_cpu_ms_per_frame, raw.thread_cpu_ms_per_frame);
  }
}
BENCHMARK(BM_SampleAgainstRawPasses)
    ->Arg(static_cast<int>(Antialiasing::kOff))
    ->Arg(static_cast<int>(Antialiasing::kFxaa))
    ->Arg(static_cast<int>(Antialiasing::kSmaa))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
