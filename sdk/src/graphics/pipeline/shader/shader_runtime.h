#pragma once

// The runtime (zuvuzaduzu) and GPU-model services the shader translation calls, in one place.
// Logging and the `dump_shaders` option forward to the runtime layer; the text buffer, the
// byte-swapping copy and file opening stand in for the runtime's own until they land there, and
// QueryDumpShaders for the GPU model's cached option.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace rex::graphics::shader_runtime {

// An appendable text buffer that keeps its capacity across Reset.
class StringBuffer {
 public:
  explicit StringBuffer(size_t capacity = 0) { text_.reserve(capacity); }

  void Reset() { text_.clear(); }
  void Append(char c) { text_.push_back(c); }
  void Append(std::string_view s) { text_.append(s); }
  void Append(const char* s) { text_.append(s); }

  const std::string& to_string() const { return text_; }
  // Moves the text out and leaves the buffer empty.
  std::string take_string() { return std::move(text_); }
  size_t length() const { return text_.size(); }

 private:
  std::string text_;
};

// Copies `count` 32-bit words from `src` to `dest`, reversing the bytes of each.
void copy_and_swap_32_aligned(void* dest, const void* src, size_t count);
void copy_and_swap_32_unaligned(void* dest, const void* src, size_t count);

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
// Opens `path` with a C stdio mode; null when it cannot be opened.
FilePtr OpenFile(const std::filesystem::path& path, const char* mode);

// Writes an error-level line to the "gpu" log category.
void LogGpuError(std::string_view message);

// The `dump_shaders` option: a UTF-8 folder path, empty when unset.
std::string QueryDumpShaders();

}  // namespace rex::graphics::shader_runtime
