/*
 * Fetches web addresses by GET, either into memory with a size limit or into a file with progress
 * and cancelling. Both ways run through Exchange, which splits the address, checks it, sends one
 * request and repeats this for each redirect it follows. The transport hands the head and then the
 * blocks to a receiver, which stops the transfer by returning false and keeps the reason in its
 * own fields. HttpGet and HttpDownload therefore read the receiver as well as the outcome before
 * they decide on success and on the error text.
 */
#include "launcher/update/http.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "launcher/update/version.h"
#include "platform/os/file_io.h"
#include "platform/os/http_transport.h"

namespace launcher {
namespace os = larkmoor::os;
namespace {

constexpr size_t kHostUnits = 256;
constexpr size_t kPathUnits = 2048;
constexpr size_t kDownloadBlock = 1u << 20;
constexpr size_t kMemoryBlock = 64u << 10;

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 characters pass through
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// UTF-16 units of a UTF-8 text: one per character, two for those above U+FFFF.
size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) are skipped, so a character counts once at its lead byte; a
    // lead byte from 0xF0 starts a four-byte character and counts again. The bytes C3 A9 give 1,
    // F0 9F 98 80 give 2.
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

bool IsRedirect(uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the hop to `next` may be, coming from `previous` (null for the first address).
bool CheckHop(const UrlParts* previous, const UrlParts& next, std::string& error) {
  if (next.scheme == "http" && !IsLoopbackHost(next.host)) {
    error = "insecure address refused (only https or a local http address)";
    return false;
  }
  if (previous && previous->scheme == "https" && next.scheme == "http") {
    error = "redirect from https to http refused";
    return false;
  }
  // The limits themselves are refused, so the longest host that passes has 255 units and the
  // longest path 2047.
  if (Utf16Units(next.host) >= kHostUnits || Utf16Units(next.path) >= kPathUnits) {
    error = os::HttpErrorText(os::HttpBufferTooSmallError());
    return false;
  }
  return true;
}

std::string Headers(const char* accept) {
  std::string headers = "X-GitHub-Api-Version: 2022-11-28\r\n";
  if (accept) headers += std::string("Accept: ") + accept + "\r\n";
  return headers;
}

// Passes every answer but a redirect on to `inner`; a redirect's head is kept and the transfer
// stopped, so the caller can check and follow the hop.
class RedirectCatcher : public os::HttpReceiver {
 public:
  explicit RedirectCatcher(os::HttpReceiver& inner) : inner_(inner) {}
  bool OnHead(const os::HttpHead& head) override {
    // A redirect status without a location cannot be followed, so it goes to the inner receiver
    // like an ordinary answer.
    if (IsRedirect(head.status) && !head.location.empty()) {
      location_ = head.location;
      return false;
    }
    return inner_.OnHead(head);
  }
  bool OnBlock(const uint8_t* data, size_t size) override { return inner_.OnBlock(data, size); }
  const std::optional<std::string>& location() const { return location_; }

 private:
  os::HttpReceiver& inner_;
  std::optional<std::string> location_;
};

// One GET with its redirects followed under the rules above. On a refused address `error` is
// set and the outcome is kNoAnswer.
os::HttpOutcome Exchange(const std::string& url, const char* accept, size_t block_size,
                         const HttpOptions& options, HttpCancel* cancel, os::HttpReceiver& receiver,
                         std::string& error, os::HttpFailure* failure = nullptr) {
  UrlParts parts;
  if (!SplitUrl(url, parts)) {
    error = "not a web address";
    return os::HttpOutcome::kNoAnswer;
  }
  if (!CheckHop(nullptr, parts, error)) return os::HttpOutcome::kNoAnswer;
  // Runs once per request. The hop count is compared after a redirect was caught, so kMaxRedirects
  // redirects are followed and the next one fails, which makes at most kMaxRedirects + 1 requests.
  for (int hops = 0;; ++hops) {
    os::HttpCall call;
    call.url = parts.Rebuilt();
    call.user_agent = UserAgent();
    call.headers = Headers(accept);
    call.block_size = block_size;
    call.ca_file = options.ca_file;
    call.cancel = cancel;
    // A new catcher for each request, so a location kept from the last hop cannot be taken for a
    // new redirect.
    RedirectCatcher catcher(receiver);
    const os::HttpOutcome outcome = os::HttpExchange(call, catcher, error, failure);
    if (!catcher.location()) return outcome;
    if (hops == kMaxRedirects) {
      error = "too many redirects";
      return os::HttpOutcome::kNoAnswer;
    }
    UrlParts next;
    if (!SplitUrl(ResolveLocation(parts, *catcher.location()), next)) {
      error = "redirect to something that is not a web address";
      return os::HttpOutcome::kNoAnswer;
    }
    // Checks against the address just left, not the first one, so a step down to http is caught at
    // whichever hop it happens.
    if (!CheckHop(&parts, next, error)) return os::HttpOutcome::kNoAnswer;
    parts = std::move(next);
  }
}

bool RateLimited(const os::HttpHead& head) {
  // 403 is also the answer to plain refusals, so the status alone does not prove a used-up limit;
  // the rate limit header must be there too.
  if (head.status != 403 && head.status != 429) return false;
  if (!head.has_rate_limit) return false;
  // Text that is no number reads as 0 and counts as used up too.
  return std::strtoull(head.rate_limit_remaining.c_str(), nullptr, 10) == 0;
}

class MemoryReceiver : public os::HttpReceiver {
 public:
  MemoryReceiver(HttpResponse& response, size_t limit) : response_(response), limit_(limit) {}
  // Accepts any status, so the body of an error answer is collected as well and the caller judges
  // the status.
  bool OnHead(const os::HttpHead& head) override {
    response_.status = static_cast<int32_t>(head.status);
    response_.rate_limited = RateLimited(head);
    content_length_ = head.content_length;
    return true;
  }
  bool OnBlock(const uint8_t* data, size_t size) override {
    // Tested before the append, so the body never grows past the limit; a body of exactly the
    // limit still passes.
    if (response_.body.size() + size > limit_) {
      too_large_ = true;
      return false;
    }
    response_.body.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool too_large() const { return too_large_; }
  uint64_t content_length() const { return content_length_; }

 private:
  HttpResponse& response_;
  size_t limit_;
  uint64_t content_length_ = 0;
  bool too_large_ = false;
};

// Writes the answer's body to the destination as it arrives. It keeps references to the path, the
// callback and the cancel flag, so it must not outlive them. HttpDownload reads the public fields
// afterwards to find out why a transfer stopped.
class FileReceiver : public os::HttpReceiver {
 public:
  FileReceiver(const std::filesystem::path& destination, const HttpProgress& progress,
               const HttpCancel& cancel)
      : destination_(destination), progress_(progress), cancel_(cancel) {}

  bool OnHead(const os::HttpHead& head) override {
    status_ = head.status;
    content_length_ = head.content_length;
    // Status and announced size are checked before the file is created, so an answer refused here
    // leaves a file already at the destination alone.
    if (status_ != 200) return false;
    if (content_length_ > kDownloadLimit) {
      too_large_ = true;
      return false;
    }
    os::ErrorCode code = 0;
    file_ = os::OutputFile::Create(destination_, &code);
    if (!file_.is_open()) {
      write_error_ = os::ErrorText(code);
      return false;
    }
    // Set only once the file is open; HttpDownload removes the destination only when this is true.
    created_ = true;
    return !cancel_.cancelled();
  }

  bool OnBlock(const uint8_t* data, size_t size) override {
    // Counts the real bytes, since an answer may announce no length or a wrong one.
    if (written_ + size > kDownloadLimit) {
      too_large_ = true;
      return false;
    }
    size_t done = 0;
    os::ErrorCode code = 0;
    if (!file_.Write(data, size, done, &code) || done != size) {
      write_error_ = os::ErrorText(code);
      return false;
    }
    written_ += size;
    progress_(written_, content_length_);
    // Read after the progress call, so a cancel made inside the callback stops the transfer at
    // this block.
    return !cancel_.cancelled();
  }

  uint32_t status_ = 0;
  uint64_t content_length_ = 0;
  uint64_t written_ = 0;
  bool created_ = false;
  bool too_large_ = false;
  std::optional<std::string> write_error_;
  os::OutputFile file_;

 private:
  const std::filesystem::path& destination_;
  const HttpProgress& progress_;
  const HttpCancel& cancel_;
};

}  // namespace

std::string UrlParts::Rebuilt() const {
  std::string url = scheme + "://";
  // The host is stored without brackets, so a colon in it means an IPv6 address that needs them
  // back: host ::1 with port 8080 gives [::1]:8080.
  url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const uint16_t default_port = scheme == "https" ? 443 : 80;
  if (port != default_port) url += ":" + std::to_string(port);
  return url + path + query;
}

bool SplitUrl(std::string_view url, UrlParts& parts) {
  parts = UrlParts{};
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  parts.scheme = LowerAscii(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  std::string_view rest = url.substr(colon + 3);
  // The fragment goes first, because it may follow the host directly and would otherwise end up in
  // the host or port.
  const size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  // The missing end is handled apart because substr throws for a start beyond the text.
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // A user name and password are never sent.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    parts.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
    }
  } else {
    const size_t port_colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
  }
  if (parts.host.empty()) return false;
  parts.host = LowerAscii(parts.host);
  parts.port = parts.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    uint32_t port = 0;
    for (char c : port_text) {
      // Testing the value before the next digit is added keeps it at 655359 or less, so a long row
      // of digits cannot overflow; the check after the loop catches the last digit.
      if (c < '0' || c > '9' || port > 65535) return false;
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    parts.port = static_cast<uint16_t>(port);
  }
  const size_t question = tail.find('?');
  parts.path = std::string(tail.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(tail.substr(question));
  if (parts.path.empty()) parts.path = "/";
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  if (LowerAscii(host) == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  int numbers = 0;
  uint32_t value = 0;
  bool digits = false;
  uint32_t first = 0;
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (!digits || value > 255) return false;
      if (numbers == 0) first = value;
      ++numbers;
      value = 0;
      digits = false;
    } else if (host[i] >= '0' && host[i] <= '9') {
      value = value * 10 + static_cast<uint32_t>(host[i] - '0');
      digits = true;
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return numbers == 4 && first == 127;
}

std::string ResolveLocation(const UrlParts& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  if (location.substr(0, 2) == "//") return base.scheme + ":" + std::string(location);
  UrlParts origin = base;
  origin.query.clear();
  if (!location.empty() && location.front() == '/') {
    origin.path.clear();
    return origin.Rebuilt() + std::string(location);
  }
  // Keeps the folder of the base path with its last slash: from /a/b, the location c leads to
  // /a/c.
  origin.path = base.path.substr(0, base.path.rfind('/') + 1);
  return origin.Rebuilt() + std::string(location);
}

std::string UserAgent() {
  std::string agent = std::string("Larkmoor Launcher") + "/" + std::string(kProductVersion);
  // A space would end the product name in a user agent, so the name is joined with hyphens.
  for (char& c : agent) {
    if (c == ' ') c = '-';
  }
  return agent;
}

HttpResponse HttpGet(const std::string& url, const char* accept, size_t limit,
                     const HttpOptions& options, HttpCancel* cancel) {
  HttpResponse response;
  MemoryReceiver receiver(response, limit);
  std::string error;
  // What the address checks and the redirects refuse is no transport failure.
  os::HttpFailure failure = os::HttpFailure::kOther;
  const os::HttpOutcome outcome =
      Exchange(url, accept, kMemoryBlock, options, cancel, receiver, error, &failure);
  if (outcome == os::HttpOutcome::kComplete) {
    // Some transports end a body that breaks off without an error; its announced length tells.
    if (receiver.content_length() == 0 || response.body.size() == receiver.content_length()) {
      return response;
    }
    error = "the answer ended early (" + std::to_string(response.body.size()) + " of " +
            std::to_string(receiver.content_length()) + " bytes)";
    failure = os::HttpFailure::kConnectionLost;
  }
  // Status 0 marks the failure, even when a head had already stored a real status.
  response.status = 0;
  // After a body that failed or ended early the flag stays, because it came from a head that did
  // arrive.
  if (outcome == os::HttpOutcome::kNoAnswer || outcome == os::HttpOutcome::kCancelled) {
    response.rate_limited = false;
  }
  response.error = receiver.too_large() ? "the answer is too large" : error;
  // A failed response must not carry kNone, and an answer over the limit was stopped here and not
  // by the transport.
  response.failure =
      receiver.too_large() || failure == os::HttpFailure::kNone ? os::HttpFailure::kOther : failure;
  return response;
}

bool HttpDownload(const std::string& url, const std::filesystem::path& destination,
                  const HttpProgress& progress, HttpCancel& cancel, std::string& error,
                  const HttpOptions& options) {
  FileReceiver receiver(destination, progress, cancel);
  std::string transport_error;
  const os::HttpOutcome outcome = Exchange(url, "application/octet-stream", kDownloadBlock, options,
                                           &cancel, receiver, transport_error);
  bool ok = false;
  if (outcome == os::HttpOutcome::kCancelled) {
    // The caller's text stays.
  } else if (outcome == os::HttpOutcome::kNoAnswer) {
    error = transport_error;
  } else if (receiver.status_ != 200) {
    // The receiver's own reasons come before the transport's text for a failed body, because the
    // receiver stopping the transfer says more about the cause.
    error = "HTTP " + std::to_string(receiver.status_);
  } else if (receiver.write_error_) {
    error = *receiver.write_error_;
  } else if (receiver.too_large_) {
    error = "the download is too large";
  } else if (outcome == os::HttpOutcome::kBodyFailed) {
    error = transport_error;
  } else if (cancel.cancelled()) {
    // The caller's text stays.
  } else if (receiver.content_length_ != 0 && receiver.written_ != receiver.content_length_) {
    error = "the download ended early (" + std::to_string(receiver.written_) + " of " +
            std::to_string(receiver.content_length_) + " bytes)";
  } else {
    ok = true;
  }
  os::ErrorCode code = 0;
  // The file is closed on failure too, so that it is no longer open when it is removed. A failing
  // close turns success into failure, but does not replace an earlier error text.
  if (receiver.file_.is_open() && !receiver.file_.Close(&code) && ok) {
    error = os::ErrorText(code);
    ok = false;
  }
  if (!ok && receiver.created_) {
    // A failed removal is ignored so that the error already set still reaches the caller.
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
  }
  return ok;
}

}  // namespace launcher
