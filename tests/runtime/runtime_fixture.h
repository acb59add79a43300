#pragma once
// Shared pieces of the runtime tests: a log capture, and a runtime set up over a small image
// whose guest functions the test supplies.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/runtime.h"

namespace runtime_test {

class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Adds a capture to every logger; the returned pointer is given to Detach at the end.
  static std::shared_ptr<LogCapture> Attach() {
    auto sink = std::make_shared<LogCapture>();
    rex::AddSink(sink);
    return sink;
  }
  static void Detach(const std::shared_ptr<LogCapture>& sink) { rex::RemoveSink(sink); }

  size_t Count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
      return line.find(text) != std::string::npos;
    }));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Writes a file whole, with its folders.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A small image: code at 0x82010000 (0x1000 bytes), image 0x82000000+0x20000, so the
// function table starts at 0x82020000.
inline constexpr uint32_t kCodeBase = 0x82010000u;
inline constexpr uint32_t kCodeSize = 0x1000u;
inline constexpr uint32_t kImageBase = 0x82000000u;
inline constexpr uint32_t kImageSize = 0x20000u;

inline PPCImageInfo MakeImage(const PPCFuncMapping* mappings) {
  PPCImageInfo image{};
  image.code_base = kCodeBase;
  image.code_size = kCodeSize;
  image.image_base = kImageBase;
  image.image_size = kImageSize;
  image.func_mappings = mappings;
  return image;
}

// A runtime set up over the test's mapping table, torn down with the test.
class RuntimeTest : public ::testing::Test {
 protected:
  void StartRuntime(const PPCFuncMapping* mappings, const std::filesystem::path& game = {},
                    const std::filesystem::path& user = {}) {
    runtime_ = std::make_unique<rex::Runtime>(game, user, "", "", "");
    image_ = MakeImage(mappings);
    ASSERT_EQ(runtime_->Setup(image_, rex::RuntimeConfig{}), 0u);
    memory_ = runtime_->memory();
  }
  void TearDown() override { runtime_.reset(); }

  PPCImageInfo image_{};
  std::unique_ptr<rex::Runtime> runtime_;
  rex::memory::Memory* memory_ = nullptr;
};

}  // namespace runtime_test
