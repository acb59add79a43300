// The controls page's reset button drawn on a headless ImGui context with the launcher's kit:
// its label shows whole inside the button in every language at the usual window sizes, in one
// line where it fits and wrapped where it does not, with the glyph beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "launcher/app/main_loop_rules.h"
#include "launcher/app/ui_strings.h"
#include "launcher/app/ui_text.h"
#include "launcher/controls/controls.h"
#include "launcher/options/options.h"
#include "tests/launcher/app/kit_support.h"

namespace launcher {
namespace {

// Wide screens from 1280 x 720 up, 5:4 and 4:3 screens, and the smallest window.
constexpr std::pair<int, int> kWindowSizes[] = {
    {1280, 720},  {1366, 768},  {1280, 800}, {1600, 900},  {1920, 1080}, {1920, 1200},
    {2560, 1440}, {1280, 1024}, {1024, 768}, {1400, 1050}, {1600, 1200}, {1000, 600}};

// The page's rectangle in a window that size at the current scale: below the header's 72 and
// above the footer's 52.
ImRect PageOfWindow(int width, int height) {
  const float s = ui::Scale();
  return ImRect(0, std::floor(72 * s + 0.5f), static_cast<float>(width),
                static_cast<float>(height) - std::floor(52 * s + 0.5f));
}

// Within, give or take rounding.
bool Inside(const ImRect& outer, const ImRect& inner) {
  constexpr float e = 0.01f;
  return inner.Min.x >= outer.Min.x - e && inner.Max.x <= outer.Max.x + e &&
         inner.Min.y >= outer.Min.y - e && inner.Max.y <= outer.Max.y + e;
}

TEST(ResetButton, TheLabelShowsWholeInsideTheButtonInEveryLanguage) {
  launcher_test::HeadlessKit kit;
  ASSERT_TRUE(kit.fonts_loaded());
  Options options;
  for (const int language :
       {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish, kLanguageItalian}) {
    const UiStringTable& strings = UiStrings(language);
    ControlsHost host;
    host.options = &options;
    host.strings = strings;
    host.extra_strings = ExtraStrings(language).slots;
    host.steady_ns = [] { return std::int64_t{1}; };
    Controls controls(std::move(host));
    for (const auto& [width, height] : kWindowSizes) {
      SCOPED_TRACE("language " + std::to_string(language) + ", " + std::to_string(width) + "x" +
                   std::to_string(height));
      ui::SetScale(UiScaleForPixels(width, height));
      ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
      kit.Frame([&] { controls.ControlsPage(PageOfWindow(width, height)); });
      const ResetButtonLayout& reset = controls.reset_button;
      // The room between the button's inner edges, 14 in from each end.
      ImRect room = reset.button;
      room.Expand(ImVec2(-ui::Scaled(14), 0));
      EXPECT_TRUE(Inside(room, reset.glyph));
      ASSERT_EQ(reset.lines.size(), reset.line_boxes.size());
      std::string joined;
      for (size_t i = 0; i < reset.lines.size(); ++i) {
        const ImRect& box = reset.line_boxes[i];
        EXPECT_TRUE(Inside(room, box)) << "'" << reset.lines[i] << "' from " << box.Min.x << " to "
                                       << box.Max.x << " in " << room.Min.x << " to " << room.Max.x;
        EXPECT_GE(box.Min.x, reset.glyph.Max.x) << "beside the glyph";
        joined += (joined.empty() ? "" : " ") + reset.lines[i];
      }
      EXPECT_EQ(joined, strings[15]) << "whole, nothing cut";
      // A label that fits one line keeps it, centred with its glyph on the button.
      const float one_line = reset.glyph.GetWidth() + ui::Scaled(10) +
                             ui::MeasureText(kResetLabelStyle, strings[15]).x;
      if (one_line <= room.GetWidth()) {
        EXPECT_EQ(reset.lines.size(), 1u);
        EXPECT_NEAR(reset.glyph.Min.x - reset.button.Min.x,
                    reset.button.Max.x - reset.line_boxes[0].Max.x, 1.0f);
      }
    }
  }
  ImGui::GetIO().DisplaySize = ImVec2(1200, 760);
  ui::SetScale(1);
}

}  // namespace
}  // namespace launcher
