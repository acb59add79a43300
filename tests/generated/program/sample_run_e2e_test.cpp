// The built LarkmoorRecomp runs the sample title with the renderer on, under Xvfb on the
// software Vulkan driver: the trace sees the sample's device calls frame by frame, the renderer
// clears, resolves and presents, and a screenshot of the window during the repeated last frame
// (saved as PNG beside the test's output) shows what was presented.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "generated/default/sample_frames.h"
#include "platform/os/child_process.h"
#include "tests/support/xwd.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using Rgb = std::array<int, 3>;

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// An `xwd` dump as RGB rows; empty while the dump is not whole yet.
Image DecodeXwd(const std::vector<uint8_t>& dump) {
  larkmoor_test::XwdImage decoded = larkmoor_test::DecodeXwd(dump);
  return Image{decoded.width, decoded.height, std::move(decoded.rgb)};
}

bool Near(const Rgb& a, const Rgb& b, int levels = 1) {
  for (int k = 0; k < 3; ++k) {
    if (std::abs(a[k] - b[k]) > levels) return false;
  }
  return true;
}

std::string Text(const Rgb& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ")";
}

Rgb ClearColor(uint32_t frame) {
  const uint32_t argb = kSampleClearColors[frame];
  return {int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF)};
}

// The converted form of a path the test's lane sees for a Linux program started from it: under
// Wine the build's folders are seen through drive Z:.
std::string HostPath(const fs::path& path) {
  std::string text = path.generic_string();
#if defined(_WIN32)
  if (text.size() > 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
#endif
  return text;
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name_.begin(), name_.end(), '/', '_');
    root_ = fs::temp_directory_path() / ("larkmoor_sample_e2e_" + name_);
    fs::remove_all(root_);
    fs::create_directories(root_);
    program_ = root_ / fs::path(LARKMOOR_PROGRAM_PATH).filename();
    fs::copy_file(LARKMOOR_PROGRAM_PATH, program_);
    fs::copy(LARKMOOR_SAMPLE_ASSETS_DIR, root_ / "assets", fs::copy_options::recursive);
    fs::copy_file(LARKMOOR_GPU_PLUGIN_PATH, root_ / fs::path(LARKMOOR_GPU_PLUGIN_PATH).filename());
  }
  void TearDown() override {
    if (child_) {
      child_->Terminate(1);
      child_->Wait(std::chrono::seconds(10));
    }
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // Starts the program with the renderer on, the window at the output size, the antialiasing
  // given and the trace counting every frame.
  void Start(const std::string& antialiasing = "off") {
    larkmoor::os::ChildProcessOptions options;
    options.working_folder = root_;
    options.output_file = root_ / "output.txt";
    options.environment.emplace_back("SDL_AUDIO_DRIVER", "dummy");
    options.environment.emplace_back("TOVRENZ_RECOMPS_DIR", (root_ / "store").string());
    std::vector<std::string> arguments = {"--dudovu_z_orovorad=true",
                                          "--dudovu_z_orovorad_antialiasing=" + antialiasing,
                                          "--window_width=1280",
                                          "--window_height=720",
                                          "--dudovu_z_orovorad_trace=true",
                                          "--dudovu_z_orovorad_trace_interval=1",
                                          "--dudovu_z_orovorad_trace_dump_at=3",
                                          "--log_level=debug"};
    std::string error;
    child_ = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
    ASSERT_TRUE(child_) << error;
  }

  std::string Log() const {
    return ReadFile(root_ / "output.txt") + ReadFile(root_ / "logs" / "larkmoor.log");
  }
  // Waits until the program's log holds `text`; false when the program ended first or after
  // `seconds`.
  bool WaitForLog(const std::string& text, double seconds = 120) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (Log().find(text) != std::string::npos) return true;
      if (child_->Wait(std::chrono::milliseconds(0))) return Log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A screenshot once the window shows `color` at its top left corner (the picture the
  // renderer presents lags a few frames behind the calls the trace counts), else the last one
  // taken before the log reached frame `last_frame`.
  Image ScreenShotShowing(const Rgb& color, uint32_t last_frame) {
    const std::string last = "trace frame " + std::to_string(last_frame) + " ";
    Image shot;
    do {
      shot = ScreenShot();
      if (shot.rgb.empty() || Near(shot.At(4, 4), color)) break;
    } while (Log().find(last) == std::string::npos && !child_->Wait(std::chrono::milliseconds(0)));
    return shot;
  }
  // Waits for the program's end: its exit code, and its whole log.
  int End(std::string* log) {
    uint32_t code = 0;
    int result = -1;
    if (child_->Wait(std::chrono::minutes(3), &code)) {
      result = static_cast<int>(code);
    } else {
      ADD_FAILURE() << "the program did not end";
    }
    child_.reset();
    // The log file when there is one (the output holds the same lines), else the output.
    *log = ReadFile(root_ / "logs" / "larkmoor.log");
    if (log->empty()) {
      *log = ReadFile(root_ / "output.txt");
    } else if (result != 0) {
      // What the program wrote besides its log (a run-time library's last words).
      *log += "\n--- the program's output ---\n" + ReadFile(root_ / "output.txt");
    }
    return result;
  }

  // A screenshot of the program's window by `xwd`, saved as PNG beside the test's output.
  Image ScreenShot() {
#if !defined(LARKMOOR_XWD_PATH)
    return {};
#else
    // Written beside the test's output, a folder a Linux program sees under Wine too.
    const fs::path out = fs::current_path() / (name_ + ".xwd");
    std::error_code ignored;
    fs::remove(out, ignored);
    const std::vector<std::string> arguments = {"-name", "Brennick: Larkmoor", "-silent", "-out",
                                                HostPath(out)};
    std::string error;
    auto xwd = larkmoor::os::ChildProcess::Start(LARKMOOR_XWD_PATH, arguments, {}, &error);
    if (!xwd) {
      ADD_FAILURE() << "xwd: " << error;
      return {};
    }
#if !defined(_WIN32)
    xwd->Wait(std::chrono::seconds(60));
#endif
    // Under Wine the Linux program cannot be waited for: the dump is done when it is whole.
    Image image;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (image.rgb.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream file(out, std::ios::binary);
      image = DecodeXwd(std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>()));
    }
    fs::remove(out, ignored);
    if (image.rgb.empty()) {
      ADD_FAILURE() << "xwd made no screenshot";
      return image;
    }
    const std::string png = name_ + ".png";
    stbi_write_png(png.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
                   image.rgb.data(), static_cast<int>(image.width * 3));
    return image;
#endif
  }

  std::string name_;
  fs::path root_;
  fs::path program_;
  std::unique_ptr<larkmoor::os::ChildProcess> child_;
};

// The picture's place in the window: the bounding box of the pixels of the clear colour (the
// window is the output size when nothing frames it).
struct Box {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
Box PictureBox(const Image& image, const Rgb& clear) {
  uint32_t x0 = image.width, y0 = image.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (!Near(image.At(x, y), clear)) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < x0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The lines of the frame the trace dumped, without their numbers: "#n <line>".
std::vector<std::string> DumpedCalls(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream lines(log);
  std::string line;
  const std::string tag = "[dudovu_z_orovorad] #";
  // The first dump is enough.
  while (std::getline(lines, line) &&
         line.find("trace: end of dumped frame") == std::string::npos) {
    const size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    const size_t text = line.find(' ', at + tag.size());
    if (text != std::string::npos) calls.push_back(line.substr(text + 1));
  }
  return calls;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// Runs the sample to its end: the trace sees each frame's device calls, and during the repeated
// last frame the window shows its clear colour.
TEST_F(SampleRun, PresentsTheClearedFramesAndRunsToTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForLog("trace frame 12 ")) << Log();
  const Image shot = ScreenShotShowing(ClearColor(kSampleFrames - 1), 100);
  std::string log;
  EXPECT_EQ(End(&log), 0) << log;
  EXPECT_NE(log.find("Execution complete"), std::string::npos) << log;
  // The render thread stops before the window goes: nothing presents into a lost surface.
  EXPECT_EQ(log.find("vkAcquireNextImageKHR failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("device was lost"), std::string::npos) << log;

  // The renderer's targets, made once: the colour target and depth surface the sample binds,
  // the front buffer it resolves into; each frame cleared and resolved.
  for (const std::string line : {
           "[dudovu_z_orovorad] new render target: DudovuZOrovorad color 1280x720 base 0 (pitch "
           "1280, 1x MSAA in the guest, guest format 0; 1280x720 on the host)",
           "[dudovu_z_orovorad] new render target: DudovuZOrovorad depth 1280x720 base 720 (pitch "
           "1280, 1x MSAA in the guest, guest format 0; 1280x720 on the host)",
           " 1280x720x1 guest format 6 (1280x720 on the host)",
           "[dudovu_z_orovorad] renderer: frame 1: 1 clears, 1 resolves (0 skipped); 2 render "
           "targets, 1 resolve targets",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("new resolve target: "), log.rfind("new resolve target: ")) << log;

  // Every frame's calls, counted by the trace (ClearF inside Clear).
  for (const int frame : {1, 4, 5, 60, 124}) {
    const std::string summary = "[dudovu_z_orovorad] trace frame " + std::to_string(frame) +
                                " (engine+internal(i)+other threads(t)): DrawVertices=1 "
                                "SetRenderTarget=1 SetDepthStencilSurface=1 Clear=1 ClearF=0+1i "
                                "Resolve=1 SetVertexShader=1 SetPixelShader=1 SetStreamSource=1 "
                                "SetTexture=1 SetVertexShaderConstantF=1 Present=1";
    const size_t at = log.find(summary);
    ASSERT_NE(at, std::string::npos) << summary << log;
    EXPECT_TRUE(log[at + summary.size()] == '\n' || log[at + summary.size()] == '\r') << summary;
  }
  EXPECT_EQ(log.find("trace frame 125 "), std::string::npos) << log;

  // Frame 3 dumped call by call, in the order the calls finished.
  ASSERT_NE(log.find("[dudovu_z_orovorad] trace: dumping frames 3..3"), std::string::npos) << log;
  EXPECT_NE(log.find("[dudovu_z_orovorad] trace: end of dumped frame 3 (12 calls)"),
            std::string::npos)
      << log;
  const std::vector<std::string> calls = DumpedCalls(log);
  const std::vector<std::string> expected = {
      "SetRenderTarget index=0x0 surface=0x",
      "SetDepthStencilSurface surface=0x",
      "  ClearF flags=0x31 rect=0x0 color=0x",
      "Clear count=0x0 rects=0x0 flags=0x7 color=0xff1a1a80 z=1 stencil=0x0",
      "SetVertexShader shader=0x",
      "SetPixelShader shader=0x",
      "SetTexture sampler=0x0 texture=0x",
      "SetStreamSource stream=0x0 buffer=0x",
      "SetVertexShaderConstantF start=0x0 data=0x",
      "DrawVertices prim=0x4 startVertex=0x0 vertexCount=0x3",
      "Resolve flags=0x0 srcRect=0x0 destTexture=0x",
      "Present params=0x",
  };
  ASSERT_EQ(calls.size(), expected.size()) << log;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(StartsWith(calls[i], expected[i])) << calls[i] << "\nexpected " << expected[i];
  }
  // The surfaces as the renderer reads them, the clear colour as floats, the texture's and the
  // front buffer's fetch words, the resolve's call site.
  EXPECT_NE(calls[0].find("[surface info=0x500 color/depth info=0x0 1280x720]"), std::string::npos)
      << calls[0];
  EXPECT_NE(calls[1].find("[surface info=0x500 color/depth info=0x2d0 1280x720]"),
            std::string::npos)
      << calls[1];
  EXPECT_NE(calls[2].find("[color 0.101960786 0.101960786 0.5019608 1]"), std::string::npos)
      << calls[2];
  EXPECT_NE(calls[6].find(" [fetch1=0x"), std::string::npos) << calls[6];
  EXPECT_NE(calls[6].find(" fetch2=0x7e03f]"), std::string::npos) << calls[6];
  EXPECT_NE(calls[10].find(" fetch2=0x59e4ff]"), std::string::npos) << calls[10];
  EXPECT_NE(calls[10].find(" from 0x824ae0d0 "), std::string::npos) << calls[10];

  // The window during the repeated last frame: the last clear colour.
  if (shot.rgb.empty()) GTEST_SKIP() << "no screenshot (xwd not found)";
  const Rgb clear = ClearColor(kSampleFrames - 1);
  const Box box = PictureBox(shot, clear);
  EXPECT_EQ(box.width, kSampleWidth);
  EXPECT_EQ(box.height, kSampleHeight);
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
           {8, 8}, {1270, 10}, {12, 710}, {1275, 715}, {640, 700}}) {
    const Rgb seen = shot.At(box.x + x, box.y + y);
    EXPECT_TRUE(Near(seen, clear)) << x << ", " << y << ": " << Text(seen);
  }
}

// The clip-space position of texture coordinate (u, v) on the triangle of frame `frame`, as a
// pixel of the 1280 x 720 picture.
std::pair<double, double> PixelOf(double u, double v, uint32_t frame) {
  const SampleVertex& a = kSampleTriangle[0];
  const SampleVertex& b = kSampleTriangle[1];
  const SampleVertex& c = kSampleTriangle[2];
  // (u, v) = a.uv + s (b.uv - a.uv) + t (c.uv - a.uv).
  const double m00 = b.u - a.u, m01 = c.u - a.u, m10 = b.v - a.v, m11 = c.v - a.v;
  const double det = m00 * m11 - m01 * m10;
  const double du = u - a.u, dv = v - a.v;
  const double s = (du * m11 - m01 * dv) / det, t = (m00 * dv - du * m10) / det;
  const double x = a.x + s * (b.x - a.x) + t * (c.x - a.x) + kSampleOffsets[frame][0];
  const double y = a.y + s * (b.y - a.y) + t * (c.y - a.y) + kSampleOffsets[frame][1];
  return {(x + 1) / 2 * kSampleWidth, (1 - y) / 2 * kSampleHeight};
}

// The asset generator's variant image, whose pixel shader exports through an ALU operation the
// GPU has not: the draw cannot be translated, and the frames are still cleared, resolved and
// presented.
TEST_F(SampleRun, ARefusedPixelShaderStillPresentsTheClearColour) {
  fs::copy_file(fs::path(LARKMOOR_SAMPLE_VARIANTS_DIR) / "unknown_alu" / "default.xex",
                root_ / "assets" / "default.xex", fs::copy_options::overwrite_existing);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitForLog("trace frame 12 ")) << Log();
  const Rgb clear = ClearColor(kSampleFrames - 1);
  const Image shot = ScreenShotShowing(clear, 100);
  std::string log;
  EXPECT_EQ(End(&log), 0) << log;
  EXPECT_NE(log.find("Execution complete"), std::string::npos) << log;
  EXPECT_NE(log.find("[dudovu_z_orovorad] renderer: frame 1: 1 clears, 1 resolves (0 skipped)"),
            std::string::npos)
      << log;
  if (shot.rgb.empty()) GTEST_SKIP() << "no screenshot (xwd not found)";
  const Box box = PictureBox(shot, clear);
  EXPECT_EQ(box.width, kSampleWidth);
  EXPECT_EQ(box.height, kSampleHeight);
  // Where the triangle would be as well.
  for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
           {8, 8}, {400, 250}, {700, 150}, {300, 500}, {1275, 715}}) {
    const Rgb seen = shot.At(box.x + x, box.y + y);
    EXPECT_TRUE(Near(seen, clear)) << x << ", " << y << ": " << Text(seen);
  }
}

// Pixels along a row that lie between the colours a few pixels left and right of `x`.
uint32_t BlendedPixels(const Image& image, uint32_t x, uint32_t y) {
  const Rgb left = image.At(x - 4, y), right = image.At(x + 4, y);
  uint32_t blended = 0;
  for (uint32_t at = x - 3; at <= x + 3; ++at) {
    const Rgb seen = image.At(at, y);
    if (!Near(seen, left, 2) && !Near(seen, right, 2)) ++blended;
  }
  return blended;
}

struct TriangleCase {
  const char* antialiasing;
  bool blended_edges;  // the slanted edge's pixels lie between the two sides' colours
};

void PrintTo(const TriangleCase& c, std::ostream* out) {
  *out << "antialiasing " << c.antialiasing;
}

class SampleTriangle : public SampleRun, public ::testing::WithParamInterface<TriangleCase> {};

// The triangle of the repeated last frame, textured: inside each quadrant of the texture its
// colour, outside the triangle the clear colour; with antialiasing at the profile's scene
// resolve, which the sample's resolve is, the slanted edge blended and the interiors unchanged.
TEST_P(SampleTriangle, ShowsTheTexturedTriangle) {
  const TriangleCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.antialiasing));
  ASSERT_TRUE(WaitForLog("trace frame 12 ")) << Log();
  const Image shot = ScreenShotShowing(ClearColor(kSampleFrames - 1), 100);
  std::string log;
  EXPECT_EQ(End(&log), 0) << log;
  ASSERT_EQ(log.find("draws are skipped"), std::string::npos) << log;
  if (shot.rgb.empty()) GTEST_SKIP() << "no screenshot (xwd not found)";
  const uint32_t frame = kSampleFrames - 1;
  const Rgb clear = ClearColor(frame);
  const Box box = PictureBox(shot, clear);
  ASSERT_EQ(box.width, kSampleWidth);
  ASSERT_EQ(box.height, kSampleHeight);
  const auto at = [&](double u, double v) {
    const auto [px, py] = PixelOf(u, v, frame);
    return std::pair<uint32_t, uint32_t>{box.x + static_cast<uint32_t>(px),
                                         box.y + static_cast<uint32_t>(py)};
  };
  for (uint32_t quadrant = 0; quadrant < 4; ++quadrant) {
    const uint8_t* rgba = kSampleQuadrantColors[quadrant];
    const Rgb texel = {rgba[0], rgba[1], rgba[2]};
    for (const double du : {0.1, 0.25, 0.4}) {
      for (const double dv : {0.1, 0.25, 0.4}) {
        const double u = (quadrant & 1 ? 0.5 : 0.0) + du, v = (quadrant >> 1 ? 0.5 : 0.0) + dv;
        const auto [x, y] = at(u, v);
        const Rgb seen = shot.At(x, y);
        EXPECT_TRUE(Near(seen, texel)) << "quadrant " << quadrant << " at uv " << u << ", " << v
                                       << ": " << Text(seen) << ", not " << Text(texel);
      }
    }
  }
  // Outside: beyond the slanted edge and left of the triangle.
  for (const auto& [u, v] : std::vector<std::pair<double, double>>{{1.3, 1.3}, {-0.2, 0.5}}) {
    const auto [x, y] = at(u, v);
    const Rgb seen = shot.At(x, y);
    EXPECT_TRUE(Near(seen, clear)) << "uv " << u << ", " << v << ": " << Text(seen);
  }
  // The slanted edge (u + v = 2) row by row.
  uint32_t blended_rows = 0;
  const uint32_t rows = 10;
  for (uint32_t i = 0; i < rows; ++i) {
    const double v = 0.3 + 0.1 * i;
    const auto [x, y] = at(2.0 - v, v);
    if (BlendedPixels(shot, x, y) > 0) ++blended_rows;
  }
  if (c.blended_edges) {
    EXPECT_GE(blended_rows, rows / 2);
  } else {
    EXPECT_EQ(blended_rows, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Antialiasing, SampleTriangle,
                         ::testing::Values(TriangleCase{"off", false}, TriangleCase{"fxaa", true}),
                         [](const ::testing::TestParamInfo<TriangleCase>& info) {
                           return std::string(info.param.antialiasing);
                         });

}  // namespace
