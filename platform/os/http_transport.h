// Stands in for WinHTTP as the self-update calls it (WinHttpOpen with the automatic and then
// the default proxy, WinHttpSetTimeouts, WinHttpConnect, WinHttpOpenRequest, WinHttpSendRequest,
// WinHttpReceiveResponse, WinHttpQueryHeaders, WinHttpReadData, FormatMessageW of winhttp.dll);
// on Linux: libcurl's easy interface. One GET per call, nothing kept between calls; redirects
// are never followed here (the caller checks and follows each hop itself), and TLS always
// verifies the certificate and the host name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace larkmoor::os {

// Ends exchanges from another thread. Cancel() stops the exchange running under it at once,
// also one blocked in connecting, sending or waiting for the answer (libcurl: a wakeup of its
// poll; WinHTTP: the request handle closed), and every later one before it starts, until
// Reset(). One exchange at a time runs under an object. Thread-safe.
class HttpCancel {
 public:
  HttpCancel() = default;
  HttpCancel(const HttpCancel&) = delete;
  HttpCancel& operator=(const HttpCancel&) = delete;

  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_.store(true);
    if (stop_) {
      stop_();
      stop_ = nullptr;
    }
  }
  void Reset() { cancelled_.store(false); }
  bool cancelled() const { return cancelled_.load(); }

  // For the transport: while attached, Cancel() runs `stop` once, under the object's lock, so
  // it never runs after Detach() has returned. False when the object is cancelled already.
  bool Attach(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    if (cancelled_.load()) return false;
    stop_ = std::move(stop);
    return true;
  }
  void Detach() {
    std::lock_guard lock(mutex_);
    stop_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::function<void()> stop_;
};

struct HttpCall {
  std::string url;            // absolute http or https URL without a user name or password
  std::string user_agent;     // sent as User-Agent
  std::string headers;        // further request headers, each line ending in CR LF
  size_t block_size = 65536;  // the body is handed over in blocks of at most this size
  // Trust anchors in a PEM file used in place of the system's (Linux only; test servers).
  std::string ca_file;
  HttpCancel* cancel = nullptr;  // ends the exchange from another thread when given
};

// What the answer's head said.
struct HttpHead {
  uint32_t status = 0;
  uint64_t content_length = 0;  // 0 when the header is missing
  bool has_rate_limit = false;  // an "x-ratelimit-remaining" header came
  std::string rate_limit_remaining;
  std::string location;  // the Location header, empty when none came
};

// Receives one answer. Returning false from either call stops the transfer at once.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  virtual bool OnHead(const HttpHead& head) = 0;
  virtual bool OnBlock(const uint8_t* data, size_t size) = 0;
};

enum class HttpOutcome {
  kNoAnswer,    // no answer's head arrived; `error` says why
  kComplete,    // the whole body was handed over
  kStopped,     // the receiver stopped the transfer
  kBodyFailed,  // the body broke off; `error` says why
  kCancelled,   // the call's HttpCancel ended the exchange, before or during it
};

// What kind of transport failure ended an exchange without a whole answer, so that callers can
// say in their own words what went wrong.
enum class HttpFailure {
  kNone,
  kNameNotResolved,  // the host's name was not found
  kCannotConnect,    // no connection could be made (refused, unreachable)
  kTimedOut,         // the host did not answer in time
  kSecureChannel,    // TLS failed: the certificate was refused or the handshake broke
  kConnectionLost,   // the connection broke off during the exchange
  kCancelled,        // the exchange was cancelled from another thread
  kOther,
};

// One exchange. When it gives kNoAnswer or kBodyFailed, `error` says why in the system's words
// and `failure`, when given, what kind of failure it was; with kCancelled, `error` is
// "cancelled" and `failure` kCancelled.
HttpOutcome HttpExchange(const HttpCall& call, HttpReceiver& receiver, std::string& error,
                         HttpFailure* failure = nullptr);

// The system's text of a transport error code (WinHTTP's own codes included), without trailing
// line breaks, blanks and full stops. Where the system has none, the common WinHTTP failures
// are named with the code after them ("... (error 12007)"); any other code is "Error " and it.
std::string HttpErrorText(uint32_t code);

// The error code of a buffer too small for a URL's host name or path (ERROR_INSUFFICIENT_BUFFER;
// ENOBUFS on Linux).
uint32_t HttpBufferTooSmallError();

}  // namespace larkmoor::os
