#pragma once
// Shared by the temporal tests: the captured log lines that contain a text.

#include <string>
#include <vector>

#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace temporal_test {

using pipelines_test::LogCapture;

inline std::vector<std::string> Matching(const LogCapture& log, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : log.Lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace temporal_test
