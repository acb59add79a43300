#pragma once

// Primitive and index processing of a guest draw: decodes the primitive type and index source
// from the registers, rejects what cannot be drawn, and decides whether the guest's indices
// are used in place from the shared memory mirror, rewritten into per-frame host memory
// (primitive types the host lacks, reset indices it cannot honour, 32-bit indices it cannot
// swap), or replaced by a prebuilt index buffer. Rewrites are cached for the rest of the frame
// and dropped when the guest CPU writes to their source. The host buffers belong to a derived
// class.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/memory.h"
#include "sdk/src/graphics/register_file.h"
#include "sdk/src/graphics/shared_memory.h"

namespace rex::graphics {

// Index scans and copies, in 16-byte vector steps with a scalar head and tail. `src` is guest
// memory in guest byte order; `endian` is an index endian swap mode (0 none, 1 8-in-16,
// 2 8-in-32, 3 16-in-32); reset and mask values are in guest byte order too. The *Scalar forms
// are the plain reference.
namespace index_ops {
uint32_t SwapIndex32(uint32_t value, uint32_t endian);
// Whether some index equals `reset_index`, and (when asked) whether some index is 0xFFFF.
bool FindResetIndex16(const uint16_t* src, uint32_t count, uint16_t reset_index,
                      bool* has_ffff_out);
bool FindResetIndex16Scalar(const uint16_t* src, uint32_t count, uint16_t reset_index,
                            bool* has_ffff_out);
// Whether some index masked by `mask` equals `reset_index`.
bool FindResetIndex32(const uint32_t* src, uint32_t count, uint32_t mask, uint32_t reset_index);
bool FindResetIndex32Scalar(const uint32_t* src, uint32_t count, uint32_t mask,
                            uint32_t reset_index);
// The position of the first index equal to `reset_index` (16-bit), or masked by `mask` equal
// to it (32-bit); `count` when there is none.
uint32_t FindNextResetIndex16(const uint16_t* src, uint32_t count, uint16_t reset_index);
uint32_t FindNextResetIndex16Scalar(const uint16_t* src, uint32_t count, uint16_t reset_index);
uint32_t FindNextResetIndex32(const uint32_t* src, uint32_t count, uint32_t mask,
                              uint32_t reset_index);
uint32_t FindNextResetIndex32Scalar(const uint32_t* src, uint32_t count, uint32_t mask,
                                    uint32_t reset_index);
// The reset index becomes 0xFFFF; others are copied.
void ReplaceResetIndex16To16(uint16_t* dst, const uint16_t* src, uint32_t count,
                             uint16_t reset_index);
void ReplaceResetIndex16To16Scalar(uint16_t* dst, const uint16_t* src, uint32_t count,
                                   uint16_t reset_index);
// The reset index becomes 0xFFFFFFFF; others are zero-extended.
void ReplaceResetIndex16To32(uint32_t* dst, const uint16_t* src, uint32_t count,
                             uint16_t reset_index);
void ReplaceResetIndex16To32Scalar(uint32_t* dst, const uint16_t* src, uint32_t count,
                                   uint16_t reset_index);
// Indices masked by `mask`; one equal to the reset index becomes 0xFFFFFFFF, the others are
// swapped by `endian`.
void ReplaceResetIndex32(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t mask,
                         uint32_t reset_index, uint32_t endian);
void ReplaceResetIndex32Scalar(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t mask,
                               uint32_t reset_index, uint32_t endian);
// Each index swapped by `endian` and masked to its low 24 bits.
void CopySwapMask24(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t endian);
void CopySwapMask24Scalar(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t endian);
}  // namespace index_ops

class PrimitiveProcessor {
 public:
  enum class IndexBufferKind : uint32_t {
    kAuto = 0,          // no index buffer
    kGuest = 1,         // the guest's buffer in the shared memory mirror
    kConverted = 2,     // rewritten into per-frame host memory
    kBuiltinAuto = 3,   // a segment of the built-in buffer, auto-indexed guest draw
    kBuiltinGuest = 4,  // the built-in expansion segment; the vertex shader reads guest indices
  };

  // Host vertex shader types handed to the shader translation.
  static constexpr uint32_t kVertexShaderOrdinary = 0;
  static constexpr uint32_t kVertexShaderTessellatedTriangleList = 3;
  static constexpr uint32_t kVertexShaderTrianglePatch = 4;
  static constexpr uint32_t kVertexShaderTessellatedQuadList = 5;
  static constexpr uint32_t kVertexShaderQuadPatch = 6;
  static constexpr uint32_t kVertexShaderPointListAsStrips = 9;
  static constexpr uint32_t kVertexShaderRectangleListAsStrips = 10;

  // Guest primitive type codes.
  static constexpr uint32_t kPointList = 1;
  static constexpr uint32_t kLineList = 2;
  static constexpr uint32_t kLineStrip = 3;
  static constexpr uint32_t kTriangleList = 4;
  static constexpr uint32_t kTriangleFan = 5;
  static constexpr uint32_t kTriangleStrip = 6;
  static constexpr uint32_t kRectangleList = 8;
  static constexpr uint32_t kLineLoop = 12;
  static constexpr uint32_t kQuadList = 13;
  static constexpr uint32_t kTrianglePatch = 17;
  static constexpr uint32_t kQuadPatch = 18;

  static constexpr uint64_t kNoOffset = ~uint64_t{0};
  // Sizes of the built-in segments.
  static constexpr uint32_t kBuiltinFanTriangles = 65533;
  static constexpr uint32_t kBuiltinQuads = 16383;

  struct ProcessedDraw {
    uint32_t guest_primitive_type;
    uint32_t host_primitive_type;
    uint32_t host_vertex_shader_type;
    uint32_t tessellation_mode;  // VGT_HOS_CNTL bits 0-1, 2 adaptive
    uint32_t guest_draw_vertex_count;
    uint32_t host_draw_vertex_count;  // reset indices included
    uint32_t line_loop_closing_index;
    IndexBufferKind index_buffer_type;
    uint32_t guest_index_base;  // aligned down to the index size
    uint32_t host_index_format_32bit;
    uint32_t host_index_endian;         // the swap the host still applies
    bool host_primitive_reset_enabled;  // the host reset index is all ones of its size
    uint64_t host_index_buffer_handle;
  };

  PrimitiveProcessor(const PrimitiveProcessor&) = delete;
  PrimitiveProcessor& operator=(const PrimitiveProcessor&) = delete;
  virtual ~PrimitiveProcessor();

  // Called once per draw with the draw's final registers; false = skip the draw (the record is
  // then not written).
  bool Process(ProcessedDraw& result_out);

  // Drops every cached rewrite; at the end of each frame.
  void ClearIndexCache();

  bool full_32bit_vertex_indices_used() const { return full_32bit_vertex_indices_used_; }
  bool convert_triangle_fans_to_lists() const { return convert_triangle_fans_to_lists_; }
  bool convert_line_loops_to_strips() const { return convert_line_loops_to_strips_; }
  bool convert_quad_lists_to_triangle_lists() const {
    return convert_quad_lists_to_triangle_lists_;
  }
  bool expand_point_sprites_in_vs() const { return expand_point_sprites_in_vs_; }
  bool expand_rectangle_lists_in_vs() const { return expand_rectangle_lists_in_vs_; }
  uint64_t builtin_ib_offset_vs_expansion() const { return builtin_ib_offset_vs_expansion_; }
  uint64_t builtin_ib_offset_triangle_fans() const { return builtin_ib_offset_triangle_fans_; }
  uint64_t builtin_ib_offset_quad_lists() const { return builtin_ib_offset_quad_lists_; }

  static std::pair<uint32_t, uint32_t> PhysicalMemoryInvalidationCallbackThunk(
      void* context, uint32_t physical_address_start, uint32_t length, bool exact_range);
  std::pair<uint32_t, uint32_t> PhysicalMemoryInvalidationCallback(uint32_t physical_address_start,
                                                                   uint32_t length,
                                                                   bool exact_range);

  // Cache state, for diagnostics and tests.
  size_t index_cache_entry_count() const;

 protected:
  PrimitiveProcessor(const GpuRegisters& register_file, rex::memory::Memory& memory,
                     SharedMemory& shared_memory);

  // What the host draws itself; the rest is converted or expanded.
  bool InitializeCommon(bool full_32bit_vertex_indices, bool triangle_fans, bool line_loops,
                        bool quad_lists, bool point_sprites, bool rectangle_lists);
  void ShutdownCommon();

  using BuiltinIndexBufferFill = std::function<void(void* contents)>;
  // Allocates the host buffer, calls `fill` once on a writable copy of its contents, which
  // then stay the buffer's for the processor's life.
  virtual bool CreateBuiltinIndexBuffer(uint64_t size_bytes,
                                        const BuiltinIndexBufferFill& fill) = 0;
  // Writable memory for `index_count` indices valid until the frame ends; with coalign its
  // address equals `coalignment_original_address` modulo 16. Null when the frame's space is
  // exhausted.
  virtual void* RequestHostConvertedIndexBufferForCurrentFrame(
      bool format_32bit, uint32_t index_count, bool coalign_for_simd,
      uint32_t coalignment_original_address, uint64_t& handle_out) = 0;

 private:
  // The part of a ProcessedDraw a cached rewrite stands for.
  struct CachedResult {
    uint32_t host_draw_vertex_count;
    IndexBufferKind index_buffer_type;
    uint32_t host_index_format_32bit;
    uint32_t host_index_endian;
    bool host_primitive_reset_enabled;
    uint64_t host_index_buffer_handle;
  };
  struct CacheEntry {
    static constexpr uint32_t kNone = ~uint32_t{0};
    // [0] links the first bucket, [1] the second; previous[0] links the free list.
    uint32_t previous[2];
    uint32_t next[2];
    uint64_t key;
    CachedResult result;
    uint32_t address() const { return uint32_t(key); }
    uint32_t size_bytes() const {
      return uint32_t((key >> 32) & 0xFFFF) * (((key >> 48) & 1) ? 4 : 2);
    }
  };
  class CacheTransaction;
  struct ConversionRun {
    uint32_t first_index;
    uint32_t index_count;
    uint32_t converted_index_count;
  };

  static constexpr uint32_t kCacheBucketSizeLog2 = 18;  // 256 KB
  static constexpr uint32_t kCacheBucketCount = 0x20000000 >> kCacheBucketSizeLog2;

  void* GuestPhysical(uint32_t address) const {
    return memory_.physical_membase() + (address & 0x1FFFFFFF);
  }

  // Cache internals; the mutex is held.
  void LinkCacheEntry(uint32_t entry_index);
  void UnlinkCacheEntryFromBucket(uint32_t entry_index, uint32_t bucket);
  uint32_t EntryLinkSlot(const CacheEntry& entry, uint32_t bucket) const;

  const GpuRegisters& register_file_;
  rex::memory::Memory& memory_;
  SharedMemory& shared_memory_;

  bool full_32bit_vertex_indices_used_ = false;
  bool convert_triangle_fans_to_lists_ = false;
  bool convert_line_loops_to_strips_ = false;
  bool convert_quad_lists_to_triangle_lists_ = false;
  bool expand_point_sprites_in_vs_ = false;
  bool expand_rectangle_lists_in_vs_ = false;
  uint64_t builtin_ib_offset_vs_expansion_ = kNoOffset;
  uint64_t builtin_ib_offset_triangle_fans_ = kNoOffset;
  uint64_t builtin_ib_offset_quad_lists_ = kNoOffset;

  std::vector<ConversionRun> conversion_runs_;

  // The converted-index cache.
  mutable std::mutex cache_mutex_;
  std::deque<CacheEntry> cache_entry_pool_;
  uint32_t cache_entry_first_free_ = CacheEntry::kNone;
  std::unordered_map<uint64_t, uint32_t> cache_map_;
  uint32_t cache_bucket_heads_[kCacheBucketCount];
  uint64_t cache_buckets_non_empty_[kCacheBucketCount / 64] = {};
  uint32_t cache_buckets_non_empty_summary_ = 0;
  // Raised for a bucket whenever a CPU write touches it, so that a rewrite made while its
  // source was being written is not committed.
  uint32_t cache_bucket_write_generation_[kCacheBucketCount] = {};
  void* memory_invalidation_callback_handle_ = nullptr;
};

}  // namespace rex::graphics
