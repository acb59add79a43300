// The widget kit's picture costs against their baselines in the same run:
// - DrawIcon of a cached icon against a bare ImDrawList::AddImage of the same texture (the
//   kit's lookup and snapping on top of the draw);
// - the stage picture rasterised at 1920 x 1080 through RasterizeSvg (parse, raster, texture)
//   against nanosvg's own parse and raster into a buffer: near 1 means no extra copies.
// - one home-page frame at 1920 x 1080 (backdrop, page, header and footer, ImGui's render)
//   against the 16.7 ms of a 60 Hz frame.
// The device is an SDL renderer on SDL's offscreen video driver, so no screen is needed.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <nanosvg.h>
#include <nanosvgrast.h>

#include <array>
#include <string>
#include <vector>

#include "launcher/app/device.h"
#include "launcher/app/home_page.h"
#include "launcher/app/shell.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"

namespace ui = launcher::ui;

namespace {

// SDL, a window, the device and an ImGui frame inside one window, kept for the whole run.
struct Kit {
  Kit() {
    // The kit's picture caches are made first, so that they outlive this object, whose
    // destructor releases them.
    ui::CachedTextureCount();
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    SDL_Init(SDL_INIT_VIDEO);
    window = SDL_CreateWindow("bench", 1920, 1080, SDL_WINDOW_HIDDEN);
    device = window && launcher::CreateDevice(window);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {1920, 1080};
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    ui::LoadFonts();
  }
  ~Kit() {
    ui::ReleaseTextures();
    ImGui::DestroyContext();
    launcher::ReleaseDevice();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
  void BeginFrame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1920, 1080});
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
  }
  void EndFrame() {
    ImGui::End();
    ImGui::EndFrame();
  }
  SDL_Window* window = nullptr;
  bool device = false;
};

Kit& TheKit() {
  static Kit kit;
  return kit;
}

constexpr int kIconsPerFrame = 200;

void BM_DrawIconCached(benchmark::State& state) {
  Kit& kit = TheKit();
  if (!kit.device) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state) {
    kit.BeginFrame();
    for (int i = 0; i < kIconsPerFrame; ++i) {
      ui::DrawIcon(1 + i % 8, {static_cast<float>(i % 40) * 30, static_cast<float>(i / 40) * 30},
                   24, 0xFFFFFFFF, 2, false);
    }
    kit.EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * kIconsPerFrame);
}
BENCHMARK(BM_DrawIconCached);

void BM_BareAddImage(benchmark::State& state) {
  Kit& kit = TheKit();
  std::vector<uint8_t> pixels(24 * 24 * 4, 255);
  const ImTextureID texture = launcher::CreateTexture(pixels.data(), 24, 24);
  if (!texture) {
    state.SkipWithError("no texture");
    return;
  }
  for (auto _ : state) {
    kit.BeginFrame();
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int i = 0; i < kIconsPerFrame; ++i) {
      const ImVec2 p(static_cast<float>(i % 40) * 30, static_cast<float>(i / 40) * 30);
      list->AddImage(ImTextureRef(texture), p, {p.x + 24, p.y + 24}, {0, 0}, {1, 1}, 0xFFFFFFFF);
    }
    kit.EndFrame();
  }
  launcher::ReleaseTexture(texture);
  state.SetItemsProcessed(state.iterations() * kIconsPerFrame);
}
BENCHMARK(BM_BareAddImage);

std::string StageText() {
  const ui::ResourceData data = ui::LoadResourceData(213);
  return std::string(static_cast<const char*>(data.data), data.size);
}

void BM_StageThroughRasterizeSvg(benchmark::State& state) {
  TheKit();
  const std::string text = StageText();
  const float k = 1920.0f / 1280.0f;
  const float ty = (1080 - 760 * k) * 0.5f;
  for (auto _ : state) {
    ui::TextureRecord record = ui::RasterizeSvg(text, 1920, 1080, k, 0, ty);
    benchmark::DoNotOptimize(record.texture);
    launcher::ReleaseTexture(record.texture);
  }
}
BENCHMARK(BM_StageThroughRasterizeSvg)->Unit(benchmark::kMillisecond);

void BM_StageDirectNanosvg(benchmark::State& state) {
  const std::string text = StageText();
  NSVGrasterizer* rasterizer = nsvgCreateRasterizer();
  const float k = 1920.0f / 1280.0f;
  const float ty = (1080 - 760 * k) * 0.5f;
  for (auto _ : state) {
    std::string copy = text;
    NSVGimage* image = nsvgParse(copy.data(), "px", 96.0f);
    std::vector<unsigned char> pixels(1920u * 1080 * 4, 0);
    nsvgRasterize(rasterizer, image, 0, ty, k, pixels.data(), 1920, 1080, 1920 * 4);
    nsvgDelete(image);
    benchmark::DoNotOptimize(pixels.data());
  }
  nsvgDeleteRasterizer(rasterizer);
}
BENCHMARK(BM_StageDirectNanosvg)->Unit(benchmark::kMillisecond);

void BM_HomePageFrame(benchmark::State& state) {
  Kit& kit = TheKit();
  static const std::array<const char*, 537> strings = [] {
    std::array<const char*, 537> t{};
    for (const char*& entry : t) entry = "Text";
    t[9] = "Version %s";
    t[16] = "Native PC recompilation of the Xbox 360 game";
    t[382] = "Version %s \xC2\xB7 checked %s";
    return t;
  }();
  launcher::ShellView shell;
  shell.strings = strings;
  launcher::HomeView home;
  home.strings = strings;
  home.output = {1920, 1080};
  home.achievements_read = true;
  home.achievement_count = 50;
  home.unlocked = 12;
  home.has_release_list = true;
  ui::SetScale(1.4f);
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1920, 1080});
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    launcher::DrawBackdrop({1920, 1080}, 0);
    launcher::DrawHomePage(home, {0, 101, 1920, 1007});
    launcher::DrawHeaderAndFooter(shell, {1920, 1080});
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  ui::SetScale(1);
  (void)kit;
}
BENCHMARK(BM_HomePageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
