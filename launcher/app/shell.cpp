/*
 * Draws the launcher's frame around its pages, a header with tabs or wizard steps and a footer
 * with controller hints, and holds the rules for moving between pages. DrawHeaderAndFooter calls
 * DrawHeaderBar, then passes the result of FooterHintsFor to DrawFooter. ShellView carries state
 * both ways: page, step and strings are read from it, while presses are written back as
 * go_to_page, donate_pressed or avatar_pressed for the caller to act on. The drawing needs a
 * current Dear ImGui window.
 */
#include "launcher/app/shell.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"
#include "platform/os/shell_open.h"

namespace launcher {

// Pages 5 and 6 belong to the tab of page 4, and 8 to 11 to the avatar, which is drawn apart from
// the tab row. Other pages, even unknown ones, stand for themselves.
int32_t TabOfPage(int32_t page) {
  if (page == 5 || page == 6) return 4;
  if (page >= 8 && page <= 11) return kAvatarTab;
  return page;
}

bool IsTabSelectedOn(int32_t current_page, int32_t tab_page) {
  return TabOfPage(current_page) == tab_page;
}

int32_t CycleTabPage(int32_t page, int32_t direction) {
  const int32_t d = direction < 0 ? -1 : 1;
  int32_t position = -2;
  const int32_t tab = TabOfPage(page);
  for (int32_t slot = 0; slot < 6; ++slot) {
    if (kTabPages[slot] == tab) position = slot;
  }
  // Chosen so that one step lands on an end of the row: -1 + 1 gives slot 0, and 0 - 1 gives slot
  // 5 once the 6 added below has kept the remainder from turning negative.
  if (position == -2) position = d > 0 ? -1 : 0;  // a page that is no tab
  position = (position + d + 6) % 6;
  if (position == kHiddenTabSlot) position = (position + d + 6) % 6;
  return kTabPages[position];
}

// Backing out goes 10, 9, 8 and then 0, one level a press; page 11 instead returns to whatever
// page the caller passes as its origin.
int32_t BackPageOf(int32_t page, int32_t profile_edit_origin) {
  switch (page) {
    case 9:
      return 8;
    case 10:
      return 9;
    case 11:
      return profile_edit_origin;
    default:
      return 0;
  }
}

}  // namespace launcher

namespace launcher {
namespace {

float Round(float v) { return std::floor(v + 0.5f); }

const char* Entry(const ShellView& view, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= view.strings.size()) return "";
  const char* text = view.strings[static_cast<size_t>(index)];
  return text ? text : "";
}

// The entry with its first "%s" filled.
std::string FillFirst(std::string_view format, std::string_view value, size_t max_bytes) {
  std::string out(format);
  // Plain replacement, not printf: other percent signs in the text stay as they are, and without a
  // "%s" the value is left out.
  if (const size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
  if (out.size() > max_bytes) {
    // out[cut] is the first byte to go. If it is a UTF-8 continuation byte the cut would split a
    // character, so it moves back to the lead byte: with a limit of 63 and a two-byte character at
    // 62 and 63, 62 bytes stay.
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// Text entries indexed by slot, as kTabPages is. Slot 1 has a label but is missing from the shown
// slots, so DrawTabs neither measures nor draws it.
constexpr int32_t kTabLabels[6] = {0, 303, 1, 2, 3, 7};
constexpr int32_t kShownTabSlots[5] = {0, 2, 3, 4, 5};

void DrawTabs(ShellView& view, const ImRect& header, float left, float right) {
  const float s = ui::Scale();
  const float cy = (header.Min.y + header.Max.y) / 2;
  const ui::TextStyle style{5, 16, 0.04f};
  std::string labels[6];
  float widths[6] = {};
  float total = 0;
  for (int32_t slot : kShownTabSlots) {
    labels[slot] = ui::ToUpperUtf8(Entry(view, kTabLabels[slot]));
    widths[slot] = ui::MeasureText(style, labels[slot]).x + 26 * s;
    total += widths[slot];
  }
  const float lb = ui::GlyphWidth(ui::HintLB, 24);
  const float rb = ui::GlyphWidth(ui::HintRB, 24);
  const float row = lb + rb + 12 * s + total + 6 * s * (5 + 1);
  // A row too wide for its space starts at left and runs over on the right, which keeps it off the
  // title block.
  float x = Round(std::max(left, (left + right - row) / 2));
  ui::DrawGlyph(ui::HintLB, {x, cy - 12 * s}, 24, false);
  x += lb + 12 * s;
  for (int32_t slot : kShownTabSlots) {
    const float w = widths[slot];
    const ImRect rect(x, header.Min.y, x + w, header.Max.y);
    ImGui::PushID(slot);
    const ImGuiID id = ImGui::GetID("##tab");
    const ui::ItemState state = ui::InteractId(id, rect, true);
    ImGui::PopID();
    view.header_ids.push_back(id);
    uint32_t colour = 0xFFA6ACB2;
    if (IsTabSelectedOn(view.page, kTabPages[slot])) {
      view.header_entry = id;
      colour = 0xFFFFFFFF;
      ui::FillRect({x, header.Max.y - 3 * s, x + w, header.Max.y}, 0xFF1B6AF2);
    } else if (state.hovered) {
      colour = ui::Lighten(colour);
    }
    ui::DrawText(style, {x + 13 * s, header.Min.y}, colour, labels[slot], header.GetHeight());
    if (slot == 5 && view.newer_release) {
      const ImVec2 c(x + w - 6 * s, cy - 12 * s);
      ui::FillRect({c.x - 3.5f * s, c.y - 3.5f * s, c.x + 3.5f * s, c.y + 3.5f * s}, 0xFF1B6AF2, 4);
    }
    if (state.focused)
      ui::DrawFocusRing({x, header.Min.y + 16 * s, x + w, header.Max.y - 16 * s}, 4);
    if (state.pressed) {
      // Only a request: view.page stays as it is, so the rest of this function still draws the old
      // page as selected.
      view.go_to_page = kTabPages[slot];
      view.focus_first = ui::MouseNotPressed();
    }
    x += w + 6 * s;
  }
  ui::DrawGlyph(ui::HintRB, {x, cy - 12 * s}, 24, false);
}

}  // namespace

std::vector<FooterHint> FooterHintsFor(const ShellView& view) {
  using ui::Back;
  using ui::Confirm;
  using ui::HintX;
  using ui::HintY;
  using ui::View;
  // Two values that are no single glyph: DrawFooter compares against the bare numbers and draws 7
  // as the LB and RB pair and 8 as a pair of arrows, so both functions have to change together.
  constexpr int32_t kTabs = 7, kArrows = 8;
  // The page's own hints do not work behind a profile dialog (its popup takes the input).
  if (view.profile_dialog) {
    // Zero means that the dialog has no confirm hint, so text entry 0 cannot serve as its label.
    if (view.dialog_confirm == 0) return {};
    return {{Confirm, view.dialog_confirm}};
  }
  if (view.first_run) {
    // A step outside 0 to 3 leaves the switch and gets the hints of view.page below.
    switch (view.wizard_step) {
      case 0:
        return {{Confirm, 283}, {HintY, 8}, {Back, 17}};
      case 1:
        return {{Confirm, 283}, {HintX, 476}, {HintY, 8}, {Back, 260}};
      case 2:
        // Extraction state 1 offers Back with its own text, 2 offers Confirm and no Back, and
        // other values offer Back with the text that step 1 uses.
        if (view.extraction == 1) return {{HintY, 8}, {Back, 282}};
        if (view.extraction == 2) return {{Confirm, 283}, {HintY, 8}};
        return {{HintY, 8}, {Back, 260}};
      case 3:
        return {{Confirm, 18}, {HintX, 289}, {HintY, 8}};
      default:
        break;
    }
  }
  switch (view.page) {
    case 0:
      return {{Confirm, 13}, {HintY, 8}, {View, 509}, {kTabs, 373}, {Back, 17}};
    case 1:
      return {{Confirm, 425}, {kTabs, 373}, {Back, 12}};
    case 2:
      return {{Confirm, 407}, {HintY, 408}, {HintX, 409}, {kTabs, 373}, {Back, 12}};
    case 3:
      return {{Confirm, 440}, {HintX, 441}, {HintY, 375}, {kTabs, 373}, {Back, 12}};
    case 4:
    case 5:
    case 6:
      if (view.settings_edit_mode) return {{kArrows, 374}, {Confirm, 508}, {HintY, 375}};
      return {{Confirm, 507}, {HintY, 375}, {kTabs, 373}, {Back, 12}};
    case 7:
      return {{Confirm, 213}, {kTabs, 373}, {Back, 12}};
    case 8:
      return {{Confirm, 486}, {HintY, 336}, {HintX, 483}, {Back, 12}};
    case 9:
      return {{Confirm, 11}, {HintY, 344}, {kTabs, 487}, {Back, 12}};
    case 10:
      return {{Confirm, 488}, {HintX, 409}, {Back, 347}};
    case 11:
      return {{Confirm, 505}, {kArrows, 489}, {Back, 235}};
    default:
      return {{Confirm, 11}, {kTabs, 373}, {Back, 12}};
  }
}

int32_t RankOfJoystickTypes(std::span<const int> types) {
  int32_t best = 0;
  for (int type : types) {
    // The lowest rank wins whatever the order, so a drum kit beside an ordinary pad gives 2. The 0
    // left by an empty list means no controller and must not win the comparison, hence the
    // separate test.
    const int32_t rank = type == SDL_JOYSTICK_TYPE_GUITAR     ? 1
                         : type == SDL_JOYSTICK_TYPE_DRUM_KIT ? 2
                                                              : 3;
    if (best == 0 || rank < best) best = rank;
  }
  return best;
}

int32_t ConnectedControllerRank() {
  int count = 0;
  // SDL allocates this array and the caller frees it. On failure it is null, the loop is skipped
  // and the rank is 0; SDL_free accepts null. Devices that SDL does not treat as gamepads are not
  // listed.
  SDL_JoystickID* pads = SDL_GetGamepads(&count);
  std::vector<int> types;
  for (int i = 0; pads && i < count; ++i) types.push_back(SDL_GetJoystickTypeForID(pads[i]));
  SDL_free(pads);
  return RankOfJoystickTypes(types);
}

void DrawBackdrop(ImVec2 window_size, float dim) {
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImRect window(origin, {origin.x + window_size.x, origin.y + window_size.y});
  ui::FillRect(window, 0xFF0C0D0E);
  ui::DrawBackdropPicture(0, window, {0.5f, 0.5f});
  if (dim > 0) ui::FillRect(window, ui::ScaleAlpha(0xFF060708, dim));
}

void DrawTitleArtTile(ImTextureID art, const ImRect& rect, float icon_size) {
  if (art != ImTextureID{}) {
    ui::DrawTextureRounded(art, rect, 8);
    ui::StrokeRect(rect, ui::ScaleAlpha(0xFFEAEDEF, 0.08f), 8, 1);
    return;
  }
  ui::FillRect(rect, 0xFF1B6AF2, 8);
  const float half = ui::Scale() * icon_size * 0.5f;
  const ImVec2 centre = rect.GetCenter();
  ui::DrawIcon(8, {centre.x - half, centre.y - half}, icon_size, 0xFF020B1A, 2, false);
}

void DrawHeaderAndFooter(ShellView& view, ImVec2 window_size) {
  const float s = ui::Scale();
  const ImVec2 p = ImGui::GetWindowPos();
  view.header_ids.clear();
  const float hh = Round(72 * s);
  const float fh = Round(52 * s);
  const ImGuiWindowFlags plain = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoBackground;
  ImGui::SetCursorScreenPos(p);
  // NavFlattened lets keyboard and gamepad focus cross the child's border. EndChild has to follow
  // even when BeginChild returns false.
  if (ImGui::BeginChild("##header", {window_size.x, hh}, ImGuiChildFlags_NavFlattened, plain)) {
    DrawHeaderBar(view, {p.x, p.y, p.x + window_size.x, p.y + hh});
  }
  ImGui::EndChild();
  ImGui::SetCursorScreenPos({p.x, p.y + window_size.y - fh});
  if (ImGui::BeginChild("##footer", {window_size.x, fh}, 0,
                        plain | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
                            ImGuiWindowFlags_NoNavFocus)) {
    const std::vector<FooterHint> hints = FooterHintsFor(view);
    DrawFooter(view, {p.x, p.y + window_size.y - fh, p.x + window_size.x, p.y + window_size.y},
               hints);
  }
  ImGui::EndChild();
}

void DrawHeaderBar(ShellView& view, const ImRect& header) {
  const float s = ui::Scale();
  const float x0 = header.Min.x, y1 = header.Max.y, x1 = header.Max.x;
  const float cy = (header.Min.y + header.Max.y) / 2;
  ui::FillRect(header, 0xE008090B);
  ui::FillRect({x0, y1 - Round(s), x1, y1}, 0x14FFFFFF);

  const ImRect badge(x0 + 28 * s, cy - 18 * s, x0 + 28 * s + 36 * s, cy + 18 * s);
  if (view.draw_title_art) view.draw_title_art(badge, 20);
  const ui::TextStyle line1{6, 17, 0.02f};
  const ui::TextStyle line2{3, 11, 0.16f};
  const std::string top = ui::Ellipsize(line1, ui::ToUpperUtf8("Brennick"), 182 * s);
  const std::string bottom = ui::Ellipsize(line2, ui::ToUpperUtf8("Larkmoor"), 182 * s);
  const float h1 = 17.85f * s, h2 = bottom.empty() ? 0 : 11.55f * s;
  const float title_x = badge.Max.x + 12 * s;
  const float title_top = cy - (h1 + h2) / 2;
  ui::DrawText(line1, {title_x, title_top}, 0xFFEAEDEF, top, h1);
  if (!bottom.empty()) ui::DrawText(line2, {title_x, title_top + h1}, 0xFF8F969C, bottom, h2);

  const float xr = x1 - 28 * s;
  // Set so that the gap of 14 subtracted below cancels out: without an avatar the donate button
  // ends at xr, with one it ends 14 short of the avatar.
  float edge = xr + 14 * s;
  if (!view.first_run && view.has_profile) {
    const ImRect avatar(xr - 42 * s, cy - 21 * s, xr, cy + 21 * s);
    const ImGuiID id = ImGui::GetID("##avatar");
    const ui::ItemState state = ui::InteractId(id, avatar, true);
    view.header_ids.push_back(id);
    const bool profile_page = view.page >= 8 && view.page <= 11;
    if (profile_page) view.header_entry = id;
    if (view.draw_avatar) view.draw_avatar(avatar);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 centre = avatar.GetCenter();
    if (profile_page) list->AddCircle(centre, 21 * s + 4.5f * s, 0xFF1B6AF2, 64, 3 * s);
    if (state.focused) list->AddCircle(centre, 21 * s + 5.5f * s, 0xFFFFFFFF, 64, 3 * s);
    if (state.pressed) {
      view.avatar_pressed = true;
      view.focus_first = ui::MouseNotPressed();
    }
    edge = avatar.Min.x;
  }

  ui::ButtonStyle donate;
  donate.kind = ui::Red;
  donate.text = {3, 14, 0};
  donate.height = 40;
  donate.padding = 14;
  donate.rounding = 20;
  donate.icon = 7;
  donate.iconSize = 16;
  donate.iconStroke = 0;
  donate.iconFilled = true;
  donate.iconAfterLabel = false;
  donate.iconGap = 8;
  const char* donate_label = Entry(view, 8);
  const float donate_right = edge - 14 * s;
  const float donate_left = donate_right - ui::ButtonWidth(donate, donate_label);
  view.header_ids.push_back(ImGui::GetID("##donate"));
  if (ui::Button("##donate", {donate_left, cy - 20 * s}, donate, donate_label)) {
    view.donate_pressed = true;
  }

  // 28 of margin, 230 for the title block (badge 36, gap 12, text up to 182) and a gap of 24. The
  // right side keeps the same 282 from its edge, so a row that fits is centred in the header.
  const float left = x0 + (28 + 230 + 24) * s;
  const float right = xr - (230 + 24) * s;
  if (view.first_run) {
    DrawWizardSteps(view, header, left, right);
  } else {
    DrawTabs(view, header, left, right);
  }
}

void DrawWizardSteps(ShellView& view, const ImRect& header, float left, float right) {
  const float s = ui::Scale();
  const float cy = (header.Min.y + header.Max.y) / 2;
  const ui::TextStyle label_style{5, 16, 0.04f};
  const ui::TextStyle number_style{6, 15, 0};
  std::string labels[4];
  float total = 0;
  for (int i = 0; i < 4; ++i) {
    labels[i] = ui::ToUpperUtf8(Entry(view, 240 + i));
    total += ui::MeasureText(label_style, labels[i]).x;
  }
  // Each step takes a circle of 30 and a gap of 10 before its label, and each of the three joints
  // takes 14 + 36 + 14 = 64. With labels of 300 in total at scale 1 that makes 300 + 160 + 192 =
  // 652.
  const float width = total + 4 * (30 + 10) * s + 3 * 64 * s;
  float x = Round(std::max(left, (left + right - width) / 2));
  const int32_t k = view.wizard_step;
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (int i = 0; i < 4; ++i) {
    const ImVec2 centre(x + 15 * s, cy);
    uint32_t label_colour = 0xFFFFFFFF;
    uint32_t number_colour = 0;
    if (i < k) {
      list->AddCircleFilled(centre, 15 * s, 0xFF1B6AF2, 32);
      ui::DrawIcon(9, {centre.x - 7 * s, cy - 7 * s}, 14, 0xFF020B1A, 3, false);
      label_colour = 0xFFC5CBD0;
    } else if (i == k) {
      list->AddCircleFilled(centre, 15 * s, 0xFF0E1A2E, 32);
      list->AddCircle(centre, 14 * s, 0xFF1B6AF2, 0, 2 * s);
      number_colour = 0xFF4D9BFF;
    } else {
      list->AddCircle(centre, 14 * s, 0x2EFFFFFF, 0, 2 * s);
      number_colour = 0xFF7D848A;
      label_colour = 0xFF7D848A;
    }
    if (number_colour != 0) {
      const std::string number = std::to_string(i + 1);
      const float w = ui::MeasureText(number_style, number).x;
      ui::DrawText(number_style, {centre.x - w / 2, cy - 15 * s}, number_colour, number, 30 * s);
    }
    ui::DrawText(label_style, {x + 40 * s, header.Min.y}, label_colour, labels[i],
                 header.GetHeight());
    x += 40 * s + ui::MeasureText(label_style, labels[i]).x;
    if (i < 3) {
      x += 14 * s;
      // The line takes its colour from the step on its left: at step 2 the first two are lit and
      // the third is grey.
      ui::FillRect({x, cy - 1 * s, x + 36 * s, cy + 1 * s}, i < k ? 0xFF1B6AF2 : 0x24FFFFFF);
      x += 50 * s;
    }
  }
}

void DrawFooter(const ShellView& view, const ImRect& footer, std::span<const FooterHint> hints) {
  const float s = ui::Scale();
  const float x0 = footer.Min.x, y0 = footer.Min.y, x1 = footer.Max.x;
  const float cy = (footer.Min.y + footer.Max.y) / 2;
  const float fh = footer.GetHeight();
  ui::FillRect(footer, 0xF008090B);
  ui::FillRect({x0, y0, x1, y0 + Round(s)}, 0x14FFFFFF);

  int32_t icon = 23, entry = 376;
  uint32_t colour = 0xFF8F969C;
  switch (view.controller_rank) {
    case 1:
      icon = 30, entry = 377, colour = 0xFF89C45B;
      break;
    case 2:
      icon = 31, entry = 378, colour = 0xFF89C45B;
      break;
    case 3:
      icon = 3, entry = 379, colour = 0xFF89C45B;
      break;
    default:
      break;
  }
  ui::DrawIcon(icon, {x0 + 28 * s, cy - 10 * s}, 20, colour, 1.6f, false);
  const ui::TextStyle text{0, 14, 0};
  const float status_x = x0 + 28 * s + (20 + 8) * s;
  const char* status = Entry(view, entry);
  ui::DrawText(text, {status_x, y0}, 0xFFC5CBD0, status, fh);
  const std::string version = FillFirst(Entry(view, 9), kProductVersion, 63);
  ui::DrawText(text, {status_x + ui::MeasureText(text, status).x + 16 * s, y0}, 0xFF7D848A, version,
               fh);

  // Measuring and drawing share this width because the hints are right-aligned: an advance that
  // differed from the measured width would shift the row off its margin.
  const auto glyph_width = [&](int32_t glyph) {
    if (glyph == 7) return ui::GlyphWidth(ui::HintLB, 24) + 4 * s + ui::GlyphWidth(ui::HintRB, 24);
    if (glyph == 8) return 32 * s;
    return ui::GlyphWidth(glyph, 24);
  };
  float total = 0;
  for (size_t i = 0; i < hints.size(); ++i) {
    total +=
        glyph_width(hints[i].glyph) + 8 * s + ui::MeasureText(text, Entry(view, hints[i].entry)).x;
    // The gap counts only between hints; the drawing loop also adds it after the last, where x is
    // no longer used. At scale 1, two hints with glyphs of 24 and labels of 50 and 70 take 24 + 8
    // + 50 + 20 + 24 + 8 + 70 = 204.
    if (i + 1 < hints.size()) total += 20 * s;
  }
  float x = x1 - 28 * s - total;
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (const FooterHint& hint : hints) {
    const float top = cy - 12 * s;
    if (hint.glyph == 7) {
      ui::DrawGlyph(ui::HintLB, {x, top}, 24, false);
      ui::DrawGlyph(ui::HintRB, {x + ui::GlyphWidth(ui::HintLB, 24) + 4 * s, top}, 24, false);
    } else if (hint.glyph == 8) {
      ui::FillRect({x, top, x + 32 * s, top + 24 * s}, 0x24FFFFFF, 12);
      const float c = x + 16 * s;
      list->AddTriangleFilled({c - 7 * s, cy}, {c - 1.5f * s, cy - 4 * s},
                              {c - 1.5f * s, cy + 4 * s}, 0xFFDEE2E6);
      // The mirrored arrow lists its last two points the other way round, which keeps both
      // triangles clockwise, as Dear ImGui's anti-aliased fill expects.
      list->AddTriangleFilled({c + 7 * s, cy}, {c + 1.5f * s, cy + 4 * s},
                              {c + 1.5f * s, cy - 4 * s}, 0xFFDEE2E6);
    } else {
      ui::DrawGlyph(hint.glyph, {x, top}, 24, false);
    }
    x += glyph_width(hint.glyph) + 8 * s;
    const char* label = Entry(view, hint.entry);
    ui::DrawText(text, {x, y0}, 0xFFC5CBD0, label, fh);
    x += ui::MeasureText(text, label).x + 20 * s;
  }
}

long OpenFolder(const std::filesystem::path& folder) {
  // u8string gives UTF-8 whatever the system code page; the cast turns its characters into plain
  // char, and text has to outlive the view made from it.
  const auto text = folder.u8string();
  return larkmoor::os::ShellOpen(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

void OpenUrl(std::string_view url_or_path) { larkmoor::os::ShellOpen(url_or_path); }

bool NavigateRows(std::span<const std::pair<ImGuiID, ImGuiID>> rows, ImGuiID header_entry) {
  ImGuiContext& g = *GImGui;
  // Acts only while Dear ImGui is looking for the target of an up or down move, and replaces its
  // geometric choice with the row order.
  if (!g.NavMoveScoringItems || (g.NavMoveDir != ImGuiDir_Up && g.NavMoveDir != ImGuiDir_Down) ||
      rows.empty()) {
    return false;
  }
  size_t row = rows.size();
  int column = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A zero id marks an empty cell. Without the test it would match NavId when nothing has focus.
    if (rows[i].first != 0 && rows[i].first == g.NavId) {
      row = i;
      column = 0;
      break;
    }
    if (rows[i].second != 0 && rows[i].second == g.NavId) {
      row = i;
      column = 1;
      break;
    }
  }
  if (row == rows.size()) return false;
  const auto item = [&](size_t r) { return column == 0 ? rows[r].first : rows[r].second; };
  // The column is kept: with rows {A, B} and {C, D}, Down from B goes to D. Down on the last row
  // requests nothing, yet the cancel below still applies, so focus stays put.
  if (g.NavMoveDir == ImGuiDir_Down) {
    if (row + 1 < rows.size()) ui::RequestFocus(item(row + 1), true);
  } else if (row == 0) {
    if (header_entry != 0) ui::RequestFocus(header_entry, true);
  } else {
    ui::RequestFocus(item(row - 1), true);
  }
  // Without this Dear ImGui would go on with its own move as well and could override the requested
  // item.
  ImGui::NavMoveRequestCancel();
  return true;
}

}  // namespace launcher
