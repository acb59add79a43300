/*
 * Listens on a loopback port, reads each client's request and never answers, so that callers can
 * see how a client behaves when a server stays silent. One background thread runs Serve, which
 * alone owns the open connections and closes each when the client ends it or the hold time has
 * passed. The counters and the stop flag are shared under mutex_, and changed_ wakes the Wait
 * methods when a counter rises. The constructor returns with the socket already listening, so Url
 * can be used at once.
 */
#include "support/silent_server.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>
#include <vector>

namespace update_test {
namespace {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
#endif

struct Connection {
  Socket socket = kNoSocket;
  // Kept across reads, because the blank line that ends the head may arrive split between two of
  // them.
  std::string received;
  // Once set, later bytes are read and dropped, so a connection counts as one request at most.
  bool request_done = false;
  std::chrono::steady_clock::time_point since;  // of the accept, then of the whole request
};

}  // namespace

SilentServer::SilentServer(std::chrono::seconds hold) : hold_(hold) {
#if defined(_WIN32)
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Winsock");
#endif
  const Socket listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == kNoSocket) throw std::runtime_error("the silent server has no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads back which.
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    CloseSocket(listener);
    throw std::runtime_error("the silent server cannot listen");
  }
  listener_ = static_cast<intptr_t>(listener);
  port_ = ntohs(address.sin_port);
  // Started last: Serve reads listener_ without the lock, so it must be set by now.
  thread_ = std::thread(&SilentServer::Serve, this);
}

SilentServer::~SilentServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Serve sees the flag after at most one short select wait. The listener is closed only after the
  // join, as the thread still selects on it until then.
  thread_.join();
  CloseSocket(static_cast<Socket>(listener_));
#if defined(_WIN32)
  WSACleanup();
#endif
}

std::string SilentServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Counts from the server's start, not from this call: returns at once if `count` was already
// reached, and false if the limit passes first.
bool SilentServer::WaitForRequests(int count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_ >= count; });
}

bool SilentServer::WaitForEnds(int count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return closed_by_client_ + closed_by_server_ >= count; });
}

int SilentServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int SilentServer::closed_by_client() const {
  std::lock_guard lock(mutex_);
  return closed_by_client_;
}

int SilentServer::closed_by_server() const {
  std::lock_guard lock(mutex_);
  return closed_by_server_;
}

void SilentServer::Serve() {
  const Socket listener = static_cast<Socket>(listener_);
  std::vector<Connection> connections;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    // Built anew each round, since select overwrites the set with the sockets that are ready.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    Socket highest = listener;
    for (const Connection& c : connections) {
      FD_SET(c.socket, &readable);
      if (c.socket > highest) highest = c.socket;
    }
    // A short wait, so that a stop and the end of a hold are seen soon.
    timeval wait{0, 50 * 1000};
    const int ready = select(static_cast<int>(highest) + 1, &readable, nullptr, nullptr, &wait);
    if (ready < 0) break;
    if (ready > 0 && FD_ISSET(listener, &readable)) {
      const Socket accepted = accept(listener, nullptr, nullptr);
      if (accepted != kNoSocket) {
        // Not in this round's set, so its first read comes in the next round.
        connections.push_back({accepted, {}, false, std::chrono::steady_clock::now()});
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // No increment here: erasing entry 1 of 3 moves entry 2 into its place, and that one must be
    // looked at next.
    for (size_t i = 0; i < connections.size();) {
      Connection& c = connections[i];
      bool ended_by_client = false;
      if (ready > 0 && FD_ISSET(c.socket, &readable)) {
        char buffer[4096];
        const auto got = recv(c.socket, buffer, sizeof(buffer), 0);
        // 0 is an orderly close and a negative value an error such as a reset; both count as the
        // client's end.
        if (got <= 0) {
          ended_by_client = true;
        } else if (!c.request_done) {
          c.received.append(buffer, static_cast<size_t>(got));
          if (c.received.find("\r\n\r\n") != std::string::npos) {
            c.request_done = true;
            // The hold starts over: with a hold of 5 s and a head complete 3 s after the accept,
            // the close comes about 8 s after the accept.
            c.since = now;
            {
              std::lock_guard lock(mutex_);
              ++requests_;
            }
            changed_.notify_all();
          }
        }
      }
      // Applies to unfinished requests too, which then raise closed_by_server_ but not requests_.
      const bool held_out = !ended_by_client && now - c.since >= hold_;
      if (!ended_by_client && !held_out) {
        ++i;
        continue;
      }
      // Closed before the counter rises, so whoever WaitForEnds wakes finds the socket already
      // closed.
      CloseSocket(c.socket);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      {
        std::lock_guard lock(mutex_);
        ++(ended_by_client ? closed_by_client_ : closed_by_server_);
      }
      changed_.notify_all();
    }
  }
  // Connections still open at the stop are closed without being counted as ended by either side.
  for (const Connection& c : connections) CloseSocket(c.socket);
}

}  // namespace update_test
