/*
 * Checks the tracked D3D state of draws against the registers the GPU draws with. While a capture
 * runs, OnCall stores each call's address range and, for draws, a copy of the state; OnGpuDraw
 * finds the record by packet address and compares. OnFrameEnd drives the capture from idle to
 * capturing, then to ending, where the GPU gets some frames to catch up, and back to idle after
 * the report. They share one Capture under the mutex from Lock(); ResetCapture, ReportLines and
 * Report take no lock themselves, so their caller must hold it.
 */
#include "dudovu_z_orovorad/src/observer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <spdlog/fmt/fmt.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/renderer_options.h"
#include "dudovu_z_orovorad/src/state.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/logging.h"
#include "sdk/src/graphics/register_file.h"

// Held in a function so that it exists on first use, also when a flag registrar or other static
// initialiser runs early. The initial value must agree with the default text given to the
// registrar below.
std::atomic<bool>& FLAGS_dudovu_z_orovorad_verify_storage_() {
  static std::atomic<bool> value{false};
  return value;
}
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_verify_frames_storage_() {
  static std::atomic<int32_t> value{1};
  return value;
}
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_verify_at_storage_() {
  static std::atomic<int32_t> value{0};
  return value;
}

namespace dudovu_z_orovorad::observer {

namespace {

using rex::system::DrawPacketInfo;
using rex::system::ShaderConstantUse;

rex::cvar::FlagEntry Entry(const char* name, int32_t type, const char* help,
                           std::function<bool(std::string_view)> parse,
                           std::function<std::string()> format, std::string default_text) {
  auto entry = rex::cvar::MakeFlagEntry(name, type, "DudovuZOrovorad", help, std::move(parse),
                                        std::move(format), std::move(default_text));
  entry.on_set = [](std::string_view) {};
  return entry;
}

const rex::cvar::FlagRegistrar g_verify_flag{Entry(
    "dudovu_z_orovorad_verify", rex::cvar::kTypeBool,
    "Observer: the verify key (or dudovu_z_orovorad_verify_at) compares the GPU state of every "
    "draw with the D3D device's, through the SDK's draw observer",
    [](std::string_view text) {
      return renderer::ParseBoolOption(text, FLAGS_dudovu_z_orovorad_verify_storage_());
    },
    [] { return renderer::FormatBoolOption(FLAGS_dudovu_z_orovorad_verify_storage_().load()); },
    "false")};
const rex::cvar::FlagRegistrar g_frames_flag{Entry(
    "dudovu_z_orovorad_verify_frames", rex::cvar::kTypeInt32,
    "Observer: how many frames one verification covers",
    [](std::string_view text) {
      return renderer::ParseInt32Option(text, FLAGS_dudovu_z_orovorad_verify_frames_storage_());
    },
    [] {
      return renderer::FormatInt32Option(FLAGS_dudovu_z_orovorad_verify_frames_storage_().load());
    },
    "1")};
const rex::cvar::FlagRegistrar g_at_flag{Entry(
    "dudovu_z_orovorad_verify_at", rex::cvar::kTypeInt32,
    "Observer: verify from the frame with this number without pressing the key (0 = off)",
    [](std::string_view text) {
      return renderer::ParseInt32Option(text, FLAGS_dudovu_z_orovorad_verify_at_storage_());
    },
    [] { return renderer::FormatInt32Option(FLAGS_dudovu_z_orovorad_verify_at_storage_().load()); },
    "0")};

std::atomic<const Profile*> g_profile{nullptr};
std::atomic<rex::system::IGraphicsSystem*> g_graphics{nullptr};
// A press is kept until OnFrameEnd takes it in the idle state: presses during a capture start one
// more after it, however many there were.
std::atomic<bool> g_key_request{false};

constexpr uint32_t kVsConst = 0x2307;
constexpr uint32_t kPsConst = 0x2308;
// A register is its bank's base plus the dword within the bank, so c10.y is 0x4000 + 4 * 10 + 1 =
// 0x4029. The float bank has 2048 dwords and ends where the fetch constants begin; the 8 bool
// words at 0x4900 are followed by 32 loop words up to 0x4928.
constexpr uint32_t kFloatBase = 0x4000;
constexpr uint32_t kFetchBase = 0x4800;
constexpr uint32_t kBoolBase = 0x4900;
constexpr uint32_t kLoopBase = 0x4908;
constexpr uint32_t kPacketRegisterEnd = 0x4928;

bool ShouldLog(spdlog::level::level_enum level) {
  spdlog::logger* logger = rex::GetLoggerRaw(rex::CoreLogCategory());
  return logger && logger->should_log(level);
}

// Only the first difference of a packet is kept, so the order of the checks in ComparePacket
// decides which one the report shows.
void Note(std::string& note, std::string text) {
  if (note.empty()) note = std::move(text);
}

bool Inside(const std::vector<Range>& ranges, uint32_t a) {
  for (const Range& r : ranges) {
    if (a >= r.start && a < r.end) return true;
  }
  return false;
}

PacketRecord MakePacket(const DrawPacketInfo& info, uint32_t last_inside) {
  const uint32_t* g = info.registers;
  return PacketRecord{info.packet_address,
                      g[0x21FC],
                      g[0x2000],
                      g[0x2001],
                      g[0x2002],
                      g[0x2208],
                      info.vertex_program_hash,
                      info.pixel_program_hash,
                      last_inside};
}

// Gives 0 for a missing or empty program. ComparePacket holds the result against the packet's
// program hash, so both must be taken over the same words in the same byte order.
uint64_t ProgramHash(const StateTracker::Program* program) {
  if (!program || program->words.empty()) return 0;
  return XXH3_64bits(program->words.data(), program->words.size() * sizeof(uint32_t));
}

bool Skipped(uint32_t reg) { return (reg >= 0x2318 && reg <= 0x2323) || reg == 0x2325; }

// Adds one call to the running capture; the caller holds the lock. Each call updates the address
// ranges and the window, while a DrawRecord is made just for draws.
void RecordCall(Capture& c, const Profile& profile, const TrackedCall& call,
                const StateTracker& tracker) {
  ++c.calls;
  if (call.packets) {
    if (!call.packets->complete) ++c.calls_incomplete;
    c.indirect_buffers += call.packets->indirect_buffers;
    c.literal_vec4_loads += call.packets->alu_constant_loads.size() / 4;
  }
  c.call_records.push_back({call.start, call.end, call.call});

  const uint32_t s = call.start;
  const uint32_t e = call.end;
  uint32_t from = s;
  // A call whose end lies before its start, or more than 64 KB after it, is taken to have gone on
  // in another part of the buffer. Just the last 0x4000 bytes before the end are used then: start
  // 0x1FF000 and end 0x105000 give a range from 0x101000.
  if (e - s > 0x10000u || e < s) from = e >= 0x4000u ? e - 0x4000u : 0;
  // A call starting less than 64 KB after the last range extends it, gap included. Packets written
  // between two calls thus count as inside and show up as unmatched instead of ending the inside
  // phase.
  if (!c.ranges.empty() && c.ranges.back().end <= from && from - c.ranges.back().end < 0x10000u) {
    c.ranges.back().end = e;
  } else {
    c.ranges.push_back({from, e});
  }
  // The window reaches 8 MB to both sides of the ranges, cut off at address 0.
  c.low = std::min(c.low, from >= 0x800000u ? from - 0x800000u : 0u);
  // Saturated: past the top of the address space the window would wrap to empty.
  c.high = std::max(
      c.high, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{e} + 0x800000u, 0xFFFFFFFFull)));

  if (!call.draw) return;
  auto record = std::make_unique<DrawRecord>();
  const uint32_t* regs = tracker.Registers();
  auto reg = [regs](uint32_t index) { return regs && index < kRegisterCount ? regs[index] : 0u; };
  record->call = call.call;
  for (const RegisterBlock& block : profile.register_blocks) {
    for (uint32_t i = 0; i < block.count; ++i) {
      record->registers.push_back(reg(uint32_t{block.first_register} + i));
    }
  }
  // The whole banks are copied because the constants a shader reads become known only with the GPU
  // packet, which brings the shader's constant use.
  for (uint32_t i = 0; i < 192; ++i) record->fetch[i] = reg(kFetchBase + i);
  for (uint32_t i = 0; i < 2048; ++i) record->floats[i] = reg(kFloatBase + i);
  for (uint32_t i = 0; i < 40; ++i) record->bool_loop[i] = reg(kBoolBase + i);
  const StateTracker::Program* programs[2] = {tracker.vertex_program(), tracker.pixel_program()};
  for (int k = 0; k < 2; ++k) {
    record->program_hash[k] = ProgramHash(programs[k]);
    record->inline_program[k] = programs[k] && programs[k]->immediate;
  }
  record->id = c.next_draw_id++;
  record->frame = c.current_frame;
  record->start = s;
  record->end = e;
  record->incomplete = call.packets && !call.packets->complete;
  // Keyed by the end address, which is what OnGpuDraw searches by; a later draw ending at the same
  // address replaces the earlier one.
  c.draws[e] = std::move(record);
}

void CompareBoolLoop(Capture& c, const DrawRecord& r, const ShaderConstantUse& use,
                     const uint32_t* g, std::string& note) {
  // Bit k % 32 of word k / 32 belongs to bool k: bool 37 is bit 5 of word 1. Constants the shader
  // does not read are passed over.
  for (uint32_t k = 0; k < 256; ++k) {
    if (!((use.bool_constants[k / 32] >> (k % 32)) & 1)) continue;
    const uint32_t cpu = (r.bool_loop[k / 32] >> (k % 32)) & 1;
    const uint32_t gpu = (g[kBoolBase + k / 32] >> (k % 32)) & 1;
    if (cpu == gpu) continue;
    c.bools.Add(k, cpu, gpu, r.id);
    Note(note, fmt::format("bool {} cpu={} gpu={}", k, cpu, gpu));
  }
  for (uint32_t k = 0; k < 32; ++k) {
    if (!((use.loop_constants >> k) & 1)) continue;
    const uint32_t cpu = r.bool_loop[8 + k];
    const uint32_t gpu = g[kLoopBase + k];
    if (cpu == gpu) continue;
    c.loops.Add(k, cpu, gpu, r.id);
    Note(note, fmt::format("loop {} cpu={:#x} gpu={:#x}", k, cpu, gpu));
  }
}

void ComparePacket(Capture& c, const Profile& profile, DrawRecord& r, const DrawPacketInfo& info) {
  const uint32_t* g = info.registers;
  std::string note;
  // Render state.
  size_t p = 0;
  for (const RegisterBlock& block : profile.register_blocks) {
    // p advances in the loop header so that it keeps pace with the flat list of recorded values
    // when a register is skipped.
    for (uint32_t i = 0; i < block.count; ++i, ++p) {
      const uint32_t index = uint32_t{block.first_register} + i;
      // The packet's register file is only known to reach 0x4927.
      if (Skipped(index) || index >= kPacketRegisterEnd || p >= r.registers.size()) continue;
      if (r.registers[p] == g[index]) continue;
      c.render_state.Add(index, r.registers[p], g[index], r.id);
      Note(note,
           fmt::format("{} cpu={:#x} gpu={:#x}", RegisterName(index), r.registers[p], g[index]));
    }
  }
  // Vertex fetch constants the vertex shader reads.
  const ShaderConstantUse* vs = info.vertex_constant_use;
  const ShaderConstantUse* ps = info.pixel_constant_use;
  if (vs) {
    // The 192 fetch dwords are read as 96 vertex constants of two dwords here and as 32 texture
    // slots of six further down: vertex constant 5 is dwords 10 and 11, the last two of texture
    // slot 1.
    for (uint32_t j = 0; j < 96; ++j) {
      if (!((vs->vertex_fetch[j / 32] >> (j % 32)) & 1)) continue;
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t cpu = r.fetch[2 * j + k];
        const uint32_t gpu = g[kFetchBase + 2 * j + k];
        if (cpu == gpu) continue;
        c.vertex_fetch.Add(j, cpu, gpu, r.id);
        Note(note, fmt::format("vertex fetch {} dword {} cpu={:#x} gpu={:#x}", j, k, cpu, gpu));
      }
    }
  } else {
    ++c.without_analysis;
  }
  // Texture fetch slots, read or not; tallied only.
  for (uint32_t j = 0; j < 32; ++j) {
    // A slot counts once, at its first differing dword. No note is made, so such a difference does
    // not keep a draw from counting as clean.
    for (uint32_t d = 0; d < 6; ++d) {
      const uint32_t cpu = r.fetch[6 * j + d];
      const uint32_t gpu = g[kFetchBase + 6 * j + d];
      if (cpu == gpu) continue;
      c.texture_fetch.Add(j, cpu, gpu, r.id);
      break;
    }
  }
  c.constant_bases.insert({g[kVsConst], g[kPsConst]});
  if (vs) {
    // The low nine bits of the constant register give the place of the shader's c0 in the bank, 0
    // to 511.
    CompareFloatConstants(r, *vs, g[kVsConst] & 0x1FF, g, c.vs_float, c.vs_compared, "VS", note);
  }
  if (ps) {
    CompareFloatConstants(r, *ps, g[kPsConst] & 0x1FF, g, c.ps_float, c.ps_compared, "PS", note);
  }
  if (vs) CompareBoolLoop(c, r, *vs, g, note);
  if (ps) CompareBoolLoop(c, r, *ps, g, note);
  // Programs.
  const uint64_t gpu_hash[2] = {info.vertex_program_hash, info.pixel_program_hash};
  for (int k = 0; k < 2; ++k) {
    if (gpu_hash[k] == 0 || gpu_hash[k] == r.program_hash[k]) continue;
    ProgramStats& stats = c.programs[k];
    ++stats.mismatches;
    if (r.inline_program[k]) ++stats.inline_mismatches;
    if (stats.pairs.size() <= 7) stats.pairs.insert({r.program_hash[k], gpu_hash[k]});
    Note(note, fmt::format("{} program cpu={:016x}{} gpu={:016x}", k == 0 ? "vertex" : "pixel",
                           r.program_hash[k], r.inline_program[k] ? " (inline)" : "", gpu_hash[k]));
  }
  if (info.vertex_memexport) c.memexport.insert(info.vertex_program_hash);
  if (info.pixel_memexport) c.memexport.insert(info.pixel_program_hash);
  // Executions.
  const uint32_t* now = g + kFirstExecutionRegister;
  // The tallies above grow with every execution of the packet, but the first one alone decides
  // whether the draw counts as clean or gets a first-mismatch line, and its registers are what
  // repeats are compared with.
  if (r.executions > 0) {
    // Most repeats are identical: one block compare, and the walk only when something differs.
    const bool same =
        std::memcmp(r.first_execution.data(), now, kExecutionRegisterCount * sizeof(uint32_t)) == 0;
    for (uint32_t i = 0; !same && i < kExecutionRegisterCount; ++i) {
      if (r.first_execution[i] != now[i]) {
        c.executions.Add(kFirstExecutionRegister + i, r.first_execution[i], now[i], r.id);
      }
    }
  } else {
    r.first_execution.assign(now, now + kExecutionRegisterCount);
    if (!note.empty()) {
      if (c.first_mismatches.size() < 24) {
        c.first_mismatches.push_back(fmt::format(
            "#{} {} (frame {}{}) vs={:016x} ps={:016x}: {}", r.id, DeviceCallName(r.call), r.frame,
            r.incomplete ? ", packets not fully read" : "", info.vertex_program_hash,
            info.pixel_program_hash, note));
      }
    } else {
      ++c.clean;
    }
  }
  ++r.executions;
}

// The call record containing an address: the last one starting at or below it, when it ends
// above it.
const CallRecord* Containing(const std::vector<CallRecord>& sorted, uint32_t a) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), a,
                             [](uint32_t value, const CallRecord& r) { return value < r.start; });
  if (it == sorted.begin()) return nullptr;
  --it;
  return it->end > a ? &*it : nullptr;
}

// The number is written in decimal: key 10 with prefix "c" gives c10.
std::string Hex(uint32_t key, const char* prefix) { return fmt::format("{}{}", prefix, key); }

}  // namespace

// operator[] makes a new key's entry with a zero count, so the first mismatch supplies the example
// values and draw id, and later ones just raise the count.
void Tally::Add(uint32_t key, uint32_t cpu, uint32_t gpu, uint32_t draw_id) {
  Entry& entry = entries[key];
  if (entry.count++ == 0) {
    entry.cpu = cpu;
    entry.gpu = gpu;
    entry.draw = draw_id;
  }
}

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// One capture serves the process. The reference is handed out without locking; callers hold Lock()
// while they use it.
Capture& CaptureState() {
  static Capture capture;
  return capture;
}

std::string RegisterName(uint32_t index) {
  // The map is built once, on the first call, and emplace keeps the first name when an index is
  // listed twice.
  static const std::unordered_map<uint32_t, const char*> names = [] {
    std::unordered_map<uint32_t, const char*> map;
    for (const auto& named : rex::graphics::GpuRegisters::NamedRegisters()) {
      map.emplace(named.index, named.info.name);
    }
    return map;
  }();
  const auto it = names.find(index);
  if (it == names.end()) return fmt::format("{:04X}", index);
  return fmt::format("{}({:04X})", it->second, index);
}

// Compares the constants the shader reads, or all 256 when it addresses them dynamically, as then
// any could be read. `compared` counts constants, not components.
void CompareFloatConstants(const DrawRecord& record, const ShaderConstantUse& use, uint32_t base,
                           const uint32_t* gpu, Tally& tally, uint64_t& compared, const char* stage,
                           std::string& note) {
  for (uint32_t i = 0; i < 256; ++i) {
    if (!use.dynamic_float_addressing && !((use.float_constants[i / 64] >> (i % 64)) & 1)) {
      continue;
    }
    ++compared;
    // Constant i of the shader is at base + i in the bank of 512 and wraps at its end: base 256
    // makes c10 register 266, base 511 makes c1 register 0.
    const uint32_t r = (base + i) % 512;
    for (uint32_t component = 0; component < 4; ++component) {
      const uint32_t cpu = record.floats[4 * r + component];
      const uint32_t g = gpu[kFloatBase + 4 * r + component];
      if (cpu == g) continue;
      tally.Add(i, cpu, g, record.id);
      Note(note, fmt::format("{} c{}.{} cpu={:#x} gpu={:#x}", stage, i, "xyzw"[component], cpu, g));
      break;
    }
  }
}

void RequestVerify() { g_key_request.store(true, std::memory_order_release); }

// Returns true when verification is on and can run. The profile and the graphics system are stored
// as plain pointers before any check, so both must outlive the calls that use them.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system) {
  g_profile.store(&profile, std::memory_order_release);
  g_graphics.store(graphics_system, std::memory_order_release);
  if (!FLAGS_dudovu_z_orovorad_verify_storage_().load(std::memory_order_relaxed)) return false;
  if (!graphics_system) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] verify: needs the graphics system; off");
    return false;
  }
  if (!DeviceLayoutComplete(profile.device, "verify")) return false;
  // Once per process: a second start (tests start the component again) keeps the bind.
  static std::once_flag bind_once;
  std::call_once(bind_once, [] {
    rex::ui::RegisterBind("bind_dudovu_z_orovorad_verify", "F10",
                          "DudovuZOrovorad: verify the next frames' draws", &RequestVerify, false);
  });
  const int32_t at = FLAGS_dudovu_z_orovorad_verify_at_storage_().load();
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] verify on: F10 (bind_dudovu_z_orovorad_verify) verifies {} "
               "frame(s){}",
               FLAGS_dudovu_z_orovorad_verify_frames_storage_().load(),
               at >= 1 ? fmt::format(", automatically from frame {}", at) : std::string());
  return true;
}

// Calls are recorded in the capturing state only. While the capture is ending, the records stay
// fixed and OnGpuDraw goes on matching packets against them.
void OnCall(const TrackedCall& call, const StateTracker& tracker) {
  std::lock_guard lock(Lock());
  Capture& c = CaptureState();
  const Profile* profile = g_profile.load(std::memory_order_acquire);
  if (c.state != State::kCapturing || !profile) return;
  RecordCall(c, *profile, call, tracker);
}

// Packets pass through the phases before, inside and after in that order, with no way back. The
// first packet within a recorded range opens the inside phase; the first one in the window but out
// of the ranges closes it.
void OnGpuDraw(void* context, const DrawPacketInfo* info) {
  (void)context;
  if (!info || !info->registers) return;
  std::lock_guard lock(Lock());
  Capture& c = CaptureState();
  const Profile* profile = g_profile.load(std::memory_order_acquire);
  if (c.state == State::kIdle || !profile) return;
  const uint32_t a = info->packet_address;
  // A packet outside the window does not change the phase. It is kept only during the inside
  // phase, with the address of the last inside packet to tell what it came after.
  if (a < c.low || a >= c.high) {
    if (c.phase == GpuPhase::kInside) c.outside_window.push_back(MakePacket(*info, c.last_inside));
    return;
  }
  const bool inside = Inside(c.ranges, a);
  switch (c.phase) {
    case GpuPhase::kAfter:
      ++c.packets_after;
      return;
    case GpuPhase::kBefore:
      if (!inside) {
        ++c.packets_before;
        return;
      }
      c.phase = GpuPhase::kInside;
      break;
    case GpuPhase::kInside:
      if (!inside) {
        c.phase = GpuPhase::kAfter;
        ++c.packets_after;
        return;
      }
      break;
  }
  ++c.packets_inside;
  c.last_inside = a;
  // Draws are keyed by end address, so the first key above the packet's address is the candidate:
  // for a draw [0x100, 0x140), address 0x120 finds key 0x140.
  auto it = c.draws.upper_bound(a);
  DrawRecord* match = nullptr;
  if (it != c.draws.end()) {
    DrawRecord& r = *it->second;
    // When the start lies above the end, it cannot bound the packet, which is then accepted up to
    // 64 KB before the end. The test adds to the address so that a small end address does not wrap
    // below zero.
    if ((r.start <= r.end && a >= r.start) || (r.start > r.end && a + 0x10000u >= r.end)) {
      match = &r;
    }
  }
  if (!match) {
    c.unmatched.push_back(MakePacket(*info, 0));
    return;
  }
  ++c.packets_matched;
  ComparePacket(c, *profile, *match, *info);
}

// Empties the capture but carries over its state and frame numbers, so a caller that wants it idle
// sets that itself. The caller holds the lock.
void ResetCapture() {
  Capture& c = CaptureState();
  const State state = c.state;
  const uint32_t first = c.first_frame;
  const uint64_t last = c.last_frame;
  const uint32_t current = c.current_frame;
  c = Capture{};
  c.state = state;
  c.first_frame = first;
  c.last_frame = last;
  c.current_frame = current;
}

// With two frames requested at the end of frame 99, the capture covers frames 100 and 101. The end
// of 101 moves it to ending, and the report comes at the end of frame 109, eight frames on, which
// gives the GPU time to reach the last packets.
void OnFrameEnd(uint32_t frame) {
  rex::system::IGraphicsSystem* graphics = g_graphics.load(std::memory_order_acquire);
  State state;
  uint64_t last;
  {
    std::lock_guard lock(Lock());
    Capture& c = CaptureState();
    c.current_frame = frame + 1;
    state = c.state;
    last = c.last_frame;
    if (state == State::kCapturing && frame >= last) {
      c.state = State::kEnding;
      return;
    }
  }
  if (state == State::kCapturing) return;
  if (state == State::kEnding) {
    if (frame < last + 8) return;
    // The observer is taken off before locking: OnGpuDraw takes the same mutex, so holding it here
    // could deadlock if the call waits for a running callback.
    if (graphics) graphics->SetDrawObserver(nullptr, nullptr);
    std::lock_guard lock(Lock());
    Report();
    ResetCapture();
    CaptureState().state = State::kIdle;
    return;
  }
  const bool requested = g_key_request.exchange(false, std::memory_order_acq_rel);
  const int32_t at = FLAGS_dudovu_z_orovorad_verify_at_storage_().load();
  // The number in the option is the first frame to capture, so it fires one frame end earlier: 100
  // fires at the end of frame 99. Values below 1 never fire.
  if (!requested && !(at >= 1 && static_cast<uint64_t>(at) == uint64_t{frame} + 1)) return;
  const int32_t frames = FLAGS_dudovu_z_orovorad_verify_frames_storage_().load();
  const uint64_t n = frames < 1 ? 1 : static_cast<uint64_t>(frames);
  uint32_t first;
  {
    std::lock_guard lock(Lock());
    Capture& c = CaptureState();
    ResetCapture();
    c.first_frame = frame + 1;
    c.last_frame = uint64_t{frame} + n;
    // Capturing is set before the observer is installed, since calls and packets arriving while
    // idle are dropped.
    c.state = State::kCapturing;
    first = c.first_frame;
    last = c.last_frame;
  }
  if (graphics && graphics->SetDrawObserver(&OnGpuDraw, nullptr)) {
    rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] verify: capturing frames {}..{}",
                 first, last);
    return;
  }
  rex::LogWarn(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] verify: the graphics system has no draw observer (SDK patch "
               "missing?)");
  // Without an observer the capture is undone. ResetCapture keeps the state, hence idle is set by
  // hand.
  std::lock_guard lock(Lock());
  ResetCapture();
  CaptureState().state = State::kIdle;
}

std::string FormatTally(const Tally& tally, size_t limit,
                        const std::function<std::string(uint32_t)>& key) {
  if (tally.entries.empty()) return " none";
  std::vector<std::pair<uint32_t, Tally::Entry>> list(tally.entries.begin(), tally.entries.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  std::string text;
  const size_t shown = std::min(limit, list.size());
  for (size_t i = 0; i < shown; ++i) {
    const auto& [k, e] = list[i];
    fmt::format_to(std::back_inserter(text), "\n    {} x{} (e.g. #{} cpu={:#x} gpu={:#x})", key(k),
                   e.count, e.draw, e.cpu, e.gpu);
  }
  if (list.size() > limit) {
    fmt::format_to(std::back_inserter(text), "\n    ... {} more", list.size() - limit);
  }
  return text;
}

std::vector<std::string> ReportLines() {
  const Capture& c = CaptureState();
  std::vector<std::string> lines;
  auto out = [](std::string& s) { return std::back_inserter(s); };

  // 1. Draw records by call and by executions.
  std::map<uint8_t, uint64_t> by_call;
  std::map<uint32_t, uint64_t> by_executions;
  uint64_t executed = 0;
  for (const auto& [end, record] : c.draws) {
    ++by_call[record->call];
    // Draws that no packet was matched to are counted under 0 and shown as 0x.
    ++by_executions[record->executions];
    if (record->executions > 0) ++executed;
  }
  std::string line =
      fmt::format("frames {}..{}: CPU draw calls {}:", c.first_frame, c.last_frame, c.draws.size());
  for (const auto& [call, count] : by_call) {
    fmt::format_to(out(line), " {}={}", DeviceCallName(call), count);
  }
  line += "; executions per call:";
  for (const auto& [n, count] : by_executions) fmt::format_to(out(line), " {}x:{}", n, count);
  lines.push_back(std::move(line));

  // 2. The GPU packets.
  const double percent =
      executed == 0 ? 0.0 : static_cast<double>(c.clean) * 100.0 / static_cast<double>(executed);
  // The percentage is of draws with at least one matched packet: 45 clean of 50 executed is 90.0
  // %. With none executed it is 0, which avoids a division by zero.
  lines.push_back(fmt::format(
      "GPU draw packets of the verified frames {} (the GPU {} them; before: {}, after: {}): {} "
      "matched to a D3D draw call; {} of {} draw calls fully match the rebuilt state ({:.1f} %); "
      "{} packets not matched; shaders without analysis: {}",
      c.packets_inside, c.phase == GpuPhase::kAfter ? "finished" : "did NOT finish",
      c.packets_before, c.packets_after, c.packets_matched, c.clean, executed, percent,
      c.unmatched.size(), c.without_analysis));

  // 3. The device side.
  lines.push_back(fmt::format(
      "packets read: {} calls ({} not fully), {} indirect buffers, {} literal vec4 loads", c.calls,
      c.calls_incomplete, c.indirect_buffers, c.literal_vec4_loads));

  // 4. and 5. Unmatched packets by the call that wrote them.
  std::vector<CallRecord> sorted = c.call_records;
  // Containing needs order by start, and the records are in call order, which differs once the
  // buffer wraps.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CallRecord& a, const CallRecord& b) { return a.start < b.start; });
  std::map<std::string, uint64_t> unmatched;
  std::vector<uint32_t> addresses;
  for (const PacketRecord& p : c.unmatched) {
    const CallRecord* call = Containing(sorted, p.address);
    if (!call) {
      ++unmatched["written outside any hooked call"];
      if (addresses.size() < 16) addresses.push_back(p.address);
      continue;
    }
    // Packets with the same description share a line and a count. The low six bits of the draw
    // initiator are the primitive, the upper sixteen the count: 0x00030004 prints prim 4 count 3.
    ++unmatched[fmt::format("{} (prim {} count {} surface {:#x} color {:#x} depth {:#x} mode {})",
                            DeviceCallName(call->call), p.draw_initiator & 0x3F,
                            p.draw_initiator >> 16, p.surface_info, p.color_info, p.depth_info,
                            p.mode_control & 7)];
  }
  line = "unmatched draw packets by the call that wrote them:";
  if (unmatched.empty()) line += " none";
  for (const auto& [text, count] : unmatched)
    fmt::format_to(out(line), "\n    {} x{}", text, count);
  lines.push_back(std::move(line));
  if (!addresses.empty()) {
    line = "  draw packets written outside any hooked call, first addresses:";
    for (uint32_t a : addresses) fmt::format_to(out(line), " {:#x}", a);
    lines.push_back(std::move(line));
  }

  // 6. Packets from outside the window, by 4 KB page.
  std::map<std::string, uint64_t> outside;
  for (const PacketRecord& p : c.outside_window) {
    // The packet's own address is outside the window, so it is placed by the last packet seen
    // inside before it. The address is rounded down to its 4 KB page so that neighbours can fall
    // into one line.
    const CallRecord* call = Containing(sorted, p.last_inside);
    ++outside[fmt::format(
        "after {}: at {:#x}.. prim {} count {} surface {:#x} color {:#x} depth {:#x} mode {} vs "
        "{:016x} ps {:016x}",
        call ? DeviceCallName(call->call) : "?", p.address & ~0xFFFu, p.draw_initiator & 0x3F,
        p.draw_initiator >> 16, p.surface_info, p.color_info, p.depth_info, p.mode_control & 7,
        p.vertex_hash, p.pixel_hash)];
  }
  line = fmt::format("draw packets from buffers outside the command buffer ring: {}",
                     c.outside_window.size());
  for (const auto& [text, count] : outside) fmt::format_to(out(line), "\n    {} x{}", text, count);
  lines.push_back(std::move(line));

  // 7. to 18. The tallies and sets.
  auto prefixed = [](const char* prefix) {
    return [prefix](uint32_t key) { return Hex(key, prefix); };
  };
  lines.push_back("render state mismatches:" + FormatTally(c.render_state, 24, RegisterName));
  lines.push_back("vertex fetch mismatches (constants the VS reads):" +
                  FormatTally(c.vertex_fetch, 12, prefixed("vfetch")));
  lines.push_back("texture fetch slot differences (all slots, read or not):" +
                  FormatTally(c.texture_fetch, 12, prefixed("tfetch")));
  lines.push_back(fmt::format("VS float constant mismatches ({} compared):", c.vs_compared) +
                  FormatTally(c.vs_float, 16, prefixed("c")));
  lines.push_back(fmt::format("PS float constant mismatches ({} compared):", c.ps_compared) +
                  FormatTally(c.ps_float, 16, prefixed("c")));
  for (int k = 0; k < 2; ++k) {
    const ProgramStats& stats = c.programs[k];
    line = fmt::format(
        "{} program mismatches (tracker's microcode vs the command processor's): {} draws, {} "
        "with an inline program; tracker/CP hashes:",
        k == 0 ? "vertex" : "pixel", stats.mismatches, stats.inline_mismatches);
    if (stats.pairs.empty()) line += " none";
    for (const auto& [tracker, gpu] : stats.pairs) {
      fmt::format_to(out(line), " {:016x}/{:016x}", tracker, gpu);
    }
    lines.push_back(std::move(line));
  }
  lines.push_back("bool constant mismatches:" + FormatTally(c.bools, 8, prefixed("b")));
  lines.push_back("loop constant mismatches:" + FormatTally(c.loops, 8, prefixed("i")));
  line = "SQ_VS_CONST / SQ_PS_CONST seen:";
  for (const auto& [vs, ps] : c.constant_bases) {
    fmt::format_to(out(line), " (VS {:#x}, PS {:#x})", vs, ps);
  }
  lines.push_back(std::move(line));
  lines.push_back("registers that differ between executions of the same packet (tiles):" +
                  FormatTally(c.executions, 32, RegisterName));
  line = "shaders with memexport:";
  if (c.memexport.empty()) line += " none";
  for (uint64_t hash : c.memexport) fmt::format_to(out(line), " {:016x}", hash);
  lines.push_back(std::move(line));

  // 19. The first mismatches.
  for (const std::string& mismatch : c.first_mismatches) {
    lines.push_back("  first mismatch of " + mismatch);
  }
  return lines;
}

void Report() {
  if (!ShouldLog(spdlog::level::info)) return;
  for (const std::string& line : ReportLines()) {
    rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] verify: {}", line);
  }
}

// Takes the lock itself, so it must not be called with it held. The flags, the profile and the
// graphics system keep their values.
void ResetState() {
  g_key_request.store(false);
  std::lock_guard lock(Lock());
  CaptureState() = Capture{};
}

}  // namespace dudovu_z_orovorad::observer
