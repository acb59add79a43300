#pragma once
// Test support for the renderer's diagnostics: the payloads of the log lines written while an
// object of LogLines lives, and a guest stack frame for the trace's return addresses.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "platform/runtime/logging.h"

namespace renderer_test {

class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The lines so far (message text only), and those starting with a prefix.
  std::vector<std::string> lines() const;
  std::vector<std::string> starting(const std::string& prefix) const;
  bool contains(const std::string& text) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace renderer_test
