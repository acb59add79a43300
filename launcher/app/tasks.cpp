/*
 * Answers whether the launcher has work going on, and names that work, by walking one table that
 * pairs BusyState flags with texts, so both answers follow the same rows.
 */
#include "launcher/app/tasks.h"

#include <utility>

namespace launcher {
namespace {

// Each condition with its reason text, in the order the reasons are written.
constexpr std::pair<bool BusyState::*, const char*> kReasons[] = {
    {&BusyState::key_being_assigned, "a key being assigned"},
    {&BusyState::calibration, "the whammy calibration"},
    {&BusyState::focus_request, "a focus request"},
    {&BusyState::page_focus, "the page's focus"},
    {&BusyState::controls_focus, "the controls' focus"},
    {&BusyState::notice, "a notice"},
    {&BusyState::achievements_reading, "the achievements' reading"},
    {&BusyState::profile_games, "the profile's games"},
    {&BusyState::game, "the game"},
    {&BusyState::update_check, "the update check"},
    {&BusyState::update, "an update"},
    {&BusyState::dlc, "the DLC"},
    {&BusyState::microphone_meter, "the microphone's meter"},
    {&BusyState::install, "the install"},
};

}  // namespace

bool IsBusy(const BusyState& state) {
  for (const auto& [condition, text] : kReasons) {
    if (state.*condition) return true;
  }
  // This flag has no row in the table, so the loop can't see it; a new flag likewise counts only
  // with a row or a test here.
  return state.compile_dialog;
}

std::string BusyReasons(const BusyState& state) {
  std::string reasons;
  for (const auto& [condition, text] : kReasons) {
    if (!(state.*condition)) continue;
    // The separator precedes each reason but the first: game and dlc set give "the game, the DLC".
    if (!reasons.empty()) reasons += ", ";
    reasons += text;
  }
  return reasons;
}

}  // namespace launcher
