// What the renderer checks of a title profile before it relies on it.

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "tests/renderer/guest_device.h"

namespace {

namespace dzo = dudovu_z_orovorad;

// Collects what is logged between its construction and its destruction. The destructor must take
// the sink out again: the logging would otherwise go on writing through it to a stream that is
// gone.
class LogText {
 public:
  LogText() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) { rex::AddSink(sink_); }
  ~LogText() { rex::RemoveSink(sink_); }
  // Flushes first so that messages still buffered reach the stream, then empties the stream: a
  // second call returns only what was logged since the first.
  std::string Take() {
    rex::FlushLogging();
    std::string text = out_.str();
    out_.str("");
    return text;
  }

 private:
  // Declared before the sink, which keeps a reference to it: it is built first and destroyed last.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(ProfileChecks, DeviceLayoutNamesWhatItLacksInOrder) {
  LogText log;
  const dzo::DeviceLayout complete = renderer_test::TitleProfile().device;
  EXPECT_TRUE(dzo::DeviceLayoutComplete(complete, "renderer"));
  EXPECT_EQ(log.Take(), "");
  struct Case {
    const char* what;
    void (*change)(dzo::DeviceLayout&);
    const char* lacks;  // null: complete
  };
  // The slot bit is refused at 30 and 64 and accepted at 31 and 63, so both ends of 31 to 63
  // belong to the range. A bit out of range is reported by name, as an absent field is.
  const Case cases[] = {
      {"slot bit 30", [](dzo::DeviceLayout& d) { d.fetch_dirty_slot0_bit = 30; },
       "fetch_dirty_slot0_bit"},
      {"slot bit 64", [](dzo::DeviceLayout& d) { d.fetch_dirty_slot0_bit = 64; },
       "fetch_dirty_slot0_bit"},
      {"slot bit 31", [](dzo::DeviceLayout& d) { d.fetch_dirty_slot0_bit = 31; }, nullptr},
      {"slot bit 63", [](dzo::DeviceLayout& d) { d.fetch_dirty_slot0_bit = 63; }, nullptr},
      {"two fields",
       [](dzo::DeviceLayout& d) {
         // Cleared in the reverse of the expected order: the message must follow the layout's
         // order, not the order of the changes.
         d.fetch_constants = dzo::kAbsent;
         d.command_buffer_write = dzo::kAbsent;
       },
       "command_buffer_write, fetch_constants"},
      {"all",
       [](dzo::DeviceLayout& d) {
         d = {dzo::kAbsent, dzo::kAbsent, dzo::kAbsent, dzo::kAbsent, dzo::kAbsent,
              dzo::kAbsent, dzo::kAbsent, dzo::kAbsent, dzo::kAbsent};
       },
       "command_buffer_write, vs_constants_dirty, ps_constants_dirty, fetch_constants_dirty, "
       "fetch_dirty_slot0_bit, fetch_constants, vs_float_constants, ps_float_constants, "
       "bool_loop_constants"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one case's change does not reach the next.
    dzo::DeviceLayout layout = complete;
    c.change(layout);
    EXPECT_EQ(dzo::DeviceLayoutComplete(layout, "verify"), c.lacks == nullptr) << c.what;
    const std::string text = log.Take();
    if (c.lacks) {
      // The text from "lacks " to "; off" is matched whole, so a field named too many or too few
      // fails the case.
      EXPECT_NE(text.find(std::string("[dudovu_z_orovorad] verify: the profile's device layout "
                                      "lacks ") +
                          c.lacks + "; off"),
                std::string::npos)
          << c.what << ": " << text;
    } else {
      EXPECT_EQ(text, "") << c.what;
    }
  }
}

TEST(ProfileChecks, ObjectLayoutStopsTheRendererEvenWithACompleteDevice) {
  LogText log;
  // Set back to false at the end of the test. The checks in between are EXPECT, not ASSERT: an
  // ASSERT that failed would return early and leave the flag on for later tests in the process.
  rex::cvar::SetFlagByName("dudovu_z_orovorad", "true", rex::cvar::kSourceCommandLine);
  const std::string lacks =
      "[dudovu_z_orovorad] renderer: the profile's object layout lacks the texture or surface "
      "fields; off";
  struct Case {
    const char* what;
    void (*change)(dzo::ObjectLayout&);
    bool lacking;
  };
  // A bit count is missing when it is 0, an offset when it is -1. The two buffer offsets alone may
  // be -1.
  const Case cases[] = {
      {"complete", [](dzo::ObjectLayout&) {}, false},
      {"no buffer fields (optional)",
       [](dzo::ObjectLayout& o) { o.buffer_base = o.buffer_size = -1; }, false},
      {"width bits 0", [](dzo::ObjectLayout& o) { o.width_bits = 0; }, true},
      {"height bits 0", [](dzo::ObjectLayout& o) { o.height_bits = 0; }, true},
      {"texture_fetch", [](dzo::ObjectLayout& o) { o.texture_fetch = -1; }, true},
      {"surface_info", [](dzo::ObjectLayout& o) { o.surface_info = -1; }, true},
      {"surface_target_info", [](dzo::ObjectLayout& o) { o.surface_target_info = -1; }, true},
      {"surface_size", [](dzo::ObjectLayout& o) { o.surface_size = -1; }, true},
  };
  for (const Case& c : cases) {
    dzo::Profile profile = renderer_test::TitleProfile();
    c.change(profile.objects);
    // With null pointers the start fails even for the complete layout, so the return value cannot
    // tell the cases apart; the logged line does.
    EXPECT_FALSE(dzo::renderer::Initialize(profile, nullptr, nullptr, {}));
    const std::string text = log.Take();
    EXPECT_EQ(text.find(lacks) != std::string::npos, c.lacking) << c.what << ": " << text;
  }
  // The device layout is checked first, for "renderer".
  dzo::Profile profile = renderer_test::TitleProfile();
  // The object layout is left complete here, so the message can come only from the device part.
  profile.device.vs_float_constants = dzo::kAbsent;
  EXPECT_FALSE(dzo::renderer::Initialize(profile, nullptr, nullptr, {}));
  EXPECT_NE(log.Take().find("[dudovu_z_orovorad] renderer: the profile's device layout lacks "
                            "vs_float_constants; off"),
            std::string::npos);
  rex::cvar::SetFlagByName("dudovu_z_orovorad", "false", rex::cvar::kSourceCommandLine);
}

}  // namespace
