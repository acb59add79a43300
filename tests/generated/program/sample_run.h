#pragma once
// The built LarkmoorRecomp run as a process on the sample title, for the end-to-end tests: a temp
// program folder of the test's own (the program, the sample's assets, the stand-in GPU plug-in),
// the program's log to synchronise on, and screenshots of its window by `xwd`, saved as PNG
// beside the test's output. One source file of the test defines STB_IMAGE_WRITE_IMPLEMENTATION.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <stb_image_write.h>

#include "generated/default/sample_frames.h"
#include "platform/os/child_process.h"
#include "tests/support/sample_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xwd.h"

namespace sample_e2e {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using Rgb = std::array<int, 3>;

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// An `xwd` dump as RGB rows; empty while the dump is not whole yet.
inline Image DecodeXwd(const std::vector<uint8_t>& dump) {
  larkmoor_test::XwdImage decoded = larkmoor_test::DecodeXwd(dump);
  return Image{decoded.width, decoded.height, std::move(decoded.rgb)};
}

inline bool Near(const Rgb& a, const Rgb& b, int levels = 1) {
  for (int k = 0; k < 3; ++k) {
    if (std::abs(a[k] - b[k]) > levels) return false;
  }
  return true;
}

inline std::string Text(const Rgb& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ")";
}

inline Rgb ClearColor(uint32_t frame) {
  const uint32_t argb = kSampleClearColors[frame];
  return {int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF)};
}

// The converted form of a path the test's lane sees for a Linux program started from it: under
// Wine the build's folders are seen through drive Z:.
inline std::string HostPath(const fs::path& path) {
  std::string text = path.generic_string();
#if defined(_WIN32)
  if (text.size() > 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
#endif
  return text;
}

class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name_.begin(), name_.end(), '/', '_');
    root_ = larkmoor_test::TestTempFolderPath("larkmoor_sample_e2e_");
    program_ = larkmoor_test::MakeSampleProgramFolder(
        root_, LARKMOOR_PROGRAM_PATH, LARKMOOR_SAMPLE_ASSETS_DIR, LARKMOOR_GPU_PLUGIN_PATH);
  }
  void TearDown() override {
    if (child_) {
      child_->Terminate(1);
      child_->Wait(std::chrono::seconds(10));
    }
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // Starts the program with the renderer on, the window at the output size, the antialiasing
  // given and the trace counting every frame.
  void Start(const std::string& antialiasing = "off") {
    StartWith({"--dudovu_z_orovorad=true", "--dudovu_z_orovorad_antialiasing=" + antialiasing,
               "--window_width=1280", "--window_height=720", "--dudovu_z_orovorad_trace=true",
               "--dudovu_z_orovorad_trace_interval=1", "--dudovu_z_orovorad_trace_dump_at=3",
               "--log_level=debug"});
  }
  // Starts the program with `arguments`; the log of an earlier run in the folder goes first.
  void StartWith(const std::vector<std::string>& arguments) {
    std::error_code ignored;
    fs::remove(root_ / "output.txt", ignored);
    fs::remove(root_ / "logs" / "larkmoor.log", ignored);
    larkmoor::os::ChildProcessOptions options = larkmoor_test::SampleRunOptions(root_);
    options.environment.insert(options.environment.end(), environment_.begin(), environment_.end());
    std::string error;
    child_ = larkmoor::os::ChildProcess::Start(program_, arguments, options, &error);
    ASSERT_TRUE(child_) << error;
  }
  // Runs the program with `arguments` to its end: its exit code (-1 when it did not start or
  // end) and its whole log.
  int Run(const std::vector<std::string>& arguments, std::string* log) {
    StartWith(arguments);
    if (!child_) return -1;
    return End(log);
  }

  std::string Log() const { return larkmoor_test::SampleRunLog(root_); }
  // Waits until the program's log holds `text`; false when the program ended first or after
  // `seconds`.
  bool WaitForLog(const std::string& text, double seconds = 120) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (Log().find(text) != std::string::npos) return true;
      if (child_->Wait(std::chrono::milliseconds(0))) return Log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A screenshot once the window shows `color` at its top left corner (the picture the
  // renderer presents lags a few frames behind the calls the trace counts), else the last one
  // taken before the log reached frame `last_frame`.
  // With `settled`, the picture must also pass it: a frame can show its clear colour before
  // its draw, whose pipeline is still compiling, is in it.
  Image ScreenShotShowing(const Rgb& color, uint32_t last_frame,
                          const std::function<bool(const Image&)>& settled = {}) {
    const std::string last = "trace frame " + std::to_string(last_frame) + " ";
    Image shot;
    do {
      shot = ScreenShot();
      if (shot.rgb.empty() || (Near(shot.At(4, 4), color) && (!settled || settled(shot)))) break;
    } while (Log().find(last) == std::string::npos && !child_->Wait(std::chrono::milliseconds(0)));
    return shot;
  }
  // Waits for the program's end: its exit code, and its whole log.
  int End(std::string* log) {
    uint32_t code = 0;
    int result = -1;
    if (child_->Wait(std::chrono::minutes(3), &code)) {
      result = static_cast<int>(code);
    } else {
      ADD_FAILURE() << "the program did not end";
    }
    child_.reset();
    // The log file when there is one (the output holds the same lines), else the output.
    *log = ReadFile(root_ / "logs" / "larkmoor.log");
    if (log->empty()) {
      *log = ReadFile(root_ / "output.txt");
    } else if (result != 0) {
      // What the program wrote besides its log (a run-time library's last words).
      *log += "\n--- the program's output ---\n" + ReadFile(root_ / "output.txt");
    }
    return result;
  }

  // A screenshot of the program's window by `xwd`, saved as PNG beside the test's output.
  Image ScreenShot() {
#if !defined(LARKMOOR_XWD_PATH)
    return {};
#else
    // Written beside the test's output, a folder a Linux program sees under Wine too.
    const fs::path out = fs::current_path() / (name_ + ".xwd");
    std::error_code ignored;
    fs::remove(out, ignored);
    const std::vector<std::string> arguments = {"-name", "Brennick: Larkmoor", "-silent", "-out",
                                                HostPath(out)};
    std::string error;
    auto xwd = larkmoor::os::ChildProcess::Start(LARKMOOR_XWD_PATH, arguments, {}, &error);
    if (!xwd) {
      ADD_FAILURE() << "xwd: " << error;
      return {};
    }
#if !defined(_WIN32)
    xwd->Wait(std::chrono::seconds(60));
#endif
    // Under Wine the Linux program cannot be waited for: the dump is done when it is whole.
    Image image;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (image.rgb.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream file(out, std::ios::binary);
      image = DecodeXwd(std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>()));
    }
    fs::remove(out, ignored);
    if (image.rgb.empty()) {
      ADD_FAILURE() << "xwd made no screenshot";
      return image;
    }
    const std::string png = name_ + ".png";
    stbi_write_png(png.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
                   image.rgb.data(), static_cast<int>(image.width * 3));
    return image;
#endif
  }

  // Variables the runs of the test get on top of the sample's own.
  std::vector<std::pair<std::string, std::string>> environment_;
  std::string name_;
  fs::path root_;
  fs::path program_;
  std::unique_ptr<larkmoor::os::ChildProcess> child_;
};

}  // namespace sample_e2e
