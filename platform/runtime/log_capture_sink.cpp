/*
 * Formats each log line and puts it into a fixed ring of recent entries, which Snapshot copies out
 * from oldest to newest. Both sides hold ring_mutex_ while touching the ring.
 */
#include "platform/runtime/log_capture_sink.h"

namespace rex {

void LogCaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::string logger_name(msg.logger_name.data(), msg.logger_name.size());
  // Formatted before the ring lock is taken; short lines stay in the inline buffer.
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::string text(formatted.data(), formatted.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard lock(ring_mutex_);
  Entry& entry = ring_[next_index_];
  entry.level = msg.level;
  entry.logger_name = std::move(logger_name);
  entry.text = std::move(text);
  next_index_ = (next_index_ + 1) % kCapacity;
  if (count_ < kCapacity) ++count_;
  ++total_;
}

std::vector<LogCaptureSink::Entry> LogCaptureSink::Snapshot(uint64_t* total) const {
  std::lock_guard lock(ring_mutex_);
  std::vector<Entry> lines;
  lines.reserve(count_);
  // A full ring has its oldest line at next_index_, the slot to be overwritten next: after 2,050
  // lines the copy runs from 2 to 2047, then 0 and 1.
  const size_t first = count_ < kCapacity ? 0 : next_index_;
  for (size_t i = 0; i < count_; ++i) lines.push_back(ring_[(first + i) % kCapacity]);
  if (total) *total = total_;
  return lines;
}

}  // namespace rex
