#pragma once
// The title's occlusion queries measured on host queries: each guest begin and end wraps a host
// occlusion query, results are collected at frame ends without waiting, scaled back to guest
// pixels and kept per guest address for the command processor's sample-count writes.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace dudovu_z_orovorad {

class OcclusionQueries {
 public:
  static constexpr uint32_t kFrameBudget = 2048;
  static constexpr size_t kMaxPending = 1024;

  struct Stats {
    uint32_t begun = 0;
    uint32_t ended = 0;
    uint32_t arrived = 0;
    uint32_t answered = 0;
    uint32_t answered_early = 0;  // before any result for the address
    uint32_t over_budget = 0;
    uint32_t most_in_frame = 0;
    std::map<uint32_t, uint64_t> peaks;  // by address, in address order
  };

  OcclusionQueries() = default;
  ~OcclusionQueries();
  OcclusionQueries(const OcclusionQueries&) = delete;
  OcclusionQueries& operator=(const OcclusionQueries&) = delete;

  bool Initialize(gfx::RenderDevice* render_device);
  void Begin(gfx::DeviceContext* context);
  void End(gfx::DeviceContext* context, uint32_t guest_address);
  void CollectResults();
  // The command processor's lookup (any thread); always true.
  bool SamplesFor(uint32_t guest_address, uint64_t* samples);
  // The provider as the runtime takes it: the object as its context.
  static bool Provider(void* self, uint32_t guest_address, uint64_t* samples);
  Stats TakeStats();
  std::shared_ptr<gfx::Query> AcquireQuery();
  void BreakRenderPass(gfx::DeviceContext* context);

  bool query_open() const { return current_ != nullptr; }
  void set_area_scale(double scale) { area_scale_ = scale; }
  size_t pending() const { return pending_.size(); }
  size_t free_queries() const { return free_.size(); }

 private:
  struct Pending {
    std::shared_ptr<gfx::Query> query;
    uint32_t address = 0;
    double scale = 1.0;
  };

  gfx::RenderDevice* render_device_ = nullptr;
  std::shared_ptr<gfx::Buffer> breaker_;
  gfx::ResourceState breaker_state_ = gfx::RESOURCE_STATE_UNDEFINED;
  std::shared_ptr<gfx::Query> current_;
  std::vector<std::shared_ptr<gfx::Query>> free_;
  std::deque<Pending> pending_;
  uint32_t begun_this_frame_ = 0;
  double area_scale_ = 1.0;
  double current_scale_ = 1.0;
  std::mutex mutex_;
  std::unordered_map<uint32_t, uint64_t> answers_;
  Stats stats_;
};

}  // namespace dudovu_z_orovorad
