/*
 * Hands unhandled exceptions to one registered callback and writes minidumps through a dbghelp.dll
 * loaded at run time. The filter packs the exception's code, address and raw pointers into a
 * CrashReport; passing that report on to DumpWriter::Write lets the dump carry the exception's
 * context. A DumpWriter comes only from Load, which gives none unless both the library and its
 * entry point are found, so Write calls the function pointer without a check.
 */
#include "platform/os/crash_dump.h"

#include <windows.h>

#include <dbghelp.h>

#include <atomic>

namespace larkmoor::os {
namespace {

std::atomic<CrashCallback> g_callback{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
bool g_installed = false;

// Windows calls this on the thread that raised the exception. Once the callback returns, the
// filter that was in place before decides the outcome; without one, the search goes on to the
// system's default handling.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
  CrashReport report;
  if (pointers && pointers->ExceptionRecord) {
    report.code = pointers->ExceptionRecord->ExceptionCode;
    report.address = reinterpret_cast<std::uintptr_t>(pointers->ExceptionRecord->ExceptionAddress);
  }
  report.context = pointers;
  if (CrashCallback callback = g_callback.load()) callback(report);
  if (g_previous) return g_previous(pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// MiniDumpWithHandleData | MiniDumpWithUnloadedModules | MiniDumpWithIndirectlyReferencedMemory
// | MiniDumpWithProcessThreadData | MiniDumpWithThreadInfo.
constexpr DWORD kDumpType = 0x1164;

}  // namespace

struct DumpWriter::State {
  HMODULE library = nullptr;
  MiniDumpWriteDumpFunction write = nullptr;
  std::filesystem::path folder;
  // Also runs when Load gives up after loading the library but not finding the function, so that
  // path needs no cleanup of its own.
  ~State() {
    if (library) FreeLibrary(library);
  }
};

void InstallCrashHandler(CrashCallback callback) {
  g_callback.store(callback);
  // A later call swaps the callback alone. Setting the filter again would return CrashFilter as
  // the previous one, and CrashFilter would then call itself without end.
  if (g_installed) return;
  g_installed = true;
  g_previous = SetUnhandledExceptionFilter(CrashFilter);
}

std::unique_ptr<DumpWriter> DumpWriter::Load(const std::filesystem::path& folder) {
  auto state = std::make_unique<State>();
  state->library = LoadLibraryW(L"dbghelp.dll");
  if (!state->library) return nullptr;
  state->write = reinterpret_cast<MiniDumpWriteDumpFunction>(
      reinterpret_cast<void*>(GetProcAddress(state->library, "MiniDumpWriteDump")));
  if (!state->write) return nullptr;
  state->folder = folder;
  return std::unique_ptr<DumpWriter>(new DumpWriter(std::move(state)));
}

DumpWriter::DumpWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
DumpWriter::~DumpWriter() = default;

bool DumpWriter::Write(std::string_view file_name, std::string_view, int,
                       const CrashReport* crash) const {
  // File names here are ASCII ("launcher_001_crash.dmp"), so widening them byte by byte is
  // exact and needs no allocation beyond the path.
  std::wstring name(file_name.begin(), file_name.end());
  const std::filesystem::path path = state_->folder / name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  if (crash && crash->context) {
    // The id is taken from the running thread, so a call with a crash report belongs on the thread
    // that crashed, as it is inside the callback. Without a context a null pointer is passed below
    // and the dump describes the process with no exception.
    exception.ThreadId = GetCurrentThreadId();
    exception.ExceptionPointers =
        static_cast<EXCEPTION_POINTERS*>(const_cast<void*>(crash->context));
    exception.ClientPointers = FALSE;
  }
  const BOOL ok = state_->write(GetCurrentProcess(), GetCurrentProcessId(), file,
                                static_cast<MINIDUMP_TYPE>(kDumpType),
                                crash && crash->context ? &exception : nullptr, nullptr, nullptr);
  CloseHandle(file);
  return ok != FALSE;
}

}  // namespace larkmoor::os
