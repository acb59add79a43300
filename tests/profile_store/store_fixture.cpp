/*
 * Gives a test a folder of its own under the working directory and points the process environment
 * at a store root and a data home inside it. SetUp creates only the base folder, so the code under
 * test starts with a root that does not exist. The environment belongs to the whole process, so
 * two of these tests must not run at once in one process.
 */
#include "tests/profile_store/store_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace profile_store_test {

namespace fs = std::filesystem;

void StoreTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have slashes in their names, which would otherwise turn the one folder
  // into nested ones.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  base_ = fs::current_path() / name;
  fs::remove_all(base_);
  root_ = base_ / "root";
  data_home_ = base_ / "data";
  fs::create_directories(base_);
  SetEnv("TOVRENZ_RECOMPS_DIR", root_.string());
  SetEnv("XDG_DATA_HOME", data_home_.string());
}

void StoreTest::TearDown() {
  UnsetEnv("TOVRENZ_RECOMPS_DIR");
  std::error_code ec;
  // The error_code overload does not throw when removal fails; a leftover is cleared by the next
  // SetUp.
  fs::remove_all(base_, ec);
}

void StoreTest::SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void StoreTest::UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

void StoreTest::Put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT returns from Put only, and the calling test runs on.
  ASSERT_TRUE(out.good()) << path;
}

std::string StoreTest::Get(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return "<missing>";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> StoreTest::Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Keys use the platform's own separator.
    const std::string relative = entry.path().lexically_relative(folder).string();
    entries[relative] = entry.is_directory() ? "<dir>" : Get(entry.path());
  }
  return entries;
}

}  // namespace profile_store_test
