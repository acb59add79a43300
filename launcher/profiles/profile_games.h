// The current profile's games as the profile pages show them: every entry of the store's games
// registry with the profile's achievements, play time and icon, read on a background task, and
// the play statistics worked out when the UI thread takes a read over.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/images.h"
#include "launcher/profiles/achievements.h"
#include "launcher/profiles/ui_text.h"
#include "profile_store/profile_store.h"

namespace launcher {

// A texture of the UI (ImGui's texture id); 0 is none.
using TextureId = std::uint64_t;

struct ProfileGame {
  profile_store::Game game;
  std::optional<AchievementList> achievements;  // with this profile's unlocks
  profile_store::PlayTime play;
  std::vector<TextureId> achievement_textures;  // one slot per achievement, made on first use
  std::optional<Image> icon_image;              // until icon_texture is made
  TextureId icon_texture = 0;
  bool is_this_game = false;
  bool launcher_found = false;
};

struct ProfileGamesRead {
  std::vector<ProfileGame> games;
  std::map<std::string, std::int32_t> gamerscores;  // every profile's earned gamerscore
};

struct PlayStats {
  std::int64_t total_seconds = 0;
  std::int32_t games_played = 0;
  std::int32_t current_streak = 0;
  std::int32_t longest_streak = 0;
  std::array<std::int64_t, 7> week_seconds{};  // Monday first
  std::int64_t week_total = 0;
  std::int32_t today_weekday = 0;  // 0 Monday .. 6 Sunday
};

struct ProfileTotals {
  std::int32_t unlocked = 0;
  std::int32_t achievements = 0;
  std::int32_t gamerscore = 0;
  std::int32_t total_gamerscore = 0;
  std::int32_t games = 0;
};

// True when the path names an existing entry that is neither a folder nor a link or junction.
bool LauncherFound(const std::filesystem::path& launcher);

// The body of the read task, on its own copy of the store.
ProfileGamesRead ReadProfileGames(const profile_store::Store& store, int language_id);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);
// Today's local date as such a day number.
std::int64_t TodayDayNumber();

PlayStats ComputePlayStats(const std::vector<ProfileGame>& games, std::int64_t today);
ProfileTotals SumProfileGames(const std::vector<ProfileGame>& games);

// This game's last session as the home page tells it: the day it was last played, told relative
// to `now` (seconds since 1970), and the time played in all; no value while the profile's games
// hold no play of it.
struct LastSession {
  std::string when;
  std::string played;
};
std::optional<LastSession> ThisGameLastSession(const std::vector<ProfileGame>& games,
                                               std::int64_t now, int language_id, const UiText& ui);

// How the UI makes and frees textures (the launcher's CreateTexture and ReleaseTexture).
struct TextureMaker {
  std::function<TextureId(const std::uint8_t* rgba, std::int32_t width, std::int32_t height)>
      create;
  std::function<void(TextureId)> release;
};

// The read of the profile's games and its result as the UI thread keeps them.
class ProfileGames {
 public:
  // The task body; tests put their own in its place.
  using ReadFunction = std::function<ProfileGamesRead(const profile_store::Store&, int)>;

  explicit ProfileGames(ReadFunction read = ReadProfileGames);
  ~ProfileGames();  // waits for a pending read
  ProfileGames(const ProfileGames&) = delete;
  ProfileGames& operator=(const ProfileGames&) = delete;

  // Starts a read of a copy of the store for its current profile (nothing without one); a read
  // still running is waited for and its result dropped.
  void Load(const profile_store::Store& store, int language_id);
  // Takes a finished read over: frees the old textures, makes the icons' textures, keeps the
  // selected game in range and works out the statistics for `today`. A read that ended with an
  // exception is logged and the previous list stays. True when a new list was taken.
  bool Poll(const TextureMaker& textures, std::int64_t today = TodayDayNumber());
  bool pending() const { return pending_.valid(); }

  // The texture of achievement `index` of a game of the list, made on first use.
  TextureId AchievementIcon(ProfileGame& game, std::uint64_t index, const TextureMaker& textures);
  // Frees every texture of the list (before the UI shuts down).
  void ReleaseTextures(const TextureMaker& textures);

  std::vector<ProfileGame>& games() { return games_; }
  const std::vector<ProfileGame>& games() const { return games_; }
  const std::map<std::string, std::int32_t>& gamerscores() const { return gamerscores_; }
  const PlayStats& stats() const { return stats_; }
  ProfileTotals Totals() const { return SumProfileGames(games_); }

  // The game the profile games page shows (an index into games()).
  std::size_t selected_game = 0;

 private:
  ReadFunction read_;
  std::future<ProfileGamesRead> pending_;
  std::vector<ProfileGame> games_;
  std::map<std::string, std::int32_t> gamerscores_;
  PlayStats stats_;
};

}  // namespace launcher
