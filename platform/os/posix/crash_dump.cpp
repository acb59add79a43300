/*
 * Catches fatal signals and writes text dumps of the running process. The crash handler wraps the
 * signal's details in a report, hands it to the installed callback, then passes the signal on to
 * the earlier handler or the default action. A DumpWriter has to be loaded on the thread it later
 * treats as the UI thread; its Write puts a header, registers, threads, a backtrace and the memory
 * map into one file. For a dump without a crash, taken on another thread, Write asks the UI thread
 * for its frames by signal, and both sides share static buffers whose ownership an atomic state
 * passes back and forth.
 */
#include "platform/os/crash_dump.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/os/posix/fd_io.h"
#include "platform/os/signal_safe_text.h"

namespace larkmoor::os {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
// The signal that asks the UI thread for its backtrace while a dump is taken elsewhere. Its
// default action is to ignore it, so a stray one is harmless.
constexpr int kBacktraceSignal = SIGURG;

// What CrashReport::context points to. It lives on the crash handler's stack, so it is valid only
// while the callback runs.
struct SignalContext {
  const siginfo_t* info;
  const void* ucontext;
};

std::atomic<CrashCallback> g_callback{nullptr};
// Runs parallel to kCrashSignals: entry i is the action that was in place for signal i before the
// install.
struct sigaction g_previous[sizeof(kCrashSignals) / sizeof(kCrashSignals[0])];
bool g_installed = false;
// Lets the handler run when the normal stack is exhausted. An alternate stack belongs to the
// thread that registers it, here the one that calls InstallCrashHandler.
alignas(16) char g_alternate_stack[64 * 1024];

// The UI thread's answer to a backtrace request: 0 idle, 1 asked, 2 being written, 3 ready.
std::atomic<int> g_backtrace_state{0};
// These three are plain variables: the signal handler writes them in state 2, and the dump writer
// reads them only after it has seen state 3.
void* g_backtrace_frames[kMaxFrames];
int g_backtrace_count = 0;
std::uintptr_t g_backtrace_pc = 0;

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Returns 0 without a context or on other machines; WriteFramesFrom then finds no matching frame
// and writes them all.
std::uintptr_t ProgramCounter(const void* ucontext) {
  if (!ucontext) return 0;
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void CrashSignalHandler(int signal, siginfo_t* info, void* ucontext) {
  const SignalContext context{info, ucontext};
  CrashReport report;
  report.code = static_cast<std::uint32_t>(signal);
  report.address = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
  report.context = &context;
  if (CrashCallback callback = g_callback.load()) callback(report);

  // The callback has returned, so the signal goes on to whoever handled it before.
  for (size_t i = 0; i < sizeof(kCrashSignals) / sizeof(kCrashSignals[0]); ++i) {
    if (kCrashSignals[i] != signal) continue;
    const struct sigaction& previous = g_previous[i];
    // SA_SIGINFO tells which member of the handler union is the valid one, so it is checked before
    // sa_handler is looked at.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
      previous.sa_sigaction(signal, info, ucontext);
      return;
    }
    // An earlier SIG_IGN is treated like SIG_DFL: both fall through to the default action below.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
      return;
    }
  }
  // The default action: delivered once this handler returns, since the signal is blocked now.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void BacktraceSignalHandler(int, siginfo_t*, void* ucontext) {
  int expected = 1;
  // Only a request still open (1) is taken up. A stray signal, or one that arrives after the
  // writer gave up and set 0, leaves the buffers alone.
  if (!g_backtrace_state.compare_exchange_strong(expected, 2)) return;
  // The signal can land between a failed call and its errno check in the interrupted code, so
  // errno is put back at the end.
  const int saved_errno = errno;
  g_backtrace_count = backtrace(g_backtrace_frames, kMaxFrames);
  // The interrupted instruction, by which the writer later skips this handler's own frames.
  g_backtrace_pc = ProgramCounter(ucontext);
  // Published last, so that whoever sees 3 also sees the complete frames, count and program
  // counter.
  g_backtrace_state.store(3);
  errno = saved_errno;
}

// Takes less than 1000 ms, since tv_nsec must stay below one second: 1 ms becomes 1000000 ns. When
// interrupted, nanosleep leaves the remaining time in t and the loop sleeps just that.
void SleepMilliseconds(long ms) {
  timespec t{0, ms * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Writes to a descriptor it does not own and remembers whether any write failed.
class DumpText {
 public:
  explicit DumpText(int fd) : fd_(fd) {}
  template <typename F>
  DumpText& Line(F&& fill) {
    SignalSafeText<512> line;
    fill(line);
    line.Add('\n');
    // The write stands before ok_, so later lines are still tried after a failure while the result
    // stays false.
    ok_ = posix::WriteAll(fd_, line.view()) && ok_;
    return *this;
  }
  DumpText& Raw(std::string_view text) {
    ok_ = posix::WriteAll(fd_, text) && ok_;
    return *this;
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool ok_ = true;
};

void WriteFrames(DumpText& out, void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
    out.Line([&](auto& line) {
      line.Add('#').AddDecimal(static_cast<unsigned>(i)).Add(' ').AddAddress(pc).Add(' ');
      Dl_info where = {};
      if (dladdr(frames[i], &where) && where.dli_fname) {
        // The offset from the module's load base stays meaningful when the module is loaded
        // elsewhere next time: pc 0x7f0000001234 with base 0x7f0000000000 gives 0x1234.
        line.Add(where.dli_fname)
            .Add("+")
            .AddAddress(pc - reinterpret_cast<std::uintptr_t>(where.dli_fbase));
        if (where.dli_sname) line.Add(' ').Add(where.dli_sname);
      } else {
        line.Add('?');
      }
    });
  }
}

// The frames from the one at `pc` on: the handler's own frames and the signal trampoline come
// before it. All of them when `pc` is not among them.
void WriteFramesFrom(DumpText& out, void* const* frames, int count, std::uintptr_t pc) {
  // With 10 frames and pc at index 3, frames 3 to 9 are written, numbered anew from 0; without a
  // match first stays 0.
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
      first = i;
      break;
    }
  }
  WriteFrames(out, frames + first, count - first);
}

void WriteRegisters(DumpText& out, const void* ucontext) {
  if (!ucontext) return;
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  out.Raw("registers:\n");
#if defined(__x86_64__)
  static constexpr struct {
    const char* name;
    int index;
  } kRegisters[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
                    {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
                    {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
                    {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
                    {"rip", REG_RIP}, {"eflags", REG_EFL}};
  for (const auto& r : kRegisters) {
    out.Line([&](auto& line) {
      line.Add("  ").Add(r.name).Add(' ').AddAddress(
          static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[r.index]));
    });
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    out.Line([&](auto& line) {
      line.Add("  x").AddDecimal(static_cast<unsigned>(i)).Add(' ').AddAddress(
          uc->uc_mcontext.regs[i]);
    });
  }
  out.Line([&](auto& line) { line.Add("  sp ").AddAddress(uc->uc_mcontext.sp); });
  out.Line([&](auto& line) { line.Add("  pc ").AddAddress(uc->uc_mcontext.pc); });
#else
  (void)uc;
  out.Raw("  not available on this machine\n");
#endif
}

// Copies a small /proc file (a thread's name) without its final line feed.
void AddFileText(SignalSafeText<512>& line, const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Longer contents are cut at 64 bytes by the single read.
  char buffer[64];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  close(fd);
  if (n <= 0) return;
  std::string_view text(buffer, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  line.Add(text);
}

// Lists the threads by reading the directory with the raw system call, since opendir would
// allocate memory, which a crashed process may no longer be able to do.
void WriteThreads(DumpText& out) {
  out.Raw("threads:\n");
  const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // The kernel packs records of varying length into this buffer; the alignment suits the dirent64
  // fields read in place.
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      // Advanced before the name is checked, so a skipped entry cannot stall the loop.
      offset += entry->d_reclen;
      // Thread entries are named by number; this skips "." and "..".
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      out.Line([&](auto& line) {
        line.Add("  ").Add(entry->d_name).Add(' ');
        SignalSafeText<96> comm;
        comm.Add("/proc/self/task/").Add(entry->d_name).Add("/comm");
        AddFileText(line, comm.c_str());
      });
    }
  }
  close(dir);
}

// Copies in chunks until read returns 0, as files in /proc do not tell their size beforehand. A
// file that cannot be opened adds nothing.
void CopyFile(DumpText& out, const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.Raw(std::string_view(buffer, static_cast<size_t>(n)));
  }
  close(fd);
}

}  // namespace

struct DumpWriter::State {
  // Kept as a string from Load on, so Write has no path to convert during a crash.
  std::string folder;
  // The same thread in two forms: the pthread_t is what pthread_kill takes, the kernel id is what
  // Write compares with its own and prints.
  pthread_t ui_thread;
  pid_t ui_thread_id;
  // Only one dump is written at a time; a second writer (a crash during a watchdog dump) does
  // not ask the UI thread again.
  mutable std::atomic<bool> asking{false};
};

void InstallCrashHandler(CrashCallback callback) {
  // Stored before the handlers are installed, so a crash right after finds it.
  g_callback.store(callback);
  // A later call only swaps the callback. Installing again would record CrashSignalHandler as its
  // own predecessor, and it would then call itself without end.
  if (g_installed) return;
  g_installed = true;
  stack_t stack = {};
  stack.ss_sp = g_alternate_stack;
  stack.ss_size = sizeof(g_alternate_stack);
  sigaltstack(&stack, nullptr);
  struct sigaction action = {};
  action.sa_sigaction = CrashSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof(kCrashSignals) / sizeof(kCrashSignals[0]); ++i) {
    sigaction(kCrashSignals[i], &action, &g_previous[i]);
  }
}

std::unique_ptr<DumpWriter> DumpWriter::Load(const std::filesystem::path& folder) {
  // The first backtrace loads the unwinder; doing it now keeps the loading out of a crash.
  void* frames[4];
  backtrace(frames, 4);
  auto state = std::make_unique<State>();
  state->folder = folder.string();
  // The calling thread becomes the one that backtrace requests are sent to.
  state->ui_thread = pthread_self();
  state->ui_thread_id = static_cast<pid_t>(syscall(SYS_gettid));
  struct sigaction action = {};
  action.sa_sigaction = BacktraceSignalHandler;
  // SA_RESTART lets restartable system calls of the UI thread carry on after a backtrace request
  // instead of failing with EINTR.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(kBacktraceSignal, &action, nullptr);
  return std::unique_ptr<DumpWriter>(new DumpWriter(std::move(state)));
}

DumpWriter::DumpWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
DumpWriter::~DumpWriter() = default;

// Replaces an existing file of that name. Returns false when the file cannot be opened or any
// write to it failed; a missing backtrace answer alone does not count as failure.
bool DumpWriter::Write(std::string_view file_name, std::string_view kind, int run,
                       const CrashReport* crash) const {
  SignalSafeText<4096> path;
  path.Add(state_->folder).Add('/').Add(file_name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  DumpText out(fd);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));

  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // 12 s and 345678901 ns become 12345 ms.
  const CivilTime time =
      CivilFromMilliseconds(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  out.Raw("Larkmoor Launcher dump 1\n");
  out.Line([&](auto& line) { line.Add("kind: ").Add(kind); });
  out.Line([&](auto& line) { line.Add("run: ").AddSigned(run); });
  out.Line([&](auto& line) { line.Add("pid: ").AddDecimal(static_cast<unsigned>(getpid())); });
  out.Line([&](auto& line) {
    line.Add("time: ");
    AddCivilTime(line, time, false);
    line.Add(" UTC");
  });
  out.Line([&](auto& line) { line.Add("thread: ").AddDecimal(static_cast<unsigned>(self)); });

  const SignalContext* context =
      crash ? static_cast<const SignalContext*>(crash->context) : nullptr;
  if (crash) {
    const int signal = static_cast<int>(crash->code);
    out.Line([&](auto& line) {
      line.Add("signal: ").AddDecimal(crash->code).Add(" (").Add(SignalName(signal)).Add(')');
    });
    out.Line([&](auto& line) {
      line.Add("code: ").AddSigned(context && context->info ? context->info->si_code : 0);
    });
    out.Line([&](auto& line) { line.Add("fault address: ").AddAddress(crash->address); });
    WriteRegisters(out, context ? context->ucontext : nullptr);
  }
  WriteThreads(out);

  void* frames[kMaxFrames];
  if (crash) {
    out.Line([&](auto& line) {
      line.Add("backtrace of the crashing thread (").AddDecimal(static_cast<unsigned>(self)).Add(
          "):");
    });
    const int count = backtrace(frames, kMaxFrames);
    // The handler runs on the crashed thread, so its own backtrace reaches the faulting frame; the
    // frames above that one are cut off.
    WriteFramesFrom(out, frames, count, ProgramCounter(context ? context->ucontext : nullptr));
  } else if (self == state_->ui_thread_id) {
    out.Raw("backtrace of the UI thread (this thread):\n");
    WriteFrames(out, frames, backtrace(frames, kMaxFrames));
  } else {
    out.Line([&](auto& line) {
      line.Add("backtrace of the UI thread (")
          .AddDecimal(static_cast<unsigned>(state_->ui_thread_id))
          .Add("):");
    });
    bool answered = false;
    // The writer that finds false here owns the request and the shared buffers until it stores
    // false again.
    if (!state_->asking.exchange(true)) {
      // Set before the signal is sent, since the handler ignores a signal that finds no open
      // request.
      g_backtrace_state.store(1);
      if (pthread_kill(state_->ui_thread, kBacktraceSignal) == 0) {
        // Up to 1000 naps of 1 ms, about one second.
        for (int waited = 0; waited < 1000 && g_backtrace_state.load() != 3; ++waited) {
          SleepMilliseconds(1);
        }
        int asked = 1;
        // Withdraws the request if it is still unanswered. The exchange fails when the handler has
        // already moved on to 2 or 3, and the buffers must then not be given up before it is done.
        if (!g_backtrace_state.compare_exchange_strong(asked, 0)) {
          // Answered, or being written right now: that takes no time.
          while (g_backtrace_state.load() != 3) SleepMilliseconds(1);
          answered = true;
        }
      } else {
        g_backtrace_state.store(0);
      }
      if (answered) {
        WriteFramesFrom(out, g_backtrace_frames, g_backtrace_count, g_backtrace_pc);
        // Back to idle before asking is released; the other way round, this 0 could wipe out the
        // next writer's request.
        g_backtrace_state.store(0);
      }
      state_->asking.store(false);
    }
    if (!answered) out.Raw("  the UI thread did not answer within 1 s\n");
  }

  // The mappings let the raw addresses above be matched to modules afterwards.
  out.Raw("maps:\n");
  CopyFile(out, "/proc/self/maps");
  const bool ok = out.ok();
  close(fd);
  return ok;
}

}  // namespace larkmoor::os
