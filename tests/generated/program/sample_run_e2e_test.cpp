// The built LarkmoorRecomp runs the sample title with the renderer on, under Xvfb on the
// software Vulkan driver: the trace sees the sample's device calls frame by frame, the renderer
// clears, resolves and presents, and a screenshot of the window during the repeated last frame
// (saved as PNG beside the test's output) shows what was presented.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "tests/generated/program/sample_run.h"

namespace {

using namespace sample_e2e;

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

// The window opens at the size the options give, by width and height or by resolution, and the
// renderer scales the game's 1280x720 to it.
TEST_F(SampleRun, TheWindowOpensAtTheSizeTheOptionsGive) {
  struct Case {
    std::vector<std::string> size;
    uint32_t width, height;
    std::string scale;
  };
  const Case cases[] = {
      {{"--window_width=1920", "--window_height=1080"}, 1920, 1080, "1.5000 x 1.5000"},
      {{"--resolution=1600x900"}, 1600, 900, "1.2500 x 1.2500"},
  };
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size);
    std::vector<std::string> arguments = {
        "--dudovu_z_orovorad=true", "--dudovu_z_orovorad_trace=true",
        "--dudovu_z_orovorad_trace_interval=1", "--log_level=debug"};
    arguments.insert(arguments.end(), c.size.begin(), c.size.end());
    ASSERT_NO_FATAL_FAILURE(StartWith(arguments));
    const std::string scale = "[dudovu_z_orovorad] render scale " + c.scale +
                              " (from the output): the game's 1280x720 rendered at " + size +
                              ", for a " + size + " output";
    ASSERT_TRUE(WaitForLog(scale)) << Log();
    // The window has its title and shows frames by then.
    ASSERT_TRUE(WaitForLog("trace frame 12 ")) << Log();
    const Image shot = ScreenShot();
    EXPECT_EQ(shot.width, c.width);
    EXPECT_EQ(shot.height, c.height);
    std::string log;
    EXPECT_EQ(End(&log), 0) << log;
    // The start-up summary names the size the window opened at.
    EXPECT_NE(log.find("[options] monitor=1 scale=1x1 display=window window=" + size + " "),
              std::string::npos)
        << log;
  }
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
  // The renderer behind at the end is let finish its record and its thread joined.
  EXPECT_EQ(log.find("left running detached"), std::string::npos) << log;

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

// The renderer's report, written at the first frame end and every 600th (beyond the sample's
// run): the first frame's draw waits for its shaders' translations, which started with it, so
// nothing is drawn, uploaded or loaded in that frame yet and no pipeline exists.
TEST_F(SampleRun, TheFirstFramesReportShowsTheDrawWaitingForItsTranslations) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string log;
  ASSERT_EQ(End(&log), 0) << log;
  log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
  const std::string report = "[dudovu_z_orovorad] renderer: frame 1: ";
  for (const std::string line : {
           "1 clears, 1 resolves (0 skipped); 2 render targets, 1 resolve targets (0 invalidated "
           "by guest memory changes, 0 kept with their memory unchanged; 0 fetches in 600 frames "
           "read guest memory a resolve had written)\n",
           "1 draw calls, 0 drawn, 0 without targets, 0 failed, 1 waiting for their pipeline; 0 KB "
           "uploaded in 0 copies; textures: 0 resolved, 0 guest, 0 placeholders (and 0 for the "
           "other dimension); 0 texture and sampler bindings set, shader resources committed in 0 "
           "draws (binding sets: 0 created, 0 kept, D111); 2 shaders, 0 pipelines; GPU ",
           "per frame, 0.0 buffer copies average, 0 max; guest memory 0 KB copied, 0 KB requested "
           "again but unchanged (not copied); ",
           "since the start, 0 guest texture loads (0 MB), 0 skipped (data unchanged), 0 textures "
           "not created (unsupported format); 0 guest textures on the host (0 MB)\n",
           "created on the render thread: 2 shader analyses (",
       }) {
    EXPECT_NE(log.find(report + line), std::string::npos) << line << "\n" << log;
  }
  const size_t made = log.find(report + "created on the render thread: ");
  ASSERT_NE(made, std::string::npos) << log;
  const std::string line = log.substr(made, log.find('\n', made) - made);
  EXPECT_NE(line.find(" 0 pipelines ("), std::string::npos) << line;
  EXPECT_NE(line.find("; draws skipped: 1 while a shader was translated, 0 while their pipeline "
                      "compiled; "),
            std::string::npos)
      << line;
  // No other frame's report in the sample's run.
  const std::string first = "renderer: frame 1: ";
  for (size_t at = log.find("renderer: frame "); at != std::string::npos;
       at = log.find("renderer: frame ", at + 1)) {
    EXPECT_EQ(log.compare(at, first.size(), first), 0) << log.substr(at, 40);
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

// The program keeps the sample's saved game in the installation's user data between runs: its
// first run unlocks "Opening Act" only, its second finds the save and unlocks "Encore" too; the
// first unlock keeps its time.
TEST_F(SampleRun, TheSecondRunUnlocksTheEncore) {
  const fs::path unlocks = root_ / "userdata" / "achievements" / "5A3C17E2.toml";
  const std::vector<std::string> arguments = {"--dudovu_z_orovorad=true", "--window_width=1280",
                                              "--window_height=720"};
  std::string log;
  ASSERT_EQ(Run(arguments, &log), 0) << log;
  const std::string first = ReadFile(unlocks);
  const std::string header = "# Achievement unlock state - managed by ZoDIzov runtime\n\n";
  ASSERT_EQ(first.rfind(header + "[unlocked.1]\nfiletime = ", 0), 0u) << first;
  EXPECT_EQ(first.find("[unlocked.2]"), std::string::npos) << first;

  ASSERT_EQ(Run(arguments, &log), 0) << log;
  EXPECT_NE(log.find("[achievements] Achievement 2 of title 5A3C17E2 unlocked"), std::string::npos)
      << log;
  const std::string second = ReadFile(unlocks);
  ASSERT_EQ(second.rfind(first, 0), 0u) << second;
  const std::string added = second.substr(first.size());
  const std::string entry = "[unlocked.2]\nfiletime = ";
  ASSERT_EQ(added.rfind(entry, 0), 0u) << second;
  const std::string time = added.substr(entry.size());
  ASSERT_GT(time.size(), 2u) << second;
  EXPECT_EQ(time.substr(time.size() - 2), "\n\n") << second;
  EXPECT_EQ(time.find_first_not_of("0123456789"), time.size() - 2) << second;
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
  const uint32_t frame = kSampleFrames - 1;
  const Rgb clear = ClearColor(frame);
  // The repeated last frame once its triangle is drawn in it (the middle of the first quadrant).
  const auto drawn = [&](const Image& image) {
    const Box box = PictureBox(image, clear);
    if (box.width != kSampleWidth || box.height != kSampleHeight) return false;
    const auto [px, py] = PixelOf(0.25, 0.25, frame);
    return !Near(image.At(box.x + static_cast<uint32_t>(px), box.y + static_cast<uint32_t>(py)),
                 clear);
  };
  const Image shot = ScreenShotShowing(clear, 100, drawn);
  std::string log;
  EXPECT_EQ(End(&log), 0) << log;
  ASSERT_EQ(log.find("draws are skipped"), std::string::npos) << log;
  if (shot.rgb.empty()) GTEST_SKIP() << "no screenshot (xwd not found)";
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
