// SDL3 opens a real window, and an ImGui 1.92 frame draws text in the embedded font through
// the SDL_Renderer backend; a pixel of the text reads back different from the background.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <cstring>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

// Draws white text on a black rectangle for three frames, reads the last one back and counts the
// bright pixels. The font comes from memory linked into the program, so no font file is needed.
// SDL's software renderer is asked for by name.
extern "C" const unsigned char larkmoor_font_source_sans_regular[];
extern "C" const unsigned char larkmoor_font_source_sans_regular_end[];

namespace {

TEST(Dependencies, ImguiDrawsTextInAnSdlWindow) {
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("deps", 320, 120, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_Renderer* renderer = SDL_CreateRenderer(window, "software");
  ASSERT_NE(renderer, nullptr) << SDL_GetError();

  IMGUI_CHECKVERSION();
  EXPECT_EQ(std::strncmp(IMGUI_VERSION, "1.92", 4), 0);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // A null name keeps ImGui from reading or writing its settings file.
  io.IniFilename = nullptr;
  ImFontConfig config;
  // The font bytes are constant program data; with ownership the atlas would try to free them.
  config.FontDataOwnedByAtlas = false;
  const int font_size = static_cast<int>(larkmoor_font_source_sans_regular_end -
                                         larkmoor_font_source_sans_regular);
  ASSERT_GT(font_size, 10000);
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(
      const_cast<unsigned char*>(larkmoor_font_source_sans_regular), font_size, 40.0f, &config);
  ASSERT_NE(font, nullptr);
  ASSERT_TRUE(ImGui_ImplSDL3_InitForSDLRenderer(window, renderer));
  ASSERT_TRUE(ImGui_ImplSDLRenderer3_Init(renderer));

  SDL_Surface* shot = nullptr;
  for (int frame = 0; frame < 3; ++frame) {
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(320, 120),
                                                  IM_COL32(0, 0, 0, 255));
    ImGui::GetForegroundDrawList()->AddText(font, 40.0f, ImVec2(10, 30),
                                            IM_COL32(255, 255, 255, 255), "Larkmoor");
    ImGui::Render();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
    // Read before presenting, because the back buffer's contents are not defined afterwards.
    if (frame == 2) shot = SDL_RenderReadPixels(renderer, nullptr);
    SDL_RenderPresent(renderer);
  }
  ASSERT_NE(shot, nullptr) << SDL_GetError();
  // On a little-endian machine this format lies in memory as R, G, B, A, the order the PNG writer
  // expects, and row[x * 4] is the red byte.
  SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888);
  ASSERT_NE(rgba, nullptr);
  int lit = 0;
  for (int y = 0; y < rgba->h; ++y) {
    // Rows are stepped by pitch, since they may be padded beyond width times 4.
    const auto* row = static_cast<const unsigned char*>(rgba->pixels) + y * rgba->pitch;
    for (int x = 0; x < rgba->w; ++x) lit += row[x * 4] > 128;
  }
  EXPECT_GT(lit, 200) << "no text pixels drawn";
  // Written even when the pixel check above has failed, so the picture can be looked at.
  stbi_write_png("deps_ui_imgui.png", rgba->w, rgba->h, 4, rgba->pixels, rgba->pitch);

  SDL_DestroySurface(rgba);
  SDL_DestroySurface(shot);
  // The backends shut down while the ImGui context and the renderer they use still exist.
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
