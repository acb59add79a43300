/*
 * Runs one HTTP request through libcurl and streams the answer to a receiver: first the head, once
 * its blank line arrives, then the body in blocks. HttpExchange sets up an easy handle, Perform
 * drives it on a private multi handle, and the two callbacks share a Transfer that records how far
 * the answer got. That record, together with curl's result, decides the outcome: complete, stopped
 * by the receiver, cancelled, failed in the body or no answer at all.
 */
#include "platform/os/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

namespace larkmoor::os {
namespace {

// Also drops final periods, so "Timed out.\r\n" becomes "Timed out".
std::string Trimmed(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// The length includes the colon: for "Content-Length: 42\r\n" and 15, the rest is " 42\r\n" and
// the result "42".
std::string_view HeaderValue(std::string_view line, size_t name_length) {
  std::string_view value = line.substr(name_length);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  return value;
}

struct Transfer {
  HttpReceiver& receiver;
  HttpHead head;
  bool head_done = false;
  // Set when the receiver refused more data, to tell its stop from a write error reported by curl.
  bool stopped = false;
};

// curl calls this once per header line. Returning anything other than the line's length aborts the
// transfer, which is how a refusal from OnHead takes effect.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (t.head_done) return length;  // trailers
  if (StartsWithNoCase(line, "http/")) {
    // A new status line: an interim answer (100 Continue) starts over.
    t.head = HttpHead{};
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      // "HTTP/1.1 404 Not Found" has its first blank at 8, so the three characters from 9 give
      // 404.
      t.head.status = static_cast<uint32_t>(
          std::strtoul(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10));
    }
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after an interim answer does not end the head; the next status line starts a
    // new one.
    if (t.head.status >= 100 && t.head.status < 200) return length;
    t.head_done = true;
    if (!t.receiver.OnHead(t.head)) {
      t.stopped = true;
      return 0;
    }
  } else if (StartsWithNoCase(line, "content-length:")) {
    t.head.content_length = std::strtoull(std::string(HeaderValue(line, 15)).c_str(), nullptr, 10);
  } else if (StartsWithNoCase(line, "x-ratelimit-remaining:")) {
    t.head.has_rate_limit = true;
    t.head.rate_limit_remaining = std::string(HeaderValue(line, 22));
  } else if (StartsWithNoCase(line, "location:")) {
    t.head.location = std::string(HeaderValue(line, 9));
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Zero equals the length here, so curl does not take it as an abort, and the receiver gets no
  // empty block.
  if (length == 0) return 0;
  if (!t.receiver.OnBlock(reinterpret_cast<const uint8_t*>(data), length)) {
    t.stopped = true;
    return 0;
  }
  return length;
}

// Groups curl's codes into the kinds of failure callers tell apart. The head only matters for
// codes not listed: after it they count as a lost connection, before it as kOther.
HttpFailure FailureOf(CURLcode code, bool head_done) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::kTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return HttpFailure::kSecureChannel;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return HttpFailure::kConnectionLost;
    default:
      // A body that broke off for another reason still lost its connection.
      return head_done ? HttpFailure::kConnectionLost : HttpFailure::kOther;
  }
}

struct EasyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

// The transfer runs on a multi handle of its own, so that a cancel from another thread can
// wake its poll at once, whatever it waits for.
struct MultiHandle {
  CURLM* multi = curl_multi_init();
  CURL* added = nullptr;
  ~MultiHandle() {
    // An easy handle must leave its multi handle before either is cleaned up; `added` stays null
    // if adding it failed.
    if (multi && added) curl_multi_remove_handle(multi, added);
    if (multi) curl_multi_cleanup(multi);
  }
};

// Keeps the exchange attached to its cancel for as long as it runs.
struct CancelAttachment {
  HttpCancel* cancel = nullptr;
  ~CancelAttachment() {
    if (cancel) cancel->Detach();
  }
};

// Runs the transfer to its end; false when it was cancelled first. `code` is the transfer's
// result.
bool Perform(CURLM* multi, CURL* easy, HttpCancel* cancel, CURLcode& code) {
  // A failure of the multi handle itself returns true with an error code, because false is
  // reserved for a cancel.
  code = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi, &running);
    if (step != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      return true;
    }
    // Tested before the cancel, so a transfer that has already finished keeps its result.
    if (running == 0) break;
    if (cancel && cancel->cancelled()) return false;
    // Sleeps until there is socket activity, a curl_multi_wakeup or one second has passed. The
    // cancel is checked on both sides of the sleep, so a wake leads straight to the return.
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      return true;
    }
    if (cancel && cancel->cancelled()) return false;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    // The transfer's own result arrives only through this message; curl_multi_perform reports just
    // the state of the multi handle.
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
  }
  return true;
}

}  // namespace

HttpOutcome HttpExchange(const HttpCall& call, HttpReceiver& receiver, std::string& error,
                         HttpFailure* failure) {
  static std::once_flag init;
  // curl's global setup has to run once before other use, and call_once makes concurrent first
  // calls wait for it.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (failure) *failure = HttpFailure::kNone;
  EasyHandle easy;
  if (!easy.curl) {
    error = "out of memory";
    if (failure) *failure = HttpFailure::kOther;
    return HttpOutcome::kNoAnswer;
  }
  CURL* c = easy.curl;
  char message[CURL_ERROR_SIZE] = {};
  Transfer transfer{receiver};
  size_t start = 0;
  // Splits the header block at CRLF and skips empty lines. For "A: 1\r\nB: 2" the first line ends
  // at 4, the next starts at 6 and runs to the end at 10; start then becomes 12 and the loop ends.
  while (start < call.headers.size()) {
    size_t end = call.headers.find("\r\n", start);
    if (end == std::string::npos) end = call.headers.size();
    if (end > start) {
      easy.headers =
          curl_slist_append(easy.headers, call.headers.substr(start, end - start).c_str());
    }
    start = end + 2;
  }
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed; the receiver sees the status and the location in the head and the
  // caller decides.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  // A stall of 60 seconds ends the transfer, as the receive time-out does on Windows.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, call.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(
      c, CURLOPT_BUFFERSIZE,
      static_cast<long>(std::clamp<size_t>(call.block_size, 1024, CURL_MAX_READ_SIZE)));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!call.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, call.ca_file.c_str());
    // Drops curl's default certificate directory, so that the given file alone supplies the
    // trusted roots.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  auto cancelled = [&] {
    error = "cancelled";
    if (failure) *failure = HttpFailure::kCancelled;
    return HttpOutcome::kCancelled;
  };
  // Declared after the easy handle, so it is destroyed first and detaches the transfer before that
  // handle is cleaned up.
  MultiHandle multi;
  if (!multi.multi || curl_multi_add_handle(multi.multi, c) != CURLM_OK) {
    error = "out of memory";
    if (failure) *failure = HttpFailure::kOther;
    return HttpOutcome::kNoAnswer;
  }
  multi.added = c;
  // Declared after the multi handle, so the destructor detaches the cancel before the handle its
  // callback wakes is gone.
  CancelAttachment attachment;
  if (call.cancel) {
    CURLM* waking = multi.multi;
    // A refusal from Attach ends the exchange as cancelled before anything is sent.
    // curl_multi_wakeup is made to be called from another thread.
    if (!call.cancel->Attach([waking] { curl_multi_wakeup(waking); })) return cancelled();
    attachment.cancel = call.cancel;
  }
  CURLcode code = CURLE_OK;
  if (!Perform(multi.multi, c, call.cancel, code)) return cancelled();
  // Comes before the look at the code, since a refusal by the receiver reaches curl as a write
  // error. The error text and the failure kind stay as they were.
  if (transfer.stopped) return HttpOutcome::kStopped;
  if (code == CURLE_OK && transfer.head_done) return HttpOutcome::kComplete;
  // The buffer holds curl's detailed message when there is one; otherwise the general text for the
  // code is used.
  error = Trimmed(message[0] ? std::string(message) : std::string(curl_easy_strerror(code)));
  if (error.empty()) error = "Error " + std::to_string(static_cast<int>(code));
  if (failure) *failure = FailureOf(code, transfer.head_done);
  // Once the head was delivered, the receiver may already hold part of the body, hence the
  // separate outcome.
  return transfer.head_done ? HttpOutcome::kBodyFailed : HttpOutcome::kNoAnswer;
}

// Takes an errno value, unlike the curl codes handled in HttpExchange, and falls back to the
// number when there is no text.
std::string HttpErrorText(uint32_t code) {
  std::string text = Trimmed(std::strerror(static_cast<int>(code)));
  return text.empty() ? "Error " + std::to_string(code) : text;
}

uint32_t HttpBufferTooSmallError() { return ENOBUFS; }

}  // namespace larkmoor::os
