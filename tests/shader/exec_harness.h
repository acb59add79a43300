#pragma once

// Runs translated memory-export compute shaders on the software Vulkan driver through the
// graphics layer: the draw path's blocks filled by the test, guest memory as one storage buffer
// (512 MiB bound as four 128 MiB blocks, or one 128 MiB block), one invocation per vertex.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace shader_test {

// The system constants block, written member by member at its offsets.
struct SystemConstants {
  std::array<uint8_t, 504> bytes{};
  void SetUint(uint32_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
  void SetFloat(uint32_t offset, float value) { std::memcpy(bytes.data() + offset, &value, 4); }
};

struct ConstantBlocks {
  SystemConstants system;
  std::vector<std::array<float, 4>> float_constants;  // packed as the module reads them
  std::array<uint32_t, 40> bool_loop{};               // 8 bool dwords, then 32 loop constants
  std::array<uint32_t, 192> fetch{};
  uint32_t invocations = 1;

  ConstantBlocks() {
    system.SetUint(500, 0xFFFFFF);   // vertex_index_max
    system.SetUint(12, 0xFFFFFFFF);  // no line loop closing index
  }
  void SetBoolConstant(uint32_t i, bool value) {
    uint32_t& word = bool_loop[i >> 5];
    word = value ? (word | 1u << (i & 31)) : (word & ~(1u << (i & 31)));
  }
  void SetLoopConstant(uint32_t i, uint32_t count, uint32_t start, int32_t step) {
    bool_loop[8 + i] = (count & 0xFF) | (start & 0xFF) << 8 | (uint32_t(step) & 0xFF) << 16;
  }
};

class ExportRunner {
 public:
  // `blocks` 4: one 512 MiB buffer bound as four blocks; 1: one 128 MiB buffer and block.
  explicit ExportRunner(uint32_t blocks);
  ~ExportRunner();

  bool ok() const { return device_ != nullptr && memory_ != nullptr; }
  const std::vector<std::string>& errors() const { return errors_; }
  uint64_t memory_bytes() const { return memory_bytes_; }

  // Writes and reads guest memory (dword addresses).
  void Write(uint32_t dword, const std::vector<uint32_t>& words);
  void Fill(uint32_t dword, uint32_t count, uint32_t value);
  std::vector<uint32_t> Read(uint32_t dword, uint32_t count);

  // Dispatches `invocations` invocations of the module; false (with a test failure) when the
  // pipeline cannot be made.
  bool Run(const std::vector<uint32_t>& module, const ConstantBlocks& constants);

 private:
  std::shared_ptr<gfx::Buffer> UniformBuffer(const char* name, const void* data, size_t size);

  std::shared_ptr<gfx::RenderDevice> device_;
  std::shared_ptr<gfx::DeviceContext> context_;
  std::shared_ptr<gfx::Buffer> memory_;
  std::vector<std::shared_ptr<gfx::BufferView>> views_;
  uint64_t memory_bytes_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace shader_test
