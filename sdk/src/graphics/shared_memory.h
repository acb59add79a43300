#pragma once

// The bookkeeping of the GPU's mirror of the first 512 MB of guest physical memory: which host
// pages of the mirror hold current data and which the GPU wrote itself, the hand-over of guest
// CPU writes (reported by guest memory's invalidation callback) into cleared page bits and
// fired range watches, and the collection of the page runs a draw needs uploaded. The host
// buffer itself and the upload belong to a derived class.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/runtime/memory.h"

namespace rex::graphics {

class SharedMemory {
 public:
  static constexpr uint32_t kBufferSize = 0x20000000;
  static constexpr uint32_t kWatchBucketSizeLog2 = 22;  // 4 MB
  static constexpr uint32_t kWatchBucketCount = kBufferSize >> kWatchBucketSizeLog2;
  static constexpr uint32_t kWatchPoolBlockSize = 8192;

  // Called with the global critical region held once any page of the watched range is
  // invalidated; the watch is dropped by then. When `global_lock` owns the region, the callee may
  // unlock it (the release is real: this is the thread's only hold) and must lock it again
  // before returning. On the CPU-write path (the guest memory's invalidation callback, inside
  // the guest memory's own hold of the region as it delivers write faults) no release can be
  // real, so there the lock
  // owns nothing: the callee must neither unlock it nor wait for a thread that takes the region.
  using GlobalLock = std::unique_lock<std::recursive_mutex>;
  using RangeWatchCallback = void (*)(GlobalLock& global_lock, void* context, void* data,
                                      uint64_t argument, bool invalidated_by_gpu);
  struct WatchNode;
  struct RangeWatch {
    RangeWatchCallback callback;
    void* context;
    void* data;
    uint64_t argument;
    WatchNode* first_node;
    uint32_t first_page;
    uint32_t last_page;
    // Links the free list while free, and the list of a notification while it is firing.
    RangeWatch* next_free;
    // While taken out of the buckets by a notification: set when it was removed meanwhile, so
    // the notification neither calls it nor frees it twice.
    bool firing;
    bool removed_while_firing;
  };
  struct WatchNode {
    RangeWatch* range;  // links the free list while free (as a WatchNode*)
    WatchNode* range_node_next;
    WatchNode* bucket_node_previous;
    WatchNode* bucket_node_next;
  };
  using WatchHandle = RangeWatch*;

  struct Range {
    uint32_t start;
    uint32_t length;
    bool operator==(const Range&) const = default;
  };
  struct PageRange {
    uint32_t first_page;
    uint32_t page_count;
    bool operator==(const PageRange&) const = default;
  };

  explicit SharedMemory(rex::memory::Memory* memory);
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  virtual ~SharedMemory();

  // Fires every watch (as a GPU invalidation), drops all watches and keeps only the pages the
  // GPU wrote valid.
  virtual void Reset();

  rex::memory::Memory* memory() const { return memory_; }
  uint32_t page_size_log2() const { return page_size_log2_; }

  // The entry for guest memory's invalidation callback (context = this object).
  static std::pair<uint32_t, uint32_t> PhysicalMemoryInvalidationCallbackThunk(
      void* context, uint32_t physical_address_start, uint32_t length, bool exact_range);
  // A CPU write: clears the pages' bits (widened inside their 64-page words unless exact) and
  // fires the watches over them; answers the invalidated range, (0, 0xFFFFFFFF) for none.
  std::pair<uint32_t, uint32_t> PhysicalMemoryInvalidationCallback(uint32_t physical_address_start,
                                                                   uint32_t length,
                                                                   bool exact_range);

  // Null when the range is empty or starts outside the window.
  WatchHandle AddRangeWatch(uint32_t physical_address_start, uint32_t length,
                            RangeWatchCallback callback, void* callback_context,
                            void* callback_data, uint64_t callback_argument);
  // Drops a watch without calling it.
  void RemoveRangeWatch(WatchHandle handle);

  void MarkRangeValid(uint32_t start, uint32_t length, bool written_by_gpu);

  // Makes the ranges current in the mirror: gathers the pages that are not valid and hands
  // them to UploadPageRanges. False when a range leaves the window or the upload failed.
  bool EnsureRangesUploaded(const Range* ranges, uint32_t count);
  bool EnsureRangeUploaded(uint32_t start, uint32_t length) {
    const Range range{start, length};
    return EnsureRangesUploaded(&range, 1);
  }

  // Page state, for diagnostics and tests (takes the global critical region).
  bool IsPageValid(uint32_t page) const;
  bool IsPageGpuWritten(uint32_t page) const;

 protected:
  virtual bool AllocateHostRange(uint32_t start, uint32_t length);
  // Bring the listed pages of the mirror up to date and mark them with MarkRangeValid.
  virtual bool UploadPageRanges(const std::vector<PageRange>& upload_page_ranges) = 0;

  void InitializeCommon();
  void ShutdownCommon();

  // Fires the watches over the pages. `region_releasable`: the caller holds the global critical
  // region at most through this call's own lock, so callbacks may release it.
  void NotifyWatches(uint32_t first_page, uint32_t last_page, bool invalidated_by_gpu,
                     bool region_releasable = true);
  void KeepOnlyGpuWrittenPagesValid();

  // Pool and watch state, for tests.
  size_t range_watch_block_count() const { return range_watch_blocks_.size(); }
  size_t watch_node_block_count() const { return watch_node_blocks_.size(); }

 private:
  RangeWatch* AllocateRangeWatch();
  WatchNode* AllocateWatchNode();
  // Takes the watch's nodes out of their buckets onto the free list.
  void UnlinkRangeWatch(RangeWatch* watch);
  void FreeRangeWatch(RangeWatch* watch);
  void FreePools();

  rex::memory::Memory* memory_;
  uint32_t page_size_log2_;
  void* physical_memory_invalidation_callback_handle_ = nullptr;
  std::vector<PageRange> upload_page_ranges_;
  std::vector<Range> request_ranges_;
  std::vector<uint64_t> valid_pages_;
  std::vector<uint64_t> gpu_written_pages_;
  uint32_t page_bitmap_length_ = 0;
  WatchNode* watch_buckets_[kWatchBucketCount] = {};
  std::vector<std::unique_ptr<RangeWatch[]>> range_watch_blocks_;
  std::vector<std::unique_ptr<WatchNode[]>> watch_node_blocks_;
  uint32_t range_watch_last_block_used_ = 0;
  uint32_t watch_node_last_block_used_ = 0;
  RangeWatch* range_watch_first_free_ = nullptr;
  WatchNode* watch_node_first_free_ = nullptr;
  // Notifications firing detached watches (guarded by the global critical region).
  uint32_t notifications_in_flight_ = 0;
};

}  // namespace rex::graphics
