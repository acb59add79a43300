/*
 * Counts the device calls of each frame by caller class and, while a dump is armed, turns each
 * finished call into a line of text for the log. An enter pushes the call's registers on a
 * per-thread stack and the exit pops them and builds the line, so both must pair up on the same
 * thread. The frame end drives the rest: it drains the counters, logs the collected lines and arms
 * a requested dump through g_frames_remaining, which the hooks read to decide on the costly text
 * work. Initialize has to come first, as the offsets of guest objects are read from the profile it
 * stores.
 */
#include "dudovu_z_orovorad/src/trace.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "dudovu_z_orovorad/src/renderer_options.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"

// A function-local static is built at first use, so the value exists even when static
// initialisation asks for it before this file's own globals are ready.
std::atomic<bool>& FLAGS_dudovu_z_orovorad_trace_storage_() {
  static std::atomic<bool> value{false};
  return value;
}
// The 300 is repeated where the option is registered below; change both together, or the
// registered default would differ from the starting value.
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_trace_interval_storage_() {
  static std::atomic<int32_t> value{300};
  return value;
}
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_trace_dump_frames_storage_() {
  static std::atomic<int32_t> value{1};
  return value;
}
std::atomic<int32_t>& FLAGS_dudovu_z_orovorad_trace_dump_at_storage_() {
  static std::atomic<int32_t> value{0};
  return value;
}

namespace dudovu_z_orovorad::trace {

namespace {

using renderer::FormatBoolOption;
using renderer::FormatInt32Option;
using renderer::ParseBoolOption;
using renderer::ParseInt32Option;

// Setter and getter capture the storage function and work on the same atomic, so code that loads
// the flag sees a new value without being told.
rex::cvar::FlagEntry BoolEntry(const char* name, const char* help, std::atomic<bool>& (*storage)(),
                               bool value) {
  auto entry = rex::cvar::MakeFlagEntry(
      name, rex::cvar::kTypeBool, "DudovuZOrovorad", help,
      [storage](std::string_view text) { return ParseBoolOption(text, storage()); },
      [storage] { return FormatBoolOption(storage().load(std::memory_order_relaxed)); },
      FormatBoolOption(value));
  // The setter is handed the storage itself, so nothing is left to do after a change.
  entry.on_set = [](std::string_view) {};
  return entry;
}

rex::cvar::FlagEntry Int32Entry(const char* name, const char* help,
                                std::atomic<int32_t>& (*storage)(), int32_t value) {
  auto entry = rex::cvar::MakeFlagEntry(
      name, rex::cvar::kTypeInt32, "DudovuZOrovorad", help,
      [storage](std::string_view text) { return ParseInt32Option(text, storage()); },
      [storage] { return FormatInt32Option(storage().load(std::memory_order_relaxed)); },
      FormatInt32Option(value));
  entry.on_set = [](std::string_view) {};
  return entry;
}

const rex::cvar::FlagRegistrar g_trace_flag{
    BoolEntry("dudovu_z_orovorad_trace",
              "Count the game's D3D calls per frame and log a summary; the trace key or "
              "dudovu_z_orovorad_trace_dump_at dumps whole frames, call by call",
              &FLAGS_dudovu_z_orovorad_trace_storage_, false)};
// The interval, the dump length and the dump frame are loaded again at each frame end, so a change
// works from the next one; the trace flag itself is read here only in Initialize.
const rex::cvar::FlagRegistrar g_interval_flag{
    Int32Entry("dudovu_z_orovorad_trace_interval",
               "Trace: log the call counts of one frame every this many frames (0 = never)",
               &FLAGS_dudovu_z_orovorad_trace_interval_storage_, 300)};
const rex::cvar::FlagRegistrar g_dump_frames_flag{Int32Entry(
    "dudovu_z_orovorad_trace_dump_frames", "Trace: how many consecutive frames one dump covers",
    &FLAGS_dudovu_z_orovorad_trace_dump_frames_storage_, 1)};
const rex::cvar::FlagRegistrar g_dump_at_flag{
    Int32Entry("dudovu_z_orovorad_trace_dump_at",
               "Trace: dump the frame with this number without pressing the key (0 = off)",
               &FLAGS_dudovu_z_orovorad_trace_dump_at_storage_, 0)};

// --- Process-wide trace state ---

std::array<std::atomic<uint32_t>, kCounterCount> g_counters{};
// Above 0 while a dump runs: the frame end sets it to the number of frames and takes one off after
// each, and the hooks build text only while it is positive.
std::atomic<int32_t> g_frames_remaining{0};
// Consumed at each frame end, so several requests within one frame make a single dump.
std::atomic<bool> g_dump_request{false};
// Stays set until the next frame end, so many changes within a frame give one warning.
std::atomic<bool> g_device_changed{false};
std::atomic<uint32_t> g_last_device{0};
std::mutex g_mutex;
// Goes back to 0 when a dump starts, not at each frame, so the numbers run on through all frames
// of one dump.
uint32_t g_line_number = 0;        // guarded by g_mutex
std::vector<std::string> g_lines;  // guarded by g_mutex
// Only the address is kept, so the profile given to Initialize must outlive every later hook call.
std::atomic<const Profile*> g_profile{nullptr};

// The calls open on this thread; calls nested deeper than the stack holds are only counted,
// so that their exits still pair with their enters.
struct CallStack {
  OpenCall calls[kMaxOpenCalls];
  uint32_t size;
  uint32_t overflow;
};
// Constant initialisation lets the hooks reach the stack without a first-use check. With 24
// entries of about 700 bytes it costs each thread some 17 KB.
thread_local constinit CallStack t_stack{};

// Profile offsets mark "not given" in two ways: kAbsent for unsigned fields, a negative number for
// signed ones. The field's type picks the overload, so changing that type also changes the marker
// that is tested.
bool Given(uint32_t offset) { return offset != kAbsent; }
bool Given(int32_t offset) { return offset >= 0; }

bool ShouldLog(spdlog::level::level_enum level) {
  spdlog::logger* logger = rex::GetLoggerRaw(rex::CoreLogCategory());
  return logger && logger->should_log(level);
}

// For callers to whom an unreadable word and a zero word mean the same.
uint32_t Word(const uint8_t* base, uint32_t address) {
  return ReadGuestWord(base, address).value_or(0);
}

// The word at object + offset when the offset is given and the word is readable.
std::optional<uint32_t> Field(const uint8_t* base, uint32_t object, uint32_t offset) {
  if (!Given(offset)) return std::nullopt;
  return ReadGuestWord(base, object + offset);
}
std::optional<uint32_t> Field(const uint8_t* base, uint32_t object, int32_t offset) {
  // Must come before the cast: an offset of -1 would turn into 0xFFFFFFFF and read the word at
  // object - 1.
  if (!Given(offset)) return std::nullopt;
  return ReadGuestWord(base, object + static_cast<uint32_t>(offset));
}

// Shortest decimal text that reads back as the same value.
template <typename T>
std::string Shortest(T value) {
  // The shortest text of a double takes at most 24 characters, so the buffer cannot run out.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, result.ptr);
}

void AppendRectangle(std::string& out, const uint8_t* base, uint32_t rect) {
  if (rect == 0) return;
  uint32_t v[4];
  // All four words are read before anything is written, so a partly readable rectangle leaves no
  // half-finished text.
  for (uint32_t i = 0; i < 4; ++i) {
    const auto word = ReadGuestWord(base, rect + 4 * i);
    if (!word) return;
    v[i] = *word;
  }
  // The words are printed unsigned: a coordinate of -1 shows as 4294967295.
  fmt::format_to(std::back_inserter(out), " [rect {} {} {} {}]", v[0], v[1], v[2], v[3]);
}

// Shows the second and third word of the texture's fetch data, at +4 and +8, or nothing when
// either cannot be read.
void AppendFetch(std::string& out, const uint8_t* base, uint32_t texture) {
  const Profile* profile = g_profile.load(std::memory_order_acquire);
  if (texture == 0 || !profile || !Given(profile->objects.texture_fetch)) return;
  const uint32_t fetch = texture + static_cast<uint32_t>(profile->objects.texture_fetch);
  const auto word1 = ReadGuestWord(base, fetch + 4);
  const auto word2 = ReadGuestWord(base, fetch + 8);
  if (!word1 || !word2) return;
  fmt::format_to(std::back_inserter(out), " [fetch1={:#x} fetch2={:#x}]", *word1, *word2);
}

void AppendColor(std::string& out, const uint8_t* base, uint32_t color) {
  if (color == 0) return;
  float v[4];
  for (uint32_t i = 0; i < 4; ++i) {
    const auto word = ReadGuestWord(base, color + 4 * i);
    if (!word) return;
    // ReadGuestWord has already put the bytes in host order, so the bits can be taken as they are:
    // 0x3F800000 becomes 1.0 and prints as "1".
    v[i] = std::bit_cast<float>(*word);
  }
  // The values stay float on purpose: 0.1f prints as "0.1", where a widened double would print
  // 0.10000000149011612.
  fmt::format_to(std::back_inserter(out), " [color {} {} {} {}]", Shortest(v[0]), Shortest(v[1]),
                 Shortest(v[2]), Shortest(v[3]));
}

void AppendBuffer(std::string& out, const uint8_t* base, uint32_t buffer) {
  const Profile* profile = g_profile.load(std::memory_order_acquire);
  if (buffer == 0 || !profile) return;
  const auto base_word = Field(base, buffer, profile->objects.buffer_base);
  const auto size_word = Field(base, buffer, profile->objects.buffer_size);
  if (!base_word || !size_word) return;
  fmt::format_to(std::back_inserter(out), " [base={:#x} size={:#x}]", *base_word, *size_word);
}

// Runs at exit with the arguments saved at entry, so the pointers are those the caller passed
// while the memory behind them is shown as the call left it. The case numbers are indexes into the
// device-call table and must follow it if its order changes.
void AppendExtra(std::string& out, const OpenCall& call, const uint8_t* base) {
  const uint32_t* a = call.args;
  switch (call.call) {
    case 6:  // SetRenderTarget
      if (a[2]) out += FormatSurface(base, a[2]);
      break;
    case 7:  // SetDepthStencilSurface
      if (a[1]) out += FormatSurface(base, a[1]);
      break;
    case kClearFCall:
      AppendRectangle(out, base, a[2]);
      AppendColor(out, base, a[3]);
      break;
    case kResolveCall:
      AppendRectangle(out, base, a[2]);
      AppendFetch(out, base, a[3]);
      break;
    case kBeginTilingCall:
      if (a[3] != 0) {
        // The count comes straight from a guest register, so it is capped: 20 rectangles show the
        // first 8. Each takes four words, so the third starts at a[3] + 32.
        const uint32_t count = a[2] < 8 ? a[2] : 8;
        for (uint32_t i = 0; i < count; ++i) AppendRectangle(out, base, a[3] + 16 * i);
      }
      break;
    case kEndTilingCall:
      AppendFetch(out, base, a[3]);
      break;
    case 23:  // SetTexture
      AppendFetch(out, base, a[2]);
      break;
    case 26:
    case 27:
    case 28:
    case 29:  // the vertex and index buffer locks and unlocks
      // In these calls the first argument is the buffer itself, not the device.
      AppendBuffer(out, base, a[0]);
      break;
    case 30:  // TextureUnlock
      AppendFetch(out, base, a[0]);
      break;
    default:
      break;
  }
}

// The argument text of a finished call: at most eight names, "dev" silent, ".name" from f1.
void AppendArguments(std::string& out, const DeviceCallInfo& row, const OpenCall& call) {
  std::string_view names = row.arguments ? row.arguments : "";
  bool first = true;
  for (int slot = 0; slot < 8 && !names.empty(); ++slot) {
    const size_t blank = names.find(' ');
    const std::string_view name = names.substr(0, blank);
    names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);
    // An empty name, from two blanks in a row, skips a register without printing it.
    if (name.empty() || name == "dev") continue;
    if (!first) out += ' ';
    first = false;
    if (name[0] == '.') {
      fmt::format_to(std::back_inserter(out), "{}={}", name.substr(1), Shortest(call.float_arg));
    } else {
      fmt::format_to(std::back_inserter(out), "{}={:#x}", name, call.args[slot]);
    }
  }
}

// The device state a draw sees at entry.
std::string EntryText(const Profile& profile, const uint8_t* base, uint32_t device) {
  const DeviceFields& f = profile.device_fields;
  std::string text = fmt::format("vs={:#x} ps={:#x} decl={:#x} ib={:#x} rt0={:#x} ds={:#x}",
                                 Field(base, device, f.vertex_shader).value_or(0),
                                 Field(base, device, f.pixel_shader).value_or(0),
                                 Field(base, device, f.vertex_declaration).value_or(0),
                                 Field(base, device, f.index_buffer).value_or(0),
                                 Field(base, device, f.render_target0).value_or(0),
                                 Field(base, device, f.depth_stencil).value_or(0));
  for (const RegisterBlock& block : profile.register_blocks) {
    // Only a block that begins at register 0x2000 is of use, because the three words read next are
    // taken as that register and the two after it.
    if (block.count == 0 || block.first_register != 0x2000) continue;
    const uint32_t at = device + block.device_offset;
    const auto surface = ReadGuestWord(base, at);
    const auto color = ReadGuestWord(base, at + 4);
    const auto depth = ReadGuestWord(base, at + 8);
    if (!surface || !color || !depth) continue;
    fmt::format_to(std::back_inserter(text), " surface={:#x} color={:#x} depth={:#x}", *surface,
                   *color, *depth);
  }
  // Unlike the handles above, a missing value here leaves the whole item out instead of printing
  // 0.
  if (const auto pred = Field(base, device, f.predication)) {
    fmt::format_to(std::back_inserter(text), " pred={:#x}", *pred);
  }
  if (const auto flags = Field(base, device, f.device_flags)) {
    fmt::format_to(std::back_inserter(text), " flags={:#010x}", *flags);
  }
  return text;
}

void NoteDevice(uint32_t device) {
  // The exchange makes reading the old pointer and storing the new one a single step, so threads
  // that arrive together cannot miss a change. The first device seen replaces 0 and does not count
  // as one.
  const uint32_t previous = g_last_device.exchange(device, std::memory_order_relaxed);
  if (previous != 0 && previous != device) {
    g_device_changed.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

std::optional<uint32_t> ReadGuestWord(const uint8_t* base, uint32_t address) {
  // Held in 64 bits, so that adding 4 near the top of the address space cannot wrap to a small
  // number and pass the range test.
  const uint64_t offset = rex::memory::HostOffsetOf(address);
  if (base == nullptr || offset + 4 > rex::memory::kGuestAddressSpaceSize) return std::nullopt;
  return rex::memory::load_and_swap<uint32_t>(base + offset);
}

std::string FormatSurface(const uint8_t* base, uint32_t surface) {
  const Profile* profile = g_profile.load(std::memory_order_acquire);
  if (!profile) return {};
  const ObjectLayout& o = profile->objects;
  const auto info = Field(base, surface, o.surface_info);
  const auto target = Field(base, surface, o.surface_target_info);
  if (!info || !target) return {};
  std::string size;
  if (Given(o.surface_size)) {
    const auto word = Field(base, surface, o.surface_size);
    if (!word) return {};
    // Shifting a 32-bit value by 32 or more is undefined in C++, and so is a 64-bit shift by 64 or
    // more, hence both guards on numbers that come from the profile.
    auto bits = [](uint32_t value, uint8_t shift, uint8_t count) -> uint64_t {
      const uint64_t mask = count >= 32 ? 0xFFFFFFFFull : (1ull << count) - 1;
      return shift >= 32 ? 0 : ((value >> shift) & mask);
    };
    // The fields hold the size less one: a width field of 0x4FF is 1279 and prints as 1280.
    size = fmt::format(" {}x{}", bits(*word, o.width_shift, o.width_bits) + 1,
                       bits(*word, o.height_shift, o.height_bits) + 1);
  }
  return fmt::format(" [surface info={:#x} color/depth info={:#x}{}]", *info, *target, size);
}

// A call with 12 engine, 3 internal and no other-thread uses gives " name=12+3i". The engine count
// is printed even when it is 0, as in " name=0+3i".
std::string LogCounts(const uint32_t* counts) {
  std::string text;
  for (int call = 0; call < kDeviceCallCount; ++call) {
    const uint32_t engine = counts[kEngineRow * kDeviceCallCount + call];
    const uint32_t internal = counts[kInternalRow * kDeviceCallCount + call];
    const uint32_t other = counts[kOtherThreadRow * kDeviceCallCount + call];
    if (engine == 0 && internal == 0 && other == 0) continue;
    fmt::format_to(std::back_inserter(text), " {}={}", DeviceCallName(static_cast<uint8_t>(call)),
                   engine);
    if (internal != 0) fmt::format_to(std::back_inserter(text), "+{}i", internal);
    if (other != 0) fmt::format_to(std::back_inserter(text), "+{}t", other);
  }
  return text;
}

// Only sets a flag, so it may be called from any thread; the work waits for the frame end.
void RequestDump() { g_dump_request.store(true, std::memory_order_release); }

bool Initialize(const Profile& profile) {
  // Stored before the flag is tested, so FormatSurface also works with the trace off.
  g_profile.store(&profile, std::memory_order_release);
  if (!FLAGS_dudovu_z_orovorad_trace_storage_().load(std::memory_order_relaxed)) return false;
  // Once per process: a second start (tests start the component again) keeps the bind.
  static std::once_flag bind_once;
  std::call_once(bind_once, [] {
    rex::ui::RegisterBind("bind_dudovu_z_orovorad_trace", "F9",
                          "DudovuZOrovorad: dump the next frame's D3D calls", &RequestDump, false);
  });
  const int32_t dump_at = FLAGS_dudovu_z_orovorad_trace_dump_at_storage_().load();
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] trace on: summary every {} frames, F9 "
               "(bind_dudovu_z_orovorad_trace) dumps {} frame(s){}",
               FLAGS_dudovu_z_orovorad_trace_interval_storage_().load(),
               FLAGS_dudovu_z_orovorad_trace_dump_frames_storage_().load(),
               dump_at > 0 ? fmt::format(", automatic dump at frame {}", dump_at) : std::string());
  return true;
}

void OnCallEnter(uint8_t call, PPCContext& ctx, uint8_t* base, bool nested, bool other_thread) {
  const DeviceCallInfo& row = DeviceCallInfoFor(call);
  // The other-thread class wins over nesting: a nested call on another thread is counted only in
  // the other-thread row, so each call lands in one row.
  const int counter_row = other_thread ? kOtherThreadRow : nested ? kInternalRow : kEngineRow;
  if (call < kDeviceCallCount) {
    // Relaxed order is enough, as the counts guard no other data.
    g_counters[counter_row * kDeviceCallCount + call].fetch_add(1, std::memory_order_relaxed);
  }

  CallStack& stack = t_stack;
  // The call is already counted at this point; it only gets no entry, and so no line in a dump.
  if (stack.size >= kMaxOpenCalls) {
    ++stack.overflow;
    if (row.takes_device) NoteDevice(ctx.r3.u32);
    return;
  }
  OpenCall& open = stack.calls[stack.size++];
  open.call = call;
  // Entries are reused, so both marks are cleared; otherwise the exit could print the state of an
  // earlier call from the same slot.
  open.cb_start = 0;
  open.entry_length = 0;
  const PPCRegister* slots[8] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6,
                                 &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  for (int i = 0; i < 8; ++i) open.args[i] = slots[i]->u32;
  open.float_arg = ctx.f1.f64;
  open.return_address = static_cast<uint32_t>(ctx.lr);
  // The word at r1 links to the next stack frame, and the caller's own return address is read 8
  // bytes below that: a link of 0x70001000 reads 0x70000FF8. The test against 8 keeps the
  // subtraction from wrapping, and 0 stands for unknown.
  const uint32_t back_chain = ReadGuestWord(base, ctx.r1.u32).value_or(0);
  open.caller_return_address = back_chain >= 8 ? Word(base, back_chain - 8) : 0;
  open.other_thread = other_thread;

  if (!row.takes_device) return;
  const uint32_t device = ctx.r3.u32;
  NoteDevice(device);

  // The registers above are saved outside a dump too, because a call may enter before the dump is
  // armed and exit after it. Such a call still gets its line, only without the entry state and
  // command-buffer range.
  if (g_frames_remaining.load(std::memory_order_acquire) <= 0) return;
  const Profile* profile = g_profile.load(std::memory_order_acquire);
  if (!profile) return;
  if (Given(profile->device.command_buffer_write)) {
    open.cb_start = Word(base, device + profile->device.command_buffer_write);
  }
  if (row.flags & kCallDraw) {
    const std::string text = EntryText(*profile, base, device);
    // Longer text is cut at 640 bytes, which also keeps the length within 16 bits. No terminator
    // is stored, so the exit must go by the length.
    open.entry_length = static_cast<uint16_t>(std::min(text.size(), kEntryTextCapacity));
    std::memcpy(open.entry_text, text.data(), open.entry_length);
  }
}

void OnCallExit(uint8_t call, PPCContext& ctx, uint8_t* base) {
  (void)call;
  CallStack& stack = t_stack;
  // The calls without an entry are the deepest ones, so they leave first. With 26 open calls, 24
  // are stored and the first two exits only lower this count.
  if (stack.overflow > 0) {
    --stack.overflow;
    return;
  }
  if (stack.size == 0) return;
  // The slot stays intact after the pop, since only the next enter on this thread overwrites it.
  // The entry's own call index is used from here on, not the parameter.
  const OpenCall& open = stack.calls[--stack.size];
  if (g_frames_remaining.load(std::memory_order_acquire) <= 0) return;

  const DeviceCallInfo& row = DeviceCallInfoFor(open.call);
  // The size after the pop is the nesting depth, shown as two blanks per level. Lines are added at
  // exit, so nested calls appear above the call that made them.
  std::string line(2 * stack.size, ' ');
  line += row.name;
  line += ' ';
  AppendArguments(line, row, open);
  AppendExtra(line, open, base);
  if (open.entry_length > 0) {
    line += " | ";
    line.append(open.entry_text, open.entry_length);
  }
  fmt::format_to(std::back_inserter(line), " -> {:#x} from {:#x} < {:#x}", ctx.r3.u32,
                 open.return_address, open.caller_return_address);
  const Profile* profile = g_profile.load(std::memory_order_acquire);
  if (open.cb_start != 0 && profile && Given(profile->device.command_buffer_write)) {
    // The device comes from the saved first argument, because r3 holds the call's result by now.
    if (const auto end = ReadGuestWord(base, open.args[0] + profile->device.command_buffer_write)) {
      fmt::format_to(std::back_inserter(line), " cb {:#x}..{:#x}", open.cb_start, *end);
    }
  }
  if (open.other_thread) fmt::format_to(std::back_inserter(line), " thread={}", CallingThreadId());

  // Number and push share one lock, so the order of the list matches the numbers whichever threads
  // finish calls.
  std::lock_guard lock(g_mutex);
  const uint32_t n = g_line_number++;
  g_lines.push_back(fmt::format("#{} {}", n, line));
}

void OnFrameEnd(uint32_t frame) {
  uint32_t counts[kCounterCount];
  for (int i = 0; i < kCounterCount; ++i) {
    // Reading and clearing in one step means that a call counted meanwhile by another thread falls
    // into this frame or the next, but is not lost.
    counts[i] = g_counters[i].exchange(0, std::memory_order_relaxed);
  }
  const int32_t e = g_frames_remaining.load(std::memory_order_acquire);
  const int32_t interval = FLAGS_dudovu_z_orovorad_trace_interval_storage_().load();
  // Dumped frames get a summary whatever the interval. With 300, frames 0, 300 and 600 are logged;
  // the test for a positive interval also keeps the remainder from dividing by zero.
  const bool summary = e > 0 || (interval > 0 && frame % static_cast<uint32_t>(interval) == 0);
  // Asked first so that the text is not built when the log would drop it.
  if (summary && ShouldLog(spdlog::level::info)) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] trace frame {} (engine+internal(i)+other threads(t)):{}",
                 frame, LogCounts(counts));
  }
  if (g_device_changed.exchange(false, std::memory_order_relaxed)) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] trace: the device pointer changed, now {:#x}",
                 g_last_device.load(std::memory_order_relaxed));
  }
  if (e > 0) {
    std::vector<std::string> lines;
    {
      // The lines are only swapped out under the lock and logged after it, so hooks on other
      // threads do not wait for the log.
      std::lock_guard lock(g_mutex);
      lines.swap(g_lines);
    }
    for (const std::string& line : lines) {
      rex::LogInfo(rex::CoreLogCategory(), "[dudovu_z_orovorad] {}", line);
    }
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] trace: end of dumped frame {} ({} calls)", frame,
                 lines.size());
    g_frames_remaining.fetch_sub(1, std::memory_order_acq_rel);
  }
  // Cleared whether or not it can be served, so a request made in the middle of a longer dump is
  // dropped. One made during the dump's last frame still works, as the count has just reached 0.
  const bool requested = g_dump_request.exchange(false, std::memory_order_acq_rel);
  const int32_t dump_at = FLAGS_dudovu_z_orovorad_trace_dump_at_storage_().load();
  // A dump covers the frames after this one, so dump_at = 120 matches when frame 119 ends. The sum
  // is done in 64 bits, so the highest frame number does not wrap to 0.
  const bool at_frame = dump_at > 0 && static_cast<uint64_t>(dump_at) == uint64_t{frame} + 1;
  if ((requested || at_frame) && g_frames_remaining.load(std::memory_order_acquire) <= 0) {
    const int32_t frames = FLAGS_dudovu_z_orovorad_trace_dump_frames_storage_().load();
    // Zero or a negative setting still dumps one frame. With k = 3 at the end of frame 119, the
    // message below says 120..122.
    const int32_t k = frames >= 2 ? frames : 1;
    {
      std::lock_guard lock(g_mutex);
      g_line_number = 0;
    }
    rex::LogInfo(
        rex::CoreLogCategory(),
        "[dudovu_z_orovorad] trace: dumping frames {}..{} (device {:#x}, render thread {})",
        uint64_t{frame} + 1, uint64_t{frame} + static_cast<uint64_t>(k),
        g_last_device.load(std::memory_order_relaxed), CallingThreadId());
    // Comes last, because hooks on other threads may add lines as soon as they see it, and the
    // numbering must be back at 0 by then.
    g_frames_remaining.store(k, std::memory_order_release);
  }
}

// Call it with no hooked call open: other threads' stacks are out of its reach, and this thread's
// pending exits would find nothing to pop. The options, the profile pointer and the key bind are
// kept.
void ResetState() {
  t_stack.size = 0;
  t_stack.overflow = 0;
  for (auto& counter : g_counters) counter.store(0, std::memory_order_relaxed);
  g_frames_remaining.store(0);
  g_dump_request.store(false);
  g_device_changed.store(false);
  g_last_device.store(0);
  std::lock_guard lock(g_mutex);
  g_line_number = 0;
  g_lines.clear();
}

}  // namespace dudovu_z_orovorad::trace
