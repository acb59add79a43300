// The immediate device context of the graphics layer (in place of Diligent Core's): state
// setting, draws, dispatches, copies, maps, state transitions, queries, fences and
// submission. Render passes are implicit: a draw opens one over the bound targets (Vulkan
// dynamic rendering) and any copy, clear, transition, dispatch or query ends it.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/device.h"

namespace gfx {

struct StateTransitionDesc {
  DeviceObject* resource = nullptr;  // a Texture or a Buffer
  uint32_t first_mip_level = 0;
  uint32_t mip_levels_count = ~0u;
  uint32_t first_array_slice = 0;
  uint32_t array_slice_count = ~0u;
  ResourceState old_state = RESOURCE_STATE_UNKNOWN;  // unknown: the state the resource recorded
  ResourceState new_state = RESOURCE_STATE_UNKNOWN;
  bool update_resource_state = true;
};

struct CopyTextureAttribs {
  Texture* src = nullptr;
  uint32_t src_mip_level = 0;
  uint32_t src_slice = 0;
  const Box* src_box = nullptr;  // null: the whole level
  ResourceStateTransitionMode src_transition = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  Texture* dst = nullptr;
  uint32_t dst_mip_level = 0;
  uint32_t dst_slice = 0;
  uint32_t dst_x = 0, dst_y = 0, dst_z = 0;
  ResourceStateTransitionMode dst_transition = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
};

struct MappedTextureSubresource {
  void* data = nullptr;
  uint64_t stride = 0;
  uint64_t depth_stride = 0;
};

// The device queue, reached between LockCommandQueue and UnlockCommandQueue.
class CommandQueue {
 public:
  explicit CommandQueue(DeviceCore* core) : core_(core) {}
  VkQueue GetVkQueue() const;
  uint32_t GetQueueFamilyIndex() const;
  uint64_t GetNextFenceValue() const;
  uint64_t GetCompletedFenceValue() const;

 private:
  DeviceCore* core_;
};

class DeviceContext {
 public:
  explicit DeviceContext(std::shared_ptr<DeviceCore> core);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;
  bool Init();

  void SetPipelineState(PipelineState* pipeline);
  void CommitShaderResources(ShaderResourceBinding* binding, ResourceStateTransitionMode mode);
  // One to eight colour views and/or a depth-stencil view; zero and null unbind.
  void SetRenderTargets(uint32_t count, TextureView* const* render_targets,
                        TextureView* depth_stencil, ResourceStateTransitionMode mode);
  void ClearRenderTarget(TextureView* view, const float* rgba, ResourceStateTransitionMode mode);
  void ClearDepthStencil(TextureView* view, uint32_t flags, float depth, uint8_t stencil,
                         ResourceStateTransitionMode mode);
  void SetViewports(uint32_t count, const Viewport* viewports, uint32_t rt_width,
                    uint32_t rt_height);
  void SetScissorRects(uint32_t count, const Rect* rects, uint32_t rt_width, uint32_t rt_height);
  void SetStencilRef(uint32_t reference);
  void SetBlendFactors(const float* factors = nullptr);
  void SetVertexBuffers(uint32_t start_slot, uint32_t count, Buffer* const* buffers,
                        const uint64_t* offsets, ResourceStateTransitionMode mode);
  void SetIndexBuffer(Buffer* buffer, uint64_t offset, ResourceStateTransitionMode mode);

  void Draw(const DrawAttribs& attribs);
  void DrawIndexed(const DrawIndexedAttribs& attribs);
  void DispatchCompute(const DispatchComputeAttribs& attribs);

  // Dynamic buffers: write with discard gives fresh memory valid until the frame's end.
  // Staging buffers: read or write in place. Other usages cannot be mapped (null).
  void* MapBuffer(Buffer* buffer, MapType type, uint8_t flags);
  void UnmapBuffer(Buffer* buffer, MapType type);
  void UpdateBuffer(Buffer* buffer, uint64_t offset, uint64_t size, const void* data,
                    ResourceStateTransitionMode mode);
  void CopyBuffer(Buffer* src, uint64_t src_offset, ResourceStateTransitionMode src_mode,
                  Buffer* dst, uint64_t dst_offset, uint64_t size,
                  ResourceStateTransitionMode dst_mode);
  void UpdateTexture(Texture* texture, uint32_t mip, uint32_t slice, const Box& box,
                     const TextureSubResData& data, ResourceStateTransitionMode src_mode,
                     ResourceStateTransitionMode dst_mode);
  void CopyTexture(const CopyTextureAttribs& attribs);
  // Staging textures only; the caller waits for the GPU before reading.
  MappedTextureSubresource MapTextureSubresource(Texture* texture, uint32_t mip, uint32_t slice,
                                                 MapType type, uint8_t flags);
  void UnmapTextureSubresource(Texture* texture, uint32_t mip, uint32_t slice);
  void TransitionResourceStates(uint32_t count, const StateTransitionDesc* transitions);

  void BeginQuery(Query* query);
  void EndQuery(Query* query);

  // The fence takes the value once everything recorded before has finished (at next flush).
  void EnqueueSignal(Fence* fence, uint64_t value);
  // Submits the recorded commands; false when the device is lost.
  bool Flush();
  // Ends the frame: flushes and recycles what finished frames used.
  bool FinishFrame();
  void WaitForIdle();
  // Forgets all bound state (after outside code recorded into the command buffer).
  void InvalidateState();

  CommandQueue* LockCommandQueue();
  void UnlockCommandQueue();
  // The command buffer being recorded, outside any render pass, for the vendor libraries.
  VkCommandBuffer GetVkCommandBuffer();
  uint64_t GetFrameNumber() const { return frame_number_; }
  // Makes the next submission wait for a binary semaphore and signal another (swap chains).
  void AddWaitSemaphore(VkSemaphore semaphore, VkPipelineStageFlags stage);
  void AddSignalSemaphore(VkSemaphore semaphore);
  // Draws issued since creation, and descriptor pools in use (for statistics).
  uint64_t GetDrawCount() const { return draw_count_; }
  // GPU work recorded since creation: render passes begun (each draw after a change of
  // targets, a copy, a clear or a dispatch opens one), whole-image clears and image copies.
  struct WorkCounts {
    uint64_t render_passes = 0;
    uint64_t clears = 0;
    uint64_t copies = 0;
  };
  const WorkCounts& GetWorkCounts() const { return counts_; }
  size_t GetDescriptorPoolCount() const { return descriptor_pools_.size(); }

 private:
  struct CommandSlot {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    uint64_t submission = 0;
  };
  struct DescriptorPool {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    uint64_t last_use = 0;
    uint64_t generation = 1;
    uint32_t sets = 0;   // counted here: some drivers never report a pool full
    uint64_t epoch = 0;  // frame number when the pool was last emptied
  };
  struct RingMarker {
    uint64_t submission;
    uint64_t head;
  };

  VkCommandBuffer Cmd();
  void EndRendering();
  bool BeginRendering();
  // Whether the bound targets are what the pipeline was made for (checked once per change).
  bool TargetsMatch(PipelineState* pso);
  bool PrepareDraw(bool indexed);
  void BindDescriptors(VkPipelineBindPoint point);
  void Barrier(Texture* texture, ResourceState from, ResourceState to);
  void Barrier(Buffer* buffer, ResourceState from, ResourceState to);
  void TransitionTexture(Texture* texture, ResourceState state, ResourceStateTransitionMode mode);
  void TransitionBuffer(Buffer* buffer, ResourceState state, ResourceStateTransitionMode mode);
  void UpdateTextureFromBuffer(Texture* texture, uint32_t mip, uint32_t slice, const Box& box,
                               const TextureSubResData& data);
  // Upload ring: size bytes aligned to alignment; null when the ring cannot hold them.
  void* RingAllocate(uint64_t size, uint64_t alignment, uint64_t* offset);
  void RetireRing();
  bool AllocateDescriptorSet(VkDescriptorSetLayout layout, VkDescriptorSet* set,
                             DescriptorPool** pool);
  void ResetBindings();

  std::shared_ptr<DeviceCore> core_;
  CommandQueue queue_;
  std::vector<CommandSlot> slots_;
  size_t current_slot_ = 0;
  bool recording_ = false;
  bool rendering_ = false;

  // Upload ring for dynamic buffers and updates.
  VkBuffer ring_buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory ring_memory_ = VK_NULL_HANDLE;
  uint8_t* ring_mapped_ = nullptr;
  uint64_t ring_size_ = 0;
  uint64_t ring_head_ = 0;  // monotonically growing; position = head % size
  uint64_t ring_tail_ = 0;
  std::vector<RingMarker> ring_markers_;

  std::deque<DescriptorPool> descriptor_pools_;  // a deque: sets remember their pool by address
  size_t current_pool_ = 0;

  // Bound state.
  std::shared_ptr<PipelineState> pipeline_;
  std::shared_ptr<ShaderResourceBinding> committed_;
  VkDescriptorSet committed_set_ = VK_NULL_HANDLE;
  std::vector<uint32_t> bound_offsets_;
  std::vector<uint32_t> offsets_scratch_;
  bool descriptors_bound_ = false;
  VkPipeline bound_pipeline_ = VK_NULL_HANDLE;
  std::array<std::shared_ptr<TextureView>, 8> render_targets_;
  uint32_t render_target_count_ = 0;
  std::shared_ptr<TextureView> depth_stencil_;
  std::array<Viewport, 16> viewports_{};
  uint32_t viewport_count_ = 0;
  std::array<Rect, 16> scissors_{};
  uint32_t scissor_count_ = 0;
  uint32_t stencil_ref_ = 0;
  float blend_factors_[4] = {0, 0, 0, 0};
  bool dynamic_state_dirty_ = true;
  const PipelineState* targets_checked_for_ = nullptr;
  std::array<std::shared_ptr<Buffer>, 16> vertex_buffers_;
  std::array<uint64_t, 16> vertex_offsets_{};
  uint32_t vertex_buffer_count_ = 0;
  bool vertex_buffers_dirty_ = true;
  std::shared_ptr<Buffer> index_buffer_;
  uint64_t index_offset_ = 0;
  VkIndexType bound_index_type_ = VK_INDEX_TYPE_MAX_ENUM;
  uint64_t bound_index_offset_ = ~0ull;

  // Submission.
  std::vector<VkSemaphore> wait_semaphores_;
  std::vector<VkPipelineStageFlags> wait_stages_;
  std::vector<VkSemaphore> signal_semaphores_;
  std::vector<std::pair<std::shared_ptr<Fence>, uint64_t>> pending_signals_;
  std::vector<std::shared_ptr<DeviceObject>> keep_alive_;  // objects this submission uses
  uint64_t frame_number_ = 0;
  uint64_t draw_count_ = 0;
  WorkCounts counts_;
};

}  // namespace gfx
