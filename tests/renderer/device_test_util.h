#pragma once
// Test support for the renderer's GPU parts: the log lines written while an object lives, an
// option set for a scope, and a renderer device on the software driver.

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"

namespace spdlog::sinks {
class sink;
}

namespace renderer_test {

// Collects every log line written from construction to destruction.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  std::string Text() const;
  bool Has(std::string_view text) const { return Text().find(text) != std::string::npos; }
  size_t Count(std::string_view text) const;

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

// Sets an option by name for the scope and gives the old text back afterwards.
class OptionValue {
 public:
  OptionValue(std::string name, std::string_view value);
  ~OptionValue();

 private:
  std::string name_;
  std::string old_;
};

// The first level of a 2D texture read back (waits for the GPU).
std::vector<uint8_t> ReadBack(dudovu_z_orovorad::Device& device, gfx::Texture* texture);

// Device::Create without a window and with one compile thread; false when it fails.
bool CreateTestDevice(dudovu_z_orovorad::Device& device);

}  // namespace renderer_test
