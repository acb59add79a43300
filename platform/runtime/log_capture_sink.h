#pragma once
// The console capture sink in place of the SDK's rex::LogCaptureSink: the last 2,048 log lines
// of the run, kept for the console overlay (which may open long after they were written).

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace rex {

class LogCaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr size_t kCapacity = 2048;

  struct Entry {
    spdlog::level::level_enum level = spdlog::level::info;
    std::string logger_name;
    std::string text;  // the formatted line without trailing line breaks
  };

  LogCaptureSink() = default;

  // The stored lines, oldest first; `total` receives how many were captured in all.
  std::vector<Entry> Snapshot(uint64_t* total = nullptr) const;

  // Readers lock `ring_mutex_` around the members below (the console dialog does).
  mutable std::mutex ring_mutex_;
  std::array<Entry, kCapacity> ring_{};
  size_t next_index_ = 0;
  size_t count_ = 0;
  uint64_t total_ = 0;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}
};

}  // namespace rex
