/*
 * Gives the shader tests captured log lines, scratch folders, a scoped option and shaders built
 * from microcode words. The scoped classes change process or disk state in their constructors and
 * undo it in their destructors, so an object must outlive the code that relies on it. Log lines
 * arrive through a sink registered with the runtime and are read back as copies. Shaders are built
 * first and analysed second, an order the translator insists on.
 */
#include "tests/shader/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "sdk/src/graphics/flags.h"

namespace shader_test {

// The sink has its own lock beside the one in base_sink, because Lines() is called from outside
// the logging path while other threads may still be writing.
class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex_);
    // Name and payload are views without a guaranteed terminator, so their lengths are passed
    // along. A "gpu" logger writing "a warning" is stored as "gpu|a warning".
    lines_.push_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + "|" +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { rex::AddSink(sink_); }
LogCapture::~LogCapture() { rex::RemoveSink(sink_); }

std::vector<std::string> LogCapture::Lines() const { return sink_->Lines(); }

size_t LogCapture::Count(const std::string& text) const {
  size_t count = 0;
  // Adds one per matching line, however often the text occurs in it.
  for (const std::string& line : Lines()) count += line.find(text) != std::string::npos;
  return count;
}

TempDir::TempDir() {
  // CTest runs each test as its own process in one shared working folder: the folder is named
  // after the test so that tests running at the same time never share one.
  static std::atomic<uint32_t> counter{0};
  // Outside a running test this is null, and the name is then just the prefix and the counter.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "shader_tmp_";
  if (info) name += std::string(info->test_suite_name()) + "_" + info->name() + "_";
  for (char& c : name) {
    // Names of parameterised tests contain slashes, which would turn one folder into nested ones.
    if (c == '/') c = '_';
  }
  path_ = std::filesystem::absolute(name + std::to_string(counter++));
  // The name is the same on every run, so leftovers of an interrupted run are removed first.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code does not throw, which matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedDumpShaders::ScopedDumpShaders(const std::string& folder) {
  rex::cvar::SetFlagByName("dump_shaders", folder);
  rex::graphics::RefreshCachedFlags();  // as the renderer does once a frame
}
ScopedDumpShaders::~ScopedDumpShaders() {
  rex::cvar::SetFlagByName("dump_shaders", "");
  rex::graphics::RefreshCachedFlags();
}

std::unique_ptr<rex::graphics::SpirvShader> MakeShader(rex::graphics::ShaderType type,
                                                       const std::vector<uint32_t>& words,
                                                       uint64_t hash) {
  return std::make_unique<rex::graphics::SpirvShader>(type, hash, words.data(), words.size(),
                                                      false);
}

std::unique_ptr<rex::graphics::SpirvShader> Analyzed(rex::graphics::ShaderType type,
                                                     const std::vector<uint32_t>& words,
                                                     uint64_t hash) {
  auto shader = MakeShader(type, words, hash);
  rex::string::StringBuffer buffer;
  shader->AnalyzeUcode(buffer);
  return shader;
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode returns the bytes without newline translation. A file that cannot be opened yields
  // an empty string.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace shader_test
