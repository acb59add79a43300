#pragma once
// The self-update's HTTP client: one GET into memory (the release list, a digest file) and one
// GET into a file with progress and cancelling (the release archive). Every address and every
// redirect hop must be https (certificate and host name verified) or plain http to a loopback
// address; a hop from https to http is refused, and at most 10 hops are followed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/http_transport.h"

namespace launcher {

// Size limits of the answers read.
inline constexpr size_t kReleaseListLimit = 16u << 20;
inline constexpr size_t kDigestFileLimit = 64u << 10;
inline constexpr uint64_t kDownloadLimit = 2ull << 30;
inline constexpr int kMaxRedirects = 10;

// Why a call got no whole answer, as far as the transport tells; kOther also for an address
// or a redirect refused and an answer too large.
using HttpFailure = larkmoor::os::HttpFailure;

// Ends a call from another thread at once (a blocked connect or a silent server included); a
// cancelled call fails with the failure kCancelled and the error "cancelled".
using HttpCancel = larkmoor::os::HttpCancel;

struct HttpResponse {
  int32_t status = 0;  // 0 when no answer came or its body could not be read whole
  std::string body;
  std::string error;  // empty when the call did not fail
  bool rate_limited = false;
  HttpFailure failure = HttpFailure::kNone;  // set with status 0
};

// Trust anchors for a test server (a PEM file used in place of the system's; Linux only).
struct HttpOptions {
  std::string ca_file;
};

// The parts of an absolute http or https URL; a user name and password are dropped.
struct UrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for an IPv6 address
  uint16_t port = 0;
  std::string path;   // from the first '/', "/" when the URL has none
  std::string query;  // with its leading '?', or empty
  std::string Rebuilt() const;
};
bool SplitUrl(std::string_view url, UrlParts& parts);
bool IsLoopbackHost(std::string_view host);
// The address a Location header leads to from `base` (absolute, scheme-relative, absolute path
// or relative path).
std::string ResolveLocation(const UrlParts& base, std::string_view location);

// "Larkmoor-Launcher/0.2.1": the launcher's name and the product version, blanks as '-'.
std::string UserAgent();

// GET into memory. `accept` may be null. Past `limit` body bytes the call fails.
HttpResponse HttpGet(const std::string& url, const char* accept, size_t limit,
                     const HttpOptions& options = {}, HttpCancel* cancel = nullptr);

using HttpProgress = std::function<void(uint64_t written, uint64_t announced)>;
// GET into a file; true when the whole answer is in it. Leaves no file on any failure.
// `error` is left as given when the download stops because `cancel` was raised (from another
// thread, or from the progress callback).
bool HttpDownload(const std::string& url, const std::filesystem::path& destination,
                  const HttpProgress& progress, HttpCancel& cancel, std::string& error,
                  const HttpOptions& options = {});

}  // namespace launcher
