#pragma once
// Helpers shared by the tests of the application frame: a temp folder per test and the log
// lines captured from the runtime's loggers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/runtime/log_capture_sink.h"
#include "platform/runtime/logging.h"
#include "tests/support/temp_folder.h"

namespace rex_app_test {

// A fresh folder under the system's temp folder, removed when the test ends.
class TempFolder {
 public:
  TempFolder() {
    path_ = larkmoor_test::TestTempFolderPath("larkmoor_rex_app_");
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Captures every line the runtime's loggers write while it lives.
class LogLines {
 public:
  LogLines() : sink_(std::make_shared<rex::LogCaptureSink>()) {
    rex::InitLoggingEarly();
    rex::SetLogLevel("", spdlog::level::trace);
    rex::AddSink(sink_);
  }
  ~LogLines() { rex::RemoveSink(sink_); }

  bool Has(const std::string& text) const {
    for (const auto& entry : sink_->Snapshot()) {
      if (entry.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::string all;
    for (const auto& entry : sink_->Snapshot()) all += entry.text + "\n";
    return all;
  }

 private:
  std::shared_ptr<rex::LogCaptureSink> sink_;
};

}  // namespace rex_app_test
