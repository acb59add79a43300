// The kernel export through which a title unlocks achievements: XamUserWriteAchievements
// checks the records the title passes, records the new unlocks in the unlock file the launcher
// and the profile store read (achievements/<TITLEID>.toml in the player profile's folder, or
// under the user data root when no profile is in use), and unlocks them in the achievement
// manager, which shows them to the player. It completes at once, also when the title passes an
// overlapped block.

#include <cstdint>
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

// Completes an overlapped call: the result in the block, its event set.
void CompleteOverlapped(KernelState& kernel, uint32_t overlapped, uint32_t result) {
  const rex::memory::Memory& memory = *kernel.memory();
  memory.Store<uint32_t>(overlapped + kOverlappedResult, result);
  memory.Store<uint32_t>(overlapped + kOverlappedLength, 0);
  memory.Store<uint32_t>(overlapped + kOverlappedExtendedError, result);
  if (const uint32_t handle = memory.Load<uint32_t>(overlapped + kOverlappedEvent)) {
    if (auto event = kernel.object_table()->LookupObject<XEvent>(handle, XObjectType::kEvent)) {
      event->Set();
    } else {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[achievements] The overlapped block's event {:08X} is no event", handle);
    }
  }
}

}  // namespace

// XamUserWriteAchievements(user_index, count, achievements, overlapped): `achievements` points
// at `count` XUSER_ACHIEVEMENT records {user index, achievement id}, big-endian. Answers
// ERROR_SUCCESS, or ERROR_IO_PENDING with the result in the overlapped block when one is given;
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
  const bool written = achievements.RecordUnlocks(kernel->profile_data_root(), ids,
                                                  rex::chrono::Clock::QueryGuestSystemTime());
  const uint32_t result = written ? kErrorSuccess : kErrorFunctionFailed;
  if (overlapped) {
    CompleteOverlapped(*kernel, overlapped, result);
    ctx.r3.u64 = kErrorIoPending;
    return;
  }
  ctx.r3.u64 = result;
}
