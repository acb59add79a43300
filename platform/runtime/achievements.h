#pragma once
// The title's achievements in place of the SDK runtime's rex::system::AchievementManager: the
// list a title carries, unlock notifications, the achievement list with its icons that the
// launcher reads (achievements/<TITLEID>.info.toml under the user data root) and the unlock file
// beside it or in the player profile's folder (achievements/<TITLEID>.toml).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rex::system {

struct Achievement {
  uint32_t id = 0;
  std::string label;  // in the list's default language
  std::string description;
  std::string unachieved_description;
  uint32_t gamerscore = 0;
  uint32_t flags = 0;
  std::filesystem::path icon;  // the icon file the title's data names; empty when none
  uint64_t unlock_time = 0;    // Windows file time; 0 while locked
};

struct AchievementEvent {
  uint32_t title_id = 0;
  uint32_t achievement_id = 0;
  std::string label;
  std::string description;
  uint32_t gamerscore = 0;
};

class AchievementManager {
 public:
  using Callback = std::function<void(const AchievementEvent&)>;
  // Told on the unlock writer whether a queued write recorded its unlocks.
  using WriteDone = std::function<void(bool written)>;
  // Replaces a file whole: the bytes go to `temporary`, which is then moved over `target`.
  using FileWriter =
      std::function<bool(const std::filesystem::path& temporary,
                         const std::filesystem::path& target, std::string_view bytes)>;

  AchievementManager();
  // Finishes every queued unlock write, then ends the writer.
  ~AchievementManager();
  AchievementManager(const AchievementManager&) = delete;
  AchievementManager& operator=(const AchievementManager&) = delete;

  // Reads the achievement data of a title: a TOML file with `default_language` and an
  // `achievements` array of tables (id, gamerscore, flags, label, description,
  // unachieved_description as tables of language code to text, and icon, a file name beside the
  // data file). False (and a log line) when it cannot be read; the list is then empty.
  bool LoadTitleData(uint32_t title_id, const std::filesystem::path& data_file);

  std::vector<Achievement> ListAchievements() const;
  uint32_t title_id() const;

  // Writes achievements/<TITLEID>.info.toml and the icons (achievements/<TITLEID>/<id>.png)
  // under the user data root; each file through a ".tmp" file and a rename. True when written
  // (false, and a log line, when there is no list or a write fails).
  bool WriteAchievementList(const std::filesystem::path& user_data_root) const;

  // Callbacks receive each first unlock, on the thread that recorded it (the unlock writer for
  // queued writes). Ids start at 1.
  uint64_t RegisterNotificationCallback(Callback callback);
  void UnregisterCallback(uint64_t id);
  // Unlocks one achievement; false when it is unknown or already unlocked.
  bool UnlockAchievement(uint32_t id, uint64_t unlock_time);
  // Whether the title's list holds the achievement.
  bool HasAchievement(uint32_t id) const;

  // Records unlocks in the title's unlock file under `data_root` (the player profile's folder,
  // or the user data root when there is none): the ids the file holds keep their times, the
  // others are added with `unlock_time` (a Windows file time), and the file is replaced whole
  // through a ".tmp" file, ids ascending. The achievements new to the file are then unlocked
  // here, which notifies the callbacks. False, and a log line, when the file there cannot be
  // read or does not parse (it is left as it is) or cannot be written. Done by the unlock
  // writer after the writes queued before it; the caller waits for it.
  bool RecordUnlocks(const std::filesystem::path& data_root, std::span<const uint32_t> ids,
                     uint64_t unlock_time);
  // The same record, queued for the unlock writer, which writes in the order of the calls and
  // then calls `done` with the answer. Returns at once.
  void QueueUnlocks(std::filesystem::path data_root, std::vector<uint32_t> ids,
                    uint64_t unlock_time, WriteDone done);
  // Waits until every queued unlock write has ended; false when some are still queued or being
  // written after `timeout`.
  bool WaitForUnlockWrites(std::chrono::milliseconds timeout);
  // What the unlock file is replaced through: larkmoor::os::ReplaceFileDurably unless set
  // (null restores it).
  void set_unlocks_file_writer(FileWriter writer);

 private:
  struct QueuedWrite {
    std::filesystem::path data_root;
    std::vector<uint32_t> ids;
    uint64_t unlock_time = 0;
    WriteDone done;
  };
  bool WriteUnlocks(const std::filesystem::path& data_root, std::span<const uint32_t> ids,
                    uint64_t unlock_time);
  void RunWriter();

  struct Entry {
    Achievement achievement;
    std::map<std::string, std::map<std::string, std::string>> texts;  // key -> language -> text
  };
  mutable std::mutex mutex_;
  // Held across the read and the replace of the unlock file, so that two unlocks at once do not
  // drop each other's ids.
  std::mutex unlocks_file_mutex_;
  uint32_t title_id_ = 0;
  std::string default_language_ = "en";
  std::vector<Entry> entries_;
  std::map<uint64_t, Callback> callbacks_;
  uint64_t next_callback_id_ = 1;
  FileWriter file_writer_;  // guarded by unlocks_file_mutex_

  // The unlock writer: one thread, started by the first queued write, that takes the writes
  // in order, so that a title's thread never waits for the disk.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<QueuedWrite> queue_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
  std::thread::id writer_id_;  // kept after the join, for the writer's own callbacks
};

// The unlock file of a title under a data root: achievements/<TITLEID>.toml.
std::filesystem::path UnlocksFilePath(const std::filesystem::path& data_root, uint32_t title_id);

}  // namespace rex::system
