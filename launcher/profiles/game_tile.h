// A game's icon tile on the profile pages: its picture with rounded corners, or its accent
// over the card colour with its symbol drawn on top.
#pragma once

#include <imgui.h>

#include "launcher/profiles/profile_games.h"

namespace launcher {

// Draws the tile with its top-left corner at (x, y) in screen pixels; `size` is in unscaled
// units. `title_art` is this title's picture (null when it has none yet).
void DrawGameTile(float x, float y, float size, const ProfileGame& game, ImTextureID title_art);

}  // namespace launcher
