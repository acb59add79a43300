#include "platform/os/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/environment.h"
#include "platform/os/posix/fd_io.h"

extern char** environ;

namespace larkmoor::os {

struct ChildProcess::State {
  pid_t pid = -1;
  bool tied = false;
  int gate = -1;    // write end of the suspension gate; -1 once resumed or never suspended
  int status = -1;  // read end of the exec-status pipe, kept while the child is suspended
  bool ended = false;
  std::uint32_t exit_code = 0;
  pid_t guard = -1;  // the process that ends a tied child's group when the launcher ends
};

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int Release() { return std::exchange(fd, -1); }
};

bool MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

std::string Reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// What the child reports through the status pipe when it cannot reach its program.
struct ChildFailure {
  int stage;
  int error;
};
constexpr const char* kStages[] = {"cannot enter the working folder", "cannot set up the child",
                                   "cannot run the program"};

// Reads the status pipe until the child's execve closes it (empty: it started) or it reports
// a failure.
bool ReadStartStatus(int fd, std::string* error, std::uint32_t* error_code = nullptr) {
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(fd, &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return true;
  if (error_code) {
    *error_code =
        n == static_cast<ssize_t>(sizeof failure) ? static_cast<std::uint32_t>(failure.error) : 0u;
  }
  if (error) {
    *error = n == static_cast<ssize_t>(sizeof failure) && failure.stage >= 0 && failure.stage < 3
                 ? Reason(kStages[failure.stage], failure.error)
                 : "the child ended before starting its program";
  }
  return false;
}

// This process's environment with the options' variables set or (empty value) removed, as
// "NAME=VALUE" strings.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      variables.erase(name);
    } else {
      variables[name] = value;
    }
  }
  std::vector<std::string> result;
  result.reserve(variables.size());
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

[[noreturn]] void FailInChild(int status_fd, int stage) {
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] ssize_t ignored = ::write(status_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Marks every descriptor from 3 up close-on-exec, so the program inherits only 0, 1 and 2.
// Only async-signal-safe calls: this runs between fork and execve.
void CloseInheritedDescriptors() {
#if defined(SYS_close_range)
  constexpr unsigned kCloseRangeCloexec = 1u << 2;
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// The group a guard ends; set in the guard process only.
volatile pid_t g_guarded_group = 0;

void EndGuardedGroup(int) {
  ::kill(-g_guarded_group, SIGKILL);
  ::_exit(0);
}

// A tied child's death signal ends the child itself, not what it started in turn. A guard, a
// fork of the launcher that runs no program and only makes async-signal-safe calls, gets a
// death signal of its own and then ends the child's whole process group; it leaves by itself
// once the group is empty.
pid_t StartGroupGuard(pid_t group, pid_t launcher) {
  const pid_t guard = ::fork();
  if (guard != 0) return guard;
  g_guarded_group = group;
#if defined(SYS_close_range)
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
  {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  struct sigaction action {};
  action.sa_handler = EndGuardedGroup;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t only_term;
  sigemptyset(&only_term);
  sigaddset(&only_term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &only_term, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != launcher) EndGuardedGroup(0);
  for (;;) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) ::_exit(0);
    ::sleep(1);
  }
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  // A suspended child that was never resumed reads the end of its gate and exits unstarted.
  if (state_->gate >= 0) ::close(state_->gate);
  if (state_->status >= 0) ::close(state_->status);
  if (state_->guard > 0) {
    // Once the child's group is empty its guard has nothing left to do; otherwise it stays and
    // is reaped by the system after the launcher.
    if (state_->ended && ::kill(-state_->pid, 0) != 0 && errno == ESRCH) {
      ::kill(state_->guard, SIGKILL);
      ::waitpid(state_->guard, nullptr, 0);
    } else {
      ::waitpid(state_->guard, nullptr, WNOHANG);
    }
  }
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::filesystem::path& program,
                                                  std::span<const std::string> arguments,
                                                  const ChildProcessOptions& options,
                                                  std::string* error, std::uint32_t* error_code) {
  if (error_code) *error_code = 0;
  const auto fail_code = [&](int code) {
    if (error_code) *error_code = static_cast<std::uint32_t>(code);
  };
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argument_strings;
  argument_strings.reserve(arguments.size() + 1);
  argument_strings.push_back(program.string());
  argument_strings.insert(argument_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argument_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The environment is copied under the lock its changes take, so no child starts with a
  // value that is set only for a moment.
  std::vector<std::string> environment = [&] {
    const std::lock_guard<std::mutex> lock(EnvironmentLock());
    return ChildEnvironment(options.environment);
  }();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string folder = options.working_folder.string();

  if (options.suspended && ::access(program.c_str(), X_OK) != 0) {
    fail_code(errno);
    if (error) *error = Reason(("cannot run " + program.string()).c_str(), errno);
    return nullptr;
  }
  Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd output(options.output_file.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                        : ::open(options.output_file.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (input.fd < 0 || output.fd < 0) {
    fail_code(errno);
    if (error) {
      *error = Reason(("cannot open " + (output.fd < 0 && !options.output_file.empty()
                                             ? options.output_file.string()
                                             : std::string("/dev/null")))
                          .c_str(),
                      errno);
    }
    return nullptr;
  }
  Fd status_read, status_write, gate_read, gate_write;
  if (!MakePipe(status_read, status_write) ||
      (options.suspended && !MakePipe(gate_read, gate_write))) {
    fail_code(errno);
    if (error) *error = Reason("cannot make a pipe", errno);
    return nullptr;
  }

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    fail_code(errno);
    if (error) *error = Reason("cannot fork", errno);
    return nullptr;
  }
  if (pid == 0) {
    const int status_fd = status_write.fd;
    if (options.tied_to_launcher) {
      if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        FailInChild(status_fd, 1);
      }
      // The launcher may have ended before the death signal was armed.
      if (::getppid() != parent) ::_exit(127);
    } else if (options.outside_job) {
      if (::setsid() < 0) FailInChild(status_fd, 1);
    }
    // The launcher's blocked signals and ignored SIGPIPE are not the program's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(input.fd, 0) < 0 || ::dup2(output.fd, 1) < 0 || ::dup2(output.fd, 2) < 0) {
      FailInChild(status_fd, 1);
    }
    CloseInheritedDescriptors();
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) FailInChild(status_fd, 0);
    if (gate_read.fd >= 0) {
      char go = 0;
      ssize_t n;
      do {
        n = ::read(gate_read.fd, &go, 1);
      } while (n < 0 && errno == EINTR);
      if (n != 1) ::_exit(127);  // the launcher let go of a suspended child
    }
    ::execve(argv[0], argv.data(), envp.data());
    FailInChild(status_fd, 2);
  }

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->tied = options.tied_to_launcher;
  if (state->tied) {
    ::setpgid(pid, pid);  // also from here, so a Terminate right away finds it
    state->guard = StartGroupGuard(pid, parent);
  }
  status_write.Reset();
  if (options.suspended) {
    state->gate = gate_write.Release();
    state->status = status_read.Release();
  } else if (!ReadStartStatus(status_read.fd, error, error_code)) {
    ::waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

bool ChildProcess::Resume() {
  if (state_->gate < 0) return false;
  const bool told = posix::WriteAll(state_->gate, "g");
  ::close(state_->gate);
  state_->gate = -1;
  std::string reason;
  const bool started = told && ReadStartStatus(state_->status, &reason);
  ::close(state_->status);
  state_->status = -1;
  return started;
}

bool ChildProcess::Wait(std::optional<std::chrono::milliseconds> timeout,
                        std::uint32_t* exit_code) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  auto pause = std::chrono::microseconds(200);
  while (!state_->ended) {
    int status = 0;
    const pid_t result = ::waitpid(state_->pid, &status, timeout ? WNOHANG : 0);
    if (result == state_->pid) {
      state_->ended = true;
      state_->exit_code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                          : WIFSIGNALED(status)
                              ? 128u + static_cast<std::uint32_t>(WTERMSIG(status))
                              : 0u;
      break;
    }
    if (result < 0 && errno != EINTR) return false;
    if (result == 0) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
  }
  if (exit_code) *exit_code = state_->exit_code;
  return true;
}

bool ChildProcess::Terminate(std::uint32_t) {
  if (state_->ended) return true;
  if (state_->tied && ::kill(-state_->pid, SIGKILL) == 0) return true;
  return ::kill(state_->pid, SIGKILL) == 0;
}

std::uint32_t ChildProcess::id() const { return static_cast<std::uint32_t>(state_->pid); }

void* ChildProcess::native_handle() const { return nullptr; }

}  // namespace larkmoor::os
