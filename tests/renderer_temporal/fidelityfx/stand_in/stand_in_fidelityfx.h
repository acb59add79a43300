#pragma once
// The tests' FidelityFX runtime: a shared library with the runtime's five entry points, built
// against our own descriptions (platform/vendor/fidelityfx.h), placed beside the test programs
// that load it. It records every call where the test reads it, answers the result codes the
// test gives, and does real Vulkan work through the device-function resolver it is handed: the
// upscale blits the colour into the output, frame generation fills its first output with
// kGeneratedColor. The test reaches the recording through the exported Stand-in functions.

#include <cstdint>

namespace stand_in_fidelityfx {

enum Entry : uint32_t { kCreate = 0, kDestroy = 1, kConfigure = 2, kDispatch = 3, kQuery = 4 };

struct Resource {
  uint64_t image = 0;
  uint32_t surface_format = 0;
  uint32_t width = 0, height = 0;
  uint32_t usage = 0;
  uint32_t state = 0;
};

struct Call {
  uint32_t entry = 0;
  uint32_t result = 0;
  uint64_t context = 0;
  uint32_t chain_length = 0;
  uint64_t chain[4] = {};  // the structure types, first the one passed
  uint32_t flags = 0;      // creation, dispatch or configuration flags
  uint32_t sizes[4] = {};  // creation: render (view) w, h, upscale (display) w, h; dispatch: render
                           // w, h, upscale w, h
  uint32_t backbuffer_format = 0;
  uint64_t frame_id = 0;
  uint32_t reset = 0;
  float frame_time = 0;
  float jitter[2] = {};
  float camera[3] = {};  // near, far, vertical field of view
  uint64_t command_buffer = 0;
  uint32_t resource_count = 0;
  Resource resources[6] = {};  // upscale: colour, depth, motion, output; prepare: depth,
                               // motion; configure: HUD-less; frame generation: present, output
  int32_t rect[4] = {};
  uint32_t debug_level = 0;
  uint32_t generation_enabled = 0;
  bool has_message_callback = false;
  bool has_device_proc_addr = false;
};

// The colour frame generation writes into its first output (RGBA, 0 to 1).
inline constexpr float kGeneratedColor[4] = {1.0f, 0.0f, 1.0f, 1.0f};

}  // namespace stand_in_fidelityfx

extern "C" {
using StandInCallCountFn = uint32_t (*)();
using StandInCallAtFn = const stand_in_fidelityfx::Call* (*)(uint32_t index);
using StandInClearFn = void (*)();
// The result the next calls of `entry` answer (0 success); creation then hands out no context.
using StandInSetResultFn = void (*)(uint32_t entry, uint32_t result);
// Calls the last message callback handed over `count` times with a wide text.
using StandInSendMessagesFn = void (*)(uint32_t count, uint32_t type);
}
