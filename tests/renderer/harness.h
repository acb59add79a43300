#pragma once
// Test support: starts the renderer's dispatch with recording stand-ins for the diagnostics'
// trace and verifier and a renderer start that sets up the capture over a ring whose
// per-record callback keeps a copy of every record. Every part appends what it saw to one
// log, so the order in which the parts see a call can be read back.

#include <memory>
#include <string>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "tests/renderer/guest_device.h"

namespace renderer_test {

struct Parts {
  bool trace = false;
  bool observer = false;
  bool renderer = false;
  bool queries_measured = false;
  bool present_with_swaps = false;
  rex::system::IGraphicsSystem* graphics_system = nullptr;
};

class Harness {
 public:
  explicit Harness(const dudovu_z_orovorad::Profile& profile = TitleProfile());
  ~Harness();

  // Runs the component's start with the chosen parts on.
  void Start(const Parts& parts);

  GuestDevice& guest() { return guest_; }
  uint8_t* base() { return guest_.base(); }
  std::vector<std::string>& log() { return log_; }
  std::vector<dudovu_z_orovorad::RenderCommand>& records() { return records_; }
  dudovu_z_orovorad::RenderThread& ring() { return ring_; }
  // The buffer each executed record's register stream lay in.
  std::vector<const void*>& register_buffers() { return register_buffers_; }

  // Calls the title's real wrapper of a device call with a context whose r3 is the device
  // (unless given) and whose further integer arguments are `args` (r4 onward).
  void Call(uint8_t index, std::vector<uint32_t> args = {}, double f1 = 0, uint32_t lr = 0);
  void CallWith(uint8_t index, PPCContext& ctx);

  static Harness* current;

 private:
  dudovu_z_orovorad::Profile profile_;
  GuestDevice guest_;
  dudovu_z_orovorad::RenderThread ring_;
  std::vector<std::string> log_;
  std::vector<dudovu_z_orovorad::RenderCommand> records_;
  std::vector<const void*> register_buffers_;
  Parts parts_;
};

}  // namespace renderer_test
