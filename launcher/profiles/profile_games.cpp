/*
 * Builds the list of games behind the profile pages and derives play statistics, gamerscores and
 * totals from it. ReadProfileGames does the disk work and image decoding on the task that Load
 * starts and makes no textures; Poll later turns the decoded icons into textures and swaps the
 * result in. The task hands its result over through the future pending_ alone, so games_,
 * gamerscores_ and stats_ need no lock as long as one thread calls the methods. Dates become whole
 * day numbers since 1970, which makes streaks and weeks plain integer arithmetic.
 */
#include "launcher/profiles/profile_games.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <set>
#include <system_error>

#include "launcher/app/run_log.h"
#include "launcher/profiles/time_texts.h"
#include "platform/os/file_links.h"
#include "platform/os/local_time.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

// A profile that owns only its folder, for the store's per-profile paths.
profile_store::Profile WithFolder(const profile_store::Profile& profile) {
  profile_store::Profile copy;
  copy.id = profile.id;
  copy.folder = profile.folder;
  return copy;
}

ProfileGame ReadGame(profile_store::Game entry, const profile_store::Store& store,
                     const profile_store::Profile* profile, int language_id) {
  ProfileGame record;
  record.is_this_game = entry.title_id == kTitleId;
  // Without a profile the unlock path is empty and the play time keeps its default; the game is
  // still listed.
  const fs::path unlock_file =
      profile ? profile_store::UnlocksPath(*profile, entry.title_id) : fs::path();
  record.achievements =
      ReadAchievements(profile_store::GameAchievementsFolder(store, entry.title_id), entry.title_id,
                       unlock_file, language_id);
  if (profile) {
    record.play =
        profile_store::ReadPlayTime(profile_store::PlayTimePath(profile->folder, entry.title_id));
  }
  if (!entry.icon_file.empty()) record.icon_image = DecodeImageFile(entry.icon_file);
  record.launcher_found = LauncherFound(entry.launcher);
  // The entry is moved last, because the lines above still read its title id, icon and launcher.
  record.game = std::move(entry);
  return record;
}

}  // namespace

bool LauncherFound(const fs::path& launcher) {
  if (launcher.empty()) return false;
  larkmoor::os::FileNode node;
  if (!larkmoor::os::InspectFileNode(launcher, node)) return false;
  return !node.is_link && !node.is_directory;
}

ProfileGamesRead ReadProfileGames(const profile_store::Store& store, int language_id) {
  ProfileGamesRead result;
  const profile_store::Profile* profile = store.CurrentProfile();
  for (profile_store::Game& entry : profile_store::ReadGames(store)) {
    result.games.push_back(ReadGame(std::move(entry), store, profile, language_id));
  }
  // This game comes first, then larger seen values before smaller ones; equal ones keep the order
  // ReadGames gave them, because the sort is stable.
  std::stable_sort(result.games.begin(), result.games.end(),
                   [](const ProfileGame& a, const ProfileGame& b) {
                     if (a.is_this_game != b.is_this_game) return a.is_this_game;
                     return a.game.seen > b.game.seen;
                   });
  for (const profile_store::Profile& other : store.profiles) {
    // operator[] creates the sum at 0, so a profile without unlocks gets an entry too.
    std::int32_t& gamerscore = result.gamerscores[other.id];
    for (const ProfileGame& record : result.games) {
      if (!record.achievements) continue;
      const profile_store::AchievementUnlocks unlocks = profile_store::ReadAchievementUnlocks(
          profile_store::UnlocksPath(WithFolder(other), record.game.title_id));
      for (const Achievement& achievement : record.achievements->achievements) {
        // The points come from the game's list and only the ids from the profile's unlocks: with
        // achievements 1 (10 G) and 2 (20 G) and unlocks 2 and 9, the profile gains 20 and id 9
        // adds nothing.
        if (unlocks.contains(achievement.id)) gamerscore += achievement.gamerscore;
      }
    }
  }
  return result;
}

// Counts in years that start in March, so the leap day falls at the end of a year. For 1970-01-01
// y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Subtracting 399 first rounds the division down for negative years: -1 gives era -1 instead of
  // 0, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t TodayDayNumber() {
  const std::int64_t now = WallClockSeconds();
  std::tm local{};
  // The fallback is the UTC day, which can be one off from the local day around midnight.
  if (!larkmoor::os::LocalTimeOf(now, local)) return now / 86400;
  return DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

PlayStats ComputePlayStats(const std::vector<ProfileGame>& games, std::int64_t today) {
  PlayStats stats;
  std::map<std::int64_t, std::int64_t> days;
  for (const ProfileGame& game : games) {
    stats.total_seconds += game.play.seconds;
    if (game.play.seconds > 0) ++stats.games_played;
    for (const auto& [key, seconds] : game.play.days) {
      int year = 0, month = 0, day = 0;
      if (std::sscanf(key.c_str(), "%d-%d-%d", &year, &month, &day) != 3) continue;
      const std::int64_t number = DaysFromCivil(year, month, day);
      // Days before 1970 and days without play time are dropped, so an entry of 0 seconds can't
      // carry a streak.
      if (number < 0 || seconds <= 0) continue;
      days[number] += seconds;
    }
  }
  std::int64_t previous = -2;
  std::int32_t run = 0;
  for (const auto& [day, seconds] : days) {
    run = day == previous + 1 ? run + 1 : 1;
    stats.longest_streak = std::max(stats.longest_streak, run);
    // The map is in day order, so today's run overwrites yesterday's. With today 100 and play on
    // 97, 98 and 99 the streak is 3 and still stands; play on 100 makes it 4, and a last play on
    // 98 leaves it 0.
    if (day == today - 1 || day == today) stats.current_streak = run;
    previous = day;
  }
  // 1970-01-01 was a Thursday; Monday gives 0.
  stats.today_weekday = static_cast<std::int32_t>(((today + 3) % 7 + 7) % 7);
  // Day 20000 is a Friday, weekday 4, so its week starts at 19996.
  const std::int64_t monday = today - stats.today_weekday;
  for (int i = 0; i < 7; ++i) {
    const auto found = days.find(monday + i);
    stats.week_seconds[i] = found != days.end() ? found->second : 0;
    stats.week_total += stats.week_seconds[i];
  }
  return stats;
}

ProfileTotals SumProfileGames(const std::vector<ProfileGame>& games) {
  ProfileTotals totals;
  for (const ProfileGame& game : games) {
    ++totals.games;
    // A game without an achievement list still counts as a game.
    if (!game.achievements) continue;
    totals.unlocked += game.achievements->unlocked_count;
    totals.achievements += static_cast<std::int32_t>(game.achievements->achievements.size());
    totals.gamerscore += game.achievements->unlocked_gamerscore;
    totals.total_gamerscore += game.achievements->total_gamerscore;
  }
  return totals;
}

ProfileGames::ProfileGames(ReadFunction read) : read_(std::move(read)) {}

ProfileGames::~ProfileGames() {
  // wait() leaves a task's exception in the future, where get() would throw it out of the
  // destructor.
  if (pending_.valid()) pending_.wait();
}

void ProfileGames::Load(const profile_store::Store& store, int language_id) {
  if (!store.CurrentProfile()) return;
  // The async policy matters: a deferred task would never report ready to the zero wait in Poll.
  // The task works on its own store, so the caller's may change meanwhile.
  std::future<ProfileGamesRead> next =
      std::async(std::launch::async, read_, profile_store::Store(store), language_id);
  // Only the newest read is taken over; the older one ends unseen.
  if (pending_.valid()) pending_.wait();
  pending_ = std::move(next);
}

bool ProfileGames::Poll(const TextureMaker& textures, std::int64_t today) {
  if (!pending_.valid() ||
      pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return false;
  }
  ProfileGamesRead read;
  try {
    // get() empties pending_ even when it throws, so a failed read is logged once and pending()
    // turns false.
    read = pending_.get();
  } catch (const std::exception& error) {
    Log("profiles: the read of the profile's games failed: %s", error.what());
    return false;
  } catch (...) {
    Log("profiles: the read of the profile's games failed");
    return false;
  }
  // Must run before games_ is replaced, since the old list holds the ids to free.
  ReleaseTextures(textures);
  games_ = std::move(read.games);
  gamerscores_ = std::move(read.gamerscores);
  for (ProfileGame& game : games_) {
    game.achievement_textures.assign(game.achievements ? game.achievements->achievements.size() : 0,
                                     TextureId{0});
    if (game.icon_image) {
      if (textures.create) {
        game.icon_texture = textures.create(game.icon_image->pixels.data(), game.icon_image->width,
                                            game.icon_image->height);
      }
      game.icon_image.reset();
    }
  }
  if (selected_game >= games_.size()) selected_game = 0;
  stats_ = ComputePlayStats(games_, today);
  return true;
}

TextureId ProfileGames::AchievementIcon(ProfileGame& game, std::uint64_t index,
                                        const TextureMaker& textures) {
  if (!game.achievements || index >= game.achievement_textures.size()) return 0;
  TextureId& slot = game.achievement_textures[index];
  Achievement& achievement = game.achievements->achievements[index];
  if (slot == 0 && !achievement.icon_rgba.empty()) {
    if (textures.create) {
      slot = textures.create(achievement.icon_rgba.data(), achievement.icon_width,
                             achievement.icon_height);
    }
    // The swap gives the memory back, which clear() need not do. With the pixels gone creation
    // isn't tried again, so a slot that ReleaseTextures set to 0 stays 0 until the next read.
    std::vector<std::uint8_t>().swap(achievement.icon_rgba);
  }
  return slot;
}

void ProfileGames::ReleaseTextures(const TextureMaker& textures) {
  for (ProfileGame& game : games_) {
    for (TextureId& texture : game.achievement_textures) {
      if (texture && textures.release) textures.release(texture);
      // The zero keeps a second call from freeing the same texture twice.
      texture = 0;
    }
    if (game.icon_texture && textures.release) textures.release(game.icon_texture);
    game.icon_texture = 0;
  }
}

std::optional<LastSession> ThisGameLastSession(const std::vector<ProfileGame>& games,
                                               std::int64_t now, int language_id,
                                               const UiText& ui) {
  for (const ProfileGame& game : games) {
    if (!game.is_this_game) continue;
    if (game.play.last <= 0) return std::nullopt;
    return LastSession{
        RelativeDateText(static_cast<std::uint64_t>(game.play.last), now, language_id, ui),
        PlayTimeText(game.play.seconds, ui)};
  }
  return std::nullopt;
}

}  // namespace launcher
