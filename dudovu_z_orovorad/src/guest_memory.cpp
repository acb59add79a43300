#include "dudovu_z_orovorad/src/guest_memory.h"

namespace dudovu_z_orovorad {

GuestMemory::GuestMemory(rex::memory::Memory* memory) : SharedMemory(memory) { InitializeCommon(); }

GuestMemory::~GuestMemory() { ShutdownCommon(); }

void GuestMemory::InvalidateRange(uint32_t start, uint32_t length) {
  if (start >= kBufferSize || length == 0) return;
  MarkRangeValid(start, length, true);
}

bool GuestMemory::UploadPageRanges(const std::vector<PageRange>& upload_page_ranges) {
  for (const PageRange& r : upload_page_ranges) {
    MarkRangeValid(r.first_page << page_size_log2(), r.page_count << page_size_log2(), false);
  }
  return true;
}

}  // namespace dudovu_z_orovorad
