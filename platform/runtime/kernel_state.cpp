#include "platform/runtime/kernel_state.h"

#include "platform/runtime/achievements.h"
#include "platform/runtime/content.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/xthread.h"

namespace rex::system {
namespace {

std::atomic<KernelState*> g_kernel_state{nullptr};

// How long a termination waits for the unlock writes the title queued; each write gives up on
// its own when another program holds the file, well before this.
constexpr std::chrono::seconds kUnlockWritesGrace{10};

}  // namespace

KernelState* kernel_state() { return g_kernel_state.load(std::memory_order_acquire); }

void set_kernel_state(KernelState* state) {
  g_kernel_state.store(state, std::memory_order_release);
}

KernelState::KernelState(Runtime* runtime, memory::Memory* memory,
                         std::filesystem::path user_data_root)
    : runtime_(runtime), memory_(memory), user_data_root_(std::move(user_data_root)) {
  achievement_manager_ = std::make_unique<AchievementManager>();
  content_manager_ = std::make_unique<xam::ContentManager>(this, user_data_root_);
}

KernelState::~KernelState() {
  if (running_thread_count() > 0) TerminateTitle();
  object_table_.Reset();
}

bool KernelState::TerminateTitle(std::chrono::milliseconds grace) {
  if (!terminating_.exchange(true)) {
    LogInfo(CoreLogCategory(), "[kernel] Terminating the title's threads");
  }
  {
    std::lock_guard lock(threads_mutex_);
    for (XThread* thread : running_threads_) thread->NotifyTermination();
  }
  const bool all = WaitForThreads(grace);
  if (!all) {
    LogWarn(CoreLogCategory(), "[kernel] {} guest threads still run after the termination",
            running_thread_count());
  }
  // The process may end right after this (closing the window ends it at once): the unlocks the
  // title queued are written first, and their overlapped blocks completed.
  if (!achievement_manager_->WaitForUnlockWrites(kUnlockWritesGrace)) {
    LogWarn(CoreLogCategory(), "[kernel] Achievement unlocks are still being written");
  }
  return all;
}

void KernelState::OnThreadStarted(XThread* thread) {
  std::lock_guard lock(threads_mutex_);
  running_threads_.insert(thread);
}

void KernelState::OnThreadExited(XThread* thread) {
  std::lock_guard lock(threads_mutex_);
  if (running_threads_.erase(thread)) ++exiting_threads_;
}

void KernelState::OnThreadReleased() {
  std::lock_guard lock(threads_mutex_);
  if (exiting_threads_ > 0) --exiting_threads_;
  threads_cv_.notify_all();
}

size_t KernelState::running_thread_count() const {
  std::lock_guard lock(threads_mutex_);
  return running_threads_.size() + exiting_threads_;
}

bool KernelState::WaitForThreads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(threads_mutex_);
  return threads_cv_.wait_for(lock, timeout,
                              [&] { return running_threads_.empty() && exiting_threads_ == 0; });
}

}  // namespace rex::system
