/*
 * Gives each physical button the text or icon printed on the user's kind of controller. The
 * gamepad type is first reduced to one of three families, which picks the wording; within a
 * family, a few buttons also depend on the exact type. The button number means a position, as in
 * SDL, so the same number can carry different letters on different controllers.
 */
#include "launcher/controls/mapping_panel.h"

namespace launcher {
namespace {

constexpr int kIconCross = 24, kIconCircle = 25, kIconSquare = 26, kIconTriangle = 27;
// The same icon numbers as KeyLabel's. They run right, left, up, down, while SDL's D-pad buttons
// 11 to 14 run up, down, left, right, so one cannot be computed from the other.
constexpr int kIconArrowRight = 10, kIconArrowLeft = 11, kIconArrowUp = 12, kIconArrowDown = 13;
constexpr int kTypeXboxOne = 3, kTypePs3 = 4, kTypePs4 = 5;

// Text per family, in the order Xbox, PlayStation, Nintendo.
struct Texts {
  std::string_view xbox, playstation, nintendo;
  // Holds views, so the texts passed in must outlive the label; here they are literals.
  std::string_view Of(ButtonFamily family) const {
    switch (family) {
      case ButtonFamily::kPlayStation:
        return playstation;
      case ButtonFamily::kNintendo:
        return nintendo;
      default:
        return xbox;
    }
  }
};

}  // namespace

// The ranges follow SDL_GamepadType: 4 to 6 are the PlayStation 3, 4 and 5 types, and 7 to 10 the
// Switch ones. Other numbers, unknown types included, get Xbox labels.
ButtonFamily FamilyOfGamepadType(int gamepad_type) {
  if (gamepad_type >= 7 && gamepad_type <= 10) return ButtonFamily::kNintendo;
  if (gamepad_type >= 4 && gamepad_type <= 6) return ButtonFamily::kPlayStation;
  return ButtonFamily::kXbox;
}

ButtonLabel LabelOfButton(int button, int gamepad_type) {
  const ButtonFamily family = FamilyOfGamepadType(gamepad_type);
  const bool playstation = family == ButtonFamily::kPlayStation;
  auto text = [&](Texts t) { return ButtonLabel{t.Of(family)}; };
  switch (button) {
    case 0:
      // South is A on Xbox but B on Nintendo, and the next three cases swap in the same way. The
      // empty middle text is never used, since PlayStation takes the icon branch.
      return playstation ? ButtonLabel{{}, kIconCross, 0x7CB2E8} : text({"A", "", "B"});
    case 1:
      return playstation ? ButtonLabel{{}, kIconCircle, 0xF07B6B} : text({"B", "", "A"});
    case 2:
      return playstation ? ButtonLabel{{}, kIconSquare, 0xE6A4D7} : text({"X", "", "Y"});
    case 3:
      return playstation ? ButtonLabel{{}, kIconTriangle, 0x5BC489} : text({"Y", "", "X"});
    case 4:
      // Type 3 shows "View" and other Xbox-family types "Back". In the PlayStation family, type 4
      // is "Select", type 5 "Share", and the remaining type 6 "Create".
      return text({gamepad_type == kTypeXboxOne ? "View" : "Back",
                   gamepad_type == kTypePs3   ? "Select"
                   : gamepad_type == kTypePs4 ? "Share"
                                              : "Create",
                   "\u2212"});
    case 5:
      return text({"Xbox", "PS", "Home"});
    case 6:
      return text({gamepad_type == kTypeXboxOne ? "Menu" : "Start",
                   gamepad_type == kTypePs3 ? "Start" : "Options", "+"});
    case 7:
      return text({"LS", "L3", "LS"});
    case 8:
      return text({"RS", "R3", "RS"});
    case 9:
      return text({"LB", "L1", "L"});
    case 10:
      return text({"RB", "R1", "R"});
    case 11:
      return {{}, kIconArrowUp};
    case 12:
      return {{}, kIconArrowDown};
    case 13:
      return {{}, kIconArrowLeft};
    case 14:
      return {{}, kIconArrowRight};
    case 15:
      return text({"Share", "Mic", "Capture"});
    // SDL's right paddle 1, left paddle 1, right paddle 2, left paddle 2: the Elite's order.
    case 16:
      return {"P1"};
    case 17:
      return {"P3"};
    case 18:
      return {"P2"};
    case 19:
      return {"P4"};
    case 20:
      return {"Touchpad"};
    case 21:
      return {"M2"};
    case 22:
      return {"M3"};
    case 23:
      return {"M4"};
    case 24:
      return {"M5"};
    case 25:
      return {"M6"};
    case 32:
      return text({"LT", "L2", "ZL"});
    case 33:
      return text({"RT", "R2", "ZR"});
    default:
      // An empty label, also for the -1 that PrimaryButton returns when a function has no named
      // button.
      return {};
  }
}

}  // namespace launcher
