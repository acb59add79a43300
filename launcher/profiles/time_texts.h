// The short time texts of the profile pages: a play time, a number of days and a date told
// relative to today.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/profiles/ui_text.h"

namespace launcher {

// "0 h", "%d min" (at least 1), "%d h" from 9.95 hours, else tenths with the language's
// decimal mark (UI string 291): "1.5 h".
std::string PlayTimeText(std::int64_t seconds, const UiText& ui);

// UI string 365 ("1 day") for one, UI string 366 ("%d days") for any other count.
std::string DaysText(std::uint32_t days, const UiText& ui);

// UI string 349 ("today") for today or a later day, 350 ("yesterday"), else the date text of
// the language; days are local calendar days. `now` is the wall clock, seconds since 1970.
std::string RelativeDateText(std::uint64_t time, std::int64_t now, int language_id,
                             const UiText& ui);

// The wall clock: whole seconds since 1970-01-01 UTC.
std::int64_t WallClockSeconds();

// The local calendar day (days since 1970) of a moment, taken at 12:00 local time of that day;
// the UTC day when the local time cannot be found.
std::int64_t LocalDayNumber(std::int64_t unix_seconds);

}  // namespace launcher
