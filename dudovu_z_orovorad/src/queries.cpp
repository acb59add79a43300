/*
 * Turns guest occlusion queries into sample counts that are looked up by guest address. Begin
 * opens a host query, End queues it with its address and the scale that held at Begin, and
 * CollectResults stores the finished counts for SamplesFor. Query objects circulate between the
 * free list, the open slot and the pending queue without a lock, so those calls belong on one
 * thread; the mutex covers the answers and the statistics.
 */
#include "dudovu_z_orovorad/src/queries.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

OcclusionQueries::~OcclusionQueries() {
  stats_.peaks.clear();
  answers_.clear();
  pending_.clear();
  free_.clear();
  current_.reset();
  breaker_.reset();
}

bool OcclusionQueries::Initialize(gfx::RenderDevice* render_device) {
  render_device_ = render_device;
  if (!render_device ||
      render_device->GetFeatures().occlusion_queries != gfx::DEVICE_FEATURE_STATE_ENABLED) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the device has no occlusion queries: the guest's get the "
                 "fake sample count");
    return false;
  }
  gfx::BufferDesc desc;
  desc.name = "DudovuZOrovorad render pass breaker";
  desc.size = 16;
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  desc.usage = gfx::USAGE_DEFAULT;
  desc.cpu_access = gfx::CPU_ACCESS_NONE;
  desc.immediate_context_mask = 1;
  breaker_ = render_device->CreateBuffer(desc);
  return breaker_ != nullptr;
}

// Only the buffer's state is used, not its contents. The state alternates, first from undefined to
// copy source, then to copy destination and back, so that each call asks for a real change.
void OcclusionQueries::BreakRenderPass(gfx::DeviceContext* context) {
  if (!breaker_) return;
  const gfx::ResourceState next = breaker_state_ == gfx::RESOURCE_STATE_COPY_SOURCE
                                      ? gfx::RESOURCE_STATE_COPY_DEST
                                      : gfx::RESOURCE_STATE_COPY_SOURCE;
  gfx::StateTransitionDesc transition;
  transition.resource = breaker_.get();
  transition.old_state = breaker_state_;
  transition.new_state = next;
  transition.update_resource_state = true;
  context->TransitionResourceStates(1, &transition);
  breaker_state_ = next;
}

// Takes the query most recently put back, and creates one only when the list is empty. Null
// without a device.
std::shared_ptr<gfx::Query> OcclusionQueries::AcquireQuery() {
  if (!free_.empty()) {
    std::shared_ptr<gfx::Query> query = std::move(free_.back());
    free_.pop_back();
    return query;
  }
  if (!render_device_) return nullptr;
  return render_device_->CreateQuery(
      {"DudovuZOrovorad occlusion query", gfx::QUERY_TYPE_OCCLUSION});
}

void OcclusionQueries::Begin(gfx::DeviceContext* context) {
  if (current_) {
    // A begin after a begin: the first is ended and reused unread.
    BreakRenderPass(context);
    context->EndQuery(current_.get());
    free_.push_back(std::move(current_));
    current_.reset();
  }
  if (begun_this_frame_ >= kFrameBudget) {
    std::lock_guard lock(mutex_);
    // No query is opened, so the matching End finds none and returns. Lookups for its address keep
    // the earlier answer, or 0 if there was none.
    ++stats_.over_budget;
    return;
  }
  std::shared_ptr<gfx::Query> query = AcquireQuery();
  if (!query) return;
  current_ = std::move(query);
  BreakRenderPass(context);
  context->BeginQuery(current_.get());
  ++begun_this_frame_;
  // Kept from the begin, so that a scale set while the query is open does not distort its result.
  current_scale_ = area_scale_;
  std::lock_guard lock(mutex_);
  ++stats_.begun;
}

void OcclusionQueries::End(gfx::DeviceContext* context, uint32_t guest_address) {
  if (!current_) return;
  BreakRenderPass(context);
  context->EndQuery(current_.get());
  pending_.push_back({std::move(current_), guest_address, current_scale_});
  current_.reset();
  // The 1025th waiting query pushes out the oldest, whose result is given up; its address keeps
  // the answer it had.
  if (pending_.size() > kMaxPending) {
    free_.push_back(std::move(pending_.front().query));
    pending_.pop_front();
  }
  std::lock_guard lock(mutex_);
  ++stats_.ended;
}

void OcclusionQueries::CollectResults() {
  {
    std::lock_guard lock(mutex_);
    stats_.most_in_frame = std::max(stats_.most_in_frame, begun_this_frame_);
  }
  begun_this_frame_ = 0;
  while (!pending_.empty()) {
    Pending& entry = pending_.front();
    gfx::QueryDataOcclusion data;
    // Stops at the first query that is not ready. Results are thus taken in the order of the ends,
    // and for a repeated address the newest collected one stays.
    if (!entry.query->GetData(&data, sizeof(data), true)) break;
    // Host samples back to guest pixels: 900 samples at an area scale of 2.25 become 400.
    const uint64_t count =
        entry.scale == 1.0 ? data.num_samples
                           : static_cast<uint64_t>(
                                 std::llround(static_cast<double>(data.num_samples) / entry.scale));
    {
      std::lock_guard lock(mutex_);
      answers_[entry.address] = count;
      ++stats_.arrived;
      uint64_t& peak = stats_.peaks[entry.address];
      peak = std::max(peak, count);
    }
    free_.push_back(std::move(entry.query));
    pending_.pop_front();
  }
}

bool OcclusionQueries::SamplesFor(uint32_t guest_address, uint64_t* samples) {
  uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(guest_address);
    if (it != answers_.end()) {
      // The answer is not removed, so repeated lookups see the same count until a newer result
      // replaces it.
      count = it->second;
      ++stats_.answered;
    } else {
      ++stats_.answered_early;
    }
  }
  if (samples) *samples = count;
  return true;
}

bool OcclusionQueries::Provider(void* self, uint32_t guest_address, uint64_t* samples) {
  return static_cast<OcclusionQueries*>(self)->SamplesFor(guest_address, samples);
}

OcclusionQueries::Stats OcclusionQueries::TakeStats() {
  std::lock_guard lock(mutex_);
  Stats out = std::move(stats_);
  // Counters and peaks start afresh; the answers stay, so taking statistics does not change what
  // the guest reads.
  stats_ = Stats{};
  return out;
}

}  // namespace dudovu_z_orovorad
