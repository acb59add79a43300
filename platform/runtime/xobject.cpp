/*
 * Implements guest waits, object lifetime and the handle table. XObject::Wait converts the guest
 * timeout and blocks on the object's WaitHandle, and Event::Wait cuts that wait into slices so a
 * terminating kernel can end it. Objects start with one reference, each table handle adds another,
 * and the last Release deletes the object. ObjectTable guards its map with a recursive mutex but
 * drops references after its own lock scope, since a destructor may run then.
 */
#include "platform/runtime/xobject.h"

#include <algorithm>
#include <system_error>

#include "platform/os/host_event.h"

#include "platform/runtime/kernel_state.h"
#include "platform/runtime/xthread.h"

namespace rex::thread {

// Throws when the host has no event to give, so the other methods can use event_ without a null
// check.
Event::Event(bool manual_reset, bool initial_state)
    : event_(larkmoor::os::HostEvent::Create(manual_reset, initial_state)) {
  if (!event_)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "host event");
}

// Defined here because the header only forward-declares HostEvent, and unique_ptr needs the full
// type to delete it.
Event::~Event() = default;

void* Event::native_handle() { return event_->native_handle(); }

bool Event::Wait(std::optional<std::chrono::nanoseconds> timeout, const std::atomic<bool>* abort) {
  if (!abort) return event_->Wait(timeout);
  // Waits in short slices, so that a termination is seen soon without every waiter having to
  // be known.
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(20);
  // The maximum time point stands for no deadline. With a deadline the last slice shrinks: a 45 ms
  // timeout waits 20, 20 and then about 5 ms.
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    // Tested before the event, so once termination is seen the wait fails without consuming an
    // auto-reset signal.
    if (abort->load(std::memory_order_acquire)) return false;
    const auto now = Clock::now();
    std::chrono::nanoseconds slice = kSlice;
    if (deadline != Clock::time_point::max()) {
      // A zero timeout must not return here: it goes on with a slice of 0 and polls the event
      // once.
      if (now >= deadline && timeout->count() > 0) return false;
      slice = std::min<std::chrono::nanoseconds>(kSlice, deadline - now);
      if (slice.count() < 0) slice = std::chrono::nanoseconds(0);
    }
    if (event_->Wait(slice)) return true;
    if (deadline != Clock::time_point::max() && Clock::now() >= deadline) return false;
  }
}

void Event::Set() { event_->Set(); }

void Event::Reset() { event_->Reset(); }

void Event::Pulse() { event_->Pulse(); }

bool Event::is_signalled() const { return event_->IsSet(); }

}  // namespace rex::thread

namespace rex::system {

XObject::XObject(KernelState* kernel_state, XObjectType type)
    : kernel_state_(kernel_state), type_(type) {}

XObject::~XObject() = default;

void XObject::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes other threads' earlier writes visible before the delete. Objects
  // must therefore come from `new`.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

uint32_t XObject::Wait(uint32_t wait_reason, uint32_t processor_mode, bool alertable,
                       const int64_t* timeout) {
  (void)wait_reason;
  (void)processor_mode;
  (void)alertable;
  thread::WaitHandle* handle = GetWaitHandle();
  if (!handle) return X_STATUS_OBJECT_TYPE_MISMATCH;
  std::optional<std::chrono::nanoseconds> host_timeout;
  if (timeout) {
    // Negative: relative, in 100 ns units. Positive: an absolute system time, taken here as
    // relative to now (the guest only passes small absolute times as polls).
    const int64_t units = *timeout < 0 ? -*timeout : 0;
    // A guest value of -10000 becomes 10000 * 100 = 1,000,000 ns, or 1 ms. Zero and positive
    // values become a single poll.
    host_timeout = std::chrono::nanoseconds(units * 100);
  }
  const std::atomic<bool>* abort = kernel_state_ ? &kernel_state_->terminating_flag() : nullptr;
  if (handle->Wait(host_timeout, abort)) return X_STATUS_SUCCESS;
  // The handle answers false both for a timeout and for an abort, so the flag is read again to
  // tell them apart.
  if (abort && abort->load(std::memory_order_acquire)) return X_STATUS_ABANDONED_WAIT_0;
  return X_STATUS_TIMEOUT;
}

XEvent::XEvent(KernelState* kernel_state, bool manual_reset, bool initial_state)
    : XObject(kernel_state, XObjectType::kEvent),
      manual_reset_(manual_reset),
      event_(manual_reset, initial_state) {}

int32_t XEvent::Set() {
  // Sampled before the change, because the guest is told the previous state: 1 if set, 0 if not.
  const bool previous = event_.is_signalled();
  event_.Set();
  return previous ? 1 : 0;
}

int32_t XEvent::Reset() {
  const bool previous = event_.is_signalled();
  event_.Reset();
  return previous ? 1 : 0;
}

void XEvent::Pulse() { event_.Pulse(); }

namespace util {

namespace {
constexpr uint32_t kCurrentThreadHandle = 0xFFFFFFFEu;
constexpr size_t kMaxHandles = 0x100000;
}  // namespace

ObjectTable::~ObjectTable() { Reset(); }

uint32_t ObjectTable::AddHandle(XObject* object) {
  if (!object) return 0;
  std::lock_guard lock(mutex_);
  if (objects_.size() >= kMaxHandles) return 0;
  uint32_t handle;
  // Handles go up in steps of 4 and wrap after 0xFFFFFFF0, so they never equal
  // kCurrentThreadHandle. Values still in use are skipped, and the range is far larger than
  // kMaxHandles, so a free one is always found.
  do {
    handle = next_handle_;
    next_handle_ = next_handle_ >= 0xFFFFFFF0u ? 0xF8000004u : next_handle_ + 4;
  } while (objects_.count(handle));
  object->Retain();
  objects_[handle] = object;
  // An object added twice keeps its first handle as its own, though both handles look it up.
  if (!object->handle()) object->set_handle(handle);
  return handle;
}

bool ObjectTable::RemoveHandle(uint32_t handle) {
  XObject* object = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return false;
    object = it->second;
    objects_.erase(it);
  }
  // Released after the lock scope: this may delete an XThread, whose destructor joins a host
  // thread that could itself be waiting for the table.
  object->Release();
  return true;
}

XObject* ObjectTable::LookupObject(uint32_t handle, bool already_locked) {
  if (handle == kCurrentThreadHandle) {
    XObject* current = XThread::GetCurrentThread();
    // Retained like a table entry, so the caller can Release either result in the same way. The
    // result is null on a thread that is not running an XThread.
    if (current) current->Retain();
    return current;
  }
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::defer_lock);
  if (!already_locked) lock.lock();
  auto it = objects_.find(handle);
  if (it == objects_.end()) return nullptr;
  // The reference is taken while the lock is held, otherwise another thread could remove the
  // handle and delete the object first.
  it->second->Retain();
  return it->second;
}

std::vector<object_ref<XObject>> ObjectTable::GetAllObjects() {
  std::lock_guard lock(mutex_);
  std::vector<object_ref<XObject>> all;
  all.reserve(objects_.size());
  for (auto& [handle, object] : objects_) all.push_back(retain_object(object));
  return all;
}

void ObjectTable::Reset() {
  std::unordered_map<uint32_t, XObject*> objects;
  {
    std::lock_guard lock(mutex_);
    // Emptying the table first lets the releases run outside the lock. next_handle_ is not
    // rewound, so old handle values do not come back at once.
    objects.swap(objects_);
  }
  for (auto& [handle, object] : objects) object->Release();
}

}  // namespace util
}  // namespace rex::system
