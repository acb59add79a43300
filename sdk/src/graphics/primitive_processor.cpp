/*
 * Turns the draw set up in the GPU registers into a ProcessedDraw for the host, replacing
 * primitive types, index order or reset values the host does not take. Process decodes the
 * registers, picks the host primitive type, then settles the index source: guest memory, the
 * built-in buffer filled by InitializeCommon, or a converted copy made by the index_ops and
 * ConvertRun loops. CacheTransaction remembers conversions, and PhysicalMemoryInvalidationCallback
 * drops those whose source the guest writes, both sharing the pool, map and bucket lists under
 * cache_mutex_. InitializeCommon has to run before Process, which reads the flags and offsets it
 * sets.
 */
#include "sdk/src/graphics/primitive_processor.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#define LARKMOOR_INDEX_SIMD 1
#else
#define LARKMOOR_INDEX_SIMD 0
#endif

#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/gpu_log.h"

// An invariant whose breach would corrupt the cache's lists: report and stop.
#define LARKMOOR_CACHE_CHECK(expression, message)                                        \
  do {                                                                                   \
    if (!(expression)) {                                                                 \
      std::fprintf(stderr, "%s\n%s\n%s:%d\n", message, #expression, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace rex::graphics {

// ---------------------------------------------------------------------------------------------
// Index scans and copies

namespace index_ops {
namespace {

// Going through memcpy keeps the read defined whatever type the memory was written as; it compiles
// to a plain load.
template <typename T>
T LoadIndex(const T* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
void StoreIndex(T* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Indices before the first 16-byte boundary of the source.
template <typename T>
uint32_t LeadingCount(const T* src, uint32_t count) {
  // The vector loops after this lead use aligned loads, which fault off a 16-byte boundary. With
  // 16-bit indices at an address ending in 0xA, the misalignment is 10 and the lead is 3. The
  // source must itself be aligned to the index size, or the division rounds down and the boundary
  // is missed; Process ensures this by masking the guest base.
  const uint32_t misalignment = uint32_t(reinterpret_cast<uintptr_t>(src) & 15);
  const uint32_t lead = misalignment ? (16 - misalignment) / sizeof(T) : 0;
  return std::min(lead, count);
}

#if LARKMOOR_INDEX_SIMD && defined(__GNUC__)
// The searches below from index i with 32-byte loads, 64 16-bit indices a step; answers where
// it stopped (at a step holding the reset index, or before the last 64).
__attribute__((target("avx2"))) uint32_t SkipToResetIndex16Wide(const uint16_t* src, uint32_t i,
                                                                uint32_t count,
                                                                uint16_t reset_index) {
  const __m256i reset_vector = _mm256_set1_epi16(int16_t(reset_index));
  // The loads are unaligned ones because the caller's lead only reaches a 16-byte boundary, not a
  // 32-byte one.
  for (; i + 64 <= count; i += 64) {
    const auto* v = reinterpret_cast<const __m256i*>(src + i);
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(v), reset_vector),
                        _mm256_cmpeq_epi16(_mm256_loadu_si256(v + 1), reset_vector)),
        _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(v + 2), reset_vector),
                        _mm256_cmpeq_epi16(_mm256_loadu_si256(v + 3), reset_vector)));
    // The break leaves i at the start of the step that holds the hit, so the caller's narrower
    // loops must search those 64 indices again for the exact place.
    if (_mm256_movemask_epi8(any)) break;
  }
  return i;
}
#endif

#if LARKMOOR_INDEX_SIMD && defined(__GNUC__)
// The same for 32-bit indices under their mask, 32 indices a step.
__attribute__((target("avx2"))) uint32_t SkipToResetIndex32Wide(const uint32_t* src, uint32_t i,
                                                                uint32_t count, uint32_t mask,
                                                                uint32_t reset_index) {
  const __m256i mask_vector = _mm256_set1_epi32(int32_t(mask));
  const __m256i reset_vector = _mm256_set1_epi32(int32_t(reset_index));
  for (; i + 32 <= count; i += 32) {
    const auto* v = reinterpret_cast<const __m256i*>(src + i);
    __m256i any = _mm256_setzero_si256();
    for (int j = 0; j < 4; ++j) {
      // Masking before the comparison drops the byte that is no part of the 24-bit index. The
      // reset index has to be given with that byte already zero, or nothing can match.
      any = _mm256_or_si256(
          any, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_loadu_si256(v + j), mask_vector),
                                  reset_vector));
    }
    if (_mm256_movemask_epi8(any)) break;
  }
  return i;
}
#endif

#if LARKMOOR_INDEX_SIMD
__m128i Swap8In16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
__m128i Swap16In32(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 16), _mm_srli_epi32(v, 16)); }
// Applies the swap of SwapIndex32 to four lanes at once; the two must stay in step, because the
// vector loops leave their first and last indices to the scalar one. Mode 2 is built from the
// other two: 0x11223344 becomes 0x22114433, then 0x44332211.
__m128i SwapVector32(__m128i v, uint32_t endian) {
  switch (endian) {
    case 1:
      return Swap8In16(v);
    case 2:
      return Swap16In32(Swap8In16(v));
    case 3:
      return Swap16In32(v);
    default:
      return v;
  }
}
#endif

}  // namespace

// Mode 1 swaps bytes within each half, 2 reverses all four bytes and 3 swaps the halves:
// 0x11223344 gives 0x22114433, 0x44332211 and 0x33441122. Each mode undoes itself, so the same
// call takes a value into guest order or out of it.
uint32_t SwapIndex32(uint32_t value, uint32_t endian) {
  switch (endian) {
    case 1:
      return ((value & 0x00FF00FF) << 8) | ((value >> 8) & 0x00FF00FF);
    case 2:
      return __builtin_bswap32(value);
    case 3:
      return (value << 16) | (value >> 16);
    default:
      return value;
  }
}

bool FindResetIndex16Scalar(const uint16_t* src, uint32_t count, uint16_t reset_index,
                            bool* has_ffff_out) {
  bool found = false, ffff = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = LoadIndex(src + i);
    found |= v == reset_index;
    ffff |= v == 0xFFFF;
  }
  if (has_ffff_out) *has_ffff_out = ffff;
  return found;
}

// Answers two questions in one pass: whether the reset index occurs, and whether 0xFFFF does.
// Asking for the second means reading the whole buffer, since a 0xFFFF may follow the first hit.
bool FindResetIndex16(const uint16_t* src, uint32_t count, uint16_t reset_index,
                      bool* has_ffff_out) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  bool found = false, ffff = false;
  for (uint32_t i = 0; i < lead; ++i) {
    const uint16_t v = LoadIndex(src + i);
    found |= v == reset_index;
    ffff |= v == 0xFFFF;
  }
  uint32_t i = lead;
  const __m128i reset_vector = _mm_set1_epi16(int16_t(reset_index));
  const __m128i ffff_vector = _mm_set1_epi32(-1);
  __m128i found_any = _mm_setzero_si128(), ffff_any = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    found_any = _mm_or_si128(found_any, _mm_cmpeq_epi16(v, reset_vector));
    ffff_any = _mm_or_si128(ffff_any, _mm_cmpeq_epi16(v, ffff_vector));
    // Stop early only when nothing more can change the answer.
    if (!has_ffff_out && (i & 63) == 0 && _mm_movemask_epi8(found_any)) return true;
  }
  // The loop only gathers matches in the two accumulators, so they have to be folded in here, on
  // top of what the lead found and before the tail adds its own.
  found |= _mm_movemask_epi8(found_any) != 0;
  ffff |= _mm_movemask_epi8(ffff_any) != 0;
  for (; i < count; ++i) {
    const uint16_t v = LoadIndex(src + i);
    found |= v == reset_index;
    ffff |= v == 0xFFFF;
  }
  if (has_ffff_out) *has_ffff_out = ffff;
  return found;
#else
  return FindResetIndex16Scalar(src, count, reset_index, has_ffff_out);
#endif
}

bool FindResetIndex32Scalar(const uint32_t* src, uint32_t count, uint32_t mask,
                            uint32_t reset_index) {
  for (uint32_t i = 0; i < count; ++i) {
    if ((LoadIndex(src + i) & mask) == reset_index) return true;
  }
  return false;
}

// Tells only whether the index occurs, so it can return at the first hit. The comparison is on raw
// memory words: both mask and reset_index must be in the guest's byte order.
bool FindResetIndex32(const uint32_t* src, uint32_t count, uint32_t mask, uint32_t reset_index) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  if (FindResetIndex32Scalar(src, lead, mask, reset_index)) return true;
  uint32_t i = lead;
#if defined(__GNUC__)
  // The processor is asked once and the answer kept, as this runs for every scanned buffer.
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) i = SkipToResetIndex32Wide(src, i, count, mask, reset_index);
#endif
  const __m128i mask_vector = _mm_set1_epi32(int32_t(mask));
  const __m128i reset_vector = _mm_set1_epi32(int32_t(reset_index));
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, mask_vector), reset_vector))) {
      return true;
    }
  }
  return FindResetIndex32Scalar(src + i, count - i, mask, reset_index);
#else
  return FindResetIndex32Scalar(src, count, mask, reset_index);
#endif
}

// Returns count when there is no hit, so callers tell a miss from a hit by comparing with the
// length they passed.
uint32_t FindNextResetIndex16Scalar(const uint16_t* src, uint32_t count, uint16_t reset_index) {
  for (uint32_t i = 0; i < count; ++i) {
    if (LoadIndex(src + i) == reset_index) return i;
  }
  return count;
}

uint32_t FindNextResetIndex16(const uint16_t* src, uint32_t count, uint16_t reset_index) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  // A result equal to lead means nothing was found there, which also covers a lead of 0; the
  // search then goes on from the aligned index.
  if (const uint32_t at = FindNextResetIndex16Scalar(src, lead, reset_index); at < lead) {
    return at;
  }
  uint32_t i = lead;
#if defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) i = SkipToResetIndex16Wide(src, i, count, reset_index);
#endif
  const __m128i reset_vector = _mm_set1_epi16(int16_t(reset_index));
  // Four vectors a step with one test for all of them; the hit's vector is found below.
  for (; i + 32 <= count; i += 32) {
    const auto* v = reinterpret_cast<const __m128i*>(src + i);
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(v), reset_vector),
                                  _mm_cmpeq_epi16(_mm_load_si128(v + 1), reset_vector)),
                     _mm_or_si128(_mm_cmpeq_epi16(_mm_load_si128(v + 2), reset_vector),
                                  _mm_cmpeq_epi16(_mm_load_si128(v + 3), reset_vector)));
    // Here too i stays at the start of the block with the hit; the loop below goes over its 32
    // indices again, eight at a time, to find which one it is.
    if (_mm_movemask_epi8(any)) break;
  }
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    if (const int bits = _mm_movemask_epi8(_mm_cmpeq_epi16(v, reset_vector))) {
      // The byte mask has two bits per 16-bit lane, so the position of the lowest set bit is
      // halved. A hit in lane 3 sets bits 6 and 7, the mask is 0xC0, and 6 / 2 gives 3.
      return i + uint32_t(std::countr_zero(uint32_t(bits))) / 2;
    }
  }
  return i + FindNextResetIndex16Scalar(src + i, count - i, reset_index);
#else
  return FindNextResetIndex16Scalar(src, count, reset_index);
#endif
}

uint32_t FindNextResetIndex32Scalar(const uint32_t* src, uint32_t count, uint32_t mask,
                                    uint32_t reset_index) {
  for (uint32_t i = 0; i < count; ++i) {
    if ((LoadIndex(src + i) & mask) == reset_index) return i;
  }
  return count;
}

uint32_t FindNextResetIndex32(const uint32_t* src, uint32_t count, uint32_t mask,
                              uint32_t reset_index) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  if (const uint32_t at = FindNextResetIndex32Scalar(src, lead, mask, reset_index); at < lead) {
    return at;
  }
  uint32_t i = lead;
#if defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) i = SkipToResetIndex32Wide(src, i, count, mask, reset_index);
#endif
  const __m128i mask_vector = _mm_set1_epi32(int32_t(mask));
  const __m128i reset_vector = _mm_set1_epi32(int32_t(reset_index));
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    if (const int bits =
            _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, mask_vector), reset_vector))) {
      // With 32-bit lanes there are four mask bits each: a first hit in lane 2 gives 8 trailing
      // zeros, and 8 / 4 is 2.
      return i + uint32_t(std::countr_zero(uint32_t(bits))) / 4;
    }
  }
  return i + FindNextResetIndex32Scalar(src + i, count - i, mask, reset_index);
#else
  return FindNextResetIndex32Scalar(src, count, mask, reset_index);
#endif
}

// The indices stay in guest byte order, which does not matter for the new value: 0xFFFF reads the
// same with its bytes swapped.
void ReplaceResetIndex16To16Scalar(uint16_t* dst, const uint16_t* src, uint32_t count,
                                   uint16_t reset_index) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = LoadIndex(src + i);
    StoreIndex<uint16_t>(dst + i, v == reset_index ? 0xFFFF : v);
  }
}

void ReplaceResetIndex16To16(uint16_t* dst, const uint16_t* src, uint32_t count,
                             uint16_t reset_index) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  ReplaceResetIndex16To16Scalar(dst, src, lead, reset_index);
  uint32_t i = lead;
  const __m128i reset_vector = _mm_set1_epi16(int16_t(reset_index));
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    // The comparison gives all ones in matching lanes and zero elsewhere, so or-ing it in turns
    // the reset index into 0xFFFF and leaves the other indices alone. Only the source was brought
    // to a boundary, hence the unaligned store.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(v, _mm_cmpeq_epi16(v, reset_vector)));
  }
  ReplaceResetIndex16To16Scalar(dst + i, src + i, count - i, reset_index);
#else
  ReplaceResetIndex16To16Scalar(dst, src, count, reset_index);
#endif
}

// Widening keeps an ordinary 0xFFFF apart from the reset: the first becomes 0x0000FFFF, the second
// 0xFFFFFFFF. In 16 bits the two would be the same value.
void ReplaceResetIndex16To32Scalar(uint32_t* dst, const uint16_t* src, uint32_t count,
                                   uint16_t reset_index) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = LoadIndex(src + i);
    StoreIndex<uint32_t>(dst + i, v == reset_index ? 0xFFFFFFFFu : v);
  }
}

void ReplaceResetIndex16To32(uint32_t* dst, const uint16_t* src, uint32_t count,
                             uint16_t reset_index) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  ReplaceResetIndex16To32Scalar(dst, src, lead, reset_index);
  uint32_t i = lead;
  const __m128i reset_vector = _mm_set1_epi16(int16_t(reset_index));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i is_reset = _mm_cmpeq_epi16(v, reset_vector);
    // Zero-extend, with the reset lanes' upper halves all ones.
    const __m128i low =
        _mm_or_si128(_mm_unpacklo_epi16(v, zero), _mm_unpacklo_epi16(is_reset, is_reset));
    // Interleaving is_reset with itself spreads each 16-bit answer over 32 bits. A reset lane
    // becomes 0xFFFFFFFF whatever its low half held, and an index 0x0005 stays 0x00000005.
    const __m128i high =
        _mm_or_si128(_mm_unpackhi_epi16(v, zero), _mm_unpackhi_epi16(is_reset, is_reset));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), high);
  }
  ReplaceResetIndex16To32Scalar(dst + i, src + i, count - i, reset_index);
#else
  ReplaceResetIndex16To32Scalar(dst, src, count, reset_index);
#endif
}

// The order is mask, compare, swap: reset_index is in guest order, so comparing after the swap
// would miss it. A masked index has at most 24 bits once swapped and cannot be mistaken for the
// 0xFFFFFFFF written for a reset. With endian 0 the kept indices stay in guest order.
void ReplaceResetIndex32Scalar(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t mask,
                               uint32_t reset_index, uint32_t endian) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = LoadIndex(src + i) & mask;
    StoreIndex<uint32_t>(dst + i, v == reset_index ? 0xFFFFFFFFu : SwapIndex32(v, endian));
  }
}

void ReplaceResetIndex32(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t mask,
                         uint32_t reset_index, uint32_t endian) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  ReplaceResetIndex32Scalar(dst, src, lead, mask, reset_index, endian);
  uint32_t i = lead;
  const __m128i mask_vector = _mm_set1_epi32(int32_t(mask));
  const __m128i reset_vector = _mm_set1_epi32(int32_t(reset_index));
  for (; i + 4 <= count; i += 4) {
    const __m128i v =
        _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(src + i)), mask_vector);
    const __m128i is_reset = _mm_cmpeq_epi32(v, reset_vector);
    // The reset lanes are or-ed in after the swap, so they end up all ones whatever the swap made
    // of them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(SwapVector32(v, endian), is_reset));
  }
  ReplaceResetIndex32Scalar(dst + i, src + i, count - i, mask, reset_index, endian);
#else
  ReplaceResetIndex32Scalar(dst, src, count, mask, reset_index, endian);
#endif
}

// Here the swap comes first, so a plain 0xFFFFFF mask serves every endian mode, unlike the scans,
// whose mask depends on the mode.
void CopySwapMask24Scalar(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t endian) {
  for (uint32_t i = 0; i < count; ++i) {
    StoreIndex<uint32_t>(dst + i, SwapIndex32(LoadIndex(src + i), endian) & 0xFFFFFF);
  }
}

void CopySwapMask24(uint32_t* dst, const uint32_t* src, uint32_t count, uint32_t endian) {
#if LARKMOOR_INDEX_SIMD
  const uint32_t lead = LeadingCount(src, count);
  CopySwapMask24Scalar(dst, src, lead, endian);
  uint32_t i = lead;
  const __m128i mask_vector = _mm_set1_epi32(0xFFFFFF);
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_and_si128(SwapVector32(v, endian), mask_vector));
  }
  CopySwapMask24Scalar(dst + i, src + i, count - i, endian);
#else
  CopySwapMask24Scalar(dst, src, count, endian);
#endif
}

}  // namespace index_ops

namespace {

using IndexBufferKind = PrimitiveProcessor::IndexBufferKind;

// Must agree exactly with what ConvertRun writes, because Process sizes the output buffer and
// advances through it by this number. A fan of 5 gives 9 indices, a loop of 4 gives 5, and 10 quad
// vertices give 12 with the last 2 dropped. Runs too short for one primitive give 0.
uint32_t ConvertedCount(uint32_t guest_type, uint32_t n) {
  switch (guest_type) {
    case PrimitiveProcessor::kTriangleFan:
      return n >= 3 ? 3 * n - 6 : 0;
    case PrimitiveProcessor::kLineLoop:
      return n >= 2 ? n + 1 : 0;
    case PrimitiveProcessor::kQuadList:
      return (n / 4) * 6;
    default:
      return n;
  }
}

#if LARKMOOR_INDEX_SIMD
// Words of a vector kept by a mask: bit i of `words` keeps word i.
template <int kWords>
__m128i WordMask() {
  const auto m = [](int i) { return int16_t((kWords >> i) & 1 ? -1 : 0); };
  return _mm_set_epi16(m(7), m(6), m(5), m(4), m(3), m(2), m(1), m(0));
}

// Triangles k .. k + 7 of a 16-bit fan, (p[k + 1], p[k + 2], first) each, as three vectors: the
// pairs (p[i], p[i + 1]) come from interleaving two overlapping loads, and every third word is
// the first index. Returns the triangles written (a multiple of 8, leaving at least the last).
uint32_t ConvertFan16Vector(uint16_t* __restrict out, const uint16_t* __restrict p, uint32_t n) {
  // Needs n of at least 3, since the subtraction would wrap for less than 2; ConvertRun checks
  // that before calling.
  const uint32_t triangles = n - 2;
  const __m128i first = _mm_set1_epi16(int16_t(index_ops::LoadIndex(p)));
  // The first index belongs at every output position 3t + 2. In the first vector those are words 2
  // and 5; the second starts at position 8, so they are words 0, 3 and 6; the third starts at 16,
  // giving words 1, 4 and 7.
  const __m128i f0 = _mm_and_si128(first, WordMask<0b00100100>());
  const __m128i f1 = _mm_and_si128(first, WordMask<0b01001001>());
  const __m128i f2 = _mm_and_si128(first, WordMask<0b10010010>());
  uint32_t k = 0;
  // The loads reach p[k + 9]: index k + 9 must lie inside the run (k + 9 < n).
  for (; k + 8 < triangles; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 2));
    const __m128i lo = _mm_unpacklo_epi16(a, b);  // a0 b0 a1 b1 a2 b2 a3 b3
    const __m128i hi = _mm_unpackhi_epi16(a, b);  // a4 b4 a5 b5 a6 b6 a7 b7
    // a0 b0 f a1 b1 f a2 b2
    const __m128i out0 = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(lo, WordMask<0b00000011>()),
                     _mm_and_si128(_mm_slli_si128(lo, 2), WordMask<0b00011000>())),
        _mm_or_si128(_mm_and_si128(_mm_slli_si128(lo, 4), WordMask<0b11000000>()), f0));
    // f a3 b3 f a4 b4 f a5
    const __m128i out1 = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_si128(lo, 10), WordMask<0b00000110>()),
                     _mm_and_si128(_mm_slli_si128(hi, 8), WordMask<0b00110000>())),
        _mm_or_si128(_mm_and_si128(_mm_slli_si128(hi, 10), WordMask<0b10000000>()), f1));
    // b5 f a6 b6 f a7 b7 f
    const __m128i out2 = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_srli_si128(hi, 6), WordMask<0b00000001>()),
                     _mm_and_si128(_mm_srli_si128(hi, 4), WordMask<0b00001100>())),
        _mm_or_si128(_mm_and_si128(_mm_srli_si128(hi, 2), WordMask<0b01100000>()), f2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k), out0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 8), out1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16), out2);
  }
  // The caller goes on from this triangle one at a time. For n = 11 there are 9 triangles: one
  // step writes 8 of them as exactly 24 words, and the last is left over.
  return k;
}

#if defined(__GNUC__)
// The same with byte shuffles, on processors that have them (nearly all x86-64 ones): each
// output vector is one shuffle of a load, with the first index or-ed into the words it holds.
// Three times fewer instructions than the shifts and masks above.
__attribute__((target("ssse3"))) uint32_t ConvertFan16Shuffle(uint16_t* __restrict out,
                                                              const uint16_t* __restrict p,
                                                              uint32_t n) {
  const uint32_t triangles = n - 2;
  const __m128i first = _mm_set1_epi16(int16_t(index_ops::LoadIndex(p)));
  const __m128i f0 = _mm_and_si128(first, WordMask<0b00100100>());
  const __m128i f1 = _mm_and_si128(first, WordMask<0b01001001>());
  const __m128i f2 = _mm_and_si128(first, WordMask<0b10010010>());
  // Bytes of a = p[k + 1 .. k + 8] (and of b = p[k + 2 .. k + 9] for the last vector); -1
  // clears the word the first index goes into.
  const __m128i s0 = _mm_setr_epi8(0, 1, 2, 3, -1, -1, 2, 3, 4, 5, -1, -1, 4, 5, 6, 7);
  const __m128i s1 = _mm_setr_epi8(-1, -1, 6, 7, 8, 9, -1, -1, 8, 9, 10, 11, -1, -1, 10, 11);
  // The a and b of one triangle are neighbours in memory, so a single load supplies both. This
  // vector needs b7, which is p[k + 9] and lies beyond the first load, so it is cut from the
  // second one, where a6 sits at word 5.
  const __m128i s2 = _mm_setr_epi8(10, 11, -1, -1, 10, 11, 12, 13, -1, -1, 12, 13, 14, 15, -1, -1);
  uint32_t k = 0;
  // The loads reach p[k + 9]: index k + 9 must lie inside the run (k + 9 < n).
  for (; k + 8 < triangles; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k),
                     _mm_or_si128(_mm_shuffle_epi8(a, s0), f0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 8),
                     _mm_or_si128(_mm_shuffle_epi8(a, s1), f1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16),
                     _mm_or_si128(_mm_shuffle_epi8(b, s2), f2));
  }
  return k;
}

// Sixteen triangles a step with 32-byte shuffles: each 16-byte half of a vector makes the same
// eight triangles as above, and the halves are then put back in output order.
__attribute__((target("avx2"))) uint32_t ConvertFan16Shuffle32(uint16_t* __restrict out,
                                                               const uint16_t* __restrict p,
                                                               uint32_t n) {
  const uint32_t triangles = n - 2;
  const __m256i first = _mm256_set1_epi16(int16_t(index_ops::LoadIndex(p)));
  // The byte shuffle works inside each 16-byte half on its own, so masks and shuffle tables are
  // repeated in both halves.
  const __m256i f0 = _mm256_and_si256(first, _mm256_broadcastsi128_si256(WordMask<0b00100100>()));
  const __m256i f1 = _mm256_and_si256(first, _mm256_broadcastsi128_si256(WordMask<0b01001001>()));
  const __m256i f2 = _mm256_and_si256(first, _mm256_broadcastsi128_si256(WordMask<0b10010010>()));
  const __m256i s0 = _mm256_setr_epi8(0, 1, 2, 3, -1, -1, 2, 3, 4, 5, -1, -1, 4, 5, 6, 7,  //
                                      0, 1, 2, 3, -1, -1, 2, 3, 4, 5, -1, -1, 4, 5, 6, 7);
  const __m256i s1 = _mm256_setr_epi8(-1, -1, 6, 7, 8, 9, -1, -1, 8, 9, 10, 11, -1, -1, 10, 11, -1,
                                      -1, 6, 7, 8, 9, -1, -1, 8, 9, 10, 11, -1, -1, 10, 11);
  const __m256i s2 =
      _mm256_setr_epi8(10, 11, -1, -1, 10, 11, 12, 13, -1, -1, 12, 13, 14, 15, -1, -1, 10, 11, -1,
                       -1, 10, 11, 12, 13, -1, -1, 12, 13, 14, 15, -1, -1);
  uint32_t k = 0;
  // The loads reach p[k + 17]: index k + 17 must lie inside the run.
  for (; k + 16 < triangles; k += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 1));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 2));
    const __m256i r0 = _mm256_or_si256(_mm256_shuffle_epi8(a, s0), f0);
    const __m256i r1 = _mm256_or_si256(_mm256_shuffle_epi8(a, s1), f1);
    const __m256i r2 = _mm256_or_si256(_mm256_shuffle_epi8(b, s2), f2);
    auto* o = reinterpret_cast<__m256i*>(out + 3 * k);
    // Call the low halves of r0, r1, r2 triangles 0 to 7 and the high halves triangles 8 to 15.
    // The output has to run r0 low, r1 low, r2 low, r0 high, r1 high, r2 high; 0x20 pairs two low
    // halves, 0x30 a low with a high one, and 0x31 two high ones.
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(r0, r1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(r2, r0, 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(r1, r2, 0x31));
  }
  return k;
}

// The widest of the fan loops this processor runs.
uint32_t ConvertFan16Widest(uint16_t* __restrict out, const uint16_t* __restrict p, uint32_t n) {
  // The choice is made once and kept. Whichever loop runs, the contract is the same: it returns
  // how many triangles it wrote, possibly 0 for a short fan, and the caller writes the rest.
  static const int level = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3");
  if (level == 2) return ConvertFan16Shuffle32(out, p, n);
  if (level == 1) return ConvertFan16Shuffle(out, p, n);
  return ConvertFan16Vector(out, p, n);
}
#endif

// Bit i of `dwords` keeps 32-bit lane i.
template <int kDwords>
__m128i DwordMask() {
  const auto m = [](int i) { return int32_t((kDwords >> i) & 1 ? -1 : 0); };
  return _mm_set_epi32(m(3), m(2), m(1), m(0));
}

// The same for 32-bit indices taken unchanged, four triangles a step.
uint32_t ConvertFan32Vector(uint32_t* __restrict out, const uint32_t* __restrict p, uint32_t n) {
  // As with the 16-bit loops, n must be at least 3.
  const uint32_t triangles = n - 2;
  const __m128i first = _mm_set1_epi32(int32_t(index_ops::LoadIndex(p)));
  // The first index again goes to output positions 3t + 2, now in vectors of four: position 2 is
  // lane 2 of the first, 5 is lane 1 of the second, 8 and 11 are lanes 0 and 3 of the third.
  const __m128i f0 = _mm_and_si128(first, DwordMask<0b0100>());
  const __m128i f1 = _mm_and_si128(first, DwordMask<0b0010>());
  const __m128i f2 = _mm_and_si128(first, DwordMask<0b1001>());
  uint32_t k = 0;
  // The loads reach p[k + 5]: index k + 5 must lie inside the run.
  for (; k + 4 < triangles; k += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 2));
    const __m128i lo = _mm_unpacklo_epi32(a, b);  // a0 b0 a1 b1
    const __m128i hi = _mm_unpackhi_epi32(a, b);  // a2 b2 a3 b3
    // a0 b0 f a1 | b1 f a2 b2 | f a3 b3 f
    const __m128i out0 =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(lo, DwordMask<0b0011>()),
                                  _mm_and_si128(_mm_slli_si128(lo, 4), DwordMask<0b1000>())),
                     f0);
    const __m128i out1 =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_si128(lo, 12), DwordMask<0b0001>()),
                                  _mm_and_si128(_mm_slli_si128(hi, 8), DwordMask<0b1100>())),
                     f1);
    const __m128i out2 =
        _mm_or_si128(_mm_and_si128(_mm_srli_si128(hi, 4), DwordMask<0b0110>()), f2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k), out0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 4), out1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 8), out2);
  }
  return k;
}

#if defined(__GNUC__)
// Eight 32-bit triangles a step: one lane permute of a load per output vector, the first index
// blended into its lanes.
__attribute__((target("avx2"))) uint32_t ConvertFan32Permute(uint32_t* __restrict out,
                                                             const uint32_t* __restrict p,
                                                             uint32_t n) {
  const uint32_t triangles = n - 2;
  const __m256i first = _mm256_set1_epi32(int32_t(index_ops::LoadIndex(p)));
  // Lanes of a = p[k + 1 .. k + 8] (of b = p[k + 2 .. k + 9] for the last vector); the first
  // index replaces lanes marked 0 here.
  const __m256i i0 = _mm256_setr_epi32(0, 1, 0, 1, 2, 0, 2, 3);
  const __m256i i1 = _mm256_setr_epi32(0, 3, 4, 0, 4, 5, 0, 5);
  const __m256i i2 = _mm256_setr_epi32(5, 0, 5, 6, 0, 6, 7, 0);
  uint32_t k = 0;
  // The loads reach p[k + 9]: index k + 9 must lie inside the run.
  for (; k + 8 < triangles; k += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 1));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 2));
    auto* o = reinterpret_cast<__m256i*>(out + 3 * k);
    // The blend masks name the lanes of the first index: 0x24 is lanes 2 and 5, 0x49 lanes 0, 3
    // and 6, and 0x92 lanes 1, 4 and 7. This permute crosses the 16-byte halves, so no reordering
    // step is needed afterwards.
    _mm256_storeu_si256(o, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, i0), first, 0x24));
    _mm256_storeu_si256(o + 1, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, i1), first, 0x49));
    _mm256_storeu_si256(o + 2, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, i2), first, 0x92));
  }
  return k;
}

uint32_t ConvertFan32Widest(uint32_t* __restrict out, const uint32_t* __restrict p, uint32_t n) {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide ? ConvertFan32Permute(out, p, n) : ConvertFan32Vector(out, p, n);
}

#endif
#endif

// One run of a fan, line loop or quad list; `transform` turns a guest index into the output.
// The output never overlaps guest memory, which lets the loops keep values in registers.
template <typename In, typename Out, typename Transform>
void ConvertRun(uint32_t guest_type, Out* __restrict out, const In* __restrict p, uint32_t n,
                Transform transform) {
  using index_ops::LoadIndex;
  switch (guest_type) {
    case PrimitiveProcessor::kTriangleFan: {
      // This test has to come before the vector loops, which compute n - 2 without checking.
      if (n < 3) break;
      uint32_t start = 0;
#if LARKMOOR_INDEX_SIMD
      // The vector loops copy indices unchanged, so they only stand in for the scalar loop when
      // input and output types match and the transform is the identity. Other combinations start
      // at triangle 0 below.
      if constexpr (std::is_same_v<In, uint16_t> && std::is_same_v<Out, uint16_t> &&
                    std::is_same_v<Transform, std::identity>) {
#if defined(__GNUC__)
        start = ConvertFan16Widest(out, p, n);
#else
        start = ConvertFan16Vector(out, p, n);
#endif
        out += 3 * start;
      } else if constexpr (std::is_same_v<In, uint32_t> && std::is_same_v<Out, uint32_t> &&
                           std::is_same_v<Transform, std::identity>) {
#if defined(__GNUC__)
        start = ConvertFan32Widest(out, p, n);
#else
        start = ConvertFan32Vector(out, p, n);
#endif
        out += 3 * start;
      }
#endif
      const Out first = transform(LoadIndex(p));
      // Picks up where the vector loop stopped: triangle k is (p[k + 1], p[k + 2], p[0]). A fan 10
      // 11 12 13 gives 11 12 10, then 12 13 10. That is each triangle rotated by one vertex, which
      // keeps its winding. Carrying next over as previous means each index is transformed once.
      Out previous = transform(LoadIndex(p + start + 1));
      for (uint32_t k = start; k + 2 < n; ++k) {
        const Out next = transform(LoadIndex(p + k + 2));
        out[0] = previous;
        out[1] = next;
        out[2] = first;
        out += 3;
        previous = next;
      }
      break;
    }
    case PrimitiveProcessor::kLineLoop:
      if (n < 2) break;
      // The bulk copy is only right when nothing about an index changes. Either way the first
      // index is then written once more to close the loop: 5 6 7 becomes 5 6 7 5.
      if constexpr (std::is_same_v<In, Out> && std::is_same_v<Transform, std::identity>) {
        std::memcpy(out, p, n * sizeof(Out));
        out += n;
      } else {
        for (uint32_t k = 0; k < n; ++k) *out++ = transform(LoadIndex(p + k));
      }
      *out++ = transform(LoadIndex(p));
      break;
    case PrimitiveProcessor::kQuadList:
      // Up to three vertices left after the last full quad are dropped, as ConvertedCount expects.
      // A quad a b c d is split along its a-c diagonal into a b c and a c d.
      for (uint32_t q = 0; q + 4 <= n; q += 4) {
        const Out a = transform(LoadIndex(p + q)), b = transform(LoadIndex(p + q + 1));
        const Out c = transform(LoadIndex(p + q + 2)), d = transform(LoadIndex(p + q + 3));
        out[0] = a, out[1] = b, out[2] = c, out[3] = a, out[4] = c, out[5] = d;
        out += 6;
      }
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The converted-index cache scope

class PrimitiveProcessor::CacheTransaction {
 public:
  // The constructor looks the key up; on a miss it arms write tracking for the source, so the
  // object must exist before the source is read. The caller then calls SetResult, and the
  // destructor stores that result. The address, count and index size are taken back out of the
  // key, so their bit positions must match those Process uses.
  CacheTransaction(PrimitiveProcessor& processor, uint64_t key) : processor_(processor) {
    const int32_t min_indices = QueryPrimitiveProcessorCacheMinIndices();
    const uint32_t count = uint32_t((key >> 32) & 0xFFFF);
    // Returning here leaves key_ at 0, which makes the destructor store nothing. A negative
    // setting turns the cache off, and small draws are converted anew each time. A count of 0 must
    // not go on, as the last byte's address below would fall before the first.
    if (min_indices < 0 || count < uint32_t(min_indices) || !count) return;
    key_ = key;
    const uint32_t address = uint32_t(key);
    const uint32_t size = count * (((key >> 48) & 1) ? 4 : 2);
    first_bucket_ = address >> kCacheBucketSizeLog2;
    last_bucket_ = std::min((address + size - 1) >> kCacheBucketSizeLog2, kCacheBucketCount - 1);
    // Guest writes recorded by the fault handler drop their entries before the lookup.
    processor_.memory_.DeliverWriteFaults();
    {
      std::lock_guard lock(processor_.cache_mutex_);
      auto it = processor_.cache_map_.find(key);
      if (it != processor_.cache_map_.end()) {
        // The result is copied while the lock is held, so the pointer from found() stays good even
        // if the callback drops the entry right after.
        found_ = processor_.cache_entry_pool_[it->second].result;
        hit_ = true;
        return;
      }
      // Two numbers are enough to watch the whole source, because an entry spans at most two
      // buckets, as LinkCacheEntry checks.
      generation_first_ = processor_.cache_bucket_write_generation_[first_bucket_];
      generation_last_ = processor_.cache_bucket_write_generation_[last_bucket_];
    }
    rex::memory::Memory& memory = processor_.memory_;
    // Registration waits for the first miss. A null handle therefore also means that nothing has
    // been stored, which ClearIndexCache and ShutdownCommon rely on to return early.
    if (!processor_.memory_invalidation_callback_handle_) {
      processor_.memory_invalidation_callback_handle_ =
          memory.RegisterPhysicalMemoryInvalidationCallback(
              &PrimitiveProcessor::PhysicalMemoryInvalidationCallbackThunk, &processor_);
    }
    // This has to precede the caller's reading of the source. A write after this point is reported
    // and raises the generation; a write before it is already in the data the rewrite reads.
    memory.EnablePhysicalMemoryAccessCallbacks(address, size, true, false);
  }

  ~CacheTransaction() {
    // Without SetResult nothing is stored, so a Process call that gives up halfway leaves the
    // cache as it was.
    if (!key_ || hit_ || !has_result_) return;
    // Writes to the source during the rewrite count in the generations checked below.
    processor_.memory_.DeliverWriteFaults();
    std::lock_guard lock(processor_.cache_mutex_);
    // A CPU write to the source between the lookup and now may have changed what the rewrite
    // read: keep it for this draw only.
    if (processor_.cache_bucket_write_generation_[first_bucket_] != generation_first_ ||
        processor_.cache_bucket_write_generation_[last_bucket_] != generation_last_) {
      return;
    }
    // A key that is already present must not be linked again: the map would refuse the second
    // copy, and its pool entry would stay in the bucket lists with no key leading to it.
    if (processor_.cache_map_.count(key_)) return;
    uint32_t index;
    // Free pool entries form a chain through previous[0], which is not needed as a list link while
    // an entry is unused. Links are pool indices, not addresses, so they hold when the pool grows.
    if (processor_.cache_entry_first_free_ != CacheEntry::kNone) {
      index = processor_.cache_entry_first_free_;
      processor_.cache_entry_first_free_ = processor_.cache_entry_pool_[index].previous[0];
    } else {
      index = uint32_t(processor_.cache_entry_pool_.size());
      processor_.cache_entry_pool_.emplace_back();
    }
    // The reference is taken only now because emplace_back above may move the entries.
    CacheEntry& entry = processor_.cache_entry_pool_[index];
    entry.key = key_;
    entry.result = result_;
    // The key has to be in the entry by this point: the linking works out the buckets from the
    // entry's address and size.
    processor_.LinkCacheEntry(index);
    processor_.cache_map_.emplace(key_, index);
  }

  const CachedResult* found() const { return hit_ ? &found_ : nullptr; }
  void SetResult(const CachedResult& result) {
    result_ = result;
    has_result_ = true;
  }

 private:
  PrimitiveProcessor& processor_;
  uint64_t key_ = 0;
  bool hit_ = false;
  bool has_result_ = false;
  CachedResult found_{};
  CachedResult result_{};
  uint32_t first_bucket_ = 0;
  uint32_t last_bucket_ = 0;
  uint32_t generation_first_ = 0;
  uint32_t generation_last_ = 0;
};

// Gives which of an entry's two link pairs belongs to a bucket: 0 for the bucket it starts in, 1
// for the next. An entry over buckets 7 and 8 is linked in list 8 through slot 1, while a
// neighbour that starts in bucket 8 uses slot 0 there. The slot must therefore be worked out for
// each entry, never carried over from its neighbour.
uint32_t PrimitiveProcessor::EntryLinkSlot(const CacheEntry& entry, uint32_t bucket) const {
  const uint32_t first = entry.address() >> kCacheBucketSizeLog2;
  const uint32_t last = (entry.address() + entry.size_bytes() - 1) >> kCacheBucketSizeLog2;
  LARKMOOR_CACHE_CHECK(last - first <= 1 && (bucket == first || bucket == last),
                       "Cache entries only store list links within two buckets");
  return bucket == first ? 0 : 1;
}

// Puts the entry at the head of the list of each bucket it touches. The caller holds cache_mutex_.
void PrimitiveProcessor::LinkCacheEntry(uint32_t entry_index) {
  CacheEntry& entry = cache_entry_pool_[entry_index];
  const uint32_t first = entry.address() >> kCacheBucketSizeLog2;
  const uint32_t last = (entry.address() + entry.size_bytes() - 1) >> kCacheBucketSizeLog2;
  LARKMOOR_CACHE_CHECK(last - first <= 1, "Cache entries only store list links within two buckets");
  // An entry within one bucket never enters the loop for slot 1, so links left from an earlier use
  // of the pool entry are cleared here.
  entry.previous[1] = entry.next[1] = CacheEntry::kNone;
  for (uint32_t bucket = first; bucket <= last; ++bucket) {
    const uint32_t slot = bucket - first;
    entry.previous[slot] = CacheEntry::kNone;
    // Two levels of bits mark the buckets in use: bucket 130 is bit 2 of word 2, and word 2 is bit
    // 2 of the summary. The summary is shifted as a 32-bit value, which limits the table to 32
    // words, or 2,048 buckets.
    uint64_t& bits = cache_buckets_non_empty_[bucket >> 6];
    const uint64_t bit = uint64_t{1} << (bucket & 63);
    // The bit, not the head, says whether a list exists. Clearing the cache resets only the bits,
    // so the head of an unmarked bucket may be stale and must not be followed.
    if (!(bits & bit)) {
      entry.next[slot] = CacheEntry::kNone;
      bits |= bit;
      cache_buckets_non_empty_summary_ |= 1u << (bucket >> 6);
    } else {
      const uint32_t old_head = cache_bucket_heads_[bucket];
      entry.next[slot] = old_head;
      CacheEntry& head = cache_entry_pool_[old_head];
      head.previous[EntryLinkSlot(head, bucket)] = entry_index;
    }
    cache_bucket_heads_[bucket] = entry_index;
  }
}

// Takes the entry out of one bucket's list only; an entry over two buckets needs a call for each.
// The entry's own links are left as they are. The caller holds cache_mutex_.
void PrimitiveProcessor::UnlinkCacheEntryFromBucket(uint32_t entry_index, uint32_t bucket) {
  CacheEntry& entry = cache_entry_pool_[entry_index];
  const uint32_t slot = EntryLinkSlot(entry, bucket);
  const uint32_t previous = entry.previous[slot], next = entry.next[slot];
  if (previous != CacheEntry::kNone) {
    CacheEntry& p = cache_entry_pool_[previous];
    p.next[EntryLinkSlot(p, bucket)] = next;
  } else {
    // This also runs when next is kNone, and that matters: the invalidation loop works on a copy
    // of the bucket bits and may still visit a bucket emptied a moment ago, where the kNone head
    // ends its walk at once.
    cache_bucket_heads_[bucket] = next;
  }
  if (next != CacheEntry::kNone) {
    CacheEntry& n = cache_entry_pool_[next];
    n.previous[EntryLinkSlot(n, bucket)] = previous;
  }
  if (previous == CacheEntry::kNone && next == CacheEntry::kNone) {
    uint64_t& bits = cache_buckets_non_empty_[bucket >> 6];
    bits &= ~(uint64_t{1} << (bucket & 63));
    // The summary bit goes only when all 64 buckets of the word are empty, or the callback would
    // skip lists that still hold entries.
    if (!bits) cache_buckets_non_empty_summary_ &= ~(1u << (bucket >> 6));
  }
}

// The context is the processor pointer handed over when the callback was registered.
std::pair<uint32_t, uint32_t> PrimitiveProcessor::PhysicalMemoryInvalidationCallbackThunk(
    void* context, uint32_t physical_address_start, uint32_t length, bool exact_range) {
  return static_cast<PrimitiveProcessor*>(context)->PhysicalMemoryInvalidationCallback(
      physical_address_start, length, exact_range);
}

// Drops the cached conversions whose source overlaps the written range and raises the write
// generation of the buckets it covers. Returns the handled start and length if entries were
// dropped, and {0, 0xFFFFFFFF} if none were or the range is empty or outside the window.
std::pair<uint32_t, uint32_t> PrimitiveProcessor::PhysicalMemoryInvalidationCallback(
    uint32_t physical_address_start, uint32_t length, bool exact_range) {
  constexpr uint32_t kWindow = 0x20000000;
  if (!length || physical_address_start >= kWindow) return {0, 0xFFFFFFFF};
  uint32_t start = physical_address_start;
  // The length is cut before it is added, so the sum cannot overflow: start 0x1FFFF000 with length
  // 0x2000 ends at 0x20000000.
  uint32_t end = start + std::min(length, kWindow - start);
  // Without an exact range, the start is rounded down and the end up to whole buckets, so each
  // entry in the covered buckets overlaps and goes.
  if (!exact_range) {
    constexpr uint32_t kBucketMask = (1u << kCacheBucketSizeLog2) - 1;
    start &= ~kBucketMask;
    end = (end + kBucketMask) & ~kBucketMask;
  }
  const uint32_t first_bucket = start >> kCacheBucketSizeLog2;
  const uint32_t last_bucket = (end - 1) >> kCacheBucketSizeLog2;

  bool dropped_any = false;
  std::lock_guard lock(cache_mutex_);
  for (uint32_t bucket = first_bucket; bucket <= last_bucket; ++bucket) {
    // The generation rises even for buckets with no entry. A rewrite in progress has nothing in
    // the lists yet, and this number is the only way its destructor learns that the source
    // changed.
    ++cache_bucket_write_generation_[bucket];
  }
  for (uint32_t group = first_bucket >> 6; group <= last_bucket >> 6; ++group) {
    if (!(cache_buckets_non_empty_summary_ & (1u << group))) continue;
    uint64_t bits = cache_buckets_non_empty_[group];
    // The first and last words are trimmed to the range. For buckets 70 to 75, both in word 1, the
    // first mask clears bits 0 to 5 and the second keeps bits 0 to 11, leaving bits 6 to 11.
    if (group == first_bucket >> 6) bits &= ~uint64_t{0} << (first_bucket & 63);
    if (group == last_bucket >> 6) bits &= ~uint64_t{0} >> (63 - (last_bucket & 63));
    while (bits) {
      const uint32_t bucket = (group << 6) + uint32_t(std::countr_zero(bits));
      bits &= bits - 1;
      uint32_t index = cache_bucket_heads_[bucket];
      while (index != CacheEntry::kNone) {
        CacheEntry& entry = cache_entry_pool_[index];
        const uint32_t next = entry.next[EntryLinkSlot(entry, bucket)];
        const uint32_t entry_start = entry.address();
        const uint64_t entry_end = uint64_t{entry_start} + entry.size_bytes();
        // Both ranges exclude their end, so an entry that stops exactly at start stays. With an
        // exact range, a bucket may keep some of its entries and lose others.
        if (entry_start < end && entry_end > start) {
          cache_map_.erase(entry.key);
          const uint32_t entry_first = entry_start >> kCacheBucketSizeLog2;
          const uint32_t entry_last = uint32_t((entry_end - 1) >> kCacheBucketSizeLog2);
          // The entry leaves both lists at once, not just the one being walked. Otherwise the
          // other bucket would still lead to an entry that is already free.
          for (uint32_t b = entry_first; b <= entry_last; ++b) UnlinkCacheEntryFromBucket(index, b);
          // This must follow the unlinking, which still reads previous[0] as a list link.
          entry.previous[0] = cache_entry_first_free_;
          cache_entry_first_free_ = index;
          dropped_any = true;
        }
        index = next;
      }
    }
  }
  if (!dropped_any) return {0, 0xFFFFFFFF};
  return {start, end - start};
}

// Forgets every conversion but keeps the registration, the pool's storage and the write
// generations. Entries hold buffer handles and not index data, so they are of use only as long as
// those handles are. The bucket heads are left alone, since cleared bits keep them from being
// read.
void PrimitiveProcessor::ClearIndexCache() {
  if (!memory_invalidation_callback_handle_) return;
  std::lock_guard lock(cache_mutex_);
  for (const auto& [key, index] : cache_map_) {
    cache_entry_pool_[index].previous[0] = cache_entry_first_free_;
    cache_entry_first_free_ = index;
  }
  cache_map_.clear();
  std::fill(std::begin(cache_buckets_non_empty_), std::end(cache_buckets_non_empty_), 0);
  cache_buckets_non_empty_summary_ = 0;
}

size_t PrimitiveProcessor::index_cache_entry_count() const {
  std::lock_guard lock(cache_mutex_);
  return cache_map_.size();
}

// May be called twice, as happens when InitializeCommon fails and the destructor follows: the
// second call finds a null handle and returns.
void PrimitiveProcessor::ShutdownCommon() {
  if (!memory_invalidation_callback_handle_) return;
  {
    std::lock_guard lock(cache_mutex_);
    cache_map_.clear();
    cache_entry_first_free_ = CacheEntry::kNone;
    std::fill(std::begin(cache_buckets_non_empty_), std::end(cache_buckets_non_empty_), 0);
    cache_buckets_non_empty_summary_ = 0;
  }
  // The mutex is free here because the callback takes it. A callback arriving before this point
  // finds every bucket marked empty and touches no entry, and the pool is released only after the
  // registration is gone.
  memory_.UnregisterPhysicalMemoryInvalidationCallback(memory_invalidation_callback_handle_);
  memory_invalidation_callback_handle_ = nullptr;
  std::lock_guard lock(cache_mutex_);
  cache_entry_pool_.clear();
  cache_entry_pool_.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// The processor

PrimitiveProcessor::PrimitiveProcessor(const GpuRegisters& register_file,
                                       rex::memory::Memory& memory, SharedMemory& shared_memory)
    : register_file_(register_file), memory_(memory), shared_memory_(shared_memory) {
  cache_map_.max_load_factor(1.0f);
  cache_map_.rehash(8);
}

PrimitiveProcessor::~PrimitiveProcessor() { ShutdownCommon(); }

// The first parameter and the five after it describe the host: whether full 32-bit vertex indices
// are used, and which primitive types it draws itself. A type is converted if the host lacks it,
// and for fans, loops and quads also if a setting forces it. Offsets are handed out first, then
// one buffer holds all the built-in lists.
bool PrimitiveProcessor::InitializeCommon(bool full_32bit_vertex_indices, bool triangle_fans,
                                          bool line_loops, bool quad_lists, bool point_sprites,
                                          bool rectangle_lists) {
  full_32bit_vertex_indices_used_ = full_32bit_vertex_indices;
  convert_triangle_fans_to_lists_ = !triangle_fans || QueryForceConvertTriangleFansToLists();
  convert_line_loops_to_strips_ = !line_loops || QueryForceConvertLineLoopsToStrips();
  convert_quad_lists_to_triangle_lists_ =
      !quad_lists || QueryForceConvertQuadListsToTriangleLists();
  expand_point_sprites_in_vs_ = !point_sprites;
  expand_rectangle_lists_in_vs_ = !rectangle_lists;

  uint64_t size = 0;
  uint32_t expansion_primitives = 0;
  if (expand_point_sprites_in_vs_ || expand_rectangle_lists_in_vs_) {
    // The rectangles of 65,535 vertices, or 65,535 points.
    expansion_primitives =
        expand_rectangle_lists_in_vs_ && !expand_point_sprites_in_vs_ ? 0x5555 : 0xFFFF;
    // This part comes first, at offset 0, which keeps its 32-bit indices aligned; the 16-bit lists
    // after it need less.
    builtin_ib_offset_vs_expansion_ = size;
    // Each primitive takes four indices and a reset, with no reset after the last, hence 5n - 1.
    // For 0x5555 rectangles that is 109,224 indices. When points are expanded too, the 0xFFFF
    // primitives also cover the rectangles.
    size += uint64_t{5 * expansion_primitives - 1} * sizeof(uint32_t);
  }
  if (convert_triangle_fans_to_lists_) {
    builtin_ib_offset_triangle_fans_ = size;
    size += uint64_t{kBuiltinFanTriangles} * 3 * sizeof(uint16_t);
  }
  if (convert_quad_lists_to_triangle_lists_) {
    builtin_ib_offset_quad_lists_ = size;
    size += uint64_t{kBuiltinQuads} * 6 * sizeof(uint16_t);
  }
  // Nothing to convert from built-in lists means no buffer at all, which is a success.
  if (!size) return true;

  const auto fill = [this, expansion_primitives](void* contents) {
    auto* bytes = static_cast<uint8_t*>(contents);
    // An offset still at kNoOffset marks a list the host does not need, for which no space was
    // counted above.
    if (builtin_ib_offset_vs_expansion_ != kNoOffset) {
      auto* out = reinterpret_cast<uint32_t*>(bytes + (builtin_ib_offset_vs_expansion_ & ~3ull));
      // Writes 0 1 2 3, reset, 4 5 6 7, reset and so on: one four-vertex strip per primitive. The
      // index itself says what it stands for, as 6 is corner 2 of primitive 1. A draw of fewer
      // primitives uses the start of the same list.
      for (uint32_t p = 0; p < expansion_primitives; ++p) {
        if (p) *out++ = 0xFFFFFFFF;
        for (uint32_t v = 0; v < 4; ++v) *out++ = 4 * p + v;
      }
    }
    if (builtin_ib_offset_triangle_fans_ != kNoOffset) {
      auto* out = reinterpret_cast<uint16_t*>(bytes + (builtin_ib_offset_triangle_fans_ & ~1ull));
      // The order is the one ConvertRun produces, so fans with and without an index buffer wind
      // alike. A fan of 5 vertices uses the first 9 indices.
      for (uint32_t k = 0; k < kBuiltinFanTriangles; ++k) {
        *out++ = uint16_t(k + 1);
        *out++ = uint16_t(k + 2);
        *out++ = 0;
      }
    }
    if (builtin_ib_offset_quad_lists_ != kNoOffset) {
      auto* out = reinterpret_cast<uint16_t*>(bytes + builtin_ib_offset_quad_lists_);
      for (uint32_t q = 0; q < kBuiltinQuads; ++q) {
        const uint16_t b = uint16_t(4 * q);
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2),
                                  b, uint16_t(b + 2), uint16_t(b + 3)};
        std::memcpy(out, quad, sizeof(quad));
        out += 6;
      }
    }
  };
  // The fill function refers to the object and is called by the backend with the memory to write.
  // On failure the shared state is torn down before returning.
  if (!CreateBuiltinIndexBuffer(size, fill)) {
    ShutdownCommon();
    return false;
  }
  return true;
}

// Works on a local result in this order: primitive and shader type, vertex count, index source,
// conversion, upload. A false return follows a state that cannot be drawn or a buffer that could
// not be had, and the caller should not expect result_out to have been written then.
bool PrimitiveProcessor::Process(ProcessedDraw& result_out) {
  const GpuRegisters& regs = register_file_;
  const uint32_t initiator = regs[reg::VGT_DRAW_INITIATOR];
  const uint32_t guest_type = initiator & 0x3F;
  const uint32_t index_source = (initiator >> 6) & 0x3;
  const uint32_t major_mode = (initiator >> 8) & 0x3;
  const bool index_32bit = (initiator >> 11) & 1;
  // The count comes from the top 16 bits, so it is at most 65,535. That is why it fits the 16 bits
  // it gets in the cache key and why the products below cannot overflow.
  uint32_t vertex_count = initiator >> 16;
  const uint32_t tessellation_mode = regs[reg::VGT_HOS_CNTL] & 0x3;
  spdlog::logger& log = GpuLogger();

  uint32_t host_type, vs_type = kVertexShaderOrdinary;
  const bool tessellated =
      (major_mode != 0 || guest_type >= 16) && (regs[reg::VGT_OUTPUT_PATH_CNTL] & 0x3) == 1;
  if (tessellated) {
    // Keeping the guest type means a tessellated quad list is not turned into triangles later on;
    // its vertices go on as control points.
    host_type = guest_type;
    if (guest_type == kTriangleList && tessellation_mode <= 1) {
      vs_type = kVertexShaderTessellatedTriangleList;
    } else if (guest_type == kQuadList && tessellation_mode <= 1) {
      vs_type = kVertexShaderTessellatedQuadList;
    } else if (guest_type == kTrianglePatch) {
      vs_type = kVertexShaderTrianglePatch;
    } else if (guest_type == kQuadPatch) {
      vs_type = kVertexShaderQuadPatch;
    } else {
      log.error(
          "Primitive processor: Unsupported tessellation mode {} for primitive type {}. Report "
          "the game to Lumetra developers!",
          tessellation_mode, guest_type);
      return false;
    }
  } else {
    switch (guest_type) {
      case kPointList:
        // Types that the vertex shader expands become strips, drawn from the built-in list with a
        // reset between primitives. Fans, loops and quads keep the ordinary shader and get new
        // indices instead.
        host_type = expand_point_sprites_in_vs_ ? kTriangleStrip : kPointList;
        if (expand_point_sprites_in_vs_) vs_type = kVertexShaderPointListAsStrips;
        break;
      case kLineList:
      case kLineStrip:
      case kTriangleList:
      case kTriangleStrip:
        host_type = guest_type;
        break;
      case kTriangleFan:
        host_type = convert_triangle_fans_to_lists_ ? kTriangleList : kTriangleFan;
        break;
      case kRectangleList:
        host_type = expand_rectangle_lists_in_vs_ ? kTriangleStrip : kRectangleList;
        if (expand_rectangle_lists_in_vs_) vs_type = kVertexShaderRectangleListAsStrips;
        break;
      case kLineLoop:
        host_type = convert_line_loops_to_strips_ ? kLineStrip : kLineLoop;
        break;
      case kQuadList:
        host_type = convert_quad_lists_to_triangle_lists_ ? kTriangleList : kQuadList;
        break;
      default:
        log.error(
            "Primitive processor: Unsupported primitive type {}. Report the game to Lumetra "
            "developers!",
            guest_type);
        return false;
    }
  }

  if (index_source == 0) {
    const uint32_t buffer_count = regs[reg::VGT_DMA_SIZE] & 0xFFFFFF;
    if (vertex_count > buffer_count) {
      log.warn(
          "Primitive processor: {} vertices attempted to be drawn with an index buffer only "
          "containing {}. Should be fetching zero indices instead of overflowing ones, but this "
          "is a rare situation, so not handled yet. Report the game to Lumetra developers!",
          vertex_count, buffer_count);
      // The count is lowered before anything is derived from it, so the bounds check, the cache
      // key and the conversions all see the clamped value.
      vertex_count = buffer_count;
    }
  }

  ProcessedDraw result{};
  result.guest_primitive_type = guest_type;
  result.host_primitive_type = host_type;
  result.host_vertex_shader_type = vs_type;
  result.tessellation_mode = tessellation_mode;
  result.guest_draw_vertex_count = vertex_count;
  result.host_draw_vertex_count = vertex_count;
  result.line_loop_closing_index = 0;
  result.index_buffer_type = IndexBufferKind::kAuto;
  result.guest_index_base = 0;
  result.host_index_format_32bit = 0;
  result.host_index_endian = 0;
  result.host_primitive_reset_enabled = false;
  result.host_index_buffer_handle = kNoOffset;

  if (index_source != 0 && index_source != 2) {
    log.error(
        "Primitive processor: Unsupported vertex index source {}. Report the game to Lumetra "
        "developers!",
        index_source);
    return false;
  }

  // Guest index buffer fields (steps shared by the expansion and the guest-index paths).
  uint32_t endian = 0, index_size = index_32bit ? 4 : 2, guest_base = 0, guest_size = 0;
  // Fills in endian, guest_base and guest_size and returns false if the buffer cannot be used. It
  // has to be called before any of these is read, which both paths with guest indices do.
  const auto decode_guest_buffer = [&]() -> bool {
    endian = regs[reg::VGT_DMA_SIZE] >> 30;
    if (!index_32bit && endian >= 2) {
      log.warn(
          "Primitive processor: 32-bit endian swap mode {} is used for 16-bit indices. This "
          "shouldn't normally be happening, but report the game to Lumetra developers for "
          "investigation of the intended behavior (ignore or actually swap across adjacent "
          "indices)! Currently disabling the swap for 16-and-32 and replacing 8-in-32 with "
          "8-in-16.",
          endian);
      // After this, 16-bit indices have endian 0 or 1 only, a swap that stays within two bytes.
      // The widening to 32 bits further down depends on that.
      endian = endian == 2 ? 1 : 0;
    }
    // Adaptive tessellation reads floating-point edge factors: its index size is checked
    // before the buffer's bounds.
    if (tessellated && tessellation_mode == 2 && !index_32bit && index_source == 0) {
      log.error(
          "Primitive processor: Adaptive tessellation requires 32-bit floating-point edge "
          "tessellation factors in the index buffer, but 16-bit index buffer is provided by "
          "the guest.");
      return false;
    }
    // Rounding down to the index size, such as 0x1002 to 0x1000 for 32-bit indices, gives the
    // alignment that the vector scans need.
    guest_base = regs[reg::VGT_DMA_BASE] & ~(index_size - 1);
    guest_size = vertex_count * index_size;
    // The base is tested first so that the subtraction cannot wrap, and subtracting avoids a sum
    // that could overflow.
    if (guest_base > 0x20000000 || guest_size > 0x20000000 - guest_base) {
      log.error(
          "Primitive processor: Index buffer at 0x{:08X}, 0x{:X} bytes required, is out of the "
          "physical memory bounds",
          guest_base, guest_size);
      return false;
    }
    return true;
  };

  if (vs_type == kVertexShaderPointListAsStrips || vs_type == kVertexShaderRectangleListAsStrips) {
    const uint32_t n =
        vs_type == kVertexShaderRectangleListAsStrips ? vertex_count / 3 : vertex_count;
    // For 7 rectangle-list vertices n is 2, the odd vertex is dropped and 9 indices are drawn.
    // With n = 0 the formula would wrap, hence the test.
    result.host_draw_vertex_count = n ? 5 * n - 1 : 0;
    result.host_index_format_32bit = 1;
    result.host_primitive_reset_enabled = true;
    result.host_index_buffer_handle = builtin_ib_offset_vs_expansion_;
    if (index_source == 2) {
      result.index_buffer_type = IndexBufferKind::kBuiltinAuto;
    } else {
      if (!decode_guest_buffer()) return false;
      // The host draws with the built-in indices, while the guest's base and byte order travel
      // along in the result, so that the guest's own indices can be looked up from them.
      result.index_buffer_type = IndexBufferKind::kBuiltinGuest;
      result.host_index_endian = endian;
      result.guest_index_base = guest_base;
    }
  } else if (index_source == 2) {
    if (tessellated && tessellation_mode == 2) {
      log.error(
          "Primitive processor: Adaptive tessellation requires 32-bit floating-point edge "
          "tessellation factors in the index buffer, but no index buffer is provided by the "
          "guest.");
      return false;
    }
    if (host_type != guest_type) {
      const uint32_t n = vertex_count;
      switch (guest_type) {
        case kQuadList:
          result.host_draw_vertex_count = (n / 4) * 6;
          result.index_buffer_type = IndexBufferKind::kBuiltinAuto;
          result.host_index_buffer_handle = builtin_ib_offset_quad_lists_;
          break;
        case kLineLoop:
          result.host_draw_vertex_count = n >= 2 ? n + 1 : 0;
          // A loop needs no index buffer here: one more vertex is drawn, and the result names its
          // number. With 4 vertices the host draws 5, and number 4 is the closing one.
          result.line_loop_closing_index =
              result.host_draw_vertex_count ? result.host_draw_vertex_count - 1 : 0;
          break;
        case kTriangleFan:
          result.host_draw_vertex_count = n >= 3 ? 3 * n - 6 : 0;
          result.index_buffer_type = IndexBufferKind::kBuiltinAuto;
          result.host_index_buffer_handle = builtin_ib_offset_triangle_fans_;
          break;
      }
    }
  } else {
    if (!decode_guest_buffer()) return false;
    bool reset = false;
    uint32_t reset_index = 0;
    if (tessellated && tessellation_mode == 2) {
      // 32-bit indices (decode_guest_buffer refused 16-bit ones): no primitive reset.
    } else {
      // Only strips, fans and loops honour the reset index; for lists it is ignored even when the
      // register enables it.
      reset = ((regs[reg::PA_SU_SC_MODE_CNTL] >> 21) & 1) &&
              (guest_type == kLineStrip || guest_type == kTriangleFan ||
               guest_type == kTriangleStrip || guest_type == kLineLoop);
      // In the guest's byte order, so that scans compare raw memory words.
      reset_index =
          index_ops::SwapIndex32(regs[reg::VGT_MULTI_PRIM_IB_RESET_INDX] & 0xFFFFFF, endian);
      // A 16-bit index can never equal such a value, so reset is off. The swap modes left for
      // 16-bit indices do not move bits between the halves, so the test is as good after the swap
      // as before.
      if (!index_32bit && reset_index >= 0x10000) reset = false;
    }
    static constexpr uint32_t kMasks24[4] = {0x00FFFFFF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
    // Clears the guest-order byte that lands at the top after the swap. With endian 2, the word
    // 0x563412AB becomes 0x56341200, and swapping that gives 0x00123456.
    const uint32_t mask = index_32bit ? kMasks24[endian] : 0xFFFF;
    result.index_buffer_type = IndexBufferKind::kGuest;
    result.guest_index_base = guest_base;
    result.host_index_format_32bit = index_32bit;
    result.host_index_endian = endian;
    result.host_primitive_reset_enabled = reset;

    // Bits 0-31 hold the address, 32-47 the count, 48 the index size and 49-50 the byte order.
    // Callers add reset at bit 51, the guest type at 52-57 and bit 58 for the masked copy.
    // CacheTransaction reads the lower fields back, so moving one means changing both places.
    const uint64_t key_base = guest_base | (uint64_t{vertex_count} << 32) |
                              (uint64_t{index_32bit} << 48) | (uint64_t{endian} << 49);
    const void* source = GuestPhysical(guest_base);
    // Only the fields a conversion can change are restored; everything else in the result comes
    // from the present draw.
    const auto apply = [&result](const CachedResult& cached) {
      result.host_draw_vertex_count = cached.host_draw_vertex_count;
      result.index_buffer_type = cached.index_buffer_type;
      result.host_index_format_32bit = cached.host_index_format_32bit;
      result.host_index_endian = cached.host_index_endian;
      result.host_primitive_reset_enabled = cached.host_primitive_reset_enabled;
      result.host_index_buffer_handle = cached.host_index_buffer_handle;
    };
    // Takes the fields as they stand at the call, so it must come after the last change to them.
    // The order here has to match the members of CachedResult.
    const auto tail_of = [&result]() {
      return CachedResult{result.host_draw_vertex_count,       result.index_buffer_type,
                          result.host_index_format_32bit,      result.host_index_endian,
                          result.host_primitive_reset_enabled, result.host_index_buffer_handle};
    };

    if (host_type != guest_type) {
      // Primitive conversion.
      CacheTransaction transaction(
          *this, key_base | (uint64_t{reset} << 51) | (uint64_t{guest_type} << 52));
      if (const CachedResult* cached = transaction.found()) {
        apply(*cached);
      } else {
        // Conversion takes two passes: the runs are listed and counted first, because the output
        // buffer is requested once with its final size, and then each run is written.
        conversion_runs_.clear();
        // With reset on, the runs between reset indices are found a vector at a time (one run
        // when there is none); a separate scan for whether there is one would read it all twice.
        const bool split = reset;
        uint32_t host_count = 0;
        const auto add_run = [&](uint32_t first, uint32_t count) {
          const uint32_t converted = ConvertedCount(guest_type, count);
          if (!converted) return;
          conversion_runs_.push_back({first, count, converted});
          host_count += converted;
        };
        if (split) {
          uint32_t run_start = 0;
          // A reset as the last index leaves run_start equal to vertex_count, giving one more run
          // of length 0, which add_run drops. Without a hit, length equals what was left, and
          // run_start becomes vertex_count + 1, which ends the loop. For 0 1 2 R 3 4 5 the runs
          // are (0, 3) and (4, 3).
          while (run_start <= vertex_count) {
            const uint32_t left = vertex_count - run_start;
            const uint32_t length =
                index_32bit
                    ? index_ops::FindNextResetIndex32(
                          static_cast<const uint32_t*>(source) + run_start, left, mask, reset_index)
                    : index_ops::FindNextResetIndex16(
                          static_cast<const uint16_t*>(source) + run_start, left,
                          uint16_t(reset_index));
            add_run(run_start, length);
            run_start += length + 1;
          }
        } else {
          add_run(0, vertex_count);
        }
        uint64_t handle = kNoOffset;
        void* out = RequestHostConvertedIndexBufferForCurrentFrame(index_32bit, host_count, false,
                                                                   guest_base, handle);
        if (!out) return false;
        // When the host does not use full 32-bit indices, they are swapped and cut to 24 bits
        // here, and the result's byte order is set to 0 below so that they are not swapped twice.
        // Otherwise they are copied raw and the recorded byte order still applies.
        const bool swap_on_cpu = index_32bit && !full_32bit_vertex_indices_used_;
        for (const ConversionRun& run : conversion_runs_) {
          if (index_32bit) {
            const uint32_t* p = static_cast<const uint32_t*>(source) + run.first_index;
            auto* o = static_cast<uint32_t*>(out);
            if (swap_on_cpu) {
              ConvertRun(guest_type, o, p, run.index_count, [endian](uint32_t v) {
                return index_ops::SwapIndex32(v, endian) & 0xFFFFFF;
              });
            } else {
              ConvertRun(guest_type, o, p, run.index_count, std::identity());
            }
            // Moves on by the counted size, which equals what ConvertRun wrote; the two must not
            // drift apart, or runs would overlap or leave gaps.
            out = o + run.converted_index_count;
          } else {
            const uint16_t* p = static_cast<const uint16_t*>(source) + run.first_index;
            auto* o = static_cast<uint16_t*>(out);
            ConvertRun(guest_type, o, p, run.index_count, std::identity());
            out = o + run.converted_index_count;
          }
        }
        result.index_buffer_type = IndexBufferKind::kConverted;
        result.host_draw_vertex_count = host_count;
        result.host_primitive_reset_enabled = false;
        result.host_index_buffer_handle = handle;
        if (swap_on_cpu) result.host_index_endian = 0;
        transaction.SetResult(tail_of());
      }
    } else {
      // A 16-bit buffer whose reset index is already 0xFFFF needs no rewrite. A 32-bit one always
      // comes here, as a 24-bit reset index cannot equal the host's 0xFFFFFFFF.
      if (reset && (index_32bit || reset_index != 0xFFFF)) {
        // Reset rewrite: the host's reset value is all ones.
        CacheTransaction transaction(*this, key_base | (uint64_t{1} << 51));
        if (const CachedResult* cached = transaction.found()) {
          apply(*cached);
        } else {
          bool present;
          bool has_ffff = false;
          if (index_32bit) {
            present = index_ops::FindResetIndex32(static_cast<const uint32_t*>(source),
                                                  vertex_count, mask, reset_index);
          } else {
            present = index_ops::FindResetIndex16(static_cast<const uint16_t*>(source),
                                                  vertex_count, uint16_t(reset_index), &has_ffff);
          }
          bool ok = true;
          if (!present) {
            // No reset index in the buffer: the host must not take a real all-ones index for
            // its reset value.
            result.host_primitive_reset_enabled = false;
          } else {
            // An ordinary 0xFFFF in a 16-bit buffer would turn into a reset once the real one is
            // rewritten to that value, so such a buffer is widened to 32 bits.
            const bool out_32bit = index_32bit || has_ffff;
            uint64_t handle = kNoOffset;
            void* out = RequestHostConvertedIndexBufferForCurrentFrame(out_32bit, vertex_count,
                                                                       true, guest_base, handle);
            if (!out) {
              ok = false;
            } else if (index_32bit) {
              const bool swap_on_cpu = !full_32bit_vertex_indices_used_;
              index_ops::ReplaceResetIndex32(static_cast<uint32_t*>(out),
                                             static_cast<const uint32_t*>(source), vertex_count,
                                             mask, reset_index, swap_on_cpu ? endian : 0);
              if (swap_on_cpu) result.host_index_endian = 0;
            } else if (out_32bit) {
              // The widened indices keep the guest's byte order and its endian value. This works
              // because the only swap left for 16-bit indices stays in the low half: 0x3412
              // becomes 0x00003412, and later 0x00001234.
              index_ops::ReplaceResetIndex16To32(static_cast<uint32_t*>(out),
                                                 static_cast<const uint16_t*>(source), vertex_count,
                                                 uint16_t(reset_index));
            } else {
              index_ops::ReplaceResetIndex16To16(static_cast<uint16_t*>(out),
                                                 static_cast<const uint16_t*>(source), vertex_count,
                                                 uint16_t(reset_index));
            }
            if (ok) {
              result.index_buffer_type = IndexBufferKind::kConverted;
              result.host_index_format_32bit = out_32bit;
              result.host_index_buffer_handle = handle;
            }
          }
          if (!ok) return false;
          // Also stored when no reset index was found. The entry then says to use the guest buffer
          // with reset off, which spares later draws the scan.
          transaction.SetResult(tail_of());
        }
      }
      // A buffer rewritten above no longer has the kGuest type and is skipped: its 32-bit indices
      // have already been swapped and cut to 24 bits.
      if (result.index_buffer_type == IndexBufferKind::kGuest && index_32bit &&
          vs_type != kVertexShaderOrdinary && !full_32bit_vertex_indices_used_) {
        // 24-bit masked copy for the vertex shader's own index reads.
        CacheTransaction transaction(*this,
                                     key_base | (uint64_t{reset} << 51) | (uint64_t{1} << 58));
        if (const CachedResult* cached = transaction.found()) {
          apply(*cached);
        } else {
          uint64_t handle = kNoOffset;
          void* out = RequestHostConvertedIndexBufferForCurrentFrame(true, vertex_count, true,
                                                                     guest_base, handle);
          if (!out) return false;
          index_ops::CopySwapMask24(static_cast<uint32_t*>(out),
                                    static_cast<const uint32_t*>(source), vertex_count, endian);
          result.index_buffer_type = IndexBufferKind::kConverted;
          result.host_index_endian = 0;
          result.host_index_buffer_handle = handle;
          transaction.SetResult(tail_of());
        }
      }
    }
  }

  // Only these two kinds read guest memory when the draw runs. Both arise only after
  // decode_guest_buffer has succeeded, so the base and size are set and within bounds. A converted
  // buffer already holds its own copy.
  if (result.index_buffer_type == IndexBufferKind::kGuest ||
      result.index_buffer_type == IndexBufferKind::kBuiltinGuest) {
    if (!shared_memory_.EnsureRangeUploaded(guest_base, guest_size)) {
      log.error(
          "PrimitiveProcessor: Failed to request index buffer 0x{:08X}, 0x{:X} bytes needed, in "
          "the shared memory",
          guest_base, guest_size);
      return false;
    }
  }
  // The caller's structure is written only here, so a failed call leaves it untouched.
  result_out = result;
  return true;
}

}  // namespace rex::graphics
