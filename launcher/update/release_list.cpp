/*
 * Fetches the code host's releases as JSON and turns them into an UpdateCheck. FetchReleases makes
 * the request, maps a failed one to a CheckFailure and hands a body answered with 200 to
 * ReadReleaseList, which filters and sorts the entries. ChooseArchive fills in the archive and
 * digest of each kept release that has a list of assets. Text fields are read leniently: a missing
 * or mistyped one becomes empty instead of throwing. The functions share no state, so everything
 * found travels in the returned UpdateCheck.
 */
#include "launcher/update/release_list.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

namespace launcher {
namespace {

using nlohmann::json;

bool EndsWithZip(const std::string& name) {
  if (name.size() < 4) return false;
  return ToLower(name.substr(name.size() - 4)) == ".zip";
}

// A boolean key: its value, false when missing; no value at all when it holds another type.
bool ReadFlag(const json& object, const char* key, bool& flag) {
  const auto it = object.find(key);
  if (it == object.end()) {
    flag = false;
    return true;
  }
  if (!it->is_boolean()) return false;
  flag = it->get<bool>();
  return true;
}

uint64_t ReadSize(const json& asset) {
  const auto it = asset.find("size");
  if (it == asset.end()) return 0;
  // Unsigned must be tested first: is_number_integer() is true for it as well, and a value above
  // the int64_t range would then turn negative and read 0.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    return v > 0 ? static_cast<uint64_t>(v) : 0;
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // The bound lies just below 2^64 (about 1.845e19), since converting a larger double to
    // uint64_t is undefined. NaN fails the first comparison.
    return v > 0 && v < 1.8e19 ? static_cast<uint64_t>(v) : 0;
  }
  return 0;  // a size that is not a number reads 0
}

// The first .zip is a fallback, and a later one replaces it only when its name contains "windows"
// in lower case, so the last such name wins: "a.zip", "a-windows.zip", "b.zip" gives
// "a-windows.zip".
void ChooseArchive(const json& assets, UpdateRelease& release) {
  for (const json& asset : assets) {
    const std::string name = JsonString(asset, "name");
    if (!EndsWithZip(name)) continue;
    const bool take = release.archive_name.empty() ||
                      (name.size() >= 7 && name.find("windows") != std::string::npos);
    if (!take) continue;
    // All the archive's fields are overwritten together, so no size or digest of an earlier
    // candidate stays behind.
    release.archive_name = name;
    release.archive_url = JsonString(asset, "browser_download_url");
    release.archive_size = asset.is_object() ? ReadSize(asset) : 0;
    const std::string digest = JsonString(asset, "digest");
    // The 7 characters of "sha256:" are cut off and the rest lower-cased, because the update
    // compares it with lower-case hex. Another algorithm leaves this empty, and the digest file is
    // used instead.
    release.sha256 =
        digest.size() >= 7 && digest.compare(0, 7, "sha256:") == 0 ? ToLower(digest.substr(7)) : "";
  }
  if (release.archive_name.empty()) return;
  // This needs a second pass: the digest file may be listed before its archive, and its name is
  // known only once the archive is chosen.
  const std::string digest_file = release.archive_name + ".sha256";
  for (const json& asset : assets) {
    if (JsonString(asset, "name") == digest_file) {
      release.sha256_url = JsonString(asset, "browser_download_url");
    }
  }
}

CheckFailure CheckFailureOf(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::kNameNotResolved:
      return CheckFailure::kServerNotFound;
    case HttpFailure::kCannotConnect:
      return CheckFailure::kCannotConnect;
    case HttpFailure::kTimedOut:
      return CheckFailure::kTimedOut;
    case HttpFailure::kSecureChannel:
      return CheckFailure::kSecureConnection;
    case HttpFailure::kConnectionLost:
      return CheckFailure::kConnectionLost;
    // A cancelled call lands here too; its error text "cancelled" tells it apart.
    default:
      return CheckFailure::kOther;
  }
}

}  // namespace

std::string JsonString(const json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string ToLower(std::string text) {
  for (char& c : text) {
    // Bytes outside 'A'..'Z' stay as they are, so UTF-8 text remains valid and the locale has no
    // influence.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

UpdateCheck ReadReleaseList(std::string_view body) {
  UpdateCheck check;
  // With exceptions switched off, malformed JSON gives a discarded value, which is checked below.
  json list = json::parse(body.begin(), body.end(), nullptr, false);
  // A single release object is treated as a list of one.
  if (list.is_object()) list = json::array({std::move(list)});
  if (list.is_discarded() || !list.is_array()) {
    check.error = "unexpected answer";
    check.failure = CheckFailure::kUnreadableAnswer;
    return check;
  }
  for (const json& item : list) {
    if (!item.is_object()) continue;
    bool draft = false;
    bool prerelease = false;
    // A flag of another type than boolean drops the release, as a set flag does.
    if (!ReadFlag(item, "draft", draft) || draft) continue;
    if (!ReadFlag(item, "prerelease", prerelease) || prerelease) continue;
    UpdateRelease release;
    release.tag_name = JsonString(item, "tag_name");
    release.version = ParseVersion(release.tag_name);
    if (!release.version.valid) continue;
    release.name = JsonString(item, "name");
    release.body = JsonString(item, "body");
    release.published_at = JsonString(item, "published_at");
    release.html_url = JsonString(item, "html_url");
    const auto assets = item.find("assets");
    // A release without a usable archive is still listed, with its archive fields empty; starting
    // an update to it fails.
    if (assets != item.end() && assets->is_array()) ChooseArchive(*assets, release);
    check.releases.push_back(std::move(release));
  }
  // The swapped arguments of IsOlder put the newest first. Equal versions come in no particular
  // order.
  std::sort(
      check.releases.begin(), check.releases.end(),
      [](const UpdateRelease& a, const UpdateRelease& b) { return IsOlder(b.version, a.version); });
  // A list from which every release was dropped is still a successful check.
  check.ok = true;
  return check;
}

UpdateCheck FetchReleases(const std::string& update_url, const HttpOptions& options,
                          HttpCancel* cancel) {
  try {
    const HttpResponse response =
        HttpGet(update_url, kReleaseListAccept, kReleaseListLimit, options, cancel);
    if (response.status != 200) {
      UpdateCheck check;
      check.rate_limited = response.rate_limited;
      check.error =
          !response.error.empty() ? response.error : "HTTP " + std::to_string(response.status);
      // A status other than 0 means the server answered, so the status itself is reported; with 0
      // the transport's failure gives the reason.
      if (response.status != 0) {
        check.failure = CheckFailure::kRefused;
        check.status = response.status;
      } else {
        check.failure = CheckFailureOf(response.failure);
      }
      return check;
    }
    return ReadReleaseList(response.body);
  } catch (const std::exception& e) {
    UpdateCheck check;
    check.error = std::string("the release list could not be read: ") + e.what();
    check.failure = CheckFailure::kUnreadableAnswer;
    return check;
  } catch (...) {
    UpdateCheck check;
    check.error = "the release list could not be read";
    check.failure = CheckFailure::kUnreadableAnswer;
    return check;
  }
}

}  // namespace launcher
