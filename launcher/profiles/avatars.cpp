/*
 * Supplies profile pictures, from built-in SVG drawings or from a user's image file, and computes
 * the level, completion and tile colours shown with them. A file choice travels through a
 * mutex-guarded slot: the dialog callback fills it and TakePictureChoice empties it. Photo
 * textures are cached by profile id; Drop only retires one, and ReleaseRetired or ReleaseAll must
 * run later to free it. The cache itself takes no lock.
 */
#include "launcher/profiles/avatars.h"

#include <SDL3/SDL_dialog.h>
#include <cmath>

namespace launcher {

// Each drawing is a fragment without an svg root element, laid out on a 100 by 100 area. AvatarSvg
// looks entries up by name and falls back to the first, so renaming an entry or changing which one
// leads alters what is shown.
const std::array<BuiltInAvatar, 5> kBuiltInAvatars = {{
    {"fox",
     "<rect width='100' height='100' fill='#2E3B4E'/>"
     "<path d='M18 14 L40 36 L22 48 Z' fill='#F08A3C'/><path d='M82 14 L60 36 L78 48 Z' "
     "fill='#F08A3C'/>"
     "<path d='M24 24 L36 37 L26 43 Z' fill='#5A2A12'/><path d='M76 24 L64 37 L74 43 Z' "
     "fill='#5A2A12'/>"
     "<path d='M20 40 Q50 24 80 40 L66 76 Q50 88 34 76 Z' fill='#F08A3C'/>"
     "<path d='M36 62 Q50 56 64 62 L56 80 Q50 84 44 80 Z' fill='#F4EDE4'/>"
     "<circle cx='38' cy='50' r='4.5' fill='#1A1A1A'/><circle cx='62' cy='50' r='4.5' "
     "fill='#1A1A1A'/>"
     "<path d='M45 66 L55 66 L50 72 Z' fill='#1A1A1A'/>"},
    {"owl",
     "<rect width='100' height='100' fill='#3B2F5C'/>"
     "<path d='M24 18 L36 32 L22 36 Z' fill='#8E7BD6'/><path d='M76 18 L64 32 L78 36 Z' "
     "fill='#8E7BD6'/>"
     "<ellipse cx='50' cy='56' rx='30' ry='34' fill='#8E7BD6'/>"
     "<ellipse cx='50' cy='68' rx='18' ry='20' fill='#B8AAEB'/>"
     "<circle cx='38' cy='46' r='11' fill='#F4EDE4'/><circle cx='62' cy='46' r='11' "
     "fill='#F4EDE4'/>"
     "<circle cx='38' cy='46' r='5' fill='#1A1A1A'/><circle cx='62' cy='46' r='5' "
     "fill='#1A1A1A'/>"
     "<path d='M45 56 L55 56 L50 65 Z' fill='#F2C14E'/>"},
    {"robot",
     "<rect width='100' height='100' fill='#1F4A47'/>"
     "<rect x='48' y='12' width='4' height='16' fill='#9FE3D6'/><circle cx='50' cy='12' r='5' "
     "fill='#F2894B'/>"
     "<rect x='14' y='42' width='10' height='22' rx='3' fill='#6FBFB2'/>"
     "<rect x='76' y='42' width='10' height='22' rx='3' fill='#6FBFB2'/>"
     "<rect x='22' y='28' width='56' height='50' rx='12' fill='#9FE3D6'/>"
     "<rect x='33' y='42' width='12' height='12' rx='3' fill='#13302E'/>"
     "<rect x='55' y='42' width='12' height='12' rx='3' fill='#13302E'/>"
     "<rect x='36' y='63' width='28' height='6' rx='3' fill='#13302E'/>"},
    {"cat",
     "<rect width='100' height='100' fill='#4A2A3A'/>"
     "<path d='M20 16 L42 34 L22 46 Z' fill='#F28AB2'/><path d='M80 16 L58 34 L78 46 Z' "
     "fill='#F28AB2'/>"
     "<path d='M25 25 L36 35 L26 41 Z' fill='#B8507A'/><path d='M75 25 L64 35 L74 41 Z' "
     "fill='#B8507A'/>"
     "<circle cx='50' cy='56' r='30' fill='#F28AB2'/>"
     "<ellipse cx='39' cy='52' rx='3' ry='7' fill='#1A1A1A'/><ellipse cx='61' cy='52' rx='3' "
     "ry='7' fill='#1A1A1A'/>"
     "<path d='M46 63 L54 63 L50 68 Z' fill='#7A2B4A'/>"
     "<g stroke='#F4EDE4' stroke-width='2' stroke-linecap='round'>"
     "<line x1='18' y1='62' x2='38' y2='65'/><line x1='18' y1='70' x2='38' y2='68'/>"
     "<line x1='82' y1='62' x2='62' y2='65'/><line x1='82' y1='70' x2='62' y2='68'/></g>"},
    {"skull",
     "<rect width='100' height='100' fill='#2A2A2E'/>"
     "<circle cx='50' cy='44' r='28' fill='#EDE6D6'/>"
     "<rect x='34' y='58' width='32' height='24' rx='8' fill='#EDE6D6'/>"
     "<circle cx='39' cy='44' r='8' fill='#2A2A2E'/><circle cx='61' cy='44' r='8' "
     "fill='#2A2A2E'/>"
     "<path d='M50 54 L45 63 L55 63 Z' fill='#2A2A2E'/>"
     "<g stroke='#2A2A2E' stroke-width='2.5'>"
     "<line x1='42' y1='70' x2='42' y2='80'/><line x1='50' y1='70' x2='50' y2='80'/>"
     "<line x1='58' y1='70' x2='58' y2='80'/></g>"},
}};

const std::string_view kPhotoPlaceholderSvg =
    "<rect width='100' height='100' fill='#3A4150'/><circle cx='50' cy='40' r='17' "
    "fill='#9AA3B2'/><path d='M16 100 Q18 64 50 64 Q82 64 84 100 Z' fill='#9AA3B2'/>";

// Maps an avatar name to its drawing. "photo" is tested first, so a built-in of that name could
// never be reached, and an unknown or empty name gives the fox.
std::string_view AvatarSvg(std::string_view avatar) {
  if (avatar == "photo") return kPhotoPlaceholderSvg;
  for (const BuiltInAvatar& builtin : kBuiltInAvatars) {
    if (builtin.name == avatar) return builtin.svg;
  }
  return kBuiltInAvatars[0].svg;
}

// Receives SDL's answer, possibly on another thread, and leaves the chosen path in the slot.
void PictureDialogCallback(void* userdata, const char* const* files, int /*filter*/) {
  // Owns the dialog's reference to the slot, whatever the answer.
  std::unique_ptr<std::shared_ptr<PictureChoice>> record(
      static_cast<std::shared_ptr<PictureChoice>*>(userdata));
  // SDL passes a null list on an error and an empty one on a cancel. Both leave `pending` as it
  // was, so an earlier choice not yet taken survives.
  if (!record || !*record || !files || !files[0]) return;
  PictureChoice& slot = **record;
  // Declared after `record` so that it unlocks first: `record` may hold the last reference, and
  // the mutex is destroyed with the slot.
  const std::lock_guard<std::mutex> lock(slot.mutex);
  // Copied because SDL's strings are valid only during the callback.
  slot.pending = std::string(files[0]);
}

void StartPictureChoice(SDL_Window* window, const std::shared_ptr<PictureChoice>& slot) {
  // SDL reads the filters after this call returns: they must outlive it.
  static const SDL_DialogFileFilter kFilters[] = {{"JPG, PNG", "jpg;jpeg;png;bmp;gif;webp;heic"}};
  // A heap copy of the shared pointer keeps the slot alive while the dialog is open, even if the
  // caller lets go of its own. The callback deletes it.
  auto* record = new std::shared_ptr<PictureChoice>(slot);
  SDL_ShowOpenFileDialog(PictureDialogCallback, record, window, kFilters, 1, nullptr, false);
}

// Hands out a choice once; without a new answer the next call returns no value.
std::optional<std::string> TakePictureChoice(PictureChoice& slot) {
  const std::lock_guard<std::mutex> lock(slot.mutex);
  std::optional<std::string> path = std::move(slot.pending);
  // Needed because a moved-from optional still holds a value; without the reset, later calls would
  // report a leftover string as a new choice.
  slot.pending.reset();
  return path;
}

// Gives no value when the text cannot be turned into a path or the file does not decode.
std::optional<Image> DecodeProfilePicture(std::string_view utf8_path) {
  const std::optional<std::filesystem::path> path = profile_store::FromUtf8(utf8_path);
  if (!path) return std::nullopt;
  return DecodeImageFileSquare(*path, 256);
}

// Returns the texture of a profile's avatar.png, made on first use, or 0 when the profile uses no
// photo or none could be made.
TextureId AvatarTextures::Load(const profile_store::Profile& profile,
                               const TextureMaker& textures) {
  if (profile.avatar != "photo") return 0;
  if (const auto found = cache_.find(profile.id); found != cache_.end()) return found->second;
  TextureId texture = 0;
  if (const std::optional<Image> image =
          DecodeImageFileSquare(profile.folder / "avatar.png", 256)) {
    if (textures.create)
      texture = textures.create(image->pixels.data(), image->width, image->height);
  }
  // Failures are stored as 0 too, so a missing or unreadable picture is not decoded again on each
  // call. A changed file is picked up only after Drop for that id.
  cache_[profile.id] = texture;
  return texture;
}

void AvatarTextures::Drop(const std::string& id) {
  const auto found = cache_.find(id);
  if (found == cache_.end()) return;
  // The texture stays valid until ReleaseRetired, so draw commands already recorded with it still
  // work. A cached 0 has nothing to release.
  if (found->second) retired_.push_back(found->second);
  cache_.erase(found);
}

// Call this when no pending drawing uses the retired textures any more. Without a release function
// the ids are merely forgotten.
void AvatarTextures::ReleaseRetired(const TextureMaker& textures) {
  for (const TextureId texture : retired_) {
    if (textures.release) textures.release(texture);
  }
  retired_.clear();
}

// Frees retired and cached textures alike; a later Load starts again from the file.
void AvatarTextures::ReleaseAll(const TextureMaker& textures) {
  ReleaseRetired(textures);
  for (const auto& [id, texture] : cache_) {
    if (texture && textures.release) textures.release(texture);
  }
  cache_.clear();
}

// One level per 100 points, starting at 1: 0 and 99 give 1, 100 gives 2, 250 gives 3.
std::int32_t ProfileLevel(std::int32_t gamerscore) { return gamerscore / 100 + 1; }

std::int32_t CompletionPercent(std::int32_t earned, std::int32_t total) {
  if (total == 0) return 0;
  // Computed in double because earned * 100 could overflow 32 bits. Rounding means 199 of 200
  // (99.5) already reads 100, and earned above total gives more than 100.
  return static_cast<std::int32_t>(std::llround(static_cast<double>(earned) * 100.0 / total));
}

std::uint32_t GameColor(std::uint32_t accent) {
  // 0 stands for no accent and gives the default orange. Otherwise the top byte is dropped, so
  // 0xFF000000 counts as black and not as missing.
  return accent == 0 ? 0xF26A1Bu : accent & 0xFFFFFFu;
}

// Blends 14 % of the game's colour over a dark base, channel by channel.
std::uint32_t GameTileFill(std::uint32_t accent) {
  const std::uint32_t color = GameColor(accent);
  const int base[3] = {23, 21, 19};  // #171513
  std::uint32_t fill = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const int shift = 16 - 8 * channel;
    const int c = static_cast<int>((color >> shift) & 0xFF);
    const int b = base[channel];
    // Adding 0.5 before the cast rounds to nearest, as the sum is never negative. For the default
    // orange, red is (242 - 23) * 0.14 + 23.5 = 54.16, so 54, and the whole fill becomes 0x362114.
    const int mixed = static_cast<int>((c - b) * 0.14 + b + 0.5);
    fill |= static_cast<std::uint32_t>(mixed) << shift;
  }
  return fill;
}

}  // namespace launcher
