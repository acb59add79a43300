#pragma once

// Captures the lines written to the runtime's loggers while in scope, as "level|message".

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "platform/runtime/logging.h"

namespace rex::graphics::test {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum gpu_level = spdlog::level::trace)
      : sink_(std::make_shared<Sink>()) {
    rex::GpuLogCategory();
    rex::SetLogLevel("gpu", gpu_level);
    rex::AddSink(sink_);
  }
  ~LogCapture() {
    rex::RemoveSink(sink_);
    rex::SetLogLevel("gpu", spdlog::level::info);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

 private:
  // Records the level and the message itself, whatever pattern the loggers use.
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      auto level = spdlog::level::to_string_view(msg.level);
      lines.push_back(std::string(level.data(), level.size()) + "|" +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace rex::graphics::test
