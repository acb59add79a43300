// The renderer's GLSL compiler called from several threads at once, its first calls in the
// process among them: glslang is initialised once and every call gets the same module.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dudovu_z_orovorad/src/glsl.h"

namespace dudovu_z_orovorad {
namespace {

constexpr char kPixel[] = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = vec4(uv, 0.25, 1.0); }
)";

TEST(GlslThreads, ConcurrentFirstCallsCompileTheSameModule) {
  constexpr int kThreads = 8;
  std::vector<std::vector<uint32_t>> modules(kThreads);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Start together, so that the first calls overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      modules[i] = CompileGlsl(1, kPixel, "threads");
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_FALSE(modules[0].empty());
  EXPECT_EQ(modules[0][0], 0x07230203u);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(modules[i], modules[0]) << i;
}

}  // namespace
}  // namespace dudovu_z_orovorad
