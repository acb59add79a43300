// Cached graphics flags: per-thread copies asked of the option registry once per generation.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/flags.h"

namespace rex::graphics {
namespace {

using flags_internal::ThisThreadRegistryQueries;

// Sets a registry value for one test and puts the default text back afterwards.
class ScopedFlag {
 public:
  ScopedFlag(std::string name, std::string value) : name_(std::move(name)) {
    default_ = rex::cvar::GetFlagInfo(name_).value().default_text;
    EXPECT_TRUE(rex::cvar::SetFlagByName(name_, value));
  }
  ~ScopedFlag() { rex::cvar::SetFlagByName(name_, default_); }

 private:
  std::string name_;
  std::string default_;
};

TEST(CachedFlags, FirstReadOnANewThreadQueriesWithoutAnyRefresh) {
  ScopedFlag flag("gpu_allow_invalid_fetch_constants", "true");
  RefreshCachedFlags();  // the main thread's copy, if any, is stale
  bool seen = false;
  uint64_t queries = 0;
  std::thread([&] {
    seen = QueryAllowInvalidFetchConstants();
    queries = ThisThreadRegistryQueries();
  }).join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(queries, 1u);
}

TEST(CachedFlags, OneQueryPerFlagPerThreadPerGeneration) {
  ScopedFlag limit("texture_cache_memory_limit_soft", "100");
  RefreshCachedFlags();
  std::thread([&] {
    const uint64_t before = ThisThreadRegistryQueries();
    EXPECT_EQ(QueryTextureCacheMemoryLimitSoft(), 100);
    EXPECT_EQ(QueryTextureCacheMemoryLimitSoft(), 100);
    EXPECT_EQ(QueryHalfPixelOffset(), true);
    EXPECT_EQ(QueryHalfPixelOffset(), true);
    EXPECT_EQ(ThisThreadRegistryQueries() - before, 2u);  // one per flag

    // A change in the registry is not seen until the next generation...
    ASSERT_TRUE(rex::cvar::SetFlagByName("texture_cache_memory_limit_soft", "200"));
    EXPECT_EQ(QueryTextureCacheMemoryLimitSoft(), 100);
    EXPECT_EQ(ThisThreadRegistryQueries() - before, 2u);
    // ...and is after it, with one more query.
    RefreshCachedFlags();
    EXPECT_EQ(QueryTextureCacheMemoryLimitSoft(), 200);
    EXPECT_EQ(QueryTextureCacheMemoryLimitSoft(), 200);
    EXPECT_EQ(ThisThreadRegistryQueries() - before, 3u);
  }).join();
}

TEST(CachedFlags, AThreadThatNeverReadsIsUnaffectedAndEachThreadKeepsItsOwnCopy) {
  ScopedFlag flag("primitive_processor_cache_min_indices", "7");
  RefreshCachedFlags();
  std::thread([] {
    EXPECT_EQ(QueryPrimitiveProcessorCacheMinIndices(), 7);
    ASSERT_TRUE(rex::cvar::SetFlagByName("primitive_processor_cache_min_indices", "9"));
    EXPECT_EQ(QueryPrimitiveProcessorCacheMinIndices(), 7);  // this thread's stale copy
    std::thread([] {
      EXPECT_EQ(QueryPrimitiveProcessorCacheMinIndices(), 9);  // a fresh thread asks
      EXPECT_EQ(ThisThreadRegistryQueries(), 1u);
    }).join();
    for (int i = 0; i < 5; ++i) RefreshCachedFlags();
    std::thread([] { EXPECT_EQ(ThisThreadRegistryQueries(), 0u); }).join();
  }).join();
}

TEST(CachedFlags, DumpShadersIsEmptyWhenUnsetAndFollowsTheOption) {
  std::thread([] {
    RefreshCachedFlags();
    EXPECT_EQ(QueryDumpShaders(), "");
    {
      ScopedFlag flag("dump_shaders", "/tmp/dumps");
      EXPECT_EQ(QueryDumpShaders(), "");  // until the next frame
      RefreshCachedFlags();
      EXPECT_EQ(QueryDumpShaders(), "/tmp/dumps");
    }
    RefreshCachedFlags();
    EXPECT_EQ(QueryDumpShaders(), "");
  }).join();
}

TEST(CachedFlags, StringDefaultFillsAnEmptyValue) {
  std::thread([] {
    CachedFlag<std::string> flag;
    EXPECT_EQ(ReadCachedFlag(flag, "dump_shaders", "fallback"), "fallback");
    {
      ScopedFlag set("dump_shaders", "given");
      RefreshCachedFlags();
      EXPECT_EQ(ReadCachedFlag(flag, "dump_shaders", "fallback"), "given");
    }
    // An unknown option answers empty, so the default applies.
    CachedFlag<std::string> unknown;
    EXPECT_EQ(ReadCachedFlag(unknown, "no_such_option", "x"), "x");
  }).join();
}

}  // namespace
}  // namespace rex::graphics
