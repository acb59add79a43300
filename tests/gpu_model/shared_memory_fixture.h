#pragma once

// A shared memory mirror of the tests' own over real guest memory: it records the page runs
// the base asks it to upload and marks them valid, as the renderer's mirror does.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/runtime/memory.h"
#include "sdk/src/graphics/shared_memory.h"

namespace rex::graphics::test {

class RecordingSharedMemory : public SharedMemory {
 public:
  explicit RecordingSharedMemory(rex::memory::Memory* memory) : SharedMemory(memory) {
    InitializeCommon();
  }

  using SharedMemory::KeepOnlyGpuWrittenPagesValid;
  using SharedMemory::NotifyWatches;
  using SharedMemory::range_watch_block_count;
  using SharedMemory::watch_node_block_count;

  std::vector<std::vector<PageRange>> uploads;
  bool fail_uploads = false;

 protected:
  bool UploadPageRanges(const std::vector<PageRange>& ranges) override {
    uploads.push_back(ranges);
    if (fail_uploads) return false;
    for (const PageRange& range : ranges) {
      MarkRangeValid(range.first_page << page_size_log2(), range.page_count << page_size_log2(),
                     false);
    }
    return true;
  }
};

// Guest memory for one test; skips the test when the host refuses the reservation.
inline std::unique_ptr<rex::memory::Memory> MakeGuestMemory() {
  return rex::memory::Memory::Create();
}

}  // namespace rex::graphics::test
