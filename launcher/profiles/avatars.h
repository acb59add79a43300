// What every profile screen shares about pictures: the five built-in avatars and the photo
// placeholder as SVG bodies, the picture a user chooses through SDL's open-file dialog (handed
// over from the dialog's thread through a locked slot), and the cache of profile photo
// textures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/images.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/ui_text.h"
#include "profile_store/profile_store.h"

struct SDL_Window;

namespace launcher {

struct BuiltInAvatar {
  std::string_view name;  // the value of a profile's `avatar`
  std::string_view svg;   // SVG elements for a 100 x 100 view box, without the svg element
};
extern const std::array<BuiltInAvatar, 5> kBuiltInAvatars;
// Drawn for "photo" while no picture is loaded.
extern const std::string_view kPhotoPlaceholderSvg;
// The body of an avatar name; the fox for any name it does not know.
std::string_view AvatarSvg(std::string_view avatar);

// The slot between the open-file dialog's callback and the UI thread.
struct PictureChoice {
  std::mutex mutex;
  std::optional<std::string> pending;  // UTF-8 path of the first file chosen, not yet taken
};

// SDL's callback (any thread): `userdata` is a heap-held std::shared_ptr<PictureChoice>, which
// the callback frees in every case; the first file chosen replaces a pending one.
void PictureDialogCallback(void* userdata, const char* const* files, int filter);
// Opens SDL's open-file dialog for one picture; the answer lands in `slot`.
void StartPictureChoice(SDL_Window* window, const std::shared_ptr<PictureChoice>& slot);
// Moves the pending path out of the slot (the slot is left empty).
std::optional<std::string> TakePictureChoice(PictureChoice& slot);

// A taken path decoded as the 256 x 256 profile picture; no value when it does not decode.
std::optional<Image> DecodeProfilePicture(std::string_view utf8_path);

// Profile photo textures by profile id, a failed decode cached as none.
class AvatarTextures {
 public:
  // Null unless the profile's avatar is "photo" (no file is touched then); else its avatar.png
  // decoded once.
  TextureId Load(const profile_store::Profile& profile, const TextureMaker& textures);
  // Forgets one profile's texture, so the next Load decodes the file again. The texture may be
  // in this frame's draw data: it is released by the next ReleaseRetired.
  void Drop(const std::string& id);
  // Releases the textures dropped before this frame (call before drawing with them).
  void ReleaseRetired(const TextureMaker& textures);
  void ReleaseAll(const TextureMaker& textures);
  std::size_t size() const { return cache_.size(); }

 private:
  std::map<std::string, TextureId> cache_;
  std::vector<TextureId> retired_;
};

// --- The numbers the profile screens show ---

// Earned gamerscore / 100 + 1.
std::int32_t ProfileLevel(std::int32_t gamerscore);
// A game's completion in percent, rounded half away from zero; 0 for a total of 0.
std::int32_t CompletionPercent(std::int32_t earned, std::int32_t total);
// A game's colour: its registry accent, or #F26A1B when that is 0 (0xRRGGBB).
std::uint32_t GameColor(std::uint32_t accent);
// The fill of a game tile without a picture: its colour mixed 14 % over #171513.
std::uint32_t GameTileFill(std::uint32_t accent);

}  // namespace launcher
