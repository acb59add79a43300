#pragma once

// Shared pieces of the shader tests: log capture on the runtime's sinks, a temporary folder,
// the `dump_shaders` option set for one test, and analysed shaders from assembled words.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "sdk/src/graphics/pipeline/shader/shader.h"

namespace shader_test {

// Collects every log line written while it lives, as "category|text".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  // The number of lines that contain `text`.
  size_t Count(const std::string& text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// A fresh empty folder under the test's working folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets the `dump_shaders` option for the test and clears it afterwards.
class ScopedDumpShaders {
 public:
  explicit ScopedDumpShaders(const std::string& folder);
  ~ScopedDumpShaders();
};

// A SpirvShader over host-order words (no byte swap).
std::unique_ptr<rex::graphics::SpirvShader> MakeShader(rex::graphics::ShaderType type,
                                                       const std::vector<uint32_t>& words,
                                                       uint64_t hash = 0x1234);
// The same, analysed.
std::unique_ptr<rex::graphics::SpirvShader> Analyzed(rex::graphics::ShaderType type,
                                                     const std::vector<uint32_t>& words,
                                                     uint64_t hash = 0x1234);

std::string ReadFile(const std::filesystem::path& path);

}  // namespace shader_test
