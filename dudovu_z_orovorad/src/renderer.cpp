/*
 * Holds the renderer's options, captures guest graphics calls as records and runs those records in
 * order, on a consumer thread when one is started. CaptureCall keeps a call's arguments, and
 * CaptureTrackedCall joins them with the state and packets tracked for the same call. Queue then
 * fills one ring slot under the producer lock and publishes it. What a record needs from guest
 * structures is read at capture time, so it does not depend on later guest writes there. The
 * render scale is worked out apart from this, from the game and output sizes.
 */
#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/renderer_options.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "platform/runtime/cvar.h"
#include "platform/runtime/graphics_system.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/thread_name.h"
#include "sdk/src/graphics/register_file.h"

// --- Options ---

// Each variable holds its default from the start (constant initialisation), so a read before
// the registration already sees it.
#define DUDOVU_Z_OROVORAD_STORAGE_BOOL(name, value) \
  namespace {                                       \
  constinit std::atomic<bool> g_##name{value};      \
  }                                                 \
  std::atomic<bool>& FLAGS_##name##_storage_() { return g_##name; }
#define DUDOVU_Z_OROVORAD_STORAGE_INT32(name, value) \
  namespace {                                        \
  constinit std::atomic<int32_t> g_##name{value};    \
  }                                                  \
  std::atomic<int32_t>& FLAGS_##name##_storage_() { return g_##name; }
#define DUDOVU_Z_OROVORAD_STORAGE_DOUBLE(name, value) \
  namespace {                                         \
  constinit std::atomic<double> g_##name{value};      \
  }                                                   \
  std::atomic<double>& FLAGS_##name##_storage_() { return g_##name; }
// Built on the first call, so a read from another static initialiser still finds a constructed
// string. The plain reference carries no lock: callers have to keep writes apart from reads.
#define DUDOVU_Z_OROVORAD_STORAGE_STRING(name, value) \
  std::string& FLAGS_##name##_storage_() {            \
    static std::string storage{value};                \
    return storage;                                   \
  }
// Pastes the row's type onto the macro name, so a BOOL row picks the BOOL storage. The help text
// is not needed here.
#define DUDOVU_Z_OROVORAD_STORAGE(type, name, value, help) \
  DUDOVU_Z_OROVORAD_STORAGE_##type(name, value)
// The option table is expanded twice: here at global scope for the storage and its accessors, and
// further down for the registration, which calls those accessors.
DUDOVU_Z_OROVORAD_OPTIONS(DUDOVU_Z_OROVORAD_STORAGE)
#undef DUDOVU_Z_OROVORAD_STORAGE

namespace dudovu_z_orovorad::renderer {

// Any other text, \"on\" and \"TRUE\" included, stores false; no text is refused.
bool ParseBoolOption(std::string_view text, std::atomic<bool>& into) {
  into.store(text == "1" || text == "yes" || text == "true", std::memory_order_relaxed);
  return true;
}

// Reads an optional minus and then digits up to the first other character, so \"12ms\" stores 12.
// An empty text or \"+5\" has no leading digits and is refused; on refusal the old value stays.
bool ParseInt32Option(std::string_view text, std::atomic<int32_t>& into) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 itself passes, because with a minus it is the lowest valid value; the range test
    // below refuses it without one.
    if (value > 2147483648ll) return false;  // out of range whatever follows
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  into.store(static_cast<int32_t>(value), std::memory_order_relaxed);
  return true;
}

bool ParseDoubleOption(std::string_view text, std::atomic<double>& into) {
  if (text.empty()) return false;
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string terminated(text);
  char* end = nullptr;
  const double value = std::strtod(terminated.c_str(), &end);
  // The whole text has to be consumed: \"1.5x\" is refused, unlike trailing text after an integer
  // option.
  if (end == terminated.c_str() || end != terminated.c_str() + terminated.size()) return false;
  into.store(value, std::memory_order_relaxed);
  return true;
}

std::string FormatBoolOption(bool value) { return value ? "true" : "false"; }
std::string FormatInt32Option(int32_t value) { return std::to_string(value); }
std::string FormatDoubleOption(double value) {
  // \"%f\" writes the largest double with 309 digits before the point; with the sign, the point
  // and six decimals that makes 317 characters.
  char text[512];
  std::snprintf(text, sizeof(text), "%f", value);
  return text;
}

rex::cvar::FlagEntry OptionEntry(const char* name, int32_t type, const char* help,
                                 std::function<bool(std::string_view)> parse,
                                 std::function<std::string()> format, std::string default_text) {
  rex::cvar::FlagEntry entry;
  entry.name = name;
  entry.type = type;
  entry.category = "DudovuZOrovorad";
  entry.help = help;
  entry.parse = std::move(parse);
  entry.format = std::move(format);
  // Nothing is left to do on a change, as the parse function has already stored the value.
  entry.on_set = [](std::string_view) {};
  entry.lifecycle = rex::cvar::Lifecycle::kRuntime;
  entry.default_text = std::move(default_text);
  return entry;
}

namespace {

// The lambdas capture nothing and reach the value through its accessor. The format function reads
// the current value, while the default text is fixed from the table when the entry is made.
#define DUDOVU_Z_OROVORAD_ENTRY_BOOL(name, value, help)                                           \
  OptionEntry(                                                                                    \
      #name, rex::cvar::kTypeBool, help,                                                          \
      [](std::string_view text) { return ParseBoolOption(text, FLAGS_##name##_storage_()); },     \
      [] { return FormatBoolOption(FLAGS_##name##_storage_().load(std::memory_order_relaxed)); }, \
      FormatBoolOption(value))
#define DUDOVU_Z_OROVORAD_ENTRY_INT32(name, value, help)                                           \
  OptionEntry(                                                                                     \
      #name, rex::cvar::kTypeInt32, help,                                                          \
      [](std::string_view text) { return ParseInt32Option(text, FLAGS_##name##_storage_()); },     \
      [] { return FormatInt32Option(FLAGS_##name##_storage_().load(std::memory_order_relaxed)); }, \
      FormatInt32Option(value))
#define DUDOVU_Z_OROVORAD_ENTRY_DOUBLE(name, value, help)                                       \
  OptionEntry(                                                                                  \
      #name, rex::cvar::kTypeDouble, help,                                                      \
      [](std::string_view text) { return ParseDoubleOption(text, FLAGS_##name##_storage_()); }, \
      [] {                                                                                      \
        return FormatDoubleOption(FLAGS_##name##_storage_().load(std::memory_order_relaxed));   \
      },                                                                                        \
      FormatDoubleOption(value))
#define DUDOVU_Z_OROVORAD_ENTRY_STRING(name, value, help) \
  OptionEntry(                                            \
      #name, rex::cvar::kTypeString, help,                \
      [](std::string_view text) {                         \
        FLAGS_##name##_storage_().assign(text);           \
        return true;                                      \
      },                                                  \
      [] { return FLAGS_##name##_storage_(); }, std::string(value))

std::vector<rex::cvar::FlagRegistrar> RegisterOptions() {
  std::vector<rex::cvar::FlagRegistrar> registrars;
  // A capacity hint and not a limit: a longer table only makes the vector grow.
  registrars.reserve(22);
#define DUDOVU_Z_OROVORAD_REGISTER(type, name, value, help) \
  registrars.emplace_back(DUDOVU_Z_OROVORAD_ENTRY_##type(name, value, help));
  DUDOVU_Z_OROVORAD_OPTIONS(DUDOVU_Z_OROVORAD_REGISTER)
#undef DUDOVU_Z_OROVORAD_REGISTER
  return registrars;
}

// One step of static initialisation registers the options in table order; each registrar
// unregisters its option at exit.
std::vector<rex::cvar::FlagRegistrar> g_option_registrars = RegisterOptions();

}  // namespace
}  // namespace dudovu_z_orovorad::renderer

namespace dudovu_z_orovorad {

namespace reg = rex::graphics::reg;

namespace {

inline void CpuPause() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// The steady clock does not jump when the system time is set, so deadlines and stall times can be
// compared with it.
uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// Clearing the lists keeps their capacity, so a reused slot seldom allocates. Arrays such as the
// arguments, surfaces and rectangles keep old contents: a reader has to go by the kind, the has_
// flags and the call's own flag bits before using them.
void RenderCommand::Reset() {
  kind = kRecordNone;
  call = 0;
  registers.clear();
  data.clear();
  copy_count = 0;
  vertex_program = nullptr;
  pixel_program = nullptr;
  has_clear_color = has_rect = has_texture = has_source_rect = has_dest_point = false;
  scene_resolve = false;
  stencil_clear = 0;
  caller = 0;
  has_matrix = false;
  value = 0;
  swap = 0;
}

GuestSurface ReadGuestSurface(const uint8_t* base, uint32_t address, bool is_depth,
                              const ObjectLayout& layout) {
  GuestSurface surface;
  // A null guest pointer means nothing is bound and gives the default surface.
  if (address == 0) return surface;
  surface.address = address;
  surface.surface_info = LoadGuest32(base, address + layout.surface_info);
  surface.target_info = LoadGuest32(base, address + layout.surface_target_info);
  const uint32_t size = LoadGuest32(base, address + layout.surface_size);
  // Sizes are stored less one: a field holding 1279 gives 1280. A 32-bit wide field gets its mask
  // separately, since shifting a 32-bit value by 32 is undefined.
  auto field = [size](uint8_t shift, uint8_t bits) {
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return ((size >> (shift & 31)) & mask) + 1;
  };
  surface.width = field(layout.width_shift, layout.width_bits);
  surface.height = field(layout.height_shift, layout.height_bits);
  surface.is_depth = is_depth;
  return surface;
}

// --- RenderThread ---

// Everything the consumer thread touches; shared with it, so a thread left detached by Stop
// keeps the ring and the callbacks alive until it returns.
struct RenderThread::Shared {
  std::vector<RenderCommand> ring;
  Callback per_record;
  std::function<void()> idle;
  bool threaded = false;
  // Running counts and not slot numbers: the slot is the count masked with kSize - 1, which
  // requires a power of two. Equal counts mean an empty ring, and the difference is the number of
  // records waiting or in hand.
  std::atomic<uint64_t> producer{0};
  std::atomic<uint64_t> consumer{0};
  // The count of the record in the callback, from which Peek measures its distance.
  std::atomic<uint64_t> executing{0};
  std::atomic<bool> consumer_sleeping{false};
  std::atomic<bool> idle_requested{false};
  // The lowest count a waiting producer asked for; all ones when nobody waits, which no count
  // reaches.
  std::atomic<uint64_t> wait_target{~0ull};
  std::mutex mutex;
  std::condition_variable consumer_cv;
  std::condition_variable producer_cv;
  // Once false, waits for the consumer return even if their target was not reached.
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  // Set before `stop`: the records published before the stop request, which the consumer
  // still executes, and the time (NowNs) after which it leaves the rest.
  std::atomic<uint64_t> drain_target{0};
  std::atomic<uint64_t> drain_deadline_ns{0};
  // Guarded by the mutex and set by the thread alone. It differs from `running`, which Stop also
  // clears when it gives up on a stuck record.
  bool finished = false;
  std::atomic<uint64_t> stall_count{0};
  std::atomic<uint64_t> stall_ns{0};
};

RenderThread::RenderThread() : shared_(std::make_shared<Shared>()) {}

RenderThread::~RenderThread() { Stop(); }

uint64_t RenderThread::producer_index() const {
  return shared_->producer.load(std::memory_order_acquire);
}
uint64_t RenderThread::consumer_index() const {
  return shared_->consumer.load(std::memory_order_acquire);
}
bool RenderThread::threaded() const { return shared_->threaded; }

void RenderThread::Start(bool threaded, Callback per_record, std::function<void()> idle) {
  Shared& s = *shared_;
  s.ring.resize(kSize);
  s.per_record = std::move(per_record);
  s.idle = std::move(idle);
  s.threaded = threaded;
  if (threaded) {
    // Set before the thread exists, so that a wait right after Start does not take the consumer
    // for ended.
    s.running.store(true, std::memory_order_release);
    thread_ = std::thread(&RenderThread::Run, shared_);
  }
}

void RenderThread::Run(std::shared_ptr<Shared> shared) {
  Shared& s = *shared;
  rex::thread::set_current_thread_name("DudovuZOrovorad");
  uint64_t i = s.consumer.load(std::memory_order_relaxed);
  for (;;) {
    // After a stop request the records published before it are still executed, until the
    // stop's deadline; nothing published after it is.
    if (s.stop.load(std::memory_order_acquire) &&
        (i >= s.drain_target.load(std::memory_order_acquire) ||
         NowNs() >= s.drain_deadline_ns.load(std::memory_order_acquire))) {
      break;
    }
    // The acquire pairs with the exchange in Publish: a consumer that sees the new count also sees
    // the record's contents.
    if (i != s.producer.load(std::memory_order_acquire)) {
      s.executing.store(i, std::memory_order_relaxed);
      s.per_record(&s.ring[i & (kSize - 1)]);
      ++i;
      // From here the producer may reset and refill the slot, so the callback must not keep a
      // pointer to the record.
      s.consumer.exchange(i, std::memory_order_acq_rel);
      // At or past the target: a stale lower target must not leave later waiters to their
      // time-outs.
      if (i >= s.wait_target.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        // One target serves all waiters. With waiters for 10 and 14 it stands at 10; on reaching
        // 10 it is cleared, and the woken waiter for 14 puts its own back.
        s.wait_target.store(~0ull, std::memory_order_release);
        s.producer_cv.notify_all();
      }
      continue;
    }
    // A short spin catches records that follow closely, without the cost of sleeping and being
    // woken.
    for (int spin = 0; spin < 1024 && i == s.producer.load(std::memory_order_acquire); ++spin) {
      CpuPause();
    }
    if (i == s.producer.load(std::memory_order_acquire)) {
      std::unique_lock lock(s.mutex);
      // The flag is raised before the producer count is read again, while Publish raises the count
      // before it reads the flag. With both sequentially consistent, at least one side sees the
      // other, so a wake is not lost.
      s.consumer_sleeping.store(true, std::memory_order_seq_cst);
      while (i == s.producer.load(std::memory_order_seq_cst) &&
             !s.stop.load(std::memory_order_acquire) &&
             !s.idle_requested.load(std::memory_order_acquire)) {
        s.consumer_cv.wait_for(lock, std::chrono::milliseconds(5));
        // With an idle callback one wait of at most 5 ms is enough, so idle work repeats even when
        // no record arrives.
        if (s.idle) break;
      }
      s.consumer_sleeping.store(false, std::memory_order_release);
    }
    // Reached whenever the ring was found empty, even if the spin ended because a record arrived;
    // that record waits until the callback returns, so idle work should be short.
    if (s.idle) {
      s.idle_requested.store(false, std::memory_order_release);
      s.idle();
    }
  }
  std::lock_guard lock(s.mutex);
  s.running.store(false, std::memory_order_release);
  s.finished = true;
  s.producer_cv.notify_all();
}

// True when there was a thread to end, even if it had to be left running; false when none was
// started or an earlier call already ended it.
bool RenderThread::Stop() {
  Shared& s = *shared_;
  if (!thread_.joinable()) {
    s.stop.exchange(true, std::memory_order_acq_rel);
    return false;
  }
  const uint64_t target = s.producer.load(std::memory_order_acquire);
  // The consumer is read after the target and may have passed it; the minimum keeps the unsigned
  // difference from wrapping. A target of 40 with the consumer at 42 gives 0.
  const uint64_t queued = target - std::min(s.consumer.load(std::memory_order_acquire), target);
  const auto deadline = std::chrono::steady_clock::now() + kStopDrainTime;
  s.drain_target.store(target, std::memory_order_release);
  s.drain_deadline_ns.store(
      NowNs() + static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(kStopDrainTime).count()),
      std::memory_order_release);
  s.stop.exchange(true, std::memory_order_acq_rel);
  std::unique_lock lock(s.mutex);
  s.consumer_cv.notify_all();
  const auto ended = [&] { return s.finished; };
  // The queued records, up to the deadline; at the deadline the thread leaves after the record
  // in hand, which gets a bound of its own to end: only a record still running then is stuck.
  if (!s.producer_cv.wait_until(lock, deadline, ended)) {
    s.producer_cv.wait_until(lock, deadline + kStopRecordTime, ended);
  }
  const bool finished = s.finished;
  if (!finished) {
    // Nothing waits for a thread left in its record: producers' waits return from now on.
    s.running.store(false, std::memory_order_release);
    s.producer_cv.notify_all();
  }
  lock.unlock();
  const uint64_t done = std::min(s.consumer.load(std::memory_order_acquire), target);
  if (!finished) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the render thread did not finish its record within a "
                 "second after the stop's one-second deadline; left running detached ({} of the "
                 "{} records queued at the stop dropped)",
                 target - done, queued);
    left_running_ = true;
    // A std::thread destroyed while joinable would terminate the program. The detached thread
    // holds its own reference to the shared state.
    thread_.detach();
    return true;
  }
  thread_.join();
  if (done < target) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the render thread stopped at its one-second deadline: {} "
                 "of the {} records queued at the stop dropped",
                 target - done, queued);
  }
  return true;
}

// Returns a reset record to fill, which the next Publish hands over. One producer at a time may be
// between the two calls; Queue holds its lock across both.
RenderCommand* RenderThread::Acquire() {
  Shared& s = *shared_;
  // After a stop the records belong to a thread that may still be in one of them: the producer
  // gets a record of its own that is never executed.
  if (s.threaded && s.stop.load(std::memory_order_acquire)) {
    acquired_spare_ = true;
    spare_.Reset();
    return &spare_;
  }
  acquired_spare_ = false;
  const uint64_t n = s.producer.load(std::memory_order_relaxed);
  // The cached count is never ahead of the consumer, so it can only make the ring look fuller than
  // it is. The shared counter is therefore read only when the cached one says full.
  if (s.threaded && n - cached_consumer_ > kSize - 1) {
    cached_consumer_ = s.consumer.load(std::memory_order_acquire);
    if (n - cached_consumer_ > kSize - 1) {
      // Waits until one slot is free. If the ring had 8 slots, a producer at 20 and a consumer at
      // 12 would leave none, and the wait would be for 13.
      WaitFor(n - (kSize - 1), s.stall_count, s.stall_ns);
      cached_consumer_ = s.consumer.load(std::memory_order_acquire);
      if (n - cached_consumer_ > kSize - 1) {
        // The thread stopped with the ring full: never reset a slot it may still be in.
        acquired_spare_ = true;
        spare_.Reset();
        return &spare_;
      }
    }
  }
  RenderCommand& record = s.ring[n & (kSize - 1)];
  record.Reset();
  return &record;
}

void RenderThread::Publish() {
  Shared& s = *shared_;
  if (acquired_spare_) {
    // The spare is in no slot, so its contents are dropped and the counts do not move.
    acquired_spare_ = false;
    return;
  }
  const uint64_t a = s.producer.load(std::memory_order_relaxed);
  if (!s.threaded) {
    // Without a thread the record runs here, on the caller's thread. When Queue is the caller it
    // still holds the producer lock, so this callback must not queue a record itself.
    if (s.per_record) s.per_record(&s.ring[a & (kSize - 1)]);
    s.producer.store(a + 1, std::memory_order_release);
    s.consumer.store(a + 1, std::memory_order_release);
    return;
  }
  s.producer.exchange(a + 1, std::memory_order_seq_cst);
  if (s.consumer_sleeping.load(std::memory_order_seq_cst)) {
    std::lock_guard lock(s.mutex);
    s.consumer_cv.notify_one();
  }
}

// Blocks until the consumer count reaches the target or the thread no longer runs. Callers have to
// read the count again, since a return does not prove the target was reached.
void RenderThread::WaitFor(uint64_t target, std::atomic<uint64_t>& stall_count,
                           std::atomic<uint64_t>& stall_ns) {
  Shared& s = *shared_;
  if (s.consumer.load(std::memory_order_acquire) >= target ||
      !s.running.load(std::memory_order_acquire)) {
    return;
  }
  const uint64_t t0 = NowNs();
  // At most 8 records away, the consumer will often arrive within a short spin, which avoids the
  // mutex and the sleep.
  if (target - s.consumer.load(std::memory_order_acquire) <= 8) {
    for (int spin = 0; spin < 4096 && s.consumer.load(std::memory_order_acquire) < target; ++spin) {
      CpuPause();
    }
  }
  if (s.consumer.load(std::memory_order_acquire) < target) {
    std::unique_lock lock(s.mutex);
    while (s.running.load(std::memory_order_acquire)) {
      uint64_t current = s.wait_target.load(std::memory_order_acquire);
      // Lowers the shared target but does not raise it. A failed exchange reloads `current`, and
      // the loop ends once another waiter's target is as low or lower.
      while (target < current &&
             !s.wait_target.compare_exchange_weak(current, target, std::memory_order_acq_rel)) {
      }
      // Tested after the target is set, because a consumer that passed it earlier had no reason to
      // notify. The 5 ms limit below bounds any wake that is still missed.
      if (s.consumer.load(std::memory_order_acquire) >= target) break;
      s.producer_cv.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  stall_count.fetch_add(1, std::memory_order_relaxed);
  stall_ns.fetch_add(NowNs() - t0, std::memory_order_relaxed);
}

void RenderThread::WakeForIdle() {
  Shared& s = *shared_;
  if (!s.threaded) return;
  // The request stays set, so a busy consumer honours it when it next runs out of records.
  s.idle_requested.exchange(true, std::memory_order_acq_rel);
  if (s.consumer_sleeping.load(std::memory_order_seq_cst)) {
    std::lock_guard lock(s.mutex);
    s.consumer_cv.notify_one();
  }
}

// For the callback, to look ahead: distance 0 is the record in hand. The consumer count has not
// advanced past that record yet, so the slots from it onward are not being refilled. Null past the
// last published record.
RenderCommand* RenderThread::Peek(uint64_t distance) {
  Shared& s = *shared_;
  if (!s.threaded || distance > kSize - 1) return nullptr;
  const uint64_t k = s.executing.load(std::memory_order_relaxed) + distance;
  if (k >= s.producer.load(std::memory_order_acquire)) return nullptr;
  return &s.ring[k & (kSize - 1)];
}

void RenderThread::TakeStallStats(uint64_t& count, double& milliseconds) {
  Shared& s = *shared_;
  count = s.stall_count.exchange(0, std::memory_order_relaxed);
  milliseconds = static_cast<double>(s.stall_ns.exchange(0, std::memory_order_relaxed)) / 1e6;
}

// --- Capture ---

namespace renderer {
namespace {

// The arguments of the latest call that still waits for its tracked packets; 0xFF stands for no
// call.
struct PendingCall {
  uint8_t call = 0xFF;
  uint32_t args[8] = {};
  double float_arg = 0;
  uint32_t return_address = 0;
  uint32_t second_caller = 0;
  uint32_t present_argument = 0;
};

struct Capture {
  CaptureSetup setup;
  // Guards the ring's producer side, the record count and the swap number. The pending call is
  // written outside it, so both capture steps of a call have to run without another call between
  // them.
  std::mutex producer_lock;
  PendingCall pending;
  uint32_t records_in_frame = 0;
};

Capture& State() {
  static Capture capture;
  return capture;
}

// Integer arguments travel in r3 to r10; only their low 32 bits are kept.
void ReadArgs(const PPCContext& ctx, uint32_t (&args)[8]) {
  const PPCRegister* regs[8] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6,
                                &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
  for (int i = 0; i < 8; ++i) args[i] = regs[i]->u32;
}

void ReadWords(const uint8_t* base, uint32_t address, uint32_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i)
    out[i] = LoadGuest32(base, address + 4 * static_cast<uint32_t>(i));
}

GuestSurface BoundTarget(const uint8_t* base, uint32_t device, uint32_t index,
                         const Profile& profile) {
  const uint32_t pointer =
      LoadGuest32(base, device + profile.device_fields.render_target0 + 4 * index);
  return ReadGuestSurface(base, pointer, false, profile.objects);
}

GuestSurface BoundDepth(const uint8_t* base, uint32_t device, const Profile& profile) {
  const uint32_t pointer = LoadGuest32(base, device + profile.device_fields.depth_stencil);
  return ReadGuestSurface(base, pointer, true, profile.objects);
}

// Makes one record under the producer lock.
template <typename Fill>
void Queue(Fill&& fill, bool counts = true) {
  Capture& c = State();
  if (!c.setup.ring) return;
  // Held from Acquire to Publish, so records from several threads do not mix. The fill function
  // runs inside it and must not call Queue.
  std::lock_guard lock(c.producer_lock);
  RenderCommand* record = c.setup.ring->Acquire();
  fill(*record);
  if (counts) ++c.records_in_frame;
  c.setup.ring->Publish();
}

void AppendCopy(RenderCommand& record, const uint8_t* base, uint32_t address, uint32_t physical,
                uint32_t length) {
  // Room for two copies: a draw adds its vertices first and its indices second.
  if (record.copy_count >= 2) return;
  const uint32_t offset = static_cast<uint32_t>(record.data.size());
  // An offset and not a pointer, as the data may move when it grows. After 96 bytes of vertices
  // the indices start at 96.
  record.copies[record.copy_count++] = {address, offset, length};
  const uint8_t* source = PhysicalHost(base, physical);
  record.data.insert(record.data.end(), source, source + length);
}

}  // namespace

// Takes no lock, so it has to run while nothing is being captured.
void SetUpCapture(const CaptureSetup& setup) {
  Capture& c = State();
  c.setup = setup;
  c.pending = {};
  c.records_in_frame = 0;
}

const CaptureSetup& CaptureState() { return State().setup; }

void CaptureCall(uint8_t call, PPCContext& ctx, uint8_t* base, bool nested) {
  Capture& c = State();
  if (!c.setup.profile) return;
  const Profile& profile = *c.setup.profile;
  // A clear is queued at once, nested or not, because its arguments and the bound surfaces are all
  // it needs; it does not touch the pending call.
  if (call == kClearFCall) {
    Queue([&](RenderCommand& r) {
      r.kind = kRecordClear;
      ReadArgs(ctx, r.args);
      r.float_arg = ctx.f1.f64;
      const uint32_t device = r.args[0];
      const uint32_t flags = r.args[1];
      for (uint32_t i = 0; i < 4; ++i) {
        // Bits 0 to 3 choose the colour targets and 0x30 the depth surface: flags 0x31 fill
        // surfaces 0 and 4. The others are left as they were and must not be read.
        if (flags & (1u << i)) r.surfaces[i] = BoundTarget(base, device, i, profile);
      }
      if (flags & 0x30) r.surfaces[4] = BoundDepth(base, device, profile);
      if (r.args[2]) {
        r.has_rect = true;
        ReadWords(base, r.args[2], r.rect, 4);
      }
      if (r.args[3]) {
        r.has_clear_color = true;
        ReadWords(base, r.args[3], r.clear_color, 4);
      }
    });
    return;
  }
  // An inner call would overwrite the arguments kept for the outer one, whose packets are still to
  // come.
  if (nested) return;
  const bool draws = (DeviceCallInfoFor(call).flags & kCallDraw) != 0;
  if (!draws && call != kResolveCall && call != kBeginTilingCall && call != kEndTilingCall &&
      call != kQueryIssueCall && call != kPresentCall) {
    return;
  }
  PendingCall& p = c.pending;
  p.call = call;
  ReadArgs(ctx, p.args);
  p.float_arg = ctx.f1.f64;
  p.return_address = static_cast<uint32_t>(ctx.lr);
  p.second_caller = 0;
  if (call == kResolveCall && profile.scene_resolve_outer_caller != 0) {
    // Follows the stack one frame up: the word at r1 points to the caller's frame, and the saved
    // return address lies 8 bytes below it. The test for 8 keeps a broken chain from wrapping the
    // address.
    const uint32_t frame = LoadGuest32(base, ctx.r1.u32);
    p.second_caller = frame >= 8 ? LoadGuest32(base, frame - 8) : 0;
  }
  p.present_argument = call == kPresentCall ? ctx.r4.u32 : 0;
}

void CaptureTrackedCall(const TrackedCall& tracked, StateTracker& tracker, PPCContext& ctx,
                        uint8_t* base) {
  (void)ctx;
  Capture& c = State();
  // Packets that do not belong to the pending call are ignored, so they are not combined with
  // another call's arguments.
  if (!c.setup.profile || tracked.call != c.pending.call) return;
  const Profile& profile = *c.setup.profile;
  const PendingCall& p = c.pending;
  const CallPackets& packets = *tracked.packets;
  if (tracked.draw) {
    Queue([&](RenderCommand& r) {
      r.kind = kRecordDraw;
      r.call = tracked.call;
      // The register writes leave with this record; besides draws, only a present takes them.
      tracker.TakeStream(r.registers);
      for (uint32_t i = 0; i < 4; ++i)
        r.surfaces[i] = BoundTarget(base, tracked.device, i, profile);
      r.surfaces[4] = BoundDepth(base, tracked.device, profile);
      r.vertex_program = tracker.vertex_program();
      r.pixel_program = tracker.pixel_program();
      const bool inline_end = (DeviceCallInfoFor(tracked.call).flags & kCallInlineEnd) != 0;
      // Other draws need no copy of their data. The return leaves only the fill function, and the
      // record is still published.
      if (!inline_end && tracked.call != kDrawVerticesUPCall) return;
      uint32_t w0 = 0;
      uint32_t w1 = 0;
      if (tracker.FindRegisterWrite(rex::graphics::reg::FetchConstant(31, 4), w0) &&
          tracker.FindRegisterWrite(rex::graphics::reg::FetchConstant(31, 5), w1) &&
          (w0 & 3) == 3) {
        // The mask drops the two low bits, so the length is a multiple of 4: 0x62 gives 96 bytes.
        // Lengths below 4 or above 1 MiB are not copied.
        const uint32_t length = w1 & 0x3FFFFFC;
        if (length >= 4 && length <= 0x100000) {
          AppendCopy(r, base, w0 & ~3u, w0 & 0x1FFFFFFC, length);
        }
      }
      uint32_t initiator = 0;
      uint32_t dma_base = 0;
      if (tracker.FindRegisterWrite(reg::VGT_DRAW_INITIATOR, initiator) &&
          ((initiator >> 6) & 3) == 0 && tracker.FindRegisterWrite(reg::VGT_DMA_BASE, dma_base) &&
          (initiator >> 16) != 0) {
        // The upper half is the index count and bit 0x800 selects 4-byte indices: an initiator of
        // 0x00060804 gives 6 * 4 = 24 bytes.
        const uint32_t length = (initiator >> 16) * ((initiator & 0x800) ? 4 : 2);
        AppendCopy(r, base, dma_base, dma_base & 0x1FFFFFFF, length);
      }
    });
    return;
  }
  switch (tracked.call) {
    case kResolveCall:
      Queue([&](RenderCommand& r) {
        r.kind = kRecordResolve;
        std::copy(std::begin(p.args), std::end(p.args), r.args);
        r.float_arg = p.float_arg;
        const uint32_t device = p.args[0];
        const uint32_t flags = p.args[1];
        // The low three flag bits name the source: 0 to 3 a colour target, 4 and above the depth
        // surface.
        r.surfaces[0] = (flags & 7) <= 3 ? BoundTarget(base, device, flags & 7, profile)
                                         : BoundDepth(base, device, profile);
        if (p.args[3]) {
          r.has_texture = true;
          ReadWords(base, p.args[3] + profile.objects.texture_fetch, r.texture, 6);
        }
        if (p.args[2]) {
          r.has_source_rect = true;
          ReadWords(base, p.args[2], r.source_rect, 4);
        }
        if (p.args[4]) {
          r.has_dest_point = true;
          ReadWords(base, p.args[4], r.dest_point, 2);
        }
        // The last matching write wins, as it would in the registers, except that a zero
        // destination info does not replace an earlier value.
        for (const RegisterWrite& write : packets.writes) {
          if (write.reg == reg::RB_COPY_DEST_INFO && write.value != 0) {
            r.copy_dest_info = write.value;
          }
          if (write.reg == reg::RB_DEPTH_CLEAR) r.stencil_clear = write.value & 0xFF;
        }
        if ((flags & 0x100) && p.args[7]) {
          r.has_clear_color = true;
          ReadWords(base, p.args[7], r.clear_color, 4);
        }
        if (flags & 0x200) r.surfaces[4] = BoundDepth(base, device, profile);
        r.caller = p.return_address;
        // An outer caller of 0 in the profile means that the direct return address decides alone.
        // Otherwise both have to match, and CaptureCall has read the second one under the same
        // condition.
        r.scene_resolve = r.caller == profile.scene_resolve_caller &&
                          (profile.scene_resolve_outer_caller == 0 ||
                           profile.scene_resolve_outer_caller == p.second_caller);
      });
      break;
    case kBeginTilingCall:
      Queue([&](RenderCommand& r) {
        r.kind = kRecordBeginTiling;
        r.tile_count = p.args[2];
        r.tile_extent[0] = r.tile_extent[1] = 0;
        if (p.args[2] && p.args[3]) {
          // At most 32 rectangles are read, though the record keeps the full tile count.
          const uint32_t n = std::min<uint32_t>(p.args[2], 32);
          for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = p.args[3] + 16 * i;
            auto clamp = [](uint32_t v) {
              return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v), 0, 8192));
            };
            // Keeps the furthest right and bottom edges: tiles ending at 1280x256, 1280x512 and
            // 1280x720 give 1280x720. Clamping as signed values turns negative edges into 0.
            r.tile_extent[0] = std::max(r.tile_extent[0], clamp(LoadGuest32(base, at + 8)));
            r.tile_extent[1] = std::max(r.tile_extent[1], clamp(LoadGuest32(base, at + 12)));
          }
        }
      });
      break;
    case kEndTilingCall:
      Queue([&](RenderCommand& r) {
        r.kind = kRecordEndTiling;
        r.value = p.args[3] != 0 ? 1 : 0;
      });
      break;
    case kQueryIssueCall: {
      if (!c.setup.queries_measured) break;
      uint32_t address = 0;
      for (const RegisterWrite& write : packets.writes) {
        if (write.reg == reg::RB_SAMPLE_COUNT_ADDR) address = write.value;
      }
      // Predicated writes are searched second, so their address replaces one found among the plain
      // writes. Without any address there is nowhere to put a count, and no record is made.
      for (const RegisterWrite& write : packets.predicated_writes) {
        if (write.reg == reg::RB_SAMPLE_COUNT_ADDR) address = write.value;
      }
      if (address == 0) break;
      Queue([&](RenderCommand& r) {
        r.kind = kRecordQuery;
        std::copy(std::begin(p.args), std::end(p.args), r.args);
        r.sample_address = address;
      });
      break;
    }
    case kPresentCall:
      Queue([&](RenderCommand& r) {
        r.kind = kRecordPresent;
        if (c.setup.present_with_swaps) {
          uint64_t queued = 0;
          uint64_t executed = 0;
          if (c.setup.graphics_system) {
            c.setup.graphics_system->ReadSwapCounters(&queued, &executed);
          }
          // Swap numbers strictly increase even if the counter has not moved: with 7 used last, a
          // queued count of 7 gives 8, while 12 gives 12. Without a graphics system they simply
          // count up.
          r.swap = std::max(queued, c.setup.last_swap + 1);
          c.setup.last_swap = r.swap;
        }
        tracker.TakeStream(r.registers);
        if (p.present_argument) {
          r.has_texture = true;
          ReadWords(base, p.present_argument + profile.objects.texture_fetch, r.texture, 6);
        }
      });
      break;
    default:
      break;
  }
}

void QueueFrameEnd(uint32_t frame) {
  Capture& c = State();
  if (!c.setup.has_device) return;
  Queue(
      [&](RenderCommand& r) {
        r.kind = kRecordFrameEnd;
        r.frame = frame;
        // The frame end counts itself: after 41 records it carries 42. It is queued uncounted, so
        // the next frame starts from 0.
        r.record_count = c.records_in_frame + 1;
        c.records_in_frame = 0;
      },
      false);
}

void QueueBeginView(const float* matrix) {
  Queue([&](RenderCommand& r) {
    r.kind = kRecordBeginView;
    r.has_matrix = matrix != nullptr;
    // The 16 floats are copied, so the caller's matrix need not outlive the call. A null matrix
    // still makes a record, with has_matrix false.
    if (matrix) std::copy(matrix, matrix + 16, r.matrix);
  });
}

void QueueEndViewGeometry() {
  Queue([](RenderCommand& r) { r.kind = kRecordEndViewGeometry; });
}

void QueueViewFlag(int value) {
  Queue([value](RenderCommand& r) {
    r.kind = kRecordViewFlag;
    r.value = static_cast<uint8_t>(value);
  });
}

double FiniteOption(const char* name, double value, double fallback) {
  if (std::isfinite(value)) return value;
  rex::LogWarn(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] {} = {} is not a finite number: {} instead", name, value,
               fallback);
  return fallback;
}

// Works out the host size per guest pixel from the output, the options and the texture limit. The
// fallback of 0 for each option means not set: the output's aspect, the fitted scale and no
// separate shadow scale.
RenderScale DeriveRenderScale(ScaleInputs in) {
  // The parser takes "nan" and "inf": such a value must not reach the sizes below.
  in.aspect = FiniteOption("dudovu_z_orovorad_aspect", in.aspect, 0.0);
  in.resolution_scale =
      FiniteOption("dudovu_z_orovorad_resolution_scale", in.resolution_scale, 0.0);
  in.shadow_scale = FiniteOption("dudovu_z_orovorad_shadow_scale", in.shadow_scale, 0.0);
  RenderScale out;
  const double gw = std::max(in.game_width, 1u);
  const double gh = std::max(in.game_height, 1u);
  const double w = in.output_width;
  const double h = in.output_height;
  const double m = in.max_texture;
  const double a = gw / gh;
  // Without an output height the game's own aspect stands in, which also avoids dividing by zero.
  const double o = in.output_height ? w / h : a;
  const double t = in.aspect > 0 ? in.aspect : o;
  out.filling = in.profile_fill_screen && in.fill_screen && std::abs(t / a - 1.0) > 0.01;
  double fit, u;
  if (out.filling) {
    // A 1280x720 game on a 3440x1440 output has a fit of 2 and u = 2.3889 / 1.7778 = 1.34375, so x
    // is 2.6875 and y is 2: exactly 3440x1440.
    fit = std::min(w / (t * gh), h / gh);
    u = t / a;
  } else {
    // One scale for both axes, the smaller ratio, so the picture fits inside the output: 1280x720
    // on 3440x1440 gives 2, which is 2560x1440.
    fit = std::min(w / gw, h / gh);
    u = 1.0;
  }
  out.from_option = in.resolution_scale > 0;
  const double e = out.from_option ? in.resolution_scale : fit;
  // The longer host side has to stay within the texture limit: 16384 / 1280 allows 12.8. An
  // unknown limit of 0 allows no enlargement beyond 1.
  const double upper = m != 0 ? std::max(1.0, m / std::max(gh, std::max(1.0, u) * gw)) : 1.0;
  // Keeps the smaller axis at 1 or more where the limit allows it. With u = 0.75 the lowest s is
  // 1.3333, which makes x 1. A resolution option of 0.5 is therefore raised.
  const double lower = std::min(upper, 1.0 / std::min(1.0, u));
  const double s = e > upper ? upper : std::max(e, lower);
  out.x = static_cast<float>(s * u);
  out.y = static_cast<float>(s);
  out.camera_widening = static_cast<double>(out.x) / static_cast<double>(out.y);
  const std::string filling =
      out.filling
          ? fmt::format(", filling it: the game's cameras widened by {:.4f}", out.camera_widening)
          : std::string();
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] render scale {:.4f} x {:.4f} ({}{}): the game's {}x{} "
               "rendered at {}x{}, for a {}x{} output",
               out.x, out.y,
               out.from_option ? "dudovu_z_orovorad_resolution_scale" : "from the output", filling,
               gw, gh, std::max(1.0, std::floor(out.x * gw + 0.5)),
               std::max(1.0, std::floor(out.y * gh + 0.5)), in.output_width, in.output_height);

  const double cap = m != 0 ? m / 2048.0 : 1.0;
  const double shadow = std::min(cap, in.shadow_scale);
  // A separate shadow scale counts only when it exceeds both render scales; otherwise out.shadow
  // is not set here.
  out.shadows_scaled = shadow > std::max(out.x, out.y);
  if (out.shadows_scaled) {
    out.shadow = static_cast<float>(shadow);
    const double side = std::max(1.0, std::floor(1024.0 * shadow + 0.5));
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] shadow maps at scale {:.4f} (dudovu_z_orovorad_shadow_scale; "
                 "the render scale is {:.4f} x {:.4f}): a 1024x1024 map is {}x{} on the host",
                 shadow, out.x, out.y, side, side);
  }
  return out;
}

}  // namespace renderer
}  // namespace dudovu_z_orovorad
