// The achievements page, the achievement icon tile and the game tile in a real window under
// Xvfb: drawn from fixtures, driven by SDL events pushed in-process, checked by state and by
// pixels read back at the page's geometry. Screenshots go to a folder under the temp folder.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "launcher/app/device.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/game_tile.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;
namespace ui = launcher::ui;

struct Shot {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
  std::uint32_t At(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
  void Save(const std::string& name) const {
    const fs::path folder = fs::temp_directory_path() / "larkmoor_launcher_profiles_screenshots";
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    EXPECT_TRUE(WriteRgbaPng(file, rgba, width, height));
    std::printf("screenshot: %s\n", file.string().c_str());
  }
};

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window_ = SDL_CreateWindow("Larkmoor Launcher profiles test", 1200, 760, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(launcher::CreateDevice(window_));
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ASSERT_TRUE(ui::LoadFonts());
    ASSERT_TRUE(launcher::InitImGuiBackends(window_));
    ui::SetScale(1);
    Draw([] {});  // settles the window's size
  }
  void TearDown() override {
    for (ImTextureID texture : textures_) launcher::ReleaseTexture(texture);
    ui::ReleaseTextures();
    if (context_) {
      launcher::ShutdownImGuiBackends();
      ImGui::DestroyContext(context_);
    }
    launcher::ReleaseDevice();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // One frame: pending SDL events go to ImGui, the body draws into a window over the whole
  // screen, and the frame is read back before it is presented.
  Shot Draw(const std::function<void()>& body) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL3_ProcessEvent(&event);
    launcher::NewImGuiFrame();
    ImGui::NewFrame();
    ui::BeginFrameFocus();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ui::EndFrameFocus();
    ImGui::Render();
    launcher::ClearBackBuffer(IM_COL32(0x0E, 0x0D, 0x0C, 0xFF));
    launcher::RenderImGui(ImGui::GetDrawData());
    Shot shot;
    EXPECT_TRUE(launcher::ReadBackBuffer(&shot.rgba, &shot.width, &shot.height));
    launcher::Present();
    return shot;
  }
  void Push(SDL_Event event) {
    event.common.timestamp = SDL_GetTicksNS();
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
  }
  void Key(SDL_Keycode key, SDL_Scancode scancode, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.key = key;
    event.key.scancode = scancode;
    event.key.down = down;
    Push(event);
  }
  void Mouse(float x, float y, int button_state) {  // -1 motion only, 1 down, 0 up
    SDL_Event event{};
    event.type = SDL_EVENT_MOUSE_MOTION;
    event.motion.windowID = SDL_GetWindowID(window_);
    event.motion.x = x;
    event.motion.y = y;
    Push(event);
    if (button_state < 0) return;
    SDL_Event button{};
    button.type = button_state ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    button.button.windowID = SDL_GetWindowID(window_);
    button.button.button = SDL_BUTTON_LEFT;
    button.button.down = button_state != 0;
    button.button.clicks = 1;
    button.button.x = x;
    button.button.y = y;
    Push(button);
  }
  ImTextureID Texture(std::uint32_t rrggbb) {
    std::vector<std::uint8_t> pixels(8 * 8 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = static_cast<std::uint8_t>(rrggbb >> 16);
      pixels[i + 1] = static_cast<std::uint8_t>(rrggbb >> 8);
      pixels[i + 2] = static_cast<std::uint8_t>(rrggbb);
      pixels[i + 3] = 255;
    }
    const ImTextureID texture = launcher::CreateTexture(pixels.data(), 8, 8);
    EXPECT_TRUE(texture);
    textures_.push_back(texture);
    return texture;
  }

  SDL_Window* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  std::vector<ImTextureID> textures_;
};

// Colours equal within 2 per channel (the GPU rounds the tint).
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -2 || d > 2) return false;
  }
  return true;
}

launcher::Achievement Make(std::uint32_t id, std::uint32_t flags, std::uint64_t unlock,
                           const char* label) {
  launcher::Achievement a;
  a.id = id;
  a.flags = flags;
  a.unlock_time = unlock;
  a.gamerscore = 10 * static_cast<std::int32_t>(id);
  a.label = label;
  a.description = "Done it";
  a.unachieved_description = "Do it";
  return a;
}

launcher::AchievementList SixAchievements() {
  launcher::AchievementList list;
  list.achievements = {Make(1, 8, 133540000000000000ull, "First steps"),
                       Make(2, 0, 0, "The hidden one"),
                       Make(3, 8, 0, "Open goal"),
                       Make(4, 0, 1, "Found it"),
                       Make(5, 8, 0, "No icon"),
                       Make(6, 8, 0, "Last")};
  for (const launcher::Achievement& a : list.achievements) {
    list.total_gamerscore += a.gamerscore;
    if (a.unlock_time) {
      ++list.unlocked_count;
      list.unlocked_gamerscore += a.gamerscore;
    }
  }
  return list;
}

// The texts of the page.
launcher::UiText PageUi() {
  static const std::map<int, std::string_view> texts = {
      {201, "Achievements"},
      {202, "Unlocked (%d)"},
      {203, "Locked (%d)"},
      {205, "Unlocked"},
      {206, "Locked"},
      {207, "No achievements to show yet"},
      {208, "Play once: the game's achievements and your unlocks will appear here."},
      {209, "Secret achievement"},
      {211, "No achievements in this list."},
      {356, "Unlocked on %s"},
      {399, "Secret"},
      {400, "Secret \xC2\xB7 revealed"},
      {401, "Reveal achievement"},
      {402, "Hide again"},
      {403, "Shows its name and how to get it. It may contain spoilers."},
      {404, "It will show as a secret again."},
      {405, "This achievement's details are hidden so as not to spoil the surprise."},
      {406, "Still locked"},
      {410, "All"}};
  return [](int index) -> std::string_view {
    const auto found = texts.find(index);
    return found != texts.end() ? found->second : std::string_view();
  };
}

// The page's chips: {x0, x1} of All, Unlocked and Locked for the list, ending at 1160.
std::vector<std::pair<float, float>> ChipSpans(const launcher::AchievementList& list) {
  const ui::TextStyle style{3, 14, 0};
  const std::string texts[3] = {
      "All", "Unlocked (" + std::to_string(list.unlocked_count) + ")",
      "Locked (" + std::to_string(list.achievements.size() - list.unlocked_count) + ")"};
  float widths[3], sum = 0;
  for (int i = 0; i < 3; ++i) sum += widths[i] = ui::MeasureText(style, texts[i]).x + 32;
  std::vector<std::pair<float, float>> spans;
  float x = 1160 - sum - 12;
  for (float width : widths) {
    spans.push_back({x, x + width});
    x += width + 6;
  }
  return spans;
}

TEST_F(PagesTest, AchievementsPageChipsTilesFilterAndReveal) {
  const std::optional<launcher::AchievementList> list = SixAchievements();
  const ImTextureID red = Texture(0xC03020);
  const std::map<std::size_t, ImTextureID> icons = {{0, red}, {1, red}, {2, red}, {3, red}};
  const launcher::AchievementIconLookup icon = [&](std::size_t index) {
    const auto found = icons.find(index);
    return found != icons.end() ? found->second : ImTextureID{};
  };
  launcher::AchievementsPageState state;
  const launcher::UiText text = PageUi();
  const ImRect page({0, 0}, {1200, 760});
  const auto draw = [&] {
    return Draw([&] { launcher::DrawAchievementsPage(page, state, list, icon, 1, text); });
  };
  draw();
  Shot shot = draw();
  shot.Save("achievements_all");

  // The selected chip (All) is filled with the accent, the others are not.
  const auto chips = ChipSpans(*list);
  EXPECT_EQ(shot.At(static_cast<int>(chips[0].first) + 6, 44), 0xF26A1Bu);
  EXPECT_NE(shot.At(static_cast<int>(chips[1].first) + 6, 44), 0xF26A1Bu);
  // All: the two unlocked first (1, 4), then 2, 3, 5, 6. Card 2 is the hidden secret: its tile
  // is #1D1A17 with a "?" in the muted colour.
  const int cw = (728 - 36) / 4;
  const int tile_x = 44 + 2 * (cw + 12) + 14, tile_y = 86 + 14;
  EXPECT_EQ(shot.At(tile_x + 4, tile_y + 4), 0x1D1A17u);
  int question = 0;
  for (int y = tile_y; y < tile_y + 58; ++y) {
    for (int x = tile_x; x < tile_x + 58; ++x) question += shot.At(x, y) == 0x8A847Du;
  }
  EXPECT_GT(question, 10) << "the question mark";
  // Card 0 (achievement 1, unlocked with an icon) shows its picture untinted.
  EXPECT_EQ(shot.At(44 + 14 + 29, 86 + 14 + 29), 0xC03020u);
  // Card 3 (achievement 3, locked with an icon) shows it dimmed.
  EXPECT_TRUE(Near(shot.At(44 + 3 * (cw + 12) + 14 + 20, 86 + 14 + 20), 0x45120D));

  // F is the X hint: the filter moves to Unlocked.
  Key(SDLK_F, SDL_SCANCODE_F, true);
  draw();
  Key(SDLK_F, SDL_SCANCODE_F, false);
  shot = draw();
  EXPECT_EQ(state.filter, 1);
  shot.Save("achievements_unlocked");
  EXPECT_EQ(shot.At(static_cast<int>(chips[1].first) + 6, 44), 0xF26A1Bu);

  // Back to All by the chip, then a click on the hidden secret's card selects it, and the
  // reveal button reveals it.
  state.filter = 0;
  draw();
  const float card_x = 44 + 2 * (cw + 12) + cw / 2.0f;
  Mouse(card_x, 86 + 120, -1);
  draw();
  Mouse(card_x, 86 + 120, 1);
  draw();
  Mouse(card_x, 86 + 120, 0);
  draw();
  EXPECT_EQ(state.selected, 1u) << "the list index of achievement 2";
  EXPECT_TRUE(state.revealed.empty());
  Key(SDLK_R, SDL_SCANCODE_R, true);  // the Y hint
  draw();
  Key(SDLK_R, SDL_SCANCODE_R, false);
  shot = draw();
  EXPECT_TRUE(state.revealed.contains(2u));
  shot.Save("achievements_revealed");
  // Its icon shows now, dimmed by the locked tint #5C6068: #C03020 becomes about #45120D.
  EXPECT_TRUE(Near(shot.At(tile_x + 29, tile_y + 29), 0x45120D))
      << std::hex << shot.At(tile_x + 29, tile_y + 29);
}

TEST_F(PagesTest, AnEmptyListShowsOnlyTheTitleAndThePanel) {
  const std::optional<launcher::AchievementList> none;
  launcher::AchievementsPageState state;
  const launcher::UiText text = PageUi();
  Draw([&] {
    launcher::DrawAchievementsPage(ImRect({0, 0}, {1200, 760}), state, none, nullptr, 1, text);
  });
  const Shot shot = Draw([&] {
    launcher::DrawAchievementsPage(ImRect({0, 0}, {1200, 760}), state, none, nullptr, 1, text);
  });
  shot.Save("achievements_empty");
  EXPECT_EQ(shot.At(600 - 32 + 4, 82 + 48 + 4), 0x2E1A0Eu) << "the trophy square";
  EXPECT_NE(shot.At(1100, 44), 0xF26A1Bu) << "no chips";
}

TEST_F(PagesTest, GameTilesWithoutAPictureShowTheirAccent) {
  launcher::ProfileGame plain;
  plain.game.title_id = 0x11111111;
  launcher::ProfileGame coloured;
  coloured.game.title_id = 0x22222222;
  coloured.game.accent = 0x2060C0;
  coloured.game.icon = "<path d='M4 4h16v16H4z'/>";
  launcher::ProfileGame pictured;
  pictured.game.title_id = 0x33333333;
  pictured.icon_texture = static_cast<launcher::TextureId>(Texture(0x30A050));
  Draw([] {});
  const Shot shot = Draw([&] {
    launcher::DrawGameTile(20, 20, 100, plain, ImTextureID{});
    launcher::DrawGameTile(140, 20, 100, coloured, ImTextureID{});
    launcher::DrawGameTile(260, 20, 100, pictured, ImTextureID{});
  });
  shot.Save("game_tiles");
  EXPECT_EQ(shot.At(70, 70), 0x362114u) << "accent 0 over the card colour";
  EXPECT_EQ(shot.At(145, 70), launcher::GameTileFill(0x2060C0));
  int symbol = 0;  // the symbol is drawn in the unmixed accent
  for (int y = 20; y < 120; ++y) {
    for (int x = 140; x < 240; ++x) symbol += Near(shot.At(x, y), 0x2060C0);
  }
  EXPECT_GT(symbol, 40) << "its symbol on top";
  EXPECT_EQ(shot.At(310, 70), 0x30A050u);
}

}  // namespace
}  // namespace launcher_profiles_test
