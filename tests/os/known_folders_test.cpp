/*
 * Checks where the documents folder is found. Outside Windows an absolute XDG_DOCUMENTS_DIR comes
 * first, then the entry in user-dirs.dirs, then Documents under HOME, and one test walks through
 * these cases in a temporary home folder. The environment is shared by the whole process, so a
 * scope object puts it back when the test ends. On Windows the test asks just for an absolute
 * path.
 */
#include "platform/os/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace larkmoor::os {
namespace {

#ifndef _WIN32
// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    // Only the first Set of a name saves the old value. XDG_DOCUMENTS_DIR is set four times below,
    // and saving again would restore one of the test's own values.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional means the variable was not set, which differs from set to an empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(KnownFolders, DocumentsFromVariableUserDirsOrHome) {
  const std::filesystem::path root = larkmoor_test::TestTempFolderPath("known_folders_");
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "home" / ".config");
  ScopedEnv env;
  env.Set("HOME", (root / "home").c_str());
  // Without this variable the configuration folder is .config under the HOME set above.
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("XDG_DOCUMENTS_DIR", nullptr);

  EXPECT_EQ(DocumentsFolder(), root / "home" / "Documents");

  std::ofstream(root / "home" / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(DocumentsFolder(), std::filesystem::path((root / "home").string() + "/Dokumente"));

  // A relative variable is ignored like the other XDG variables; an absolute one wins.
  env.Set("XDG_DOCUMENTS_DIR", "relative/docs");
  EXPECT_EQ(DocumentsFolder(), std::filesystem::path((root / "home").string() + "/Dokumente"));
  env.Set("XDG_DOCUMENTS_DIR", "/srv/docs");
  EXPECT_EQ(DocumentsFolder(), std::filesystem::path("/srv/docs"));

  // A line the shell form does not allow falls back to ~/Documents.
  env.Set("XDG_DOCUMENTS_DIR", nullptr);
  // Opening the stream truncates the file, so the earlier quoted entry is gone.
  std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=Documents\n";
  EXPECT_EQ(DocumentsFolder(), root / "home" / "Documents");
  std::filesystem::remove_all(root);
}
#else
TEST(KnownFolders, DocumentsIsAnAbsoluteFolder) { EXPECT_TRUE(DocumentsFolder().is_absolute()); }
#endif

}  // namespace
}  // namespace larkmoor::os
