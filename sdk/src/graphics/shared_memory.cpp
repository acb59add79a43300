/*
 * Keeps two bitmaps with one bit per host page and a set of range watches in step under one global
 * recursive mutex. MarkRangeValid sets bits and turns on the guest memory's access callbacks; an
 * invalidation clears bits and fires the overlapping watches through NotifyWatches;
 * EnsureRangesUploaded turns the clear bits of the requested ranges into page runs for
 * UploadPageRanges. Watches hang in lists of 4 MB buckets, built from pooled records that are
 * reused through free lists. Page state exists only between InitializeCommon and ShutdownCommon.
 */
#include "sdk/src/graphics/shared_memory.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "platform/runtime/critical_region.h"

namespace rex::graphics {
namespace {

std::recursive_mutex& GlobalMutex() { return rex::thread::global_critical_region::mutex(); }

// Bits first..last (inclusive) of a bitmap of 64-bit words, a word at a time.
template <typename Op>
void ForEachWordMask(uint32_t first, uint32_t last, Op op) {
  // For bits 70 to 130 this visits words 1 and 2: word 1 keeps bits 6 to 63 and word 2 keeps bits
  // 0 to 2. When both ends share a word, both masks apply to it.
  const uint32_t first_word = first >> 6, last_word = last >> 6;
  for (uint32_t w = first_word; w <= last_word; ++w) {
    uint64_t mask = ~uint64_t{0};
    if (w == first_word) mask &= ~uint64_t{0} << (first & 63);
    if (w == last_word) mask &= ~uint64_t{0} >> (63 - (last & 63));
    op(w, mask);
  }
}

}  // namespace

// For 4096-byte pages, 4095 has 20 leading zeros, so the shift is 12. The bitmaps stay empty until
// InitializeCommon.
SharedMemory::SharedMemory(rex::memory::Memory* memory)
    : memory_(memory),
      page_size_log2_(32 - std::countl_zero(uint32_t(rex::memory::page_size()) - 1)) {}

// If ShutdownCommon has already run, the zero bitmap length and the null handle make this second
// call skip the notification and the unregistering.
SharedMemory::~SharedMemory() { ShutdownCommon(); }

void SharedMemory::InitializeCommon() {
  // Rounds up to whole 64-bit words: 4 KB pages give 131072 pages and 2048 words.
  page_bitmap_length_ = ((kBufferSize >> page_size_log2_) + 63) >> 6;
  valid_pages_.assign(page_bitmap_length_, 0);
  gpu_written_pages_.assign(page_bitmap_length_, 0);
  // A repeated call clears the page state but keeps the one registration. Without a guest memory
  // the bitmaps still work, with no callbacks.
  if (memory_ && !physical_memory_invalidation_callback_handle_) {
    physical_memory_invalidation_callback_handle_ =
        memory_->RegisterPhysicalMemoryInvalidationCallback(
            &SharedMemory::PhysicalMemoryInvalidationCallbackThunk, this);
  }
}

// The watches fire before FreePools because their records live in the pool blocks. The zero length
// set at the end makes later marks and invalidations return early.
void SharedMemory::ShutdownCommon() {
  if (page_bitmap_length_) {
    NotifyWatches(0, (kBufferSize - 1) >> page_size_log2_, false);
  }
  FreePools();
  // The handle is set only when memory_ is non-null, so memory_ needs no test of its own here.
  if (physical_memory_invalidation_callback_handle_) {
    memory_->UnregisterPhysicalMemoryInvalidationCallback(
        physical_memory_invalidation_callback_handle_);
    physical_memory_invalidation_callback_handle_ = nullptr;
  }
  valid_pages_ = {};
  gpu_written_pages_ = {};
  page_bitmap_length_ = 0;
}

// Pages that came from guest memory can be uploaded again, so only they lose their valid bits. The
// watches must fire before their pool blocks go.
void SharedMemory::Reset() {
  NotifyWatches(0, (kBufferSize - 1) >> page_size_log2_, true);
  FreePools();
  KeepOnlyGpuWrittenPagesValid();
}

// The base class has no host buffer to back a range with, so its answer is false.
bool SharedMemory::AllocateHostRange(uint32_t, uint32_t) { return false; }

void SharedMemory::FreePools() {
  // Every watch has fired (or been removed) before this, so the buckets are empty. The lock
  // keeps a late RemoveRangeWatch of another thread from walking freed blocks.
  std::lock_guard lock(GlobalMutex());
  if (notifications_in_flight_) {
    // Another thread's notification still holds detached watches while its callback has the
    // lock released; the blocks stay until a later reset.
    return;
  }
  // Buckets and free lists point into the blocks, so all of them are reset under the same lock
  // hold. A WatchHandle still kept by a caller dangles from here on.
  std::fill(std::begin(watch_buckets_), std::end(watch_buckets_), nullptr);
  range_watch_blocks_.clear();
  watch_node_blocks_.clear();
  range_watch_last_block_used_ = 0;
  watch_node_last_block_used_ = 0;
  range_watch_first_free_ = nullptr;
  watch_node_first_free_ = nullptr;
}

std::pair<uint32_t, uint32_t> SharedMemory::PhysicalMemoryInvalidationCallbackThunk(
    void* context, uint32_t physical_address_start, uint32_t length, bool exact_range) {
  return static_cast<SharedMemory*>(context)->PhysicalMemoryInvalidationCallback(
      physical_address_start, length, exact_range);
}

std::pair<uint32_t, uint32_t> SharedMemory::PhysicalMemoryInvalidationCallback(
    uint32_t physical_address_start, uint32_t length, bool exact_range) {
  if (length == 0 || physical_address_start >= kBufferSize || !page_bitmap_length_) {
    return {0, 0xFFFFFFFF};
  }
  // The start was checked first, so the subtraction cannot wrap. A start of 0x1FFFF000 with length
  // 0x2000 is cut to 0x1000.
  length = std::min(length, kBufferSize - physical_address_start);
  uint32_t first_page = physical_address_start >> page_size_log2_;
  uint32_t last_page = (physical_address_start + length - 1) >> page_size_log2_;

  std::lock_guard lock(GlobalMutex());
  if (!exact_range) {
    // Widen inside the 64-page words up to the nearest GPU-written pages: re-uploading
    // neighbouring CPU data is cheaper than separate write faults later.
    if (first_page & 63) {
      // With first_page 70 and page 66 GPU-written, bit 2 is the highest one below, so the range
      // grows down to page 67. With none below it grows to page 64.
      const uint64_t below =
          gpu_written_pages_[first_page >> 6] & ((uint64_t{1} << (first_page & 63)) - 1);
      first_page = (first_page & ~63u) + (below ? 64 - std::countl_zero(below) : 0);
    }
    if ((last_page & 63) != 63) {
      // Shifting 2 instead of 1 puts last_page itself into the excluded bits. With last_page 70
      // and page 75 GPU-written the range ends at 74; with none above it ends at 127.
      const uint64_t above =
          gpu_written_pages_[last_page >> 6] & ~((uint64_t{2} << (last_page & 63)) - 1);
      last_page = (last_page & ~63u) + (above ? std::countr_zero(above) - 1 : 63);
    }
  }
  // A GPU-written bit is set only together with its valid bit, so both are cleared together. The
  // pages asked for lose their GPU-written bit too; only the widening stops short of such pages.
  ForEachWordMask(first_page, last_page, [this](uint32_t w, uint64_t mask) {
    valid_pages_[w] &= ~mask;
    gpu_written_pages_[w] &= ~mask;
  });
  // The guest memory holds the region around this callback (also as it delivers write faults):
  // the watches' callbacks cannot release it here.
  NotifyWatches(first_page, last_page, false, /*region_releasable=*/false);
  // The answer is page-aligned and can be larger than the request: pages 67 to 74 of 4 KB give
  // 0x43000 and 0x8000.
  return {first_page << page_size_log2_, (last_page - first_page + 1) << page_size_log2_};
}

void SharedMemory::NotifyWatches(uint32_t first_page, uint32_t last_page, bool invalidated_by_gpu,
                                 bool region_releasable) {
  const uint32_t first_address = first_page << page_size_log2_;
  const uint32_t last_address = (last_page << page_size_log2_) + ((1u << page_size_log2_) - 1);
  GlobalLock lock(GlobalMutex());

  // Take every watch to fire out of the buckets before calling out: a callback may unlock, and
  // another thread may then remove or fire watches; detached watches are found by neither.
  RangeWatch* firing = nullptr;
  // Appending through the tail pointer keeps the order in which the watches were found. The list
  // reuses next_free, which is idle while a watch is in use.
  RangeWatch** firing_tail = &firing;
  const uint32_t last_bucket =
      std::min(last_address >> kWatchBucketSizeLog2, kWatchBucketCount - 1);
  for (uint32_t bucket = first_address >> kWatchBucketSizeLog2; bucket <= last_bucket; ++bucket) {
    WatchNode* node = watch_buckets_[bucket];
    while (node) {
      // It has to be read before the unlink, which overwrites bucket_node_next with the free-list
      // link.
      WatchNode* next = node->bucket_node_next;  // another watch's: one node per bucket each
      RangeWatch* watch = node->range;
      // Buckets are coarser than pages, so the overlap is tested per page. A watch spanning
      // several buckets leaves all of them at its first match and therefore fires once.
      if (watch->last_page >= first_page && watch->first_page <= last_page) {
        UnlinkRangeWatch(watch);
        watch->firing = true;
        watch->removed_while_firing = false;
        watch->next_free = nullptr;
        *firing_tail = watch;
        firing_tail = &watch->next_free;
      }
      node = next;
    }
  }

  if (!firing) return;
  // While this is non-zero, FreePools leaves the blocks alone, which keeps the detached list
  // readable when a callback releases the lock.
  ++notifications_in_flight_;
  // Where an outer hold of this thread keeps the region, callbacks get a lock that owns
  // nothing, so that none of them can count on releasing it.
  GlobalLock not_releasable(GlobalMutex(), std::defer_lock);
  GlobalLock& callback_lock = region_releasable ? lock : not_releasable;
  while (firing) {
    RangeWatch* watch = firing;
    if (!lock.owns_lock()) lock.lock();
    // An earlier callback in this list may have released the lock and let another thread remove
    // this watch. The flag must be read with the lock held.
    if (!watch->removed_while_firing) {
      watch->callback(callback_lock, watch->context, watch->data, watch->argument,
                      invalidated_by_gpu);
      assert(region_releasable || !not_releasable.owns_lock());
      // The list and the pools are touched next, so the lock is taken again if the callback came
      // back without it.
      if (!lock.owns_lock()) lock.lock();
    }
    // FreeRangeWatch overwrites next_free, so the next entry is fetched first. During its own
    // callback a watch still counts as firing, so removing it there only sets a flag; after that
    // its handle is dead, as the record can be reused.
    firing = watch->next_free;
    watch->firing = false;
    FreeRangeWatch(watch);
  }
  --notifications_in_flight_;
}

// Both bitmaps are always sized together, so the copy fits. Afterwards a page is valid exactly
// when the GPU wrote it.
void SharedMemory::KeepOnlyGpuWrittenPagesValid() {
  std::lock_guard lock(GlobalMutex());
  std::copy(gpu_written_pages_.begin(), gpu_written_pages_.end(), valid_pages_.begin());
}

// Takes a freed record first, then the next unused one of the newest block, then a new block. The
// caller must hold the lock and fill in the record, which may carry old contents. Blocks never
// move, so handles survive growth of the vector.
SharedMemory::RangeWatch* SharedMemory::AllocateRangeWatch() {
  if (RangeWatch* watch = range_watch_first_free_) {
    range_watch_first_free_ = watch->next_free;
    return watch;
  }
  if (range_watch_blocks_.empty() || range_watch_last_block_used_ >= kWatchPoolBlockSize) {
    range_watch_blocks_.push_back(std::make_unique<RangeWatch[]>(kWatchPoolBlockSize));
    range_watch_last_block_used_ = 0;
  }
  return &range_watch_blocks_.back()[range_watch_last_block_used_++];
}

// Works like AllocateRangeWatch; free nodes are chained through bucket_node_next.
SharedMemory::WatchNode* SharedMemory::AllocateWatchNode() {
  if (WatchNode* node = watch_node_first_free_) {
    watch_node_first_free_ = node->bucket_node_next;
    return node;
  }
  if (watch_node_blocks_.empty() || watch_node_last_block_used_ >= kWatchPoolBlockSize) {
    watch_node_blocks_.push_back(std::make_unique<WatchNode[]>(kWatchPoolBlockSize));
    watch_node_last_block_used_ = 0;
  }
  return &watch_node_blocks_.back()[watch_node_last_block_used_++];
}

void SharedMemory::UnlinkRangeWatch(RangeWatch* watch) {
  // The watch's nodes are linked in ascending bucket order, one per bucket, so counting up from
  // the first bucket finds each list head. This must match the bucket arithmetic in AddRangeWatch.
  uint32_t bucket = (watch->first_page << page_size_log2_) >> kWatchBucketSizeLog2;
  WatchNode* node = watch->first_node;
  while (node) {
    WatchNode* next_of_watch = node->range_node_next;
    // A node without a predecessor is the head of its bucket, so the bucket itself has to move on.
    if (node->bucket_node_previous) {
      node->bucket_node_previous->bucket_node_next = node->bucket_node_next;
    } else {
      watch_buckets_[bucket] = node->bucket_node_next;
    }
    if (node->bucket_node_next) {
      node->bucket_node_next->bucket_node_previous = node->bucket_node_previous;
    }
    node->range = nullptr;
    node->bucket_node_next = watch_node_first_free_;
    watch_node_first_free_ = node;
    node = next_of_watch;
    ++bucket;
  }
  watch->first_node = nullptr;
}

// The nodes must have been unlinked before, or the buckets would still lead to a reused record.
void SharedMemory::FreeRangeWatch(RangeWatch* watch) {
  watch->callback = nullptr;
  watch->next_free = range_watch_first_free_;
  range_watch_first_free_ = watch;
}

// Watching works on whole pages, so a write elsewhere in a touched page also fires the watch. It
// fires at most once; the handle is good until then or until RemoveRangeWatch.
SharedMemory::WatchHandle SharedMemory::AddRangeWatch(uint32_t physical_address_start,
                                                      uint32_t length, RangeWatchCallback callback,
                                                      void* callback_context, void* callback_data,
                                                      uint64_t callback_argument) {
  if (physical_address_start >= kBufferSize || length == 0) return nullptr;
  length = std::min(length, kBufferSize - physical_address_start);
  const uint32_t first_page = physical_address_start >> page_size_log2_;
  const uint32_t last_page = (physical_address_start + length - 1) >> page_size_log2_;

  std::lock_guard lock(GlobalMutex());
  RangeWatch* watch = AllocateRangeWatch();
  *watch = RangeWatch{callback,      callback_context,
                      callback_data, callback_argument,
                      nullptr,       first_page,
                      last_page,     nullptr,
                      false,         false};
  // With 4 KB pages, start 0x3FF000 and length 0x2000 cover pages 0x3FF and 0x400, so the watch
  // gets a node in buckets 0 and 1.
  const uint32_t first_bucket = (first_page << page_size_log2_) >> kWatchBucketSizeLog2;
  const uint32_t last_bucket = (last_page << page_size_log2_) >> kWatchBucketSizeLog2;
  WatchNode* previous_of_watch = nullptr;
  for (uint32_t bucket = first_bucket; bucket <= last_bucket; ++bucket) {
    WatchNode* node = AllocateWatchNode();
    node->range = watch;
    node->range_node_next = nullptr;
    if (previous_of_watch) {
      previous_of_watch->range_node_next = node;
    } else {
      watch->first_node = node;
    }
    previous_of_watch = node;
    node->bucket_node_previous = nullptr;
    node->bucket_node_next = watch_buckets_[bucket];
    if (watch_buckets_[bucket]) watch_buckets_[bucket]->bucket_node_previous = node;
    watch_buckets_[bucket] = node;
  }
  return watch;
}

void SharedMemory::RemoveRangeWatch(WatchHandle handle) {
  if (!handle) return;
  std::lock_guard lock(GlobalMutex());
  if (handle->firing) {
    // A notification holds it; it skips the call and frees it.
    handle->removed_while_firing = true;
    return;
  }
  UnlinkRangeWatch(handle);
  FreeRangeWatch(handle);
}

// Partly covered pages are marked whole, so the caller must have made the full pages current.
void SharedMemory::MarkRangeValid(uint32_t start, uint32_t length, bool written_by_gpu) {
  if (start >= kBufferSize || length == 0 || !page_bitmap_length_) return;
  length = std::min(length, kBufferSize - start);
  const uint32_t first_page = start >> page_size_log2_;
  const uint32_t last_page = (start + length - 1) >> page_size_log2_;
  {
    std::lock_guard lock(GlobalMutex());
    ForEachWordMask(first_page, last_page, [this, written_by_gpu](uint32_t w, uint64_t mask) {
      valid_pages_[w] |= mask;
      if (written_by_gpu) {
        gpu_written_pages_[w] |= mask;
      } else {
        // A page refilled from guest memory is no longer the GPU's own data and may be dropped by
        // a Reset.
        gpu_written_pages_[w] &= ~mask;
      }
    });
  }
  // Without this, a later CPU write to the pages would not be reported and their valid bits would
  // go stale.
  if (physical_memory_invalidation_callback_handle_) {
    memory_->EnablePhysicalMemoryAccessCallbacks(first_page << page_size_log2_,
                                                 (last_page - first_page + 1) << page_size_log2_,
                                                 true, false);
  }
}

// The two scratch vectors are members reused between calls and not covered by the lock, so calls
// must not overlap or nest.
bool SharedMemory::EnsureRangesUploaded(const Range* ranges, uint32_t count) {
  if (!ranges || !count) return true;
  // Guest writes recorded by the fault handler clear their pages' bits before they are read.
  if (memory_) memory_->DeliverWriteFaults();
  request_ranges_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const Range& range = ranges[i];
    if (!range.length) continue;
    // Comparing against the remaining space avoids overflow in start plus length. One bad range
    // fails the whole request before anything is uploaded; an empty one is skipped wherever it
    // starts.
    if (range.start > kBufferSize || range.length > kBufferSize - range.start) return false;
    request_ranges_.push_back(range);
  }
  if (request_ranges_.empty()) return true;
  if (request_ranges_.size() > 1) {
    std::sort(request_ranges_.begin(), request_ranges_.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    // Merge in place; touching ranges merge. Ends fit in 32 bits (at most 0x20000000).
    size_t merged = 0;
    // {0x1000, 0x1000} and {0x2000, 0x800} merge into {0x1000, 0x1800}. The maximum keeps the
    // longer end when one range lies inside another.
    for (size_t i = 1; i < request_ranges_.size(); ++i) {
      Range& current = request_ranges_[merged];
      const Range& next = request_ranges_[i];
      const uint64_t current_end = uint64_t{current.start} + current.length;
      if (next.start <= current_end) {
        const uint64_t next_end = uint64_t{next.start} + next.length;
        current.length = uint32_t(std::max(current_end, next_end) - current.start);
      } else {
        request_ranges_[++merged] = next;
      }
    }
    request_ranges_.resize(merged + 1);
  }

  upload_page_ranges_.clear();
  {
    std::lock_guard lock(GlobalMutex());
    if (!page_bitmap_length_) return false;
    // Merged ranges may still share a page; a page already in a run is not scanned again.
    uint32_t scanned_end = 0;
    for (const Range& range : request_ranges_) {
      const uint32_t first_page = std::max(range.start >> page_size_log2_, scanned_end);
      const uint32_t last_page = (range.start + range.length - 1) >> page_size_log2_;
      const uint32_t last_word = last_page >> 6;
      const uint64_t last_word_mask = ~uint64_t{0} >> (63 - (last_page & 63));
      uint32_t page = first_page;
      while (page <= last_page) {
        // Next invalid page at or after `page`.
        uint32_t word = page >> 6;
        uint64_t invalid = ~valid_pages_[word] & (~uint64_t{0} << (page & 63));
        if (word == last_word) invalid &= last_word_mask;
        if (!invalid) {
          page = (word + 1) << 6;
          continue;
        }
        const uint32_t run_start = (word << 6) + std::countr_zero(invalid);
        // Next valid page after it; pages past the range count as valid.
        uint32_t run_end = last_page + 1;
        // A run can cross words: from page 60 with page 130 the next valid one, the scan passes
        // words 0 and 1 and stops at bit 2 of word 2.
        for (uint32_t p = run_start; p <= last_page;) {
          word = p >> 6;
          uint64_t valid = valid_pages_[word] & (~uint64_t{0} << (p & 63));
          if (valid) {
            run_end = std::min(run_end, (word << 6) + uint32_t(std::countr_zero(valid)));
            break;
          }
          p = (word + 1) << 6;
        }
        // Runs of different ranges that meet at a page border become one upload.
        if (!upload_page_ranges_.empty() &&
            upload_page_ranges_.back().first_page + upload_page_ranges_.back().page_count ==
                run_start) {
          upload_page_ranges_.back().page_count += run_end - run_start;
        } else {
          upload_page_ranges_.push_back({run_start, run_end - run_start});
        }
        page = run_end;
      }
      scanned_end = std::max(scanned_end, last_page + 1);
    }
  }
  if (upload_page_ranges_.empty()) return true;
  // The lock is released by now. No bits were set here, so pages the upload does not mark valid
  // are collected again next time.
  return UploadPageRanges(upload_page_ranges_);
}

// A page past the bitmap, or any page before initialization, counts as not valid.
bool SharedMemory::IsPageValid(uint32_t page) const {
  std::lock_guard lock(GlobalMutex());
  return (page >> 6) < valid_pages_.size() && ((valid_pages_[page >> 6] >> (page & 63)) & 1);
}

bool SharedMemory::IsPageGpuWritten(uint32_t page) const {
  std::lock_guard lock(GlobalMutex());
  return (page >> 6) < gpu_written_pages_.size() &&
         ((gpu_written_pages_[page >> 6] >> (page & 63)) & 1);
}

}  // namespace rex::graphics
