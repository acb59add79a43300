#pragma once
// The guest kernel's state in place of the SDK runtime's rex::system::KernelState: the title
// id, the object table, the guest threads, the achievement and content managers, and the
// termination of the title.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/runtime/xobject.h"

namespace rex {
class Runtime;
}  // namespace rex

namespace rex::memory {
class Memory;
}  // namespace rex::memory

namespace rex::system {

class AchievementManager;
class XThread;
namespace xam {
class ContentManager;
}  // namespace xam

class KernelState {
 public:
  KernelState(Runtime* runtime, memory::Memory* memory, std::filesystem::path user_data_root);
  ~KernelState();
  KernelState(const KernelState&) = delete;
  KernelState& operator=(const KernelState&) = delete;

  Runtime* runtime() const { return runtime_; }
  memory::Memory* memory() const { return memory_; }
  util::ObjectTable* object_table() { return &object_table_; }
  AchievementManager* achievement_manager() { return achievement_manager_.get(); }
  xam::ContentManager* content_manager() { return content_manager_.get(); }
  const std::filesystem::path& user_data_root() const { return user_data_root_; }
  // The player profile's folder in use (the option profile_root); empty when there is none.
  void set_profile_root(std::filesystem::path profile_root) {
    profile_root_ = std::move(profile_root);
  }
  const std::filesystem::path& profile_root() const { return profile_root_; }
  // Where the title's saves, settings and unlocks go: the profile's folder when one is in use,
  // else the user data root.
  const std::filesystem::path& profile_data_root() const {
    return profile_root_.empty() ? user_data_root_ : profile_root_;
  }

  uint32_t title_id() const { return title_id_.load(std::memory_order_acquire); }
  void set_title_id(uint32_t title_id) { title_id_.store(title_id, std::memory_order_release); }

  // Stops the title's guest threads: every wait gives up and every thread unwinds at its next
  // kernel call. Waits up to `grace` for them to end; true when all did. Then waits for the
  // achievement unlocks the title queued to be written.
  bool TerminateTitle(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  bool is_terminating() const { return terminating_.load(std::memory_order_acquire); }
  const std::atomic<bool>& terminating_flag() const { return terminating_; }

  // Guest thread bookkeeping (XThread calls these).
  uint32_t AllocateThreadId() { return next_thread_id_.fetch_add(1); }
  void OnThreadStarted(XThread* thread);
  // A thread's host thread is done with the guest: it leaves the set that terminations walk,
  // but counts as running until OnThreadReleased, after it dropped its own reference (whose
  // last release still frees its stack in guest memory).
  void OnThreadExited(XThread* thread);
  void OnThreadReleased();
  size_t running_thread_count() const;
  bool WaitForThreads(std::chrono::milliseconds timeout);

 private:
  Runtime* runtime_;
  memory::Memory* memory_;
  std::filesystem::path user_data_root_;
  std::filesystem::path profile_root_;
  util::ObjectTable object_table_;
  std::unique_ptr<AchievementManager> achievement_manager_;
  std::unique_ptr<xam::ContentManager> content_manager_;
  std::atomic<uint32_t> title_id_{0};
  std::atomic<bool> terminating_{false};
  std::atomic<uint32_t> next_thread_id_{1};
  mutable std::mutex threads_mutex_;
  std::condition_variable threads_cv_;
  std::unordered_set<XThread*> running_threads_;
  size_t exiting_threads_ = 0;
};

// The kernel state of the running runtime; null when there is none.
KernelState* kernel_state();
void set_kernel_state(KernelState* kernel_state);

}  // namespace rex::system
