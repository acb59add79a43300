/*
 * Gives the renderer's tests a graphics system, a started renderer and a draw path whose behaviour
 * they can set and inspect. The graphics system runs the tasks it is handed in order on one thread
 * of its own, and keeps the hooks the renderer installs until a test fires them. One mutex guards
 * the queue, its counters and the hooks; tasks and hooks are called with it released, so they may
 * call back in. The draw path clears the targets it is given and records each call in state shared
 * with the test.
 */
#include "tests/renderer/renderer_support.h"

#include <chrono>

#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {

RendererGraphicsSystem::~RendererGraphicsSystem() {
  {
    // The flag is set under the mutex so that the thread cannot miss it between its check and its
    // wait. The join comes after the lock is released, since the thread needs the mutex to finish;
    // tasks still queued are run first.
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool RendererGraphicsSystem::TurnOffHostRendering() {
  host_rendering_off = has_host_switch;
  return has_host_switch;
}

bool RendererGraphicsSystem::InstallOcclusionSampleProvider(
    rex::system::OcclusionSampleProvider provider) {
  if (!has_sample_hook) return false;
  std::lock_guard lock(mutex_);
  samples_ = std::move(provider);
  return true;
}

// An empty gate only asks whether gates are supported: the answer is true, and a gate installed
// before stays.
bool RendererGraphicsSystem::InstallSignalGate(rex::system::SignalGate gate) {
  if (!has_signal_gate) return false;
  if (gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
  }
  return true;
}

// When swaps are not counted, both outputs are left as they were.
bool RendererGraphicsSystem::ReadSwapCounters(uint64_t* last_queued, uint64_t* executed) {
  if (!counts_swaps) return false;
  *last_queued = swaps_queued;
  *executed = swaps_executed;
  return true;
}

bool RendererGraphicsSystem::InstallSwapCallback(rex::system::SwapCallback callback) {
  if (!counts_swaps) return false;
  std::lock_guard lock(mutex_);
  swaps_ = std::move(callback);
  return true;
}

void RendererGraphicsSystem::RunOnCommandProcessor(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Started by the first task. The new thread waits for the mutex held here, so it finds the task
  // already queued.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  tasks_.push_back(std::move(task));
  ++handed_;
  cv_.notify_all();
}

// True at once when nothing was handed over, false when the deadline passes. Not for use inside a
// task: that task counts as done only after it returns, so the wait would run out.
bool RendererGraphicsSystem::WaitForCommandProcessor(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, deadline, [&] { return done_ == handed_; });
}

void RendererGraphicsSystem::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    // An empty queue after the wait means stop. With tasks left the loop goes on, so stopping
    // drops none.
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.erase(tasks_.begin());
    lock.unlock();
    task();
    lock.lock();
    ++done_;
    cv_.notify_all();
  }
}

// Copies the gate under the lock and calls it outside, so a gate that blocks does not hold up the
// other methods.
void RendererGraphicsSystem::Signal() {
  rex::system::SignalGate gate;
  {
    std::lock_guard lock(mutex_);
    gate = gate_;
  }
  if (gate) gate();
}

// False without a provider, and then the samples are not written.
bool RendererGraphicsSystem::AskSamples(uint32_t address, uint64_t* samples) {
  rex::system::OcclusionSampleProvider provider;
  {
    std::lock_guard lock(mutex_);
    provider = samples_;
  }
  return provider && provider(address, samples);
}

void RendererGraphicsSystem::ExecuteSwaps(uint64_t executed) {
  rex::system::SwapCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = swaps_;
  }
  if (callback) callback(executed);
}

// Runs before the members are destroyed, while the profile and graphics system given to the
// renderer still exist.
StartedRenderer::~StartedRenderer() { dzo::renderer::ResetForTesting(); }

bool StartedRenderer::Start(const dzo::Profile& profile, uint32_t width, uint32_t height,
                            RendererGraphicsSystem* graphics) {
  // Ends an earlier start first, since the graphics system and profile it was given may be
  // replaced below.
  dzo::renderer::ResetForTesting();
  if (!graphics) {
    own_graphics_ = std::make_unique<RendererGraphicsSystem>();
    graphics = own_graphics_.get();
  }
  graphics_ = graphics;
  auto device = std::make_unique<dzo::Device>();
  device->offscreen_width = width;
  device->offscreen_height = height;
  if (!CreateTestDevice(*device)) return false;
  // The renderer is given this copy, so the caller's profile may be a temporary.
  profile_ = std::make_unique<dzo::Profile>(profile);
  return dzo::renderer::StartWithDevice(*profile_, graphics, nullptr, std::move(device));
}

bool FlatDrawPath::Initialize(dzo::Device&, uint32_t*, rex::memory::Memory*, dzo::ResolvedTextures*,
                              const float*, const std::filesystem::path&) {
  ++shared_->initializes;
  return !shared_->fail;
}

// Appends one entry each to the recorded inputs and first targets, so equal indices belong to the
// same draw. The first target is null when all five slots are.
void FlatDrawPath::Draw(const dzo::StateTracker::Program&, const dzo::StateTracker::Program&,
                        std::span<const dzo::Copy>, dzo::HostTarget* const* targets, bool) {
  ++shared_->draws;
  shared_->inputs.push_back(inputs);
  dzo::HostTarget* first = nullptr;
  gfx::DeviceContext* context = dzo::renderer::Objects().device->context.get();
  for (int i = 0; i < 5; ++i) {
    dzo::HostTarget* t = targets[i];
    if (!t) continue;
    if (!first) first = t;
    gfx::TextureView* view = t->target_view;
    // Each target is bound alone and then cleared, depth with the first colour component.
    if (t->is_depth) {
      context->SetRenderTargets(0, nullptr, view, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      context->ClearDepthStencil(view, gfx::CLEAR_DEPTH_FLAG, shared_->color[0], 0,
                                 gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    } else {
      context->SetRenderTargets(1, &view, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      context->ClearRenderTarget(view, shared_->color,
                                 gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
  }
  shared_->first_targets.push_back(first);
  sampled_resolve_ = shared_->sample_on_draw;
  // Called last, so the test's hook already sees this draw recorded.
  if (shared_->on_draw) shared_->on_draw();
}

dzo::GuestSurface TestSurface(uint32_t width, uint32_t height, bool depth, uint32_t base,
                              uint32_t msaa, uint32_t format) {
  dzo::GuestSurface s;
  // Differs for each base, format below 8 and depth flag: base 2, format 3 with depth gives
  // 0x40001000 + 0x20 + 3 + 8 = 0x4000102B.
  s.address = 0x40001000 + base * 16 + format + (depth ? 8 : 0);
  // The width must stay below 0x10000 to keep clear of the msaa bits: 1280 with msaa 1 gives
  // 0x10500.
  s.surface_info = width | (msaa << 16);
  s.target_info = base | (format << 16);
  s.width = width;
  s.height = height;
  s.is_depth = depth;
  return s;
}

}  // namespace renderer_test
