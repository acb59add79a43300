/*
 * Keeps the message text of log lines in memory for tests to search. The constructor registers a
 * sink with the logger and the destructor removes it. Each query works on a copy taken under the
 * sink's mutex, so other threads may log meanwhile.
 */
#include "tests/renderer/diagnostics_support.h"

namespace renderer_test {

class LogLines::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  // base_sink already holds mutex_ here, so locking it again would deadlock. The payload is only a
  // view, hence the copy.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogLines::LogLines() : sink_(std::make_shared<Sink>()) {
  rex::SetLogLevel("core", spdlog::level::info);
  rex::AddSink(sink_);
}

LogLines::~LogLines() { rex::RemoveSink(sink_); }

std::vector<std::string> LogLines::lines() const { return sink_->Take(); }

std::vector<std::string> LogLines::starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& line : lines()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

bool LogLines::contains(const std::string& text) const {
  for (auto& line : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogLines::clear() { sink_->Clear(); }

}  // namespace renderer_test
