// The kernel export through which a title unlocks achievements: XamUserWriteAchievements
// checks the records the title passes, records the new unlocks in the unlock file the launcher
// and the profile store read (achievements/<TITLEID>.toml in the player profile's folder, or
// under the user data root when no profile is in use), and unlocks them in the achievement
// manager, which shows them to the player. Without an overlapped block the call answers when
// the file is written; with one it answers "pending" at once and the achievement manager's
// unlock writer completes the block, and sets its event, when the file is written.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/runtime/achievements.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/exports.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xobject.h"

namespace {

using namespace rex::system;

// Win32 errors the Xam user calls answer.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorFunctionFailed = 1627;

// Signed-in user slots of the console.
constexpr uint32_t kUserSlots = 4;
// XUSER_ACHIEVEMENT: user index, achievement id.
constexpr uint32_t kRecordSize = 8;
// XOVERLAPPED: result, length, context, event handle, completion routine, completion context,
// extended error.
constexpr uint32_t kOverlappedSize = 28;
constexpr uint32_t kOverlappedResult = 0;
constexpr uint32_t kOverlappedLength = 4;
constexpr uint32_t kOverlappedEvent = 12;
constexpr uint32_t kOverlappedExtendedError = 24;

// Whether `count` items of `size` bytes from `address` lie inside the guest address space.
bool InsideGuestMemory(uint32_t address, uint64_t count, uint32_t size) {
  return address != 0 && uint64_t{address} + count * size <= 0x100000000ull;
}

// Starts an overlapped call: the block reads "pending" and its event (held here, so that a
// handle closed meanwhile cannot take it away) is reset until the call completes.
object_ref<XEvent> BeginOverlapped(KernelState& kernel, uint32_t overlapped) {
  const rex::memory::Memory& memory = *kernel.memory();
  memory.Store<uint32_t>(overlapped + kOverlappedResult, kErrorIoPending);
  memory.Store<uint32_t>(overlapped + kOverlappedLength, 0);
  memory.Store<uint32_t>(overlapped + kOverlappedExtendedError, 0);
  const uint32_t handle = memory.Load<uint32_t>(overlapped + kOverlappedEvent);
  if (!handle) return nullptr;
  auto event = kernel.object_table()->LookupObject<XEvent>(handle, XObjectType::kEvent);
  if (event) {
    event->Reset();
  } else {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[achievements] The overlapped block's event {:08X} is no event", handle);
  }
  return event;
}

// Completes an overlapped call: the result in the block, then its event set.
void CompleteOverlapped(const rex::memory::Memory& memory, uint32_t overlapped,
                        const object_ref<XEvent>& event, uint32_t result) {
  memory.Store<uint32_t>(overlapped + kOverlappedResult, result);
  memory.Store<uint32_t>(overlapped + kOverlappedLength, 0);
  memory.Store<uint32_t>(overlapped + kOverlappedExtendedError, result);
  if (event) event->Set();
}

}  // namespace

// XamUserWriteAchievements(user_index, count, achievements, overlapped): `achievements` points
// at `count` XUSER_ACHIEVEMENT records {user index, achievement id}, big-endian. Answers
// ERROR_SUCCESS once the unlock file is written, or ERROR_IO_PENDING at once when an overlapped
// block is given, whose result (and event) follow when the file is written;
// ERROR_INVALID_PARAMETER (and nothing written) for a user index outside the four slots, no
// records, records or an overlapped block outside guest memory, or an id the title's list does
// not hold (0 included); ERROR_FUNCTION_FAILED when the unlock file cannot be written.
REX_EXPORT(XamUserWriteAchievements) {
  (void)base;
  KernelState* kernel = kernel_state();
  const rex::memory::Memory& memory = *kernel->memory();
  const uint32_t user_index = ctx.r3.u32;
  const uint32_t count = ctx.r4.u32;
  const uint32_t records = ctx.r5.u32;
  const uint32_t overlapped = ctx.r6.u32;
  if (user_index >= kUserSlots || count == 0 || !InsideGuestMemory(records, count, kRecordSize) ||
      (overlapped && !InsideGuestMemory(overlapped, 1, kOverlappedSize))) {
    rex::LogWarn(rex::CoreLogCategory(),
                 "[achievements] XamUserWriteAchievements refused: user {}, {} records at {:08X}, "
                 "overlapped {:08X}",
                 user_index, count, records, overlapped);
    ctx.r3.u64 = kErrorInvalidParameter;
    return;
  }
  AchievementManager& achievements = *kernel->achievement_manager();
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t record = records + i * kRecordSize;
    const uint32_t record_user = memory.Load<uint32_t>(record);
    const uint32_t id = memory.Load<uint32_t>(record + 4);
    if (record_user >= kUserSlots) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[achievements] XamUserWriteAchievements refused: record {} names user {}", i,
                   record_user);
      ctx.r3.u64 = kErrorInvalidParameter;
      return;
    }
    // Ids start at 1: an unlock file holds no achievement 0.
    if (id == 0 || !achievements.HasAchievement(id)) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[achievements] XamUserWriteAchievements refused: record {} names achievement "
                   "{}, which the title's list does not hold",
                   i, id);
      ctx.r3.u64 = kErrorInvalidParameter;
      return;
    }
    ids.push_back(id);
  }
  const uint64_t now = rex::chrono::Clock::QueryGuestSystemTime();
  if (!overlapped) {
    const bool written = achievements.RecordUnlocks(kernel->profile_data_root(), ids, now);
    ctx.r3.u64 = written ? kErrorSuccess : kErrorFunctionFailed;
    return;
  }
  // Guest memory outlives the kernel state, whose achievement manager finishes every queued
  // write before it goes.
  object_ref<XEvent> event = BeginOverlapped(*kernel, overlapped);
  achievements.QueueUnlocks(
      kernel->profile_data_root(), std::move(ids), now,
      [memory = kernel->memory(), overlapped, event = std::move(event)](bool written) {
        CompleteOverlapped(*memory, overlapped, event,
                           written ? kErrorSuccess : kErrorFunctionFailed);
      });
  ctx.r3.u64 = kErrorIoPending;
}
