#pragma once

// Cached reads of the runtime options the GPU model consults per draw. Every thread keeps its
// own copy of each option and asks the option registry again only after the process-wide
// flag generation changed; the renderer bumps the generation once per frame with
// RefreshCachedFlags, so a changed option is seen on every thread from the next frame on.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace rex::graphics {

// One option's copy on one thread. Stamp 0 never equals a generation (they start at 1), so
// the first read on a thread always asks the registry.
template <typename T>
struct CachedFlag {
  T value{};
  uint32_t stamp = 0;
};

namespace flags_internal {
inline std::atomic<uint32_t> flag_generation{1};

// The registry lookups behind a stale copy.
void QueryInto(std::string_view name, bool& value);
void QueryInto(std::string_view name, int32_t& value);
void QueryInto(std::string_view name, std::string& value);
// How many registry lookups the calling thread made through cached flags (for tests).
uint64_t ThisThreadRegistryQueries();
}  // namespace flags_internal

// Adds 1 to the flag generation; every thread reads its copies again on their next use.
inline void RefreshCachedFlags() {
  flags_internal::flag_generation.fetch_add(1, std::memory_order_relaxed);
}

// The reference stays valid until the same thread reads the same flag again.
template <typename T>
inline const T& ReadCachedFlag(CachedFlag<T>& flag, std::string_view name) {
  const uint32_t generation = flags_internal::flag_generation.load(std::memory_order_relaxed);
  if (generation != flag.stamp) [[unlikely]] {
    flag.stamp = generation;
    flags_internal::QueryInto(name, flag.value);
  }
  return flag.value;
}

// A string option whose empty value stands for `default_value`.
inline const std::string& ReadCachedFlag(CachedFlag<std::string>& flag, std::string_view name,
                                         std::string_view default_value) {
  const uint32_t generation = flags_internal::flag_generation.load(std::memory_order_relaxed);
  if (generation != flag.stamp) [[unlikely]] {
    flag.stamp = generation;
    flags_internal::QueryInto(name, flag.value);
    if (flag.value.empty() && default_value.data() != flag.value.data()) {
      flag.value.assign(default_value);
    }
  }
  return flag.value;
}

#define LARKMOOR_CACHED_FLAG_ACCESSOR(function, type, name) \
  inline const type& function() {                           \
    static thread_local CachedFlag<type> flag;              \
    return ReadCachedFlag(flag, name);                      \
  }

// `dump_shaders`: the folder the shader analysis writes microcode into; empty = no dumps. The
// thread's copy is released when the thread ends.
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryDumpShaders, std::string, "dump_shaders")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryAllowInvalidFetchConstants, bool,
                              "gpu_allow_invalid_fetch_constants")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryHalfPixelOffset, bool, "half_pixel_offset")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryResolveResolutionScaleFillHalfPixelOffset, bool,
                              "resolve_resolution_scale_fill_half_pixel_offset")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryForceConvertTriangleFansToLists, bool,
                              "force_convert_triangle_fans_to_lists")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryForceConvertLineLoopsToStrips, bool,
                              "force_convert_line_loops_to_strips")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryForceConvertQuadListsToTriangleLists, bool,
                              "force_convert_quad_lists_to_triangle_lists")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryPrimitiveProcessorCacheMinIndices, int32_t,
                              "primitive_processor_cache_min_indices")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryTextureCacheMemoryLimitRenderToTexture, int32_t,
                              "texture_cache_memory_limit_render_to_texture")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryTextureCacheMemoryLimitSoft, int32_t,
                              "texture_cache_memory_limit_soft")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryTextureCacheMemoryLimitHard, int32_t,
                              "texture_cache_memory_limit_hard")
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryTextureCacheMemoryLimitSoftLifetime, int32_t,
                              "texture_cache_memory_limit_soft_lifetime")
// Handed to the draw path's samplers: 0-5 override the anisotropic filter, anything else not.
LARKMOOR_CACHED_FLAG_ACCESSOR(QueryAnisotropicOverride, int32_t, "anisotropic_override")

#undef LARKMOOR_CACHED_FLAG_ACCESSOR

}  // namespace rex::graphics
