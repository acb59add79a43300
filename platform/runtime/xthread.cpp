/*
 * Runs each guest thread on a host thread of its own. Create allocates the guest stack and thread
 * block, fills the starting registers and launches Run, which waits out any suspension, calls the
 * guest function and publishes the exit code. Two references are in play: one goes to the caller
 * of Create, the other belongs to the host thread and is dropped at the end of Run. The kernel
 * state is told of start, exit and release, in that order.
 */
#include "platform/runtime/xthread.h"

#include <exception>

#include "platform/os/host_thread.h"
#include "platform/runtime/function_table.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"

namespace rex::system {
namespace {

// Set for the length of Run, so it is null on host threads that were not started by Create.
thread_local XThread* t_current_thread = nullptr;

constexpr uint32_t kThreadBlockSize = 0x1000;
constexpr uint32_t kThreadBlockKernelThread = 0x400;  // the kernel thread record in the block
constexpr uint32_t kThreadBlockTls = 0x800;           // thread-local storage slots
constexpr uint32_t kStackReserve = 0x100;             // back chain space above r1

}  // namespace

XThread::XThread(KernelState* kernel_state, const CreationParams& params)
    : XObject(kernel_state, XObjectType::kThread), params_(params), name_(params.name) {}

object_ref<XThread> XThread::Create(KernelState* kernel_state, const CreationParams& params) {
  if (!kernel_state || !kernel_state->memory()) return nullptr;
  memory::Memory& memory = *kernel_state->memory();
  object_ref<XThread> thread(new XThread(kernel_state, params));
  thread->thread_id_ = kernel_state->AllocateThreadId();
  if (thread->name_.empty()) thread->name_ = "XThread " + std::to_string(thread->thread_id_);
  // Rounds up to whole 4 KiB pages after replacing 0 with the default: 0x4001 becomes 0x5000,
  // while 0x4000 stays as it is.
  const uint32_t stack_size =
      ((params.stack_size ? params.stack_size : kDefaultStackSize) + 0xFFFu) & ~0xFFFu;
  thread->stack_base_ = memory.SystemHeapAlloc(stack_size, 0x1000);
  thread->stack_size_ = stack_size;
  thread->thread_block_ = memory.SystemHeapAlloc(kThreadBlockSize, 0x1000);
  // If just one allocation worked, dropping `thread` on return runs the destructor, which frees
  // that one.
  if (!thread->stack_base_ || !thread->thread_block_) {
    LogError(CoreLogCategory(), "[kernel] No guest memory for the stack of thread {}",
             thread->name_);
    return nullptr;
  }
  // The thread block (r13): the TLS pointer at 0, the kernel thread's address at 0x100.
  const uint32_t block = thread->thread_block_;
  memory.Store<uint32_t>(block + 0x000, block + kThreadBlockTls);
  memory.Store<uint32_t>(block + 0x100, block + kThreadBlockKernelThread);
  memory.Store<uint32_t>(block + kThreadBlockKernelThread + 0x14C, thread->thread_id_);

  auto context = std::make_unique<PPCContext>();
  // The stack grows down, so r1 starts near the top. A base of 0x70010000 with size 0x4000 gives
  // 0x70013F00.
  context->r1.u64 = thread->stack_base_ + stack_size - kStackReserve;
  context->r13.u64 = block;
  context->msr = 0x9030;
  thread->context_ = std::move(context);
  // Set before the host thread exists, so Run cannot slip past a requested suspension.
  thread->suspend_count_ = (params.creation_flags & kCreateSuspended) ? 1 : 0;

  // Must come before the launch, since a short thread could otherwise report its exit before its
  // start.
  kernel_state->OnThreadStarted(thread.get());
  // Taken here rather than in Run, because the caller could drop its reference before the new
  // thread gets going.
  thread->Retain();  // the host thread's own reference, dropped when it ends
  try {
    thread->host_thread_ = std::thread([raw = thread.get()] { raw->Run(); });
  } catch (const std::exception& error) {
    LogError(CoreLogCategory(), "[kernel] Thread {} could not start: {}", thread->name_,
             error.what());
    // Run will never execute, so its closing steps are done here: report the exit, drop the host
    // thread's reference and report the release.
    kernel_state->OnThreadExited(thread.get());
    thread->Release();
    kernel_state->OnThreadReleased();
    return nullptr;
  }
  return thread;
}

XThread::~XThread() {
  if (host_thread_.joinable()) {
    // The last reference may be dropped by the thread itself at the end of Run. A thread cannot
    // join itself, so it is detached; any other thread waits for it to finish.
    if (host_thread_.get_id() == std::this_thread::get_id()) {
      host_thread_.detach();
    } else {
      host_thread_.join();
    }
  }
  // Freed only after the join, or once Run is done with guest code, so no running guest code loses
  // its stack.
  if (memory::Memory* memory = kernel_state() ? kernel_state()->memory() : nullptr) {
    if (stack_base_) memory->SystemHeapFree(stack_base_);
    if (thread_block_) memory->SystemHeapFree(thread_block_);
  }
}

uint32_t XThread::Resume(uint32_t* out_previous_suspend_count) {
  std::lock_guard lock(suspend_mutex_);
  if (out_previous_suspend_count) *out_previous_suspend_count = suspend_count_;
  // Only the step from 1 to 0 wakes the thread: after two suspensions the first Resume leaves it
  // held. At 0 the call changes nothing.
  if (suspend_count_ > 0 && --suspend_count_ == 0) suspend_cv_.notify_all();
  return X_STATUS_SUCCESS;
}

uint32_t XThread::Suspend(uint32_t* out_previous_suspend_count) {
  std::lock_guard lock(suspend_mutex_);
  if (out_previous_suspend_count) *out_previous_suspend_count = suspend_count_;
  // Only a thread that has not started yet is held; a running one is not stopped mid-code.
  ++suspend_count_;
  return X_STATUS_SUCCESS;
}

void XThread::NotifyTermination() {
  // The kernel's terminating flag must be set before this call, or a held thread finds its
  // condition still false and sleeps again. Taking the mutex keeps the wake-up from falling
  // between that test and the sleep.
  std::lock_guard lock(suspend_mutex_);
  suspend_cv_.notify_all();
}

XThread* XThread::GetCurrentThread() { return t_current_thread; }

// Unwinds the guest call stack up to the handler in Run, so it must be called on a thread that is
// inside Run's guest call.
void XThread::Exit(uint32_t exit_code) { throw GuestThreadExit{exit_code}; }

void XThread::Run() {
  t_current_thread = this;
  larkmoor::os::SetCurrentThreadName(name_);
  KernelState* kernel = kernel_state();
  {
    std::unique_lock lock(suspend_mutex_);
    suspend_cv_.wait(lock, [&] { return suspend_count_ == 0 || kernel->is_terminating(); });
  }
  uint32_t exit_code = 0;
  // A thread released by termination skips its guest code and ends with exit code 0, but still
  // goes through the closing steps below.
  if (!kernel->is_terminating()) {
    PPCContext& ctx = *context_;
    uint8_t* base = kernel->memory()->virtual_membase();
    uint32_t entry = params_.start_address;
    // With a startup routine, that routine is entered first and receives the real start address in
    // r3 and its context in r4. Without one, the start address is entered directly with the
    // context in r3.
    if (params_.xapi_startup) {
      entry = params_.xapi_startup;
      ctx.r3.u64 = params_.start_address;
      ctx.r4.u64 = params_.start_context;
    } else {
      ctx.r3.u64 = params_.start_context;
    }
    ctx.lr = 0;
    runtime::FunctionTable* table = runtime::ActiveFunctionTable();
    PPCFunc* function = table ? table->Lookup(entry) : nullptr;
    if (!function) {
      LogError(CoreLogCategory(), "[kernel] Thread {} starts at {:08X}, which has no function",
               name_, entry);
      exit_code = X_STATUS_UNSUCCESSFUL;
    } else {
      try {
        function(ctx, base);
        // A guest function that returns normally leaves its result in r3, which becomes the exit
        // code.
        exit_code = ctx.r3.u32;
      } catch (const GuestThreadExit& exit) {
        exit_code = exit.exit_code;
      } catch (const std::exception& error) {
        LogError(CoreLogCategory(), "[kernel] Thread {} ended by an error: {}", name_,
                 error.what());
        exit_code = X_STATUS_UNSUCCESSFUL;
      }
    }
  }
  // Stored before exited_ is set, so a thread woken by that event can already read the final code.
  exit_code_.store(exit_code, std::memory_order_release);
  LogDebug(CoreLogCategory(), "[kernel] Thread {} exited with {:08X}", name_, exit_code);
  exited_.Set();
  t_current_thread = nullptr;
  kernel->OnThreadExited(this);
  // The last reference may be this one: the object is gone after it, the kernel is not (it
  // waits for OnThreadReleased).
  Release();
  // Uses the local `kernel` copy, since members of this object may no longer be read after
  // Release.
  kernel->OnThreadReleased();
}

}  // namespace rex::system
