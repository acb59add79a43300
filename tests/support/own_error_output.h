#pragma once
// Under Wine the Unix side of a program's standard error is its parent's, so Wine's report of a
// child's crash ("wine: Unhandled page fault ...") lands in the test's own standard error, not
// in the child's output file. Under CTest's Wine wrapper that is a file, read back here through
// drive Z:. Elsewhere nothing is read (on Linux a crash shows in the exit code).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace larkmoor_test {

class OwnErrorOutput {
 public:
  OwnErrorOutput() {
#if defined(_WIN32)
    std::error_code error;
    if (std::filesystem::is_regular_file(kPath, error)) {
      start_ = std::filesystem::file_size(kPath, error);
      readable_ = !error;
    }
#endif
  }
  // Whether the test's standard error can be read back here (under Wine, as a file).
  bool readable() const { return readable_; }
  // What was written to it since this object was made.
  std::string Added() const {
    if (!readable_) return {};
    std::ifstream file(kPath, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(start_));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The lines added since then of Wine's reports of a crash.
  std::vector<std::string> CrashReports() const {
    std::vector<std::string> reports;
    std::istringstream lines(Added());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Unhandled") != std::string::npos) reports.push_back(line);
    }
    return reports;
  }

 private:
  static constexpr const char* kPath = "Z:\\proc\\self\\fd\\2";
  bool readable_ = false;
  std::uintmax_t start_ = 0;
};

}  // namespace larkmoor_test
