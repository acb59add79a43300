// The immediate device context: command recording, implicit render passes, resource states,
// descriptor sets, the upload ring, queries, fences and submission.
#include "platform/gfx/context.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/core.h"
#include "platform/gfx/layout.h"

namespace gfx {
namespace {

// Flush moves on to the next slot after each submission with commands, so up to eight command
// buffers can be in flight before Cmd has to wait for the oldest.
constexpr size_t kCommandSlots = 8;
constexpr uint32_t kSetsPerPool = 512;
// Past this many pools the oldest is taken back (after its GPU work) rather than a new one
// made, so that sets bound frame after frame cannot keep every pool alive for ever.
constexpr size_t kMaxDescriptorPools = 16;
// Age at which BindDescriptors moves a set elsewhere: a pool last emptied in frame 10 counts as
// stale from frame 15 on, since 10 + 4 < 15.
constexpr uint64_t kPoolAgeFrames = 4;
constexpr uint32_t kDescriptorsPerType = 4096;

// One side of a barrier: the memory accesses a state stands for and the image layout it needs.
// Buffer barriers use only the access part.
struct Access {
  VkAccessFlags access;
  VkImageLayout layout;
};

// Translates a tracked state for either side of a barrier. The cases match one state exactly; a
// value with several bits set reaches the default branch, which gathers the accesses bit by bit.
Access AccessOf(ResourceState state) {
  switch (state) {
    case RESOURCE_STATE_UNDEFINED:
    case RESOURCE_STATE_UNKNOWN:
      // As the old layout, UNDEFINED lets the driver drop the image's contents, which suits a
      // texture that holds nothing yet.
      return {0, VK_IMAGE_LAYOUT_UNDEFINED};
    case RESOURCE_STATE_VERTEX_BUFFER:
      return {VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_IMAGE_LAYOUT_GENERAL};
    case RESOURCE_STATE_CONSTANT_BUFFER:
      return {VK_ACCESS_UNIFORM_READ_BIT, VK_IMAGE_LAYOUT_GENERAL};
    case RESOURCE_STATE_INDEX_BUFFER:
      return {VK_ACCESS_INDEX_READ_BIT, VK_IMAGE_LAYOUT_GENERAL};
    case RESOURCE_STATE_RENDER_TARGET:
      return {VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    case RESOURCE_STATE_UNORDERED_ACCESS:
      return {VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL};
    case RESOURCE_STATE_DEPTH_WRITE:
      return {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                  VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    case RESOURCE_STATE_DEPTH_READ:
      return {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT,
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
    case RESOURCE_STATE_SHADER_RESOURCE:
      return {VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    case RESOURCE_STATE_COPY_DEST:
      return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL};
    case RESOURCE_STATE_COPY_SOURCE:
      return {VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};
    case RESOURCE_STATE_PRESENT:
      return {0, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
    case RESOURCE_STATE_INDIRECT_ARGUMENT:
      return {VK_ACCESS_INDIRECT_COMMAND_READ_BIT, VK_IMAGE_LAYOUT_GENERAL};
    default:
      // Combined read states (shader resource plus index buffer, ...).
      VkAccessFlags a = 0;
      if (state & RESOURCE_STATE_SHADER_RESOURCE) a |= VK_ACCESS_SHADER_READ_BIT;
      if (state & RESOURCE_STATE_INDEX_BUFFER) a |= VK_ACCESS_INDEX_READ_BIT;
      if (state & RESOURCE_STATE_VERTEX_BUFFER) a |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
      if (state & RESOURCE_STATE_CONSTANT_BUFFER) a |= VK_ACCESS_UNIFORM_READ_BIT;
      if (state & RESOURCE_STATE_COPY_SOURCE) a |= VK_ACCESS_TRANSFER_READ_BIT;
      // With none of the listed read bits set, the widest access is taken, so an unlisted state
      // costs speed rather than a missing dependency.
      if (!a) a = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
      return {a, (state & RESOURCE_STATE_SHADER_RESOURCE) ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                          : VK_IMAGE_LAYOUT_GENERAL};
  }
}

// Fills the member of the Vulkan union that fits the format's component type, because the driver
// reads the raw bits by the image's format: 1.0 stored as a float would read as 1065353216 in an
// integer target. A null colour gives zeros.
VkClearColorValue ClearColor(TextureFormat format, const float* rgba) {
  VkClearColorValue value{};
  const ComponentType type = GetTextureFormatAttribs(format).component_type;
  for (int i = 0; i < 4; ++i) {
    const float c = rgba ? rgba[i] : 0.0f;
    if (type == COMPONENT_TYPE_UINT) {
      // Converting a negative float to an unsigned integer is undefined in C++, so negative values
      // become 0 first.
      value.uint32[i] = static_cast<uint32_t>(std::max(0.0f, c));
    } else if (type == COMPONENT_TYPE_SINT) {
      value.int32[i] = static_cast<int32_t>(c);
    } else {
      value.float32[i] = c;
    }
  }
  return value;
}

}  // namespace

// ---- CommandQueue -------------------------------------------------------------------------

VkQueue CommandQueue::GetVkQueue() const { return core_->queue; }
uint32_t CommandQueue::GetQueueFamilyIndex() const { return core_->queue_family; }
// The timeline value the next submission will take. Work being recorded now is finished once the
// completed value reaches it.
uint64_t CommandQueue::GetNextFenceValue() const { return core_->next_submission; }
uint64_t CommandQueue::GetCompletedFenceValue() const { return core_->CompletedSubmission(); }

// ---- Set-up -------------------------------------------------------------------------------

DeviceContext::DeviceContext(std::shared_ptr<DeviceCore> core)
    : core_(std::move(core)), queue_(core_.get()) {}

// Submits what is still recorded, then waits for the device before anything is released, since
// Vulkan forbids destroying objects that a running command buffer uses. The references go before
// the pools and the ring, and the forced collection comes last so that it also takes what those
// releases put aside.
DeviceContext::~DeviceContext() {
  Flush();
  auto& vk = core_->vk;
  vk.vkDeviceWaitIdle(core_->device);
  pipeline_.reset();
  committed_.reset();
  for (auto& rt : render_targets_) rt.reset();
  depth_stencil_.reset();
  for (auto& vb : vertex_buffers_) vb.reset();
  index_buffer_.reset();
  keep_alive_.clear();
  for (CommandSlot& slot : slots_) {
    if (slot.pool) vk.vkDestroyCommandPool(core_->device, slot.pool, nullptr);
  }
  for (DescriptorPool& pool : descriptor_pools_) {
    vk.vkDestroyDescriptorPool(core_->device, pool.pool, nullptr);
  }
  if (ring_buffer_) vk.vkDestroyBuffer(core_->device, ring_buffer_, nullptr);
  core_->Free(ring_memory_);
  core_->CollectGarbage(true);
}

// Makes the command slots and the upload ring; the other methods rely on both. After a failure the
// context is unusable, and what was already made is left to the destructor, which skips command
// pools and a ring buffer that are null.
bool DeviceContext::Init() {
  auto& vk = core_->vk;
  slots_.resize(kCommandSlots);
  for (CommandSlot& slot : slots_) {
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Each pool holds one short-lived buffer and is reset as a whole in Cmd, so the buffers need
    // no individual reset.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    info.queueFamilyIndex = core_->queue_family;
    if (vk.vkCreateCommandPool(core_->device, &info, nullptr, &slot.pool) != VK_SUCCESS) {
      core_->Error("cannot create a command pool");
      return false;
    }
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = slot.pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (vk.vkAllocateCommandBuffers(core_->device, &alloc, &slot.buffer) != VK_SUCCESS) {
      core_->Error("cannot allocate a command buffer");
      return false;
    }
  }
  // The ring holds at least 1 MiB however small the configured heap is. A single upload can't be
  // larger than this size.
  ring_size_ = std::max<uint64_t>(core_->create_info.dynamic_heap_size, 1u << 20);
  void* mapped = nullptr;
  // One buffer serves staged copies, uniform data, vertices and indices, so dynamic buffers of
  // each of these kinds can be placed in it at any offset.
  if (!core_->CreateBuffer(ring_size_,
                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                           true, &ring_buffer_, &ring_memory_, &mapped)) {
    core_->Error("cannot create the " + std::to_string(ring_size_ >> 20) + " MiB dynamic heap");
    return false;
  }
  ring_mapped_ = static_cast<uint8_t*>(mapped);
  return true;
}

// ---- Command buffers and submission -------------------------------------------------------

VkCommandBuffer DeviceContext::Cmd() {
  // Gives the command buffer being recorded and begins one when none is open. Methods call it
  // right before recording instead of keeping the handle, because a Flush in between moves to
  // another slot.
  CommandSlot& slot = slots_[current_slot_];
  if (recording_) return slot.buffer;
  auto& vk = core_->vk;
  // The slot may still be in flight from its last round, and a pool must not be reset while the
  // GPU reads its buffer. A submission of 0 means there is nothing to wait for; a lost device is
  // not waited on.
  if (slot.submission && core_->CompletedSubmission() < slot.submission && !core_->device_lost) {
    VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &core_->timeline;
    wait.pValues = &slot.submission;
    core_->NoteResult(vk.vkWaitSemaphores(core_->device, &wait, UINT64_MAX), "command buffer wait");
  }
  vk.vkResetCommandPool(core_->device, slot.pool, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk.vkBeginCommandBuffer(slot.buffer, &begin);
  recording_ = true;
  core_->recording = true;
  // A new command buffer inherits no bindings from the one before, so what was remembered as bound
  // has to be forgotten or the next draw would skip needed commands.
  ResetBindings();
  return slot.buffer;
}

// Forgets what the command buffer has bound, but not what the caller has set: pipeline, targets,
// buffers and resources stay and are bound again by the next draw. The index type and offset get
// values no real binding has, so the next comparison fails.
void DeviceContext::ResetBindings() {
  bound_pipeline_ = VK_NULL_HANDLE;
  descriptors_bound_ = false;
  dynamic_state_dirty_ = true;
  vertex_buffers_dirty_ = true;
  bound_index_type_ = VK_INDEX_TYPE_MAX_ENUM;
  bound_index_offset_ = ~0ull;
}

// For callers that recorded commands of their own into the buffer from GetVkCommandBuffer: those
// may have changed bindings behind the remembered ones.
void DeviceContext::InvalidateState() { ResetBindings(); }

bool DeviceContext::Flush() {
  // Semaphores alone are reason enough to submit: a wait or signal added while nothing is recorded
  // still goes out, in a submission without a command buffer.
  if (!recording_ && pending_signals_.empty() && wait_semaphores_.empty() &&
      signal_semaphores_.empty()) {
    return !core_->device_lost;
  }
  auto& vk = core_->vk;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (recording_) {
    // A command buffer can't be ended, nor the barrier below recorded as it is, while a render
    // pass is open.
    EndRendering();
    cmd = slots_[current_slot_].buffer;
    // Copies into host-visible memory are read by the CPU once the submission completes.
    VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    host.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                            1, &host, 0, nullptr, 0, nullptr);
    vk.vkEndCommandBuffer(cmd);
  }
  // `signals` and `values` run in parallel and must be extended together. The context's own
  // timeline comes first, then the fences, then the binary semaphores.
  std::vector<VkSemaphore> signals{core_->timeline};
  std::vector<uint64_t> values;
  // Held from taking the value to the end of the function, so that another thread using the same
  // mutex can't submit a higher value first; a timeline semaphore may only rise.
  std::lock_guard lock(core_->queue_mutex);
  const uint64_t value = core_->next_submission.fetch_add(1);
  values.push_back(value);
  for (auto& [fence, v] : pending_signals_) {
    signals.push_back(fence->GetVkSemaphore());
    values.push_back(v);
  }
  for (VkSemaphore s : signal_semaphores_) {
    signals.push_back(s);
    // Vulkan ignores the value of a binary semaphore, but the value array has to be as long as the
    // semaphore array, so a 0 fills the place. The wait values below are zeros for the same
    // reason.
    values.push_back(0);
  }
  std::vector<uint64_t> wait_values(wait_semaphores_.size(), 0);
  VkTimelineSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  timeline.waitSemaphoreValueCount = static_cast<uint32_t>(wait_values.size());
  timeline.pWaitSemaphoreValues = wait_values.data();
  timeline.signalSemaphoreValueCount = static_cast<uint32_t>(values.size());
  timeline.pSignalSemaphoreValues = values.data();
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.pNext = &timeline;
  submit.waitSemaphoreCount = static_cast<uint32_t>(wait_semaphores_.size());
  submit.pWaitSemaphores = wait_semaphores_.data();
  submit.pWaitDstStageMask = wait_stages_.data();
  // cmd stays null when nothing was recorded, and the count of 0 then keeps the driver from
  // reading it.
  submit.commandBufferCount = cmd ? 1 : 0;
  submit.pCommandBuffers = &cmd;
  submit.signalSemaphoreCount = static_cast<uint32_t>(signals.size());
  submit.pSignalSemaphores = signals.data();
  const VkResult result = core_->Submit(submit, "submit");
  if (recording_) {
    // Cmd waits for this value before it reuses the slot. A refused submission leaves 0, as its
    // commands never reach the GPU.
    slots_[current_slot_].submission = result == VK_SUCCESS ? value : 0;
    current_slot_ = (current_slot_ + 1) % slots_.size();
  }
  recording_ = false;
  core_->recording = false;
  if (result != VK_SUCCESS) {
    // Nothing of this submission will run: let its waits and signals go, and do not leave
    // the timeline waiting for a value that will never come.
    VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    signal.semaphore = core_->timeline;
    signal.value = value;
    if (!core_->device_lost) vk.vkSignalSemaphore(core_->device, &signal);
  }
  // Ring bytes handed out up to the present head belong to this submission or an earlier one, so
  // they come free together when its value completes.
  ring_markers_.push_back({value, ring_head_});
  if (!keep_alive_.empty()) {
    // The references move into a deferred release, so an object the caller drops right after a
    // draw lives until the GPU has passed this submission. The clear afterwards puts the
    // moved-from vector back into a known state.
    core_->DeferUntil(value, [objects = std::move(keep_alive_)]() mutable { objects.clear(); });
    keep_alive_.clear();
  }
  pending_signals_.clear();
  wait_semaphores_.clear();
  wait_stages_.clear();
  signal_semaphores_.clear();
  // Submissions completed in the meantime give their ring space and deferred objects back here, so
  // a steady run of flushes needs no extra clean-up calls.
  RetireRing();
  core_->CollectGarbage(false);
  return result == VK_SUCCESS;
}

// Ends a frame. The frame number advances even when the submission fails; descriptor pool ages are
// measured with it, so a caller that only ever used Flush would not age its pools.
bool DeviceContext::FinishFrame() {
  const bool ok = Flush();
  ++frame_number_;
  core_->CollectGarbage(false);
  return ok;
}

void DeviceContext::WaitForIdle() {
  // Flushing first makes the wait cover the commands still being recorded, not just those
  // submitted earlier.
  Flush();
  if (core_->device_lost) return;
  // The counter holds the next value to hand out, so the last submission is one below: with 42
  // next, the wait is for 41.
  const uint64_t last = core_->next_submission - 1;
  VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wait.semaphoreCount = 1;
  wait.pSemaphores = &core_->timeline;
  wait.pValues = &last;
  core_->NoteResult(core_->vk.vkWaitSemaphores(core_->device, &wait, UINT64_MAX), "wait for idle");
  RetireRing();
  core_->CollectGarbage(false);
}

// The signal is not sent at once: it rides on the next Flush, after the commands recorded so far.
// The fence is held by a shared pointer until then, so the caller may drop its own reference.
void DeviceContext::EnqueueSignal(Fence* fence, uint64_t value) {
  if (!fence) return;
  pending_signals_.emplace_back(std::static_pointer_cast<Fence>(fence->shared_from_this()), value);
  uint64_t seen = fence->highest_enqueued_.load();
  // Raises the highest enqueued value without ever lowering it. A failed exchange reloads `seen`,
  // so the loop ends when this value is stored or another thread has stored one at least as high.
  while (seen < value && !fence->highest_enqueued_.compare_exchange_weak(seen, value)) {
  }
}

// The two vectors are matched by index in the submission. They are used up by the next Flush, even
// one that fails, so a semaphore has to be added again for each submission it concerns.
void DeviceContext::AddWaitSemaphore(VkSemaphore semaphore, VkPipelineStageFlags stage) {
  wait_semaphores_.push_back(semaphore);
  wait_stages_.push_back(stage);
}

void DeviceContext::AddSignalSemaphore(VkSemaphore semaphore) {
  signal_semaphores_.push_back(semaphore);
}

// Must be paired with UnlockCommandQueue on the same thread. While it is held, Flush on other
// threads waits, so the caller can use the raw queue without a submission running at the same
// time.
CommandQueue* DeviceContext::LockCommandQueue() {
  core_->queue_mutex.lock();
  return &queue_;
}

void DeviceContext::UnlockCommandQueue() { core_->queue_mutex.unlock(); }

// Ends the open render pass so the caller may record commands that are not allowed inside one. The
// handle is good until the next Flush; call InvalidateState after changing bindings through it.
VkCommandBuffer DeviceContext::GetVkCommandBuffer() {
  VkCommandBuffer cmd = Cmd();
  EndRendering();
  return cmd;
}

// ---- Upload ring --------------------------------------------------------------------------

void DeviceContext::RetireRing() {
  // Markers are added in the order of their submissions, so the scan can stop at the first one the
  // GPU has not finished. The tail moves to the head recorded there, which frees what was written
  // up to that submission.
  const uint64_t completed = core_->CompletedSubmission();
  size_t done = 0;
  while (done < ring_markers_.size() && ring_markers_[done].submission <= completed) {
    ring_tail_ = ring_markers_[done].head;
    ++done;
  }
  ring_markers_.erase(ring_markers_.begin(), ring_markers_.begin() + done);
  // With no submission outstanding and nothing being recorded, the tail catches up with the head
  // and the ring counts as empty.
  if (!recording_ && ring_markers_.empty()) ring_tail_ = ring_head_;
}

// Head and tail are running byte counts that never wrap; only the remainder by the ring size is a
// place in memory. Returns the CPU address and, through `offset`, the matching offset in the ring
// buffer. May flush and wait, so callers take their memory before recording the commands that use
// it.
void* DeviceContext::RingAllocate(uint64_t size, uint64_t alignment, uint64_t* offset) {
  if (size > ring_size_) {
    core_->Error("an upload of " + std::to_string(size) + " bytes exceeds the dynamic heap");
    return nullptr;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Rounds up to the next multiple: with a head of 100 and an alignment of 16, (100 + 15) / 16 *
    // 16 is 112.
    uint64_t head = (ring_head_ + alignment - 1) / alignment * alignment;
    uint64_t position = head % ring_size_;
    // A block must be contiguous. In a ring of 1,048,576 bytes, 1,000 bytes at position 1,048,000
    // don't fit before the end, so the head skips 576 bytes and the block starts at 0.
    if (position + size > ring_size_) {  // wrap to the start of the next lap
      head += ring_size_ - position;
      position = 0;
    }
    // The distance from the tail counts data in flight, alignment gaps and skipped ends. Keeping
    // it within the ring size is what stops new data from overwriting bytes the GPU may still
    // read.
    if (head + size - ring_tail_ <= ring_size_) {
      ring_head_ = head + size;
      *offset = position;
      return ring_mapped_ + position;
    }
    // The ring is full of data in flight: submit and wait for it.
    core_->Warning("the dynamic heap is full; waiting for the GPU");
    // This submits the commands recorded so far and closes the render pass, after which the loop
    // tries once more with the space that came free.
    WaitForIdle();
  }
  core_->Error("the dynamic heap cannot take " + std::to_string(size) + " bytes");
  return nullptr;
}

// ---- States and barriers ------------------------------------------------------------------

void DeviceContext::Barrier(Texture* texture, ResourceState from, ResourceState to) {
  // Records the barrier for the whole image, all mips and layers, because a texture carries a
  // single tracked state. It neither ends the render pass nor stores the new state; callers do
  // both where needed. Textures without an image are skipped.
  if (!texture->GetVkImage()) return;
  const Access a = AccessOf(from), b = AccessOf(to);
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  // The write bit is added to the source even for read states, so that an earlier write under
  // another state is made visible as well. The all-commands stages trade some overlap on the GPU
  // for not having to know which stage used the image.
  barrier.srcAccessMask = a.access | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = b.access;
  barrier.oldLayout = a.layout;
  // Vulkan doesn't allow a move into the UNDEFINED layout, so a target state without a layout of
  // its own ends in GENERAL.
  barrier.newLayout = b.layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : b.layout;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture->GetVkImage();
  const TextureDesc& d = texture->GetDesc();
  // For a 3D texture the shared field is the depth, not a layer count: one of depth 16 still has a
  // single layer, while an array of 16 has 16.
  barrier.subresourceRange = {
      texture->Aspect(), 0, d.mip_levels, 0,
      d.type == RESOURCE_DIM_TEX_3D ? 1 : std::max(1u, d.array_size_or_depth)};
  core_->vk.vkCmdPipelineBarrier(Cmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                 &barrier);
}

void DeviceContext::Barrier(Buffer* buffer, ResourceState from, ResourceState to) {
  // The buffer form works alike but has no layout to change, and covers the whole buffer. A buffer
  // without a Vulkan handle is passed over.
  if (!buffer->GetVkBuffer()) return;
  VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
  barrier.srcAccessMask = AccessOf(from).access | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = AccessOf(to).access;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = buffer->GetVkBuffer();
  barrier.size = VK_WHOLE_SIZE;
  core_->vk.vkCmdPipelineBarrier(Cmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 1, &barrier, 0,
                                 nullptr);
}

void DeviceContext::TransitionTexture(Texture* texture, ResourceState state,
                                      ResourceStateTransitionMode mode) {
  // In the other modes the caller answers for the state, and neither a barrier nor the tracked
  // state is touched.
  if (mode != RESOURCE_STATE_TRANSITION_MODE_TRANSITION || !texture) return;
  const ResourceState from = texture->GetState();
  // Staying in a state needs no barrier, except for unordered access: there each use may write
  // what the next one reads, so the barrier is recorded even from the state to itself.
  if (from == state && state != RESOURCE_STATE_UNORDERED_ACCESS) return;
  // These barriers may not be recorded inside a render pass. The next draw opens a new one that
  // loads the targets' contents, so nothing drawn so far is lost.
  EndRendering();
  Barrier(texture, from, state);
  texture->SetState(state);
}

void DeviceContext::TransitionBuffer(Buffer* buffer, ResourceState state,
                                     ResourceStateTransitionMode mode) {
  if (mode != RESOURCE_STATE_TRANSITION_MODE_TRANSITION || !buffer) return;
  if (buffer->GetDesc().usage == USAGE_DYNAMIC) return;  // ring memory: written by the CPU only
  const ResourceState from = buffer->GetState();
  // Read states already covering the new use need no barrier.
  if (from == state && state != RESOURCE_STATE_UNORDERED_ACCESS) return;
  // A combined state is a set of bits: a buffer in vertex buffer plus index buffer that is now
  // wanted as an index buffer already has the bit and keeps its state. States that include writes
  // are left out, since their data still has to be made visible.
  if (from != RESOURCE_STATE_UNDEFINED && (from & state) == state &&
      !(from & (RESOURCE_STATE_UNORDERED_ACCESS | RESOURCE_STATE_COPY_DEST))) {
    return;
  }
  EndRendering();
  Barrier(buffer, from, state);
  buffer->SetState(state);
}

void DeviceContext::TransitionResourceStates(uint32_t count, const StateTransitionDesc* list) {
  // Carries out barriers the caller spells out. Unlike the automatic transitions, these are
  // recorded even when the old and new states are equal.
  EndRendering();
  for (uint32_t i = 0; i < count; ++i) {
    const StateTransitionDesc& t = list[i];
    if (!t.resource) continue;
    if (t.resource->kind() == ObjectKind::kTexture) {
      auto* texture = static_cast<Texture*>(t.resource);
      // An `old_state` of zero means the caller doesn't state one, and the tracked state is used.
      const ResourceState from = t.old_state ? t.old_state : texture->GetState();
      Barrier(texture, from, t.new_state);
      // Without the flag the tracked state stays as it was, so the caller has to keep account of
      // the real state or later automatic barriers start from the wrong layout.
      if (t.update_resource_state) texture->SetState(t.new_state);
    } else if (t.resource->kind() == ObjectKind::kBuffer) {
      auto* buffer = static_cast<Buffer*>(t.resource);
      const ResourceState from = t.old_state ? t.old_state : buffer->GetState();
      Barrier(buffer, from, t.new_state);
      if (t.update_resource_state) buffer->SetState(t.new_state);
    }
  }
}

// ---- Render targets and render passes ----------------------------------------------------

void DeviceContext::SetRenderTargets(uint32_t count, TextureView* const* rtvs, TextureView* dsv,
                                     ResourceStateTransitionMode mode) {
  // Stores up to eight colour targets and the depth target; no render pass is opened until a draw
  // needs one. Setting the same views again leaves an open pass running, which saves a store and
  // load of the targets.
  count = std::min<uint32_t>(count, 8);
  bool same = count == render_target_count_ && depth_stencil_.get() == dsv;
  for (uint32_t i = 0; i < count && same; ++i) same = render_targets_[i].get() == rtvs[i];
  if (!same) {
    EndRendering();
    for (uint32_t i = 0; i < 8; ++i) {
      // Slots past `count` are emptied too, so a former target isn't kept alive by a place that is
      // no longer used.
      render_targets_[i] =
          i < count && rtvs[i] ? std::static_pointer_cast<TextureView>(rtvs[i]->Keep()) : nullptr;
    }
    render_target_count_ = count;
    depth_stencil_ = dsv ? std::static_pointer_cast<TextureView>(dsv->Keep()) : nullptr;
    // Makes the next draw compare its pipeline with the new targets, even if that pipeline had
    // matched the old ones.
    targets_checked_for_ = nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Done even for unchanged targets, because a clear, a copy or a shader read since the last
    // call may have moved the texture to another state.
    if (rtvs[i]) TransitionTexture(rtvs[i]->GetTexture(), RESOURCE_STATE_RENDER_TARGET, mode);
  }
  if (dsv) TransitionTexture(dsv->GetTexture(), RESOURCE_STATE_DEPTH_WRITE, mode);
  // The viewport and scissor cover the first target until set otherwise.
  TextureView* first = count && rtvs[0] ? rtvs[0] : dsv;
  // The size is that of the view's mip: 1024 by 512 at mip 3 gives 128 by 64, and small mips stop
  // at 1. With no colour target in slot 0 the depth target decides. This also happens for
  // unchanged targets, so a viewport of one's own is set after this call.
  if (first) {
    const TextureDesc& d = first->GetTexture()->GetDesc();
    const uint32_t mip = first->GetDesc().most_detailed_mip;
    Viewport v;
    v.width = static_cast<float>(std::max(1u, d.width >> mip));
    v.height = static_cast<float>(std::max(1u, d.height >> mip));
    viewports_[0] = v;
    viewport_count_ = 1;
    scissors_[0] = {0, 0, static_cast<int32_t>(v.width), static_cast<int32_t>(v.height)};
    scissor_count_ = 1;
    dynamic_state_dirty_ = true;
  }
}

// Compares the bound targets with the formats the pipeline was made for. Drawing with a mismatch
// is invalid in Vulkan, so the caller drops the draw; the first mismatch found is logged with the
// pipeline's name.
bool DeviceContext::TargetsMatch(PipelineState* pso) {
  const GraphicsPipelineDesc& g = pso->GetGraphicsDesc();
  auto format_of = [](TextureView* view) { return view->GetTexture()->GetVkFormat(); };
  auto wanted = [](TextureFormat f) {
    // Typeless colour formats draw as their typed twin; depth formats share one Vulkan format.
    return f == TEX_FORMAT_RGBA8_TYPELESS ? VK_FORMAT_R8G8B8A8_UNORM : ToVkFormat(f).format;
  };
  std::string problem;
  // Runs to the larger of the two counts so that an extra on either side is noticed. A slot that
  // is empty on both sides is fine.
  for (uint32_t i = 0; i < std::max<uint32_t>(g.num_render_targets, render_target_count_); ++i) {
    TextureView* view = i < render_target_count_ ? render_targets_[i].get() : nullptr;
    const bool in_pipeline = i < g.num_render_targets && g.rtv_formats[i] != TEX_FORMAT_UNKNOWN;
    if (!view && !in_pipeline) continue;
    if (!view || !in_pipeline) {
      problem = "colour target " + std::to_string(i) +
                (view ? " is bound but not in the pipeline" : " is in the pipeline but not bound");
      break;
    }
    const VkFormat bound = view->GetTexture()->GetDesc().usage == USAGE_STAGING
                               ? VK_FORMAT_UNDEFINED
                               : ToVkFormat(view->GetDesc().format).format;
    // Either the view's own format or that of the texture beneath it may match, so a view that
    // reinterprets its texture is accepted for both.
    if (bound != wanted(g.rtv_formats[i]) && format_of(view) != wanted(g.rtv_formats[i])) {
      problem = "colour target " + std::to_string(i) + " is " +
                GetTextureFormatAttribs(view->GetDesc().format).name + ", the pipeline's " +
                GetTextureFormatAttribs(g.rtv_formats[i]).name;
      break;
    }
  }
  if (problem.empty()) {
    const bool pipeline_depth = g.dsv_format != TEX_FORMAT_UNKNOWN;
    // Depth has to be present on both sides or on neither; only when both have it are the formats
    // compared.
    if (pipeline_depth != (depth_stencil_ != nullptr)) {
      problem = pipeline_depth ? "the pipeline draws depth but no depth target is bound"
                               : "a depth target is bound but the pipeline has none";
    } else if (pipeline_depth && format_of(depth_stencil_.get()) != wanted(g.dsv_format)) {
      problem = std::string("the depth target is ") +
                GetTextureFormatAttribs(depth_stencil_->GetTexture()->GetDesc().format).name +
                ", the pipeline's " + GetTextureFormatAttribs(g.dsv_format).name;
    }
  }
  if (problem.empty()) return true;
  core_->Error("draw with \"" + pso->name() + "\" skipped: " + problem);
  return false;
}

void DeviceContext::EndRendering() {
  // Calling this with no pass open does nothing, so methods can call it without asking. It uses
  // the slot's buffer directly, as an open pass implies that recording is under way.
  if (!rendering_) return;
  core_->vk.vkCmdEndRendering(slots_[current_slot_].buffer);
  rendering_ = false;
}

bool DeviceContext::BeginRendering() {
  // Consecutive draws share the open pass. It stays open until something calls EndRendering: a
  // barrier, clear, copy, query, dispatch, change of targets or flush.
  if (rendering_) return true;
  if (render_target_count_ == 0 && !depth_stencil_) {
    core_->Error("draw without render targets");
    return false;
  }
  VkCommandBuffer cmd = Cmd();
  // Starts at the largest value and shrinks to the smallest target in each direction, as the
  // render area must lie inside all of them: 1920 by 1080 together with 1024 by 1024 gives 1024 by
  // 1024.
  uint32_t width = ~0u, height = ~0u;
  auto extent = [&](TextureView* view) {
    const TextureDesc& d = view->GetTexture()->GetDesc();
    const uint32_t mip = view->GetDesc().most_detailed_mip;
    width = std::min(width, std::max(1u, d.width >> mip));
    height = std::min(height, std::max(1u, d.height >> mip));
  };
  VkRenderingAttachmentInfo colors[8]{};
  for (uint32_t i = 0; i < render_target_count_; ++i) {
    colors[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    TextureView* view = render_targets_[i].get();
    // An empty slot stays in the array with a null view, which Vulkan takes as unused, so the
    // targets after it keep the numbers the shader writes to.
    if (!view) continue;
    Texture* t = view->GetTexture();
    // The last chance to put the target into its layout: once the pass has begun, such a barrier
    // is no longer allowed. This catches textures that changed state after SetRenderTargets, or
    // were set without a transition.
    if (t->GetState() != RESOURCE_STATE_RENDER_TARGET) {
      Barrier(t, t->GetState(), RESOURCE_STATE_RENDER_TARGET);
      t->SetState(RESOURCE_STATE_RENDER_TARGET);
    }
    extent(view);
    colors[i].imageView = view->GetVkImageView();
    colors[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // A pass may be closed and opened again several times over the same targets, so the contents
    // are loaded and stored each time. Clears are commands of their own and don't rely on a load
    // operation.
    colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    keep_alive_.push_back(render_targets_[i]);
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  if (depth_stencil_) {
    Texture* t = depth_stencil_->GetTexture();
    if (t->GetState() != RESOURCE_STATE_DEPTH_WRITE) {
      Barrier(t, t->GetState(), RESOURCE_STATE_DEPTH_WRITE);
      t->SetState(RESOURCE_STATE_DEPTH_WRITE);
    }
    extent(depth_stencil_.get());
    depth.imageView = depth_stencil_->GetVkImageView();
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    info.pDepthAttachment = &depth;
    // One view and layout serve both depth and stencil; the stencil attachment is given only if
    // the format has that part.
    if (t->Aspect() & VK_IMAGE_ASPECT_STENCIL_BIT) info.pStencilAttachment = &depth;
    keep_alive_.push_back(depth_stencil_);
  }
  info.renderArea = {{0, 0}, {width, height}};
  info.layerCount = 1;
  info.colorAttachmentCount = render_target_count_;
  info.pColorAttachments = colors;
  core_->vk.vkCmdBeginRendering(cmd, &info);
  rendering_ = true;
  ++counts_.render_passes;
  return true;
}

// Clears the part of the image the view covers, regardless of viewport and scissor. The transition
// mode is ignored: the command needs the copy layout, so the barrier is recorded whenever the
// texture isn't in it.
void DeviceContext::ClearRenderTarget(TextureView* view, const float* rgba,
                                      ResourceStateTransitionMode) {
  if (!view) return;
  Texture* t = view->GetTexture();
  EndRendering();
  // Cleared as a copy destination; the next draw moves it back to render target.
  if (t->GetState() != RESOURCE_STATE_COPY_DEST) {
    Barrier(t, t->GetState(), RESOURCE_STATE_COPY_DEST);
    t->SetState(RESOURCE_STATE_COPY_DEST);
  }
  // The format comes from the view, which decides whether the colour is written as float, signed
  // or unsigned values.
  const VkClearColorValue value = ClearColor(view->GetDesc().format, rgba);
  VkImageSubresourceRange range = view->GetVkSubresourceRange();
  core_->vk.vkCmdClearColorImage(Cmd(), t->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                 &value, 1, &range);
  ++counts_.clears;
  keep_alive_.push_back(view->Keep());
}

void DeviceContext::ClearDepthStencil(TextureView* view, uint32_t flags, float depth,
                                      uint8_t stencil, ResourceStateTransitionMode) {
  if (!view) return;
  Texture* t = view->GetTexture();
  VkImageAspectFlags aspect = 0;
  if (flags & CLEAR_DEPTH_FLAG) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (flags & CLEAR_STENCIL_FLAG) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  // Asking for stencil on a depth-only texture leaves nothing to clear, and the return below then
  // comes before the render pass is closed for no purpose.
  aspect &= t->Aspect();
  if (!aspect) return;
  EndRendering();
  if (t->GetState() != RESOURCE_STATE_COPY_DEST) {
    Barrier(t, t->GetState(), RESOURCE_STATE_COPY_DEST);
    t->SetState(RESOURCE_STATE_COPY_DEST);
  }
  VkClearDepthStencilValue value{depth, stencil};
  VkImageSubresourceRange range = view->GetVkSubresourceRange();
  // Narrows the view's range to the parts asked for, so clearing depth alone keeps the stencil
  // values.
  range.aspectMask = aspect;
  core_->vk.vkCmdClearDepthStencilImage(Cmd(), t->GetVkImage(),
                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
  ++counts_.clears;
  keep_alive_.push_back(view->Keep());
}

// Only copies the values; the commands are recorded by the next draw. Entries beyond the array are
// dropped, and the two size arguments are not used.
void DeviceContext::SetViewports(uint32_t count, const Viewport* viewports, uint32_t, uint32_t) {
  viewport_count_ = std::min<uint32_t>(count, viewports_.size());
  std::copy(viewports, viewports + viewport_count_, viewports_.begin());
  dynamic_state_dirty_ = true;
}

void DeviceContext::SetScissorRects(uint32_t count, const Rect* rects, uint32_t, uint32_t) {
  scissor_count_ = std::min<uint32_t>(count, scissors_.size());
  std::copy(rects, rects + scissor_count_, scissors_.begin());
  dynamic_state_dirty_ = true;
}

void DeviceContext::SetStencilRef(uint32_t reference) {
  stencil_ref_ = reference;
  dynamic_state_dirty_ = true;
}

void DeviceContext::SetBlendFactors(const float* factors) {
  // A null pointer sets all four factors to 1.
  for (int i = 0; i < 4; ++i) blend_factors_[i] = factors ? factors[i] : 1.0f;
  dynamic_state_dirty_ = true;
}

void DeviceContext::SetVertexBuffers(uint32_t start, uint32_t count, Buffer* const* buffers,
                                     const uint64_t* offsets, ResourceStateTransitionMode mode) {
  for (uint32_t i = 0; i < count && start + i < vertex_buffers_.size(); ++i) {
    // A null array or entry empties the slot, and missing offsets count as 0. PrepareDraw puts a
    // dummy buffer in empty slots below the highest one in use.
    Buffer* b = buffers ? buffers[i] : nullptr;
    vertex_buffers_[start + i] = b ? std::static_pointer_cast<Buffer>(b->Keep()) : nullptr;
    vertex_offsets_[start + i] = offsets ? offsets[i] : 0;
    if (b) TransitionBuffer(b, RESOURCE_STATE_VERTEX_BUFFER, mode);
  }
  vertex_buffer_count_ = std::max(vertex_buffer_count_, start + count);
  vertex_buffers_dirty_ = true;
}

void DeviceContext::SetIndexBuffer(Buffer* buffer, uint64_t offset,
                                   ResourceStateTransitionMode mode) {
  index_buffer_ = buffer ? std::static_pointer_cast<Buffer>(buffer->Keep()) : nullptr;
  index_offset_ = offset;
  // DrawIndexed compares just the type and offset with what is bound, so another buffer at the
  // same offset would go unnoticed without this reset.
  bound_index_type_ = VK_INDEX_TYPE_MAX_ENUM;
  if (buffer) TransitionBuffer(buffer, RESOURCE_STATE_INDEX_BUFFER, mode);
}

// ---- Pipelines and resources --------------------------------------------------------------

void DeviceContext::SetPipelineState(PipelineState* pipeline) {
  // Setting a pipeline records nothing: PrepareDraw or DispatchCompute binds it later, so a
  // pipeline replaced before any draw costs no command.
  if (pipeline_.get() == pipeline) return;
  pipeline_ =
      pipeline ? std::static_pointer_cast<PipelineState>(pipeline->shared_from_this()) : nullptr;
  dynamic_state_dirty_ = true;  // the scissor follows the pipeline's rasterizer
}

void DeviceContext::CommitShaderResources(ShaderResourceBinding* binding,
                                          ResourceStateTransitionMode mode) {
  // Makes the binding the one later draws and dispatches use and brings its resources into the
  // states their shaders need. The descriptors themselves are written and bound in
  // BindDescriptors. Committing ahead of the draw puts the barriers before the render pass opens.
  if (!binding) return;
  committed_ = std::static_pointer_cast<ShaderResourceBinding>(binding->shared_from_this());
  descriptors_bound_ = false;
  if (!binding->StaticResourcesInitialized()) binding->InitializeStaticResources();
  // In the other modes the resources must already be in the right state; the descriptors are still
  // bound.
  if (mode != RESOURCE_STATE_TRANSITION_MODE_TRANSITION) return;
  const Layout& layout = binding->GetLayout();
  ResourceCache& cache = *binding->cache_;
  // The cache's entry lists run parallel to the layout's resources, one list per resource with one
  // entry per array element.
  for (size_t i = 0; i < layout.resources.size(); ++i) {
    const LayoutResource& r = layout.resources[i];
    for (const ResourceCache::Entry& e : cache.entries[i]) {
      DeviceObject* o = e.object.get();
      if (!o) continue;
      switch (r.desc.resource_type) {
        case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER:
          TransitionBuffer(static_cast<Buffer*>(o), RESOURCE_STATE_CONSTANT_BUFFER, mode);
          break;
        case SHADER_RESOURCE_TYPE_TEXTURE_SRV: {
          Texture* t = static_cast<TextureView*>(o)->GetTexture();
          // Depth read by a shader stays in the read-only depth layout if it is there.
          if (t->GetState() != RESOURCE_STATE_DEPTH_READ) {
            TransitionTexture(t, RESOURCE_STATE_SHADER_RESOURCE, mode);
          }
          break;
        }
        case SHADER_RESOURCE_TYPE_TEXTURE_UAV:
          TransitionTexture(static_cast<TextureView*>(o)->GetTexture(),
                            RESOURCE_STATE_UNORDERED_ACCESS, mode);
          break;
        case SHADER_RESOURCE_TYPE_BUFFER_SRV:
          TransitionBuffer(static_cast<BufferView*>(o)->GetBuffer(), RESOURCE_STATE_SHADER_RESOURCE,
                           mode);
          break;
        case SHADER_RESOURCE_TYPE_BUFFER_UAV:
          TransitionBuffer(static_cast<BufferView*>(o)->GetBuffer(),
                           RESOURCE_STATE_UNORDERED_ACCESS, mode);
          break;
        default:
          break;
      }
    }
  }
}

bool DeviceContext::AllocateDescriptorSet(VkDescriptorSetLayout layout, VkDescriptorSet* set,
                                          DescriptorPool** out_pool) {
  // Takes a set from the current pool; if that fails, makes another pool current and goes round
  // again. Pools are preferred in this order: one the GPU has finished with, a new one while fewer
  // than 16 exist, then the least recently used after a wait. The caller also gets the pool, to
  // note later uses in it.
  auto& vk = core_->vk;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (current_pool_ < descriptor_pools_.size() &&
        descriptor_pools_[current_pool_].sets < kSetsPerPool) {
      DescriptorPool& pool = descriptor_pools_[current_pool_];
      VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      info.descriptorPool = pool.pool;
      info.descriptorSetCount = 1;
      info.pSetLayouts = &layout;
      if (vk.vkAllocateDescriptorSets(core_->device, &info, set) == VK_SUCCESS) {
        pool.sets++;
        // The set will be used by the submission now being recorded, whose value is the next one.
        // Until that completes the pool must not be reset.
        pool.last_use = core_->next_submission;
        *out_pool = &pool;
        return true;
      }
      // A pool can run out of one descriptor type before it has given out 512 sets. Raising the
      // count makes the test above fail in the next round, so that another pool is taken.
      pool.sets = kSetsPerPool;  // the driver says it is full
    }
    // The current pool is full: reuse one the GPU is done with, or make one.
    const uint64_t completed = core_->CompletedSubmission();
    // An index equal to the number of pools stands for "none found" throughout this search.
    size_t reuse = descriptor_pools_.size();
    for (size_t i = 0; i < descriptor_pools_.size(); ++i) {
      if (i != current_pool_ && descriptor_pools_[i].last_use <= completed) {
        reuse = i;
        break;
      }
    }
    if (reuse == descriptor_pools_.size() && descriptor_pools_.size() >= kMaxDescriptorPools) {
      // The least recently used pool that no command being recorded uses: wait for its
      // last submission; the bindings whose sets lived there write new ones.
      const uint64_t recording = core_->next_submission;
      for (size_t i = 0; i < descriptor_pools_.size(); ++i) {
        // A pool last used at the value still to be submitted belongs to commands being recorded.
        // Waiting for it here would never end, because nothing submits them meanwhile.
        if (i == current_pool_ || descriptor_pools_[i].last_use >= recording) continue;
        if (reuse == descriptor_pools_.size() ||
            descriptor_pools_[i].last_use < descriptor_pools_[reuse].last_use) {
          reuse = i;
        }
      }
      if (reuse < descriptor_pools_.size() && !core_->device_lost) {
        const uint64_t value = descriptor_pools_[reuse].last_use;
        VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
        wait.semaphoreCount = 1;
        wait.pSemaphores = &core_->timeline;
        wait.pValues = &value;
        core_->NoteResult(vk.vkWaitSemaphores(core_->device, &wait, UINT64_MAX),
                          "descriptor pool wait");
      }
    }
    if (reuse < descriptor_pools_.size()) {
      // The reset frees all sets of the pool at once. Bindings that still remember one of them
      // find out by the raised generation and write a new set at their next use.
      vk.vkResetDescriptorPool(core_->device, descriptor_pools_[reuse].pool, 0);
      descriptor_pools_[reuse].generation++;
      descriptor_pools_[reuse].sets = 0;
      descriptor_pools_[reuse].epoch = frame_number_;
      current_pool_ = reuse;
      continue;
    }
    const VkDescriptorType types[] = {
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,          VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,          VK_DESCRIPTOR_TYPE_SAMPLER};
    std::vector<VkDescriptorPoolSize> sizes;
    // With 4,096 descriptors of each type and 512 sets, a set can average 8 of each type before a
    // type runs out.
    for (VkDescriptorType t : types) sizes.push_back({t, kDescriptorsPerType});
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = kSetsPerPool;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    info.pPoolSizes = sizes.data();
    DescriptorPool pool;
    pool.epoch = frame_number_;
    if (vk.vkCreateDescriptorPool(core_->device, &info, nullptr, &pool.pool) != VK_SUCCESS) {
      core_->Error("cannot create a descriptor pool");
      return false;
    }
    descriptor_pools_.push_back(pool);
    current_pool_ = descriptor_pools_.size() - 1;
  }
  core_->Error("cannot allocate a descriptor set");
  return false;
}

void DeviceContext::BindDescriptors(VkPipelineBindPoint point) {
  // Gets the committed binding into the command buffer in three steps: write a new descriptor set
  // if the remembered one no longer holds, work out the dynamic offsets, then bind and push
  // constants where needed. With nothing changed it is cheap, so PrepareDraw can call it twice.
  ShaderResourceBinding* binding = committed_.get();
  PipelineState* pso = pipeline_.get();
  if (!binding || !pso) return;
  const Layout& layout = binding->GetLayout();
  // Layouts are compared by address: binding and pipeline must share the same layout object, not
  // merely an equal one.
  if (&layout != pso->GetLayout().get()) {
    core_->Error("the committed binding is not of the pipeline \"" + pso->name() + "\"'s layout");
    return;
  }
  auto& vk = core_->vk;
  VkCommandBuffer cmd = Cmd();
  ResourceCache& cache = *binding->cache_;
  bool rewritten = false;
  DescriptorPool* pool = nullptr;
  for (DescriptorPool& p : descriptor_pools_) {
    // The remembered pool is looked up among the living ones before it is read; without a match
    // `pool` stays null and the set counts as lost.
    if (&p == cache.set_pool) pool = &p;
  }
  // A set in a pool emptied long ago moves to the current pool, so that bindings drawn every
  // frame do not keep old pools from being emptied and reused.
  const bool stale_pool =
      pool && pool->epoch + kPoolAgeFrames < frame_number_ && descriptor_pools_.size() > 2;
  const bool set_valid = cache.set && pool && pool->generation == cache.set_pool_generation &&
                         cache.set_version == cache.version && cache.set_pipeline == pso &&
                         !stale_pool;
  if (!set_valid && layout.set_layout) {
    VkDescriptorSet set;
    if (!AllocateDescriptorSet(layout.set_layout, &set, &pool)) return;
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkDescriptorImageInfo> images;
    buffers.reserve(256);
    images.reserve(256);
    // Reserve enough for every element so the pointers stay put.
    size_t elements = 0;
    for (const auto& list : cache.entries) elements += list.size();
    buffers.reserve(elements);
    images.reserve(elements);
    for (size_t i = 0; i < layout.resources.size(); ++i) {
      const LayoutResource& r = layout.resources[i];
      if (r.inline_constants) continue;
      const bool used = i < pso->used_.size() && pso->used_[i];
      for (size_t e = 0; e < cache.entries[i].size(); ++e) {
        const ResourceCache::Entry& entry = cache.entries[i][e];
        DeviceObject* o = entry.object.get();
        // Every binding of the layout gets a descriptor, a stand-in where nothing is set, even
        // one the pipeline never reads: a signature's layout holds many such, and the software
        // driver reads each descriptor of a bound set. Storage images have no stand-in.
        if (!o && !used && r.vk_type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) continue;
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = set;
        w.dstBinding = r.binding;
        w.dstArrayElement = static_cast<uint32_t>(e);
        w.descriptorCount = 1;
        w.descriptorType = r.vk_type;
        switch (r.vk_type) {
          case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC: {
            auto* b = o ? static_cast<Buffer*>(o) : core_->DummyBuffer();
            if (!b) continue;
            VkDescriptorBufferInfo info{};
            const uint64_t size = b->GetDesc().size;
            // A dynamic buffer has its bytes in the upload ring. Its place there is left out of
            // the descriptor and given as a dynamic offset at bind time, so mapping the buffer
            // again needs no new set.
            info.buffer = b->GetDesc().usage == USAGE_DYNAMIC ? ring_buffer_ : b->GetVkBuffer();
            info.offset = 0;
            // Without an explicit size the range is what remains after the offset: 256 bytes with
            // an offset of 64 leave 192. The min keeps an offset past the end from wrapping the
            // subtraction.
            info.range = entry.size ? entry.size : size - std::min(size, entry.offset);
            info.range =
                std::min<uint64_t>(info.range, core_->properties.limits.maxUniformBufferRange);
            buffers.push_back(info);
            w.pBufferInfo = &buffers.back();
            break;
          }
          case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
            VkDescriptorBufferInfo info{};
            if (o) {
              auto* v = static_cast<BufferView*>(o);
              info.buffer = v->GetBuffer()->GetVkBuffer();
              info.offset = v->GetDesc().byte_offset;
              info.range = v->GetDesc().byte_width;
            } else {
              Buffer* b = core_->DummyBuffer();
              if (!b) continue;
              info.buffer = b->GetVkBuffer();
              info.range = VK_WHOLE_SIZE;
            }
            buffers.push_back(info);
            w.pBufferInfo = &buffers.back();
            break;
          }
          case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
          case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
          case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: {
            TextureView* v = static_cast<TextureView*>(o);
            if (!v) {
              if (r.vk_type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
                core_->Error("pipeline \"" + pso->name() + "\": storage image \"" + r.desc.name +
                             "\" is not set");
                continue;
              }
              const uint32_t kind = pso->stand_in_[i];
              // The number packs three arguments: 25 gives 1 from the division by 16, true from
              // bit 8 and 1 from the low three bits.
              v = core_->DummyView(kind / 16, (kind & 8) != 0, kind & 7);
              if (!v) continue;
            }
            VkDescriptorImageInfo info{};
            info.imageView = v->GetVkImageView();
            // The descriptor must name the layout the image is in when the shader reads it, so it
            // follows the tracked state. Transitions therefore come before this, in
            // CommitShaderResources or by the caller.
            const ResourceState state = v->GetTexture()->GetState();
            info.imageLayout = r.vk_type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                   ? VK_IMAGE_LAYOUT_GENERAL
                               : state == RESOURCE_STATE_DEPTH_READ
                                   ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                               : state == RESOURCE_STATE_UNORDERED_ACCESS
                                   ? VK_IMAGE_LAYOUT_GENERAL
                                   : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            if (r.vk_type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER && !r.immutable_sampler) {
              // Integer and stencil views cannot be filtered.
              const ComponentType type =
                  GetTextureFormatAttribs(v->GetDesc().format).component_type;
              // Linear filtering is not allowed for these, so without a sampler of its own the
              // view gets the default point sampler.
              const bool point = type == COMPONENT_TYPE_UINT || type == COMPONENT_TYPE_SINT ||
                                 type == COMPONENT_TYPE_DEPTH_STENCIL;
              info.sampler =
                  v->GetSampler() ? v->GetSampler()->GetVkSampler() : core_->DefaultSampler(point);
            }
            images.push_back(info);
            w.pImageInfo = &images.back();
            break;
          }
          case VK_DESCRIPTOR_TYPE_SAMPLER: {
            if (r.immutable_sampler) continue;  // fixed in the layout
            VkDescriptorImageInfo info{};
            info.sampler = o ? static_cast<Sampler*>(o)->GetVkSampler() : core_->DefaultSampler();
            images.push_back(info);
            w.pImageInfo = &images.back();
            break;
          }
          default:
            continue;
        }
        writes.push_back(w);
        if (o) keep_alive_.push_back(entry.object);
      }
    }
    if (!writes.empty()) {
      vk.vkUpdateDescriptorSets(core_->device, static_cast<uint32_t>(writes.size()), writes.data(),
                                0, nullptr);
    }
    // Records what the set was written from; the test for a valid set compares against these
    // fields at the next draw.
    cache.set = set;
    cache.set_pool = pool;
    cache.set_pool_generation = pool->generation;
    cache.set_version = cache.version;
    cache.set_pipeline = pso;
    rewritten = true;
  }
  // Also done for a set that is reused, so its pool isn't emptied before this latest submission
  // has finished.
  if (pool) pool->last_use = core_->next_submission;
  // Dynamic offsets: where each uniform buffer's contents are now.
  offsets_scratch_.clear();
  // One offset per dynamic uniform buffer, in the order of the layout's list, as Vulkan matches
  // them by position. An entry offset of 256 in a buffer mapped at ring offset 4,096 gives 4,352.
  for (const auto& [index, element] : layout.dynamic_buffers) {
    const ResourceCache::Entry& entry = cache.entries[index][element];
    auto* b = static_cast<Buffer*>(entry.object.get());
    uint64_t offset = entry.offset;
    if (b && b->GetDesc().usage == USAGE_DYNAMIC) offset += b->dynamic_offset_;
    offsets_scratch_.push_back(static_cast<uint32_t>(offset));
  }
  // Binds again only for a new set, moved offsets or lost bindings. A dynamic buffer mapped
  // between two draws changes its offset and so lands here without any descriptor being written.
  if (layout.set_layout && (rewritten || !descriptors_bound_ ||
                            offsets_scratch_ != bound_offsets_ || committed_set_ != cache.set)) {
    vk.vkCmdBindDescriptorSets(cmd, point, layout.pipeline_layout, 0, 1, &cache.set,
                               static_cast<uint32_t>(offsets_scratch_.size()),
                               offsets_scratch_.data());
    bound_offsets_ = offsets_scratch_;
    committed_set_ = cache.set;
    // Graphics and compute have separate bind points, so a compute bind must not count as done for
    // the next draw.
    descriptors_bound_ = point == VK_PIPELINE_BIND_POINT_GRAPHICS;
  }
  // Constants are pushed on every call, without a comparison, so changed values reach the next
  // draw even when the set stays the same.
  if (layout.push_size) {
    vk.vkCmdPushConstants(cmd, layout.pipeline_layout, layout.push_stages, 0, layout.push_size,
                          cache.push_data.data());
  }
}

// ---- Draws and dispatches -----------------------------------------------------------------

bool DeviceContext::PrepareDraw(bool indexed) {
  // Brings the command buffer in line with everything set so far; false means the draw must be
  // dropped. The order matters: descriptors are written and targets checked before the pass opens,
  // and the pipeline is bound before the state that depends on it.
  PipelineState* pso = pipeline_.get();
  if (!pso || pso->GetType() != PIPELINE_TYPE_GRAPHICS) {
    core_->Error("draw without a graphics pipeline");
    return false;
  }
  const VkPipeline pipeline = pso->GetVkPipeline();
  if (!pipeline) {
    core_->Error("draw with the pipeline \"" + pso->name() + "\", which is not ready");
    return false;
  }
  VkCommandBuffer cmd = Cmd();
  auto& vk = core_->vk;
  // Descriptor writes may upload stand-ins, so they come before the render pass opens.
  if (committed_ && !rendering_) BindDescriptors(VK_PIPELINE_BIND_POINT_GRAPHICS);
  // Checked once for each change of pipeline or targets, not for every draw. A failed check isn't
  // remembered, so each further draw with the mismatch is refused and logged again.
  if (targets_checked_for_ != pso) {
    if (!TargetsMatch(pso)) return false;
    targets_checked_for_ = pso;
  }
  if (!BeginRendering()) return false;
  if (bound_pipeline_ != pipeline) {
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    bound_pipeline_ = pipeline;
    // The new pipeline may have a different layout, which can disturb the bound sets, so they are
    // bound again. Its viewport count and scissor setting may differ too, hence the dirty flag.
    descriptors_bound_ = false;
    dynamic_state_dirty_ = true;
  }
  // Covers draws into an already open pass, for which the call above was skipped, and a pipeline
  // change just now. If everything is bound already, at most the constants are pushed again.
  if (committed_) BindDescriptors(VK_PIPELINE_BIND_POINT_GRAPHICS);
  if (dynamic_state_dirty_) {
    const uint32_t count = std::max<uint32_t>(1, pso->GetGraphicsDesc().num_viewports);
    VkViewport vps[16];
    VkRect2D rects[16];
    for (uint32_t i = 0; i < count; ++i) {
      // A pipeline with more viewports than were set repeats the last one: with 2 set and 4
      // wanted, indices 2 and 3 both use viewport 1.
      const Viewport& v = viewports_[std::min(i, std::max(1u, viewport_count_) - 1)];
      // y points up in normalized device coordinates: the viewport is flipped.
      vps[i] = {v.top_left_x, v.top_left_y + v.height, v.width, -v.height, v.min_depth,
                v.max_depth};
      if (pso->GetGraphicsDesc().rasterizer.scissor_enable && scissor_count_) {
        const Rect& r = scissors_[std::min(i, scissor_count_ - 1)];
        // Vulkan refuses negative offsets, so the rectangle is clipped at 0 and its size measured
        // from the clipped edge: left -10 and right 100 give x 0 and width 100. An inverted
        // rectangle becomes empty.
        rects[i] = {{std::max(0, r.left), std::max(0, r.top)},
                    {static_cast<uint32_t>(std::max(0, r.right - std::max(0, r.left))),
                     static_cast<uint32_t>(std::max(0, r.bottom - std::max(0, r.top)))}};
      } else {
        // The scissor is still set when the pipeline doesn't use one, as it is dynamic state that
        // must have a value; this size lets everything through up to 16,384 pixels.
        rects[i] = {{0, 0}, {16384, 16384}};
      }
    }
    vk.vkCmdSetViewport(cmd, 0, count, vps);
    vk.vkCmdSetScissor(cmd, 0, count, rects);
    vk.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref_);
    vk.vkCmdSetBlendConstants(cmd, blend_factors_);
    dynamic_state_dirty_ = false;
  }
  // Vertex buffers; dynamic ones move with every map.
  bool any_dynamic = false;
  for (uint32_t i = 0; i < vertex_buffer_count_; ++i) {
    any_dynamic |= vertex_buffers_[i] && vertex_buffers_[i]->GetDesc().usage == USAGE_DYNAMIC;
  }
  // A map changes a dynamic buffer's place in the ring without telling the context, so one such
  // buffer is enough to bind them all again at each draw.
  if (vertex_buffer_count_ && (vertex_buffers_dirty_ || any_dynamic)) {
    VkBuffer handles[16];
    VkDeviceSize offsets[16];
    for (uint32_t i = 0; i < vertex_buffer_count_; ++i) {
      Buffer* b = vertex_buffers_[i].get();
      // All slots from 0 up are bound in one call, so a gap needs a real buffer in its place.
      if (!b) b = core_->DummyBuffer();
      const bool dynamic = b->GetDesc().usage == USAGE_DYNAMIC;
      handles[i] = dynamic ? ring_buffer_ : b->GetVkBuffer();
      offsets[i] = vertex_offsets_[i] + (dynamic ? b->dynamic_offset_ : 0);
      keep_alive_.push_back(vertex_buffers_[i]);
    }
    vk.vkCmdBindVertexBuffers(cmd, 0, vertex_buffer_count_, handles, offsets);
    vertex_buffers_dirty_ = false;
  }
  (void)indexed;
  return true;
}

void DeviceContext::Draw(const DrawAttribs& a) {
  // A refused draw is dropped without touching the count; PrepareDraw has already logged why.
  if (!PrepareDraw(false)) return;
  core_->vk.vkCmdDraw(Cmd(), a.num_vertices, a.num_instances, a.start_vertex_location,
                      a.first_instance_location);
  ++draw_count_;
}

void DeviceContext::DrawIndexed(const DrawIndexedAttribs& a) {
  // Tested before PrepareDraw, so a draw that can't happen doesn't open a render pass.
  if (!index_buffer_) {
    core_->Error("indexed draw without an index buffer");
    return;
  }
  if (!PrepareDraw(true)) return;
  // Any index type other than 32-bit is drawn as 16-bit.
  const VkIndexType type = a.index_type == VT_UINT32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
  Buffer* b = index_buffer_.get();
  const bool dynamic = b->GetDesc().usage == USAGE_DYNAMIC;
  const uint64_t offset = index_offset_ + (dynamic ? b->dynamic_offset_ : 0);
  // The index buffer is bound here rather than in PrepareDraw because its type comes with each
  // draw. Draws that share buffer, type and offset skip the bind, except for dynamic buffers.
  if (type != bound_index_type_ || offset != bound_index_offset_ || dynamic) {
    core_->vk.vkCmdBindIndexBuffer(Cmd(), dynamic ? ring_buffer_ : b->GetVkBuffer(), offset, type);
    bound_index_type_ = type;
    bound_index_offset_ = offset;
    keep_alive_.push_back(index_buffer_);
  }
  core_->vk.vkCmdDrawIndexed(Cmd(), a.num_indices, a.num_instances, a.first_index_location,
                             a.base_vertex, a.first_instance_location);
  ++draw_count_;
}

void DeviceContext::DispatchCompute(const DispatchComputeAttribs& a) {
  // Dispatches follow the draws' path without targets or dynamic state: pipeline, then
  // descriptors, then the command. The compute pipeline is bound every time, as only the graphics
  // one is remembered.
  PipelineState* pso = pipeline_.get();
  if (!pso || pso->GetType() != PIPELINE_TYPE_COMPUTE) {
    core_->Error("dispatch without a compute pipeline");
    return;
  }
  const VkPipeline pipeline = pso->GetVkPipeline();
  if (!pipeline) {
    core_->Error("dispatch with the pipeline \"" + pso->name() + "\", which is not ready");
    return;
  }
  // Vulkan forbids a dispatch inside a render pass, so one placed between draws splits their pass
  // in two.
  EndRendering();
  VkCommandBuffer cmd = Cmd();
  core_->vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  bound_pipeline_ = VK_NULL_HANDLE;  // the graphics binding is re-made at the next draw
  descriptors_bound_ = false;
  if (committed_) BindDescriptors(VK_PIPELINE_BIND_POINT_COMPUTE);
  // The remembered set and offsets now describe the compute bind, so the flag has to stay down for
  // the next draw to bind them for graphics.
  descriptors_bound_ = false;
  core_->vk.vkCmdDispatch(cmd, a.thread_group_count_x, a.thread_group_count_y,
                          a.thread_group_count_z);
  keep_alive_.push_back(pipeline_);
}

// ---- Maps, updates and copies -------------------------------------------------------------

void* DeviceContext::MapBuffer(Buffer* buffer, MapType type, uint8_t) {
  // Every map of a dynamic buffer takes new ring memory. Draws recorded earlier keep the offsets
  // they were bound with and so the old contents, and the CPU needn't wait for them. The new
  // memory doesn't hold the previous contents: the caller must write all it needs.
  if (!buffer) return nullptr;
  const BufferDesc& d = buffer->GetDesc();
  if (d.usage == USAGE_DYNAMIC) {
    if (type != MAP_WRITE) {
      core_->Error("dynamic buffer \"" + d.name + "\" can only be mapped for writing");
      return nullptr;
    }
    // The place in the ring becomes a dynamic uniform offset, which must be a multiple of the
    // device's limit; 16 is the least used.
    const uint64_t alignment =
        std::max<uint64_t>(core_->properties.limits.minUniformBufferOffsetAlignment, 16);
    uint64_t offset = 0;
    void* memory = RingAllocate(d.size, alignment, &offset);
    if (!memory) return nullptr;
    // Later draws add this to their offsets. If the ring had no room, the buffer keeps its former
    // place and contents.
    buffer->dynamic_offset_ = offset;
    buffer->dynamic_ring_lap_++;
    return memory;
  }
  // Staging memory stays mapped, so this just returns the pointer. It doesn't wait for the GPU:
  // after a copy into the buffer, the caller has to wait for that submission before reading.
  if (d.usage == USAGE_STAGING && buffer->mapped_) return buffer->mapped_;
  core_->Error("buffer \"" + d.name + "\" cannot be mapped (neither dynamic nor staging)");
  return nullptr;
}

// Nothing to undo, because both kinds of memory stay mapped.
void DeviceContext::UnmapBuffer(Buffer*, MapType) {}

void DeviceContext::UpdateBuffer(Buffer* buffer, uint64_t offset, uint64_t size, const void* data,
                                 ResourceStateTransitionMode mode) {
  if (!buffer || !data || !size) return;
  // A dynamic buffer has no Vulkan buffer of its own to copy into; it is written through
  // MapBuffer.
  if (!buffer->GetVkBuffer() || offset + size > buffer->GetDesc().size) {
    core_->Error("buffer \"" + buffer->name() + "\": update out of range or of a dynamic buffer");
    return;
  }
  uint64_t source = 0;
  // Comes before any recording, since a full ring makes this flush the command buffer.
  void* memory = RingAllocate(size, 16, &source);
  if (!memory) return;
  // The bytes are copied now, so the caller may free or change its data on return, though the GPU
  // copies them into the buffer later.
  std::memcpy(memory, data, size);
  EndRendering();
  // Leaves the buffer in the copy state when transitions are asked for; the next use as a vertex,
  // index or shader buffer moves it on.
  TransitionBuffer(buffer, RESOURCE_STATE_COPY_DEST, mode);
  VkBufferCopy region{source, offset, size};
  core_->vk.vkCmdCopyBuffer(Cmd(), ring_buffer_, buffer->GetVkBuffer(), 1, &region);
  keep_alive_.push_back(buffer->Keep());
}

void DeviceContext::CopyBuffer(Buffer* src, uint64_t src_offset,
                               ResourceStateTransitionMode src_mode, Buffer* dst,
                               uint64_t dst_offset, uint64_t size,
                               ResourceStateTransitionMode dst_mode) {
  // Missing buffers and an empty size are quietly ignored, while a range outside either buffer is
  // logged and skipped as a whole rather than cut short.
  if (!src || !dst || !size) return;
  if (!src->GetVkBuffer() || !dst->GetVkBuffer() || src_offset + size > src->GetDesc().size ||
      dst_offset + size > dst->GetDesc().size) {
    core_->Error("buffer copy out of range (" + src->name() + " to " + dst->name() + ")");
    return;
  }
  EndRendering();
  TransitionBuffer(src, RESOURCE_STATE_COPY_SOURCE, src_mode);
  TransitionBuffer(dst, RESOURCE_STATE_COPY_DEST, dst_mode);
  VkBufferCopy region{src_offset, dst_offset, size};
  core_->vk.vkCmdCopyBuffer(Cmd(), src->GetVkBuffer(), dst->GetVkBuffer(), 1, &region);
  // Both ends are held until the GPU has done the copy, so the caller may release them at once.
  keep_alive_.push_back(src->Keep());
  keep_alive_.push_back(dst->Keep());
}

void DeviceContext::UpdateTexture(Texture* texture, uint32_t mip, uint32_t slice, const Box& box,
                                  const TextureSubResData& data, ResourceStateTransitionMode,
                                  ResourceStateTransitionMode dst_mode) {
  if (!texture || (!data.data && !data.src_buffer) || !texture->GetVkImage()) return;
  const TextureDesc& d = texture->GetDesc();
  const TextureFormatAttribs& a = GetTextureFormatAttribs(d.format);
  // An empty or inverted box copies nothing; the return comes before the unsigned subtractions,
  // which would wrap.
  if (box.max_x <= box.min_x || box.max_y <= box.min_y || box.max_z <= box.min_z) return;
  const uint32_t width = box.max_x - box.min_x, height = box.max_y - box.min_y;
  const uint32_t depth = box.max_z - box.min_z;
  const uint32_t block_w = a.block_width, block_h = a.block_height;
  // Bytes per block for compressed formats and per texel for the rest: four components of one byte
  // make 4, while a compressed format's component size already covers the whole block.
  const uint32_t texel =
      a.component_type == COMPONENT_TYPE_COMPRESSED || a.component_type == COMPONENT_TYPE_COMPOUND
          ? a.component_size
          : uint32_t{a.component_size} * a.component_count;
  // Partial blocks count as whole ones: a width of 10 with blocks 4 wide and 8 bytes each gives 3
  // blocks and 24 bytes per row.
  const uint64_t row = uint64_t{(width + block_w - 1) / block_w} * texel;
  const uint32_t rows = (height + block_h - 1) / block_h;
  if (data.src_buffer) {
    UpdateTextureFromBuffer(texture, mip, slice, box, data);
    return;
  }
  uint64_t source = 0;
  auto* memory = static_cast<uint8_t*>(RingAllocate(row * rows * depth, 16, &source));
  if (!memory) return;
  // Packs the rows tightly, leaving out the padding of the caller's strides. The copy region below
  // keeps its row length and image height at 0, which tells Vulkan the rows are packed.
  for (uint32_t z = 0; z < depth; ++z) {
    for (uint32_t y = 0; y < rows; ++y) {
      std::memcpy(memory + (z * rows + y) * row,
                  static_cast<const uint8_t*>(data.data) + z * data.depth_stride + y * data.stride,
                  row);
    }
  }
  EndRendering();
  if (texture->GetState() != RESOURCE_STATE_COPY_DEST) {
    (void)dst_mode;  // a copy needs the destination layout in every mode
    Barrier(texture, texture->GetState(), RESOURCE_STATE_COPY_DEST);
    texture->SetState(RESOURCE_STATE_COPY_DEST);
  }
  VkBufferImageCopy region{};
  region.bufferOffset = source;
  // A buffer copy can address only one of depth and stencil, so the stencil part is taken out. In
  // a 3D texture the slices are chosen by the z offset, and the layer has to be 0.
  region.imageSubresource = {texture->Aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT, mip,
                             d.type == RESOURCE_DIM_TEX_3D ? 0 : slice, 1};
  region.imageOffset = {static_cast<int32_t>(box.min_x), static_cast<int32_t>(box.min_y),
                        static_cast<int32_t>(box.min_z)};
  region.imageExtent = {width, height, depth};
  core_->vk.vkCmdCopyBufferToImage(Cmd(), ring_buffer_, texture->GetVkImage(),
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  keep_alive_.push_back(texture->Keep());
}

void DeviceContext::UpdateTextureFromBuffer(Texture* texture, uint32_t mip, uint32_t slice,
                                            const Box& box, const TextureSubResData& data) {
  // The GPU-side variant: the data already lies in a buffer, so the ring isn't used and the
  // strides are handed to Vulkan instead of being packed away.
  Buffer* buffer = data.src_buffer;
  if (!buffer->GetVkBuffer()) return;
  const TextureDesc& d = texture->GetDesc();
  const TextureFormatAttribs& a = GetTextureFormatAttribs(d.format);
  const uint32_t texel =
      a.component_type == COMPONENT_TYPE_COMPRESSED || a.component_type == COMPONENT_TYPE_COMPOUND
          ? a.component_size
          : uint32_t{a.component_size} * a.component_count;
  // Both are divisors below.
  if (!texel || !data.stride) return;
  EndRendering();
  if (buffer->GetState() != RESOURCE_STATE_COPY_SOURCE) {
    Barrier(buffer, buffer->GetState(), RESOURCE_STATE_COPY_SOURCE);
    buffer->SetState(RESOURCE_STATE_COPY_SOURCE);
  }
  if (texture->GetState() != RESOURCE_STATE_COPY_DEST) {
    Barrier(texture, texture->GetState(), RESOURCE_STATE_COPY_DEST);
    texture->SetState(RESOURCE_STATE_COPY_DEST);
  }
  VkBufferImageCopy region{};
  region.bufferOffset = data.src_offset;
  // Vulkan counts the buffer's rows and slices in texels.
  region.bufferRowLength = static_cast<uint32_t>(data.stride / texel) * a.block_width;
  // With 8-byte blocks of 4 by 4, a stride of 64 is 8 blocks or 32 texels, and a depth stride of
  // 512 is 8 block rows or 32 texel rows. A depth stride of 0 leaves the height at 0, which means
  // slices packed by the copy's own height.
  region.bufferImageHeight =
      data.depth_stride ? static_cast<uint32_t>(data.depth_stride / data.stride) * a.block_height
                        : 0;
  region.imageSubresource = {texture->Aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT, mip,
                             d.type == RESOURCE_DIM_TEX_3D ? 0 : slice, 1};
  region.imageOffset = {static_cast<int32_t>(box.min_x), static_cast<int32_t>(box.min_y),
                        static_cast<int32_t>(box.min_z)};
  region.imageExtent = {box.max_x - box.min_x, box.max_y - box.min_y, box.max_z - box.min_z};
  core_->vk.vkCmdCopyBufferToImage(Cmd(), buffer->GetVkBuffer(), texture->GetVkImage(),
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  keep_alive_.push_back(texture->Keep());
  keep_alive_.push_back(buffer->Keep());
}

void DeviceContext::CopyTexture(const CopyTextureAttribs& c) {
  // Copies one subresource or a box of it. Staging textures are backed by plain buffers, so the
  // kinds of the two sides decide between an image copy, an image-to-buffer copy and a
  // buffer-to-image copy.
  if (!c.src || !c.dst) return;
  Texture* src = c.src;
  Texture* dst = c.dst;
  const TextureDesc& sd = src->GetDesc();
  const MipLevelProperties sp = GetMipLevelProperties(sd, c.src_mip_level);
  Box box;
  if (c.src_box) {
    box = *c.src_box;
  } else {
    // Without a box the whole source mip is copied.
    box.max_x = sp.logical_width;
    box.max_y = sp.logical_height;
    box.max_z = sp.depth;
  }
  const VkExtent3D extent{box.max_x - box.min_x, box.max_y - box.min_y, box.max_z - box.min_z};
  EndRendering();
  VkCommandBuffer cmd = Cmd();
  auto& vk = core_->vk;
  const bool src_staging = sd.usage == USAGE_STAGING;
  const bool dst_staging = dst->GetDesc().usage == USAGE_STAGING;
  if (!src_staging)
    TransitionTexture(src, RESOURCE_STATE_COPY_SOURCE, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  if (!dst_staging)
    TransitionTexture(dst, RESOURCE_STATE_COPY_DEST, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Drops stencil from a depth-stencil copy, but keeps it when it is the only part the texture
  // has, as an empty aspect is invalid.
  const VkImageAspectFlags src_aspect = src->Aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT
                                            ? src->Aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT
                                            : src->Aspect();
  // As in UpdateTexture, a 3D texture has only layer 0; its slices are chosen by the z offset.
  const uint32_t src_layer = sd.type == RESOURCE_DIM_TEX_3D ? 0 : c.src_slice;
  const uint32_t dst_layer = dst->GetDesc().type == RESOURCE_DIM_TEX_3D ? 0 : c.dst_slice;
  if (!src_staging && !dst_staging) {
    VkImageCopy region{};
    region.srcSubresource = {src_aspect, c.src_mip_level, src_layer, 1};
    region.srcOffset = {int32_t(box.min_x), int32_t(box.min_y), int32_t(box.min_z)};
    region.dstSubresource = {src_aspect, c.dst_mip_level, dst_layer, 1};
    region.dstOffset = {int32_t(c.dst_x), int32_t(c.dst_y), int32_t(c.dst_z)};
    region.extent = extent;
    vk.vkCmdCopyImage(cmd, src->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      dst->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    ++counts_.copies;
  } else if (!src_staging && dst_staging) {
    // Into the staging texture's packed subresource; a box lands at its own offset.
    const MipLevelProperties dp = GetMipLevelProperties(dst->GetDesc(), c.dst_mip_level);
    const TextureFormatAttribs& a = GetTextureFormatAttribs(dst->GetDesc().format);
    // Bytes per block, derived from the row: a row of 1,024 bytes for 256 texels with 1 by 1
    // blocks gives 4. The max avoids a division by zero for mips narrower than a block.
    const uint64_t texel = dp.row_size / std::max(1u, dp.storage_width / a.block_width);
    VkBufferImageCopy region{};
    // With those numbers, a destination of x 8 and y 4 lands 4 * 1,024 + 8 * 4 = 4,128 bytes into
    // the subresource.
    region.bufferOffset = dst->StagingOffset(c.dst_mip_level, c.dst_slice) +
                          c.dst_y / a.block_height * dp.row_size + c.dst_x / a.block_width * texel;
    // The staging copy keeps the full mip's row length and height even for a small box, so
    // MapTextureSubresource's strides fit what was written.
    region.bufferRowLength = dp.storage_width;
    region.bufferImageHeight = dp.storage_height;
    region.imageSubresource = {src_aspect, c.src_mip_level, src_layer, 1};
    region.imageOffset = {int32_t(box.min_x), int32_t(box.min_y), int32_t(box.min_z)};
    region.imageExtent = extent;
    vk.vkCmdCopyImageToBuffer(cmd, src->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              dst->staging_, 1, &region);
  } else if (src_staging && !dst_staging) {
    const MipLevelProperties p = GetMipLevelProperties(sd, c.src_mip_level);
    VkBufferImageCopy region{};
    region.bufferOffset = src->StagingOffset(c.src_mip_level, c.src_slice);
    region.bufferRowLength = p.storage_width;
    region.bufferImageHeight = p.storage_height;
    region.imageSubresource = {dst->Aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT, c.dst_mip_level,
                               dst_layer, 1};
    region.imageOffset = {int32_t(c.dst_x), int32_t(c.dst_y), int32_t(c.dst_z)};
    region.imageExtent = extent;
    vk.vkCmdCopyBufferToImage(cmd, src->staging_, dst->GetVkImage(),
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  } else {
    core_->Error("a copy between two staging textures is not offered");
    return;
  }
  // Reached by the copies that were recorded, and holds both textures until the GPU is done with
  // them.
  keep_alive_.push_back(src->Keep());
  keep_alive_.push_back(dst->Keep());
}

MappedTextureSubresource DeviceContext::MapTextureSubresource(Texture* texture, uint32_t mip,
                                                              uint32_t slice, MapType, uint8_t) {
  // Points into the staging texture's permanently mapped memory. It doesn't flush or wait, so
  // after a copy the caller must see that submission finished before reading. On failure the
  // default-made result is returned.
  MappedTextureSubresource out;
  if (!texture || !texture->staging_mapped_) {
    core_->Error("only staging textures can be mapped");
    return out;
  }
  const MipLevelProperties p = GetMipLevelProperties(texture->GetDesc(), mip);
  const TextureFormatAttribs& a = GetTextureFormatAttribs(texture->GetDesc().format);
  out.data = static_cast<uint8_t*>(texture->staging_mapped_) + texture->StagingOffset(mip, slice);
  out.stride = p.row_size;
  // Rows are counted in blocks: a storage height of 64 with blocks 4 high makes 16 rows per slice.
  out.depth_stride = p.row_size * (p.storage_height / a.block_height);
  return out;
}

void DeviceContext::UnmapTextureSubresource(Texture*, uint32_t, uint32_t) {}

// ---- Queries ------------------------------------------------------------------------------

void DeviceContext::BeginQuery(Query* query) {
  if (!query) return;
  // Query pools can't be reset inside a render pass. As the occlusion query then begins outside a
  // pass, it must also end outside one, which EndQuery sees to; draws in between may open and
  // close passes freely.
  EndRendering();
  VkCommandBuffer cmd = Cmd();
  auto& vk = core_->vk;
  if (query->type_ == QUERY_TYPE_OCCLUSION) {
    vk.vkCmdResetQueryPool(cmd, query->pool_, query->slot_, 1);
    // Without the precise flag the result only tells whether any sample passed, not how many; it
    // is asked for only where the device offers it.
    vk.vkCmdBeginQuery(cmd, query->pool_, query->slot_,
                       core_->occlusion_precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
  } else {
    // A timing query takes two neighbouring slots, the start in the first and the end in the
    // second. Both are reset here, so an old end time can't be taken for the new one.
    vk.vkCmdResetQueryPool(cmd, query->pool_, query->slot_, 2);
    vk.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, query->pool_, query->slot_);
  }
  query->state_ = Query::State::kQuerying;
  keep_alive_.push_back(query->Keep());
}

void DeviceContext::EndQuery(Query* query) {
  // An end without a matching begin is ignored, as is a second end, because the state has moved on
  // by then.
  if (!query || query->state_ != Query::State::kQuerying) return;
  EndRendering();
  VkCommandBuffer cmd = Cmd();
  if (query->type_ == QUERY_TYPE_OCCLUSION) {
    core_->vk.vkCmdEndQuery(cmd, query->pool_, query->slot_);
  } else {
    // The end is stamped when the preceding commands have left the pipeline, the start when its
    // own command entered it, so the difference spans the work in between.
    core_->vk.vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->pool_,
                                  query->slot_ + 1);
  }
  query->state_ = Query::State::kEnded;
  query->end_submission_ = core_->next_submission;  // this command buffer's value, or later
}

}  // namespace gfx
