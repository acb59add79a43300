#include "launcher/app/home_page.h"

#include <cstdio>

#include "launcher/app/ui_controls.h"
#include "launcher/app/ui_icons.h"
#include "launcher/app/ui_text.h"

namespace launcher {

bool HomeCard(const char* id, const ImRect& rect, const char* title, bool interactive) {
  ui::ItemState state;
  if (interactive) state = ui::Interact(id, rect, true);
  const uint32_t fill = state.hovered ? ui::Lighten(0xED0F1114) : 0xED0F1114;
  ui::FillRect(rect, fill, 12);
  ui::StrokeRect(rect, 0x14FFFFFF, 12, 1);
  if (title) {
    const float s = ui::Scale();
    const ui::TextStyle style{3, 12, 0.12f};
    ui::DrawText(style, {rect.Min.x + 20 * s, rect.Min.y + 18 * s}, 0xFFA6ACB2, title);
    if (interactive) {
      const float line = ui::LineHeight(style);
      ui::DrawIcon(41, {rect.Max.x - 20 * s - 16 * s, rect.Min.y + 18 * s + (line - 16 * s) / 2},
                   16, 0xFFA6ACB2, 2, false);
    }
  }
  if (state.focused) ui::DrawFocusRing(rect, 12);
  return state.pressed;
}

std::vector<std::string> SettingsChips(const Options& options, Size output,
                                       const std::array<std::string_view, 3>& display_modes) {
  std::vector<std::string> chips;
  chips.push_back(std::to_string(output.width) + " \xC3\x97 " + std::to_string(output.height));
  if (options.display_mode >= 0 && options.display_mode <= 2) {
    chips.emplace_back(display_modes[static_cast<size_t>(options.display_mode)]);
  }
  chips.emplace_back(options.dudovu_z_orovorad ? "DudovuZOrovorad" : "Xenos");
  for (const FrameRateChoice& choice : FrameRateChoices(Monitor{}, true)) {
    if (choice.frame_rate == options.frame_rate) {
      chips.push_back(std::to_string(choice.shown) + " FPS");
      break;
    }
  }
  if (options.dudovu_z_orovorad) {
    switch (options.scaling) {
      case kFsr3:
        chips.emplace_back("FSR 3.1");
        break;
      case kDlss:
        chips.emplace_back(options.upscaling_quality == 0 ? "DLAA" : "DLSS");
        break;
      case kFsr1:
        chips.emplace_back("FSR 1");
        break;
      case kNis:
        chips.emplace_back("NIS");
        break;
      default:
        break;
    }
    if (options.scaling == kBilinear || options.scaling == kFsr1 || options.scaling == kNis) {
      if (options.antialiasing == 0) chips.emplace_back("SMAA");
      if (options.antialiasing == 1) chips.emplace_back("FXAA");
    }
  }
  return chips;
}

std::vector<ImRect> FlowChips(std::span<const float> widths, float left, float right, float height,
                              float gap) {
  std::vector<ImRect> rects;
  float x = left, y = 0;
  bool first_of_row = true;
  for (float w : widths) {
    if (!first_of_row && x + w > right) {
      x = left;
      y += height + gap;
    }
    rects.emplace_back(x, y, x + w, y + height);
    x += w + gap;
    first_of_row = false;
  }
  return rects;
}

std::string_view ReleaseVersionText(std::string_view tag) {
  if (tag.size() >= 2 && (tag[0] == 'v' || tag[0] == 'V')) tag.remove_prefix(1);
  return tag;
}

std::string ExitCodeText(uint32_t code) {
  char text[16];
  if (code < 0x10000) {
    std::snprintf(text, sizeof text, "%u", code);
  } else {
    std::snprintf(text, sizeof text, "0x%08X", code);
  }
  return text;
}

HomeNoticeKind ChooseHomeNotice(uint32_t last_exit_code, std::string_view store_notice,
                                std::string_view updated_from) {
  if (last_exit_code != 0) return HomeNoticeKind::kGameError;
  if (!store_notice.empty()) return HomeNoticeKind::kStoreNotice;
  if (!updated_from.empty()) return HomeNoticeKind::kUpdated;
  return HomeNoticeKind::kNone;
}

}  // namespace launcher
