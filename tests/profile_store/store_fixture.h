// Temp-folder fixture of the profile store tests: a store root and an XDG data home of their
// own, selected through the environment as the programs select them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace profile_store_test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes bytes to a file, creating its folders.
  static void Put(const std::filesystem::path& path, std::string_view bytes);
  // The file's bytes; "<missing>" when it cannot be read.
  static std::string Get(const std::filesystem::path& path);
  // Sets or removes a variable of the process environment (an empty value removes it on
  // Windows, which the store treats like an empty one).
  static void SetEnv(const char* name, const std::string& value);
  static void UnsetEnv(const char* name);
  // Every entry under a folder: relative path to bytes, or "<dir>" for folders.
  static std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);

  std::filesystem::path base_;       // this test's own folder
  std::filesystem::path root_;       // TOVRENZ_RECOMPS_DIR
  std::filesystem::path data_home_;  // XDG_DATA_HOME (its Trash is the recycle bin)
};

}  // namespace profile_store_test
