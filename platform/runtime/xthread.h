#pragma once
// Guest threads in place of the SDK runtime's rex::system::XThread: each runs generated code on
// a host thread of its own, with its own register context, guest stack and thread block.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime/ppc_context.h"
#include "platform/runtime/xobject.h"

namespace rex::system {

// Thrown on a guest thread to unwind it when the thread exits or the title is terminated; the
// thread's host entry catches it.
struct GuestThreadExit {
  uint32_t exit_code;
};

class XThread final : public XObject {
 public:
  static constexpr uint32_t kCreateSuspended = 0x1;
  static constexpr uint32_t kDefaultStackSize = 256 * 1024;

  struct CreationParams {
    uint32_t stack_size = kDefaultStackSize;
    uint32_t start_address = 0;  // a guest function
    uint32_t start_context = 0;  // its r3
    // Optional guest start-up routine, called instead with r3 = start_address and
    // r4 = start_context (the console's XAPI thread start-up).
    uint32_t xapi_startup = 0;
    uint32_t creation_flags = 0;  // kCreateSuspended
    std::string name;
  };

  // Creates the thread (its host thread waits while suspended). Null when guest memory for
  // the stack and thread block is exhausted or the host thread cannot start.
  static object_ref<XThread> Create(KernelState* kernel_state, const CreationParams& params);
  ~XThread() override;

  const char* type_name() const override { return "XThread"; }
  thread::WaitHandle* GetWaitHandle() override { return &exited_; }

  // Lowers the suspend count; the thread runs when it reaches 0. X_STATUS_SUCCESS.
  uint32_t Resume(uint32_t* out_previous_suspend_count = nullptr);
  uint32_t Suspend(uint32_t* out_previous_suspend_count = nullptr);

  uint32_t thread_id() const { return thread_id_; }
  uint32_t thread_block() const { return thread_block_; }  // r13
  uint32_t stack_base() const { return stack_base_; }      // lowest address
  uint32_t stack_limit() const { return stack_base_ + stack_size_; }
  PPCContext& context() { return *context_; }
  bool has_exited() const { return exited_.is_signalled(); }
  uint32_t exit_code() const { return exit_code_.load(std::memory_order_acquire); }
  const std::string& name() const { return name_; }

  // Wakes a suspended thread so that it sees the title's termination and ends unrun.
  void NotifyTermination();

  // The guest thread the caller runs on; null on host threads.
  static XThread* GetCurrentThread();
  // Ends the calling guest thread (unwinds to its entry). Never returns.
  [[noreturn]] static void Exit(uint32_t exit_code);

 private:
  XThread(KernelState* kernel_state, const CreationParams& params);
  void Run();

  CreationParams params_;
  std::string name_;
  uint32_t thread_id_ = 0;
  uint32_t stack_base_ = 0;
  uint32_t stack_size_ = 0;
  uint32_t thread_block_ = 0;
  std::unique_ptr<PPCContext> context_;
  std::mutex suspend_mutex_;
  std::condition_variable suspend_cv_;
  uint32_t suspend_count_ = 0;
  std::atomic<uint32_t> exit_code_{0};
  thread::Event exited_{true, false};
  std::thread host_thread_;
};

}  // namespace rex::system
