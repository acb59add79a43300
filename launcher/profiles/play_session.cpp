/*
 * Measures play time from a single mark on the running clock. Count moves the mark only after the
 * store accepts the time, so a failed write in Tick is tried again by the next one.
 */
#include "launcher/profiles/play_session.h"

#include "launcher/profiles/achievements.h"
#include "launcher/profiles/time_texts.h"
#include "platform/os/running_clock.h"
#include "profile_store/profile_store.h"

namespace launcher {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;

}  // namespace

PlayClocks SystemPlayClocks() { return {larkmoor::os::UnbiasedInterruptTime, WallClockSeconds}; }

PlaySession::PlaySession(PlayClocks clocks) : clocks_(std::move(clocks)) {}

void PlaySession::Start(bool store_newer, const std::filesystem::path& user_data_root) {
  profile_folder_.clear();
  if (store_newer) return;
  const auto profile = profile_store::ProfileForInstallation(user_data_root);
  if (!profile || profile->folder.empty()) return;
  profile_folder_ = profile->folder;
  mark_ = clocks_.running();
  counted_ = false;
}

std::uint64_t PlaySession::Elapsed() const {
  const std::uint64_t now = clocks_.running();
  return now > mark_ ? now - mark_ : 0;
}

void PlaySession::Count(std::uint64_t elapsed) {
  const std::uint64_t seconds = elapsed / kTicksPerSecond;
  const std::int64_t end = clocks_.wall();
  // The running clock gives the length and the wall clock only the end, so the start is computed
  // backwards.
  const std::int64_t start = end - static_cast<std::int64_t>(seconds);
  if (profile_store::AddPlayTime(profile_folder_, kTitleId, start, end, !counted_)) {
    counted_ = true;
    // Only whole seconds are consumed: after 61.7 s the mark advances by 61 and 0.7 s carries
    // over.
    mark_ += seconds * kTicksPerSecond;
  }
}

void PlaySession::Tick() {
  if (!open()) return;
  const std::uint64_t elapsed = Elapsed();
  if (elapsed >= 60 * kTicksPerSecond) Count(elapsed);
}

void PlaySession::End() {
  if (!open()) return;
  const std::uint64_t elapsed = Elapsed();
  // A run of 5 s is not counted, but 5 s left after a counted minute are.
  if ((elapsed >= 10 * kTicksPerSecond || counted_) && elapsed >= kTicksPerSecond) Count(elapsed);
  profile_folder_.clear();
}

}  // namespace launcher
