// The HTTP client against the loopback test server: headers, lengths, rate limits, failed and
// cancelled downloads, the address rules for every redirect hop, TLS and size limits; and
// calls that a server which accepts and never answers holds, ended from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "launcher/update/http.h"
#include "platform/os/http_transport.h"
#include "support/silent_server.h"
#include "support/update_test_support.h"

namespace launcher {
namespace {

using update_test::Server;
using update_test::TempDir;

const Server& S() { return Server::Get(); }

struct Download {
  bool ok = false;
  std::string error = "caller's text";
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

Download DownloadTo(const std::string& url, const std::filesystem::path& file,
                    bool cancel_at_first_block = false, const HttpOptions& options = {}) {
  Download d;
  HttpCancel cancel;
  d.ok = HttpDownload(
      url, file,
      [&](uint64_t done, uint64_t total) {
        d.progress.emplace_back(done, total);
        if (cancel_at_first_block) cancel.Cancel();
      },
      cancel, d.error, options);
  return d;
}

TEST(UpdateHttp, SendsTheLaunchersHeadersWithEachCallsAccept) {
  const HttpResponse list = HttpGet(S().Http("/echo"), "application/vnd.github+json", 1 << 20);
  ASSERT_EQ(list.status, 200) << list.error;
  EXPECT_NE(list.body.find("User-Agent: Larkmoor-Launcher/0.2.1\n"), std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find("X-GitHub-Api-Version: 2022-11-28\n"), std::string::npos);
  EXPECT_NE(list.body.find("Accept: application/vnd.github+json\n"), std::string::npos);

  const HttpResponse digest = HttpGet(S().Http("/echo"), nullptr, 1 << 20);
  ASSERT_EQ(digest.status, 200);
  EXPECT_NE(digest.body.find("X-GitHub-Api-Version: 2022-11-28\n"), std::string::npos);
  EXPECT_EQ(digest.body.find("Accept: application/"), std::string::npos);

  TempDir dir("http-echo");
  ASSERT_TRUE(DownloadTo(S().Http("/echo"), dir.path() / "echo.txt").ok);
  const auto bytes = update_test::ReadBytes(dir.path() / "echo.txt");
  const std::string echoed(bytes.begin(), bytes.end());
  EXPECT_NE(echoed.find("Accept: application/octet-stream\n"), std::string::npos);
  EXPECT_NE(echoed.find("X-GitHub-Api-Version: 2022-11-28\n"), std::string::npos);
  EXPECT_NE(echoed.find("User-Agent: Larkmoor-Launcher/0.2.1\n"), std::string::npos);
}

TEST(UpdateHttp, AUserNameAndPasswordInTheAddressAreNeverSent) {
  const std::string url = "http://someone:secret@127.0.0.1:" + std::to_string(S().http) + "/echo";
  const HttpResponse r = HttpGet(url, nullptr, 1 << 20);
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body.find("Authorization"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("secret"), std::string::npos);
}

TEST(UpdateHttp, RateLimitIsReadOnlyFromRefusals) {
  struct Case {
    int status;
    const char* remaining;  // null: no header
    bool limited;
  } cases[] = {
      {403, "0", true}, {403, "12", false},    {403, nullptr, false}, {403, "none", true},
      {429, "0", true}, {429, nullptr, false}, {200, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + (c.remaining ? c.remaining : "(none)"));
    std::string url = S().Http("/echo?status=" + std::to_string(c.status));
    if (c.remaining) url += std::string("&remaining=") + c.remaining;
    const HttpResponse r = HttpGet(url, nullptr, 1 << 20);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.rate_limited, c.limited);
    EXPECT_EQ(r.error, "");
  }
}

TEST(UpdateHttp, DownloadWithoutLengthReportsZeroAndCompletes) {
  TempDir dir("http-nolength");
  const auto file = dir.path() / "a.bin";
  const Download d = DownloadTo(S().Http("/bytes?n=2500000&nolength=1"), file);
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_FALSE(d.progress.empty());
  for (const auto& [done, total] : d.progress) EXPECT_EQ(total, 0u);
  EXPECT_EQ(d.progress.back().first, 2500000u);
  EXPECT_EQ(std::filesystem::file_size(file), 2500000u);
}

TEST(UpdateHttp, DownloadWithLengthReportsItAndKeepsTheBytes) {
  TempDir dir("http-length");
  update_test::ServedDir served("http-length");
  const auto data = update_test::RandomBytes(3 << 20, 5);
  served.Put("archive.zip", data);
  const auto file = dir.path() / "archive.zip";
  const Download d = DownloadTo(served.Url("archive.zip"), file);
  ASSERT_TRUE(d.ok) << d.error;
  for (const auto& [done, total] : d.progress) EXPECT_EQ(total, data.size());
  EXPECT_EQ(update_test::ReadBytes(file), data);
}

TEST(UpdateHttp, FailedDownloadsLeaveNoFile) {
  TempDir dir("http-fail");
  const auto file = dir.path() / "a.bin";
  const Download missing = DownloadTo(S().Http("/files/no-such-folder/a.zip"), file);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "HTTP 404");
  EXPECT_TRUE(missing.progress.empty());
  EXPECT_FALSE(std::filesystem::exists(file));

  const Download dropped = DownloadTo(S().Http("/bytes?n=3000000&drop=1500000"), file);
  EXPECT_FALSE(dropped.ok);
  EXPECT_NE(dropped.error, "caller's text");
  EXPECT_FALSE(dropped.error.empty());
  EXPECT_FALSE(std::filesystem::exists(file));

  const HttpResponse cut = HttpGet(S().Http("/bytes?n=300000&drop=100000"), nullptr, 1 << 20);
  EXPECT_EQ(cut.status, 0);
  EXPECT_FALSE(cut.error.empty());

  // A folder where the file should go.
  std::filesystem::create_directories(dir.path() / "folder");
  const Download blocked = DownloadTo(S().Http("/bytes?n=10"), dir.path() / "folder");
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.error, "caller's text");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
}

TEST(UpdateHttp, CancelKeepsTheBlockReportedThenRemovesTheFile) {
  TempDir dir("http-cancel");
  const auto file = dir.path() / "a.bin";
  const Download d = DownloadTo(S().Http("/bytes?n=8000000"), file, /*cancel_at_first_block=*/true);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, "caller's text");
  ASSERT_EQ(d.progress.size(), 1u);
  EXPECT_GT(d.progress[0].first, 0u);
  EXPECT_EQ(d.progress[0].second, 8000000u);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The server holds each connection for much less than the client's own receive time-out (60 s)
// would wait: a connection the client closes before the hold ends was given up on by the cancel,
// not by a time-out.
constexpr std::chrono::seconds kSilentHold{45};

struct SilentCall {
  const char* name;
  // The call under test, with the server's address, the cancel and the download's file; gives
  // whether it succeeded and its error text.
  std::function<bool(const std::string& url, HttpCancel& cancel, const std::filesystem::path& file,
                     std::string& error)>
      run;
};

TEST(UpdateHttp, ACancelFromAnotherThreadEndsACallASilentServerHolds) {
  const SilentCall calls[] = {
      {"GET into memory",
       [](const std::string& url, HttpCancel& cancel, const std::filesystem::path&,
          std::string& error) {
         const HttpResponse response =
             HttpGet(url, "application/vnd.github+json", 1024, {}, &cancel);
         error = response.error;
         EXPECT_EQ(response.status, 0);
         EXPECT_FALSE(response.rate_limited);
         EXPECT_EQ(response.failure, HttpFailure::kCancelled);
         return response.status == 200;
       }},
      {"GET into a file",
       [](const std::string& url, HttpCancel& cancel, const std::filesystem::path& file,
          std::string& error) {
         error = "caller's text";
         const bool ok = HttpDownload(
             url, file, [](uint64_t, uint64_t) { ADD_FAILURE() << "no byte came"; }, cancel, error);
         EXPECT_EQ(error, "caller's text");
         error = "cancelled";  // the download leaves the caller's text: the same check below
         EXPECT_FALSE(std::filesystem::exists(file));
         return ok;
       }},
  };
  for (const SilentCall& call : calls) {
    SCOPED_TRACE(call.name);
    TempDir dir("http-silent");
    update_test::SilentServer server(kSilentHold);
    HttpCancel cancel;
    bool ok = true;
    std::string error;
    std::thread caller(
        [&] { ok = call.run(server.Url("/releases"), cancel, dir.path() / "a.bin", error); });
    // The request is in: the call now waits for an answer that never comes.
    const bool requested = server.WaitForRequests(1);
    cancel.Cancel();
    caller.join();
    // The call has returned while the server still holds the connection.
    EXPECT_EQ(server.closed_by_server(), 0);
    ASSERT_TRUE(requested);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cancelled");
#if !defined(_WIN32)
    // The connection is closed at once. (Wine's WinHTTP does not end a blocked call when its
    // request handle is closed: the call is left to its own thread, whose connection stays
    // until the server's hold ends.)
    EXPECT_TRUE(server.WaitForEnds(1));
    EXPECT_EQ(server.closed_by_client(), 1);
    EXPECT_EQ(server.closed_by_server(), 0);
#endif
  }
}

TEST(UpdateHttp, ACancelRaisedBeforeTheCallKeepsItFromConnecting) {
  update_test::SilentServer server(kSilentHold);
  HttpCancel cancel;
  cancel.Cancel();
  const HttpResponse response = HttpGet(server.Url("/releases"), nullptr, 1024, {}, &cancel);
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.error, "cancelled");
  EXPECT_EQ(response.failure, HttpFailure::kCancelled);
  EXPECT_EQ(server.requests(), 0);
  // Reset lets the next call run: it reaches the server.
  cancel.Reset();
  std::thread caller([&] { HttpGet(server.Url("/releases"), nullptr, 1024, {}, &cancel); });
  EXPECT_TRUE(server.WaitForRequests(1));
  cancel.Cancel();
  caller.join();
}

TEST(UpdateHttp, LongHostOrPathFailsBeforeSending) {
  const std::string too_small =
      larkmoor::os::HttpErrorText(larkmoor::os::HttpBufferTooSmallError());
  const HttpResponse host = HttpGet("https://" + std::string(256, 'h') + "/x", nullptr, 1024);
  EXPECT_EQ(host.status, 0);
  EXPECT_EQ(host.error, too_small);
  const HttpResponse path = HttpGet(S().Http("/" + std::string(2047, 'p')), nullptr, 1024);
  EXPECT_EQ(path.status, 0);
  EXPECT_EQ(path.error, too_small);
  // One unit shorter reaches the server.
  EXPECT_EQ(HttpGet(S().Http("/" + std::string(2046, 'p')), nullptr, 1024).status, 404);
}

// A transport failure says in words what failed, never a bare error number: WinHTTP's common
// failures are named where the system has no text for them (Wine has none).
TEST(UpdateHttp, TransportFailuresAreNamedNotNumbered) {
  const HttpResponse refused = HttpGet("http://127.0.0.1:9/releases", nullptr, 1024);
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.empty());
  EXPECT_NE(refused.error.rfind("Error ", 0), 0u) << refused.error;
#ifdef _WIN32
  const std::pair<std::uint32_t, const char*> named[] = {{12002, "timed out"},
                                                         {12007, "resolved"},
                                                         {12029, "connection"},
                                                         {12175, "certificate"},
                                                         {12156, "redirect"}};
  for (const auto& [code, words] : named) {
    const std::string text = larkmoor::os::HttpErrorText(code);
    EXPECT_NE(text.rfind("Error ", 0), 0u) << text;
    if (text.find("(error ") != std::string::npos) {
      EXPECT_NE(text.find(words), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(code)), std::string::npos) << text;
    }
  }
#endif
}

TEST(UpdateHttp, EveryHopIsHttpsOrLoopbackHttp) {
  const std::string echo = S().Http("/echo");
  const std::string https_redirect_to_http = S().Https("/redirect?to=" + echo);
  struct Case {
    const char* what;
    std::string url;
    int status;
    const char* error;
  } cases[] = {
      {"loopback http to loopback http", S().Http("/redirect?to=" + echo), 200, ""},
      {"relative location", S().Http("/redirect?to=/echo&code=301"), 200, ""},
      {"307 and 308", S().Http("/redirect?code=308&to=/redirect%3Fcode%3D307%26to%3D/echo"), 200,
       ""},
      {"ten hops", S().Http("/chain/10?to=/echo"), 200, ""},
      {"eleven hops", S().Http("/chain/11?to=/echo"), 0, "too many redirects"},
      {"to plain http elsewhere", S().Http("/redirect?to=http://updates.invalid/list"), 0,
       "insecure address refused (only https or a local http address)"},
      {"plain http elsewhere at first", "http://updates.invalid/list", 0,
       "insecure address refused (only https or a local http address)"},
      {"not a web address", S().Http("/redirect?to=ftp://127.0.0.1/x"), 0,
       "redirect to something that is not a web address"},
      {"a redirect without Location is an answer", S().Http("/echo?status=302"), 302, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResponse r = HttpGet(c.url, nullptr, 1 << 20);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(UpdateHttp, SizeLimitsStopTheRead) {
  const HttpResponse fits = HttpGet(S().Http("/bytes?n=65536"), nullptr, kDigestFileLimit);
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body.size(), 65536u);
  const HttpResponse over = HttpGet(S().Http("/bytes?n=65537"), nullptr, kDigestFileLimit);
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(over.error, "the answer is too large");

  TempDir dir("http-limit");
  const auto file = dir.path() / "huge.zip";
  const Download huge =
      DownloadTo(S().Http("/announce?n=" + std::to_string(kDownloadLimit + 1)), file);
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.error, "the download is too large");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(UpdateHttp, TlsRefusesSelfSignedAndWrongHostNames) {
  const std::string self = "https://localhost:" + std::to_string(S().self_signed) + "/echo";
  const std::string wrong = "https://localhost:" + std::to_string(S().wrong_name) + "/echo";
  for (const std::string& url : {self, wrong}) {
    SCOPED_TRACE(url);
    const HttpResponse r = HttpGet(url, nullptr, 1 << 20);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.empty());
  }
}

// WinHTTP takes its trust from the system's store only, so a test CA is given to the Linux
// client alone.
#if !defined(_WIN32)
TEST(UpdateHttp, TlsAcceptsATrustedTestCaOnlyForItsHostName) {
  const std::string self = "https://localhost:" + std::to_string(S().self_signed) + "/echo";
  const std::string wrong = "https://localhost:" + std::to_string(S().wrong_name) + "/echo";
  const HttpOptions trust{S().ca_file};
  EXPECT_EQ(HttpGet(self, nullptr, 1 << 20, trust).status, 0);
  EXPECT_EQ(HttpGet(wrong, nullptr, 1 << 20, trust).status, 0);
  const HttpResponse good = HttpGet(S().Https("/echo"), nullptr, 1 << 20, trust);
  EXPECT_EQ(good.status, 200) << good.error;
  EXPECT_EQ(HttpGet(S().Https("/echo"), nullptr, 1 << 20).status, 0) << "untrusted without it";

  // https on to http, even on loopback, is refused.
  const HttpResponse down =
      HttpGet(S().Https("/redirect?to=" + S().Http("/echo")), nullptr, 1 << 20, trust);
  EXPECT_EQ(down.status, 0);
  EXPECT_EQ(down.error, "redirect from https to http refused");
  // http on loopback on to https is fine.
  const HttpResponse up =
      HttpGet(S().Http("/redirect?to=" + S().Https("/echo")), nullptr, 1 << 20, trust);
  EXPECT_EQ(up.status, 200) << up.error;
}
#endif

TEST(UpdateHttp, UrlPartsAndLoopbackHosts) {
  UrlParts p;
  ASSERT_TRUE(SplitUrl("HTTPS://user:pw@Api.Example.com:8443/repos/x?per_page=20#top", p));
  EXPECT_EQ(p.scheme, "https");
  EXPECT_EQ(p.host, "api.example.com");
  EXPECT_EQ(p.port, 8443);
  EXPECT_EQ(p.path, "/repos/x");
  EXPECT_EQ(p.query, "?per_page=20");
  EXPECT_EQ(p.Rebuilt(), "https://api.example.com:8443/repos/x?per_page=20");
  ASSERT_TRUE(SplitUrl("http://[::1]:81", p));
  EXPECT_EQ(p.host, "::1");
  EXPECT_EQ(p.Rebuilt(), "http://[::1]:81/");
  EXPECT_FALSE(SplitUrl("ftp://host/x", p));
  EXPECT_FALSE(SplitUrl("http://:80/x", p));
  EXPECT_FALSE(SplitUrl("http://host:99999/x", p));
  EXPECT_FALSE(SplitUrl("no address", p));

  for (const char* host : {"127.0.0.1", "127.255.0.9", "localhost", "LOCALHOST", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "10.0.0.1",
                           "localhost.example.com", "127.0.0.1x"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
  ASSERT_TRUE(SplitUrl("https://h/a/b/c?q=1", p));
  EXPECT_EQ(ResolveLocation(p, "d"), "https://h/a/b/d");
  EXPECT_EQ(ResolveLocation(p, "/x?y"), "https://h/x?y");
  EXPECT_EQ(ResolveLocation(p, "//other/z"), "https://other/z");
  EXPECT_EQ(ResolveLocation(p, "http://127.0.0.1/"), "http://127.0.0.1/");
}

}  // namespace
}  // namespace launcher
