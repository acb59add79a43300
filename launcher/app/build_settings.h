// Settings fixed when the launcher is built.
#pragma once

#include <string_view>

namespace launcher {

// The donation page the header's Donate button opens: an ordinary https address, the build
// setting LARKMOOR_DONATION_URL.
std::string_view DonationPageUrl();

}  // namespace launcher
