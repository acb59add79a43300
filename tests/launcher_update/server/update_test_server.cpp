// The update tests' web server, on loopback only: files the tests write below a root folder,
// fault routes (a status with a rate-limit header, no Content-Length, a connection dropped after
// some bytes, redirects) and HTTPS with certificates it makes at start: one signed by its own
// test CA for localhost and 127.0.0.1, one self-signed, and one signed by the CA for another
// host name. It is a Linux program; the Windows lane's tests under Wine reach it too.
//
//   update_test_server --root DIR --state DIR [--daemon] [--lifetime SECONDS]
//   update_test_server --stop --state DIR
//
// In DIR of --state it writes "ca.pem" (the test CA), "ports.txt" (lines "http=", "https=",
// "self=", "wrong=" with the ports) and "pid". With --daemon it returns once every port listens
// and keeps serving in the background for as long as the process that ran it (the CTest run
// whose fixture it is) runs, however long that is, or until --stop; --lifetime, when given,
// ends it after that many seconds too. --stop returns once the server has ended. At its end
// the server removes "ports.txt" and "pid", so that no test reads the ports of a server that
// is gone.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace fs = std::filesystem;

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A certificate for `name` with the given alternative names, signed by the issuer (itself when
// the issuer is null).
Cert MakeCert(EVP_PKEY* key, const char* name, const char* alt_names, X509* issuer,
              EVP_PKEY* issuer_key, bool ca, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  if (alt_names) AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names);
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

void WritePem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

bool Flag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == name) return true;
  }
  return false;
}

void WriteAtomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(temporary, path);
}

// The file below the root that a /files/ path names; empty when it leaves the root.
fs::path ServedFile(const fs::path& root, const std::string& rel) {
  const fs::path path = fs::path(rel).lexically_normal();
  if (rel.empty() || path.is_absolute() || path.string().rfind("..", 0) == 0) return {};
  return root / path;
}

std::string ReadFile(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends `body` under the request's fault options: "nolength" (chunked, no Content-Length),
// "drop=N" (Content-Length of the whole, then the connection closes after N bytes), "status"
// with "remaining" (that status and an "x-ratelimit-remaining" header).
void Answer(const httplib::Request& request, httplib::Response& response, std::string body,
            const std::string& type) {
  if (request.has_param("status")) {
    response.status = std::atoi(request.get_param_value("status").c_str());
  }
  if (request.has_param("remaining")) {
    response.set_header("x-ratelimit-remaining", request.get_param_value("remaining"));
  }
  auto shared = std::make_shared<std::string>(std::move(body));
  if (request.has_param("nolength")) {
    response.set_chunked_content_provider(type, [shared](size_t offset, httplib::DataSink& sink) {
      if (offset < shared->size()) {
        const size_t n = std::min<size_t>(shared->size() - offset, 65536);
        sink.write(shared->data() + offset, n);
      } else {
        sink.done();
      }
      return true;
    });
    return;
  }
  if (request.has_param("drop")) {
    const size_t keep = std::strtoull(request.get_param_value("drop").c_str(), nullptr, 10);
    response.set_content_provider(
        shared->size(), type,
        [shared, keep](size_t offset, size_t length, httplib::DataSink& sink) {
          if (offset >= keep) return false;  // closes the connection mid-body
          const size_t n = std::min(length, keep - offset);
          sink.write(shared->data() + offset, n);
          return true;
        });
    return;
  }
  response.set_content(*shared, type);
}

void AddRoutes(httplib::Server& server, const fs::path& root) {
  server.Get(R"(/files/(.+))",
             [root](const httplib::Request& request, httplib::Response& response) {
               const fs::path path = ServedFile(root, request.matches[1]);
               bool ok = false;
               std::string body = path.empty() ? std::string() : ReadFile(path, ok);
               if (!ok) {
                 response.status = 404;
                 response.set_content("not found", "text/plain");
                 return;
               }
               Answer(request, response, std::move(body), "application/octet-stream");
             });
  // The request's headers, one "Name: value" line each.
  server.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
    std::string text;
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\n";
    Answer(request, response, text, "text/plain");
  });
  // A body of N bytes ('a' to 'z' over and over).
  server.Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
    const size_t n = std::strtoull(request.get_param_value("n").c_str(), nullptr, 10);
    std::string body(n, 'a');
    for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
    Answer(request, response, std::move(body), "application/octet-stream");
  });
  // Only a head announcing N bytes, then the connection closes.
  server.Get("/announce", [](const httplib::Request& request, httplib::Response& response) {
    const size_t n = std::strtoull(request.get_param_value("n").c_str(), nullptr, 10);
    response.set_content_provider(n, "application/octet-stream",
                                  [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  // A redirect to "to" with the status "code" (302 by default).
  server.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
    response.status =
        request.has_param("code") ? std::atoi(request.get_param_value("code").c_str()) : 302;
    response.set_header("Location", request.get_param_value("to"));
  });
  // N redirects in a row, each to the same route with N - 1, then to "to".
  server.Get(R"(/chain/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int n = std::atoi(std::string(request.matches[1]).c_str());
    response.status = 302;
    const std::string to = request.get_param_value("to");
    response.set_header("Location", n <= 1 ? to
                                           : "/chain/" + std::to_string(n - 1) +
                                                 "?to=" + httplib::detail::encode_query_param(to));
  });
}

// A descriptor that becomes readable when the process ends; -1 when the system has none for
// it (the process is gone, or the kernel predates pidfd_open).
int ProcessEndFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Blocks until the process has ended.
void WaitForProcessEnd(pid_t pid, int end_fd) {
  if (end_fd >= 0) {
    pollfd wait{end_fd, POLLIN, 0};
    while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  while (ProcessRuns(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int Stop(const fs::path& state) {
  bool ok = false;
  const pid_t pid = std::atoi(ReadFile(state / "pid", ok).c_str());
  if (!ok || pid <= 0) return 0;
  const int end_fd = ProcessEndFd(pid);
  if (kill(pid, SIGTERM) == 0) WaitForProcessEnd(pid, end_fd);
  if (end_fd >= 0) close(end_fd);
  return 0;
}

// Waits until the server must end: SIGTERM or SIGINT (blocked in every thread, read from
// `signals`), the end of the watched process (`starter`, 0 for none), or the lifetime (0: none).
void WaitForTheEnd(int signals, pid_t starter, int lifetime) {
  const int starter_fd = starter > 0 ? ProcessEndFd(starter) : -1;
  if (starter > 0 && starter_fd < 0 && !ProcessRuns(starter)) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  for (;;) {
    pollfd waits[2] = {{signals, POLLIN, 0}, {starter_fd, POLLIN, 0}};
    // Without a descriptor for the starter it is looked at once a second.
    int timeout = starter > 0 && starter_fd < 0 ? 1000 : -1;
    if (lifetime > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      timeout = timeout < 0 ? static_cast<int>(left) : std::min<int>(timeout, left);
    }
    const int ready = poll(waits, starter_fd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) break;  // a signal, or the starter ended
    if (starter > 0 && starter_fd < 0 && !ProcessRuns(starter)) break;
  }
  if (starter_fd >= 0) close(starter_fd);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path state = Arg(argc, argv, "--state", "");
  if (state.empty()) {
    std::cerr << "update_test_server: --state DIR is required\n";
    return 2;
  }
  if (Flag(argc, argv, "--stop")) return Stop(state);
  const fs::path root = Arg(argc, argv, "--root", "");
  const int lifetime = std::atoi(Arg(argc, argv, "--lifetime", "0").c_str());
  if (root.empty()) {
    std::cerr << "update_test_server: --root DIR is required\n";
    return 2;
  }
  fs::create_directories(root);
  fs::create_directories(state);
  fs::remove(state / "ports.txt");

  // The daemon serves for as long as the process that started it runs.
  pid_t starter = 0;
  int ready_pipe[2] = {-1, -1};
  if (Flag(argc, argv, "--daemon")) {
    starter = getppid();
    if (pipe(ready_pipe) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
      // Returns once the server tells that every port listens, or fails when it ends first;
      // however long its start takes under load.
      close(ready_pipe[1]);
      char ready = 0;
      ssize_t got = 0;
      do {
        got = read(ready_pipe[0], &ready, 1);
      } while (got < 0 && errno == EINTR);
      if (got == 1) return 0;
      std::cerr << "update_test_server: the server did not start\n";
      return 1;
    }
    close(ready_pipe[0]);
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }

  Key ca_key = NewKey();
  Cert ca = MakeCert(ca_key.get(), "Larkmoor Test CA", nullptr, nullptr, nullptr, true, 1);
  Key key = NewKey();
  Cert good = MakeCert(key.get(), "localhost", "DNS:localhost,IP:127.0.0.1", ca.get(), ca_key.get(),
                       false, 2);
  Cert self =
      MakeCert(key.get(), "localhost", "DNS:localhost,IP:127.0.0.1", nullptr, nullptr, false, 3);
  Cert wrong =
      MakeCert(key.get(), "wrong.invalid", "DNS:wrong.invalid", ca.get(), ca_key.get(), false, 4);
  WritePem(state / "ca.pem", ca.get(), nullptr);
  WritePem(state / "key.pem", nullptr, key.get());
  WritePem(state / "good.pem", good.get(), nullptr);
  WritePem(state / "self.pem", self.get(), nullptr);
  WritePem(state / "wrong.pem", wrong.get(), nullptr);

  httplib::Server http;
  const std::string key_file = (state / "key.pem").string();
  httplib::SSLServer https((state / "good.pem").c_str(), key_file.c_str());
  httplib::SSLServer self_signed((state / "self.pem").c_str(), key_file.c_str());
  httplib::SSLServer wrong_name((state / "wrong.pem").c_str(), key_file.c_str());
  httplib::Server* servers[] = {&http, &https, &self_signed, &wrong_name};
  const char* names[] = {"http", "https", "self", "wrong"};
  std::string ports;
  for (int i = 0; i < 4; ++i) {
    if (!servers[i]->is_valid()) {
      std::cerr << "update_test_server: cannot set up the " << names[i] << " server\n";
      return 1;
    }
    AddRoutes(*servers[i], root);
    const int port = servers[i]->bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    ports += std::string(names[i]) + "=" + std::to_string(port) + "\n";
  }
  // SIGTERM (--stop) and SIGINT are read by the main thread only: blocked before the serving
  // threads start, which inherit the mask.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
  if (signals < 0) return 1;
  std::vector<std::thread> threads;
  for (auto* server : servers) threads.emplace_back([server] { server->listen_after_bind(); });
  const std::string pid = std::to_string(getpid()) + "\n";
  WriteAtomically(state / "pid", pid);
  WriteAtomically(state / "ports.txt", ports);
  if (ready_pipe[1] >= 0) {
    // The sockets listen since their bind: connections made from now on are taken.
    const char ready = 1;
    if (write(ready_pipe[1], &ready, 1) != 1) return 1;
    close(ready_pipe[1]);
  }

  WaitForTheEnd(signals, starter, lifetime);
  // A newer server may have taken the state folder meanwhile: its files stay.
  bool ok = false;
  if (ReadFile(state / "pid", ok) == pid && ok) {
    std::error_code ignored;
    fs::remove(state / "ports.txt", ignored);
    fs::remove(state / "pid", ignored);
  }
  for (auto* server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  return 0;
}
