// Stands in for the launcher in the tests of a swap cut short: it runs the real update or the
// real start's clean-up over a folder and, before its n-th file call (a move, a delete or a
// record write), writes what that call was to do to a marker file and waits to be killed.
//   update_swap_child swap <folder> <marker> <n> <url> <archive name> <sha256> <size> [<fail>]
//   update_swap_child clean <folder> <marker> <n>
// n = 0 never stops; the marker then says how the run ended. With <fail>, a move from that
// name (relative to the folder) fails, so the run rolls back.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/update/update.h"

namespace {

namespace fs = std::filesystem;
namespace os = larkmoor::os;

fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Written under another name and renamed, so the test never reads half a marker.
void WriteMarker(const fs::path& marker, const std::string& text) {
  fs::path temporary = marker;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ignored;
  fs::rename(temporary, marker, ignored);
}

class StoppingOps : public launcher::UpdateFileOps {
 public:
  StoppingOps(fs::path folder, fs::path marker, int stop_at, std::string fail_from)
      : folder_(std::move(folder)),
        marker_(std::move(marker)),
        stop_at_(stop_at),
        fail_from_(std::move(fail_from)) {}

  bool Move(const fs::path& from, const fs::path& to, uint32_t flags,
            os::ErrorCode& error) override {
    Step("move " + Rel(from) + " -> " + Rel(to));
    if (!fail_from_.empty() && Rel(from) == fail_from_) {
      error = 1;
      return false;
    }
    return UpdateFileOps::Move(from, to, flags, error);
  }
  bool Delete(const fs::path& path, os::ErrorCode& error) override {
    Step("delete " + Rel(path));
    return UpdateFileOps::Delete(path, error);
  }
  bool WriteWhole(const fs::path& path, std::string_view bytes) override {
    Step("write " + Rel(path));
    return UpdateFileOps::WriteWhole(path, bytes);
  }

 private:
  std::string Rel(const fs::path& path) const {
    const std::u8string text = path.lexically_relative(folder_).generic_u8string();
    return std::string(text.begin(), text.end());
  }
  void Step(const std::string& what) {
    if (++calls_ != stop_at_) return;
    WriteMarker(marker_, "stopped before " + what);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the test kills us
  }

  fs::path folder_;
  fs::path marker_;
  int stop_at_;
  std::string fail_from_;
  int calls_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: update_swap_child swap|clean <folder> <marker> <n> ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path folder = Utf8Path(argv[2]);
  const fs::path marker = Utf8Path(argv[3]);
  const int stop_at = std::stoi(argv[4]);
  if (mode == "clean") {
    StoppingOps ops(folder, marker, stop_at, {});
    launcher::Update::CleanLeftovers(folder, ops);
    WriteMarker(marker, "finished");
    return 0;
  }
  if (mode != "swap" || argc < 9) {
    std::fprintf(stderr, "update_swap_child: bad arguments\n");
    return 2;
  }
  StoppingOps ops(folder, marker, stop_at, argc > 9 ? argv[9] : "");
  launcher::UpdateRelease release;
  release.tag_name = "V0.3.0";
  release.version = launcher::ParseVersion(release.tag_name);
  release.archive_url = argv[5];
  release.archive_name = argv[6];
  release.sha256 = argv[7];
  release.archive_size = std::stoull(argv[8]);
  launcher::UpdateStatus state;
  {
    launcher::Update update(ops);
    update.Start(release, folder);
    for (;;) {
      state = update.GetState();
      if (state.phase >= launcher::Update::Done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  WriteMarker(marker, "finished " + std::to_string(state.phase) +
                          (state.error.empty() ? "" : ": " + state.error));
  return 0;
}
