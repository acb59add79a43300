// Device creation, the shared device state, fences, queries and format support.
#include "platform/gfx/device.h"

#include <SDL3/SDL_vulkan.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gfx/context.h"
#include "platform/gfx/core.h"

namespace gfx {

// ---- CompileThreads -----------------------------------------------------------------------

CompileThreads::CompileThreads(uint32_t count) {
  // With a count of zero no thread starts: posted tasks would stay queued, and Drain would block
  // as soon as one was posted.
  for (uint32_t i = 0; i < count; ++i) {
    // The lambda copies the shared_ptr to the queue instead of capturing this. The mutex and the
    // condition variables therefore outlive the CompileThreads object, which the task itself may
    // destroy.
    threads_.emplace_back([queue = queue_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(queue->mutex);
          // The predicate is checked under the mutex before sleeping, so a task posted or a stop
          // raised while this thread was busy is noticed without another wake-up.
          queue->wake.wait(lock, [&] { return queue->stop || !queue->tasks.empty(); });
          // An empty queue here means stop was raised. Since stop alone does not end the loop,
          // tasks queued before the destructor ran are still taken and executed: with three queued
          // and stop set, all three run before the threads leave.
          if (queue->tasks.empty()) return;
          task = std::move(queue->tasks.front());
          queue->tasks.pop_front();
          // The task is counted as running under the same lock that removes it from the queue.
          // Drain can then never see an empty queue and a zero count while a task is in a thread's
          // hands.
          queue->running++;
        }
        // Tasks run without the lock, so several can run at once and a task may Post another one.
        task();
        // This also has to happen before the lock is taken. Dropping the captures may release the
        // last reference to the device and run ~CompileThreads on this thread, which locks the
        // same non-recursive mutex.
        task = nullptr;  // what the task held goes before the device can be called idle
        std::lock_guard lock(queue->mutex);
        if (--queue->running == 0 && queue->tasks.empty()) queue->idle.notify_all();
      }
    });
  }
}

// Must not run while the calling thread holds the queue mutex. It blocks until the other threads
// have emptied the queue and finished their current tasks.
CompileThreads::~CompileThreads() {
  {
    // The flag changes under the mutex because a thread that had just found nothing to do, but was
    // not yet asleep, could otherwise miss the notify_all below and make join wait forever.
    std::lock_guard lock(queue_->mutex);
    queue_->stop = true;
  }
  queue_->wake.notify_all();
  for (std::thread& t : threads_) {
    // Destroyed from one of its own threads (its task let the device go): that thread ends
    // on its own once the task returns.
    if (t.get_id() == std::this_thread::get_id()) {
      // A thread that joined itself would deadlock or throw, and destroying a joinable std::thread
      // calls std::terminate, so detaching is what remains. The thread still owns a reference to
      // the queue.
      t.detach();
    } else {
      t.join();
    }
  }
}

void CompileThreads::Drain() {
  std::unique_lock lock(queue_->mutex);
  // Both conditions are needed: an empty queue may still have its last task running. A task must
  // not call Drain itself, because its own entry in running would keep the count above zero.
  queue_->idle.wait(lock, [&] { return queue_->tasks.empty() && queue_->running == 0; });
}

void CompileThreads::Post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  // One task needs one thread, so a single wake-up is enough. If every thread is busy, the first
  // to finish finds the task through the predicate in its wait.
  queue_->wake.notify_one();
}

// ---- DeviceCore ---------------------------------------------------------------------------

DeviceCore::~DeviceCore() {
  // This comes before any handle is destroyed, since queued tasks may still use the device. The
  // pointer is null when creation failed before the threads were started, and reset then does
  // nothing.
  compile_threads.reset();  // finishes the compilations still queued
  if (device) {
    vk.vkDeviceWaitIdle(device);
    {
      std::lock_guard lock(dummy_mutex);
      dummy_views.clear();
      dummy_textures.clear();
      dummy_buffer.reset();
    }
    // Runs every entry still queued, whatever its submission value. The entries made by Fence and
    // Query use a raw pointer to this object, so they must run before its members go.
    CollectGarbage(true);
    // The GPU is idle by now, so the library parts, pools and samplers can be destroyed directly
    // instead of through Defer.
    for (auto& [hash, part] : parts) vk.vkDestroyPipeline(device, part, nullptr);
    for (VkQueryPool pool : occlusion_pools.pools) vk.vkDestroyQueryPool(device, pool, nullptr);
    for (VkQueryPool pool : timestamp_pools.pools) vk.vkDestroyQueryPool(device, pool, nullptr);
    if (default_sampler) vk.vkDestroySampler(device, default_sampler, nullptr);
    if (default_point_sampler) vk.vkDestroySampler(device, default_point_sampler, nullptr);
    if (timeline) vk.vkDestroySemaphore(device, timeline, nullptr);
    vk.vkDestroyDevice(device, nullptr);
  }
  // The messenger outlives the device so that validation messages raised while the device is torn
  // down still arrive. It has to go before the instance it was made from, and before this object,
  // which it holds as its user pointer.
  if (messenger) vk.vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  if (instance) vk.vkDestroyInstance(instance, nullptr);
}

void DeviceCore::Message(DebugMessageSeverity severity, const std::string& text,
                         const char* function, const char* file, int line) const {
  // A callback replaces the log entirely. The text pointer is good for the duration of the call,
  // so a callback that keeps the message has to copy it.
  if (create_info.message_callback) {
    create_info.message_callback(severity, text.c_str(), function, file, line);
    return;
  }
  switch (severity) {
    case DEBUG_MESSAGE_SEVERITY_INFO:
      spdlog::info("[gfx] {}", text);
      break;
    case DEBUG_MESSAGE_SEVERITY_WARNING:
      spdlog::warn("[gfx] {}", text);
      break;
    // Errors take this branch, and so does any severity other than info and warning, so an
    // unfamiliar value is logged loudly rather than lost.
    default:
      spdlog::error("[gfx] {}", text);
      break;
  }
}

VkDeviceMemory DeviceCore::Allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted) {
  // Returns the first memory type that the resource allows and that has all the flags, or -1. With
  // memoryTypeBits 0b0110, type 0 is skipped whatever its flags, and type 2 is chosen if type 1
  // lacks one of them. Extra properties on a type do not rule it out.
  auto pick = [&](VkMemoryPropertyFlags flags) -> int {
    for (uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
      if ((req.memoryTypeBits & (1u << i)) &&
          (memory_properties.memoryTypes[i].propertyFlags & flags) == flags) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  int type = pick(wanted);
  // Device-local is a preference and the other flags are requirements. A request for device-local
  // alone retries with no flags and so accepts any allowed type, while a host-visible request
  // without a match fails, because its caller is going to map the memory.
  if (type < 0 && (wanted & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
    type = pick(wanted & ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  }
  if (type < 0) return VK_NULL_HANDLE;
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = req.size;
  info.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (vk.vkAllocateMemory(device, &info, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
  // Read from the chosen type and not from wanted: on a GPU with unified memory a device-local
  // request can land in a host-visible type, and its bytes then count in the host share too.
  const bool host_visible = (memory_properties.memoryTypes[type].propertyFlags &
                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
  // The lock covers the record and both totals together, so ReadMemoryStats sees figures that
  // agree with each other. The driver call above stays outside it.
  std::lock_guard lock(memory_mutex);
  live_memory[memory] = {req.size, host_visible};
  live_bytes += req.size;
  if (host_visible) live_host_bytes += req.size;
  return memory;
}

void DeviceCore::Free(VkDeviceMemory memory) {
  if (!memory) return;
  {
    // The record is removed before the handle is freed. Once it is freed, the driver may give the
    // same handle value to an Allocate on another thread, and erasing afterwards would drop that
    // new record.
    std::lock_guard lock(memory_mutex);
    auto it = live_memory.find(memory);
    // The size comes from the record made at allocation, so both totals lose exactly what Allocate
    // added. Memory that is not listed is still freed, without changing the totals.
    if (it != live_memory.end()) {
      live_bytes -= it->second.bytes;
      if (it->second.host_visible) live_host_bytes -= it->second.bytes;
      live_memory.erase(it);
    }
  }
  vk.vkFreeMemory(device, memory, nullptr);
}

void DeviceCore::ReadMemoryStats(uint64_t* bytes, uint64_t* count, uint64_t* host_bytes) const {
  std::lock_guard lock(memory_mutex);
  *bytes = live_bytes;
  *count = live_memory.size();
  *host_bytes = live_host_bytes;
}

bool DeviceCore::CreateBuffer(uint64_t size, VkBufferUsageFlags usage, bool host_visible,
                              VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Vulkan does not allow a buffer of size zero, so 0 to 3 bytes become 4 and a request for 100
  // stays 100.
  info.size = std::max<uint64_t>(size, 4);
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vk.vkCreateBuffer(device, &info, nullptr, buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vk.vkGetBufferMemoryRequirements(device, *buffer, &req);
  *memory = Allocate(
      req, host_visible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                        : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // The tests run in order and stop at the first failure, so a null allocation is not bound and an
  // unbound one is not mapped. The mapping stays in place after success; mapped is touched only
  // for a host-visible buffer and may be null otherwise.
  if (!*memory || vk.vkBindBufferMemory(device, *buffer, *memory, 0) != VK_SUCCESS ||
      (host_visible &&
       vk.vkMapMemory(device, *memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS)) {
    // Free ignores a null handle, so one cleanup path serves a failed allocation, bind or map.
    // Freeing memory that is mapped also unmaps it.
    Free(*memory);
    vk.vkDestroyBuffer(device, *buffer, nullptr);
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

uint64_t DeviceCore::CompletedSubmission() const {
  // Zero means that nothing has completed. It cannot be mistaken for a finished submission because
  // next_submission starts at 1.
  uint64_t value = 0;
  if (timeline) vk.vkGetSemaphoreCounterValue(device, timeline, &value);
  return value;
}

void DeviceCore::Defer(std::function<void()> destroy) {
  std::lock_guard lock(garbage_mutex);
  // The tag is the value the next submission signals, which also covers commands recorded now but
  // not yet submitted. With next_submission at 12, the entry becomes ready when the timeline
  // reaches 12, even if the last command using the handle went out with 11.
  garbage.emplace_back(next_submission.load(), std::move(destroy));
}

void DeviceCore::DeferUntil(uint64_t submission, std::function<void()> destroy) {
  std::lock_guard lock(garbage_mutex);
  // For a caller that knows the last submission using the handle. The value may be lower than that
  // of entries already queued, so the list is not sorted by submission.
  garbage.emplace_back(submission, std::move(destroy));
}

void DeviceCore::CollectGarbage(bool wait_all) {
  if (wait_all && device) vk.vkDeviceWaitIdle(device);
  // For example, when the timeline stands at 7 and next_submission is 8, everything submitted has
  // finished. If nothing is being recorded either, entries tagged 8 can go now instead of waiting
  // for a submission that may not come. While recording is set they stay, since the open commands
  // may use them.
  uint64_t completed = CompletedSubmission();
  // With nothing recorded, what waits for the next submission is already unused.
  if (!recording && completed + 1 == next_submission.load()) completed = next_submission.load();
  std::deque<std::pair<uint64_t, std::function<void()>>> ready;
  {
    std::lock_guard lock(garbage_mutex);
    // The whole list is scanned, without stopping at the first entry that is not ready, because
    // DeferUntil can put a low value behind a higher one.
    for (auto it = garbage.begin(); it != garbage.end();) {
      // After a device loss the timeline may not advance again, so entries no longer wait for
      // their value.
      if (wait_all || device_lost || it->first <= completed) {
        ready.push_back(std::move(*it));
        it = garbage.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The callbacks run after garbage_mutex is released. One that releases another object, whose
  // destructor calls Defer, would otherwise lock the mutex twice on the same thread. What such a
  // callback defers waits for the next collection.
  for (auto& [value, destroy] : ready) destroy();
}

void DeviceCore::NoteResult(VkResult result, const char* what) {
  // exchange returns the previous flag, so the loss is reported once even if several threads meet
  // it together. Results other than a device loss are ignored here and left to the caller.
  if (result == VK_ERROR_DEVICE_LOST && !device_lost.exchange(true)) {
    Error(std::string("the Vulkan device was lost (") + what + ")");
  }
}

VkResult DeviceCore::Submit(const VkSubmitInfo& submit, const char* what) {
  VkResult result;
  {
    // Vulkan requires that a queue is used by one thread at a time. The mutex is recursive, so a
    // thread that already holds it through LockCommandQueue can still submit.
    std::lock_guard lock(queue_mutex);
    // A simulated loss skips the driver, so the submission is not executed and the semaphores it
    // names are not signalled by it.
    result = simulate_loss ? VK_ERROR_DEVICE_LOST : vk.vkQueueSubmit(queue, 1, &submit, nullptr);
  }
  if (result != VK_SUCCESS) {
    NoteResult(result, what);
    // NoteResult has already dealt with a loss, and reports it just once. Any other failure is
    // reported on each call and does not mark the device as lost.
    if (result != VK_ERROR_DEVICE_LOST) {
      Error(std::string(what) + ": vkQueueSubmit failed (" + std::to_string(result) + ")");
    }
  }
  return result;
}

bool DeviceCore::AllocateQuerySlot(QueryType type, VkQueryPool* pool, uint32_t* slot) {
  std::lock_guard lock(query_mutex);
  // Every type other than occlusion shares the timestamp pools, so the caller has to reject
  // unsupported types first, as CreateQuery does.
  QueryPoolSet& set = type == QUERY_TYPE_OCCLUSION ? occlusion_pools : timestamp_pools;
  // Pools are added on demand and kept until ~DeviceCore. With a pool_size of 64 and two slots per
  // query, the new pool holds 128 Vulkan queries and gives 64 free entries with first slots 0, 2,
  // 4 up to 126.
  if (set.free.empty()) {
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType =
        type == QUERY_TYPE_OCCLUSION ? VK_QUERY_TYPE_OCCLUSION : VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = set.pool_size * set.slots_per_query;
    VkQueryPool created = VK_NULL_HANDLE;
    if (vk.vkCreateQueryPool(device, &info, nullptr, &created) != VK_SUCCESS) return false;
    set.pools.push_back(created);
    // Filled from the highest slot down because entries are taken from the back, so a new pool
    // hands out slot 0 first. The test before the decrement keeps the unsigned counter from
    // wrapping at zero.
    for (uint32_t i = set.pool_size; i-- > 0;) {
      set.free.emplace_back(created, i * set.slots_per_query);
    }
  }
  *pool = set.free.back().first;
  *slot = set.free.back().second;
  set.free.pop_back();
  return true;
}

void DeviceCore::FreeQuerySlot(QueryType type, VkQueryPool pool, uint32_t slot) {
  std::lock_guard lock(query_mutex);
  QueryPoolSet& set = type == QUERY_TYPE_OCCLUSION ? occlusion_pools : timestamp_pools;
  // The pool and slot must be the pair that AllocateQuerySlot returned for the same type, given
  // back once and after the GPU has stopped using it; nothing here checks that. The entry goes to
  // the back and is the next one handed out.
  set.free.emplace_back(pool, slot);
}

VkSampler DeviceCore::DefaultSampler(bool point) {
  // Creation on first use is guarded by dummy_mutex, so two threads cannot both make the sampler.
  // The mutex is not recursive: code that already holds it must not call this.
  std::lock_guard lock(dummy_mutex);
  VkSampler& sampler = point ? default_point_sampler : default_sampler;
  if (!sampler) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = point ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
    info.mipmapMode = point ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // The zero-initialized maxLod would hold sampling at the top mip level; this value lifts the
    // limit so that all levels of the view can be reached.
    info.maxLod = VK_LOD_CLAMP_NONE;
    vk.vkCreateSampler(device, &info, nullptr, &sampler);
  }
  return sampler;
}

// ---- Fence --------------------------------------------------------------------------------

Fence::Fence(std::shared_ptr<DeviceCore> core, std::string name, VkSemaphore semaphore)
    : DeviceObject(ObjectKind::kFence, std::move(core), std::move(name)), semaphore_(semaphore) {}

// Commands recorded or submitted earlier may still signal or wait on the semaphore, so it is
// destroyed through Defer. The lambda copies what it needs because the Fence is gone by then. It
// takes a raw core pointer, since a shared one inside the core's own list would keep the core
// alive.
Fence::~Fence() {
  DeviceCore* core = core_.get();
  VkSemaphore semaphore = semaphore_;
  core_->Defer(
      [core, semaphore] { core->vk.vkDestroySemaphore(core->device, semaphore, nullptr); });
}

uint64_t Fence::GetCompletedValue() const {
  uint64_t value = 0;
  core_->vk.vkGetSemaphoreCounterValue(core_->device, semaphore_, &value);
  return value;
}

void Fence::Signal(uint64_t value) {
  // A timeline semaphore may only move forward, and Vulkan forbids signalling a value that is not
  // greater than the current one. At a completed value of 5, Signal(5) and Signal(3) do nothing.
  if (value <= GetCompletedValue()) return;
  VkSemaphoreSignalInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  info.semaphore = semaphore_;
  info.value = value;
  core_->vk.vkSignalSemaphore(core_->device, &info);
  uint64_t seen = highest_enqueued_.load();
  // Raises the maximum without ever lowering it. A failed exchange reloads seen: if this thread
  // brings 5 after reading 3 and another has just stored 7, the retry sees 7 and stops. Wait
  // relies on this number to recognize values that nobody will signal.
  while (seen < value && !highest_enqueued_.compare_exchange_weak(seen, value)) {
  }
}

bool Fence::Wait(uint64_t value) {
  // Checked first, so a value already reached still counts as success after the device is lost.
  if (GetCompletedValue() >= value) return true;
  if (core_->device_lost) return false;
  // With a highest enqueued value of 4, Wait(5) reports an error and returns false instead of
  // blocking in the wait below, which has no timeout.
  if (value > highest_enqueued_.load()) {
    // Nothing submitted can ever reach the value: waiting would never return.
    core_->Error("fence \"" + name_ + "\" waited for " + std::to_string(value) +
                 ", which no signal enqueued so far reaches");
    return false;
  }
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &semaphore_;
  info.pValues = &value;
  const VkResult result = core_->vk.vkWaitSemaphores(core_->device, &info, UINT64_MAX);
  // The device can also be lost during the wait. Recording it here makes later waits return early,
  // and lets CollectGarbage release entries that would have waited on the timeline.
  core_->NoteResult(result, "fence wait");
  return result == VK_SUCCESS;
}

// ---- Query --------------------------------------------------------------------------------

Query::Query(std::shared_ptr<DeviceCore> core, std::string name, QueryType type, VkQueryPool pool,
             uint32_t first_slot)
    : DeviceObject(ObjectKind::kQuery, std::move(core), std::move(name)),
      type_(type),
      pool_(pool),
      slot_(first_slot) {}

// The slot returns to the free list only once the GPU is past the commands recorded so far. If it
// were reused at once, an older command could still write into the new query's results. As in
// ~Fence, the lambda holds copies and a raw core pointer.
Query::~Query() {
  DeviceCore* core = core_.get();
  const QueryType type = type_;
  VkQueryPool pool = pool_;
  const uint32_t slot = slot_;
  core_->Defer([core, type, pool, slot] { core->FreeQuerySlot(type, pool, slot); });
}

// GetData answers only in the ended state, so after this call it returns false until the query has
// been ended again.
void Query::Invalidate() { state_ = State::kInactive; }

// Does not wait: false means no result yet, and the caller may ask again later. Null data makes it
// a readiness check. Data that is null or too small is left untouched while the call still returns
// true, and auto_invalidate still applies, so a caller that wants to read the result afterwards
// should pass false for it.
bool Query::GetData(void* data, uint32_t size, bool auto_invalidate) {
  if (state_ != State::kEnded) return false;
  // A query ended in submission 9 is not read while the timeline stands at 8. Before that point
  // the slot may still hold the values of an earlier use.
  if (core_->CompletedSubmission() < end_submission_) return false;  // not finished: no wait
  uint64_t values[2] = {};
  // A duration occupies two neighbouring slots, with the start at slot_ and the end at slot_ + 1.
  // Occlusion uses one, and values[1] then stays zero.
  const uint32_t count = type_ == QUERY_TYPE_DURATION ? 2 : 1;
  const VkResult result =
      core_->vk.vkGetQueryPoolResults(core_->device, pool_, slot_, count, sizeof(values), values,
                                      sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
  if (result != VK_SUCCESS) return false;
  if (type_ == QUERY_TYPE_OCCLUSION) {
    if (data && size >= sizeof(QueryDataOcclusion)) {
      auto* out = static_cast<QueryDataOcclusion*>(data);
      out->type = QUERY_TYPE_OCCLUSION;
      out->num_samples = values[0];
    }
  } else if (type_ == QUERY_TYPE_DURATION) {
    if (data && size >= sizeof(QueryDataDuration)) {
      auto* out = static_cast<QueryDataDuration*>(data);
      out->type = QUERY_TYPE_DURATION;
      // The values are unsigned, so an end below the start would wrap to an enormous duration; it
      // is reported as zero instead.
      out->duration = values[1] >= values[0] ? values[1] - values[0] : 0;
      const double period = core_->properties.limits.timestampPeriod;
      // timestampPeriod is in nanoseconds per tick, and this turns it into ticks per second,
      // rounded to the nearest. A period of 10 gives 100,000,000, so a duration of 2,000,000 ticks
      // is 0.02 seconds. A period of zero gives frequency 0, which the reader must not divide by.
      out->frequency = period > 0 ? static_cast<uint64_t>(1e9 / period + 0.5) : 0;
    }
  }
  if (auto_invalidate) state_ = State::kInactive;
  return true;
}

// ---- Device creation ----------------------------------------------------------------------

namespace {

// The driver calls this on whichever thread made the Vulkan call, possibly several at once, which
// is why the counter is atomic and a message callback has to cope with other threads.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void* user) {
  auto* core = static_cast<DeviceCore*>(user);
  // The severity bits grow with importance, so a plain comparison orders them. Verbose and info
  // messages are neither counted nor passed on.
  if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
  core->validation_messages++;
  core->Message(severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT
                    ? DEBUG_MESSAGE_SEVERITY_ERROR
                    : DEBUG_MESSAGE_SEVERITY_WARNING,
                std::string("validation: ") + (data && data->pMessage ? data->pMessage : ""),
                "vkDebugUtilsMessenger");
  // VK_FALSE lets the Vulkan call that raised the message go ahead; VK_TRUE is reserved for
  // testing layers and would abort it.
  return VK_FALSE;
}

bool Has(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(), [&](const VkExtensionProperties& e) {
    return std::strcmp(e.extensionName, name) == 0;
  });
}

// Compares the text, since the same name can come from SDL, the caller and a Vulkan header macro
// at different addresses. The list keeps the pointer and not a copy, so the string must live until
// the instance or device has been created.
void AddUnique(std::vector<const char*>* list, const char* name) {
  for (const char* n : *list) {
    if (std::strcmp(n, name) == 0) return;
  }
  list->push_back(name);
}

bool ChainHas(const void* chain, VkStructureType type) {
  // Every structure that can be chained begins with sType and pNext, so the base type is enough to
  // walk structures of unknown kinds. A null chain returns false.
  for (auto* s = static_cast<const VkBaseInStructure*>(chain); s; s = s->pNext) {
    if (s->sType == type) return true;
  }
  return false;
}

// Decides one feature: required and missing fails creation; optional follows the device.
bool Decide(DeviceFeatureState wanted, bool available, const char* name, DeviceCore* core,
            bool* enable) {
  *enable = false;
  // A disabled feature is settled before support is looked at, so it cannot fail creation. If the
  // device lacks the feature, ENABLED returns false with an error, while an optional one returns
  // true and leaves *enable false; callers must therefore read *enable to learn what they got.
  if (wanted == DEVICE_FEATURE_STATE_DISABLED) return true;
  if (!available) {
    if (wanted == DEVICE_FEATURE_STATE_ENABLED) {
      core->Error(std::string("required device feature ") + name + " is not supported");
      return false;
    }
    return true;
  }
  *enable = true;
  return true;
}

}  // namespace

// Works from the loader to the instance, adapter, features, device, timeline, threads and context,
// each step using the one before. On any early return both outputs are null, and the local core
// reference drops, so ~DeviceCore releases whatever had been made up to then.
bool CreateDeviceAndContext(const EngineCreateInfo& create, std::shared_ptr<RenderDevice>* out,
                            std::shared_ptr<DeviceContext>* out_context) {
  out->reset();
  out_context->reset();
  auto core = std::make_shared<DeviceCore>();
  // Stored before anything can fail, because Message looks here for the caller's callback.
  core->create_info = create;
  auto& vk = core->vk;
  std::string load_error;
  if (!core->library.Open(&load_error)) {
    core->Error(std::string("cannot load the Vulkan loader ") + vk::Library::Name() + ": " +
                load_error);
    return false;
  }
  if (!vk.LoadGlobal(core->library.get_instance_proc())) {
    core->Error("the Vulkan loader has no vkCreateInstance");
    return false;
  }

  // Instance.
  uint32_t count = 0;
  // Vulkan lists are read twice, first for the count and then for the contents. The variable count
  // is reused for every such list below, so it describes just the one read last.
  vk.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> instance_exts(count);
  vk.vkEnumerateInstanceExtensionProperties(nullptr, &count, instance_exts.data());
  std::vector<const char*> extensions;
  for (const std::string& name : create.instance_extensions) {
    // An extension the caller asks for but the loader lacks is dropped with a warning, and
    // creation goes on. Callers that depend on one have to check for it themselves.
    if (Has(instance_exts, name.c_str())) {
      AddUnique(&extensions, name.c_str());
    } else {
      core->Warning("instance extension " + name + " is not available");
    }
  }
  if (create.enable_surface) {
    Uint32 sdl_count = 0;
    const char* const* sdl_exts = SDL_Vulkan_GetInstanceExtensions(&sdl_count);
    if (!sdl_exts && SDL_Vulkan_LoadLibrary(nullptr)) {
      // No Vulkan window yet: SDL loads its Vulkan support on demand.
      sdl_exts = SDL_Vulkan_GetInstanceExtensions(&sdl_count);
    }
    if (!sdl_exts) {
      core->Error(std::string("SDL reports no Vulkan surface extensions: ") + SDL_GetError());
      return false;
    }
    for (Uint32 i = 0; i < sdl_count; ++i) AddUnique(&extensions, sdl_exts[i]);
    core->surface_enabled = true;
  }
  core->info.validate_spirv = create.validate_spirv;
  const char* env = std::getenv("LARKMOOR_VK_VALIDATION");
  // The environment variable can switch validation on but not off, and only the exact text 1
  // counts.
  const bool want_validation = create.enable_validation || (env && std::strcmp(env, "1") == 0);
  std::vector<const char*> layers;
  if (want_validation) {
    vk.vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> available(count);
    vk.vkEnumerateInstanceLayerProperties(&count, available.data());
    const bool have =
        std::any_of(available.begin(), available.end(), [](const VkLayerProperties& l) {
          return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
        });
    // The layer and the debug extension are needed together: without the extension its messages
    // could not reach OnValidationMessage. If either is absent the device is still created, and
    // info.validation stays unset to show what really happened.
    if (have && Has(instance_exts, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      layers.push_back("VK_LAYER_KHRONOS_validation");
      AddUnique(&extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
      core->info.validation = true;
    } else {
      core->Warning("the Vulkan validation layer was asked for but is not installed");
    }
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Larkmoor";
  app.pEngineName = "larkmoor gfx";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.pApplicationInfo = &app;
  instance_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  instance_info.ppEnabledExtensionNames = extensions.data();
  instance_info.enabledLayerCount = static_cast<uint32_t>(layers.size());
  instance_info.ppEnabledLayerNames = layers.data();
  VkResult result = vk.vkCreateInstance(&instance_info, nullptr, &core->instance);
  if (result != VK_SUCCESS) {
    core->Error("vkCreateInstance failed (" + std::to_string(result) + ")");
    return false;
  }
  vk.LoadInstance(core->instance);
  // The function pointer exists only after LoadInstance, so messages raised while the instance
  // itself is created do not come through this messenger.
  if (core->info.validation && vk.vkCreateDebugUtilsMessengerEXT) {
    VkDebugUtilsMessengerCreateInfoEXT messenger{
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = OnValidationMessage;
    // A raw pointer, valid because ~DeviceCore destroys the messenger before the object goes away.
    messenger.pUserData = core.get();
    vk.vkCreateDebugUtilsMessengerEXT(core->instance, &messenger, nullptr, &core->messenger);
  }

  // Adapter: the asked index, else the first discrete GPU, else the first device.
  vk.vkEnumeratePhysicalDevices(core->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vk.vkEnumeratePhysicalDevices(core->instance, &count, devices.data());
  if (devices.empty()) {
    core->Error("no Vulkan device");
    return false;
  }
  VkPhysicalDevice chosen = VK_NULL_HANDLE;
  // A negative index asks for automatic choice. An explicit index is honoured even if a better GPU
  // exists, and one past the end is an error rather than a fallback.
  if (create.adapter_index >= 0) {
    if (static_cast<size_t>(create.adapter_index) >= devices.size()) {
      core->Error("adapter index " + std::to_string(create.adapter_index) + " out of range");
      return false;
    }
    chosen = devices[create.adapter_index];
  } else {
    // Both passes skip devices below Vulkan 1.3. Given an integrated 1.3 GPU, a discrete 1.2 and a
    // discrete 1.3, this pass picks the third; without that third one, the next pass picks the
    // integrated GPU.
    for (VkPhysicalDevice d : devices) {
      VkPhysicalDeviceProperties p;
      vk.vkGetPhysicalDeviceProperties(d, &p);
      if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU &&
          p.apiVersion >= VK_API_VERSION_1_3) {
        chosen = d;
        break;
      }
    }
    if (!chosen) {
      for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties p;
        vk.vkGetPhysicalDeviceProperties(d, &p);
        if (p.apiVersion >= VK_API_VERSION_1_3) {
          chosen = d;
          break;
        }
      }
    }
  }
  if (!chosen) {
    core->Error("no Vulkan 1.3 device");
    return false;
  }
  core->physical_device = chosen;
  vk.vkGetPhysicalDeviceProperties(chosen, &core->properties);
  vk.vkGetPhysicalDeviceMemoryProperties(chosen, &core->memory_properties);
  const VkPhysicalDeviceProperties& props = core->properties;
  core->api_version = props.apiVersion;
  // The automatic choice has filtered on the version already, so this catches an older device
  // picked by explicit index.
  if (props.apiVersion < VK_API_VERSION_1_3) {
    core->Error(std::string("the device ") + props.deviceName + " has no Vulkan 1.3");
    return false;
  }
  GraphicsAdapterInfo& adapter = core->adapter;
  adapter.description = props.deviceName;
  adapter.vendor_id = props.vendorID;
  adapter.device_id = props.deviceID;
  adapter.driver_version = props.driverVersion;
  adapter.api_version = props.apiVersion;
  std::memcpy(adapter.pipeline_cache_uuid, props.pipelineCacheUUID, 16);
  adapter.discrete = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  adapter.max_texture_2d_dimension = props.limits.maxImageDimension2D;
  adapter.max_texture_3d_dimension = props.limits.maxImageDimension3D;
  adapter.max_texture_cube_dimension = props.limits.maxImageDimensionCube;
  adapter.max_texture_array_slices = props.limits.maxImageArrayLayers;
  adapter.max_viewport_width = props.limits.maxViewportDimensions[0];
  adapter.max_viewport_height = props.limits.maxViewportDimensions[1];
  adapter.min_uniform_offset_alignment = props.limits.minUniformBufferOffsetAlignment;
  adapter.min_storage_offset_alignment = props.limits.minStorageBufferOffsetAlignment;
  adapter.max_storage_buffer_range = props.limits.maxStorageBufferRange;

  vk.vkEnumerateDeviceExtensionProperties(chosen, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> device_exts(count);
  vk.vkEnumerateDeviceExtensionProperties(chosen, nullptr, &count, device_exts.data());

  // What the device offers.
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gpl_available{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
  VkPhysicalDeviceVulkan13Features v13_available{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features v12_available{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 available{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // The driver fills every structure in this chain with what it supports, in a single call.
  available.pNext = &v12_available;
  v12_available.pNext = &v13_available;
  const bool gpl_exts = Has(device_exts, VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME) &&
                        Has(device_exts, VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME);
  // The structure belongs to an extension, so it is chained only when the device lists that
  // extension. Otherwise it keeps its zeros, and the feature reads as unavailable further down.
  if (gpl_exts) v13_available.pNext = &gpl_available;
  vk.vkGetPhysicalDeviceFeatures2(chosen, &available);
  VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT gpl_props{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT};
  VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  if (gpl_exts) props2.pNext = &gpl_props;
  vk.vkGetPhysicalDeviceProperties2(chosen, &props2);
  const VkPhysicalDeviceFeatures& base = available.features;

  // What is enabled.
  VkPhysicalDeviceFeatures2 enabled{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  // A second, zeroed set of structures: a feature stays off unless it is copied or decided below,
  // so new code that needs one has to add it here.
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gpl{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
  enabled.pNext = &v12;
  v12.pNext = &v13;
  // The caller's chain hangs at the end and must stay alive until vkCreateDevice. It must not
  // contain the 1.2 or 1.3 feature structures, as Vulkan forbids the same type twice in a chain.
  // The cast is there because pNext is not const; the caller's structures are not written to here.
  v13.pNext = const_cast<void*>(create.device_extension_features);
  if (!v12_available.timelineSemaphore || !v13_available.dynamicRendering) {
    core->Error("the device lacks timeline semaphores or dynamic rendering, which the layer needs");
    return false;
  }
  v12.timelineSemaphore = VK_TRUE;
  // The layer draws with dynamic rendering in every case; the feature reports the request.
  v13.dynamicRendering = VK_TRUE;
  v13.pipelineCreationCacheControl = v13_available.pipelineCreationCacheControl;
  core->cache_control = v13_available.pipelineCreationCacheControl;
  v13.maintenance4 = v13_available.maintenance4;
  v12.samplerMirrorClampToEdge = v12_available.samplerMirrorClampToEdge;
  // Translated guest shaders place vectors at any 4-byte offset of their constant blocks.
  v12.scalarBlockLayout = v12_available.scalarBlockLayout;
  core->scalar_block_layout = v12_available.scalarBlockLayout;
  // These features cannot be requested by the caller: they follow the device, so a feature that is
  // missing stays off without failing creation.
  enabled.features.samplerAnisotropy = base.samplerAnisotropy;
  enabled.features.multiViewport = base.multiViewport;
  // Without the anisotropy feature the device limit is not usable, so 1, meaning no anisotropy, is
  // what callers see.
  adapter.max_anisotropy = base.samplerAnisotropy ? props.limits.maxSamplerAnisotropy : 1.0f;
  enabled.features.imageCubeArray = base.imageCubeArray;
  enabled.features.fragmentStoresAndAtomics = base.fragmentStoresAndAtomics;
  enabled.features.vertexPipelineStoresAndAtomics = base.vertexPipelineStoresAndAtomics;
  enabled.features.shaderImageGatherExtended = base.shaderImageGatherExtended;
  enabled.features.shaderStorageImageWriteWithoutFormat = base.shaderStorageImageWriteWithoutFormat;
  enabled.features.shaderStorageImageReadWithoutFormat = base.shaderStorageImageReadWithoutFormat;
  enabled.features.sampleRateShading = base.sampleRateShading;
  enabled.features.shaderClipDistance = base.shaderClipDistance;

  const DeviceFeatures& want = create.features;
  DeviceFeatures& got = core->info.features;
  bool on = false;
  auto state = [](bool b) {
    return b ? DEVICE_FEATURE_STATE_ENABLED : DEVICE_FEATURE_STATE_DISABLED;
  };
  // The results are gathered with &=, which does not short-circuit, and tested once further down.
  // If wireframe fill and BC compression are both required and both missing, the log names both
  // before creation fails.
  bool ok = true;
  ok &= Decide(want.independent_blend, base.independentBlend, "independent blend", core.get(), &on);
  enabled.features.independentBlend = on;
  got.independent_blend = state(on);
  ok &= Decide(want.wireframe_fill, base.fillModeNonSolid, "wireframe fill", core.get(), &on);
  enabled.features.fillModeNonSolid = on;
  got.wireframe_fill = state(on);
  ok &= Decide(want.occlusion_queries, true, "occlusion queries", core.get(), &on);
  // Occlusion queries work without the precise feature, but then Vulkan guarantees only zero or
  // non-zero instead of an exact sample count. The flag is kept in the core so that this can be
  // told apart later.
  enabled.features.occlusionQueryPrecise = on && base.occlusionQueryPrecise;
  core->occlusion_precise = enabled.features.occlusionQueryPrecise;
  got.occlusion_queries = state(on);
  // This limit promises timestamps on all graphics and compute queues, which is why it can be
  // tested before a queue family has been chosen.
  ok &= Decide(want.duration_queries, props.limits.timestampComputeAndGraphics != 0,
               "duration queries", core.get(), &on);
  got.duration_queries = state(on);
  ok &= Decide(want.depth_bias_clamp, base.depthBiasClamp, "depth bias clamp", core.get(), &on);
  enabled.features.depthBiasClamp = on;
  got.depth_bias_clamp = state(on);
  ok &= Decide(want.depth_clamp, base.depthClamp, "depth clamp", core.get(), &on);
  enabled.features.depthClamp = on;
  got.depth_clamp = state(on);
  ok &= Decide(want.texture_compression_bc, base.textureCompressionBC, "BC texture compression",
               core.get(), &on);
  enabled.features.textureCompressionBC = on;
  got.texture_compression_bc = state(on);
  // Fences are built on timeline semaphores, which were already found to be present above, so
  // support is a plain true.
  ok &= Decide(want.native_fence, true, "native fences", core.get(), &on);
  got.native_fence = state(on);
  ok &= Decide(want.async_shader_compilation, true, "asynchronous shader compilation", core.get(),
               &on);
  got.async_shader_compilation = state(on);
  ok &= Decide(want.shader_float16, v12_available.shaderFloat16, "16-bit float in shaders",
               core.get(), &on);
  v12.shaderFloat16 = on;
  got.shader_float16 = state(on);
  const VulkanFeatures& want_vk = create.vulkan_features;
  ok &= Decide(want_vk.dynamic_rendering, true, "dynamic rendering", core.get(), &on);
  core->info.dynamic_rendering = on;
  // Passing false as the support makes a required request fail with an error, while an optional
  // one quietly stays off.
  ok &= Decide(want_vk.host_image_copy, false, "host image copy", core.get(), &on);
  core->info.host_image_copy = false;

  std::vector<const char*> dev_exts;
  if (create.enable_surface) {
    // Unlike the extensions in the caller's list, this one is mandatory once a surface is wanted,
    // so its absence ends creation.
    if (!Has(device_exts, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
      core->Error("the device has no VK_KHR_swapchain");
      return false;
    }
    dev_exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  }
  for (const std::string& name : create.device_extensions) {
    if (Has(device_exts, name.c_str())) {
      AddUnique(&dev_exts, name.c_str());
    } else {
      core->Warning("device extension " + name + " is not available");
    }
  }
  // Pipeline libraries: asked for as a feature, or by the caller's own extension list and
  // chained features.
  const bool caller_gpl =
      ChainHas(create.device_extension_features,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT);
  bool gpl_on = false;
  ok &= Decide(want_vk.graphics_pipeline_library, gpl_exts && gpl_available.graphicsPipelineLibrary,
               "graphics pipeline libraries", core.get(), &gpl_on);
  // A caller that chains the feature structure itself gets libraries even if the feature setting
  // is disabled, as long as the extensions are there.
  gpl_on = gpl_on || (caller_gpl && gpl_exts);
  if (gpl_on) {
    AddUnique(&dev_exts, VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME);
    AddUnique(&dev_exts, VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME);
    // When the caller has chained the structure, a second one of the same type would be invalid.
    // Otherwise ours is put in front of the caller's chain, which stays attached through
    // gpl.pNext.
    if (!caller_gpl) {
      gpl.graphicsPipelineLibrary = VK_TRUE;
      gpl.pNext = v13.pNext;
      v13.pNext = &gpl;
    }
    core->info.graphics_pipeline_library = true;
    core->info.graphics_pipeline_library_fast_linking =
        gpl_props.graphicsPipelineLibraryFastLinking;
  }
  // The single exit for every required feature found missing since ok was declared, taken before a
  // device exists.
  if (!ok) return false;

  // One queue that draws and computes (and presents, checked by the swap chain).
  vk.vkGetPhysicalDeviceQueueFamilyProperties(chosen, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vk.vkGetPhysicalDeviceQueueFamilyProperties(chosen, &count, families.data());
  bool found_family = false;
  for (uint32_t i = 0; i < count; ++i) {
    // Comparing the masked flags with the whole mask demands both bits in one family; testing for
    // non-zero would accept a compute-only family.
    if ((families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
      core->queue_family = i;
      found_family = true;
      break;
    }
  }
  if (!found_family) {
    core->Error("the device has no graphics and compute queue");
    return false;
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = core->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The features travel in the pNext chain through VkPhysicalDeviceFeatures2, in which case
  // pEnabledFeatures must stay null.
  device_info.pNext = &enabled;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = static_cast<uint32_t>(dev_exts.size());
  device_info.ppEnabledExtensionNames = dev_exts.data();
  result = vk.vkCreateDevice(chosen, &device_info, nullptr, &core->device);
  if (result != VK_SUCCESS) {
    core->Error("vkCreateDevice failed (" + std::to_string(result) + ")");
    return false;
  }
  std::string missing;
  if (!vk.LoadDevice(core->device, create.enable_surface, &missing)) {
    core->Error("the Vulkan device has no " + missing);
    return false;
  }
  vk.vkGetDeviceQueue(core->device, core->queue_family, 0, &core->queue);

  // The initial value is left at zero, one below the starting next_submission, so the first
  // submission can signal 1.
  VkSemaphoreTypeCreateInfo timeline_type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  timeline_type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  semaphore_info.pNext = &timeline_type;
  if (vk.vkCreateSemaphore(core->device, &semaphore_info, nullptr, &core->timeline) != VK_SUCCESS) {
    core->Error("cannot create the submission timeline");
    return false;
  }
  // A setting of zero is raised to one, as Vulkan does not allow a pool without queries.
  core->occlusion_pools.pool_size = std::max(1u, create.occlusion_query_pool_size);
  core->timestamp_pools.pool_size = std::max(1u, create.duration_query_pool_size);
  // A start and an end for each duration, matching the two values that GetData reads. It has to be
  // set before the first query is allocated.
  core->timestamp_pools.slots_per_query = 2;
  const uint32_t threads =
      create.async_shader_compilation_threads ? create.async_shader_compilation_threads : 4;
  // The threads start after the device and the timeline exist. RenderDevice's destructor calls
  // Drain on this pointer without a check, so it must be set before a RenderDevice is made.
  core->compile_threads = std::make_unique<CompileThreads>(threads);

  auto context = std::make_shared<DeviceContext>(core);
  if (!context->Init()) return false;
  // A weak reference: the caller owns the context through out_context, and the device state does
  // not prolong its life.
  core->immediate_context = context;
  *out = std::make_shared<RenderDevice>(core);
  *out_context = std::move(context);
  core->Info(std::string("Vulkan device on ") + props.deviceName +
             (core->info.validation ? " (validation on)" : ""));
  return true;
}

// ---- RenderDevice -------------------------------------------------------------------------

RenderDevice::RenderDevice(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
RenderDevice::~RenderDevice() {
  // Compilations still running hold pipelines, and through them the device: they finish
  // first, so that the device is never destroyed on a compile thread.
  core_->compile_threads->Drain();
  // The stand-ins for unset resources are device objects that hold the shared state.
  std::lock_guard lock(core_->dummy_mutex);
  // The core holds these objects and they hold the core, so unless the cycle is broken here its
  // count would not reach zero and ~DeviceCore would not run. The lock is taken after Drain,
  // because a task that needs dummy_mutex, as DefaultSampler does, could not finish otherwise.
  core_->dummy_views.clear();
  core_->dummy_textures.clear();
  core_->dummy_buffer.reset();
}

// The reference points into the shared state, so it must not be kept beyond the life of the
// device.
const GraphicsAdapterInfo& RenderDevice::GetAdapterInfo() const { return core_->adapter; }
const RenderDeviceInfo& RenderDevice::GetDeviceInfo() const { return core_->info; }
VkInstance RenderDevice::GetVkInstance() const { return core_->instance; }
VkPhysicalDevice RenderDevice::GetVkPhysicalDevice() const { return core_->physical_device; }
VkDevice RenderDevice::GetVkDevice() const { return core_->device; }
uint32_t RenderDevice::GetVkApiVersion() const { return core_->api_version; }
PFN_vkGetInstanceProcAddr RenderDevice::GetVkGetInstanceProcAddr() const {
  return core_->vk.vkGetInstanceProcAddr;
}
bool RenderDevice::IsDeviceLost() const { return core_->device_lost; }
// Takes effect at the next Submit, which fails as if the device were gone and sets device_lost.
// Until then IsDeviceLost still returns false.
void RenderDevice::SimulateDeviceLossForTesting() { core_->simulate_loss = true; }
uint32_t RenderDevice::GetValidationMessageCount() const { return core_->validation_messages; }

void RenderDevice::ReleaseStaleResources(bool force_release) {
  // With force_release the call blocks until the device is idle and then destroys everything
  // queued; without it, only what the GPU has already passed is destroyed.
  core_->CollectGarbage(force_release);
}

void RenderDevice::IdleGPU() {
  // Commands still being recorded are submitted first, or the wait would not cover them. The
  // context may already be gone, and then just the wait remains.
  if (auto context = core_->immediate_context.lock()) context->Flush();
  // Held through the wait because Vulkan wants exclusive use of the queue, so submissions from
  // other threads block until it is idle.
  std::lock_guard lock(core_->queue_mutex);
  core_->vk.vkQueueWaitIdle(core_->queue);
}

MemoryStats RenderDevice::GetMemoryStats() const {
  MemoryStats stats;
  core_->ReadMemoryStats(&stats.bytes, &stats.allocations, &stats.host_visible_bytes);
  return stats;
}

PipelineLibraryCounts RenderDevice::GetPipelineLibraryCounts() const {
  // The values are matched by position, so their order must follow the fields of the result type.
  // Each counter is read on its own, so the set is not one consistent snapshot while threads are
  // compiling.
  return {core_->parts_made, core_->parts_reused, core_->pipelines_linked,
          core_->pipelines_replaced, core_->pipelines_made_whole};
}

PipelineCompileCounts RenderDevice::GetPipelineCompileCounts() const {
  return {core_->compiled, core_->from_cache, core_->compile_failed, core_->spirv_validated};
}

void RenderDevice::SetFormatUnsupportedForTesting(TextureFormat format) {
  std::lock_guard lock(core_->unsupported_mutex);
  // Affects later format queries only; resources that already exist are not touched. Adding a
  // format twice does no harm, since the lookup just asks whether it is present.
  core_->unsupported_for_testing.push_back(format);
}

TextureFormatInfoExt RenderDevice::GetTextureFormatInfoExt(TextureFormat format) const {
  TextureFormatInfoExt out;
  out.format = format;
  {
    std::lock_guard lock(core_->unsupported_mutex);
    const auto& list = core_->unsupported_for_testing;
    // Returns with the format filled in and the other fields at their defaults, just as a format
    // without a Vulkan equivalent does below.
    if (std::find(list.begin(), list.end(), format) != list.end()) return out;
  }
  const VkFormatInfo vkf = ToVkFormat(format);
  if (vkf.format == VK_FORMAT_UNDEFINED) return out;
  VkFormatProperties fp{};
  core_->vk.vkGetPhysicalDeviceFormatProperties(core_->physical_device, vkf.format, &fp);
  // Linear tiling and buffer features are not considered, so the answer holds for optimally tiled
  // images.
  const VkFormatFeatureFlags f = fp.optimalTilingFeatures;
  uint32_t bind = 0;
  if (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) bind |= BIND_SHADER_RESOURCE;
  if (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) bind |= BIND_RENDER_TARGET;
  if (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) bind |= BIND_DEPTH_STENCIL;
  if (f & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) bind |= BIND_UNORDERED_ACCESS;
  out.bind_flags = static_cast<BindFlags>(bind);
  // Supported means at least one of the four bindings works, not all of them. A format that can be
  // sampled but not rendered to passes, so callers must still check bind_flags for the use they
  // have in mind.
  out.supported = bind != 0;
  out.filterable = (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
  VkImageFormatProperties ifp{};
  if (out.supported &&
      core_->vk.vkGetPhysicalDeviceImageFormatProperties(
          core_->physical_device, vkf.format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
          (bind & BIND_SHADER_RESOURCE) ? VK_IMAGE_USAGE_SAMPLED_BIT
                                        : VK_IMAGE_USAGE_TRANSFER_DST_BIT,
          0, &ifp) == VK_SUCCESS) {
    out.sample_counts = ifp.sampleCounts;
  }
  return out;
}

std::shared_ptr<Fence> RenderDevice::CreateFence(const FenceDesc& desc) {
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  // The initial value stays zero, so a new fence reports 0 as completed and Wait(0) succeeds at
  // once.
  info.pNext = &type;
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (core_->vk.vkCreateSemaphore(core_->device, &info, nullptr, &semaphore) != VK_SUCCESS) {
    core_->Error("cannot create the fence \"" + desc.name + "\"");
    return nullptr;
  }
  return std::make_shared<Fence>(core_, desc.name, semaphore);
}

std::shared_ptr<Query> RenderDevice::CreateQuery(const QueryDesc& desc) {
  if (desc.type == QUERY_TYPE_OCCLUSION &&
      core_->info.features.occlusion_queries != DEVICE_FEATURE_STATE_ENABLED) {
    core_->Error("query \"" + desc.name + "\": occlusion queries are not enabled");
    return nullptr;
  }
  if (desc.type == QUERY_TYPE_DURATION &&
      core_->info.features.duration_queries != DEVICE_FEATURE_STATE_ENABLED) {
    core_->Error("query \"" + desc.name + "\": duration queries are not enabled");
    return nullptr;
  }
  // Any type that got past the two checks above is refused here, before AllocateQuerySlot would
  // file it under the timestamp pools.
  if (desc.type != QUERY_TYPE_OCCLUSION && desc.type != QUERY_TYPE_DURATION) {
    core_->Error("query \"" + desc.name + "\": unsupported query type");
    return nullptr;
  }
  VkQueryPool pool;
  uint32_t slot;
  if (!core_->AllocateQuerySlot(desc.type, &pool, &slot)) {
    core_->Error("query \"" + desc.name + "\": no query pool");
    return nullptr;
  }
  // The Query takes over the slot and hands it back from its destructor through Defer. It also
  // holds a reference to the core, so the pool outlives it.
  return std::make_shared<Query>(core_, desc.name, desc.type, pool, slot);
}

}  // namespace gfx
