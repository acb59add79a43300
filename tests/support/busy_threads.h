#pragma once
// Threads that spin until the object goes: they take the processors the programs under test
// want, so that the system switches threads at any point.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace larkmoor_test {

class BusyThreads {
 public:
  explicit BusyThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t turns = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++turns;
        sink_.fetch_add(turns, std::memory_order_relaxed);
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

}  // namespace larkmoor_test
