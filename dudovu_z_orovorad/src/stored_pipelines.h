#pragma once
// What the draw path does with the pipelines of earlier runs: creating the stored pipelines a
// few per frame end, and saving the Vulkan pipeline cache file ("<TITLEID>.vkcache") on a
// thread of its own once the set of pipelines has grown and then stayed still.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace dudovu_z_orovorad {

// Diligent's D24 unorm S8 uint and D32 float S8X24 uint.
inline constexpr uint16_t kDepthFormatD24S8 = 45;
inline constexpr uint16_t kDepthFormatD32S8 = 20;

// The depth format a stored key is created with on this device. A draw only ever uses none,
// D24S8 or D32S8: any other stored value (all 16 bits compared) is a damaged record, for which
// there is none.
inline std::optional<uint16_t> StoredDepthFormat(uint16_t format, bool supports_d24s8) {
  if (format == kDepthFormatD24S8 && !supports_d24s8) return kDepthFormatD32S8;
  if (format == 0 || format == kDepthFormatD24S8 || format == kDepthFormatD32S8) return format;
  return std::nullopt;
}

enum class StoredOutcome { kPending, kCreated, kDropped };

inline constexpr uint32_t kStoredPipelinesPerFrame = 64;

// One pass over the stored pipelines still waiting: `try_create` answers for each entry whether
// its translations are pending (the entry stays), or it was created or dropped (the entry is
// replaced by the last one). Stops after 64 creations; returns the number created.
template <typename Entry, typename TryCreate>
uint32_t PrepareStoredEntries(std::vector<Entry>& entries, TryCreate&& try_create) {
  uint32_t created = 0;
  size_t i = 0;
  while (i < entries.size() && created < kStoredPipelinesPerFrame) {
    const StoredOutcome outcome = try_create(entries[i]);
    if (outcome == StoredOutcome::kPending) {
      ++i;
      continue;
    }
    if (outcome == StoredOutcome::kCreated) ++created;
    if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
    entries.pop_back();
  }
  return created;
}

// The Vulkan pipeline cache file as the driver's blob, read whole; empty when absent.
std::vector<uint8_t> ReadPipelineCacheFile(const std::filesystem::path& path);

// Schedules and runs the saves of the pipeline cache file. `get_data` gives the cache's data
// blob (none on failure); it runs on the saving thread and holds its own reference to the
// cache object. One save runs at a time; the destructor waits for it.
class PipelineCacheSaver {
 public:
  using GetData = std::function<std::optional<std::vector<uint8_t>>()>;
  static constexpr uint32_t kFramesAfterNewPipeline = 600;
  static constexpr uint32_t kFramesBetweenSaves = 18000;

  PipelineCacheSaver(std::filesystem::path path, GetData get_data);
  ~PipelineCacheSaver();
  PipelineCacheSaver(const PipelineCacheSaver&) = delete;
  PipelineCacheSaver& operator=(const PipelineCacheSaver&) = delete;

  // A draw created a pipeline.
  void NotePipelineCreated();
  // The frame end's scheduling; true when it started a save.
  bool EndFrame(bool stored_pipelines_waiting);
  // Starts a save unless one is running or there is nothing to save to.
  void Save();
  // Waits for a running save to finish.
  void Join();

  uint32_t new_pipelines() const { return new_pipelines_; }
  uint32_t frames_since_save() const { return frames_since_save_; }

 private:
  void Run(GetData get_data, std::filesystem::path path, uint32_t new_pipelines);

  std::filesystem::path path_;
  GetData get_data_;
  std::thread thread_;
  std::atomic<bool> saving_{false};
  std::atomic<bool> save_failed_{false};
  uint32_t new_pipelines_ = 0;
  uint32_t frames_since_new_pipeline_ = 0;
  // Saturating: no save yet counts as "long ago".
  uint32_t frames_since_save_ = UINT32_MAX;
};

}  // namespace dudovu_z_orovorad
