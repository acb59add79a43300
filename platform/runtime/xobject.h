#pragma once
// Kernel objects in place of the SDK runtime's rex::system::XObject family: reference-counted
// objects with guest handles in the kernel state's object table, host wait objects behind
// them, and the console's events (object type 2).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace larkmoor::os {
class HostEvent;
}  // namespace larkmoor::os

namespace rex::thread {

// The host object a guest wait blocks on.
class WaitHandle {
 public:
  virtual ~WaitHandle() = default;
  // The host object itself, for code that waits on several at once (this object here).
  virtual void* native_handle() = 0;
  // True when signalled within the timeout (none: forever). Gives up early, answering false,
  // once `abort` turns true.
  virtual bool Wait(std::optional<std::chrono::nanoseconds> timeout,
                    const std::atomic<bool>* abort = nullptr) = 0;
};

// A manual-reset or auto-reset event on the host's own event object.
class Event final : public WaitHandle {
 public:
  Event(bool manual_reset, bool initial_state);
  ~Event() override;
  // The Windows event HANDLE on Windows; the larkmoor::os::HostEvent elsewhere.
  void* native_handle() override;
  bool Wait(std::optional<std::chrono::nanoseconds> timeout,
            const std::atomic<bool>* abort = nullptr) override;
  void Set();
  void Reset();
  // Wakes the waiters present now and leaves the event reset.
  void Pulse();
  bool is_signalled() const;
  // The host event, for waits on several objects at once (larkmoor::os::WaitAny).
  larkmoor::os::HostEvent* host_event() const { return event_.get(); }

 private:
  std::unique_ptr<larkmoor::os::HostEvent> event_;
};

}  // namespace rex::thread

namespace rex::system {

class KernelState;

// Console status codes the layer answers.
inline constexpr uint32_t X_STATUS_SUCCESS = 0x00000000u;
inline constexpr uint32_t X_STATUS_TIMEOUT = 0x00000102u;
inline constexpr uint32_t X_STATUS_UNSUCCESSFUL = 0xC0000001u;
inline constexpr uint32_t X_STATUS_NOT_IMPLEMENTED = 0xC0000002u;
inline constexpr uint32_t X_STATUS_INVALID_HANDLE = 0xC0000008u;
inline constexpr uint32_t X_STATUS_INVALID_PARAMETER = 0xC000000Du;
inline constexpr uint32_t X_STATUS_NO_MEMORY = 0xC0000017u;
inline constexpr uint32_t X_STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024u;
inline constexpr uint32_t X_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u;
inline constexpr uint32_t X_STATUS_OBJECT_NAME_COLLISION = 0xC0000035u;
inline constexpr uint32_t X_STATUS_INVALID_IMAGE_FORMAT = 0xC000007Bu;
inline constexpr uint32_t X_STATUS_NOT_SUPPORTED = 0xC00000BBu;
inline constexpr uint32_t X_STATUS_FILE_CORRUPT_ERROR = 0xC0000102u;
inline constexpr uint32_t X_STATUS_THREAD_IS_TERMINATING = 0xC000004Bu;
inline constexpr uint32_t X_STATUS_ABANDONED_WAIT_0 = 0x00000080u;

// A status counts as a failure when either of its two top bits is set.
constexpr bool XFailed(uint32_t status) { return status >= 0x40000000u; }

enum class XObjectType : uint32_t {
  kUndefined = 0,
  kEvent = 2,
  kFile = 5,
  kThread = 6,
};

class XObject {
 public:
  XObject(KernelState* kernel_state, XObjectType type);
  virtual ~XObject();
  XObject(const XObject&) = delete;
  XObject& operator=(const XObject&) = delete;

  // Waits until the object is signalled (a thread: until it has ended). `timeout` is in the
  // console's 100 ns units, negative for a relative time as the guest passes it; null waits
  // forever. X_STATUS_SUCCESS, X_STATUS_TIMEOUT, or X_STATUS_ABANDONED_WAIT_0 when the title
  // is being terminated.
  virtual uint32_t Wait(uint32_t wait_reason, uint32_t processor_mode, bool alertable,
                        const int64_t* timeout);
  virtual const char* type_name() const { return "XObject"; }
  // The host wait object; null for objects nobody waits on.
  virtual thread::WaitHandle* GetWaitHandle() { return nullptr; }

  XObjectType type() const { return type_; }
  KernelState* kernel_state() const { return kernel_state_; }
  // The guest handle once the object is in the object table, else 0.
  uint32_t handle() const { return handle_.load(std::memory_order_acquire); }
  void set_handle(uint32_t handle) { handle_.store(handle, std::memory_order_release); }

  void Retain() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one deletes the object.
  void Release();
  uint32_t ref_count() const { return ref_count_.load(std::memory_order_relaxed); }

 private:
  KernelState* kernel_state_;
  XObjectType type_;
  std::atomic<uint32_t> ref_count_{1};
  std::atomic<uint32_t> handle_{0};
};

// An owning reference: adopts a reference (no Retain) and releases it when destroyed.
template <typename T>
class object_ref {
 public:
  object_ref() = default;
  explicit object_ref(T* adopted) : value_(adopted) {}
  object_ref(std::nullptr_t) {}
  object_ref(const object_ref& other) : value_(other.value_) {
    if (value_) value_->Retain();
  }
  object_ref(object_ref&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  template <typename U>
  object_ref(object_ref<U>&& other) noexcept : value_(other.release()) {}
  object_ref& operator=(object_ref other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~object_ref() { reset(); }

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }
  explicit operator bool() const { return value_ != nullptr; }
  void reset() {
    if (T* value = std::exchange(value_, nullptr)) value->Release();
  }
  // Gives the reference up without releasing it.
  T* release() { return std::exchange(value_, nullptr); }

 private:
  T* value_ = nullptr;
};

// Takes a new reference to an object the caller does not own.
template <typename T>
object_ref<T> retain_object(T* object) {
  if (object) object->Retain();
  return object_ref<T>(object);
}

class XEvent final : public XObject {
 public:
  // `manual_reset`: a notification event (stays set); otherwise a synchronisation event.
  XEvent(KernelState* kernel_state, bool manual_reset, bool initial_state);
  const char* type_name() const override { return "XEvent"; }
  thread::WaitHandle* GetWaitHandle() override { return &event_; }
  // The console's NtSetEvent/KeSetEvent answer: the previous state.
  int32_t Set();
  int32_t Reset();
  void Pulse();
  bool manual_reset() const { return manual_reset_; }

 private:
  bool manual_reset_;
  thread::Event event_;
};

namespace util {

// Guest handles of kernel objects. Each handle holds one reference.
class ObjectTable {
 public:
  ObjectTable() = default;
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Adds a handle for the object (taking a reference of its own); 0 when the table is full.
  uint32_t AddHandle(XObject* object);
  // Drops the handle and its reference. False when the handle is unknown.
  bool RemoveHandle(uint32_t handle);
  // The object with a new reference the caller must Release; null when unknown.
  // `already_locked` is true when the caller holds the table's lock itself.
  XObject* LookupObject(uint32_t handle, bool already_locked);
  template <typename T>
  object_ref<T> LookupObject(uint32_t handle, XObjectType type) {
    XObject* object = LookupObject(handle, false);
    if (object && object->type() != type) {
      object->Release();
      object = nullptr;
    }
    return object_ref<T>(static_cast<T*>(object));
  }
  // Every object in the table, each with a new reference.
  std::vector<object_ref<XObject>> GetAllObjects();
  // Drops every handle.
  void Reset();

  std::recursive_mutex& mutex() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
  std::unordered_map<uint32_t, XObject*> objects_;
  uint32_t next_handle_ = 0xF8000004u;
};

}  // namespace util

}  // namespace rex::system
