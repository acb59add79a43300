/*
 * Turns seconds into short texts for play times, day counts and dates. Words and the decimal mark
 * come from the lookup passed in. RelativeDateText compares whole local days through
 * LocalDayNumber, so its wording changes at local midnight and not after 24 hours.
 */
#include "launcher/profiles/time_texts.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "launcher/app/text_format.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/bounded_text.h"
#include "platform/os/local_time.h"

namespace launcher {

namespace {

// Rounds halves away from zero.
long long RoundHalfAway(double value) { return static_cast<long long>(std::llround(value)); }

}  // namespace

std::int64_t WallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string PlayTimeText(std::int64_t seconds, const UiText& ui) {
  if (seconds <= 0) return "0 h";
  if (seconds <= 3599) {
    // Minutes are cut, not rounded: 3599 s gives 59, and 59 s gives 0, which is shown as 1.
    const long long minutes = seconds / 60;
    return FormatBounded(32, "%lld min", minutes < 1 ? 1 : minutes);
  }
  const double hours = static_cast<double>(seconds) / 3600.0;
  if (hours >= 9.95) return FormatBounded(32, "%lld h", RoundHalfAway(hours));
  // Counting in tenths lets a whole value drop its decimal: 5400 s gives 15, shown as 1.5 h, while
  // 7200 s gives 20, shown as 2 h.
  const long long tenths = RoundHalfAway(hours * 10.0);
  if (tenths % 10 != 0) {
    const std::string mark(ui(291));
    return FormatBounded(32, "%lld%s%lld h", tenths / 10, mark.c_str(), tenths % 10);
  }
  return FormatBounded(32, "%lld h", tenths / 10);
}

std::string DaysText(std::uint32_t days, const UiText& ui) {
  if (days == 1) return std::string(ui(365));
  return FormatText(ui(366), {static_cast<unsigned>(days)}, 47);
}

std::int64_t LocalDayNumber(std::int64_t unix_seconds) {
  std::tm local{};
  if (!larkmoor::os::LocalTimeOf(unix_seconds, local)) return unix_seconds / 86400;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  // A negative flag makes mktime work out whether summer time holds at noon.
  local.tm_isdst = -1;
  const std::time_t noon = std::mktime(&local);
  if (noon == static_cast<std::time_t>(-1)) return unix_seconds / 86400;
  return static_cast<std::int64_t>(noon) / 86400;
}

std::string RelativeDateText(std::uint64_t time, std::int64_t now, int language_id,
                             const UiText& ui) {
  const std::int64_t days = LocalDayNumber(now) - LocalDayNumber(static_cast<std::int64_t>(time));
  if (days <= 0) return std::string(ui(349));
  if (days == 1) return std::string(ui(350));
  return DateText(time * 10000000ull + kFileTimeOf1970, language_id);
}

}  // namespace launcher
