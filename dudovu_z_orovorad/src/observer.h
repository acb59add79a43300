#pragma once
// The draw verifier: for a few frames it keeps the register state the state tracker rebuilt
// for every drawing device call, matches each draw packet the graphics system's command
// processor executes to the call that wrote it (by the packet's command-buffer address),
// compares the GPU's registers with the rebuilt ones, tallies the differences and logs a
// report. Outside a capture it costs one lock per tracked call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/runtime/graphics_system.h"

std::atomic<bool>& FLAGS_dudovu_z_orovorad_verify_storage_();
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_verify_frames_storage_();
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_verify_at_storage_();

namespace dudovu_z_orovorad {
class StateTracker;
struct TrackedCall;
}  // namespace dudovu_z_orovorad

namespace dudovu_z_orovorad::observer {

enum class State : uint8_t { kIdle, kCapturing, kEnding };
enum class GpuPhase : uint8_t { kBefore, kInside, kAfter };

struct CallRecord {
  uint32_t start;
  uint32_t end;
  uint8_t call;
};

struct Range {
  uint32_t start;
  uint32_t end;
  bool operator==(const Range&) const = default;
};

inline constexpr uint32_t kFirstExecutionRegister = 0x2000;
inline constexpr uint32_t kExecutionRegisterCount = 0x4928 - 0x2000;  // 10,536

struct DrawRecord {
  uint32_t id = 0;
  uint8_t call = 0;
  uint32_t frame = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  std::vector<uint32_t> registers;  // the shadow blocks' registers, block by block
  uint32_t fetch[192] = {};         // 0x4800..0x48BF
  uint32_t floats[2048] = {};       // 0x4000..0x47FF
  uint32_t bool_loop[40] = {};      // 0x4900..0x4927
  bool incomplete = false;
  uint64_t program_hash[2] = {};  // vertex, pixel
  bool inline_program[2] = {};
  uint32_t executions = 0;
  std::vector<uint32_t> first_execution;  // GPU registers 0x2000..0x4927
};

struct PacketRecord {
  uint32_t address;
  uint32_t draw_initiator;
  uint32_t surface_info;
  uint32_t color_info;
  uint32_t depth_info;
  uint32_t mode_control;
  uint64_t vertex_hash;
  uint64_t pixel_hash;
  uint32_t last_inside;
};

struct Tally {
  struct Entry {
    uint32_t count = 0;
    uint32_t cpu = 0;
    uint32_t gpu = 0;
    uint32_t draw = 0;
  };
  std::map<uint32_t, Entry> entries;
  void Add(uint32_t key, uint32_t cpu, uint32_t gpu, uint32_t draw_id);
};

struct ProgramStats {
  uint32_t mismatches = 0;
  uint32_t inline_mismatches = 0;
  std::set<std::pair<uint64_t, uint64_t>> pairs;
};

// Everything one capture holds, device side and GPU side; guarded by Lock().
struct Capture {
  State state = State::kIdle;
  uint32_t first_frame = 0;
  uint64_t last_frame = 0;  // 64-bit: a huge frame count cannot wrap
  uint32_t current_frame = 1;
  // Device side.
  uint64_t calls = 0;
  uint64_t calls_incomplete = 0;
  uint64_t indirect_buffers = 0;
  uint64_t literal_vec4_loads = 0;
  std::vector<CallRecord> call_records;
  std::vector<Range> ranges;
  uint32_t low = 0xFFFFFFFFu;
  uint32_t high = 0;
  std::map<uint32_t, std::unique_ptr<DrawRecord>> draws;  // by end address
  uint32_t next_draw_id = 0;
  // GPU side.
  GpuPhase phase = GpuPhase::kBefore;
  uint32_t last_inside = 0;
  uint64_t packets_before = 0;
  uint64_t packets_after = 0;
  uint64_t packets_inside = 0;
  uint64_t packets_matched = 0;
  uint64_t clean = 0;
  uint64_t without_analysis = 0;
  uint64_t vs_compared = 0;
  uint64_t ps_compared = 0;
  std::vector<PacketRecord> unmatched;
  std::vector<PacketRecord> outside_window;
  Tally render_state, vertex_fetch, texture_fetch, vs_float, ps_float, bools, loops, executions;
  ProgramStats programs[2];
  std::set<uint64_t> memexport;
  std::set<std::pair<uint32_t, uint32_t>> constant_bases;
  std::vector<std::string> first_mismatches;
};

// Called by the renderer core.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system);
void OnCall(const TrackedCall& call, const StateTracker& tracker);
void OnFrameEnd(uint32_t frame);

// The draw observer installed on the graphics system during a capture.
void OnGpuDraw(void* context, const rex::system::DrawPacketInfo* info);

// What the key bind does: asks for a capture from the next frame end on.
void RequestVerify();

// Resets the capture; the lock must be held.
void ResetCapture();
// The report's lines for the capture (lock held), and their logging.
std::vector<std::string> ReportLines();
void Report();

std::string FormatTally(const Tally& tally, size_t limit,
                        const std::function<std::string(uint32_t)>& key);
void CompareFloatConstants(const DrawRecord& record, const rex::system::ShaderConstantUse& use,
                           uint32_t base, const uint32_t* gpu, Tally& tally, uint64_t& compared,
                           const char* stage, std::string& note);
// "NAME(04X)" for a named Xenos register, "04X" otherwise.
std::string RegisterName(uint32_t index);

// The verifier's lock and the capture it guards.
std::mutex& Lock();
Capture& CaptureState();
// Puts the whole verifier back to idle with an empty capture (between tests).
void ResetState();

}  // namespace dudovu_z_orovorad::observer
