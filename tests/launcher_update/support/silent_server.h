#pragma once
// A web server on loopback that accepts every connection and reads the request but never
// answers: the network of a player behind a filter that lets connections through and drops
// what comes back. It holds each connection until the client closes it or the hold given at
// construction has passed since the request came; then it closes the connection itself. It
// counts which of the two happened, so a test can tell a client that gave up early from one
// that waited out its own time-out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace update_test {

class SilentServer {
 public:
  // Listening on 127.0.0.1 at a free port once constructed.
  explicit SilentServer(std::chrono::seconds hold);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  std::string Url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

  // Blocks until `count` requests have come in whole (the clients now wait for the answer);
  // false after `limit`, a bound against a hang only.
  bool WaitForRequests(int count, std::chrono::seconds limit = std::chrono::seconds(120));
  // Blocks until `count` connections have ended, by either side; false after `limit`.
  bool WaitForEnds(int count, std::chrono::seconds limit = std::chrono::seconds(120));
  int requests() const;
  int closed_by_client() const;  // ended by the client before the hold was over
  int closed_by_server() const;  // held for the whole hold, then closed here

 private:
  void Serve();

  std::chrono::seconds hold_;
  intptr_t listener_ = -1;
  int port_ = 0;
  bool stop_ = false;
  int requests_ = 0;
  int closed_by_client_ = 0;
  int closed_by_server_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace update_test
