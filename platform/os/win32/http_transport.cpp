#include "platform/os/http_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace larkmoor::os {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// What a cancel and the exchange share: the request handle, which a cancel closes from its own
// thread (on Windows that ends a blocked synchronous call on it), whether a cancel came, and
// whether the exchange has ended.
struct CancelState {
  std::mutex mutex;
  std::condition_variable changed;
  HINTERNET request = nullptr;  // while the exchange holds it open
  bool request_closed = false;  // by the cancel
  bool cancelled = false;
  bool done = false;

  void Cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    if (request && !request_closed) {
      WinHttpCloseHandle(request);
      request_closed = true;
    }
    changed.notify_all();
  }
  bool IsCancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

// The three handles of one request, closed request first; the request not when a cancel has
// closed it already.
struct Handles {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  CancelState* cancel = nullptr;

  void SetRequest(HINTERNET opened) {
    request = opened;
    if (!cancel || !opened) return;
    std::lock_guard lock(cancel->mutex);
    cancel->request = opened;
    if (cancel->cancelled) {
      WinHttpCloseHandle(opened);
      cancel->request_closed = true;
    }
  }
  ~Handles() {
    if (request && cancel) {
      std::lock_guard lock(cancel->mutex);
      if (!cancel->request_closed) WinHttpCloseHandle(request);
      cancel->request = nullptr;
    } else if (request) {
      WinHttpCloseHandle(request);
    }
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
  }
};

// Keeps an exchange attached to its HttpCancel for as long as the caller waits for it.
struct CancelAttachment {
  HttpCancel* cancel = nullptr;
  ~CancelAttachment() {
    if (cancel) cancel->Detach();
  }
};

// Hands the answer on to the caller's receiver until the caller has given up on the exchange;
// giving up waits for a call in progress.
class GatedReceiver : public HttpReceiver {
 public:
  explicit GatedReceiver(HttpReceiver& inner) : inner_(&inner) {}
  bool OnHead(const HttpHead& head) override {
    std::lock_guard lock(mutex_);
    return inner_ && inner_->OnHead(head);
  }
  bool OnBlock(const uint8_t* data, size_t size) override {
    std::lock_guard lock(mutex_);
    return inner_ && inner_->OnBlock(data, size);
  }
  void Abandon() {
    std::lock_guard lock(mutex_);
    inner_ = nullptr;
  }

 private:
  std::mutex mutex_;
  HttpReceiver* inner_;
};

// A header as text into a 64-byte buffer; false when it is missing.
bool QueryText(HINTERNET request, DWORD info, const wchar_t* name, std::string& out) {
  wchar_t buffer[64] = {};
  DWORD size = sizeof(buffer);
  if (!WinHttpQueryHeaders(request, info, name, buffer, &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  out = Utf8(std::wstring(buffer, size / sizeof(wchar_t)));
  return true;
}

bool QueryLocation(HINTERNET request, std::string& out) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                           buffer.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  out = Utf8(std::wstring(buffer.data(), size / sizeof(wchar_t)));
  return true;
}

HttpFailure FailureOf(DWORD code, HttpOutcome outcome) {
  switch (code) {
    case 12007:  // ERROR_WINHTTP_NAME_NOT_RESOLVED
      return HttpFailure::kNameNotResolved;
    case 12029:  // ERROR_WINHTTP_CANNOT_CONNECT
      return HttpFailure::kCannotConnect;
    case 12002:  // ERROR_WINHTTP_TIMEOUT
      return HttpFailure::kTimedOut;
    case 12037:  // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
    case 12038:  // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
    case 12044:  // ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED
    case 12045:  // ERROR_WINHTTP_SECURE_INVALID_CA
    case 12157:  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
    case 12169:  // ERROR_WINHTTP_SECURE_INVALID_CERT
    case 12175:  // ERROR_WINHTTP_SECURE_FAILURE
      return HttpFailure::kSecureChannel;
    case 12030:  // ERROR_WINHTTP_CONNECTION_ERROR
    case 12152:  // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
      return HttpFailure::kConnectionLost;
    default:
      // A body that broke off for another reason still lost its connection.
      return outcome == HttpOutcome::kBodyFailed ? HttpFailure::kConnectionLost
                                                 : HttpFailure::kOther;
  }
}

// The thread's last error as the exchange's failure; a call that failed because the exchange
// was cancelled meanwhile is a cancel.
struct Failing {
  std::string& error;
  HttpFailure* failure;
  CancelState* cancel;
  HttpOutcome operator()(HttpOutcome outcome) const {
    const DWORD code = GetLastError();  // first: taking the cancel's lock may change it
    if (cancel && cancel->IsCancelled()) return Cancelled();
    error = HttpErrorText(code);
    if (failure) *failure = FailureOf(code, outcome);
    return outcome;
  }
  HttpOutcome Cancelled() const {
    error = "cancelled";
    if (failure) *failure = HttpFailure::kCancelled;
    return HttpOutcome::kCancelled;
  }
};

// The exchange on the calling thread; `cancel`, when given, is told of the request handle.
HttpOutcome Run(const HttpCall& call, HttpReceiver& receiver, std::string& error,
                HttpFailure* failure, CancelState* cancel) {
  if (failure) *failure = HttpFailure::kNone;
  const Failing failed{error, failure, cancel};
  auto cancelled = [cancel] { return cancel && cancel->IsCancelled(); };
  std::wstring url = Wide(call.url);
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return failed(HttpOutcome::kNoAnswer);
  std::wstring object(path, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  Handles h;
  h.cancel = cancel;
  const std::wstring agent = Wide(call.user_agent);
  h.session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!h.session) {
    h.session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!h.session) return failed(HttpOutcome::kNoAnswer);
  if (!WinHttpSetTimeouts(h.session, 15000, 15000, 30000, 60000)) {
    return failed(HttpOutcome::kNoAnswer);
  }
  h.connection = WinHttpConnect(h.session, host, parts.nPort, 0);
  if (!h.connection) return failed(HttpOutcome::kNoAnswer);
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  h.SetRequest(WinHttpOpenRequest(h.connection, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!h.request) return failed(HttpOutcome::kNoAnswer);
  if (cancelled()) return failed.Cancelled();
  // Every hop is checked by the caller, so WinHTTP itself follows none.
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(h.request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature))) {
    return failed(HttpOutcome::kNoAnswer);
  }
  const std::wstring headers = Wide(call.headers);
  if (!WinHttpSendRequest(
          h.request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(h.request, nullptr)) {
    return failed(HttpOutcome::kNoAnswer);
  }
  HttpHead head;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    head.status = status;
  }
  std::string text;
  if (QueryText(h.request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text)) {
    head.content_length = std::strtoull(text.c_str(), nullptr, 10);
  }
  if (QueryText(h.request, WINHTTP_QUERY_CUSTOM, L"x-ratelimit-remaining", text)) {
    head.has_rate_limit = true;
    head.rate_limit_remaining = text;
  }
  QueryLocation(h.request, head.location);
  if (cancelled()) return failed.Cancelled();
  if (!receiver.OnHead(head)) return HttpOutcome::kStopped;

  std::vector<uint8_t> buffer(call.block_size > 0 ? call.block_size : 65536, 0);
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(h.request, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      return failed(HttpOutcome::kBodyFailed);
    }
    if (read == 0) {
      if (cancelled()) return failed.Cancelled();
      return HttpOutcome::kComplete;
    }
    if (!receiver.OnBlock(buffer.data(), read)) return HttpOutcome::kStopped;
  }
}

// An exchange with a cancel runs on a thread of its own, which the caller waits for. A cancel
// closes the request handle, which ends a blocked WinHTTP call on Windows; where that does not
// end it (Wine), the caller stops waiting all the same and the thread is left to end by itself
// at WinHTTP's time-out, handing nothing more to the receiver.
struct Detached {
  Detached(const HttpCall& c, HttpReceiver& inner) : call(c), receiver(inner) {
    call.cancel = nullptr;
  }
  HttpCall call;
  CancelState cancel;
  GatedReceiver receiver;
  HttpOutcome outcome = HttpOutcome::kNoAnswer;
  std::string error;
  HttpFailure failure = HttpFailure::kNone;
};

}  // namespace

HttpOutcome HttpExchange(const HttpCall& call, HttpReceiver& receiver, std::string& error,
                         HttpFailure* failure) {
  if (!call.cancel) return Run(call, receiver, error, failure, nullptr);
  auto cancelled = [&] {
    error = "cancelled";
    if (failure) *failure = HttpFailure::kCancelled;
    return HttpOutcome::kCancelled;
  };
  auto shared = std::make_shared<Detached>(call, receiver);
  if (!call.cancel->Attach([shared] { shared->cancel.Cancel(); })) return cancelled();
  CancelAttachment attachment{call.cancel};
  try {
    std::thread([shared] {
      std::string error;
      HttpFailure failure = HttpFailure::kNone;
      const HttpOutcome outcome =
          Run(shared->call, shared->receiver, error, &failure, &shared->cancel);
      std::lock_guard lock(shared->cancel.mutex);
      shared->outcome = outcome;
      shared->error = std::move(error);
      shared->failure = failure;
      shared->cancel.done = true;
      shared->cancel.changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the exchange runs here, and a cancel ends it where closing the handle does.
    return Run(call, receiver, error, failure, &shared->cancel);
  }
  std::unique_lock lock(shared->cancel.mutex);
  shared->cancel.changed.wait(lock,
                              [&] { return shared->cancel.done || shared->cancel.cancelled; });
  if (shared->cancel.done) {
    error = shared->error;
    if (failure) *failure = shared->failure;
    return shared->outcome;
  }
  lock.unlock();
  shared->receiver.Abandon();
  return cancelled();
}

namespace {

// Names of the WinHTTP failures a player meets, for systems whose winhttp.dll carries no
// message table (Wine) and codes FormatMessageW has no text for.
const wchar_t* WinHttpFailureName(uint32_t code) {
  switch (code) {
    case 12002:  // ERROR_WINHTTP_TIMEOUT
      return L"The operation timed out";
    case 12007:  // ERROR_WINHTTP_NAME_NOT_RESOLVED
      return L"The server name or address could not be resolved";
    case 12029:  // ERROR_WINHTTP_CANNOT_CONNECT
      return L"A connection with the server could not be established";
    case 12030:  // ERROR_WINHTTP_CONNECTION_ERROR
      return L"The connection with the server was ended";
    case 12037:  // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
    case 12038:  // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
    case 12044:  // ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED
    case 12045:  // ERROR_WINHTTP_SECURE_INVALID_CA
    case 12169:  // ERROR_WINHTTP_SECURE_INVALID_CERT
    case 12175:  // ERROR_WINHTTP_SECURE_FAILURE
      return L"The server's certificate was refused";
    case 12156:  // ERROR_WINHTTP_REDIRECT_FAILED
      return L"The redirect was refused";
    default:
      return nullptr;
  }
}

}  // namespace

std::string HttpErrorText(uint32_t code) {
  // WinHTTP's own codes (12000..12999) are found in its module, when it is loaded.
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  if (code >= 12000 && code <= 12999 && module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer) {
    text.assign(buffer, length);
  } else if (const wchar_t* name = WinHttpFailureName(code)) {
    text = std::wstring(name) + L" (error " + std::to_wstring(code) + L")";
  } else {
    text = L"Error " + std::to_wstring(code);
  }
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return Utf8(text);
}

uint32_t HttpBufferTooSmallError() { return ERROR_INSUFFICIENT_BUFFER; }

}  // namespace larkmoor::os
