#pragma once
// Shared by the pipeline file tests: a folder of each test's own, raw file bytes, and the lines
// the "core" logger wrote while a capture is in scope.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace pipelines_test {

using Bytes = std::vector<uint8_t>;

// An empty folder named after the running test (and the lane), removed when destroyed.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);
Bytes FromHex(const std::string& hex);  // "58 4E ..." (spaces ignored)

// "level|message" lines of the runtime's loggers while in scope.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> Lines() const;
  // The number of lines that contain `text`.
  size_t Count(const std::string& text) const;

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace pipelines_test
