/*
 * Gives the tests a scratch folder, whole-file byte reading and writing, a hex parser and a
 * capture of log lines. The folder and the capture are tied to their objects' lifetimes:
 * construction sets them up, destruction undoes it. Threads that log append to the capture's list
 * under lines_mutex, and the counting works on a copy taken under the same lock.
 */
#include "tests/renderer_pipelines/pipeline_test_support.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/runtime/logging.h"
#include "tests/support/temp_folder.h"

namespace pipelines_test {

TestFolder::TestFolder() {
  path_ = larkmoor_test::TestTempFolderPath("renderer_pipelines_");
  // Clears what a run that ended before its destructor may have left, so the folder starts empty.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TestFolder::~TestFolder() {
  // With an error_code a failed removal is not thrown out of the destructor, which would end the
  // process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  // A last digit without a partner is dropped: "58 4E 5" gives 58 and 4E.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  rex::CoreLogCategory();
  rex::SetLogLevel("core", spdlog::level::trace);
  rex::AddSink(sink_);
}

LogCapture::~LogCapture() {
  rex::RemoveSink(sink_);
  rex::SetLogLevel("core", spdlog::level::info);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->lines;
}

size_t LogCapture::Count(const std::string& text) const {
  size_t n = 0;
  // A line counts once, however often the text occurs in it.
  for (const std::string& line : Lines()) n += line.find(text) != std::string::npos;
  return n;
}

void LogCapture::Sink::sink_it_(const spdlog::details::log_msg& msg) {
  // base_sink holds its own mutex here, but Lines() does not take that one, so the list needs this
  // second lock.
  std::lock_guard lock(lines_mutex);
  const auto level = spdlog::level::to_string_view(msg.level);
  lines.push_back(std::string(level.data(), level.size()) + "|" +
                  std::string(msg.payload.data(), msg.payload.size()));
}

}  // namespace pipelines_test
