#pragma once
// The graphics system interface in place of the SDK runtime's rex::system::IGraphicsSystem:
// what the application frame and the runtime ask of the GPU plug-in's graphics system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/runtime/gamma_ramp.h"

namespace rex::ui {
class WindowedAppContext;
class Presenter;
class ImmediateDrawer;

// Creates immediate drawers for the presenter's device.
class GraphicsProvider {
 public:
  virtual ~GraphicsProvider() = default;
  virtual std::unique_ptr<ImmediateDrawer> CreateImmediateDrawer() = 0;
};
}  // namespace rex::ui

namespace rex::runtime {
class FunctionDispatcher;
}  // namespace rex::runtime

namespace rex::system {
class KernelState;

// Called on the command processor's thread. The sample provider answers the sample count to
// write at a guest address (false: none known); the signal gate runs at the command
// processor's signal points; the swap callback gets the number of guest swaps executed.
using OcclusionSampleProvider = std::function<bool(uint32_t sample_address, uint64_t* count)>;
using SignalGate = std::function<void()>;
using SwapCallback = std::function<void(uint64_t swaps_executed)>;

// What a shader reads of the constants, as the command processor's analysis found it.
struct ShaderConstantUse {
  uint64_t float_constants[4];  // bit i = float constant i (0..255) from the stage's base
  uint32_t loop_constants;      // bit k = loop constant k
  uint32_t bool_constants[8];   // bit k of word k / 32 = bool constant k
  uint32_t vertex_fetch[3];     // bit j of word j / 32 = vertex fetch constant j
  uint32_t reserved0;
  uint8_t dynamic_float_addressing;  // 1: all 256 float constants count as read
  uint8_t reserved1[3];
};
static_assert(offsetof(ShaderConstantUse, loop_constants) == 0x20);
static_assert(offsetof(ShaderConstantUse, bool_constants) == 0x24);
static_assert(offsetof(ShaderConstantUse, vertex_fetch) == 0x44);
static_assert(offsetof(ShaderConstantUse, dynamic_float_addressing) == 0x54);

// One GPU draw packet as the command processor executes it; valid during the observer's call.
struct DrawPacketInfo {
  uint32_t packet_address;  // guest address of the draw packet in the command stream
  uint32_t reserved0;
  const uint32_t* registers;  // one value per Xenos register, indexed by register number
  uint64_t reserved1[4];
  uint64_t vertex_program_hash;  // 0 = none
  uint64_t pixel_program_hash;
  const ShaderConstantUse* vertex_constant_use;  // null: the shader has no analysis
  const ShaderConstantUse* pixel_constant_use;
  uint8_t vertex_memexport;  // the vertex shader writes memory
  uint8_t pixel_memexport;
};
static_assert(offsetof(DrawPacketInfo, registers) == 0x08);
static_assert(offsetof(DrawPacketInfo, vertex_program_hash) == 0x30);
static_assert(offsetof(DrawPacketInfo, pixel_program_hash) == 0x38);
static_assert(offsetof(DrawPacketInfo, vertex_constant_use) == 0x40);
static_assert(offsetof(DrawPacketInfo, pixel_constant_use) == 0x48);
static_assert(offsetof(DrawPacketInfo, vertex_memexport) == 0x50);
static_assert(offsetof(DrawPacketInfo, pixel_memexport) == 0x51);

// Called on the command processor's thread for each draw packet it executes.
using DrawObserver = void (*)(void* context, const DrawPacketInfo* info);

class IGraphicsSystem {
 public:
  virtual ~IGraphicsSystem() = default;
  // Sets up presentation on the UI thread before the window exists; a console status.
  virtual uint32_t SetupPresentation(ui::WindowedAppContext& app_context) = 0;
  // The object that creates immediate drawers; null when there is none.
  virtual ui::GraphicsProvider* provider() const = 0;
  // The presenter of the window; null when the system does not present.
  virtual ui::Presenter* presenter() const = 0;
  // Called by rex::Runtime::Setup once the kernel exists; a console status.
  virtual uint32_t Setup(runtime::FunctionDispatcher* dispatcher, KernelState* kernel_state) {
    (void)dispatcher;
    (void)kernel_state;
    return 0;
  }
  // Called when the runtime shuts down, before the kernel goes.
  virtual void Shutdown() {}
  // Prepares the shader storage of a title under the cache root.
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                                       bool blocking) {
    (void)cache_root;
    (void)title_id;
    (void)blocking;
  }

  // Operations an outside renderer uses; each answers false where this system lacks it.
  // Turns the system's own host rendering off.
  virtual bool TurnOffHostRendering() { return false; }
  virtual bool InstallOcclusionSampleProvider(OcclusionSampleProvider provider) {
    (void)provider;
    return false;
  }
  // Installing an empty gate only tests whether the system has one.
  virtual bool InstallSignalGate(SignalGate gate) {
    (void)gate;
    return false;
  }
  // The guest swaps queued (the last one's number) and executed so far.
  virtual bool ReadSwapCounters(uint64_t* last_queued, uint64_t* executed) {
    (void)last_queued;
    (void)executed;
    return false;
  }
  virtual bool InstallSwapCallback(SwapCallback callback) {
    (void)callback;
    return false;
  }
  // Installs the draw observer (a null callback removes it); false when the system has none.
  virtual bool SetDrawObserver(DrawObserver callback, void* context) {
    (void)callback;
    (void)context;
    return false;
  }
  // The display gamma ramp: fills the record with the current ramp; false when this system
  // does not report one.
  virtual bool QueryGammaRamp(GammaRamp* ramp) {
    (void)ramp;
    return false;
  }
  // The title's write of its ramp; false when this system keeps none.
  virtual bool WriteGammaRamp(const uint32_t (&table)[256], const uint32_t (&pwl)[128][3]) {
    (void)table;
    (void)pwl;
    return false;
  }
};

}  // namespace rex::system
