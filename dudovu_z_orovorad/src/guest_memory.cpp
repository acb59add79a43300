/*
 * Keeps the GPU mirror of guest memory current at the lowest copying cost. Requests reach
 * UploadPageRanges as runs of pages that are not valid; DecidePageStates first settles how each
 * page is tracked, then CompareAndCopy drops the pages whose bytes did not change and sends the
 * rest in runs, through the CPU copy or through a staging buffer with hashes. Page records,
 * hashes, copy bits and check stamps are indexed by page number and must change together whenever
 * the mirror is written. EndFrame advances the frame number those records are measured in,
 * rescales the windows to the frame rate and releases the thread that reads guest memory ahead.
 */
#include "dudovu_z_orovorad/src/guest_memory.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include <xxhash.h>

#include "dudovu_z_orovorad/src/renderer_options.h"
#include "platform/os/host_thread.h"
#include "platform/runtime/logging.h"
#include "sdk/src/graphics/register_file.h"

namespace dudovu_z_orovorad {
namespace {

// The initial values here and the "true" given to the flag entries state the same default, so
// change them together.
struct GuestMemoryOptions {
  std::atomic<bool> unwatch_rewritten{true};
  std::atomic<bool> map_guest_memory{true};
  std::atomic<bool> compare_unwatched{true};
};

// Built on first use, so the registrars below can reach it during static initialisation.
GuestMemoryOptions& Options() {
  static GuestMemoryOptions options;
  return options;
}

rex::cvar::FlagEntry BoolOption(const char* name, const char* help,
                                std::atomic<bool> GuestMemoryOptions::*member) {
  return renderer::BoolOptionEntry(
      name, help, [member]() -> std::atomic<bool>& { return Options().*member; }, "true");
}

const rex::cvar::FlagRegistrar g_unwatch_rewritten(BoolOption(
    "dudovu_z_orovorad_unwatch_rewritten",
    "Guest memory pages the game rewrites every frame are compared by hash at each use instead "
    "of being watched for writes (D97)",
    &GuestMemoryOptions::unwatch_rewritten));
const rex::cvar::FlagRegistrar g_map_guest_memory(BoolOption(
    "dudovu_z_orovorad_map_guest_memory",
    "Every guest memory page read once on a thread of its own when the draw path starts, so "
    "that the renderer's copies of new data (a screen's textures) do not map each page as they "
    "read it (D108)",
    &GuestMemoryOptions::map_guest_memory));
const rex::cvar::FlagRegistrar g_compare_unwatched(BoolOption(
    "dudovu_z_orovorad_compare_unwatched",
    "Pages left unwatched (D97) are compared with a copy of what the mirror holds, kept on the "
    "CPU, instead of by hash (D110)",
    &GuestMemoryOptions::compare_unwatched));

// Relaxed is enough: a switch publishes no other data. The mapping switch is read in Initialize
// alone, while the other two are read again at each end of frame.
bool Option(std::atomic<bool> GuestMemoryOptions::*member) {
  return (Options().*member).load(std::memory_order_relaxed);
}

// A whole number of these steps fills the 512 MiB window, and MapAheadThread indexes its touched
// flags by page within one step, so a step must also be a whole number of pages.
constexpr uint32_t kMapAheadStep = 0x10000;
constexpr uint32_t kMapAheadProbe = 4096;
// The most one buffer update hands the context's upload heap at once; longer runs go in parts.
constexpr uint32_t kMaxUpdateBytes = 4u << 20;

// A stretch of consecutive pages of one kind (held watched, for the runs marked valid; through
// the CPU copy, for the upload runs), handed on when it closes.
struct PageRun {
  uint32_t first = 0, count = 0;
  bool kind = false;
  // A page of the other kind cannot join: the run closes first.
  bool Takes(bool page_kind) const { return count == 0 || page_kind == kind; }
  // Pages must arrive in ascending order without gaps, because only the count grows. The kind is
  // taken from the first page; callers ask Takes before adding to a run that is already open.
  void Add(uint32_t page, bool page_kind) {
    if (count == 0) {
      first = page;
      kind = page_kind;
    }
    ++count;
  }
};

// The steady clock, so that a change of the system time cannot distort the frame times EndFrame
// averages.
uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

// Walks the set bits of the three masks, then looks at the index buffer. Ranges are appended as
// found, neither sorted nor merged, and what the vector already holds is kept.
void AppendDrawUploadRanges(const uint32_t vertex_fetch_masks[3], const uint32_t* registers,
                            std::vector<rex::graphics::SharedMemory::Range>& ranges) {
  constexpr uint32_t kWindow = rex::graphics::SharedMemory::kBufferSize;
  for (uint32_t word = 0; word < 3; ++word) {
    for (uint32_t mask = vertex_fetch_masks[word]; mask; mask &= mask - 1) {
      // Bit 5 of word 1 is constant 37. A constant takes two registers, so its pair starts 74
      // registers after the first.
      const uint32_t constant = word * 32 + uint32_t(std::countr_zero(mask));
      const uint32_t* fetch =
          registers + rex::graphics::reg::SHADER_CONSTANT_FETCH_00_0 + 2 * constant;
      if ((fetch[0] & 3) != 3) continue;  // not a vertex fetch constant
      const uint32_t start = fetch[0] & 0xFFFFFFFC;
      const uint32_t length = fetch[1] & 0x03FFFFFC;
      // The start is checked first so that the subtraction cannot wrap. A start of 0x1FFFFFF0 with
      // length 0x20 has 0x10 bytes left in the window and is dropped.
      if (start >= kWindow || length == 0 || kWindow - start < length) continue;
      ranges.push_back({start, length});
    }
  }
  const uint32_t initiator = registers[rex::graphics::reg::VGT_DRAW_INITIATOR];
  const uint32_t base = registers[rex::graphics::reg::VGT_DMA_BASE];
  if (((initiator >> 6) & 3) != 0 || initiator < 0x10000) return;  // auto indices, or none
  // The upper 16 bits are the index count and bit 11 selects 32-bit indices: 0x00060800 means 6
  // indices of 4 bytes, 24 bytes in all. The largest length, 65535 * 4, is far from overflowing.
  const uint32_t element = (initiator & (1u << 11)) ? 4 : 2;
  const uint32_t length = (initiator >> 16) * element;
  // Rounded down to a whole index; the range check below then uses the rounded start.
  const uint32_t start = base & ~(element - 1);
  if (base > kWindow - 1 || kWindow - start < length) return;
  ranges.push_back({start, length});
}

GuestMemory::GuestMemory(rex::memory::Memory* memory, gfx::RenderDevice* render_device,
                         gfx::DeviceContext* context)
    : SharedMemory(memory), render_device_(render_device), context_(context) {}

GuestMemory::~GuestMemory() {
  {
    // Stored under the mutex, so the thread cannot test its wait condition, miss the flag and then
    // sleep through the notification.
    std::lock_guard lock(map_ahead_mutex_);
    map_ahead_stop_.store(true, std::memory_order_release);
  }
  map_ahead_wake_.notify_all();
  // Joined before anything is torn down, because the thread uses this object and guest memory
  // until it returns. Once past its wait, it notices the stop at the next 64 KiB step.
  if (map_ahead_thread_.joinable()) map_ahead_thread_.join();
  copy_.reset();
  ShutdownCommon();
  // These are plain pointers into the views and the buffer, so they go before their owners.
  block_objects_.clear();
  block_views_.clear();
  shader_resource_view_ = nullptr;
  unordered_access_view_ = nullptr;
  buffer_.reset();
}

bool GuestMemory::Initialize() {
  InitializeCommon();
  const uint32_t page_count = kBufferSize >> page_size_log2();
  // Hash 0 stands for "no hash known" and stamp 0 for "compared in no batch", so at first each
  // page counts as different from the mirror.
  pages_.assign(page_count, PageRecord{});
  page_hashes_.assign(page_count, 0);
  check_stamps_.assign(page_count, 0);

  gfx::BufferDesc desc;
  desc.name = "DudovuZOrovorad guest memory";
  desc.size = kBufferSize;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS | gfx::BIND_INDEX_BUFFER;
  desc.usage = gfx::USAGE_DEFAULT;
  desc.cpu_access = gfx::CPU_ACCESS_NONE;
  desc.mode = gfx::BUFFER_MODE_RAW;
  desc.element_byte_stride = 0;
  desc.immediate_context_mask = 1;
  // A null device ends in the same failure as a buffer that cannot be created, which is why the
  // device is used unchecked further down.
  buffer_ = render_device_ ? render_device_->CreateBuffer(desc) : nullptr;
  if (!buffer_) {
    rex::Log(rex::CoreLogCategory(), spdlog::level::err,
             "[dudovu_z_orovorad] could not create the {} MB guest memory buffer", 512);
    return false;
  }
  shader_resource_view_ = buffer_->GetDefaultView(gfx::BUFFER_VIEW_SHADER_RESOURCE);
  unordered_access_view_ = buffer_->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS);

  // Shaders translated for a storage range below 512 MiB index the mirror as 2 or 4 blocks.
  const uint64_t range = render_device_->GetAdapterInfo().max_storage_buffer_range;
  // A limit of 300 MiB gives two blocks of 256 MiB; a limit below 256 MiB gives four of 128 MiB.
  const uint32_t blocks = range >= kBufferSize ? 1 : range >= kBufferSize / 2 ? 2 : 4;
  block_size_ = kBufferSize / blocks;
  block_views_.clear();
  block_objects_.clear();
  if (blocks == 1) {
    block_objects_.push_back(shader_resource_view_);
  } else {
    for (uint32_t i = 0; i < blocks; ++i) {
      gfx::BufferViewDesc view;
      view.view_type = gfx::BUFFER_VIEW_SHADER_RESOURCE;
      view.byte_offset = i * block_size_;
      view.byte_width = block_size_;
      // block_views_ owns the view, while block_objects_ holds the plain pointer that is handed
      // out for binding.
      block_views_.push_back(buffer_->CreateView(view));
      block_objects_.push_back(block_views_.back().get());
    }
  }

  if (Option(&GuestMemoryOptions::map_guest_memory)) MapAhead();

  // This reserves address space; UploadUnwatched commits it in 64 KiB chunks as pages need them.
  // Without a reservation the mirror still works, with hashes in place of the byte comparison.
  copy_ = larkmoor::os::ReservedMemory::Reserve(kBufferSize, copy_faults_for_testing);
  if (!copy_) {
    rex::Log(rex::CoreLogCategory(), spdlog::level::warn,
             "[dudovu_z_orovorad] could not reserve {} MB for the unwatched pages' copy: they are "
             "compared by hash",
             512);
  }
  // One bit per chunk: 8192 chunks in 128 words.
  committed_chunks_.assign(kCopyChunkCount / 64, 0);
  committed_bytes_ = 0;
  copy_bits_.assign((page_count + 63) / 64, 0);
  compare_with_copy_ = copy_ && Option(&GuestMemoryOptions::compare_unwatched);
  return true;
}

// Clears the whole record, a held state included, so a caller that wants the page held sets that
// afterwards. The count drops only for a page that was unwatched, which keeps it equal to the
// number of such pages. The page's hash is left alone.
void GuestMemory::Rewatch(uint32_t page) {
  if (pages_[page].state == PageState::kUnwatched) --unwatched_page_count_;
  pages_[page] = PageRecord{};
  ClearCopyBit(page);
}

bool GuestMemory::UploadPageRanges(const std::vector<PageRange>& upload_page_ranges) {
  if (!buffer_) return true;
  for (const PageRange& run : upload_page_ranges) {
    // Pages that stay watched are marked valid (their watches armed) before their bytes are
    // read: a title write landing meanwhile invalidates them again.
    DecidePageStates(run.first_page, run.page_count);
    CompareAndCopy(run.first_page, run.page_count);
  }
  return true;
}

// Sorts the pages into those marked valid, which the base then watches, and the unwatched ones,
// which are left not valid so that the base hands them over again at the next request. That
// repeated request is what gets an unwatched page compared at each use. Held pages skip the
// rewrite count altogether.
void GuestMemory::DecidePageStates(uint32_t first_page, uint32_t page_count) {
  const uint32_t log2 = page_size_log2();
  PageRun valid;
  auto close_valid_run = [&] {
    // Page numbers become byte addresses here. The flag covers the whole range, hence separate
    // runs for held and ordinary watched pages.
    if (valid.count) MarkRangeValid(valid.first << log2, valid.count << log2, valid.kind);
    valid.count = 0;
  };
  for (uint32_t page = first_page; page < first_page + page_count; ++page) {
    PageRecord& record = pages_[page];
    if (record.state != PageState::kHeldWatched) {
      // During texture preparation, or with the option off, an unwatched page goes back to being
      // watched when it is next requested; switching the option off therefore takes effect page by
      // page. Only texture preparation also holds the page.
      if (nesting_ > 0 || !unwatch_enabled_) {
        if (record.state == PageState::kUnwatched) {
          Rewatch(page);
          PhysicalMemoryInvalidationCallback(page << log2, 1u << log2, true);
        }
        if (nesting_ > 0) record.state = PageState::kHeldWatched;
      } else if (record.state == PageState::kUnwatched) {
        close_valid_run();
        continue;
      } else {
        // The stamp is the frame plus one, so 0 can mean "no request yet". With a window of 16, a
        // page last requested in frame 100 still counts as rewritten in frame 116, but in frame
        // 117 its count restarts at 1.
        if (record.rewrite_stamp != 0 && frame_ - (record.rewrite_stamp - 1) <= rewrite_window_) {
          if (record.rewrite_count < 255) ++record.rewrite_count;
        } else {
          record.rewrite_count = 1;
        }
        record.rewrite_stamp = frame_ + 1;
        // The eighth rewrite in a row stops the watching. The open run is closed without this
        // page, and change_frame starts the revert window now, so the page cannot be watched again
        // at once.
        if (record.rewrite_count >= kRewritesToUnwatch) {
          record.state = PageState::kUnwatched;
          record.change_frame = frame_;
          ++unwatched_page_count_;
          close_valid_run();
          continue;
        }
      }
    }
    const bool held = record.state == PageState::kHeldWatched;
    if (!valid.Takes(held)) close_valid_run();
    valid.Add(page, held);
  }
  close_valid_run();
}

// Gives each page one of three outcomes: already compared in this batch, unchanged, or added to
// the pending run to be sent. A page that is not sent flushes the run, since the next page added
// would no longer adjoin it.
void GuestMemory::CompareAndCopy(uint32_t first_page, uint32_t page_count) {
  const uint32_t log2 = page_size_log2();
  const uint32_t size = page_size();
  PageRun pending;  // of the kind "through the CPU copy"
  auto flush = [&] {
    if (!pending.count) return;
    // A failed commit inside UploadUnwatched falls back to hashes for the same run, so its pages
    // still reach the mirror in this request.
    if (!pending.kind || !UploadUnwatched(pending.first, pending.count)) {
      UploadHashed(pending.first, pending.count);
    }
    pending.count = 0;
  };
  for (uint32_t page = first_page; page < first_page + page_count; ++page) {
    PageRecord& record = pages_[page];
    const bool unwatched = record.state == PageState::kUnwatched;
    const uint8_t* guest = GuestBytes(page << log2);
    bool settled = false, unchanged = false, through_copy = false;
    if (unwatched) {
      if (upload_ahead_) {
        // Draws of one batch often share pages, and the stamp spares the repeated comparison.
        // BeginUploadAhead raises the batch number before use, and UploadCopy sets a page's stamp
        // back to 0 so that it is compared again.
        if (check_stamps_[page] == check_stamp_) {
          flush();  // already compared in this batch
          continue;
        }
        check_stamps_[page] = check_stamp_;
      }
      if (compare_with_copy_) {
        counters_.compared_bytes += size;
        settled = true;
        // The copy bit is tested first because a page without it may lie in reserved memory that
        // is not committed and cannot be read. Such a page counts as changed, and its upload fills
        // the copy.
        unchanged =
            page_in_copy(page) && std::memcmp(guest, copy_->base() + (page << log2), size) == 0;
        through_copy = !unchanged;
      }
    }
    // Also used for watched pages: a write that left the same bytes costs a hash but no upload. A
    // page without a known hash goes straight to the upload.
    if (!settled && page_hashes_[page] != 0) {
      if (unwatched) counters_.compared_bytes += size;
      const uint64_t hash = XXH3_64bits(guest, size);
      unchanged = hash != 0 && hash == page_hashes_[page];
    }
    if (unchanged) {
      // With a window of 120, a page last found changed in frame 100 is watched again if it is
      // requested unchanged in frame 220 or later. Any change found before that restarts the wait.
      if (unwatched && frame_ - record.change_frame >= revert_window_) {
        // Unchanged for the whole revert window: watched again. It stays not valid in the base,
        // so its next request starts a new rewrite count.
        Rewatch(page);
      }
      counters_.unchanged_bytes += size;
      flush();
      continue;
    }
    if (unwatched) record.change_frame = frame_;
    if (!pending.Takes(through_copy)) flush();
    pending.Add(page, through_copy);
  }
  flush();
}

// Sends the run from a private snapshot, so the hashes and the mirror describe the same bytes even
// if guest memory changes meanwhile. The copy bits are cleared because the CPU copy did not
// receive these bytes.
void GuestMemory::UploadHashed(uint32_t first_page, uint32_t page_count) {
  const uint32_t log2 = page_size_log2();
  const uint32_t start = first_page << log2;
  const uint32_t length = page_count << log2;
  staging_.resize(length);
  std::memcpy(staging_.data(), GuestBytes(start), length);
  // The hashes are of the bytes sent, not of guest memory, which a title thread may be writing.
  for (uint32_t i = 0; i < page_count; ++i) {
    page_hashes_[first_page + i] = XXH3_64bits(staging_.data() + (size_t(i) << log2), 1u << log2);
    ClearCopyBit(first_page + i);
  }
  WriteMirror(context_, start, staging_.data(), length);
  NoteUpload(length);
}

bool GuestMemory::UploadUnwatched(uint32_t first_page, uint32_t page_count) {
  // A commit that failed earlier in the same request leaves pages still marked for the copy; they
  // end up here and are sent with hashes instead.
  if (!copy_) return false;
  const uint32_t log2 = page_size_log2();
  const uint32_t start = first_page << log2;
  const uint32_t length = page_count << log2;
  // Taken from the last byte, not the end: with start 0x1F000 and length 0x2000 the run touches
  // chunks 1 and 2.
  const uint32_t last_chunk = (start + length - 1) >> kCopyChunkSizeLog2;
  for (uint32_t chunk = start >> kCopyChunkSizeLog2; chunk <= last_chunk; ++chunk) {
    uint64_t& word = committed_chunks_[chunk >> 6];
    const uint64_t bit = uint64_t{1} << (chunk & 63);
    if (word & bit) continue;
    if (!copy_->Commit(uint64_t{chunk} << kCopyChunkSizeLog2, 1u << kCopyChunkSizeLog2)) {
      rex::Log(rex::CoreLogCategory(), spdlog::level::warn,
               "[dudovu_z_orovorad] could not commit memory for the unwatched pages' copy: they "
               "are compared by hash from now on");
      // The whole copy is given up, not just this chunk. Clearing the bits keeps pages from being
      // compared with memory that is gone. Their hashes are 0, so each is sent once more before a
      // hash can find it unchanged.
      copy_.reset();
      std::fill(committed_chunks_.begin(), committed_chunks_.end(), 0);
      std::fill(copy_bits_.begin(), copy_bits_.end(), 0);
      committed_bytes_ = 0;
      compare_with_copy_ = false;
      return false;
    }
    word |= bit;
    committed_bytes_ += 1u << kCopyChunkSizeLog2;
  }
  uint8_t* copy = copy_->base() + start;
  // Guest memory is read once and the mirror is filled from the copy, so the two agree even while
  // a title thread writes. Reading guest memory twice could hide a change from the later
  // comparison.
  std::memcpy(copy, GuestBytes(start), length);
  WriteMirror(context_, start, copy, length);
  for (uint32_t page = first_page; page < first_page + page_count; ++page) {
    SetCopyBit(page);
    // The old hash no longer describes the mirror. If hashes take over later, 0 forces one upload
    // first.
    page_hashes_[page] = 0;
  }
  NoteUpload(length);
  return true;
}

// Splits the write into parts of at most 4 MiB, so 10 MiB goes out as 4, 4 and 2. Callers keep
// offset and length within the buffer and update the page tables themselves.
void GuestMemory::WriteMirror(gfx::DeviceContext* context, uint32_t offset, const void* data,
                              uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < length;) {
    const uint32_t part = std::min(length - done, kMaxUpdateBytes);
    context->UpdateBuffer(buffer_.get(), uint64_t{offset} + done, part, bytes + done,
                          gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    done += part;
  }
}

// Called once per run, however many parts WriteMirror made of it. The write moved the buffer out
// of its reading state, so clearing read_state_ makes the next TransitionForReading issue the
// transition again.
void GuestMemory::NoteUpload(uint64_t length) {
  counters_.uploaded_bytes += length;
  ++counters_.uploads;
  ++upload_serial_;
  read_state_ = false;
}

void GuestMemory::InvalidateRange(uint32_t address, uint32_t length) {
  if (address < kBufferSize && length > 0 && !pages_.empty()) {
    // The last byte in 64 bits: a range running past 4 GiB must not wrap onto low pages.
    const uint64_t last = std::min<uint64_t>(uint64_t{address} + length - 1, kBufferSize - 1);
    const uint32_t last_page = uint32_t(last >> page_size_log2());
    for (uint32_t page = address >> page_size_log2(); page <= last_page; ++page) {
      Rewatch(page);
      // Set after Rewatch, which would otherwise reset it to plain watched.
      pages_[page].state = PageState::kHeldWatched;
    }
  }
  MarkRangeValid(address, length, true);
}

bool GuestMemory::UploadCopy(gfx::DeviceContext* context, uint32_t address, const void* data,
                             uint32_t length) {
  if (!buffer_ || !context || !data || length == 0 || address >= kBufferSize ||
      kBufferSize - address < length) {
    return false;
  }
  // Compares with guest memory, not with the mirror: where they match, the ordinary page requests
  // already deliver the right bytes.
  if (std::memcmp(GuestBytes(address), data, length) == 0) return false;
  WriteMirror(context, address, data, length);
  NoteUpload(length);
  const uint32_t last_page = (address + length - 1) >> page_size_log2();
  for (uint32_t page = address >> page_size_log2(); page <= last_page; ++page) {
    // The mirror now differs from guest memory on these pages. Hash, copy bit and stamp are the
    // three things that could let CompareAndCopy skip a page, so all are reset, for whole pages
    // even where the data covers a part.
    page_hashes_[page] = 0;
    ClearCopyBit(page);
    check_stamps_[page] = 0;
  }
  // Comes after the write and makes the pages not valid, so that a later request brings the
  // current guest bytes back.
  PhysicalMemoryInvalidationCallback(address, length, true);
  return true;
}

void GuestMemory::TransitionForReading(gfx::DeviceContext* context) {
  // Repeated calls cost nothing until NoteUpload reports another write.
  if (read_state_ || !buffer_ || !context) return;
  gfx::StateTransitionDesc transition;
  transition.resource = buffer_.get();
  transition.old_state = gfx::RESOURCE_STATE_UNKNOWN;
  transition.new_state = gfx::RESOURCE_STATE_SHADER_RESOURCE | gfx::RESOURCE_STATE_INDEX_BUFFER;
  transition.update_resource_state = true;
  context->TransitionResourceStates(1, &transition);
  read_state_ = true;
}

void GuestMemory::EndFrame() { EndFrame(NowNs()); }

// The switches and windows change here, between frames, so the page decisions within one frame
// share the same limits.
void GuestMemory::EndFrame(uint64_t now_ns) {
  ++frame_;
  if (frame_ == 1) {
    // The first frame is out: the map-ahead thread may start reading.
    {
      std::lock_guard lock(map_ahead_mutex_);
      map_ahead_go_ = true;
    }
    map_ahead_wake_.notify_all();
  }
  unwatch_enabled_ = Option(&GuestMemoryOptions::unwatch_rewritten);
  if (last_frame_ns_ != 0) {
    const double dt = double(now_ns - last_frame_ns_) / 1000000.0;
    // A moving average with weight 1/64: one frame of 33.3 ms moves an average of 16.67 to about
    // 16.93. Gaps of 100 ms or more, such as loading pauses, are left out.
    if (dt > 0 && dt < 100) average_frame_ms_ += (dt - average_frame_ms_) * 0.015625;
  }
  last_frame_ns_ = now_ns;
  // Keeps the windows at roughly the same length in time. At 8.33 ms per frame the factor is 2,
  // giving 32 and 240 frames. Rates below 60 per second keep 16 and 120, and the upper limit gives
  // 64 and 480.
  const double factor = std::clamp(16.666666666666668 / average_frame_ms_, 1.0, 4.0);
  rewrite_window_ = uint32_t(std::lround(16 * factor));
  revert_window_ = uint32_t(std::lround(120 * factor));
  compare_with_copy_ = copy_ && Option(&GuestMemoryOptions::compare_unwatched);
}

// The mode stays on after the return, so requests from the draws that follow skip pages this batch
// has compared, until EndUploadAhead.
bool GuestMemory::UploadAhead(const std::vector<Range>& ranges) {
  BeginUploadAhead();
  if (ranges.empty()) return false;
  EnsureRangesUploaded(ranges.data(), uint32_t(ranges.size()));
  return true;
}

GuestMemory::Counters GuestMemory::TakeCounters() {
  const Counters taken = counters_;
  counters_ = {};
  return taken;
}

void GuestMemory::MapAhead() {
  // The thread stays joinable until the destructor joins it, so at most one is started per object.
  if (map_ahead_thread_.joinable() || !memory() || !memory()->physical_membase()) return;
  map_ahead_stop_.store(false, std::memory_order_release);
  map_ahead_finished_.store(false, std::memory_order_release);
  // Set before the thread exists, so no lock is needed. If a frame has already ended, the thread
  // starts reading without a wait, as EndFrame signals only at frame 1.
  map_ahead_go_ = frame_ > 0;
  map_ahead_thread_ = std::thread([this] { MapAheadThread(); });
}

// Reads touched guest pages into a scratch block and discards the bytes; the read itself is what
// gets the pages mapped for the renderer. A stop during the wait skips the loop, and the results
// are still published.
void GuestMemory::MapAheadThread() {
  larkmoor::os::SetCurrentThreadName("DudovuZOrovorad guest memory mapping");
  larkmoor::os::LowerCurrentThreadPriority();
  {
    // Off the way to the first frame: nothing is read before it has ended.
    std::unique_lock lock(map_ahead_mutex_);
    map_ahead_wake_.wait(
        lock, [this] { return map_ahead_go_ || map_ahead_stop_.load(std::memory_order_acquire); });
  }
  const auto start = std::chrono::steady_clock::now();
  struct alignas(32) Block {
    uint8_t bytes[kMapAheadStep];
  };
  auto block = std::make_unique<Block>();
  larkmoor::os::OwnMemoryReader reader;
  reader.fault_for_testing = map_ahead_fault_for_testing;
  const uint8_t* base = memory()->physical_membase();
  // Only the pages the title or the runtime touched, through any view of physical memory: an
  // untouched page reads as zero, and reading it would give it memory of its own, up to a
  // second 512 MiB. Where the system cannot tell, every page is read.
  // The pages are asked for a step at a time: on Windows the query holds the process's
  // address-space lock while it runs, and one query over every view would stall the render
  // thread's page protection (and its faults) for seconds.
  const uint8_t* virtual_base = memory()->virtual_membase();
  const size_t view_count = virtual_base ? 4 : 1;
  std::vector<uint8_t> touched;
  const uint32_t page = page_size();
  uint64_t without_access = 0;
  uint64_t bytes = 0;
  for (uint32_t offset = 0;
       offset < kBufferSize && !map_ahead_stop_.load(std::memory_order_acquire);
       offset += kMapAheadStep) {
    // The same physical offset seen through up to four mappings; a page touched through any one of
    // them is read through the first.
    const uint8_t* views[4] = {base + offset};
    if (virtual_base) {
      views[1] = virtual_base + rex::memory::kPhysicalRangeA + offset;
      views[2] = virtual_base + rex::memory::kPhysicalRangeC + offset;
      views[3] = virtual_base + rex::memory::kPhysicalRangeE + offset;
    }
    if (!larkmoor::os::FindTouchedPages(std::span<const uint8_t* const>(views, view_count),
                                        kMapAheadStep, &touched)) {
      touched.assign(kMapAheadStep >> page_size_log2(), 1);
    }
    // Each run of touched pages of this step in one read.
    for (uint32_t at = offset, end = offset + kMapAheadStep; at < end;) {
      if (!touched[(at - offset) >> page_size_log2()]) {
        at += page;
        continue;
      }
      // With 4 KiB pages and only pages 1 and 2 of a step touched, a single read of 8 KiB starts
      // at offset + 0x1000.
      uint32_t run_end = at + page;
      while (run_end < end && touched[(run_end - offset) >> page_size_log2()]) run_end += page;
      bytes += run_end - at;
      if (!reader.Read(base + at, block->bytes, run_end - at)) {
        // One inaccessible page fails the whole run, so single bytes are tried every 4 KiB to
        // reach the remaining pages and count those without access.
        for (uint32_t probe = at; probe < run_end; probe += kMapAheadProbe) {
          uint8_t byte;
          if (!reader.Read(base + probe, &byte, 1)) ++without_access;
        }
      }
      at = run_end;
    }
  }
  block.reset();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rex::Log(rex::CoreLogCategory(), spdlog::level::info,
           "[dudovu_z_orovorad] guest memory mapped ahead in {:.0f} ms ({} pages without access) "
           "(D108)",
           ms, without_access);
  map_ahead_without_access_.store(without_access, std::memory_order_release);
  map_ahead_bytes_.store(bytes, std::memory_order_release);
  // Stored last with release order: whoever sees true through the acquiring getter also sees both
  // final counts.
  map_ahead_finished_.store(true, std::memory_order_release);
}

}  // namespace dudovu_z_orovorad
