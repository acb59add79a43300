// The profile overlays drawn over the whole launcher window in one modal host: the
// create-profile dialog (when the store holds no profile) and the keep-which-saves choice of
// the saves move; and the avatar disc every profile screen draws.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/images.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_flow.h"

struct SDL_Window;

namespace launcher {

// The create dialog's fields, kept by the App while the dialog is open.
struct CreateDialogState {
  CreateForm form;                // name, avatar (-1: the held picture), colour
  std::optional<Image> picture;   // the chosen picture, 256 x 256
  ImTextureID picture_texture{};  // made from `picture`
  std::string error;              // the dialog's error line
  // Textures let go during a frame: that frame's draw data still shows them, so they are
  // released at the start of the next host call.
  std::vector<ImTextureID> retired_textures;
  ImRect card;  // where the open overlay's card was drawn last
  // Enter in the name field did not close the dialog: the field takes the keyboard again.
  bool refocus_name = false;
  // An avatar tile or a colour swatch held the focus when the dialog was drawn last.
  bool choice_focused = false;
};

// What the overlays use of the App besides the profile state.
struct ProfileDialogContext {
  ProfileContext profile;
  std::shared_ptr<PictureChoice> picture_choice;
  SDL_Window* window = nullptr;  // the picture dialog's parent
  TextureMaker textures;
};

// Opens the create dialog with the signed-in user's name (or `name`).
void OpenCreateDialog(ProfileState& state, CreateDialogState& dialog, std::string_view name,
                      const TextureMaker& textures);
// Releases the dialog's textures (when the UI shuts down).
void ReleaseDialogTextures(CreateDialogState& dialog, const TextureMaker& textures);
// Replaces or drops the held picture; its old texture is released by the next host call.
void SetHeldPicture(CreateDialogState& dialog, std::optional<Image> picture,
                    const TextureMaker& textures);
// Takes a chosen picture for the create dialog (while it is open).
void PollPictureChoice(const ProfileState& state, CreateDialogState& dialog,
                       const ProfileDialogContext& context);

// The UI string entry naming what Confirm does in the open overlay, for the footer behind it:
// "Select" on the keep-which-saves choice and on an avatar or colour, "Create profile" in the
// create dialog otherwise; 0 when Confirm does nothing there (no name yet) or no overlay is open.
std::int32_t ProfileDialogConfirmEntry(const ProfileState& state, const CreateDialogState& dialog);

// The host of both overlays, each frame after the page, outside the page's window.
void DrawProfileDialogs(ImVec2 window_size, ProfileState& state, CreateDialogState& dialog,
                        const ProfileDialogContext& context);

// An avatar disc at a screen position, `size` in unscaled units; "photo" shows `photo` (or the
// placeholder without one), the built-in names their picture, anything else the fox.
void DrawAvatar(ImVec2 position, float size, std::string_view avatar, ImTextureID photo,
                std::int32_t color);

}  // namespace launcher
