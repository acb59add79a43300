/*
 * Draws the create-profile and keep-which-saves overlays in Dear ImGui's immediate mode, together
 * with the avatar disc. Each frame DrawProfileDialogs releases retired textures, takes a finished
 * picture choice, and then runs one modal popup whose content follows state.profile_dialog. An
 * overlay measures its wrapped text first, centres a card of the summed height and draws downwards
 * from its top. Its buttons hand the answer to the profile flow functions; once profile_dialog is
 * None the host closes the popup in that same frame. CreateDialogState carries the form, the held
 * picture and the focus flags from one frame to the next.
 */
#include "launcher/profiles/profile_dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/bounded_text.h"
#include "launcher/profiles/registration.h"

namespace launcher {

namespace {

namespace ui = launcher::ui;

constexpr std::uint32_t kBright = Rgb(0xEFEDEA);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);
constexpr std::uint32_t kMid = Rgb(0xD0CBC5);
constexpr std::uint32_t kAccent = Rgb(0xF26A1B);
constexpr std::uint32_t kOutline = Rgb(0x2E2A26);

// The layout sums are made of scaled lengths, so a bare number added to them would not follow the
// UI scale.
float S(float length) { return ui::Scaled(length); }

// Width and height arrive already scaled. The corner is rounded to whole pixels: with the viewport
// at 0, a card 600 wide in a window 1281 wide starts at round(340.5) = 341. A card larger than the
// window gets a negative offset and hangs over on both sides.
ImRect CentredCard(ImVec2 window_size, float width, float height) {
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  const float x = std::round(origin.x + (window_size.x - width) / 2);
  const float y = std::round(origin.y + (window_size.y - height) / 2);
  return ImRect({x, y}, {x + width, y + height});
}

void DrawCard(const ImRect& card) {
  ui::FillRect(card, Rgb(0x171513), 16);
  ui::StrokeRect(card, kOutline, 16, 1);
}

// The card is centred, so its height must be known before anything is drawn. Each later step of y
// therefore has its term in `height`; change both together or the content runs out of the card.
// The fixed terms add up to 392 units, to which come the header, three label lines and the error
// line.
void CreateProfileDialog(ImVec2 window_size, ProfileState& state, CreateDialogState& dialog,
                         const ProfileDialogContext& context) {
  const UiText& text = context.profile.ui;
  const ui::TextStyle title_style{6, 30, 0}, intro_style{0, 15, 0}, label_style{2, 14, 0},
      counter_style{0, 13, 0}, tile_style{2, 11, 0}, error_style{1, 13, 0};
  const float content_width = S(544);
  const std::string title = ui::ToUpperUtf8(text(315));
  // With false as the last argument the call serves only to measure. The drawing call further down
  // must use the same width and line factor, or the reserved height no longer fits.
  const float intro_height =
      ui::WrapText(intro_style, {0, 0}, content_width - S(92), 1.5f, kDim, text(317), false);
  // At least 72 units, the size of the avatar disc beside the text, so that a short introduction
  // cannot pull the name label up into the disc.
  const float header = std::max(ui::LineHeight(title_style) + S(6) + intro_height, S(72));
  const float label_line = ui::LineHeight(label_style);
  // Read at the start of the frame: an error set by the create button below makes the card taller
  // from the next frame on.
  const float error_line = dialog.error.empty() ? 0 : ui::LineHeight(error_style) + S(12);
  const float height = S(28) + header + S(24) + label_line + S(8 + 48 + 22) + label_line +
                       S(10 + 76 + 22) + label_line + S(10 + 44 + 26 + 46 + 28) + error_line;
  const ImRect card = CentredCard(window_size, S(600), height);
  dialog.card = card;
  DrawCard(card);
  const float left = card.Min.x + S(28);
  float y = card.Min.y + S(28);

  // Header: the avatar as chosen, the title and the introduction.
  const bool photo = dialog.form.avatar == -1;
  DrawAvatar({left, y}, 72, photo ? std::string_view("photo") : AvatarName(dialog.form.avatar),
             dialog.picture_texture, dialog.form.color);
  ui::DrawText(title_style, {left + S(92), y}, kBright, title);
  ui::WrapText(intro_style, {left + S(92), y + ui::LineHeight(title_style) + S(6)},
               content_width - S(92), 1.5f, kDim, text(317), true);
  y += header + S(24);

  // The name with its counter and field.
  ui::DrawText(label_style, {left, y}, kBright, text(318));
  char counter[32];
  // The limit of 15 is repeated in the TextField call and in DefaultProfileName; the three must
  // agree or the counter shows a limit the name does not follow.
  std::snprintf(counter, sizeof counter, "%zu/%zu", profile_store::Utf8Length(dialog.form.name),
                static_cast<std::size_t>(15));
  ui::DrawText(counter_style, {left + content_width - ui::MeasureText(counter_style, counter).x, y},
               Rgb(0x8A847D), counter, label_line);
  y += label_line + S(8);
  // On the dialog's first frame the name field takes the keyboard: typing goes into it at once.
  // So it does again after an Enter that made no profile.
  if (!state.profile_dialog_shown || dialog.refocus_name) ImGui::SetKeyboardFocusHere();
  dialog.refocus_name = false;
  // The field takes a C string and a string_view does not promise a terminator, hence the copy.
  const std::string hint(text(319));
  bool entered = false;
  ui::TextField("##profile_name", ImRect({left, y}, {left + content_width, y + S(48)}),
                &dialog.form.name, 15, hint.c_str(), &entered);
  y += S(48 + 22);
  // Cleared here and gathered again by the tiles and swatches below, so it describes this frame's
  // focus when ProfileDialogConfirmEntry reads it.
  dialog.choice_focused = false;

  // Avatars: five built in, then the photo tile.
  ui::DrawText(label_style, {left, y}, kBright, text(320));
  y += label_line + S(10);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Tiles are 76 units wide with gaps of 10, so tile i starts at 86 * i; the last one ends at 5 *
  // 86 + 76 = 506 of the 544 units available.
  for (std::size_t i = 0; i < 6; ++i) {
    const float x = left + static_cast<float>(i) * S(76 + 10);
    const ImRect tile({x, y}, {x + S(76), y + S(76)});
    const ImVec2 centre = tile.GetCenter();
    char id[32];
    std::snprintf(id, sizeof id, "##avatar%zu", i);
    const ui::ItemState item = ui::Interact(id, tile, true);
    // Tile 5 stands for the form value -1; tiles 0 to 4 are the built-in indices themselves.
    const bool selected = (i < 5 && dialog.form.avatar == static_cast<std::int32_t>(i)) ||
                          (i == 5 && dialog.form.avatar == -1);
    if (selected || item.hovered) {
      draw->AddCircle(centre, S(36.5f), selected ? kAccent : kOutline, 64, S(3));
    }
    ImRect inner = tile;
    inner.Expand(-S(6));
    if (i < 5) {
      ui::DrawSvg(kBuiltInAvatars[i].name, kBuiltInAvatars[i].svg, 100, inner, true);
    } else if (dialog.picture_texture) {
      ui::DrawTexture(dialog.picture_texture, inner, true);
    } else {
      draw->AddCircleFilled(centre, S(36), Rgb(0x1D1A17), 64);
      // The dashed outline marks an empty photo tile; once the photo is the chosen avatar the
      // accent ring above takes its place.
      if (dialog.form.avatar != -1) {
        ImRect dashed = tile;
        dashed.Expand(-S(1));
        ui::DrawDashedRect(dashed, Rgb(0x3A3530), 38, 4, 3);
      }
      ui::DrawIcon(32, {centre.x - S(10), centre.y - S(18)}, 20, kMid, 2);
      const std::string label = ui::Ellipsize(tile_style, text(321), tile.GetWidth() - S(8));
      ui::DrawText(tile_style,
                   {centre.x - ui::MeasureText(tile_style, label).x / 2, centre.y + S(5)}, kMid,
                   label);
    }
    if (item.focused) ui::DrawFocusRing(tile, 38);
    dialog.choice_focused |= item.focused;
    // A press on the photo tile has two meanings. With a picture held but a built-in avatar
    // selected it only selects the picture again; with no picture, or with the photo already
    // selected, it starts a new choice.
    if (item.pressed) {
      if (i < 5) {
        dialog.form.avatar = static_cast<std::int32_t>(i);
      } else if (dialog.picture && dialog.form.avatar != -1) {
        dialog.form.avatar = -1;
      } else {
        // The result is not available here: PollPictureChoice fetches it at the start of a later
        // frame. The photo tile is the last one, so the break skips no other tile.
        StartPictureChoice(context.window, context.picture_choice);
        break;
      }
    }
  }
  y += S(76 + 22);

  // Colours.
  ui::DrawText(label_style, {left, y}, kBright, text(323));
  y += label_line + S(10);
  // The count of 6 is the size of kProfileColors, which is indexed directly below; a colour added
  // there needs a change here and in the clamp of ProfileColor.
  for (std::size_t j = 0; j < 6; ++j) {
    const float x = left + static_cast<float>(j) * S(44 + 10);
    const ImRect swatch({x, y}, {x + S(44), y + S(44)});
    const ImVec2 centre = swatch.GetCenter();
    char id[32];
    std::snprintf(id, sizeof id, "##color%zu", j);
    const ui::ItemState item = ui::Interact(id, swatch, true);
    draw->AddCircleFilled(centre, S(17), Rgb(kProfileColors[j]), 48);
    const bool selected = dialog.form.color == static_cast<std::int32_t>(j);
    if (selected || item.hovered) {
      draw->AddCircle(centre, S(20.5f), selected ? kBright : kOutline, 48, S(3));
    }
    if (item.focused) ui::DrawFocusRing(swatch, 22);
    dialog.choice_focused |= item.focused;
    if (item.pressed) dialog.form.color = static_cast<std::int32_t>(j);
  }
  y += S(44);
  if (!dialog.error.empty()) {
    y += S(12);
    // Shortened to one line because error_line reserves the height of just one.
    ui::DrawText(error_style, {left, y}, Rgb(0xF07B6B),
                 ui::Ellipsize(error_style, dialog.error, content_width));
    y += ui::LineHeight(error_style);
  }
  y += S(26);

  ui::ButtonStyle button;
  button.kind = CanCreateProfile(dialog.form) ? ui::Primary : ui::Disabled;
  button.text = {3, 15, 0};
  button.height = 46;
  button.padding = 24;
  button.rounding = 8;
  const std::string_view label = text(324);
  const float width = ui::ButtonWidth(button, label);
  // Enter in the name field creates the profile as the button does.
  const bool pressed = ui::Button("##create_profile", {card.Max.x - S(28) - width, y}, button,
                                  label, CanCreateProfile(dialog.form));
  // The button's enabled flag does not cover Enter in the field, so that path checks the name
  // itself.
  if (pressed || (entered && CanCreateProfile(dialog.form))) {
    // The callback is passed whenever a picture is held, even if a built-in avatar is selected;
    // CreateProfileFromDialog calls it only for avatar -1. It refers to the dialog by reference,
    // which holds because it is used only during the call below.
    const SavePicture save = dialog.picture ? SavePicture([&](const std::filesystem::path& file) {
      return SavePng(file, *dialog.picture);
    })
                                            : SavePicture();
    dialog.error = CreateProfileFromDialog(state, dialog.form, save, context.profile);
    if (state.profile_dialog == ProfileDialog::None) {
      SetHeldPicture(dialog, std::nullopt, context.textures);
    }
  }
  // Tested after the creation attempt: a blank name and a failed creation both leave the dialog at
  // Create, while a success has already changed it.
  if (entered && state.profile_dialog == ProfileDialog::Create) dialog.refocus_name = true;
}

// Title and text can both wrap, so both are measured before the card is placed. The text width of
// 504 is the card's 560 less a margin of 28 on each side.
void KeepChoiceDialog(ImVec2 window_size, ProfileState& state, CreateDialogState& dialog,
                      const ProfileDialogContext& context) {
  const UiText& text = context.profile.ui;
  const ui::TextStyle title_style{6, 28, 0}, body_style{0, 15, 0};
  const std::string title = ui::ToUpperUtf8(FormatText(text(326), {kGameName}, 255));
  const float title_height =
      ui::WrapText(title_style, {0, 0}, S(504), 1.15f, kBright, title, false);
  const float body_height = ui::WrapText(body_style, {0, 0}, S(504), 1.5f, kDim, text(327), false);
  const ImRect card = CentredCard(window_size, S(560),
                                  S(28) + title_height + S(12) + body_height + S(28 + 46 + 28));
  dialog.card = card;
  DrawCard(card);
  const float left = card.Min.x + S(28);
  ui::WrapText(title_style, {left, card.Min.y + S(28)}, S(504), 1.15f, kBright, title, true);
  const float body_top = card.Min.y + S(28) + title_height + S(12);
  ui::WrapText(body_style, {left, body_top}, S(504), 1.5f, kDim, text(327), true);
  const float buttons_top = body_top + body_height + S(28);

  ui::ButtonStyle keep_profile{ui::Primary, {3, 15, 0}, 46, 18, 8};
  ui::ButtonStyle keep_installation{ui::Secondary, {2, 14, 0}, 46, 18, 8};
  const float profile_width = ui::ButtonWidth(keep_profile, text(329));
  const float installation_width = ui::ButtonWidth(keep_installation, text(328));
  // The buttons are placed from the right edge inwards: keeping the profile's saves sits on the
  // margin, the other one 10 units to its left. Their widths are therefore needed before either is
  // drawn.
  const float profile_x = card.Max.x - S(28) - profile_width;
  if (!state.profile_dialog_shown) ui::RequestFocus(ImGui::GetID("##keep_profile"), true);
  if (ui::Button("##keep_profile", {profile_x, buttons_top}, keep_profile, text(329))) {
    // Set before the move so that the follow-ups it runs already see the overlay closed. The
    // return leaves the second button out of this frame, so one frame cannot start two moves.
    state.profile_dialog = ProfileDialog::None;
    MoveSavesIntoProfile(state, true, context.profile);
    return;
  }
  if (ui::Button("##keep_installation", {profile_x - S(10) - installation_width, buttons_top},
                 keep_installation, text(328))) {
    state.profile_dialog = ProfileDialog::None;
    MoveSavesIntoProfile(state, false, context.profile);
  }
}

}  // namespace

namespace {

// The list is cleared even without a release callback, so it cannot grow from frame to frame.
void ReleaseRetired(CreateDialogState& dialog, const TextureMaker& textures) {
  for (ImTextureID texture : dialog.retired_textures) {
    if (textures.release) textures.release(static_cast<TextureId>(texture));
  }
  dialog.retired_textures.clear();
}

}  // namespace

// Releases at once, the current texture included, so no draw data still to be rendered may use
// them. The handle is reset afterwards, which makes a second call harmless.
void ReleaseDialogTextures(CreateDialogState& dialog, const TextureMaker& textures) {
  ReleaseRetired(dialog, textures);
  if (dialog.picture_texture && textures.release) {
    textures.release(static_cast<TextureId>(dialog.picture_texture));
  }
  dialog.picture_texture = ImTextureID{};
}

// The old texture goes to the retired list because this frame may already have drawn it. The new
// one is made after the move, from the pixels the dialog now owns. Without a create callback the
// picture is still held and can be saved, but the avatar shows the placeholder.
void SetHeldPicture(CreateDialogState& dialog, std::optional<Image> picture,
                    const TextureMaker& textures) {
  if (dialog.picture_texture) dialog.retired_textures.push_back(dialog.picture_texture);
  dialog.picture_texture = ImTextureID{};
  dialog.picture = std::move(picture);
  if (dialog.picture && textures.create) {
    dialog.picture_texture = static_cast<ImTextureID>(textures.create(
        dialog.picture->pixels.data(), dialog.picture->width, dialog.picture->height));
  }
}

// Starts the form over with avatar 0 and colour 0 and drops the picture, error and focus flags, so
// nothing of an earlier dialog shows up in the new one.
void OpenCreateDialog(ProfileState& state, CreateDialogState& dialog, std::string_view name,
                      const TextureMaker& textures) {
  OpenCreateProfile(state);
  dialog.form = CreateForm{DefaultProfileName(name, ""), 0, 0};
  SetHeldPicture(dialog, std::nullopt, textures);
  dialog.error.clear();
  dialog.refocus_name = false;
  dialog.choice_focused = false;
}

// A choice is taken only while the create dialog is open. If the file cannot be decoded, the error
// line is set and the picture and avatar held before stay as they were; a good picture is also
// selected at once.
void PollPictureChoice(const ProfileState& state, CreateDialogState& dialog,
                       const ProfileDialogContext& context) {
  if (state.profile_dialog != ProfileDialog::Create || !context.picture_choice) return;
  const std::optional<std::string> path = TakePictureChoice(*context.picture_choice);
  if (!path) return;
  std::optional<Image> picture = DecodeProfilePicture(*path);
  if (!picture) {
    dialog.error = std::string(context.profile.ui(322));
    return;
  }
  dialog.error.clear();
  SetHeldPicture(dialog, std::move(picture), context.textures);
  dialog.form.avatar = -1;
}

// Focus on a tile or swatch goes before the name: with a valid name it gives 11 there and 324
// elsewhere, and with a blank name 11 there and 0 elsewhere.
std::int32_t ProfileDialogConfirmEntry(const ProfileState& state, const CreateDialogState& dialog) {
  switch (state.profile_dialog) {
    case ProfileDialog::None:
      return 0;
    case ProfileDialog::Create:
      if (dialog.choice_focused) return 11;
      return CanCreateProfile(dialog.form) ? 324 : 0;
    case ProfileDialog::KeepChoice:
      return 11;
  }
  return 0;
}

void DrawProfileDialogs(ImVec2 window_size, ProfileState& state, CreateDialogState& dialog,
                        const ProfileDialogContext& context) {
  // Must come before the early return: closing the create dialog can retire a texture, and by the
  // next call no overlay may be open.
  ReleaseRetired(dialog, context.textures);
  PollPictureChoice(state, dialog, context);
  if (state.profile_dialog == ProfileDialog::None) return;
  // Called only for a newly opened overlay. The id must match the one given to BeginPopupModal,
  // which draws nothing for a popup that was not opened.
  if (!state.profile_dialog_shown) ImGui::OpenPopup("##profiles");
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->Pos);
  ImGui::SetNextWindowSize(window_size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  // ImGui's own dimming is made transparent; the rectangle filled first inside the popup darkens
  // the page instead, and the card is drawn over it.
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 0));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginPopupModal("##profiles", nullptr, kFlags)) {
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    ImGui::GetWindowDrawList()->AddRectFilled(
        origin, {origin.x + window_size.x, origin.y + window_size.y}, Rgb(0x0E0D0C, 209));
    if (state.profile_dialog == ProfileDialog::Create) {
      CreateProfileDialog(window_size, state, dialog, context);
    } else {
      KeepChoiceDialog(window_size, state, dialog, context);
    }
    state.profile_dialog_shown = true;
    // The overlay may have ended itself while it was drawn. CloseCurrentPopup works only between
    // begin and end of the popup, and the cleared flag lets the next opening call OpenPopup again.
    if (state.profile_dialog == ProfileDialog::None) {
      state.profile_dialog_shown = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  // Outside the if, because the one colour and three style variables are pushed whether or not the
  // popup is drawn.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// The position is in screen pixels while the size is scaled here, so callers must not scale it.
// The picture is inset so that the profile colour shows as a rim of 2 units below size 48, 3 below
// 96 and 4 from there on. Size 72 at scale 1.5 gives a disc of 108 pixels, an inset of 4.5 and a
// picture 99 pixels wide.
void DrawAvatar(ImVec2 position, float size, std::string_view avatar, ImTextureID photo,
                std::int32_t color) {
  const float s = ui::Scale();
  const float pixels = size * s;
  const float inset = (size < 48 ? 2.0f : size < 96 ? 3.0f : 4.0f) * s;
  const ImVec2 centre{std::round(position.x + pixels / 2), std::round(position.y + pixels / 2)};
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, pixels / 2, Rgb(ProfileColor(color)), 64);
  const ImRect square({position.x + inset, position.y + inset},
                      {position.x + pixels - inset, position.y + pixels - inset});
  if (avatar == "photo") {
    if (photo) {
      ui::DrawTexture(photo, square, true);
    } else {
      ui::DrawSvg("photo", kPhotoPlaceholderSvg, 100, square, true);
    }
    return;
  }
  // The index is found in kBuiltInAvatarNames but used in kBuiltInAvatars, so both tables must
  // keep the same order. An unknown name gives 0.
  const std::int32_t index = AvatarIndex(avatar);
  const BuiltInAvatar& builtin = kBuiltInAvatars[static_cast<std::size_t>(std::max(index, 0))];
  ui::DrawSvg(builtin.name, builtin.svg, 100, square, true);
}

}  // namespace launcher
