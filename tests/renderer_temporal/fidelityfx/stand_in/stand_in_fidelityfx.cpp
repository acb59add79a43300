// The tests' FidelityFX runtime (see stand_in_fidelityfx.h).

#include "tests/renderer_temporal/fidelityfx/stand_in/stand_in_fidelityfx.h"

#include <vulkan/vulkan_core.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/vendor/fidelityfx.h"

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so a lookup by plain name such as
// "StandInCallCount" finds them.
#define STAND_IN_EXPORT extern "C" __declspec(dllexport)
#else
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ffx = larkmoor::vendor::ffx;
using stand_in_fidelityfx::Call;

namespace {

// What a context keeps between calls. Its address is the handle given to the caller. device and
// lookup come from the Vulkan backend description in the creation chain; without one they stay
// null and dispatches record no Vulkan commands.
struct ContextState {
  uint64_t type = 0;  // the creation description's structure type
  void* device = nullptr;
  ffx::DeviceProcAddr lookup = nullptr;
};

// The state behind all exported functions. The mutex guards every other field, so each access to
// them happens under it.
struct Recorder {
  std::mutex mutex;
  std::deque<Call> calls;  // stable addresses for StandInCallAt
  // Entry to result code. An entry with no element answers 0, and a code is not used up by a call:
  // it holds until it is overwritten or StandInClear runs.
  std::map<uint32_t, uint32_t> results;
  // Owns the live contexts, keyed by their handle. StandInClear leaves them alone, so a handle
  // created before a clear still dispatches after it.
  std::map<ffx::Context, std::unique_ptr<ContextState>> contexts;
  // The last callback that was not null, from a creation or a debug configuration. A later null
  // does not remove it.
  ffx::MessageCallback message = nullptr;
};

// Built on the first call from any entry point; the language makes that initialisation safe across
// threads.
Recorder& State() {
  static Recorder recorder;
  return recorder;
}

// Uses find instead of operator[], which would insert an element for each entry asked about.
uint32_t ResultOf(Recorder& r, uint32_t entry) {
  auto it = r.results.find(entry);
  return it == r.results.end() ? 0 : it->second;
}

// Stores at most four types, the size of Call::chain. A chain of five leaves chain_length at 4 and
// the fifth type unrecorded.
void RecordChain(Call& call, const ffx::Header* header) {
  for (const ffx::Header* h = header; h && call.chain_length < 4; h = h->next) {
    call.chain[call.chain_length++] = h->type;
  }
}

// A null resource still takes a slot, with image 0, so positions stay fixed: in an upscale, motion
// is at index 2 even when depth is null. Past six resources the rest are dropped.
void AddResource(Call& call, const ffx::Resource& r) {
  if (call.resource_count >= 6) return;
  call.resources[call.resource_count++] = {reinterpret_cast<uint64_t>(r.resource),
                                           r.surface_format,
                                           r.width,
                                           r.height,
                                           r.usage,
                                           r.state};
}

// Gives null when the context has no resolver, so callers test the result before they use it.
template <typename F>
F Resolve(const ContextState& c, const char* name) {
  return c.lookup ? reinterpret_cast<F>(c.lookup(c.device, name)) : nullptr;
}

// Covers the first mip level and array layer of a colour image. Both queue families are ignored,
// so no ownership transfer takes place.
VkImageMemoryBarrier Barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                             VkAccessFlags dst) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return b;
}

// The upscale: the colour (shader-read layout) blitted over the whole output (general layout).
void BlitUpscale(const ContextState& c, const ffx::UpscaleDispatch& d) {
  auto barrier = Resolve<PFN_vkCmdPipelineBarrier>(c, "vkCmdPipelineBarrier");
  auto blit = Resolve<PFN_vkCmdBlitImage>(c, "vkCmdBlitImage");
  // Anything missing leaves the command buffer untouched, while the dispatch stays recorded and
  // still answers success.
  if (!barrier || !blit || !d.command_list || !d.color.resource || !d.output.resource) return;
  auto cmd = reinterpret_cast<VkCommandBuffer>(d.command_list);
  auto color = reinterpret_cast<VkImage>(d.color.resource);
  auto output = reinterpret_cast<VkImage>(d.output.resource);
  // The colour must change layout because the blit reads it as a transfer source. The output stays
  // in general layout, which a blit may write to, so its barrier only orders memory access.
  const VkImageMemoryBarrier before[2] = {
      Barrier(color, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT),
      Barrier(output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
              VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
              VK_ACCESS_TRANSFER_WRITE_BIT)};
  barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
          nullptr, 2, before);
  // The zeroed structure leaves both first corners at the origin. The second corners use the sizes
  // in the resource descriptions, not render_size: a 960x540 colour over a 1920x1080 output turns
  // each texel into a 2x2 block. Nearest filtering keeps the colours unmixed.
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[1] = {static_cast<int32_t>(d.color.width), static_cast<int32_t>(d.color.height),
                          1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[1] = {static_cast<int32_t>(d.output.width),
                          static_cast<int32_t>(d.output.height), 1};
  blit(cmd, color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, output, VK_IMAGE_LAYOUT_GENERAL, 1,
       &region, VK_FILTER_NEAREST);
  // Puts the colour back in the layout it arrived in, since the caller and the next dispatch both
  // expect shader-read, and makes the blit's writes visible to later commands.
  const VkImageMemoryBarrier after[2] = {
      Barrier(color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT),
      Barrier(output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
              VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT)};
  barrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
          nullptr, 2, after);
}

// The generated frame: its first output (general layout) filled with the generated colour.
void FillGenerated(const ContextState& c, const ffx::FrameGenerationDispatch& d) {
  auto barrier = Resolve<PFN_vkCmdPipelineBarrier>(c, "vkCmdPipelineBarrier");
  auto clear = Resolve<PFN_vkCmdClearColorImage>(c, "vkCmdClearColorImage");
  // Only the first output is looked at; without it nothing is recorded in the command buffer.
  if (!barrier || !clear || !d.command_list || !d.outputs[0].resource) return;
  auto cmd = reinterpret_cast<VkCommandBuffer>(d.command_list);
  auto output = reinterpret_cast<VkImage>(d.outputs[0].resource);
  // A clear accepts the general layout, so the barrier keeps it and only makes earlier work finish
  // before the transfer write.
  const VkImageMemoryBarrier before =
      Barrier(output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
              VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
          nullptr, 1, &before);
  VkClearColorValue color;
  for (int i = 0; i < 4; ++i) color.float32[i] = stand_in_fidelityfx::kGeneratedColor[i];
  // The clear covers the whole first mip level and layer, not just the dispatch's generation_rect.
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  clear(cmd, output, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
  const VkImageMemoryBarrier after =
      Barrier(output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  barrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
          nullptr, 1, &after);
}

// The caller must hold the recorder's mutex. The reference stays valid while the caller fills it
// in, because growing a deque at its end does not move its elements. The result is looked up here,
// once, so the record and the answer agree on the set code.
Call& NewCall(Recorder& r, uint32_t entry, ffx::Context* context) {
  r.calls.emplace_back();
  Call& call = r.calls.back();
  call.entry = entry;
  call.result = ResultOf(r, entry);
  call.context = context ? reinterpret_cast<uint64_t>(*context) : 0;
  return call;
}

}  // namespace

STAND_IN_EXPORT ffx::ReturnCode ffxCreateContext(ffx::Context* context, ffx::Header* description,
                                                 const void*) {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  // The handle is an output here and may hold anything on entry, so null is passed and the
  // record's context stays 0 until creation succeeds.
  Call& call = NewCall(r, stand_in_fidelityfx::kCreate, nullptr);
  RecordChain(call, description);
  auto state = std::make_unique<ContextState>();
  state->type = description ? description->type : 0;
  // The backend and context descriptions are separate links and may come in either order, so the
  // whole chain is walked, also past the four types RecordChain keeps.
  for (const ffx::Header* h = description; h; h = h->next) {
    if (h->type == ffx::kTypeBackendVulkan) {
      const auto* b = reinterpret_cast<const ffx::BackendVulkan*>(h);
      state->device = b->device;
      state->lookup = b->device_proc_addr;
      call.has_device_proc_addr = b->device_proc_addr != nullptr;
    } else if (h->type == ffx::kTypeUpscaleContext) {
      const auto* u = reinterpret_cast<const ffx::UpscaleContext*>(h);
      call.flags = u->flags;
      call.sizes[0] = u->max_render_width;
      call.sizes[1] = u->max_render_height;
      call.sizes[2] = u->max_upscale_width;
      call.sizes[3] = u->max_upscale_height;
      call.has_message_callback = u->message != nullptr;
      if (u->message) r.message = u->message;
    } else if (h->type == ffx::kTypeFrameGenerationContext) {
      const auto* f = reinterpret_cast<const ffx::FrameGenerationContext*>(h);
      call.flags = f->flags;
      call.sizes[0] = f->max_render_width;
      call.sizes[1] = f->max_render_height;
      call.sizes[2] = f->display_width;
      call.sizes[3] = f->display_height;
      call.backbuffer_format = f->backbuffer_format;
    }
  }
  // A set failure is answered after the descriptions are recorded, so a test can still inspect
  // them. The new state is freed on return and never enters the map.
  if (call.result != 0) {
    if (context) *context = nullptr;
    return call.result;
  }
  // The address is taken before the move, which leaves the unique_ptr empty.
  ffx::Context handle = state.get();
  r.contexts[handle] = std::move(state);
  *context = handle;
  call.context = reinterpret_cast<uint64_t>(handle);
  return 0;
}

STAND_IN_EXPORT ffx::ReturnCode ffxDestroyContext(ffx::Context* context, const void*) {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  // Recording comes first, so the handle's value is noted before its state is freed. The erase
  // runs whatever result is set, and an unknown handle erases nothing.
  Call& call = NewCall(r, stand_in_fidelityfx::kDestroy, context);
  if (context) r.contexts.erase(*context);
  return call.result;
}

// Only the first structure's fields are read; chained ones appear just as types. The handle is
// recorded but not checked against the live contexts.
STAND_IN_EXPORT ffx::ReturnCode ffxConfigure(ffx::Context* context,
                                             const ffx::Header* description) {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  Call& call = NewCall(r, stand_in_fidelityfx::kConfigure, context);
  RecordChain(call, description);
  if (!description) return call.result;
  if (description->type == ffx::kTypeConfigureDebug) {
    const auto* d = reinterpret_cast<const ffx::ConfigureDebug*>(description);
    call.debug_level = d->debug_level;
    call.has_message_callback = d->message != nullptr;
    if (d->message) r.message = d->message;
  } else if (description->type == ffx::kTypeFrameGenerationConfigure) {
    const auto* c = reinterpret_cast<const ffx::FrameGenerationConfigure*>(description);
    call.flags = c->flags;
    call.frame_id = c->frame_id;
    call.generation_enabled = c->frame_generation_enabled ? 1 : 0;
    call.rect[0] = c->generation_rect.x;
    call.rect[1] = c->generation_rect.y;
    call.rect[2] = c->generation_rect.width;
    call.rect[3] = c->generation_rect.height;
    AddResource(call, c->hudless_color);
  }
  return call.result;
}

STAND_IN_EXPORT ffx::ReturnCode ffxQuery(ffx::Context* context, ffx::Header* description) {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  Call& call = NewCall(r, stand_in_fidelityfx::kQuery, context);
  RecordChain(call, description);
  // The version fields are written only on success, so after a set failure the caller's structure
  // is as it was. The name is a string literal and needs no freeing.
  if (description && description->type == ffx::kTypeQueryVersion && call.result == 0) {
    auto* q = reinterpret_cast<ffx::QueryVersion*>(description);
    q->version_id = 0x10000;
    q->version_name = "1.0.0 (test runtime)";
  }
  return call.result;
}

// The frame's inputs an upscale and a frame-generation prepare both describe.
template <typename Description>
void RecordFrameInputs(Call& call, const Description& d) {
  // Works for both structures because they give these fields the same names.
  call.reset = d.reset ? 1 : 0;
  call.frame_time = d.frame_time_delta;
  call.jitter[0] = d.jitter_offset[0];
  call.jitter[1] = d.jitter_offset[1];
  call.camera[0] = d.camera_near;
  call.camera[1] = d.camera_far;
  call.camera[2] = d.camera_fov_vertical;
  call.command_buffer = reinterpret_cast<uint64_t>(d.command_list);
}

STAND_IN_EXPORT ffx::ReturnCode ffxDispatch(ffx::Context* context, const ffx::Header* description) {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  Call& call = NewCall(r, stand_in_fidelityfx::kDispatch, context);
  RecordChain(call, description);
  auto found = context ? r.contexts.find(*context) : r.contexts.end();
  // A null description or an unknown handle answers the set code, or 1 when none is set. The
  // record keeps the set code, so it shows 0 in the second case.
  if (!description || found == r.contexts.end()) return call.result ? call.result : 1;
  const ContextState& state = *found->second;
  if (description->type == ffx::kTypeUpscaleDispatch) {
    const auto* d = reinterpret_cast<const ffx::UpscaleDispatch*>(description);
    call.flags = d->flags;
    call.sizes[0] = d->render_size[0];
    call.sizes[1] = d->render_size[1];
    call.sizes[2] = d->upscale_size[0];
    call.sizes[3] = d->upscale_size[1];
    RecordFrameInputs(call, *d);
    for (const ffx::Resource* res : {&d->color, &d->depth, &d->motion_vectors, &d->output}) {
      AddResource(call, *res);
    }
    // With a failure set, the inputs are recorded but the output image is left alone.
    if (call.result == 0) BlitUpscale(state, *d);
  } else if (description->type == ffx::kTypeFrameGenerationPrepare) {
    // Prepare records its inputs and issues no Vulkan commands; the two upscale sizes stay 0.
    const auto* d = reinterpret_cast<const ffx::FrameGenerationPrepare*>(description);
    call.flags = d->flags;
    call.frame_id = d->frame_id;
    call.sizes[0] = d->render_size[0];
    call.sizes[1] = d->render_size[1];
    RecordFrameInputs(call, *d);
    AddResource(call, d->depth);
    AddResource(call, d->motion_vectors);
  } else if (description->type == ffx::kTypeFrameGenerationDispatch) {
    const auto* d = reinterpret_cast<const ffx::FrameGenerationDispatch*>(description);
    call.frame_id = d->frame_id;
    call.reset = d->reset ? 1 : 0;
    call.command_buffer = reinterpret_cast<uint64_t>(d->command_list);
    call.rect[0] = d->generation_rect.x;
    call.rect[1] = d->generation_rect.y;
    call.rect[2] = d->generation_rect.width;
    call.rect[3] = d->generation_rect.height;
    // For this structure flags holds the number of generated frames.
    call.flags = d->generated_frames;
    AddResource(call, d->present_color);
    AddResource(call, d->outputs[0]);
    if (call.result == 0) FillGenerated(state, *d);
  }
  return call.result;
}

STAND_IN_EXPORT uint32_t StandInCallCount() {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  return static_cast<uint32_t>(r.calls.size());
}

// The pointer leads into the recorder itself and is read after the lock is released. Later calls
// do not move it, but StandInClear ends its life. An index past the end gives null.
STAND_IN_EXPORT const Call* StandInCallAt(uint32_t index) {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  return index < r.calls.size() ? &r.calls[index] : nullptr;
}

// Drops the records and the set results, so each entry answers 0 again. Contexts and the message
// callback stay.
STAND_IN_EXPORT void StandInClear() {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  r.calls.clear();
  r.results.clear();
}

STAND_IN_EXPORT void StandInSetResult(uint32_t entry, uint32_t result) {
  Recorder& r = State();
  std::lock_guard lock(r.mutex);
  r.results[entry] = result;
}

STAND_IN_EXPORT void StandInSendMessages(uint32_t count, uint32_t type) {
  ffx::MessageCallback message;
  {
    Recorder& r = State();
    std::lock_guard lock(r.mutex);
    // The callback is copied under the lock and called after its release: std::mutex is not
    // recursive, so a callback that came back into this library would otherwise deadlock.
    message = r.message;
  }
  if (!message) return;
  // The text holds a character outside ASCII, so a receiver that narrows it has to convert it.
  for (uint32_t i = 0; i < count; ++i) message(type, L"runtime note \u00e9");
}
