/*
 * Starts a program with CreateProcessW and lets the caller resume, await or end it through the
 * process and thread handles kept in State. Start builds the command line and the environment
 * block, opens the standard handles, creates the process and, for a tied child, puts it in a
 * process-wide job before its first instruction. When a step fails it returns null, and the
 * message and system code go to the caller's optional outputs. Resume serves a child whose caller
 * asked for suspension; Wait and Terminate work on the process handle.
 */
#include "platform/os/child_process.h"

#include <windows.h>

#include <cwctype>
#include <map>
#include <mutex>

#include "platform/os/environment.h"

namespace larkmoor::os {

// Owns both handles; ChildProcess's destructor closes them, which does not end the process.
// `suspended` records only a suspension the caller asked for, not the brief one Start uses for a
// tied child.
struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD id = 0;
  bool suspended = false;
};

namespace {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so the count includes no
  // terminator; a length of zero would make the conversion fail, hence the early return above.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// Reads GetLastError itself, so it must run before another system call can overwrite the code.
std::string Reason(const std::string& what) {
  return what + " (error " + std::to_string(GetLastError()) + ")";
}

// Closes a handle when it goes out of scope.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE; stored as null, it fails the callers'
  // test of `value` and is not closed by the destructor.
  explicit Handle(HANDLE handle) : value(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value) CloseHandle(value);
  }
};

// Environment variable names compare without case on Windows.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  }
};

// This process's environment with the options' variables set or (empty value) removed, as the
// sorted, doubly terminated block CreateProcessW takes.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // Names differing only in case share one entry, so an override of "path" replaces the value of
  // an inherited "Path" and keeps that spelling. The map's order also gives the block its sorting.
  std::map<std::wstring, std::wstring, NoCase> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      // Names may start with '=' (the per-drive folders "=C:=C:\..."): split after it.
      const std::size_t equals = text.find(L'=', 1);
      if (equals == std::wstring::npos) continue;
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      variables.erase(Wide(name));
    } else {
      variables[Wide(name)] = Wide(value);
    }
  }
  std::wstring result;
  for (const auto& [name, value] : variables) {
    result += name;
    result += L'=';
    result += value;
    result += L'\0';
  }
  // Each entry brought its own null; this extra one ends the block.
  result += L'\0';
  return result;
}

// The job every tied child joins: it lives as long as this process and, closed by the system at
// its end, kills what it holds.
HANDLE LauncherJob() {
  // Made once, on the first tied start, and a failure is kept too: later tied starts then fail as
  // well. A working handle is not closed here, since closing it would kill the children in the
  // job.
  static const HANDLE job = [] {
    HANDLE handle = CreateJobObjectW(nullptr, nullptr);
    if (handle) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        CloseHandle(handle);
        handle = nullptr;
      }
    }
    return handle;
  }();
  return job;
}

HANDLE OpenInheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, which it must be to stand in the child's handle list.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  if (state_->thread) CloseHandle(state_->thread);
  if (state_->process) CloseHandle(state_->process);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::filesystem::path& program,
                                                  std::span<const std::string> arguments,
                                                  const ChildProcessOptions& options,
                                                  std::string* error, std::uint32_t* error_code) {
  if (error_code) *error_code = 0;
  const auto fail_code = [&] {
    if (error_code) *error_code = GetLastError();
  };
  std::wstring command_line = Wide(QuoteWindowsArgument(Narrow(program)));
  for (const std::string& argument : arguments) {
    command_line += L' ';
    command_line += Wide(QuoteWindowsArgument(argument));
  }
  // The environment is copied under the lock its changes take, so no child starts with a
  // value that is set only for a moment.
  std::wstring environment = [&] {
    const std::lock_guard<std::mutex> lock(EnvironmentLock());
    return EnvironmentBlock(options.environment);
  }();

  Handle input(OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  // CREATE_ALWAYS empties an output file that already exists.
  Handle output(options.output_file.empty()
                    ? OpenInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING)
                    : OpenInheritable(options.output_file, GENERIC_WRITE, CREATE_ALWAYS));
  if (!input.value || !output.value) {
    fail_code();
    if (error) {
      *error = Reason("cannot open " + (options.output_file.empty() || output.value
                                            ? std::string("NUL")
                                            : Narrow(options.output_file)));
    }
    return nullptr;
  }

  // Only the two standard handles are inherited, whatever else this process holds.
  HANDLE inherited[] = {input.value, output.value};
  SIZE_T size = 0;
  // This call is expected to fail: it only reports in `size` the bytes a list of one attribute
  // needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  // The list keeps a pointer to `inherited` rather than a copy, so the array must outlive the
  // process creation.
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    fail_code();
    if (error) *error = Reason("cannot prepare the handle list");
    return nullptr;
  }
  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT; otherwise
  // the attribute list would not be accepted.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.value;
  startup.StartupInfo.hStdOutput = output.value;
  // Errors share the output's handle, and so its file position: both streams land in one file in
  // the order written.
  startup.StartupInfo.hStdError = output.value;
  startup.lpAttributeList = attributes;

  // A tied child starts suspended so that it is in the job before it runs any code.
  const bool start_suspended = options.suspended || options.tied_to_launcher;
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (start_suspended ? CREATE_SUSPENDED : 0);
  const std::wstring folder = options.working_folder.wstring();
  // Tying wins when both options are set.
  const bool outside_job = options.outside_job && !options.tied_to_launcher;
  if (outside_job) AllowSetForegroundWindow(ASFW_ANY);
  PROCESS_INFORMATION info{};
  const auto create = [&](DWORD extra_flags) {
    // Handle inheritance must be TRUE for the handle list to apply. The command line is passed as
    // a writable buffer because CreateProcessW may modify it.
    return CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          flags | extra_flags, environment.data(),
                          folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
  };
  // A job that does not allow breaking away refuses the flag: then the child stays in it.
  BOOL created = create(outside_job ? CREATE_BREAKAWAY_FROM_JOB : 0);
  if (!created && outside_job) created = create(0);
  if (!created) fail_code();
  // The message is built before the attribute list is deleted, while the last error still belongs
  // to CreateProcessW.
  const std::string failure = created ? std::string() : Reason("cannot run " + Narrow(program));
  DeleteProcThreadAttributeList(attributes);
  if (!created) {
    if (error) *error = failure;
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->process = info.hProcess;
  state->thread = info.hThread;
  state->id = info.dwProcessId;
  // Taken from the option alone: a tied child that was not asked to be suspended is resumed below,
  // and a later Resume returns false for it.
  state->suspended = options.suspended;
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
  if (options.tied_to_launcher) {
    HANDLE job = LauncherJob();
    // On failure the child is still suspended and has run nothing, so it is ended instead of being
    // left stopped for good; `child` closes both handles on return.
    if (!job || !AssignProcessToJobObject(job, info.hProcess)) {
      fail_code();
      if (error) *error = Reason("cannot tie the child to this process");
      TerminateProcess(info.hProcess, 1);
      return nullptr;
    }
    if (!options.suspended) ResumeThread(info.hThread);
  }
  return child;
}

bool ChildProcess::Resume() {
  if (!state_->suspended) return false;
  // Cleared before the attempt, so a second call returns false even if this one fails.
  // ResumeThread gives the previous suspend count, or -1 on failure.
  state_->suspended = false;
  return ResumeThread(state_->thread) != static_cast<DWORD>(-1);
}

bool ChildProcess::Wait(std::optional<std::chrono::milliseconds> timeout,
                        std::uint32_t* exit_code) {
  DWORD wait = INFINITE;
  if (timeout) {
    const auto count = timeout->count();
    // INFINITE is the largest DWORD, so longer timeouts are capped one below it to stay finite:
    // 5,000,000,000 ms becomes 4,294,967,294. Zero or negative only polls.
    wait = count <= 0                                  ? 0
           : count >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                       : static_cast<DWORD>(count);
  }
  // A timeout and a failed wait both give false, and `exit_code` is then left untouched.
  if (WaitForSingleObject(state_->process, wait) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(state_->process, &code)) return false;
  if (exit_code) *exit_code = code;
  return true;
}

bool ChildProcess::Terminate(std::uint32_t exit_code) {
  // TerminateProcess fails on a process that has already ended, so that case is polled first and
  // counts as success; the process keeps its own exit code.
  if (WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return true;
  return TerminateProcess(state_->process, exit_code) != 0;
}

std::uint32_t ChildProcess::id() const { return state_->id; }

// The handle is lent, not given: it is closed when this object is destroyed, so the caller must
// not close it or use it afterwards.
void* ChildProcess::native_handle() const { return state_->process; }

}  // namespace larkmoor::os
