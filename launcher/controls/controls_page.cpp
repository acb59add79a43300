/*
 * Builds the controls page anew each frame: a column of device chips, the panel of the shown
 * device and a help card with the reset button. The connected gamepads are listed first, and
 * DecideShownDevice turns them and the stored selection into one shown device that holds for the
 * whole frame, so a chip pressed now changes the page in the next one. The panels fill
 * `panel_rows` and `panel_first_item` while drawing, and focus moves between chips and panel rely
 * on both being complete. Reset comes last and edits the options after everything is drawn.
 */
#include "launcher/controls/controls_page.h"

#include <array>

#include <SDL3/SDL.h>

#include "launcher/app/text_format.h"
#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "launcher/controls/control_widgets.h"
#include "launcher/controls/controls.h"
#include "launcher/controls/device_keys.h"
#include "launcher/controls/mapping.h"
#include "launcher/controls/text_rules.h"
#include "launcher/options/options.h"

namespace launcher {

std::vector<ConnectedGamepad> ListConnectedGamepads() {
  std::vector<ConnectedGamepad> list;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  // SDL returns null on failure, which counts as no gamepads. A returned array belongs to the
  // caller and is freed below, after its values have been copied.
  if (!ids) return list;
  for (int i = 0; i < count; ++i) {
    ConnectedGamepad g;
    g.id = ids[i];
    // SDL may have no name for a device; the name then stays empty and DeviceTitle falls back to
    // the model.
    if (const char* name = SDL_GetGamepadNameForID(ids[i])) g.name = name;
    g.gamepad_type = SDL_GetGamepadTypeForID(ids[i]);
    g.joystick_type = SDL_GetJoystickTypeForID(ids[i]);
    list.push_back(std::move(g));
  }
  SDL_free(ids);
  return list;
}

std::string_view GamepadModelName(int gamepad_type) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "Xbox 360",      "Xbox One / Series", "PlayStation 3",
      "PlayStation 4", "PlayStation 5",     "Nintendo Switch Pro",
      "Joy-Con",       "Joy-Con",           "Joy-Con"};
  // The table starts at SDL's gamepad type 2, so type 6 reads entry 4, "PlayStation 5". Unknown,
  // standard and later types give an empty name.
  if (gamepad_type < 2 || gamepad_type > 10) return {};
  return kNames[static_cast<size_t>(gamepad_type - 2)];
}

std::string DeviceTitle(const ConnectedGamepad& gamepad, std::string_view controller_text) {
  if (!gamepad.name.empty()) return gamepad.name;
  if (const std::string_view model = GamepadModelName(gamepad.gamepad_type); !model.empty()) {
    return std::string(model);
  }
  return std::string(controller_text);
}

// The result points into `gamepads`, so it is valid only as long as that list lives unchanged. The
// selection is not modified: a fallback choice is made again in each frame.
ShownDevice DecideShownDevice(const ControlsSelection& selection,
                              std::span<const ConnectedGamepad> gamepads) {
  if (selection.microphone_selected) return {ShownKind::kMicrophone, nullptr};
  // Without gamepads the keyboard is shown even if a gamepad was selected before.
  if (gamepads.empty() || selection.keyboard_selected) return {ShownKind::kKeyboard, nullptr};
  for (const ConnectedGamepad& g : gamepads) {
    if (g.id == selection.selected_device) return {ShownKind::kGamepad, &g};
  }
  // The outer loop runs over the types, so a guitar wins over a drum kit listed before it. With
  // neither, the first gamepad is shown.
  for (int type : {kJoystickGuitar, kJoystickDrumKit}) {
    for (const ConnectedGamepad& g : gamepads) {
      if (g.joystick_type == type) return {ShownKind::kGamepad, &g};
    }
  }
  return {ShownKind::kGamepad, &gamepads.front()};
}

void ResetMicrophones(Options& options) {
  // A default-built Options supplies the values, so the defaults are kept in one place.
  const Options fresh;
  options.usb_microphones = fresh.usb_microphones;
  options.usb_microphone_channels = fresh.usb_microphone_channels;
  options.usb_microphone_gains = fresh.usb_microphone_gains;
}

void ResetGamepad(Options& options, std::string_view key, int gamepad_type) {
  std::string list;
  // The new list is built in a separate string because the old one is still being read; `list` is
  // cleared before it is used again for the tilt entries.
  SetListEntry(list, options.gamepad_whammy_calibration, key, "");
  options.gamepad_whammy_calibration = list;
  list.clear();
  SetListEntry(list, options.gamepad_tilt_calibration, key, "");
  options.gamepad_tilt_calibration = list;

  // The controller's own entries become the differences between the "*" entries alone and the
  // type's entries, so its masks end as the defaults with only the "*" entries applied.
  const std::string type_name = GamepadTypeName(gamepad_type);
  // `gamepad_remap`, shared by controllers of a type, is only read here. What is written back is
  // the per-controller list.
  RemapMasks reference{};
  TypeRemapMasks(reference, options.gamepad_remap, type_name, true);
  RemapMasks masks{};
  TypeRemapMasks(masks, options.gamepad_remap, type_name, false);
  std::string remap;
  BuildDeviceRemap(remap, options.gamepad_device_remap, key, masks, reference);
  options.gamepad_device_remap = remap;
}

// --- The page --------------------------------------------------------------------------------

namespace {

constexpr ui::TextStyle kTitleStyle{6, 40, 0};
constexpr ui::TextStyle kCaptionStyle{3, 12, 0.12f};
constexpr ui::TextStyle kChipTitleStyle{3, 15, 0};
constexpr ui::TextStyle kSmallStyle{0, 13, 0};
constexpr ui::TextStyle kPanelTitleStyle{6, 24, 0};
constexpr ui::TextStyle kTagStyle{3, 10, 0.08f};
constexpr ui::TextStyle kHeadlineStyle{6, 26, 0};
constexpr ui::TextStyle kBodyStyle{0, 15, 0};
constexpr ui::TextStyle kBulletStyle{0, 14, 0};
constexpr std::uint32_t kCardFill = Rgb(0x14110F, 0xED);
constexpr std::uint32_t kDim = Rgb(0xB2ACA6);

float S(float length) { return length * ui::Scale(); }

// Compares with the stored selection, not with the device shown by fallback. The microphone flag
// outranks the keyboard flag, as it does in DecideShownDevice.
bool SameChoice(const ControlsSelection& s, ShownKind kind, std::uint32_t gamepad) {
  switch (kind) {
    case ShownKind::kMicrophone:
      return s.microphone_selected;
    case ShownKind::kKeyboard:
      return s.keyboard_selected && !s.microphone_selected;
    default:
      return !s.keyboard_selected && !s.microphone_selected && s.selected_device == gamepad;
  }
}

void Choose(ControlsSelection& s, ShownKind kind, std::uint32_t gamepad) {
  s.microphone_selected = kind == ShownKind::kMicrophone;
  s.keyboard_selected = kind == ShownKind::kKeyboard;
  // Choosing the keyboard or microphone leaves the last gamepad id in place.
  if (kind == ShownKind::kGamepad) s.selected_device = gamepad;
}

// The help card's texts for the shown device.
struct HelpCard {
  int header;
  int headline;
  int body;
  std::vector<int> bullets;  // UI strings; -1 stands for extra text 10
  std::uint32_t colour;
};

}  // namespace

void Controls::ControlsPage(const ImRect& page) {
  ImGuiContext& g = *GImGui;
  ControlsSelection& sel = selection;

  // 1. Start of the frame.
  const std::vector<ConnectedGamepad> gamepads = ListConnectedGamepads();
  // `shown` and the chips below point into `gamepads`, so that list must stay unchanged until the
  // function returns.
  const ShownDevice shown = DecideShownDevice(sel, gamepads);
  // A button assignment belongs to the gamepad type it was started on, so it ends when the shown
  // type changes. The new type is remembered so this runs once per change.
  if (shown.gamepad_type() != sel.shown_gamepad_type) {
    if (capture.assign_function >= 0) StopAssigning();
    sel.shown_gamepad_type = shown.gamepad_type();
  }
  bool focus_into_panel = false;
  // The request waits until no item is active, so the press that caused it has finished. It is
  // then used up, and the focus itself moves only after the panel has been drawn.
  if (sel.focus_panel_pending && g.ActiveId == 0) {
    sel.focus_panel_pending = false;
    focus_into_panel = true;
  }
  panel_first_item = 0;
  panel_rows.clear();

  // 2. Layout.
  const float top = page.Min.y + S(24);
  const float bottom = page.Max.y - S(20);
  const float x0 = page.Min.x + S(40);
  const float x1 = page.Max.x - S(40);
  // At scale 1 a page from 0 to 1280 gives chips from 40 to 320, the panel from 340 to 920 and the
  // card from 940 to 1240, with gaps of 20.
  const ImRect panel(x0 + S(300), top, x1 - S(320), bottom);
  const ImRect card(x1 - S(300), top, x1, bottom);

  // 3. Devices column.
  ui::DrawText(kTitleStyle, ImVec2(x0, top), kControlsText, ui::ToUpperUtf8(Ui(2)), S(40));
  const float caption_top = top + S(62);
  ui::DrawText(kCaptionStyle, ImVec2(x0, caption_top), kDim, ui::ToUpperUtf8(Ui(433)));
  float chip_top = caption_top + ui::LineHeight(kCaptionStyle) + S(10);

  struct DeviceChip {
    ShownKind kind;
    const ConnectedGamepad* gamepad;
  };
  std::vector<DeviceChip> chips;
  for (const ConnectedGamepad& pad : gamepads) chips.push_back({ShownKind::kGamepad, &pad});
  chips.push_back({ShownKind::kKeyboard, nullptr});
  chips.push_back({ShownKind::kMicrophone, nullptr});

  std::vector<NavigationRow> chip_rows;
  ImGuiID chosen_item = 0;
  std::vector<std::pair<ImGuiID, DeviceChip>> chip_items;
  for (const DeviceChip& chip : chips) {
    // With no gamepads a dashed box with a text takes their place above the keyboard chip. It is
    // only drawn: it takes no input and no navigation row.
    if (chip.kind == ShownKind::kKeyboard && gamepads.empty()) {
      const ImRect placeholder(x0, chip_top, x0 + S(280), chip_top + S(66));
      ui::DrawDashedRect(placeholder, Rgb(0xFFFFFF, 0x2E), 10, 4, 3);
      const std::string_view text = Ui(471);
      const float w = ui::MeasureText(kSmallStyle, text).x;
      ui::DrawText(kSmallStyle, ImVec2(placeholder.GetCenter().x - w / 2, placeholder.Min.y),
                   Rgb(0x9C968F), text, placeholder.GetHeight());
      chip_top += S(66) + S(10);
    }
    const ImRect rect(x0, chip_top, x0 + S(280), chip_top + S(66));
    chip_top += S(66) + S(10);
    const std::uint32_t pad_id = chip.gamepad ? chip.gamepad->id : 0;
    // Judged by the shown device, so one picked by fallback is highlighted too. Comparing pointers
    // works because both point into the same list.
    const bool chosen = chip.kind == shown.kind &&
                        (chip.kind != ShownKind::kGamepad || chip.gamepad == shown.gamepad);
    // The id follows the joystick, not the row, so keyboard focus stays on the same device when
    // the list changes. The two fixed chips use -1 and -2 to keep apart from joystick ids.
    ImGui::PushID(chip.kind == ShownKind::kGamepad    ? static_cast<int>(pad_id)
                  : chip.kind == ShownKind::kKeyboard ? -1
                                                      : -2);
    const ui::ItemState state = ui::Interact("##device", rect, true);
    // Must be read before another item is submitted, as ImGui reports the last one.
    const ImGuiID item = ImGui::GetItemID();
    ImGui::PopID();
    chip_rows.emplace_back(item, item);
    chip_items.emplace_back(item, chip);
    if (chosen) chosen_item = item;
    if (state.pressed) {
      // Pressing the chip already shown leaves a running capture alone; only a change of device
      // ends it.
      if (!chosen) {
        StopAssigning();
        Choose(sel, chip.kind, pad_id);
      }
      // A press by keyboard or gamepad also sends the focus into the panel, while a mouse click
      // does not.
      sel.focus_panel_pending = ui::MouseNotPressed();
    }

    // Look.
    std::uint32_t fill = chosen ? ui::ScaleAlpha(kControlsAccent, 0.14f) : kCardFill;
    if (state.hovered) fill = ui::Lighten(fill);
    ui::FillRect(rect, fill, 10);
    ui::StrokeRect(rect, Rgb(0xFFFFFF, 0x14), 10, 1);
    if (chosen) {
      ImRect grown = rect;
      grown.Expand(S(3.5f));
      // The outline lies 3.5 outside the chip, so its rounding is 10 + 3.5 to keep the corners
      // parallel.
      ui::StrokeRect(grown, kControlsAccent, 13.5f, 3);
    }
    if (state.focused) ui::DrawFocusRing(rect, 10);

    int icon = 3;
    std::uint32_t icon_colour = Rgb(0xD0CBC5), box_colour = Rgb(0x22201D);
    std::uint32_t status = Rgb(0x5BC489);
    std::string title, subtitle;
    // The optional text replaces the standard one when it is present.
    const std::string_view vocals = Extra(12).empty() ? Ui(525) : Extra(12);
    if (chip.kind == ShownKind::kGamepad) {
      const ConnectedGamepad& pad = *chip.gamepad;
      title = DeviceTitle(pad, Ui(200));
      const std::string_view model = GamepadModelName(pad.gamepad_type);
      const std::string model_part = model.empty() ? "" : " \u00B7 " + std::string(model);
      if (pad.joystick_type == kJoystickGuitar) {
        icon = 30, icon_colour = Rgb(0x5BC489), box_colour = Rgb(0x1B3A2A);
        subtitle = std::string(Ui(442)) + model_part;
      } else if (pad.joystick_type == kJoystickDrumKit) {
        icon = 31, icon_colour = Rgb(0xF07B6B), box_colour = Rgb(0x3A1F1C);
        subtitle = std::string(Ui(445)) + model_part;
      } else {
        subtitle = std::string(Ui(448)) + model_part;
        // 1 is SDL's plain gamepad type, so instruments and other joystick kinds do not get the
        // singer note here.
        if (pad.joystick_type == 1 && IsSinger(DeviceKey(pad.id))) {
          subtitle += " \u00B7 " + std::string(vocals);
        }
      }
    } else if (chip.kind == ShownKind::kKeyboard) {
      icon = 23;
      title = std::string(Ui(376));
      if (options().mnk_mode) {
        subtitle = std::string(Ui(434));
        if (IsSinger(kKeyboardKey)) subtitle += " \u00B7 " + std::string(vocals);
      } else {
        subtitle = std::string(Ui(435));
        status = Rgb(0x8A847D);
      }
    } else {
      icon = 43;
      title = std::string(Ui(510));
      std::uint32_t colour = 0;
      subtitle = MicrophoneSummary(&colour);
      // The summary's colour has no alpha yet; Rgb makes it a drawable one.
      status = Rgb(colour);
    }
    const float middle = rect.GetCenter().y;
    const ImRect box(rect.Min.x + S(14), middle - S(20), rect.Min.x + S(54), middle + S(20));
    ui::FillRect(box, box_colour, 8);
    ui::DrawIcon(icon, ImVec2(box.Min.x + S(8), box.Min.y + S(8)), 24, icon_colour, 1.6f);
    const float tx = box.Max.x + S(12);
    // At scale 1 the text starts 66 from the chip's left edge, so the title may be 280 - 14 - 66 =
    // 200 wide. The subtitle gets 14 less for the status dot.
    const float limit = rect.Max.x - S(14) - tx;
    const float title_h = ui::LineHeight(kChipTitleStyle);
    const float small_h = ui::LineHeight(kSmallStyle);
    const float title_top = middle - (title_h + S(2) + small_h) / 2;
    ui::DrawText(kChipTitleStyle, ImVec2(tx, title_top), kControlsText,
                 ui::Ellipsize(kChipTitleStyle, title, limit));
    const float status_top = title_top + title_h + S(2);
    // A square of 8 with rounding 4 comes out as a round dot.
    ui::FillRect(
        ImRect(tx, status_top + small_h / 2 - S(4), tx + S(8), status_top + small_h / 2 + S(4)),
        status, 4);
    ui::DrawText(kSmallStyle, ImVec2(tx + S(14), status_top), kDim,
                 ui::Ellipsize(kSmallStyle, subtitle, limit - S(14)));
  }
  if (host_.page_focus_item) *host_.page_focus_item = chosen_item;
  // Called after the loop, when the rows hold the ids of all chips.
  if (host_.navigate_rows) host_.navigate_rows(chip_rows);
  // Right on a focused chip selects its device and asks for focus in the panel. ImGui's own move
  // is cancelled, or it would also look for a neighbour to the right.
  if (g.NavMoveSubmitted && g.NavMoveDir == ImGuiDir_Right) {
    for (const auto& [item, chip] : chip_items) {
      if (item != g.NavId) continue;
      const std::uint32_t pad_id = chip.gamepad ? chip.gamepad->id : 0;
      // A device shown only by fallback is not the stored choice, so Right on its chip stores it
      // and also ends a running capture.
      if (!SameChoice(sel, chip.kind, pad_id)) {
        StopAssigning();
        Choose(sel, chip.kind, pad_id);
      }
      sel.focus_panel_pending = true;
      ImGui::NavMoveRequestCancel();
      break;
    }
  }
  {
    const std::string_view hint = Ui(436);
    // A first pass without drawing measures the wrapped height, since the box is anchored at the
    // bottom and its top depends on that height. The second pass must use the same width and line
    // height.
    const float h =
        ui::WrapText(kSmallStyle, ImVec2(0, 0), S(280) - S(28), 1.45f, kDim, hint, false, 0);
    const ImRect box(x0, bottom - h - S(24), x0 + S(280), bottom);
    ui::FillRect(box, kCardFill, 10);
    ui::StrokeRect(box, Rgb(0xFFFFFF, 0x14), 10, 1);
    ui::WrapText(kSmallStyle, ImVec2(box.Min.x + S(14), box.Min.y + S(12)), S(280) - S(28), 1.45f,
                 kDim, hint, true, 0);
  }

  // 4. Panel header.
  ui::FillRect(panel, kCardFill, 14);
  ui::StrokeRect(panel, Rgb(0xFFFFFF, 0x14), 14, 1);
  std::string title;
  if (shown.kind == ShownKind::kGamepad) {
    title = FormatText(Ui(437), {DeviceTitle(*shown.gamepad, Ui(200))}, 191);
  } else if (shown.kind == ShownKind::kKeyboard) {
    title = FormatText(Ui(437), {Ui(376)}, 191);
  } else {
    title = std::string(Ui(510));
  }
  title = ui::Ellipsize(kPanelTitleStyle, ui::ToUpperUtf8(title), panel.GetWidth() - S(40));
  const ImVec2 title_at(panel.Min.x + S(20), panel.Min.y + S(20));
  ui::DrawText(kPanelTitleStyle, title_at, kControlsText, title);
  const float title_h = ui::LineHeight(kPanelTitleStyle);
  if (shown.kind == ShownKind::kMicrophone) {
    const std::string tag = ui::ToUpperUtf8(Ui(57));
    // The tag follows the title as it was drawn, so the width is measured after upper-casing and
    // shortening.
    const float tx = title_at.x + ui::MeasureText(kPanelTitleStyle, title).x + S(12);
    const float tw = ui::MeasureText(kTagStyle, tag).x;
    const float ty = title_at.y + title_h / 2 - S(9);
    ui::FillRect(ImRect(tx, ty, tx + S(6) + tw + S(6), ty + S(18)),
                 ui::ScaleAlpha(Rgb(0xE8C547), 0.18f), 4);
    ui::DrawText(kTagStyle, ImVec2(tx + S(6), ty), Rgb(0xE8C547), tag, S(18));
  }
  const float subtitle_top = title_at.y + title_h;
  std::string subtitle;
  std::uint32_t subtitle_colour = kDim;
  if (shown.kind == ShownKind::kKeyboard) {
    // A key notice takes the subtitle's place until its time runs out; IsBusy keeps frames coming
    // meanwhile, so the normal text returns without input.
    if (key_notice_until != 0 && Now() < key_notice_until) {
      subtitle = key_notice;
      subtitle_colour = Rgb(0xFF9B4D);
    } else {
      subtitle = std::string(Ui(472));
    }
  } else if (shown.kind == ShownKind::kGamepad) {
    const ConnectedGamepad& pad = *shown.gamepad;
    if (pad.joystick_type != kJoystickGuitar && pad.joystick_type != kJoystickDrumKit &&
        IsSinger(DeviceKey(pad.id))) {
      // Only the text is wanted here; the colour is required by the call and dropped.
      std::uint32_t colour = 0;
      subtitle = std::string(Ui(510)) + ": " + MicrophoneSummary(&colour);
    } else {
      subtitle = std::string(Ui(438));
    }
  } else {
    subtitle = SingersSummary();
  }
  ui::DrawText(kSmallStyle, ImVec2(panel.Min.x + S(20), subtitle_top), subtitle_colour,
               ui::Ellipsize(kSmallStyle, subtitle, panel.GetWidth() - S(40)));

  // 5. Panel body.
  const ImRect area(panel.Min.x + S(17), subtitle_top + ui::LineHeight(kSmallStyle) + S(12),
                    panel.Max.x - S(17), panel.Max.y - S(17));
  ui::BeginScrollArea("##mapping", area);
  {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The cursor's screen position moves with the scrolling, so a panel drawn from it scrolls too.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    float width = area.GetWidth() - S(6);
    // A visible scrollbar takes its room from the panel's width, so rows do not run under it.
    if (window->ScrollbarY) width -= S(12);
    const ImVec2 at(cursor.x + S(3), cursor.y + S(3));
    float height = 0;
    if (shown.kind == ShownKind::kGamepad) {
      height = ControllerMappingPanel(at, width, shown.gamepad->id, shown.gamepad->gamepad_type,
                                      shown.gamepad->joystick_type, true);
    } else if (shown.kind == ShownKind::kKeyboard) {
      height = KeyboardMousePanel(at, width);
    } else {
      height = MicrophonePanel(at, width);
    }
    // The panels draw at absolute positions. Putting the cursor back and submitting one Dummy of
    // the full height gives ImGui the content size it needs for the scroll range.
    ImGui::SetCursorScreenPos(cursor);
    ImGui::Dummy(ImVec2(area.GetWidth() - S(12), height + S(6)));
    // Has to follow the panel call, which fills `panel_rows` through AddPanelRow.
    if (host_.navigate_rows) host_.navigate_rows(panel_rows);
    // Only while the focus is inside the scroll area does going back lead to the shown device's
    // chip.
    if (g.NavWindow == window) {
      if (host_.page_back_item) *host_.page_back_item = chosen_item;
      if (g.NavMoveSubmitted && g.NavMoveDir == ImGuiDir_Left) {
        for (const NavigationRow& row : panel_rows) {
          // Left leaves the panel only from an item in the left column. From the right column the
          // request stays with ImGui, which can move within the row.
          if (row.first == g.NavId && chosen_item != 0) {
            ui::RequestFocus(chosen_item, true);
            ImGui::NavMoveRequestCancel();
            break;
          }
        }
      }
    }
  }
  ui::EndScrollArea();
  // The first item is known only now. If the panel added no row, the request is dropped, because
  // the pending flag was already cleared above.
  if (focus_into_panel && panel_first_item != 0) ui::RequestFocus(panel_first_item, true);

  // 6. Help card.
  ui::FillRect(card, kCardFill, 14);
  ui::StrokeRect(card, Rgb(0xFFFFFF, 0x1A), 14, 1);
  HelpCard help;
  if (shown.kind == ShownKind::kGamepad) {
    const ConnectedGamepad& pad = *shown.gamepad;
    if (pad.joystick_type == kJoystickGuitar) {
      help = {442, 443, 444, {466, 467, 454, 468}, Rgb(0x5BC489)};
    } else if (pad.joystick_type == kJoystickDrumKit) {
      help = {445, 446, 447, {454, 468}, Rgb(0xF07B6B)};
    } else if (IsSinger(DeviceKey(pad.id))) {
      help = {448, 534, 535, {532}, Rgb(0xD0CBC5)};
    } else {
      help = {448, 449, 450, {532, 536, 466, 467, 454, 468}, Rgb(0xD0CBC5)};
    }
  } else if (shown.kind == ShownKind::kKeyboard) {
    help = {451, 452, 453, {532, 125}, Rgb(0xD0CBC5)};
    // The optional line is added only when its text exists, and it keeps its place before the last
    // two bullets.
    if (!Extra(10).empty()) help.bullets.push_back(-1);
    help.bullets.push_back(469);
    help.bullets.push_back(470);
  } else {
    help = {526, 527, 528, {529, 530, 531}, Rgb(0xD0CBC5)};
  }
  const float cx = card.Min.x + S(22);
  const float wrap = card.GetWidth() - S(44);
  float cy = card.Min.y + S(22);
  ui::DrawText(kCaptionStyle, ImVec2(cx, cy), help.colour, ui::ToUpperUtf8(Ui(help.header)));
  cy += ui::LineHeight(kCaptionStyle) + S(8);
  // WrapText returns the height it used, so each block pushes the next one down however many lines
  // its translation needs.
  cy += ui::WrapText(kHeadlineStyle, ImVec2(cx, cy), wrap, 1.1f, kControlsText, Ui(help.headline),
                     true, 0);
  cy += S(14);
  cy += ui::WrapText(kBodyStyle, ImVec2(cx, cy), wrap, 1.5f, Rgb(0xD0CBC5), Ui(help.body), true, 0);
  cy += S(14);
  for (size_t i = 0; i < help.bullets.size(); ++i) {
    if (i > 0) cy += S(8);
    const std::string_view text = help.bullets[i] < 0 ? Extra(10) : Ui(help.bullets[i]);
    // Centres the square on the first line of its bullet: half of 14 * 1.4 is 9.8, less half the
    // square gives 5.8 below the top at scale 1.
    const float square_top = cy + S(14 * 1.4f / 2) - S(4);
    ui::FillRect(ImRect(cx, square_top, cx + S(8), square_top + S(8)), kControlsAccent, 0);
    cy += ui::WrapText(kBulletStyle, ImVec2(cx + S(16), cy), wrap - S(16), 1.4f, Rgb(0xD0CBC5),
                       text, true, 0);
  }
  const std::string_view foot = Ui(439);
  // The footer and the reset button are placed from the card's bottom upwards, independent of the
  // height of the help text.
  const float foot_top = card.Max.y - S(22) - ui::LineHeight(kSmallStyle);
  ui::DrawText(kSmallStyle,
               ImVec2(card.GetCenter().x - ui::MeasureText(kSmallStyle, foot).x / 2, foot_top),
               Rgb(0x9C968F), foot);

  // The button is 46 high and ends 8 above the footer, which leaves room for two label lines at
  // scale 1.
  const ImRect reset(card.Min.x + S(22), foot_top - S(54), card.Max.x - S(22), foot_top - S(8));
  // Keyboard and gamepad focus pass over this button. Without a pointer it is reached through the
  // Y hint handled below.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const ui::ItemState reset_state = ui::Interact("##reset", reset, true);
  ImGui::PopItemFlag();
  const std::uint32_t reset_fill = Rgb(0x0B0908, 0xB3);
  ui::FillRect(reset, reset_state.hovered ? ui::Lighten(reset_fill) : reset_fill, 10);
  ui::StrokeRect(reset, Rgb(0xFFFFFF, 0x2E), 10, 1);
  reset_button = LayoutResetButton(reset, Ui(15));
  DrawResetButtonContent(reset_button);

  // 7. Reset.
  const bool hint_reset = ui::HintPressed(ui::HintY) && capture.keybind_action < 0 &&
                          capture.assign_function < 0 && capture.calibration_stage != 1 &&
                          capture.calibration_stage != 2 &&
                          !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  if (reset_state.pressed || hint_reset) {
    // Captures end before the options change, so none can go on to write into settings that were
    // just reset.
    StopAssigning();
    if (shown.kind == ShownKind::kMicrophone) {
      ResetMicrophones(options());
    } else if (shown.kind == ShownKind::kKeyboard) {
      options().ResetKeyboardAndMouse();
    } else {
      // `shown_gamepad_type` was matched to the shown device at the start of the frame, so the
      // type and the key belong to the same controller.
      ResetGamepad(options(), DeviceKey(shown.gamepad->id), sel.shown_gamepad_type);
    }
    Save();
  }
}

}  // namespace launcher
