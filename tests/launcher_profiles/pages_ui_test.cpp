// The achievements page, the achievement icon tile and the game tile in a real window under
// Xvfb: drawn from fixtures, driven by SDL events pushed in-process, checked by state and by
// pixels read back at the page's geometry. Screenshots go to a folder under the temp folder.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>

#include <algorithm>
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
#include "launcher/profiles/edit_profile_page.h"
#include "launcher/profiles/game_tile.h"
#include "launcher/profiles/profile_dialogs.h"
#include "launcher/profiles/profile_games_page.h"
#include "launcher/profiles/profile_games_panel.h"
#include "launcher/profiles/profile_summary.h"
#include "launcher/profiles/profiles_page.h"
#include "launcher/profiles/registration.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;
namespace ui = launcher::ui;

// A copy of one frame in tightly packed RGBA rows, top row first. It owns its pixels, so a test
// can go on reading it after later frames have been drawn.
struct Shot {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
  // Returns 0xRRGGBB without the alpha. Nothing checks the range, so callers keep x below width
  // and y below height.
  std::uint32_t At(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
  void Save(const std::string& name) const {
    // A second shot of the same name replaces the first, and the files stay after the test so that
    // they can be looked at. A failed write marks the test as failed but lets it go on.
    const fs::path folder = fs::temp_directory_path() / "larkmoor_launcher_profiles_screenshots";
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    EXPECT_TRUE(WriteRgbaPng(file, rgba, width, height));
    std::printf("screenshot: %s\n", file.string().c_str());
  }
};

class PagesTest : public ProfilesTest {
 protected:
  // The order matters: the device needs the window, and the fonts and backends need the ImGui
  // context. A failed ASSERT leaves this function early, and GoogleTest still calls TearDown,
  // which therefore has to cope with a half-built fixture.
  void SetUp() override {
    ProfilesTest::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    window_ = SDL_CreateWindow("Larkmoor Launcher profiles test", 1200, 760, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(launcher::CreateDevice(window_));
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without these file names ImGui neither reads nor writes its settings and log files, so one
    // test cannot influence the next through the working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Keyboard navigation is on as an input path, since tests drive the pages by keys as well as
    // by the mouse.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ASSERT_TRUE(ui::LoadFonts());
    ASSERT_TRUE(launcher::InitImGuiBackends(window_));
    ui::SetScale(1);
    Draw([] {});  // settles the window's size
  }
  // Undoes SetUp from the inside out: textures go while the device still exists, and the backends
  // shut down before the context they are attached to. The null checks cover a SetUp that stopped
  // half way.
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
    ProfilesTest::TearDown();
  }

  // One frame: pending SDL events go to ImGui, the body draws into a window over the whole
  // screen, and the frame is read back before it is presented.
  Shot Draw(const std::function<void()>& body) {
    // Events pushed since the last call are handed over before NewFrame, so they take effect in
    // this very frame. A test that wants a press and a release seen apart must call Draw between
    // the two.
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL3_ProcessEvent(&event);
    launcher::NewImGuiFrame();
    ImGui::NewFrame();
    ui::BeginFrameFocus();
    // Position and size are set on every frame, and the padding is zero, so that the page's
    // coordinates are the same as the pixel coordinates in the shot.
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("##page", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    // Begin has already taken the zero padding. Popping it here gives the body the normal style
    // for any windows it opens itself.
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ui::EndFrameFocus();
    ImGui::Render();
    // The page window has no background of its own, so this colour shows wherever the body draws
    // nothing. The clear must come before the ImGui draw data or it would wipe it out.
    launcher::ClearBackBuffer(IM_COL32(0x0E, 0x0D, 0x0C, 0xFF));
    launcher::RenderImGui(ImGui::GetDrawData());
    Shot shot;
    EXPECT_TRUE(launcher::ReadBackBuffer(&shot.rgba, &shot.width, &shot.height));
    launcher::Present();
    return shot;
  }
  // SDL copies the event into its queue, so the callers' local variables may go out of scope. A
  // failing ASSERT leaves only this helper; the test itself carries on, marked as failed.
  void Push(SDL_Event event) {
    event.common.timestamp = SDL_GetTicksNS();
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
  }
  // Only queues the event; nothing reacts until the next Draw. A full key stroke is therefore
  // down, draw, up, draw.
  void Key(SDL_Keycode key, SDL_Scancode scancode, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    // The ImGui backend uses the window id to find out which window an event belongs to, so each
    // kind of event made here has to carry it.
    event.key.windowID = SDL_GetWindowID(window_);
    event.key.key = key;
    event.key.scancode = scancode;
    event.key.down = down;
    Push(event);
  }
  // The motion is queued first in each case, so that the pointer is already in place when the
  // button event arrives. Tests still send a motion alone and draw once before pressing, which
  // lets the item under the pointer become hovered.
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
  // The texture is one solid, opaque colour, so the pixel read back does not depend on scaling,
  // filtering or the place it is sampled at. The fixture owns it and frees it in TearDown; the
  // caller must not.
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
  // Textures still to be freed in TearDown. Whoever frees one sooner must also take it out of this
  // list, or it would be released twice.
  std::vector<ImTextureID> textures_;
};

// Colours equal within 2 per channel (the GPU rounds the tint).
bool Near(std::uint32_t a, std::uint32_t b) {
  // Takes blue, green and red in turn, each on its own: 0x45120D and 0x47120D are near, while
  // 0x48120D is not, because its red is 3 away. Bits above the lower 24 are ignored.
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -2 || d > 2) return false;
  }
  return true;
}

// An unlock time of 0 means locked. In these tests flags 8 gives an openly listed achievement, and
// flags 0 one that stays secret while it is locked. The score is ten times the id, so 3 is worth
// 30.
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
  // The six cover the cases the page tells apart: unlocked, secret and locked, open and locked,
  // secret but unlocked, and two for which the test supplies no icon. An unlock time as small as 1
  // still counts as unlocked.
  list.achievements = {Make(1, 8, 133540000000000000ull, "First steps"),
                       Make(2, 0, 0, "The hidden one"),
                       Make(3, 8, 0, "Open goal"),
                       Make(4, 0, 1, "Found it"),
                       Make(5, 8, 0, "No icon"),
                       Make(6, 8, 0, "Last")};
  // The totals are derived from the entries so that they cannot drift apart: 210 in all, with
  // achievements 1 and 4 unlocked for 50.
  for (const launcher::Achievement& a : list.achievements) {
    list.total_gamerscore += a.gamerscore;
    if (a.unlock_time) {
      ++list.unlocked_count;
      list.unlocked_gamerscore += a.gamerscore;
    }
  }
  return list;
}

// The page's texts.
launcher::UiText PageUi() { return EnglishUi(); }

// The page's chips: {x0, x1} of All, Unlocked and Locked for the list, ending at 1160.
std::vector<std::pair<float, float>> ChipSpans(const launcher::AchievementList& list) {
  // This repeats the page's own layout, so the text style, the padding of 32 and the gap of 6 have
  // to change together with the page, or the tests would probe the wrong pixels.
  const ui::TextStyle style{3, 14, 0};
  const std::string texts[3] = {
      "All", "Unlocked (" + std::to_string(list.unlocked_count) + ")",
      "Locked (" + std::to_string(list.achievements.size() - list.unlocked_count) + ")"};
  float widths[3], sum = 0;
  for (int i = 0; i < 3; ++i) sum += widths[i] = ui::MeasureText(style, texts[i]).x + 32;
  std::vector<std::pair<float, float>> spans;
  // The 12 is the two gaps of 6 between three chips, which puts the right edge of the last one
  // exactly at 1160.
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
  // The keys are positions in the list, not achievement ids: 0 to 3 are achievements 1 to 4. The
  // last two get an empty texture from the lookup.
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
  // The shot of the first frame is dropped and the checks read the second, when the page has
  // already been laid out once.
  Shot shot = draw();
  shot.Save("achievements_all");

  // The selected chip (All) is filled with the accent, the others are not.
  const auto chips = ChipSpans(*list);
  // Six pixels into the chip is still left of its text, so the point shows the chip's own fill.
  EXPECT_EQ(shot.At(static_cast<int>(chips[0].first) + 6, 44), 0xF26A1Bu);
  EXPECT_NE(shot.At(static_cast<int>(chips[1].first) + 6, 44), 0xF26A1Bu);
  // All: the two unlocked first (1, 4), then 2, 3, 5, 6. Card 2 is the hidden secret: its tile
  // is #1D1A17 with a "?" in the muted colour.
  const int cw = (728 - 36) / 4;
  // Here cw is 173, so cards repeat every 185 pixels. The third card starts at 44 + 370 = 414, and
  // its tile, 14 further in, at (428, 100).
  const int tile_x = 44 + 2 * (cw + 12) + 14, tile_y = 86 + 14;
  EXPECT_EQ(shot.At(tile_x + 4, tile_y + 4), 0x1D1A17u);
  int question = 0;
  // Only exact matches count. The softened edges of the glyph have mixed colours, so the limit is
  // kept far below the glyph's full area.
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
  // The frame between key down and key up lets ImGui see the press by itself before the release is
  // queued.
  draw();
  Key(SDLK_F, SDL_SCANCODE_F, false);
  shot = draw();
  EXPECT_EQ(state.filter, 1);
  shot.Save("achievements_unlocked");
  EXPECT_EQ(shot.At(static_cast<int>(chips[1].first) + 6, 44), 0xF26A1Bu);

  // Back to All by the chip, then a click on the hidden secret's card selects it, and the
  // reveal button reveals it.
  state.filter = 0;
  // The filter is set directly in the state, so one frame has to be drawn before the cards are
  // back where the click expects them.
  draw();
  const float card_x = 44 + 2 * (cw + 12) + cw / 2.0f;
  // The point is 120 below the card's top, under the tile, which ends at 72. The whole card has to
  // take the click, not just its picture.
  Mouse(card_x, 86 + 120, -1);
  draw();
  Mouse(card_x, 86 + 120, 1);
  draw();
  Mouse(card_x, 86 + 120, 0);
  draw();
  // The selection is an index into the list as given, not the place on the page: the card is third
  // on the page but its achievement is second in the list.
  EXPECT_EQ(state.selected, 1u) << "the list index of achievement 2";
  // Selecting a secret must not reveal it; that takes a separate action.
  EXPECT_TRUE(state.revealed.empty());
  Key(SDLK_R, SDL_SCANCODE_R, true);  // the Y hint
  draw();
  Key(SDLK_R, SDL_SCANCODE_R, false);
  shot = draw();
  // The revealed set holds achievement ids, unlike the selection: it contains 2, while the
  // selected index is 1.
  EXPECT_TRUE(state.revealed.contains(2u));
  shot.Save("achievements_revealed");
  // Its icon shows now, dimmed by the locked tint #5C6068: #C03020 becomes about #45120D.
  EXPECT_TRUE(Near(shot.At(tile_x + 29, tile_y + 29), 0x45120D))
      << std::hex << shot.At(tile_x + 29, tile_y + 29);
}

// The list is absent here, not merely empty, and the icon lookup is null. The page has to draw
// without reading through either of them.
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
  // The square is 64 wide around the page's middle at x 600, with its top at 82 + 48 = 130. Four
  // pixels in from the corner avoids the symbol.
  EXPECT_EQ(shot.At(600 - 32 + 4, 82 + 48 + 4), 0x2E1A0Eu) << "the trophy square";
  // This point lies where the last chip would be, since the chips end at 1160.
  EXPECT_NE(shot.At(1100, 44), 0xF26A1Bu) << "no chips";
}

// The three tiles cover the cases in turn: neither accent nor picture, an accent with a symbol,
// and a picture. They are 100 wide and 120 apart, so the middles are at x 70, 190 and 310.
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
  // Five pixels from the tile's left edge the symbol does not reach, so the mixed fill shows there
  // alone.
  EXPECT_EQ(shot.At(145, 70), launcher::GameTileFill(0x2060C0));
  int symbol = 0;  // the symbol is drawn in the unmixed accent
  for (int y = 20; y < 120; ++y) {
    // Near is used here because the symbol's colour may be rounded a little when it is drawn. The
    // fill is far darker and cannot be counted by mistake.
    for (int x = 140; x < 240; ++x) symbol += Near(shot.At(x, y), 0x2060C0);
  }
  EXPECT_GT(symbol, 40) << "its symbol on top";
  EXPECT_EQ(shot.At(310, 70), 0x30A050u);
}

// The overlays' texts.
launcher::UiText DialogUi() { return EnglishUi(); }

// Joins the window fixture to a real profile store and the dialogs' state. LoadProfiles decides
// which dialog opens; Frame then draws that dialog from state_ and dialog_, and the tests read the
// outcome from these two and from the disk.
class DialogsTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    user_data_ = installation_ / "userdata";
    context_.profile.user_data_root = user_data_;
    context_.profile.ui = DialogUi();
    // The follow-up callbacks capture this fixture, so they are valid only as long as the test
    // object. A test that needs another prefilled name replaces open_create_profile before it
    // calls LoadProfiles.
    context_.profile.follow.register_game = [this] {
      launcher::RegisterGame(state_.store, {}, launcher::AchievementsFolder(installation_), 5);
    };
    context_.profile.follow.open_create_profile = [this] {
      // The account name has blanks at both ends and is longer than a profile name may be, so
      // opening the dialog exercises both the trimming and the cutting.
      launcher::OpenCreateDialog(state_, dialog_, "  Ada Lovelace of London  ", context_.textures);
    };
    // The slot is shared, not owned by the dialog alone, because a file dialog may answer late;
    // each pending answer holds a reference of its own.
    context_.picture_choice = std::make_shared<launcher::PictureChoice>();
    context_.window = window_;
    context_.textures = {[this](const std::uint8_t* rgba, std::int32_t w, std::int32_t h) {
                           const ImTextureID id = launcher::CreateTexture(rgba, w, h);
                           // A texture that could not be created is not recorded, so TearDown
                           // never gets a null one from here. Whatever the dialogs leave behind is
                           // freed there.
                           if (id) textures_.push_back(id);
                           return static_cast<launcher::TextureId>(id);
                         },
                         [this](launcher::TextureId id) {
                           // The id leaves the list before the texture is released; otherwise
                           // TearDown would release it a second time.
                           std::erase(textures_, static_cast<ImTextureID>(id));
                           launcher::ReleaseTexture(static_cast<ImTextureID>(id));
                         }};
  }
  Shot Frame() {
    return Draw([&] { launcher::DrawProfileDialogs({1200, 760}, state_, dialog_, context_); });
  }
  // Move, press and release each get a frame of their own. The first makes the button hovered, and
  // the last two make a complete click.
  void Click(float x, float y) {
    Mouse(x, y, -1);
    Frame();
    Mouse(x, y, 1);
    Frame();
    Mouse(x, y, 0);
    Frame();
  }
  // The frame after the key up matters as well: the next check then sees the state after the whole
  // stroke.
  void PressEscape() {
    Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true);
    Frame();
    Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false);
    Frame();
  }

  fs::path user_data_;
  launcher::ProfileState state_;
  launcher::CreateDialogState dialog_;
  // This hides the ImGui context of the same name in PagesTest. Code in this class and its tests
  // gets the dialog context, while the base class's SetUp and TearDown go on using their own.
  launcher::ProfileDialogContext context_;
};

TEST_F(DialogsTest, TheCreateDialogIgnoresEscapeAndSavesA256SquarePhoto) {
  // The store is empty at this point, so loading opens the create dialog through
  // open_create_profile.
  launcher::LoadProfiles(state_, context_.profile);
  ASSERT_EQ(state_.profile_dialog, launcher::ProfileDialog::Create);
  EXPECT_EQ(dialog_.form.name, "Ada Lovelace of") << "trimmed and cut to 15 characters";
  Frame();
  Frame();
  PressEscape();
  EXPECT_EQ(state_.profile_dialog, launcher::ProfileDialog::Create);

  // A picture chosen through the dialog's callback is taken, squared and selected at once.
  WritePng(base_ / "portrait.png", 300, 200);
  const std::string path = profile_store::ToUtf8(base_ / "portrait.png").value();
  // The list ends with a null pointer and only borrows the path's characters, so the string must
  // live until the callback returns.
  const char* const files[] = {path.c_str(), nullptr};
  // The callback takes over the new record and deletes it. The path it leaves in the shared slot
  // is picked up by the next frame.
  launcher::PictureDialogCallback(
      new std::shared_ptr<launcher::PictureChoice>(context_.picture_choice), files, 0);
  Frame();
  // An avatar index of -1 stands for the photo; built-in avatars use their index from 0 up.
  EXPECT_EQ(dialog_.form.avatar, -1);
  ASSERT_TRUE(dialog_.picture);
  EXPECT_EQ(dialog_.picture->width, 256);
  Shot shot = Frame();
  shot.Save("create_profile");
  // The selected photo tile's ring is drawn in the accent, above the button row.
  int ring = 0;
  // The scan stops above the buttons: 28 for the margin, 46 for the button and 30 more. The accent
  // in the button row would otherwise be counted as part of the ring.
  for (int y = static_cast<int>(dialog_.card.Min.y); y < dialog_.card.Max.y - 28 - 46 - 30; ++y) {
    for (int x = static_cast<int>(dialog_.card.Min.x); x < dialog_.card.Max.x; ++x) {
      ring += shot.At(x, y) == 0xF26A1Bu;
    }
  }
  EXPECT_GT(ring, 200);
  // Outside the card the window is dimmed: #0E0D0C at alpha 209 over the clear colour.
  EXPECT_TRUE(Near(shot.At(10, 10), 0x0E0D0C));

  // Aims at the rightmost button: 20 pixels in from its right edge and 23, half its height of 46,
  // above its bottom. The positions come from the card as last drawn.
  Click(dialog_.card.Max.x - 28 - 20, dialog_.card.Max.y - 28 - 23);
  EXPECT_EQ(state_.profile_dialog, launcher::ProfileDialog::None) << dialog_.error;
  // Loading a new store reads the files again, so these checks prove what was saved and not just
  // what is in memory.
  const profile_store::Store store = profile_store::Load();
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_EQ(store.profiles[0].name, "Ada Lovelace of");
  EXPECT_EQ(store.profiles[0].avatar, "photo");
  const std::optional<launcher::Image> saved =
      launcher::DecodeImageFile(store.profiles[0].folder / "avatar.png");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 256);
  EXPECT_EQ(saved->height, 256);
  // This file comes from the register_game follow-up, so it shows that the follow-ups ran after
  // the profile was made.
  EXPECT_TRUE(fs::is_regular_file(root_ / "games" / "5A3C17E2" / "game.toml"));
  EXPECT_FALSE(dialog_.picture) << "the held picture goes with the dialog";
}

// The name field has the keyboard from the dialog's first frame: what is typed replaces the
// prefilled account name without a click or a Tab first.
TEST_F(DialogsTest, TypingGoesIntoTheNameFieldAtOnce) {
  context_.profile.follow.open_create_profile = [this] {
    // With this prefill the result tells the cases apart: text that was only added would leave
    // both names in the field, while replacing the selection leaves \"Zed\" alone.
    launcher::OpenCreateDialog(state_, dialog_, "root", context_.textures);
  };
  launcher::LoadProfiles(state_, context_.profile);
  ASSERT_EQ(state_.profile_dialog, launcher::ProfileDialog::Create);
  Frame();
  // The second frame gives the focus requested while the dialog first appears time to make the
  // field active, before any text is sent.
  Frame();
  // SDL copies the event but not the text it points to. A string literal is used since it is still
  // there when the next frame reads the event.
  SDL_Event typed{};
  typed.type = SDL_EVENT_TEXT_INPUT;
  typed.text.windowID = SDL_GetWindowID(window_);
  typed.text.text = "Zed";
  Push(typed);
  Frame();
  Frame();
  EXPECT_EQ(dialog_.form.name, "Zed");
  Key(SDLK_RETURN, SDL_SCANCODE_RETURN, true);
  Frame();
  Key(SDLK_RETURN, SDL_SCANCODE_RETURN, false);
  Frame();
  // Enter has already confirmed the dialog, as the next test shows, so this click finds it closed.
  // The store must still hold exactly one profile.
  Click(dialog_.card.Max.x - 28 - 20, dialog_.card.Max.y - 28 - 23);
  ASSERT_EQ(state_.profile_dialog, launcher::ProfileDialog::None) << dialog_.error;
  const profile_store::Store store = profile_store::Load();
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_EQ(store.profiles[0].name, "Zed");
}

// Enter in the name field makes the profile as the button does; with a blank name it makes
// nothing and the field keeps the keyboard. Confirm's footer label follows.
TEST_F(DialogsTest, EnterInTheNameFieldCreatesTheProfile) {
  context_.profile.follow.open_create_profile = [this] {
    launcher::OpenCreateDialog(state_, dialog_, "", context_.textures);
  };
  launcher::LoadProfiles(state_, context_.profile);
  ASSERT_EQ(state_.profile_dialog, launcher::ProfileDialog::Create);
  const auto press_enter = [this] {
    Key(SDLK_RETURN, SDL_SCANCODE_RETURN, true);
    Frame();
    Key(SDLK_RETURN, SDL_SCANCODE_RETURN, false);
    Frame();
  };
  Frame();
  Frame();
  // The field's id is hashed from the window and the label, so both names must match the ones the
  // dialog uses. The window can be found only after it has been drawn, hence the frames above.
  ImGuiWindow* dialog = ImGui::FindWindowByName("##profiles");
  ASSERT_NE(dialog, nullptr);
  const ImGuiID field = dialog->GetID("##profile_name");
  SDL_Event typed{};
  typed.type = SDL_EVENT_TEXT_INPUT;
  typed.text.windowID = SDL_GetWindowID(window_);
  typed.text.text = "   ";
  Push(typed);
  Frame();
  EXPECT_EQ(launcher::ProfileDialogConfirmEntry(state_, dialog_), 0) << "nothing to confirm";
  press_enter();
  // One more frame, because Enter normally ends the editing of a text field and the focus may come
  // back only on the next frame.
  Frame();
  EXPECT_EQ(state_.profile_dialog, launcher::ProfileDialog::Create);
  EXPECT_EQ(GImGui->ActiveId, field) << "the field keeps the keyboard";
  EXPECT_TRUE(profile_store::Load().profiles.empty());

  typed.text.text = "Zed";
  Push(typed);
  Frame();
  Frame().Save("create_profile_typed");
  // The form keeps the text exactly as typed, blanks included. It is trimmed only on the way into
  // the store, where the name is \"Zed\".
  EXPECT_EQ(dialog_.form.name, "   Zed");
  EXPECT_EQ(launcher::ProfileDialogConfirmEntry(state_, dialog_), 324);
  press_enter();
  ASSERT_EQ(state_.profile_dialog, launcher::ProfileDialog::None) << dialog_.error;
  // With the dialog closed there is nothing left to confirm, so the footer entry is 0 again.
  EXPECT_EQ(launcher::ProfileDialogConfirmEntry(state_, dialog_), 0);
  const profile_store::Store store = profile_store::Load();
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_EQ(store.profiles[0].name, "Zed");
  EXPECT_EQ(store.current, store.profiles[0].id);
  EXPECT_TRUE(fs::is_regular_file(root_ / "games" / "5A3C17E2" / "game.toml"))
      << "the same follow-ups as the button's";
}

TEST_F(DialogsTest, AnUnreadablePictureShowsTheErrorAndKeepsTheChoice) {
  launcher::LoadProfiles(state_, context_.profile);
  // Avatar 2 is set by hand so that an unchanged choice can be told from one that was reset.
  dialog_.form.avatar = 2;
  Put(base_ / "photo.heic", "not a picture");
  const std::string path = profile_store::ToUtf8(base_ / "photo.heic").value();
  const char* const files[] = {path.c_str(), nullptr};
  launcher::PictureDialogCallback(
      new std::shared_ptr<launcher::PictureChoice>(context_.picture_choice), files, 0);
  // This frame takes the path from the slot and sets the error; the shot is taken from the next
  // one, which is sure to draw it.
  Frame();
  const Shot shot = Frame();
  shot.Save("create_profile_error");
  EXPECT_EQ(dialog_.error, "That image could not be read.");
  EXPECT_EQ(dialog_.form.avatar, 2);
  int error_text = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) error_text += shot.At(x, y) == 0xF07B6Bu;
  }
  EXPECT_GT(error_text, 20) << "the error line is drawn";
}

TEST_F(DialogsTest, TheKeepChoiceWaitsForAButtonAndKeepsTheProfilesSaves) {
  {
    // The inner scope ends this store before LoadProfiles reads the files, so the test starts from
    // what is on the disk.
    profile_store::Store store = profile_store::Load();
    const profile_store::Profile* profile = store.CreateProfile("Ada", "owl", 1, "3.14.0");
    ASSERT_NE(profile, nullptr);
    Put(profile->folder / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0", "profile save");
  }
  // The same save exists in the profile and in the installation with different contents. This
  // conflict is what makes loading ask, instead of settling the matter alone.
  Put(user_data_ / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0", "installation save");
  launcher::LoadProfiles(state_, context_.profile);
  ASSERT_EQ(state_.profile_dialog, launcher::ProfileDialog::KeepChoice);
  Frame();
  Frame();
  PressEscape();
  EXPECT_EQ(state_.profile_dialog, launcher::ProfileDialog::KeepChoice) << "Escape does nothing";
  Frame().Save("keep_choice");
  // The rightmost button keeps the profile's own saves. The last check reads the file back to make
  // sure that the installation's copy did not overwrite it.
  Click(dialog_.card.Max.x - 28 - 10, dialog_.card.Max.y - 28 - 23);
  EXPECT_EQ(state_.profile_dialog, launcher::ProfileDialog::None);
  EXPECT_FALSE(state_.profile_dialog_shown);
  EXPECT_FALSE(state_.notice_is_error) << state_.notice;
  EXPECT_EQ(Get(state_.store.CurrentProfile()->folder / "B13EBABEBABEBABE" / "5A3C17E2" / "slot0"),
            "profile save");
}

TEST_F(DialogsTest, TheProfileGamesPagePinsUpToThreeIntoTheProfileFile) {
  {
    profile_store::Store store = profile_store::Load();
    ASSERT_NE(store.CreateProfile("Ada", "owl", 1, "3.14.0"), nullptr);
  }
  launcher::LoadProfiles(state_, context_.profile);
  // The reader passed in replaces the reading of real games, so the page gets fixed data. Load
  // starts it, and Poll returns true once the result has been taken over; the loop fails instead
  // of spinning if nothing is pending any more.
  launcher::ProfileGames games([](const profile_store::Store&, int) {
    launcher::ProfileGamesRead read;
    launcher::ProfileGame game;
    game.game.title_id = 0x5A3C17E2;
    game.game.name = "Brennick: Larkmoor";
    game.is_this_game = true;
    launcher::AchievementList list;
    // Six achievements, 12 to 17, of which only 17 is locked. Star k therefore belongs to id 12 +
    // k, and stars 0 to 3 are all unlocked.
    for (std::uint32_t id = 12; id <= 17; ++id) {
      list.achievements.push_back(Make(id, 8, id < 17 ? 133540000000000000ull : 0, "Goal"));
    }
    list.unlocked_count = 5;
    list.unlocked_gamerscore = 120 + 130 + 140 + 150 + 160;
    list.total_gamerscore = list.unlocked_gamerscore + 170;
    game.achievements = list;
    read.games.push_back(std::move(game));
    return read;
  });
  games.Load(state_.store, 1);
  while (!games.Poll(context_.textures)) ASSERT_TRUE(games.pending());
  std::int32_t filter = 0, section = 0, page = 10;
  launcher::ProfileGamesPageContext page_context{
      &filter, &section, [&](std::int32_t to) { page = to; }, context_.textures, 1, EnglishUi()};
  const auto draw = [&] {
    return Draw([&] {
      launcher::DrawProfileGamesPage(ImRect({0, 0}, {1200, 760}), state_, games, page_context);
    });
  };
  // Two columns of 550 from (44, 140), 92 apart; the star is 14 in from the card's right.
  const auto star = [](int k) {
    // For k = 3 the card starts at (606, 232) and its star is centred at (1123, 273). The step of
    // 562 is the width of 550 and a gap of 12; 19 is half of the star's button.
    const float x0 = 44 + static_cast<float>(k % 2) * 562,
                y0 = 140 + static_cast<float>(k / 2) * 92;
    return ImVec2{x0 + 550 - 14 - 19, y0 + 41};
  };
  const auto press_star = [&](int k) {
    const ImVec2 at = star(k);
    Mouse(at.x, at.y, -1);
    draw();
    Mouse(at.x, at.y, 1);
    draw();
    Mouse(at.x, at.y, 0);
    draw();
    draw();
  };
  draw();
  Shot shot = draw();
  shot.Save("profile_games");
  // The presses go in order, so the pins are expected in that order, and the fourth comes when all
  // three places are taken.
  for (int k : {0, 1, 2, 3}) press_star(k);
  const fs::path file = state_.store.CurrentProfile()->folder / "profile.toml";
  EXPECT_EQ(state_.store.CurrentProfile()->showcase,
            (std::vector<std::string>{"5A3C17E2:12", "5A3C17E2:13", "5A3C17E2:14"}))
      << "a fourth pin is refused";
  // An entry is the title id in hexadecimal, a colon and the achievement id in decimal. The file
  // is checked as well as the store, so a pin must be saved at once.
  EXPECT_NE(Get(file).find("\"5A3C17E2:12\""), std::string::npos) << Get(file);
  EXPECT_EQ(profile_store::Load().CurrentProfile()->showcase.size(), 3u);
  shot = draw();
  shot.Save("profile_games_pinned");
  const auto accent_in_star = [&](int k) {
    int count = 0;
    // Counts within the button's 38 x 38 square only, so accents elsewhere on the card do not
    // matter.
    for (int y = static_cast<int>(star(k).y) - 19; y < star(k).y + 19; ++y) {
      for (int x = static_cast<int>(star(k).x) - 19; x < star(k).x + 19; ++x) {
        count += Near(shot.At(x, y), 0xF26A1B);
      }
    }
    return count;
  };
  EXPECT_GT(accent_in_star(0), 40) << "a pinned star and its ring are drawn in the accent";
  EXPECT_EQ(accent_in_star(3), 0) << "an unpinned one is not";
  // Taking out the first entry moves the others up, and the new pin goes to the end: 12, 13, 14
  // becomes 13, 14 and then 13, 14, 15.
  press_star(0);  // unpinning frees a slot
  press_star(3);
  EXPECT_EQ(state_.store.CurrentProfile()->showcase,
            (std::vector<std::string>{"5A3C17E2:13", "5A3C17E2:14", "5A3C17E2:15"}));
  EXPECT_EQ(page, 10);
}

// A recycle bin of the test's own: a folder the items are moved into.
class FolderBin : public larkmoor::os::RecycleBin {
 public:
  explicit FolderBin(fs::path folder) : folder_(std::move(folder)) {}
  // Returns true only if the item was moved, and otherwise leaves the reason in error. A folder
  // that could not be created shows up as a failed rename, because the second call overwrites the
  // first one's code.
  bool Recycle(const fs::path& item, std::string& error) override {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    fs::rename(item, folder_ / item.filename(), ec);
    if (ec) error = ec.message();
    return !ec;
  }
  fs::path folder_;
};

TEST_F(DialogsTest, TheEditPageSavesTrimmedFieldsAndDeletesOnTheSecondPress) {
  std::string first_id;
  {
    profile_store::Store store = profile_store::Load();
    first_id = store.CreateProfile("Ada", "owl", 1, "3.14.0")->id;
    ASSERT_NE(store.CreateProfile("Bo", "cat", 2, "3.14.0"), nullptr);
  }
  launcher::LoadProfiles(state_, context_.profile);
  // Bo was created last and is therefore current. The id is copied because the profile is deleted
  // later while its path is still being checked.
  const std::string current = state_.store.current;
  launcher::EditPageState edit;
  launcher::AvatarTextures avatars;
  FolderBin bin(base_ / "bin");
  std::int32_t page = 9;
  std::string selected;
  launcher::EditPageContext page_context;
  page_context.profile = context_.profile;
  page_context.go_to_page = [&](std::int32_t to) { page = to; };
  page_context.current_page = 9;
  page_context.picture_choice = context_.picture_choice;
  page_context.window = window_;
  page_context.textures = context_.textures;
  page_context.avatars = &avatars;
  page_context.selected_profile_id = &selected;
  page_context.recycle_bin = &bin;
  // Opening fills the form from the current profile, remembers current_page as the page to return
  // to and moves to page 11.
  launcher::OpenEditProfilePage(state_, edit, page_context);
  EXPECT_EQ(page, 11);
  EXPECT_EQ(edit.return_page, 9);
  EXPECT_EQ(edit.form.name, "Bo");
  const auto draw = [&] {
    return Draw([&] {
      launcher::DrawEditProfilePage(ImRect({0, 0}, {1200, 760}), state_, edit, page_context);
    });
  };
  const auto click = [&](float x, float y) {
    Mouse(x, y, -1);
    draw();
    Mouse(x, y, 1);
    draw();
    Mouse(x, y, 0);
    draw();
  };
  // The form's left edge is 476; the button row's top is 760 - 20 - 28 - 56 = 656.
  edit.form.name = "  Bartholomew the Brave  ";
  edit.form.motto = "  Plays drums  ";
  draw();
  draw().Save("edit_profile");
  // The save button is 56 high, so 28 hits its middle; 30 is a little way in from its left edge.
  click(476 + 30, 656 + 28);
  EXPECT_EQ(page, 9) << "back where it was opened from";
  // Looked up by id, since the name is the very thing that changed.
  profile_store::Store reloaded = profile_store::Load();
  EXPECT_EQ(reloaded.FindProfile(current)->name, "Bartholomew the") << "trimmed, then 15";
  EXPECT_EQ(reloaded.FindProfile(current)->motto, "Plays drums");

  launcher::OpenEditProfilePage(state_, edit, page_context);
  draw();
  // The delete button ends at the form's right edge, 476 + 652.
  click(1128 - 30, 662 + 22);
  // The first press only sets a flag in the form. The form was opened anew just before, so the
  // flag cannot come from earlier presses.
  EXPECT_TRUE(edit.form.delete_armed);
  EXPECT_TRUE(fs::exists(root_ / "profiles" / current)) << "the first press only arms";
  draw().Save("edit_profile_armed");
  click(1128 - 30, 662 + 22);
  EXPECT_EQ(page, 8);
  EXPECT_FALSE(fs::exists(root_ / "profiles" / current));
  // The whole folder is moved under its own name, the profile's id, so everything in it can be
  // brought back from the bin.
  EXPECT_TRUE(fs::is_regular_file(bin.folder_ / current / "profile.toml"));
  EXPECT_EQ(state_.store.current, first_id);
  // The avatar cache is a local of this test, so its textures are handed back here, while the
  // device and the texture callbacks still exist.
  avatars.ReleaseAll(context_.textures);
}

TEST_F(DialogsTest, TheProfilesPageSwitchesProfilesAndOpensTheCurrentOne) {
  std::string ada, bo;
  {
    profile_store::Store store = profile_store::Load();
    ada = store.CreateProfile("Ada", "owl", 1, "3.14.0")->id;
    bo = store.CreateProfile("Bo", "cat", 2, "3.14.0")->id;
  }
  launcher::LoadProfiles(state_, context_.profile);
  ASSERT_EQ(state_.store.current, bo);
  // Bo's games earn 250: level 3, half way to the next.
  launcher::ProfileGames games([](const profile_store::Store&, int) {
    launcher::ProfileGamesRead read;
    launcher::ProfileGame game;
    launcher::AchievementList list;
    list.unlocked_gamerscore = 250;
    list.total_gamerscore = 400;
    game.achievements = list;
    read.games.push_back(game);
    return read;
  });
  games.Load(state_.store, 1);
  while (!games.Poll(context_.textures)) ASSERT_TRUE(games.pending());
  std::string selected;
  // The section starts at 1 so that the later 0 proves that opening the profile resets it to the
  // Summary.
  std::int32_t section = 1, page = 8;
  int new_profile = 0;
  ImRect section_area;
  launcher::ProfilesPageContext page_context;
  page_context.profile = context_.profile;
  page_context.selected_profile_id = &selected;
  page_context.profile_section = &section;
  page_context.go_to_page = [&](std::int32_t to) { page = to; };
  page_context.open_new_profile = [&] { ++new_profile; };
  // Draws nothing and only records the area it is given, which lets the test check the header's
  // layout without a real section.
  page_context.draw_section = [&](const ImRect& area) { section_area = area; };
  page_context.games = &games;
  page_context.textures = context_.textures;
  page_context.now = 2000000000;
  EXPECT_EQ(launcher::ProfileExperience(state_, *state_.store.FindProfile(bo), &games), 250);
  // The games loaded belong to the current profile, so their points must not be credited to Ada.
  EXPECT_EQ(launcher::ProfileExperience(state_, *state_.store.FindProfile(ada), &games), 0);

  const auto draw = [&] {
    return Draw([&] {
      launcher::DrawProfilesPage(ImRect({0, 0}, {1200, 760}), state_, page_context);
    });
  };
  const auto click = [&](float x, float y) {
    Mouse(x, y, -1);
    draw();
    Mouse(x, y, 1);
    draw();
    Mouse(x, y, 0);
    draw();
  };
  // Two profiles and the create card, 220 wide each, 20 apart, centred: 250, 490, 730; the
  // profiles in the store's order (by creation, so equal times keep the folders' order).
  const auto card_x = [&](const std::string& id) {
    // Three cards of 220 and two gaps of 20 make 700, which leaves 250 on either side of the 1200
    // wide page. The place is looked up in the store, as the order of the two profiles is not
    // fixed.
    const auto& profiles = state_.store.profiles;
    const auto at = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const profile_store::Profile& p) { return p.id == id; });
    return 250.0f + 240.0f * static_cast<float>(at - profiles.begin());
  };
  const auto accent_in_pill_row = [](const Shot& shot, float card_x) {
    int count = 0;
    // The range covers only the row with the pill and stays 30 pixels inside the card, so an
    // accent on the card's border is not counted.
    for (int y = 360; y < 436; ++y) {
      for (int x = static_cast<int>(card_x) + 30; x < card_x + 190; ++x) {
        count += shot.At(x, y) == 0xF26A1Bu;
      }
    }
    return count;
  };
  draw();
  Shot shot = draw();
  shot.Save("profiles");
  EXPECT_EQ(selected, bo) << "the current profile's card is selected first";
  EXPECT_GT(accent_in_pill_row(shot, card_x(bo)), 100) << "Bo's pill reads Current profile";
  EXPECT_EQ(accent_in_pill_row(shot, card_x(ada)), 0) << "Ada's reads Switch";

  // 110 is half the card's width. The same spot is clicked again below, and its meaning changes
  // with the current profile: first it switches, then it opens.
  click(card_x(ada) + 110, 260);
  EXPECT_EQ(state_.store.current, ada) << "another card makes its profile current";
  EXPECT_EQ(page, 8) << "and the page stays";
  EXPECT_EQ(profile_store::Load().current, ada);
  shot = draw();
  EXPECT_GT(accent_in_pill_row(shot, card_x(ada)), 100);

  click(card_x(ada) + 110, 260);
  EXPECT_EQ(page, 9) << "the current card opens its page";
  EXPECT_EQ(section, 0) << "on the Summary";
  click(730 + 110, 260);
  EXPECT_EQ(new_profile, 1) << "the create card";

  Draw([&] { launcher::DrawProfilePage(ImRect({0, 0}, {1200, 760}), state_, page_context); });
  Draw([&] {
    launcher::DrawProfilePage(ImRect({0, 0}, {1200, 760}), state_, page_context);
  }).Save("profile");
  EXPECT_EQ(section_area.Min.y, 24 + 112 + 16) << "the section below the header";
  EXPECT_EQ(section_area.Max.x, 1160);
}

TEST_F(DialogsTest, TheGamesPanelShowsEachGameWithItsButtons) {
  const fs::path other_launcher = base_ / "other" / "other.exe";
  Put(other_launcher, "program");
  // The reader refers to other_launcher, so the path is declared before games and outlives it.
  launcher::ProfileGames games([&](const profile_store::Store&, int) {
    launcher::ProfileGamesRead read;
    launcher::ProfileGame own;
    own.game.title_id = 0x5A3C17E2;
    own.game.name = "Brennick: Larkmoor";
    own.game.accent = 0xF26A1B;
    own.is_this_game = true;
    own.play.seconds = 5400;
    own.play.last = 1999990000;
    launcher::AchievementList list;
    list.achievements.resize(4);
    list.unlocked_count = 1;
    list.unlocked_gamerscore = 25;
    list.total_gamerscore = 100;
    own.achievements = list;
    launcher::ProfileGame other;
    other.game.title_id = 0x11111111;
    other.game.name = "Another Game";
    other.game.accent = 0x2060C0;
    other.game.launcher = other_launcher;
    other.launcher_found = true;
    // An empty list is not the same as none: this game has a list without entries and its See
    // button works, while the third game has no list and its button is disabled.
    other.achievements = launcher::AchievementList{};
    launcher::ProfileGame missing;
    missing.game.title_id = 0x22222222;
    missing.game.name = "Gone Game";
    missing.game.seen = 1999000000;
    read.games = {own, other, missing};
    return read;
  });
  // This store exists only in memory. The panel needs just a current profile, so nothing is read
  // from or written to the disk.
  profile_store::Store store;
  store.profiles.push_back(profile_store::Profile{.id = "A"});
  store.current = "A";
  games.Load(store, 1);
  while (!games.Poll(context_.textures)) ASSERT_TRUE(games.pending());
  std::int32_t page = 9;
  std::vector<launcher::GameAction> actions;
  const launcher::ProfileGamesPanelContext panel{
      [&](std::int32_t to) { page = to; },
      [&](const launcher::OpenGameResult& result) { actions.push_back(result.action); },
      ImTextureID{},
      2000000000,
      1,
      EnglishUi()};
  const ImRect area({40, 152}, {1160, 740});
  const auto draw = [&] {
    return Draw([&] { launcher::DrawProfileGamesPanel(area, games, panel); });
  };
  const auto click = [&](float x, float y) {
    Mouse(x, y, -1);
    draw();
    Mouse(x, y, 1);
    draw();
    Mouse(x, y, 0);
    draw();
  };
  draw();
  draw().Save("profile_games_panel");
  // Three cards of (1120 - 32) / 3 across one row as tall as the area; the buttons sit 20 above
  // the card's bottom, each (card - 50) / 2 wide.
  const float cw = (1120.0f - 32) / 3;
  // 740 is the area's bottom, 20 the card's margin and 23 half of the button's height, which gives
  // 697.
  const float button_y = 740 - 20 - 23;
  const auto see_x = [&](int i) { return 40 + i * (cw + 16) + 20 + 20; };
  const auto play_x = [&](int i) { return 40 + i * (cw + 16) + cw - 20 - 20; };
  // The disabled buttons are pressed first, while page and actions still have their starting
  // values, so any reaction would show.
  click(see_x(2), button_y);
  EXPECT_EQ(page, 9) << "no achievement list: See is disabled";
  click(play_x(2), button_y);
  EXPECT_TRUE(actions.empty()) << "no launcher on this PC: Play is disabled";
  click(see_x(1), button_y);
  EXPECT_EQ(page, 10);
  // See passes the game on through the shared selection: index 1 is the second game, and page 10
  // then shows that one.
  EXPECT_EQ(games.selected_game, 1u);
  click(play_x(0), button_y);
  EXPECT_EQ(actions, (std::vector<launcher::GameAction>{launcher::GameAction::Play}));
}

TEST_F(DialogsTest, TheSummaryShowsTilesWeekRecentAndShowcase) {
  {
    profile_store::Store store = profile_store::Load();
    profile_store::Profile* profile = store.CreateProfile("Ada", "owl", 1, "3.14.0");
    ASSERT_NE(profile, nullptr);
    // The first entry matches although its title id is in lower case, the second names an
    // achievement the game does not have, and the third is not an entry at all. Only the first may
    // lead to a row.
    profile->showcase = {"5a3c17e2:12", "5A3C17E2:99", "junk"};
    ASSERT_TRUE(store.WriteProfile(*profile));
  }
  launcher::LoadProfiles(state_, context_.profile);
  launcher::ProfileGames games([](const profile_store::Store&, int) {
    launcher::ProfileGamesRead read;
    launcher::ProfileGame game;
    game.game.title_id = 0x5A3C17E2;
    game.game.name = "Brennick: Larkmoor";
    launcher::AchievementList list;
    for (std::uint32_t id : {12u, 13u}) {
      launcher::Achievement a = Make(id, 8, id == 12 ? 133540000000000000ull : 0, "Goal");
      list.achievements.push_back(a);
    }
    list.unlocked_count = 1;
    list.unlocked_gamerscore = 120;
    list.total_gamerscore = 250;
    game.achievements = list;
    game.play.seconds = 5400;
    // Monday and Wednesday of the same week: 3600 and 1800 seconds make the 5400 checked below.
    game.play.days = {{"2024-03-04", 3600}, {"2024-03-06", 1800}};
    read.games.push_back(game);
    return read;
  });
  games.Load(state_.store, 1);
  // Taken over on Wednesday 6 March 2024.
  while (!games.Poll(context_.textures, launcher::DaysFromCivil(2024, 3, 6))) {
    ASSERT_TRUE(games.pending());
  }
  std::int32_t page = 9;
  // The time given is noon UTC on the same Wednesday, so the summary and the weekly numbers agree
  // on what today is.
  const launcher::ProfileSummaryContext summary{[&](std::int32_t to) { page = to; },
                                                context_.textures, 1709726400, 1, EnglishUi()};
  const ImRect area({40, 152}, {1160, 740});
  const auto draw = [&] {
    return Draw([&] { launcher::DrawProfileSummary(area, state_, games, summary); });
  };
  draw();
  const Shot shot = draw();
  shot.Save("profile_summary");
  EXPECT_EQ(games.stats().week_total, 5400);
  // Weekdays count from Monday as 0, so Wednesday is 2.
  EXPECT_EQ(games.stats().today_weekday, 2);
  // Today's bar (Wednesday) is in accent light, Monday's in the accent.
  int light = 0, accent = 0;
  // The scan is limited to the left part of the page, where the week's bars are, so accents in the
  // other panels are not counted.
  for (int y = 260; y < 700; ++y) {
    for (int x = 40; x < 40 + 320; ++x) {
      light += shot.At(x, y) == 0xFF9B4Du;
      accent += shot.At(x, y) == 0xF26A1Bu;
    }
  }
  EXPECT_GT(light, 50);
  EXPECT_GT(accent, 50);
  // The showcase panel shows the one entry that names an achievement of the games: its row is
  // filled with the game's colour over the panel.
  const float showcase_x = 40 + 16 + 0.3f * (1120 - 32) + 16 + 0.43f * (1120 - 32);
  // Both points are in one column, at y 329 and y 404. The first lies in the top row and the
  // second below it, so a second row drawn by mistake would make them alike.
  EXPECT_NE(shot.At(static_cast<int>(showcase_x) + 30, 152 + 104 + 22 + 30 + 16 + 5),
            shot.At(static_cast<int>(showcase_x) + 30, 152 + 104 + 22 + 30 + 16 + 80))
      << "one row, then the empty panel";
  // "Edit" opens page 10 on the first game.
  games.selected_game = 0;
  // The label ends 22 in from the page's right edge, so this point, 10 further in, is (1128, 288).
  const float edit_x = 1160 - 22 - 10, edit_y = 152 + 104 + 22 + 10;
  Mouse(edit_x, edit_y, -1);
  draw();
  Mouse(edit_x, edit_y, 1);
  draw();
  Mouse(edit_x, edit_y, 0);
  draw();
  EXPECT_EQ(page, 10);
}

}  // namespace
}  // namespace launcher_profiles_test
