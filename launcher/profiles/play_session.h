// Counting play time into the profile that the installation uses while the game runs: whole
// seconds of running time (time asleep never counts), written once a minute and at the game's
// exit, one session per run that reached the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace launcher {

struct PlayClocks {
  // Running time in 100-ns units that stops while the computer sleeps.
  std::function<std::uint64_t()> running;
  // Wall clock, seconds since 1970-01-01 UTC.
  std::function<std::int64_t()> wall;
};

// The unbiased interrupt time and the system clock.
PlayClocks SystemPlayClocks();

class PlaySession {
 public:
  explicit PlaySession(PlayClocks clocks = SystemPlayClocks());

  // Ends any session without counting it, then opens one for the profile this installation
  // uses (none for a newer store, or when the installation's saves are its own).
  void Start(bool store_newer, const std::filesystem::path& user_data_root);
  // Counts the running time once a full minute of it has gathered.
  void Tick();
  // Counts what is left (a run that never reached 10 s and never counted adds nothing) and
  // closes the session.
  void End();

  bool open() const { return !profile_folder_.empty(); }
  const std::filesystem::path& profile_folder() const { return profile_folder_; }
  bool counted() const { return counted_; }

 private:
  std::uint64_t Elapsed() const;
  void Count(std::uint64_t elapsed);

  PlayClocks clocks_;
  std::filesystem::path profile_folder_;  // empty: no session
  std::uint64_t mark_ = 0;                // running time from which nothing has been counted yet
  bool counted_ = false;                  // this session has written time to the store
};

}  // namespace launcher
