/*
 * Reads version texts into three numbers and a prerelease mark, and orders them to tell whether
 * the release list offers something newer than the installed version. ParseVersion fills the
 * Version that IsOlder and SameVersion compare; neither looks at `valid`, so an unreadable text
 * ranks as 0.0.0. NewerRelease tests the front entry alone and therefore depends on the list being
 * newest first.
 */
#include "launcher/update/version.h"

#include <tuple>

namespace launcher {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsOlder(const Version& a, const Version& b) {
  const auto na = std::tie(a.major, a.minor, a.patch);
  const auto nb = std::tie(b.major, b.minor, b.patch);
  if (na != nb) return na < nb;
  // With equal numbers the mark decides: 1.2.0-rc is older than 1.2.0, while two prereleases of
  // 1.2.0 count as equally old whatever follows the '-'.
  return a.prerelease && !b.prerelease;
}

bool SameVersion(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
         a.prerelease == b.prerelease;
}

Version ParseVersion(std::string_view text) {
  const size_t n = text.size();
  size_t p = 0;
  if (n > 0 && (text[0] == 'v' || text[0] == 'V')) p = 1;
  int32_t numbers[3] = {0, 0, 0};
  int read = 0;
  while (p < n && IsDigit(text[p])) {
    int32_t value = 0;
    // A number never passes 999,999: a digit that comes after 99,999 ends it there.
    while (p < n && IsDigit(text[p]) && value <= 99999) {
      value = value * 10 + (text[p] - '0');
      ++p;
    }
    numbers[read++] = value;
    if (p == n || text[p] != '.') break;
    ++p;  // the '.' after a number is skipped
    if (read == 3) break;
  }
  Version v;
  v.major = numbers[0];
  v.minor = numbers[1];
  v.patch = numbers[2];
  v.valid = read >= 2;
  v.prerelease = p < n && text[p] == '-';
  return v;
}

const UpdateRelease* UpdateCheck::NewerRelease(const Version& installed) const {
  if (releases.empty()) return nullptr;
  return IsOlder(installed, releases.front().version) ? &releases.front() : nullptr;
}

std::string UpdateCheckLogLine(const UpdateCheck& check, const Version& installed) {
  if (check.rate_limited) return "update check: refused for now (the server's rate limit)";
  if (!check.ok) return "update check failed: " + (check.error.empty() ? "no reason" : check.error);
  if (const UpdateRelease* newer = check.NewerRelease(installed)) {
    return "update check: " + std::to_string(check.releases.size()) + " releases, " +
           newer->tag_name + " is newer";
  }
  return "update check: " + std::to_string(check.releases.size()) + " releases, up to date";
}

const UpdateRelease* UpdateCheck::FindRelease(const Version& version) const {
  for (const UpdateRelease& r : releases) {
    if (SameVersion(r.version, version)) return &r;
  }
  return nullptr;
}

}  // namespace launcher
