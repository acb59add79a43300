// Temp-folder fixture of the profile and achievement tests: an installation folder, a profile
// store root and an XDG data home of the test's own, chosen through the environment as the
// programs choose them, and a time zone with daylight-saving time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/profiles/ui_text.h"

namespace launcher_profiles_test {

class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void Put(const std::filesystem::path& path, std::string_view bytes);
  // The file's bytes; "<missing>" when it is not a readable file.
  static std::string Get(const std::filesystem::path& path);
  static void SetEnv(const char* name, const std::string& value);
  static void UnsetEnv(const char* name);
  // Every entry under a folder: relative path to bytes, or "<dir>" for folders.
  static std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);
  // A PNG of the size whose pixel (x, y) is (x, y, seed, 255) modulo 256.
  static void WritePng(const std::filesystem::path& path, int width, int height, int seed = 7);
  static std::vector<std::uint8_t> PngBytes(int width, int height, int seed = 7);
  // Seconds since 1970 of a local wall-clock time of the test's zone.
  static std::int64_t Local(int year, int month, int day, int hour, int minute, int second);

  std::filesystem::path base_;          // this test's own folder
  std::filesystem::path installation_;  // the folder of the programs
  std::filesystem::path root_;          // TOVRENZ_RECOMPS_DIR
  std::filesystem::path data_home_;     // XDG_DATA_HOME (its Trash is the recycle bin)
};

// Writes RGBA rows as a PNG file (screenshots); false when it cannot.
bool WriteRgbaPng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba,
                  int width, int height);

// The launcher's English UI strings.
launcher::UiText EnglishUi();

}  // namespace launcher_profiles_test
