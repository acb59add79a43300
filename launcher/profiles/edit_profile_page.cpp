/*
 * Draws the form anew each frame from EditPageState and writes clicks and typing straight back
 * into it. An opener fills the form and asks for page 11; from then on an empty profile_id in the
 * form stands for a new profile, and any other value ties the page to the store's current one. A
 * frame releases retired textures, checks the form against the store, takes a chosen picture, then
 * draws the preview, the fields and the buttons. Save and Delete act last, through the profile
 * flow functions, whose outcome either changes the page or becomes the message line.
 */
#include "launcher/profiles/edit_profile_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/profiles/achievements_page.h"
#include "launcher/profiles/profile_dialogs.h"

namespace launcher {

namespace {

namespace ui = launcher::ui;

constexpr std::uint32_t kBright = Rgb(0xEFEDEA);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);
constexpr std::uint32_t kMid = Rgb(0xD0CBC5);
constexpr std::uint32_t kDark = Rgb(0x1A0B02);
constexpr std::uint32_t kAccent = Rgb(0xF26A1B);
constexpr std::uint32_t kHoverRing = Rgb(0xFFFFFF, 0x2E);

constexpr ui::TextStyle kPreviewLabel{3, 12, 0.14f}, kPreviewName{6, 34, 0},
    kPreviewMotto{0, 15, 0}, kLevelChip{3, 13, 0.06f}, kCaption{0, 13, 0}, kFormTitle{6, 44, 0},
    kFieldLabel{3, 14, 0}, kCounter{0, 13, 0}, kTileCaption{3, 11, 0}, kNameHint{0, 14, 0},
    kMessage{1, 13, 0};

float S(float length) { return ui::Scaled(length); }

void DrawCard(const ImRect& card) {
  ui::FillRect(card, Rgb(0x14110F, 0xED), 14);
  ui::StrokeRect(card, Rgb(0xFFFFFF, 0x14), 14, 1);
}

// The texture may already be in this frame's draw list, so it is queued here and released when the
// next frame begins. With no texture held, nothing is queued.
void Retire(EditPageState& edit) {
  if (edit.picture_texture) edit.retired_textures.push_back(edit.picture_texture);
  edit.picture_texture = ImTextureID{};
}

// Clears what an earlier visit left behind, including a half-confirmed delete. message_is_error
// can keep its value because it is read only while there is a message.
void ResetPicture(EditPageState& edit) {
  edit.picture.reset();
  Retire(edit);
  edit.form.delete_armed = false;
  edit.message.clear();
}

// Without a form nothing happens at all: the state and the page both stay as they were. The return
// page has to be set before the page changes, while context.current_page still names the page the
// user came from.
void Open(std::optional<EditForm> form, EditPageState& edit, const EditPageContext& context) {
  if (!form) return;
  edit.return_page = context.current_page == 9 ? 9 : 8;
  edit.form = std::move(*form);
  ResetPicture(edit);
  if (context.go_to_page) context.go_to_page(11);
}

// Without a current profile there is nothing for page 8 to return to, so page 0 is the way out.
void LeaveTo(const ProfileState& state, const EditPageContext& context) {
  if (context.go_to_page) context.go_to_page(state.store.CurrentProfile() ? 8 : 0);
}

// A labelled field with its counter, as the form draws both of its fields.
void FieldRow(float x, float y, float width, std::string_view label, const char* id,
              std::string* value, std::size_t limit, std::string_view hint) {
  ui::DrawText(kFieldLabel, {x, y}, kBright, label);
  char counter[16];
  std::snprintf(counter, sizeof counter, "%zu / %zu", profile_store::Utf8Length(*value), limit);
  // Aligned to the right edge by subtracting its own width, so a longer counter grows to the left.
  ui::DrawText(kCounter, {x + width - ui::MeasureText(kCounter, counter).x, y}, kDim, counter,
               ui::LineHeight(kFieldLabel));
  const float top = y + ui::LineHeight(kFieldLabel) + S(8);
  // A string_view need not end in a terminator, and the field takes the hint as a C string, so it
  // gets a terminated copy.
  const std::string hint_text(hint);
  ui::TextField(id, ImRect({x, top}, {x + width, top + S(48)}), value, limit, hint_text.c_str());
}

}  // namespace

void OpenEditProfilePage(const ProfileState& state, EditPageState& edit,
                         const EditPageContext& context) {
  Open(OpenEditProfile(state), edit, context);
}

void OpenNewProfilePage(const ProfileState& state, EditPageState& edit,
                        const EditPageContext& context) {
  Open(OpenNewProfile(state), edit, context);
}

void DrawEditProfilePage(const ImRect& rect, ProfileState& state, EditPageState& edit,
                         const EditPageContext& context) {
  // This must come before any drawing and before the first early return, since the handles queued
  // here belong to earlier frames.
  for (ImTextureID texture : edit.retired_textures) {
    if (context.textures.release) context.textures.release(static_cast<TextureId>(texture));
  }
  edit.retired_textures.clear();
  if (context.avatars) context.avatars->ReleaseRetired(context.textures);
  const UiText& text = context.profile.ui;

  // 1. The page follows the store's current profile and leaves a newer store.
  profile_store::Profile* profile = nullptr;
  if (!edit.form.profile_id.empty()) {
    profile = state.store.FindProfile(state.store.current);
    if (!profile || state.store.newer_schema) return LeaveTo(state, context);
    // Another profile became current while the page was open. Its form replaces the old one
    // together with unsaved edits, and nothing is drawn in this frame. Passing 11 as the current
    // page makes 8 the return page.
    if (profile->id != edit.form.profile_id) {
      EditPageContext reopen = context;
      reopen.current_page = 11;
      return OpenEditProfilePage(state, edit, reopen);
    }
  } else if (state.store.newer_schema) {
    return LeaveTo(state, context);
  }

  // 2. A picture chosen in the file dialog (the create dialog takes it while it is open).
  if (state.profile_dialog != ProfileDialog::Create && context.picture_choice) {
    // Taking the path empties the slot, so each choice is decoded once. A file that cannot be
    // decoded leaves the previous picture and avatar untouched and only sets the message.
    if (const std::optional<std::string> path = TakePictureChoice(*context.picture_choice)) {
      if (std::optional<Image> picture = DecodeProfilePicture(*path)) {
        Retire(edit);
        edit.picture = std::move(picture);
        if (context.textures.create) {
          edit.picture_texture = static_cast<ImTextureID>(context.textures.create(
              edit.picture->pixels.data(), edit.picture->width, edit.picture->height));
        }
        // -1 means the photo, so a newly chosen picture is selected at once without another press
        // on its tile.
        edit.form.avatar = -1;
        edit.message.clear();
      } else {
        edit.message = std::string(text(322));
        edit.message_is_error = true;
      }
    }
  }

  // 3. and 4. The photo of this frame, the preview's avatar and the trimmed name.
  ImTextureID photo = edit.picture_texture;
  // A picture chosen on this page wins over the saved one. A new profile has no saved photo, so
  // `photo` stays null until a picture is chosen.
  if (!photo && profile && context.avatars) {
    photo = static_cast<ImTextureID>(context.avatars->Load(*profile, context.textures));
  }
  const std::string_view avatar_name = AvatarName(edit.form.avatar);
  // The trimmed name feeds the preview and decides whether Save is enabled; the form keeps the
  // text exactly as typed, so spaces don't vanish under the cursor.
  const std::string name = profile_store::Trim(edit.form.name);

  // 5. and 6. The preview card.
  const ImRect preview({rect.Min.x + S(40), rect.Min.y + S(24)},
                       {rect.Min.x + S(40 + 380), rect.Max.y - S(20)});
  const ImRect form_card({preview.Max.x + S(24), preview.Min.y},
                         {rect.Max.x - S(40), preview.Max.y});
  DrawCard(preview);
  DrawCard(form_card);
  const float cx = (preview.Min.x + preview.Max.x) / 2;
  const float limit = preview.GetWidth() - S(40);
  ui::DrawText(kPreviewLabel, {preview.Min.x + S(28), preview.Min.y + S(28)}, kAccent,
               ui::ToUpperUtf8(text(499)));
  DrawAvatar({cx - S(90), preview.Min.y + S(74)}, 180, avatar_name, photo, edit.form.color);
  const auto centred = [&](const ui::TextStyle& style, float top, std::uint32_t colour,
                           const std::string& line) {
    // The line is shortened first and the shortened text is measured, otherwise a cut line would
    // sit off centre. The card is 380 units wide, which leaves 340 for text.
    const std::string fitted = ui::Ellipsize(style, line, limit);
    ui::DrawText(style, {cx - ui::MeasureText(style, fitted).x / 2, top}, colour, fitted);
  };
  // The avatar starts 74 units down and is 180 high; with a gap of 22 the name begins at 276. A
  // change to the avatar's size or position has to be repeated here.
  const float name_top = preview.Min.y + S(74 + 180 + 22);
  centred(kPreviewName, name_top, name.empty() ? kDim : kBright,
          ui::ToUpperUtf8(name.empty() ? text(500) : std::string_view(name)));
  const float motto_top = name_top + ui::LineHeight(kPreviewName) - S(4);
  // An existing profile with an empty motto shows an empty line; the sample motto appears only for
  // a new profile.
  centred(kPreviewMotto, motto_top, kMid,
          !edit.form.motto.empty() || profile ? edit.form.motto : std::string(text(501)));
  // Without a profile or its game totals the level is 1, the same as for a gamerscore of 0 (0 /
  // 100 + 1).
  const std::int32_t level =
      profile && context.games ? ProfileLevel(context.games->Totals().gamerscore) : 1;
  const std::string chip_text = ui::ToUpperUtf8(FormatText(text(334), {level}, 47));
  const float chip_top = motto_top + ui::LineHeight(kPreviewMotto) + S(14);
  const float chip_width = ui::MeasureText(kLevelChip, chip_text).x + S(20);
  const ImRect chip({cx - chip_width / 2, chip_top},
                    {cx + chip_width / 2, chip_top + ui::LineHeight(kLevelChip) + S(8)});
  ui::FillRect(chip, kAccent, 4);
  ui::DrawText(kLevelChip, {chip.Min.x + S(10), chip.Min.y}, kDark, chip_text, chip.GetHeight());
  const std::string_view caption = text(357);
  ui::DrawText(kCaption,
               {cx - ui::MeasureText(kCaption, caption).x / 2,
                preview.Max.y - S(28) - ui::LineHeight(kCaption)},
               kDim, caption);

  // 7. The form.
  const float x = form_card.Min.x + S(32);
  const float width = form_card.GetWidth() - S(64);
  const float column = (width - S(20)) / 2;
  float y = form_card.Min.y + S(28);
  ui::DrawText(kFormTitle, {x, y}, kBright, ui::ToUpperUtf8(profile ? text(344) : text(483)),
               S(44));
  y += S(44 + 20);
  FieldRow(x, y, column, text(318), "##edit_name", &edit.form.name, 15, text(319));
  FieldRow(x + column + S(20), y, column, text(502), "##edit_motto", &edit.form.motto, 40,
           text(503));
  // Repeats the height of FieldRow: a gap of 8 under the label, the 48-unit field, then 24 units
  // of space. The two must change together.
  y += ui::LineHeight(kFieldLabel) + S(8 + 48 + 24);
  ui::DrawText(kFieldLabel, {x, y}, kBright, text(320));
  y += ui::LineHeight(kFieldLabel) + S(12);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Indexes 0 to 4 are the built-in avatars and match the values of form.avatar; index 5 is the
  // photo tile, which the form stores as -1.
  for (std::size_t i = 0; i < 6; ++i) {
    const float tx = x + static_cast<float>(i) * S(88 + 12);
    const ImRect tile({tx, y}, {tx + S(88), y + S(88)});
    const ImVec2 centre = tile.GetCenter();
    char id[32];
    std::snprintf(id, sizeof id, "##edit_avatar%zu", i);
    const ui::ItemState item = ui::Interact(id, tile, true);
    const bool chosen = (i < 5 && edit.form.avatar == static_cast<std::int32_t>(i)) ||
                        (i == 5 && edit.form.avatar == -1);
    if (chosen || item.hovered) {
      // A stroke of 3 around radius 42.5 covers 41 to 44 units, so the ring ends exactly at the
      // edge of the 88-unit tile.
      draw->AddCircle(centre, S(44 - 1.5f), chosen ? kAccent : kHoverRing, 64, S(3));
    }
    ImRect inner = tile;
    inner.Expand(-S(8));
    if (i < 5) {
      ui::DrawSvg(kBuiltInAvatars[i].name, kBuiltInAvatars[i].svg, 100, inner, true);
    } else if (photo) {
      ui::DrawTexture(photo, inner, true);
    } else {
      draw->AddCircleFilled(centre, S(44 - 1), Rgb(0xFFFFFF, 0x0A), 64);
      ImRect dashed = tile;
      dashed.Expand(-S(1));
      ui::DrawDashedRect(dashed, Rgb(0xFFFFFF, 0x40), 44, 4, 3);
      ui::DrawIcon(32, {centre.x - S(9), centre.y - S(18)}, 18, kMid, 2);
      const std::string label = ui::Ellipsize(kTileCaption, text(321), S(88 - 10));
      ui::DrawText(kTileCaption,
                   {centre.x - ui::MeasureText(kTileCaption, label).x / 2, centre.y + S(4)}, kMid,
                   label);
    }
    if (item.focused) ui::DrawFocusRing(tile, 44);
    if (item.pressed) {
      if (i < 5) {
        // The chosen picture is kept when a built-in avatar is selected, so the photo tile can
        // bring it back without the dialog.
        edit.form.avatar = static_cast<std::int32_t>(i);
      } else if (photo && edit.form.avatar != -1) {
        edit.form.avatar = -1;
      } else {
        StartPictureChoice(context.window, context.picture_choice);
      }
    }
  }
  y += S(88 + 24);
  ui::DrawText(kFieldLabel, {x, y}, kBright, text(504));
  y += ui::LineHeight(kFieldLabel) + S(12);
  for (std::size_t i = 0; i < 6; ++i) {
    const float sx = x + static_cast<float>(i) * S(48 + 8);
    const ImRect swatch({sx, y}, {sx + S(48), y + S(48)});
    const ImVec2 centre = swatch.GetCenter();
    char id[32];
    std::snprintf(id, sizeof id, "##edit_color%zu", i);
    const ui::ItemState item = ui::Interact(id, swatch, true);
    // The disc has radius 20 and the ring below covers 21 to 24, which leaves a one-unit gap
    // between colour and ring.
    draw->AddCircleFilled(centre, S(24 - 4), Rgb(kProfileColors[i]), 48);
    const bool chosen = edit.form.color == static_cast<std::int32_t>(i);
    if (chosen || item.hovered) {
      draw->AddCircle(centre, S(24 - 1.5f), chosen ? kBright : kHoverRing, 48, S(3));
    }
    if (item.focused) ui::DrawFocusRing(swatch, 24);
    if (item.pressed) edit.form.color = static_cast<std::int32_t>(i);
  }

  // 8. The buttons and the message line.
  const float buttons = form_card.Max.y - S(28 + 56);
  ui::GlyphButtonStyle save_style{0, 'A', {6, 20, 0.05f}, 56, 28, 10, 26, 12};
  ui::GlyphButtonStyle cancel_style{1, 0, {2, 16, 0}, 56, 22, 10, 24, 10};
  ui::GlyphButtonStyle delete_style{2, 0, {2, 15, 0}, 44, 18, 8, 24, 10};
  const std::string save_label = ui::ToUpperUtf8(profile ? text(505) : text(483));
  // The press is only remembered here; saving waits until the rest of the page has been drawn.
  const bool save =
      ui::GlyphButton("##save_profile", {x, buttons}, save_style, save_label, !name.empty())
          .pressed;
  // `bx` is the running left edge of the row: the hint, when shown, pushes Cancel to the right.
  float bx = x + ui::GlyphButtonWidth(save_style, save_label) + S(14);
  if (name.empty()) {
    const std::string_view hint = text(506);
    ui::DrawText(kNameHint, {bx, buttons}, kDim, hint, S(56));
    bx += ui::MeasureText(kNameHint, hint).x + S(14);
  }
  if (ui::GlyphButton("##cancel_profile", {bx, buttons}, cancel_style, text(235)).pressed) {
    // Leaves without touching the store. The edits stay in the form until an opener overwrites it.
    if (context.go_to_page) context.go_to_page(edit.return_page);
    return;
  }
  // A copy, so that the hint for a disabled Delete can replace the line while the mouse is over
  // it, and the real message returns afterwards.
  std::string line = edit.message;
  bool line_is_error = edit.message_is_error;
  bool delete_pressed = false;
  if (profile) {
    const std::string_view label = edit.form.delete_armed ? text(359) : text(358);
    const float delete_width = ui::GlyphButtonWidth(delete_style, label);
    // Delete is 44 units high beside buttons of 56, so 6 units down centres it in the row.
    const ImVec2 at{x + width - delete_width, buttons + S(6)};
    // The last remaining profile cannot be deleted.
    const bool can_delete = state.store.profiles.size() >= 2;
    delete_pressed =
        ui::GlyphButton("##delete_profile", at, delete_style, label, can_delete).pressed;
    if (!can_delete && ImGui::IsMouseHoveringRect(at, {at.x + delete_width, at.y + S(44)})) {
      line = std::string(text(360));
      line_is_error = true;
    }
  }
  if (!line.empty()) {
    ui::DrawText(kMessage, {x, buttons - S(12) - ui::LineHeight(kMessage)},
                 line_is_error ? Rgb(0xF07B6B) : Rgb(0x5BC489),
                 ui::Ellipsize(kMessage, line, width));
  }

  if (save) {
    // The callback is filled only when the photo is selected and a new picture was chosen here;
    // otherwise it is empty and there is no new file to write. It captures locals by reference, so
    // it must not outlive this call. The cached texture is dropped even when writing fails, so the
    // next Load reads whatever the file then holds.
    const SavePicture save_picture = edit.form.avatar == -1 && edit.picture
                                         ? SavePicture([&](const std::filesystem::path& file) {
                                             const bool saved = SavePng(file, *edit.picture);
                                             if (profile && context.avatars)
                                               context.avatars->Drop(profile->id);
                                             return saved;
                                           })
                                         : SavePicture();
    if (profile) {
      const EditOutcome outcome =
          SaveEditedProfile(state, edit.form, save_picture, photo != ImTextureID{}, text);
      if (outcome.done) {
        // The pixels are no longer needed after a successful save. The texture stays, as this
        // frame may have drawn it, and is retired by the next opening.
        edit.picture.reset();
        if (context.go_to_page) context.go_to_page(edit.return_page);
      } else {
        edit.message = outcome.message;
        edit.message_is_error = true;
      }
    } else {
      const EditOutcome outcome = SaveNewProfile(state, edit.form, save_picture, context.profile);
      if (outcome.done) {
        // The profiles page then opens with the card of the store's current profile selected.
        if (context.selected_profile_id) *context.selected_profile_id = state.store.current;
        if (context.go_to_page) context.go_to_page(8);
      } else {
        edit.message = outcome.message;
        edit.message_is_error = true;
      }
    }
    return;
  }
  if (delete_pressed && context.recycle_bin) {
    // Only the confirming press drops the cached photo, and it does so before the call, while the
    // form still carries the id of the profile.
    if (edit.form.delete_armed && context.avatars) {
      context.avatars->Drop(edit.form.profile_id);
    }
    const EditOutcome outcome =
        PressDeleteProfile(state, edit.form, *context.recycle_bin, context.profile);
    if (outcome.done) {
      if (context.go_to_page) context.go_to_page(8);
    } else if (!outcome.message.empty()) {
      edit.message = outcome.message;
      edit.message_is_error = true;
    }
  }
}

}  // namespace launcher
