#pragma once
// The GPU's image of the guest's 512 MiB of physical memory: one buffer in which byte N holds
// guest physical byte N. Draws read vertices and indices from it, texture loads read guest
// texture data from it, and every game pipeline binds it as its shared memory.
//
// The page bookkeeping (valid pages, write watches, the runs a request needs) is the GPU model's
// base; this class uploads the runs, and handles the pages the title rewrites every frame: after
// 8 rewrites in a row a page is no longer watched for writes (it is "unwatched") but compared,
// each time a draw needs it, with what the mirror last received (a copy kept on the CPU, or a
// 64-bit hash), and copied only when it changed. Pages that textures read, and ranges a resolve
// wrote, stay watched for good.
//
// Everything runs on the renderer thread, except the base's invalidation callback (on the
// writing title thread) and the map-ahead thread, which only reads guest memory.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/os/reserved_memory.h"
#include "platform/runtime/memory.h"
#include "sdk/src/graphics/shared_memory.h"

namespace dudovu_z_orovorad {

// Appends the guest ranges a queued draw will read, from a register file as it will be at that
// draw: the vertex buffers of the fetch constants its vertex shader uses (`vertex_fetch_masks`,
// three 32-bit masks of constants 0 to 95) and, for a draw with indices from guest memory, its
// index buffer. Ranges that leave the 512 MiB window are left out, never clipped.
void AppendDrawUploadRanges(const uint32_t vertex_fetch_masks[3], const uint32_t* registers,
                            std::vector<rex::graphics::SharedMemory::Range>& ranges);

class GuestMemory : public rex::graphics::SharedMemory {
 public:
  enum class PageState : uint8_t { kWatched = 0, kUnwatched = 1, kHeldWatched = 2 };
  struct PageRecord {
    uint32_t rewrite_stamp = 0;  // frame + 1 of the last request while invalid and watched
    uint32_t change_frame = 0;   // unwatched: when it became so or was last found changed
    uint8_t rewrite_count = 0;   // consecutive rewrites, saturating at 255
    PageState state = PageState::kWatched;
  };
  // What the draw takes (and zeroes) after its uploads.
  struct Counters {
    int32_t uploads = 0;           // buffer writes
    uint64_t uploaded_bytes = 0;   // bytes written into the mirror
    uint64_t unchanged_bytes = 0;  // requested again, found unchanged, not copied
    uint64_t compared_bytes = 0;   // unwatched pages compared (by copy or by hash)
  };

  static constexpr uint32_t kRewritesToUnwatch = 8;
  static constexpr uint32_t kCopyChunkSizeLog2 = 16;  // the CPU copy is committed in 64 KiB
  static constexpr uint32_t kCopyChunkCount = kBufferSize >> kCopyChunkSizeLog2;

  // Creates nothing on the GPU; the device and context are not owned.
  GuestMemory(rex::memory::Memory* memory, gfx::RenderDevice* render_device,
              gfx::DeviceContext* context);
  ~GuestMemory() override;

  // The page tables, the mirror buffer and its views, the map-ahead thread (when
  // dudovu_z_orovorad_map_guest_memory is on) and the CPU copy's reservation. False only when
  // the buffer cannot be created.
  bool Initialize();

  // A resolve wrote the range on the host: its pages stay watched for good and count as valid
  // and written by the GPU, so guest memory is not copied over them until the title writes.
  void InvalidateRange(uint32_t address, uint32_t length);
  // Writes guest data captured with a draw into the mirror where guest memory no longer holds
  // it; the next request of those pages copies guest memory again. False (nothing written) when
  // the range is empty, leaves the window, or guest memory already holds the data.
  bool UploadCopy(gfx::DeviceContext* context, uint32_t address, const void* data, uint32_t length);
  // Moves the buffer into the state draws and texture loads read, once after uploads.
  void TransitionForReading(gfx::DeviceContext* context);
  // Frame bookkeeping at the draw path's end of frame (the clock's now, or the given time).
  void EndFrame();
  void EndFrame(uint64_t now_ns);

  // The mirror buffer and its whole-buffer views.
  gfx::Buffer* buffer() const { return buffer_.get(); }
  gfx::BufferView* shader_resource_view() const { return shader_resource_view_; }
  gfx::BufferView* unordered_access_view() const { return unordered_access_view_; }
  // The mirror as the shared-memory binding of translated shaders on this device: one view
  // when a storage binding can span 512 MiB, else two or four consecutive views of 256 or
  // 128 MiB (the blocks a shader translated for a smaller range indexes by address).
  std::span<gfx::DeviceObject* const> shared_memory_views() const { return block_objects_; }
  uint64_t shared_memory_block_size() const { return block_size_; }

  // Uploads ahead of queued draws: a batch raises the check stamp and sets the mode, so that an
  // unwatched page is compared at most once per batch; the mode ends when the frame passes
  // the batch's draws.
  void BeginUploadAhead() {
    ++check_stamp_;
    upload_ahead_ = true;
  }
  void EndUploadAhead() { upload_ahead_ = false; }
  // One batch: marks it (also when the list is empty) and makes the ranges current. False when
  // the list is empty and nothing was asked for.
  bool UploadAhead(const std::vector<Range>& ranges);
  bool upload_ahead() const { return upload_ahead_; }
  uint32_t check_stamp() const { return check_stamp_; }
  // Raised by the guest textures around their preparation: pages requested meanwhile stay
  // watched for good.
  void BeginTexturePreparation() { ++nesting_; }
  void EndTexturePreparation() { --nesting_; }
  int32_t nesting() const { return nesting_; }

  Counters TakeCounters();
  const Counters& counters() const { return counters_; }
  uint64_t upload_serial() const { return upload_serial_; }
  int32_t unwatched_page_count() const { return unwatched_page_count_; }
  uint64_t committed_bytes() const { return committed_bytes_; }

  // State for the frame statistics and tests.
  uint32_t frame() const { return frame_; }
  uint32_t rewrite_window() const { return rewrite_window_; }
  uint32_t revert_window() const { return revert_window_; }
  double average_frame_ms() const { return average_frame_ms_; }
  bool compare_with_copy() const { return compare_with_copy_; }
  bool has_copy() const { return copy_ != nullptr; }
  bool read_state() const { return read_state_; }
  const PageRecord& page_record(uint32_t page) const { return pages_[page]; }
  uint64_t page_hash(uint32_t page) const { return page_hashes_[page]; }
  bool page_in_copy(uint32_t page) const { return (copy_bits_[page >> 6] >> (page & 63)) & 1; }

  // The map-ahead thread's result: whether it ended, the 4 KiB steps it could not read, and the
  // bytes it read (the pages the title or the runtime had touched).
  bool map_ahead_finished() const { return map_ahead_finished_.load(std::memory_order_acquire); }
  uint64_t map_ahead_pages_without_access() const {
    return map_ahead_without_access_.load(std::memory_order_acquire);
  }
  bool map_ahead_stopping() const { return map_ahead_stop_.load(std::memory_order_acquire); }
  uint64_t map_ahead_bytes() const { return map_ahead_bytes_.load(std::memory_order_acquire); }

  // Tests, set before Initialize: failures of the CPU copy's reservation and commits, and of
  // the map-ahead thread's reads.
  larkmoor::os::ReservedMemoryFaults copy_faults_for_testing;
  std::function<bool(const void* address, size_t length)> map_ahead_fault_for_testing;

 protected:
  // Runs of pages that are not valid, sorted and disjoint; always true.
  bool UploadPageRanges(const std::vector<PageRange>& upload_page_ranges) override;

 private:
  const uint8_t* GuestBytes(uint32_t address) const {
    return memory()->physical_membase() + (address & (kBufferSize - 1));
  }
  uint32_t page_size() const { return 1u << page_size_log2(); }
  void SetCopyBit(uint32_t page) { copy_bits_[page >> 6] |= uint64_t{1} << (page & 63); }
  void ClearCopyBit(uint32_t page) { copy_bits_[page >> 6] &= ~(uint64_t{1} << (page & 63)); }
  // An unwatched page goes back to watched (or held watched): count, record and copy bit.
  void Rewatch(uint32_t page);

  void DecidePageStates(uint32_t first_page, uint32_t page_count);
  void CompareAndCopy(uint32_t first_page, uint32_t page_count);
  void UploadHashed(uint32_t first_page, uint32_t page_count);
  bool UploadUnwatched(uint32_t first_page, uint32_t page_count);
  void WriteMirror(gfx::DeviceContext* context, uint32_t offset, const void* data, uint32_t length);
  void NoteUpload(uint64_t length);

  void MapAhead();
  void MapAheadThread();

  gfx::RenderDevice* render_device_;
  gfx::DeviceContext* context_;

  std::shared_ptr<gfx::Buffer> buffer_;
  gfx::BufferView* shader_resource_view_ = nullptr;
  gfx::BufferView* unordered_access_view_ = nullptr;
  std::vector<std::shared_ptr<gfx::BufferView>> block_views_;
  std::vector<gfx::DeviceObject*> block_objects_;
  uint64_t block_size_ = 0;

  std::vector<PageRecord> pages_;
  std::vector<uint64_t> page_hashes_;
  std::vector<uint32_t> check_stamps_;
  std::vector<uint64_t> copy_bits_;
  std::vector<uint8_t> staging_;

  std::unique_ptr<larkmoor::os::ReservedMemory> copy_;
  std::vector<uint64_t> committed_chunks_;
  uint64_t committed_bytes_ = 0;
  bool compare_with_copy_ = false;

  uint32_t frame_ = 0;
  uint32_t rewrite_window_ = 16;
  uint32_t revert_window_ = 120;
  double average_frame_ms_ = 1000.0 / 60.0;
  uint64_t last_frame_ns_ = 0;
  bool unwatch_enabled_ = true;
  int32_t nesting_ = 0;
  int32_t unwatched_page_count_ = 0;
  uint32_t check_stamp_ = 0;
  bool upload_ahead_ = false;

  Counters counters_;
  uint64_t upload_serial_ = 0;
  bool read_state_ = false;

  std::thread map_ahead_thread_;
  std::atomic<bool> map_ahead_stop_{false};
  std::atomic<bool> map_ahead_finished_{false};
  std::atomic<uint64_t> map_ahead_without_access_{0};
  std::atomic<uint64_t> map_ahead_bytes_{0};
  // The thread waits for the end of the first frame, or for the stop.
  std::mutex map_ahead_mutex_;
  std::condition_variable map_ahead_wake_;
  bool map_ahead_go_ = false;
};

}  // namespace dudovu_z_orovorad
