// The renderer's Vulkan device on the software driver: creation with and without a window, the
// pipeline-library decision, the driver identity, present modes, frame pacing, a minimised
// window and a lost device.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <vulkan/vulkan_core.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "dudovu_z_orovorad/src/device.h"
#include "platform/os/process_image.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {
namespace {

TEST(RendererDevice, WithoutAWindowAndWithAnOffscreenSwapChain) {
  {
    // The log is set up before the device because the lines checked here are written while the
    // device is being created.
    CapturedLog log;
    dzo::Device device;
    ASSERT_TRUE(CreateTestDevice(device));
    EXPECT_NE(device.render_device, nullptr);
    EXPECT_NE(device.context, nullptr);
    // With neither a window nor an offscreen size there is no swap chain, yet the frame fence
    // exists, since frames are paced by it whether or not they are shown.
    EXPECT_EQ(device.swap_chain, nullptr);
    ASSERT_NE(device.frame_fence, nullptr);
    EXPECT_EQ(device.frame_fence->GetCompletedValue(), 0u);
    EXPECT_EQ(device.frames_submitted, 0u);
    EXPECT_TRUE(log.Has("[dudovu_z_orovorad] Vulkan device on ")) << log.Text();
    EXPECT_TRUE(log.Has(", without a window")) << log.Text();
    EXPECT_TRUE(log.Has("[dudovu_z_orovorad] viewports up to 16384x16384 host pixels (D134)"))
        << log.Text();
  }
  {
    CapturedLog log;
    dzo::Device device;
    // The offscreen size has to be set before creation, which is when the swap chain is made.
    device.offscreen_width = 320;
    device.offscreen_height = 180;
    ASSERT_TRUE(CreateTestDevice(device));
    ASSERT_NE(device.swap_chain, nullptr);
    EXPECT_TRUE(log.Has("; swap chain 320x180")) << log.Text();
  }
}

TEST(RendererDevice, PipelineLibraryLineFollowsTheOptions) {
  // Lavapipe is the only physical device, of CPU type: it is examined because it is the only
  // one, but "auto" examines only NVIDIA GPUs.
  struct Case {
    const char* library;
    const char* dynamic;
    const char* library_line;
    const char* drawing_line;
    bool pipeline_library;
    bool dynamic_rendering;
  };
  // Each row expects the reason as well as the decision. The last one shows the precedence: the
  // library option is on, but with dynamic rendering off the libraries stay off and that is the
  // logged reason.
  const Case cases[] = {
      {"off", "true", "D132): off: dudovu_z_orovorad_pipeline_library off", "dynamic rendering",
       false, true},
      {"auto", "true", "D132): off: no NVIDIA GPU", "dynamic rendering", false, true},
      {"on", "true", "D132): on", "dynamic rendering", true, true},
      {"on", "false", "D132): off: dynamic rendering off (D130)",
       "render passes (dudovu_z_orovorad_dynamic_rendering off)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " / " + c.dynamic);
    // Both options are set before the device exists because they are read during its creation;
    // changing them later would not test the decision.
    OptionValue library("dudovu_z_orovorad_pipeline_library", c.library);
    OptionValue dynamic("dudovu_z_orovorad_dynamic_rendering", c.dynamic);
    CapturedLog log;
    dzo::Device device;
    ASSERT_TRUE(CreateTestDevice(device));
    EXPECT_EQ(device.pipeline_library, c.pipeline_library);
    EXPECT_EQ(device.dynamic_rendering, c.dynamic_rendering);
    // The table holds only the part of the line after the common beginning, and Has looks for the
    // joined text, so the wording of both pieces must match the log exactly.
    EXPECT_TRUE(log.Has(std::string("[dudovu_z_orovorad] game pipelines linked from parts "
                                    "(graphics pipeline libraries, ") +
                        c.library_line))
        << log.Text();
    EXPECT_TRUE(
        log.Has(std::string("[dudovu_z_orovorad] drawing with ") + c.drawing_line + " (D130)"))
        << log.Text();
  }
}

TEST(RendererDevice, ProbeFailuresOnlySwitchLibrariesOff) {
  OptionValue library("dudovu_z_orovorad_pipeline_library", "on");
  CapturedLog log;
  dzo::Device device;
  // A loader name that cannot be opened makes the probe fail without touching the device's own way
  // of loading Vulkan. The option is on, so the probe's failure is what switches the libraries
  // off.
  device.probe_loader = "larkmoor-no-such-vulkan-loader.so";
  ASSERT_TRUE(CreateTestDevice(device)) << "the device is made without the probe";
  EXPECT_FALSE(device.pipeline_library);
  EXPECT_TRUE(log.Has("D132): off: no Vulkan loader")) << log.Text();

  // When the libraries are not wanted, the reason handed in comes back unchanged, so the log can
  // give the caller's explanation.
  const dzo::DeviceProbe probe = dzo::ProbeVulkan(dzo::VulkanLoaderName(), false, false, "x");
  EXPECT_FALSE(probe.library_ok) << "not wanted: nothing is decided";
  EXPECT_EQ(probe.reason, "x");
  EXPECT_TRUE(probe.ngx_instance_extensions.empty()) << "NGX answers a failure here";
  EXPECT_TRUE(probe.ngx_device_extensions.empty());
}

TEST(RendererDevice, DriverIdentityIsTheLoadersPhysicalDeviceProperties) {
  // A device that was never created must answer with an empty string rather than reach for a
  // physical device.
  dzo::Device empty;
  EXPECT_EQ(empty.DriverIdentity(), "") << "no device";

  dzo::Device device;
  ASSERT_TRUE(CreateTestDevice(device));
  // The same text built here from the loader's own answer.
  auto loader = larkmoor::os::DynamicLibrary::Open(dzo::VulkanLoaderName());
  ASSERT_NE(loader, nullptr);
  // The entry points are looked up in the opened loader and belong to it, so the loader object has
  // to live until the last call through them.
  auto create = reinterpret_cast<PFN_vkCreateInstance>(loader->Symbol("vkCreateInstance"));
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(loader->Symbol("vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      loader->Symbol("vkEnumeratePhysicalDevices"));
  auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      loader->Symbol("vkGetPhysicalDeviceProperties"));
  // The braces set the structure type and zero the remaining fields, which Vulkan requires for the
  // extension pointer and flags left unset here.
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(create(&info, nullptr, &instance), VK_SUCCESS);
  // The count goes in as the room for handles and comes out as the number written, so the check
  // below stops the test if no device was found.
  uint32_t count = 1;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  enumerate(instance, &count, &physical);
  ASSERT_EQ(count, 1u);
  VkPhysicalDeviceProperties props{};
  properties(physical, &props);
  // The properties are a plain copy and stay usable after the instance is gone; the physical
  // device handle does not.
  destroy(instance, nullptr);
  char head[64];
  std::snprintf(head, sizeof(head), "%04x %04x %08x ", props.vendorID, props.deviceID,
                props.driverVersion);
  std::string expected = head;
  // The cache UUID has 16 bytes and adds 32 hex digits. The buffer that held the ids is reused for
  // each pair of digits.
  for (uint8_t byte : props.pipelineCacheUUID) {
    std::snprintf(head, sizeof(head), "%02x", byte);
    expected += head;
  }
  EXPECT_EQ(device.DriverIdentity(), expected);
  // The software driver's vendor id 0x10005 has five digits: one more than the usual 51.
  EXPECT_EQ(props.vendorID, 0x10005u);
  // The usual length is 4 + 1 + 4 + 1 + 8 + 1 characters for the ids and 32 for the UUID, 51 in
  // all. The format's width of 4 is a minimum, so a fifth digit is printed and not cut off.
  EXPECT_EQ(device.DriverIdentity().size(), 52u);
}

TEST(RendererDevice, PresentModeTable) {
  // One device serves the whole table, which shows that the mode can be changed on a live swap
  // chain. The offscreen size is there because presenting needs one.
  dzo::Device device;
  device.offscreen_width = 64;
  device.offscreen_height = 64;
  ASSERT_TRUE(CreateTestDevice(device));
  struct Case {
    const char* text;
    const char* logged;
    bool warns;
  };
  // Names are matched exactly: a capital letter or a trailing space makes the text unknown, which
  // falls back to the default with a warning. The empty text is the default itself and does not
  // warn.
  const Case cases[] = {
      {"", "default (MAILBOX, else IMMEDIATE)", false},
      {"vsync", "vsync (FIFO)", false},
      {"mailbox", "mailbox (MAILBOX, else FIFO)", false},
      {"immediate", "immediate (IMMEDIATE, else MAILBOX)", false},
      {"VSync", "default (MAILBOX, else IMMEDIATE)", true},
      {"vsync ", "default (MAILBOX, else IMMEDIATE)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    OptionValue mode("dudovu_z_orovorad_present_mode", c.text);
    CapturedLog log;
    // Clearing the flag makes the next Present apply the option again, as on a first frame.
    device.present_mode_applied = false;
    device.Present();
    // The device keeps the text as it was given, even an unknown one, and this lets the next
    // Present see that nothing has changed.
    EXPECT_EQ(device.present_mode, c.text);
    EXPECT_TRUE(log.Has(std::string("[dudovu_z_orovorad] present mode: ") + c.logged))
        << log.Text();
    EXPECT_EQ(log.Has("is not one: the default"), c.warns) << log.Text();
    // The same text again applies nothing.
    CapturedLog again;
    device.Present();
    EXPECT_FALSE(again.Has("present mode:")) << again.Text();
  }
  // Frame generation forces FIFO whatever the option says.
  OptionValue mode("dudovu_z_orovorad_present_mode", "immediate");
  CapturedLog log;
  device.force_vsync = true;
  device.present_mode_applied = false;
  device.Present();
  EXPECT_TRUE(log.Has("present mode: vsync (FIFO)")) << log.Text();
}

TEST(RendererDevice, AtMostTwoFramesInFlight) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "presented" : "not shown");
    dzo::Device device;
    device.offscreen_width = 64;
    device.offscreen_height = 64;
    ASSERT_TRUE(CreateTestDevice(device));
    // Both ways of ending a frame return the time spent waiting, and both must keep the same
    // limit, so the checks below run once with each.
    auto frame = [&] { return shown ? device.Present() : device.FinishFrameWithoutPresent(); };
    EXPECT_EQ(frame(), 0.0);
    EXPECT_EQ(frame(), 0.0) << "the first two frames never wait";
    EXPECT_EQ(device.frames_submitted, 2u);
    // The wait may take no measurable time if frame 1 is already done, so the returned value
    // proves little; the fence value below shows that the limit was kept.
    EXPECT_GE(frame(), 0.0);
    EXPECT_EQ(device.frames_submitted, 3u);
    EXPECT_GE(device.frame_fence->GetCompletedValue(), 1u) << "the third waited for frame 1";
    for (int i = 0; i < 5; ++i) frame();
    // Eight frames have been submitted by now, so at least six must be complete.
    EXPECT_GE(device.frame_fence->GetCompletedValue(), device.frames_submitted - 2);
    const dzo::FrameFences fences = device.ReadFrameFences();
    // Frames ended without being shown count here too, so the number is 8 in both passes.
    EXPECT_EQ(fences.presented, 8u);
    EXPECT_GE(fences.completed, 6u);
    EXPECT_GE(fences.queue_next, fences.queue_completed);
    EXPECT_GT(fences.queue_next, 0u);
  }
}

TEST(RendererDevice, SwapChainFollowsTheClientSizeAndAMinimisedWindowShowsNothing) {
  dzo::Device device;
  device.offscreen_width = 64;
  device.offscreen_height = 48;
  ASSERT_TRUE(CreateTestDevice(device));
  EXPECT_TRUE(device.ResizeSwapChainToWindow()) << "the offscreen size is the client size";
  uint32_t client_w = 128, client_h = 96;
  bool ok = true;
  // The size and the result are captured by reference, so the loop below changes what the device
  // reads without setting a new callback.
  device.client_size = [&](uint32_t* w, uint32_t* h) {
    *w = client_w;
    *h = client_h;
    return ok;
  };
  EXPECT_TRUE(device.ResizeSwapChainToWindow());
  EXPECT_EQ(device.swap_chain->GetDesc().width, 128u);
  EXPECT_EQ(device.swap_chain->GetDesc().height, 96u);
  // Either dimension at zero, or a failed read, must refuse the resize. The last row has a usable
  // size, so its refusal can only come from the failed read.
  for (auto [w, h, read] : {std::tuple{0u, 96u, true}, {128u, 0u, true}, {128u, 96u, false}}) {
    client_w = w;
    client_h = h;
    ok = read;
    EXPECT_FALSE(device.ResizeSwapChainToWindow()) << w << "x" << h << " " << read;
  }
  EXPECT_EQ(device.swap_chain->GetDesc().width, 128u) << "a minimised window resizes nothing";
  // The frame that is not shown still counts and keeps the limit.
  for (int i = 0; i < 4; ++i) device.FinishFrameWithoutPresent();
  EXPECT_EQ(device.frames_submitted, 4u);
  // With four frames submitted and at most two in flight, the first two must be complete.
  EXPECT_GE(device.frame_fence->GetCompletedValue(), 2u);
}

TEST(RendererDevice, ALostDeviceIsLoggedOnceAndNoLongerSubmittedOrWaitedFor) {
  dzo::Device device;
  device.offscreen_width = 64;
  device.offscreen_height = 64;
  ASSERT_TRUE(CreateTestDevice(device));
  // Two frames go through before the loss, so the device has work behind it and a submission count
  // of 2 to start from.
  device.Present();
  device.Present();
  CapturedLog log;
  device.render_device->SimulateDeviceLossForTesting();
  // Repeating all three calls takes the device well past the two-frame limit. A fence that no
  // longer advances would hold up a real wait, so each call has to return 0.0 at once.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(device.Present(), 0.0);
    EXPECT_EQ(device.FinishFrameWithoutPresent(), 0.0);
    EXPECT_EQ(device.WaitForFramesInFlight(), 0.0);
  }
  EXPECT_TRUE(device.Lost());
  // Two frames before the loss and at most one that ran into it.
  EXPECT_LE(device.frames_submitted, 3u) << "at most the frame that met the loss";
  EXPECT_EQ(log.Count("[dudovu_z_orovorad] the Vulkan device was lost"), 1u) << log.Text();
}

// The check of every pipeline's SPIR-V costs several times its compilation: only the debug option
// asks the device for it.
TEST(RendererDevice, OnlyTheDebugOptionAsksForSpirvValidation) {
  for (const bool on : {false, true}) {
    OptionValue option("dudovu_z_orovorad_validate_spirv", on ? "true" : "false");
    dzo::Device device;
    // Empty until the callback runs. A plain bool starting at false would let the first pass
    // succeed even if the callback were never called.
    std::optional<bool> asked;
    // The callback receives the engine's settings during Create, after the device has filled in
    // the validation choice, so it can both read that choice and change other fields.
    device.configure = [&asked](gfx::EngineCreateInfo* info) {
      asked = info->validate_spirv;
      // A dynamic heap of 16 MiB.
      info->dynamic_heap_size = 16u << 20;
    };
    ASSERT_TRUE(device.Create(nullptr, false, 1));
    EXPECT_EQ(asked, on);
    // Checks the finished device as well, so the request is followed through to what the engine
    // reports.
    EXPECT_EQ(device.render_device->GetDeviceInfo().validate_spirv, on);
  }
}

TEST(RendererDevice, OptionsAreRegisteredWithTheirDefaultsAndForms) {
  for (const char* name :
       {"dudovu_z_orovorad_present_mode", "dudovu_z_orovorad_dynamic_rendering",
        "dudovu_z_orovorad_pipeline_library", "dudovu_z_orovorad_validate_spirv"}) {
    const auto info = rex::cvar::GetFlagInfo(name);
    ASSERT_TRUE(info.has_value()) << name;
    EXPECT_EQ(info->category, "DudovuZOrovorad");
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_pipeline_library")->default_text, "auto");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_dynamic_rendering")->default_text, "true");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_present_mode")->default_text, "");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_validate_spirv")->default_text, "false");
  // This option accepts a fixed set of words, and setting any other is refused with a false
  // result, unlike the boolean option below, which takes any text as a value.
  EXPECT_FALSE(rex::cvar::SetFlagByName("dudovu_z_orovorad_pipeline_library", "maybe",
                                        rex::cvar::kSourceProgram))
      << "only auto, on and off";
  struct Case {
    const char* text;
    bool value;
  };
  // Only the exact spellings 1, yes and true switch the option on. Other text, including TRUE and
  // on, counts as false and not as an error.
  for (const Case& c : {Case{"1", true},
                        {"yes", true},
                        {"true", true},
                        {"TRUE", false},
                        {"on", false},
                        {"0", false},
                        {"", false},
                        {"yes!", false}}) {
    OptionValue dynamic("dudovu_z_orovorad_dynamic_rendering", c.text);
    EXPECT_EQ(dzo::DynamicRenderingOption(), c.value) << c.text;
    // Reading the option back gives its normal form and not the text that was set: yes returns as
    // true, and yes! as false.
    EXPECT_EQ(rex::cvar::GetFlagByName("dudovu_z_orovorad_dynamic_rendering"),
              c.value ? "true" : "false");
  }
}

}  // namespace
}  // namespace renderer_test
