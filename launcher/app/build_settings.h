// Settings fixed when the launcher is built.
#pragma once

#include <string_view>

namespace launcher {

// The donation page the header's Donate button opens: an ordinary https address, the build
// setting LARKMOOR_DONATION_URL.
std::string_view DonationPageUrl();

// The code host's page listing the releases, which the updates page's history link opens: an
// ordinary https address, the build setting LARKMOOR_RELEASES_URL.
std::string_view ReleasesPageUrl();

}  // namespace launcher
