// A stand-in for LarkmoorRecomp in the launcher's installation tests. It appends its arguments
// to "fake_game_args.txt" in its working folder, then runs the commands of "fake_game.txt"
// there, one a line:
//   install [display name]  installs the --install_content= package: a folder with one file and
//                           a header file holding the display name (else the package's name)
//   progress <line>         replaces the --dudovu_z_orovorad_prepare_pipelines= file with the line
//   sleep <ms>              waits
//   hang                    waits for ever, touching "fake_game_alive.txt" every 50 ms
//   crash                   aborts
//   exit <code>             exits with the code
//   when <text> <command>   runs the command only when an argument holds the text
// With no command left it exits with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_arguments;

fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Option(const std::string& prefix) {
  for (const std::string& argument : g_arguments) {
    if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
  }
  return {};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void Install(const std::string& display_name) {
  const fs::path package = Utf8Path(Option("--install_content="));
  const fs::path title = fs::current_path() / "userdata" / "0000000000000000" / "5A3C17E2";
  const std::string name = Utf8(package.filename());
  WriteBytes(title / "00000002" / Utf8Path(name) / "content.bin", std::string(100, 'c'));
  std::string header(264, '\0');
  const std::string shown = display_name.empty() ? name : display_name;
  for (size_t i = 0; i < shown.size() && i < 128; ++i) header[8 + 2 * i + 1] = shown[i];
  WriteBytes(title / "Headers" / "00000002" / Utf8Path(name + ".header"), header);
}

void Progress(const std::string& line) {
  const fs::path path = Utf8Path(Option("--dudovu_z_orovorad_prepare_pipelines="));
  fs::path temporary = path;
  temporary += ".tmp";
  WriteBytes(temporary, line + "\n");
  // As the main program does: while the launcher holds the file for a read, Windows (and Wine)
  // refuse to replace it, so the move is tried again until the read is over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::error_code error;
    fs::rename(temporary, path, error);
    if (!error) return;
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored) || std::chrono::steady_clock::now() >= until) {
      std::fprintf(stderr, "fake_game: cannot replace %s: %s\n", Utf8(path).c_str(),
                   error.message().c_str());
      std::exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Run(const std::string& line) {
  const size_t blank = line.find(' ');
  const std::string command = line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  if (command == "when") {
    const size_t end = rest.find(' ');
    const std::string text = rest.substr(0, end);
    for (const std::string& argument : g_arguments) {
      if (argument.find(text) != std::string::npos) {
        if (end != std::string::npos) Run(rest.substr(end + 1));
        break;
      }
    }
  } else if (command == "install") {
    Install(rest);
  } else if (command == "progress") {
    Progress(rest);
  } else if (command == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
  } else if (command == "hang") {
    for (unsigned tick = 0;; ++tick) {
      WriteBytes(fs::current_path() / "fake_game_alive.txt", std::to_string(tick));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else if (command == "crash") {
    std::abort();
  } else if (command == "exit") {
    std::exit(std::atoi(rest.c_str()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_arguments.emplace_back(argv[i]);
  {
    std::ofstream record(fs::current_path() / "fake_game_args.txt",
                         std::ios::app | std::ios::binary);
    record << "run\n";
    for (const std::string& argument : g_arguments) record << "arg:" << argument << "\n";
  }
  std::ifstream commands(fs::current_path() / "fake_game.txt");
  for (std::string line; std::getline(commands, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) Run(line);
  }
  return 0;
}
