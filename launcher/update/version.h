#pragma once
// Version numbers read from the installed product version and from release tags, the release
// records of the release list and the result of one release-list check.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/versions.h"

namespace launcher {

struct Version {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  bool valid = false;       // at least two numbers were read
  bool prerelease = false;  // a '-' right after the numbers
};

// Ordered by the three numbers, then a prerelease below a release; `valid` takes no part.
bool IsOlder(const Version& a, const Version& b);
// Same numbers and the same prerelease mark.
bool SameVersion(const Version& a, const Version& b);

// Reads "V1.2.3-rc" and the like; never fails (an unreadable text gives `valid` false).
Version ParseVersion(std::string_view text);

// One release of the list with its chosen archive and digest.
struct UpdateRelease {
  std::string tag_name;
  Version version;
  std::string name;
  std::string body;
  std::string published_at;
  std::string html_url;
  std::string archive_name;
  std::string archive_url;
  uint64_t archive_size = 0;
  std::string sha256;  // lower-case hexadecimal, empty when the list gives none
  std::string sha256_url;
};

// What made a release-list check fail, for the texts that tell the player.
enum class CheckFailure {
  kNone,
  kServerNotFound,    // the server's name was not found
  kCannotConnect,     // no connection to the server could be made
  kTimedOut,          // the server did not answer in time
  kSecureConnection,  // the secure connection failed (certificate, handshake)
  kConnectionLost,    // the connection broke off
  kRefused,           // the server answered with a status other than 200
  kUnreadableAnswer,  // an answer that is no release list
  kOther,
};

// The result of one release-list check.
struct UpdateCheck {
  bool ok = false;
  bool rate_limited = false;
  std::string error;  // the failure in the words of the HTTP client or the reader, for the log
  CheckFailure failure = CheckFailure::kNone;
  int32_t status = 0;                   // the answer's status with kRefused
  std::vector<UpdateRelease> releases;  // newest first

  // The first release when `installed` is older than it, else null.
  const UpdateRelease* NewerRelease(const Version& installed) const;
  // The first release whose version equals `version`, else null.
  const UpdateRelease* FindRelease(const Version& version) const;
};

// The run log's line for a finished check: what failed, or how many releases came and whether
// one is newer than `installed`.
std::string UpdateCheckLogLine(const UpdateCheck& check, const Version& installed);

}  // namespace launcher
