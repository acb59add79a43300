// The built launcher on a display server of the test's own, which ends while one of the
// launcher's workers runs: the download of an update from a slow loopback server, or the
// extraction of a disc image. The launcher closes without its window and stops the worker as a
// close does, so nothing partial is left behind: no staging folder with a part of the archive,
// no ".part" file and no file of the cut extraction.
#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher_run_fixture.h"
#include "tests/launcher_install/xdvdfs_writer.h"

namespace {

#if !defined(_WIN32) && defined(LARKMOOR_XVFB_PATH) && defined(LARKMOOR_XDOTOOL_PATH)

namespace fs = std::filesystem;
using launcher_test::LauncherRunTest;
using ::testing::Contains;
using ::testing::StartsWith;

// A web server on loopback for one test: files answered whole, and one file announced at its
// full size but sent a little at a time for as long as the client reads, so that a download of
// it is under way whenever the test acts.
class SlowServer {
 public:
  SlowServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback server";
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~SlowServer() {
    stop_.store(true);
    if (listener_ >= 0) {
      shutdown(listener_, SHUT_RDWR);  // ends the accept
      close(listener_);
    }
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
  }
  SlowServer(const SlowServer&) = delete;
  SlowServer& operator=(const SlowServer&) = delete;

  void Put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  // `path` is announced as `size` bytes and trickled.
  void Trickle(const std::string& path, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    trickle_path_ = path;
    trickle_size_ = size;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::uint64_t trickled() const { return trickled_.load(); }

 private:
  void Accept() {
    while (!stop_.load()) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, connection] {
        Answer(connection);
        close(connection);
      });
    }
  }
  bool Send(int connection, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t sent = send(connection, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }
  void Answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    std::string body;
    std::uint64_t size = 0;
    bool trickle = false;
    {
      std::lock_guard lock(mutex_);
      if (path == trickle_path_) {
        trickle = true;
        size = trickle_size_;
      } else if (const auto file = files_.find(path); file != files_.end()) {
        body = file->second;
        size = body.size();
      }
    }
    if (!trickle && body.empty()) {
      const std::string missing =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      Send(connection, missing.data(), missing.size());
      return;
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    if (!Send(connection, head.data(), head.size())) return;
    if (!trickle) {
      Send(connection, body.data(), body.size());
      return;
    }
    const std::string piece(4096, 'z');
    for (std::uint64_t sent = 0; sent + piece.size() < size && !stop_.load();) {
      if (!Send(connection, piece.data(), piece.size())) return;
      sent += piece.size();
      trickled_.store(sent);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> trickled_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::map<std::string, std::string> files_;
  std::string trickle_path_;
  std::uint64_t trickle_size_ = 0;
};

// Waits until `done` holds; false after `seconds`.
template <typename Condition>
bool WaitUntil(Condition done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The files below `folder` whose names end with `ending` (all files for an empty ending).
std::vector<std::string> FilesBelow(const fs::path& folder, const std::string& ending = {}) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// The launcher's test installation on an X server that the test starts and ends.
class LostDisplayTest : public LauncherRunTest {
 protected:
  void SetUp() override {
    LauncherRunTest::SetUp();
    if (IsSkipped()) return;
    const int number = launcher_test::FreeDisplayNumber();
    ASSERT_GE(number, 0);
    display_ = ":" + std::to_string(number);
    larkmoor::os::ChildProcessOptions options;
    options.output_file = temp_.path() / "xvfb.log";
    std::string error;
    server_ = larkmoor::os::ChildProcess::Start(
        LARKMOOR_XVFB_PATH,
        std::vector<std::string>{display_, "-noreset", "-nolisten", "tcp", "-screen", "0",
                                 "1280x800x24"},
        options, &error);
    ASSERT_NE(server_, nullptr) << error;
    ASSERT_TRUE(
        WaitUntil([number] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, 30))
        << launcher_test::ReadFile(temp_.path() / "xvfb.log");
    // The display is this server's, not one that took the number meanwhile.
    ASSERT_FALSE(server_->Wait(std::chrono::milliseconds(0)))
        << launcher_test::ReadFile(temp_.path() / "xvfb.log");
  }
  void TearDown() override {
    LauncherRunTest::TearDown();
    EndDisplay();
  }
  void EndDisplay() {
    if (!server_) return;
    server_->Terminate(1);
    server_->Wait(std::chrono::seconds(10));
    server_.reset();
  }
  // The launcher on the test's display, drawn at its smallest size in a window.
  std::shared_ptr<larkmoor::os::ChildProcess> Start(
      std::vector<std::pair<std::string, std::string>> environment,
      const std::vector<std::string>& arguments) {
    launcher_test::WriteFile(
        install_ / "larkmoor_options.toml",
        "launcher_ui_fullscreen = false\nlauncher_ui_width = 1000\nlauncher_ui_height = 600\n");
    environment.push_back({"DISPLAY", display_});
    environment.push_back({"SteamDeck", ""});
    environment.push_back({"SteamGamepadUI", ""});
    return StartLauncher(std::move(environment), arguments);
  }
  // Keys pressed on the test's display (they go to the window under the pointer, the
  // launcher's: no window manager moves the focus).
  bool Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> arguments = {"mousemove", "500", "300", "key"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    larkmoor::os::ChildProcessOptions options;
    options.environment = {{"DISPLAY", display_}};
    std::string error;
    auto xdotool =
        larkmoor::os::ChildProcess::Start(LARKMOOR_XDOTOOL_PATH, arguments, options, &error);
    std::uint32_t code = 1;
    return xdotool && xdotool->Wait(std::chrono::seconds(30), &code) && code == 0;
  }
  // Presses `key` until a line that starts with `line` is logged (a key sent before the window
  // takes keys is lost); false after a few tries.
  bool PressUntil(const std::string& key, const std::string& line) const {
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (!Keys({key})) return false;
      if (WaitForLine(line, 5)) return true;
    }
    return false;
  }
  // The launcher's end after its display went: exit code 0, the reason and its closing lines.
  void ExpectClosedWithoutDisplay(larkmoor::os::ChildProcess& launcher, const std::string& worker) {
    EXPECT_EQ(End(launcher), 0u) << launcher_test::ReadFile(OutputPath());
    const auto lines = Lines();
    const std::vector<std::string> order = {"closing: the connection to the X server was lost",
                                            "options saved", "closing: stopping " + worker,
                                            "closing: " + worker + " stopped after ", "closed"};
    auto previous = lines.begin();
    for (const std::string& start : order) {
      const auto at = std::find_if(previous, lines.end(), [&start](const std::string& logged) {
        return logged.rfind(start, 0) == 0;
      });
      EXPECT_NE(at, lines.end()) << start << " in " << ::testing::PrintToString(lines);
      if (at != lines.end()) previous = at;
    }
    EXPECT_THAT(lines, ::testing::Not(Contains(StartsWith("closing: the workers did not stop"))));
  }

  std::string display_;
  std::unique_ptr<larkmoor::os::ChildProcess> server_;
};

TEST_F(LostDisplayTest, DuringADownloadTheStagingFolderGoes) {
  SlowServer server;
  server.Trickle("/Larkmoor-windows.zip", 256u << 20);
  server.Put("/releases.json",
             R"([{"tag_name": "v0.3.0", "name": "0.3.0", "draft": false, "prerelease": false,)"
             R"( "published_at": "2026-05-01T12:00:00Z", "body": "Faster loading.",)"
             R"( "assets": [{"name": "Larkmoor-windows.zip", "size": )" +
                 std::to_string(256u << 20) + R"(, "browser_download_url": ")" +
                 server.Url("/Larkmoor-windows.zip") + R"(", "digest": "sha256:)" +
                 std::string(64, '0') + R"("}]}])");
  auto launcher = Start({}, {"--launcher_update_url=" + server.Url("/releases.json")});
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(WaitForLine("page: Play")) << ::testing::PrintToString(Lines());
  // The check's success is stamped in the options file; then Q goes one tab back from home,
  // round to the updates page, and Enter presses its button, which has the focus.
  ASSERT_TRUE(WaitUntil(
      [this] {
        return launcher_test::ReadFile(install_ / "larkmoor_options.toml")
                   .find("launcher_last_update_check") != std::string::npos;
      },
      60))
      << ::testing::PrintToString(Lines());
  ASSERT_TRUE(PressUntil("q", "page: Updates")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(Keys({"Return"}));
  ASSERT_TRUE(WaitUntil([&server] { return server.trickled() >= (64u << 10); }, 60))
      << ::testing::PrintToString(Lines());
  ASSERT_FALSE(FilesBelow(install_ / "update").empty()) << "no download under way";

  EndDisplay();
  ExpectClosedWithoutDisplay(*launcher, "the update");
  EXPECT_FALSE(fs::exists(install_ / "update")) << ::testing::PrintToString(FilesBelow(install_));
}

#if defined(LARKMOOR_SAMPLE_ASSETS_DIR)
TEST_F(LostDisplayTest, DuringAnExtractionNothingOfItStays) {
  // No game data: the first-run wizard opens. Its file dialog is a stand-in for zenity that
  // answers with the image: the sample title and, extracted first, a big file of zeros (a hole
  // in the image) whose writing lasts.
  fs::remove_all(install_ / "assets");
  const fs::path image = temp_.path() / "disc.iso";
  std::vector<install_test::Node> tree = install_test::TreeOfFolder(LARKMOOR_SAMPLE_ASSETS_DIR);
  tree.insert(tree.begin(), install_test::Zeros("AAAA.BIN", 0xE0000000ull));
  install_test::WriteTreeImage(image, tree);
  const fs::path bin = temp_.path() / "bin";
  fs::create_directories(bin);
  launcher_test::WriteFile(bin / "zenity",
                           "#!/bin/sh\n"
                           "if [ \"$1\" = \"--version\" ]; then echo 3.44.0; exit 0; fi\n"
                           "echo '" +
                               image.string() + "'\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
  const char* path = std::getenv("PATH");
  auto launcher = Start({{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
                         {"SDL_FILE_DIALOG_DRIVER", "zenity"}},
                        {});
  ASSERT_NE(launcher, nullptr);
  // Enter on the welcome step goes on to the disc image step, whose browse button has the focus;
  // Enter there opens the dialog, and on the checked image's step Enter extracts.
  ASSERT_TRUE(PressUntil("Return", "disc image ")) << ::testing::PrintToString(Lines());
  ASSERT_TRUE(WaitForLine("disc image disc.iso: valid")) << ::testing::PrintToString(Lines());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(PressUntil("Return", "extraction started: ")) << ::testing::PrintToString(Lines());
  ASSERT_TRUE(WaitUntil([this] { return !FilesBelow(install_ / "assets", ".part").empty(); }, 60))
      << ::testing::PrintToString(Lines());

  EndDisplay();
  ExpectClosedWithoutDisplay(*launcher, "the disc image's extraction");
  EXPECT_THAT(Lines(), ::testing::Not(Contains(StartsWith("extraction done"))));
  EXPECT_THAT(FilesBelow(install_ / "assets"), ::testing::IsEmpty());
}
#endif

#endif

}  // namespace
