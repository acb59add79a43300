#include "platform/runtime/achievements.h"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <cmath>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>

#include "platform/os/atomic_file.h"
#include "platform/os/file_io.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/thread_name.h"

namespace rex::system {
namespace {

constexpr const char* kTextKeys[] = {"label", "description", "unachieved_description"};

std::string PickText(const std::map<std::string, std::string>& texts, const std::string& language) {
  for (const std::string& code : {language, std::string("en")}) {
    if (auto it = texts.find(code); it != texts.end()) return it->second;
  }
  return texts.empty() ? std::string() : texts.begin()->second;
}

// Writes the bytes through "<target>.tmp" and the durable replace the profile store uses: the
// launcher's cache run and a game start may write the list at once, and each reader must see
// one writer's whole file.
bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return larkmoor::os::ReplaceFileDurably(temporary, target, bytes);
}

// A TOML number as the launcher's readers take it: an integer as is, a float only when it is
// finite, whole and inside int64 (a larger one would overflow the conversion), a boolean as 0
// or 1; anything else gives 0.
int64_t NumberOf(const toml::node_view<const toml::node>& node) {
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* floating = node.as_floating_point()) {
    const double value = floating->get();
    // 2^63 is the first double outside int64.
    if (!std::isfinite(value) || value != std::trunc(value) || value >= 9223372036854775808.0 ||
        value < -9223372036854775808.0) {
      return 0;
    }
    return static_cast<int64_t>(value);
  }
  if (const auto* boolean = node.as_boolean()) return boolean->get() ? 1 : 0;
  return 0;
}

bool ReadFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return !in.bad();
}

// An icon must lie inside the data file's folder; anything climbing out is refused.
std::filesystem::path IconInside(const std::filesystem::path& folder, std::string_view name) {
  const std::filesystem::path joined = (folder / std::filesystem::path(name)).lexically_normal();
  const std::filesystem::path relative = joined.lexically_relative(folder.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return {};
  return joined;
}

// The unlock file's first lines, as every writer of these files starts them.
constexpr std::string_view kUnlocksHeader =
    "# Achievement unlock state - managed by ZoDIzov runtime\n\n";
// An unlock file holds a few lines per achievement; one this large is not one.
constexpr size_t kUnlocksFileLimit = 4u << 20;

// The id a key of the `unlocked` table names, read as strtoul reads a 32-bit unsigned number in
// base 10 (leading space, a sign, digits, saturating), as the profile store reads the same
// files; 0 names none.
uint32_t UnlockKeyId(std::string_view key) {
  size_t i = 0;
  while (i < key.size() && (key[i] == ' ' || (key[i] >= '\t' && key[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
  uint64_t value = 0;
  for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(key[i] - '0');
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  const auto id = static_cast<uint32_t>(value);
  return negative ? 0u - id : id;
}

// Reads the unlock file into `unlocks` (id to file time): a missing file holds none. False
// (and `why` set) when something is there that cannot be read or does not parse.
bool ReadUnlocks(const std::filesystem::path& path, std::map<uint32_t, int64_t>& unlocks,
                 std::string& why) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (error || status.type() != std::filesystem::file_type::regular) {
    why = error ? error.message() : "it is not a file";
    return false;
  }
  // Shared for writing and deleting, so that another writer's replace never fails for it.
  std::string text;
  if (!larkmoor::os::ReadSharedFile(path, kUnlocksFileLimit, text)) {
    why = "it cannot be read";
    return false;
  }
  if (text.size() >= kUnlocksFileLimit) {
    why = "it is too large";
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text, rex::path_to_utf8(path));
  } catch (const toml::parse_error& parse) {
    why = fmt::format("line {}: {}", parse.source().begin.line, parse.description());
    return false;
  }
  const toml::table* unlocked = root["unlocked"].as_table();
  if (!unlocked) return true;
  // Keys in ascending order of their text; of two keys naming one id the later wins.
  std::map<std::string_view, const toml::node*> entries;
  for (const auto& [key, node] : *unlocked) entries.emplace(key.str(), &node);
  for (const auto& [key, node] : entries) {
    const uint32_t id = UnlockKeyId(key);
    if (id == 0) continue;
    const toml::table* entry = node->as_table();
    unlocks[id] = entry ? NumberOf((*entry)["filetime"]) : 0;
  }
  return true;
}

std::string UnlocksText(const std::map<uint32_t, int64_t>& unlocks) {
  std::string text(kUnlocksHeader);
  for (const auto& [id, time] : unlocks) {
    text += fmt::format("[unlocked.{}]\nfiletime = {}\n\n", id, time);
  }
  return text;
}

}  // namespace

std::filesystem::path UnlocksFilePath(const std::filesystem::path& data_root, uint32_t title_id) {
  return data_root / "achievements" / fmt::format("{:08X}.toml", title_id);
}

AchievementManager::AchievementManager() : file_writer_(larkmoor::os::ReplaceFileDurably) {}

AchievementManager::~AchievementManager() {
  std::thread writer;
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
    writer = std::move(writer_);
  }
  queue_changed_.notify_all();
  if (writer.joinable()) writer.join();
}

bool AchievementManager::LoadTitleData(uint32_t title_id, const std::filesystem::path& data_file) {
  toml::table root;
  try {
    root = toml::parse_file(data_file.string());
  } catch (const toml::parse_error& error) {
    LogError(CoreLogCategory(), "[achievements] {} line {}: {}", data_file.string(),
             error.source().begin.line, error.description());
    return false;
  } catch (const std::exception& error) {
    LogError(CoreLogCategory(), "[achievements] {} cannot be read: {}", data_file.string(),
             error.what());
    return false;
  }
  std::vector<Entry> entries;
  const std::string language = root["default_language"].value_or(std::string("en"));
  if (const toml::array* list = root["achievements"].as_array()) {
    for (const toml::node& node : *list) {
      const toml::table* item = node.as_table();
      if (!item) continue;
      Entry entry;
      Achievement& a = entry.achievement;
      a.id = static_cast<uint32_t>(NumberOf((*item)["id"]));
      a.gamerscore = static_cast<uint32_t>(NumberOf((*item)["gamerscore"]));
      a.flags = static_cast<uint32_t>(NumberOf((*item)["flags"]));
      for (const char* key : kTextKeys) {
        if (const toml::table* texts = (*item)[key].as_table()) {
          for (const auto& [code, text] : *texts) {
            if (auto value = text.value<std::string>()) {
              entry.texts[key][std::string(code.str())] = *value;
            }
          }
        }
      }
      a.label = PickText(entry.texts["label"], language);
      a.description = PickText(entry.texts["description"], language);
      a.unachieved_description = PickText(entry.texts["unachieved_description"], language);
      if (auto icon = (*item)["icon"].value<std::string>()) {
        a.icon = IconInside(data_file.parent_path(), *icon);
        if (a.icon.empty()) {
          LogWarn(CoreLogCategory(), "[achievements] Icon {} of achievement {} lies outside {}",
                  *icon, a.id, data_file.parent_path().string());
        }
      }
      entries.push_back(std::move(entry));
    }
  }
  std::lock_guard lock(mutex_);
  title_id_ = title_id;
  default_language_ = language;
  entries_ = std::move(entries);
  LogInfo(CoreLogCategory(), "[achievements] {} achievements for title {:08X}", entries_.size(),
          title_id);
  return true;
}

std::vector<Achievement> AchievementManager::ListAchievements() const {
  std::lock_guard lock(mutex_);
  std::vector<Achievement> list;
  list.reserve(entries_.size());
  for (const Entry& entry : entries_) list.push_back(entry.achievement);
  return list;
}

uint32_t AchievementManager::title_id() const {
  std::lock_guard lock(mutex_);
  return title_id_;
}

bool AchievementManager::WriteAchievementList(const std::filesystem::path& user_data_root) const {
  std::lock_guard lock(mutex_);
  if (entries_.empty() || user_data_root.empty()) return false;
  const std::string title = fmt::format("{:08X}", title_id_);
  const std::filesystem::path folder = user_data_root / "achievements";
  std::error_code error;
  std::filesystem::create_directories(folder / title, error);
  if (error) {
    LogError(CoreLogCategory(), "[achievements] write {}: {}", (folder / title).string(),
             error.message());
    return false;
  }
  toml::array list;
  for (const Entry& entry : entries_) {
    const Achievement& a = entry.achievement;
    toml::table item;
    item.insert("id", int64_t{a.id});
    item.insert("gamerscore", int64_t{a.gamerscore});
    item.insert("flags", int64_t{a.flags});
    for (const char* key : kTextKeys) {
      toml::table texts;
      if (auto it = entry.texts.find(key); it != entry.texts.end()) {
        for (const auto& [code, text] : it->second) texts.insert(code, text);
      }
      item.insert(key, std::move(texts));
    }
    if (!a.icon.empty()) {
      std::string bytes;
      const std::string icon_name = fmt::format("{}.png", a.id);
      if (!ReadFile(a.icon, bytes)) {
        LogWarn(CoreLogCategory(), "[achievements] Icon {} cannot be read", a.icon.string());
      } else if (!WriteFileAtomic(folder / title / icon_name, bytes)) {
        LogError(CoreLogCategory(), "[achievements] write {} failed",
                 (folder / title / icon_name).string());
        return false;
      } else {
        item.insert("icon", title + "/" + icon_name);
      }
    }
    list.push_back(std::move(item));
  }
  toml::table root;
  root.insert("default_language", default_language_);
  root.insert("achievements", std::move(list));
  std::ostringstream text;
  text << root << "\n";
  const std::filesystem::path list_file = folder / (title + ".info.toml");
  if (!WriteFileAtomic(list_file, text.str())) {
    LogError(CoreLogCategory(), "[achievements] write {} failed", list_file.string());
    return false;
  }
  return true;
}

uint64_t AchievementManager::RegisterNotificationCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_callback_id_++;
  callbacks_[id] = std::move(callback);
  return id;
}

void AchievementManager::UnregisterCallback(uint64_t id) {
  std::lock_guard lock(mutex_);
  callbacks_.erase(id);
}

bool AchievementManager::UnlockAchievement(uint32_t id, uint64_t unlock_time) {
  AchievementEvent event;
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(mutex_);
    Entry* found = nullptr;
    for (Entry& entry : entries_) {
      if (entry.achievement.id == id) found = &entry;
    }
    if (!found || found->achievement.unlock_time) return false;
    found->achievement.unlock_time = unlock_time ? unlock_time : 1;
    event = AchievementEvent{title_id_, id, found->achievement.label,
                             found->achievement.description, found->achievement.gamerscore};
    for (const auto& [key, callback] : callbacks_) callbacks.push_back(callback);
  }
  // Called outside the lock, so that a callback may list or unregister.
  for (const Callback& callback : callbacks) callback(event);
  return true;
}

bool AchievementManager::HasAchievement(uint32_t id) const {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.achievement.id == id) return true;
  }
  return false;
}

bool AchievementManager::WriteUnlocks(const std::filesystem::path& data_root,
                                      std::span<const uint32_t> ids, uint64_t unlock_time) {
  if (data_root.empty()) {
    LogError(CoreLogCategory(), "[achievements] No data folder to record unlocks in");
    return false;
  }
  const std::filesystem::path path = UnlocksFilePath(data_root, title_id());
  std::vector<uint32_t> added;
  {
    std::lock_guard file_lock(unlocks_file_mutex_);
    std::map<uint32_t, int64_t> unlocks;
    std::string why;
    if (!ReadUnlocks(path, unlocks, why)) {
      // Left as it is: writing over it would lose what it holds.
      LogError(CoreLogCategory(), "[achievements] {} is kept as it is and no unlock added: {}",
               rex::path_to_utf8(path), why);
      return false;
    }
    for (const uint32_t id : ids) {
      if (unlocks.try_emplace(id, static_cast<int64_t>(unlock_time)).second) added.push_back(id);
    }
    if (added.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const std::string text = UnlocksText(unlocks);
    if (error || !file_writer_(temporary, path, text)) {
      LogError(CoreLogCategory(), "[achievements] write {} failed{}", rex::path_to_utf8(path),
               error ? ": " + error.message() : std::string());
      return false;
    }
  }
  for (const uint32_t id : added) {
    LogInfo(CoreLogCategory(), "[achievements] Achievement {} of title {:08X} unlocked", id,
            title_id());
    UnlockAchievement(id, unlock_time);
  }
  return true;
}

bool AchievementManager::RecordUnlocks(const std::filesystem::path& data_root,
                                       std::span<const uint32_t> ids, uint64_t unlock_time) {
  {
    std::lock_guard lock(queue_mutex_);
    // A callback that records unlocks itself runs on the writer, which cannot wait for itself.
    if (writer_id_ == std::this_thread::get_id()) {
      return WriteUnlocks(data_root, ids, unlock_time);
    }
  }
  std::promise<bool> answer;
  std::future<bool> written = answer.get_future();
  QueueUnlocks(data_root, std::vector<uint32_t>(ids.begin(), ids.end()), unlock_time,
               [&answer](bool ok) { answer.set_value(ok); });
  return written.get();
}

void AchievementManager::QueueUnlocks(std::filesystem::path data_root, std::vector<uint32_t> ids,
                                      uint64_t unlock_time, WriteDone done) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!stopping_ && !writer_.joinable()) {
      try {
        writer_ = std::thread([this] { RunWriter(); });
        writer_id_ = writer_.get_id();
      } catch (const std::system_error& error) {
        LogWarn(CoreLogCategory(), "[achievements] No unlock writer ({}); writing at once",
                error.what());
      }
    }
    if (!stopping_ && writer_.joinable()) {
      queue_.push_back(
          QueuedWrite{std::move(data_root), std::move(ids), unlock_time, std::move(done)});
      queue_changed_.notify_all();
      return;
    }
  }
  // Without a writer (it could not be started, or the manager is going away) the unlocks are
  // written on the calling thread.
  const bool written = WriteUnlocks(data_root, ids, unlock_time);
  if (done) done(written);
}

void AchievementManager::RunWriter() {
  rex::thread::set_current_thread_name("Achievement writer");
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping ends the writer only once the queue is empty: nothing queued is dropped.
    if (queue_.empty()) return;
    QueuedWrite write = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    const bool written = WriteUnlocks(write.data_root, write.ids, write.unlock_time);
    if (write.done) write.done(written);
    // What the completion held is let go before the write counts as ended.
    write = QueuedWrite{};
    lock.lock();
    writing_ = false;
    queue_changed_.notify_all();
  }
}

bool AchievementManager::WaitForUnlockWrites(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_mutex_);
  if (writer_id_ == std::this_thread::get_id()) {
    return queue_.empty();  // the writer's own callback: the write in hand is still going
  }
  return queue_changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !writing_; });
}

void AchievementManager::set_unlocks_file_writer(FileWriter writer) {
  std::lock_guard lock(unlocks_file_mutex_);
  file_writer_ = writer ? std::move(writer) : FileWriter(larkmoor::os::ReplaceFileDurably);
}

}  // namespace rex::system
