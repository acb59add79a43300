#pragma once
// The draw path's mirror of guest memory as the resolved textures use it: the runtime memory it
// watches and reads, and the arming of a range's write watch once the GPU wrote it.

#include <cstdint>
#include <vector>

#include "platform/runtime/memory.h"
#include "sdk/src/graphics/shared_memory.h"

namespace dudovu_z_orovorad {

class GuestMemory : public rex::graphics::SharedMemory {
 public:
  explicit GuestMemory(rex::memory::Memory* memory);
  ~GuestMemory() override;

  // Drops the pages of the range (below 512 MiB, nonzero length) and marks them valid and
  // written by the GPU, which arms the runtime's write watch on them.
  void InvalidateRange(uint32_t start, uint32_t length);

 protected:
  // The host copy of the pages lives with the draw path; nothing is uploaded here.
  bool UploadPageRanges(const std::vector<PageRange>& upload_page_ranges) override;
};

}  // namespace dudovu_z_orovorad
