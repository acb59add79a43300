/*
 * Draws the tile from the best source at hand: a picture if there is one, otherwise a tinted
 * square with the game's symbol, or the bare square when there is no symbol.
 */
#include "launcher/profiles/game_tile.h"

#include <imgui_internal.h>

#include <cstdio>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/avatars.h"

namespace launcher {

void DrawGameTile(float x, float y, float size, const ProfileGame& game, ImTextureID title_art) {
  namespace ui = launcher::ui;
  const float s = ui::Scale();
  const ImRect square({x, y}, {x + size * s, y + size * s});
  const ImTextureID picture =
      game.is_this_game && title_art ? title_art : static_cast<ImTextureID>(game.icon_texture);
  if (picture) {
    ui::DrawTextureRounded(picture, square, 0.22f * size);
    ui::StrokeRect(square, ui::ScaleAlpha(Rgb(0xEFEDEA), 0.08f), 0.22f * size, 1);
    return;
  }
  ui::FillRect(square, Rgb(GameTileFill(game.game.accent)), 0.22f * size);
  if (game.game.icon.empty()) return;
  char key[16];
  std::snprintf(key, sizeof key, "game%08X", game.game.title_id);
  // The symbol fills 52 % of the tile. At size 50 and scale 2 the margin is (50 - 26) / 2 * 2 = 24
  // pixels.
  const float inset = (size - 0.52f * size) / 2 * s;
  ui::DrawPathIcon(key, game.game.icon, {x + inset, y + inset}, 0.52f * size,
                   Rgb(GameColor(game.game.accent)), 2);
}

}  // namespace launcher
