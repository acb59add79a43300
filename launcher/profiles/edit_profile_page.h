// The edit profile page (the launcher's page 11): a preview card of the profile as every
// launcher shows it, and the form that edits the current profile's name, motto, avatar and
// ring colour, deletes it, or makes a new profile.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/images.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_flow.h"
#include "launcher/profiles/profile_games.h"

struct SDL_Window;

namespace launcher {

struct EditPageState {
  EditForm form;
  std::int32_t return_page = 8;  // where Cancel, Save and Back go: 9 from page 9, else 8
  std::optional<Image> picture;  // a picture chosen on the page, 256 x 256
  ImTextureID picture_texture{};
  std::string message;
  bool message_is_error = false;
  std::vector<ImTextureID> retired_textures;  // released at the start of the next frame
};

struct EditPageContext {
  ProfileContext profile;
  std::function<void(std::int32_t page)> go_to_page;
  std::int32_t current_page = 11;
  std::shared_ptr<PictureChoice> picture_choice;
  SDL_Window* window = nullptr;
  TextureMaker textures;
  AvatarTextures* avatars = nullptr;           // the App's photo texture cache
  const ProfileGames* games = nullptr;         // for the level of an existing profile
  std::string* selected_profile_id = nullptr;  // the profiles page's chosen card
  larkmoor::os::RecycleBin* recycle_bin = nullptr;
};

// The openers: the current profile (nothing without one or for a newer store), or a new one.
void OpenEditProfilePage(const ProfileState& state, EditPageState& edit,
                         const EditPageContext& context);
void OpenNewProfilePage(const ProfileState& state, EditPageState& edit,
                        const EditPageContext& context);

void DrawEditProfilePage(const ImRect& rect, ProfileState& state, EditPageState& edit,
                         const EditPageContext& context);

}  // namespace launcher
