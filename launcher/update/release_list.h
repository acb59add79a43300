#pragma once
// The release-list check: one GET of the code host's list of releases, read into the releases
// that may be installed, each with its chosen .zip archive and digest, newest first.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "launcher/update/http.h"
#include "launcher/update/version.h"

namespace launcher {

// The Accept value of the release-list request.
inline constexpr const char* kReleaseListAccept = "application/vnd.github+json";

// The whole check; never throws, every failure is a check with `ok` false. `cancel` ends it
// from another thread (a check with the error "cancelled").
UpdateCheck FetchReleases(const std::string& update_url, const HttpOptions& options = {},
                          HttpCancel* cancel = nullptr);

// Reads a release list answered with status 200 (the JSON text of the body).
UpdateCheck ReadReleaseList(std::string_view body);

// The key's value when `value` is an object holding it as a string, else empty.
std::string JsonString(const nlohmann::json& value, const char* key);

// Lower-cases 'A'..'Z' only.
std::string ToLower(std::string text);

}  // namespace launcher
