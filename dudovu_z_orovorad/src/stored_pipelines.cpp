/*
 * Saves a data blob, fetched through a callback, to a file on a background thread once pipeline
 * creation has calmed down. NotePipelineCreated and EndFrame keep the frame counts that decide
 * when Save starts Run, and Run reports back through two flags, saving_ and save_failed_.
 */
#include "dudovu_z_orovorad/src/stored_pipelines.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "dudovu_z_orovorad/src/storage.h"
#include "platform/os/file_io.h"
#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

namespace {

// Stops at the maximum, since wrapping to 0 would make a long wait look like a fresh one.
uint32_t SaturatingIncrement(uint32_t value) { return value == UINT32_MAX ? value : value + 1; }

}  // namespace

std::vector<uint8_t> ReadPipelineCacheFile(const std::filesystem::path& path) {
  return ReadWholeFile(path);
}

PipelineCacheSaver::PipelineCacheSaver(std::filesystem::path path, GetData get_data)
    : path_(std::move(path)), get_data_(std::move(get_data)) {}

PipelineCacheSaver::~PipelineCacheSaver() { Join(); }

// Run uses this object's flags, so the destructor waits here for it to end.
void PipelineCacheSaver::Join() {
  if (thread_.joinable()) thread_.join();
}

void PipelineCacheSaver::NotePipelineCreated() {
  new_pipelines_ = SaturatingIncrement(new_pipelines_);
  frames_since_new_pipeline_ = 0;
}

bool PipelineCacheSaver::EndFrame(bool stored_pipelines_waiting) {
  // The exchange takes the failure once, so one failed save schedules one retry.
  if (save_failed_.exchange(false)) {
    // Try again 600 frames from now, whatever the time since the last save.
    new_pipelines_ = std::max<uint32_t>(new_pipelines_, 1);
    frames_since_new_pipeline_ = 0;
    frames_since_save_ = 0x80000000u;
  } else {
    frames_since_save_ = SaturatingIncrement(frames_since_save_);
    if (new_pipelines_ == 0) return false;
  }
  frames_since_new_pipeline_ = SaturatingIncrement(frames_since_new_pipeline_);
  // Each new pipeline restarts the first count, so a burst is saved together after it ends.
  if (frames_since_new_pipeline_ < kFramesAfterNewPipeline ||
      frames_since_save_ < kFramesBetweenSaves || stored_pipelines_waiting) {
    return false;
  }
  Save();
  frames_since_save_ = 0;
  return true;
}

void PipelineCacheSaver::Save() {
  if (!get_data_ || path_.empty() || saving_.load()) return;
  // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
  // program.
  Join();
  saving_.store(true);
  const uint32_t count = new_pipelines_;
  new_pipelines_ = 0;
  thread_ = std::thread(&PipelineCacheSaver::Run, this, get_data_, path_, count);
}

void PipelineCacheSaver::Run(GetData get_data, std::filesystem::path path, uint32_t new_pipelines) {
  const auto start = std::chrono::steady_clock::now();
  bool saved = false;
  std::optional<std::vector<uint8_t>> blob = get_data();
  if (blob) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    // The old file stays untouched until the new one is completely written and moved over it.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(blob->data()), std::streamsize(blob->size()));
    if (out) out.close();
    saved = out && larkmoor::os::MoveReplacing(temporary, path);
  }
  if (saved) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] pipeline cache saved: {} KB, {} new pipelines, in {:.0f} ms "
                 "on its own thread",
                 blob->size() / 1024, new_pipelines, ms);
  } else {
    save_failed_.store(true);
  }
  // Cleared last, so Save cannot start a second run while this one still uses the same ".tmp"
  // file.
  saving_.store(false);
}

}  // namespace dudovu_z_orovorad
