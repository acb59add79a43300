/*
 * Gives each test a temp folder, environment variables and a time zone of its own, and takes them
 * down afterwards. SetUp has to run before the other helpers are of use: it fixes the paths that
 * tests build on and the zone that Local converts with. Files go in through Put, which WritePng
 * uses as well, and come back through Get, one at a time or as a Snapshot of a whole folder. The
 * PNG helpers encode in memory first and write the bytes afterwards.
 */
#include "tests/launcher_profiles/profiles_fixture.h"

#include <ctime>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif
#include <fstream>
#include <iterator>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace launcher_profiles_test {

namespace fs = std::filesystem;

namespace {

unsigned long ProcessId() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

void ProfilesTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Names of parameterized tests contain slashes, which would turn the one folder into nested
  // ones.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // The test's own folder under the temp folder, named by the process too, so that runs of the
  // same test never meet.
  base_ =
      fs::temp_directory_path() / ("launcher_profiles_" + std::to_string(ProcessId()) + "_" + name);
  // A process id can come round again, so leftovers of an earlier run may be here.
  fs::remove_all(base_);
  installation_ = base_ / "install";
  root_ = base_ / "root";
  data_home_ = base_ / "data";
  // Only this folder is made. The root and data folders do not exist until something writes to
  // them.
  fs::create_directories(installation_);
  SetEnv("TOVRENZ_RECOMPS_DIR", root_.string());
  SetEnv("XDG_DATA_HOME", data_home_.string());
  // A zone with daylight-saving time; the Windows C runtime knows no zone names.
#ifdef _WIN32
  SetEnv("TZ", "CET-1CEST");
#else
  SetEnv("TZ", "Europe/Berlin");
#endif
  // Makes the C runtime take up the new TZ; TearDown calls it again after the variable is gone.
  tzset();
}

void ProfilesTest::TearDown() {
  UnsetEnv("TOVRENZ_RECOMPS_DIR");
  UnsetEnv("TZ");
  tzset();
  std::error_code ec;
  // With an error code a failed delete does not throw.
  fs::remove_all(base_, ec);
}

void ProfilesTest::SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void ProfilesTest::UnsetEnv(const char* name) {
#ifdef _WIN32
  // On Windows an empty value removes the variable.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

void ProfilesTest::Put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // Binary, so that Windows does not turn line ends into two bytes and the file holds exactly what
  // was passed.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ProfilesTest::Get(const fs::path& path) {
  std::error_code ec;
  // A folder gives this text too. An empty file gives an empty string, so the two cases stay
  // apart.
  if (!fs::is_regular_file(path, ec)) return "<missing>";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> ProfilesTest::Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Relative paths with forward slashes make snapshots of different folders, and on different
    // systems, comparable.
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    entries[relative] = entry.is_directory() ? "<dir>" : Get(entry.path());
  }
  return entries;
}

std::vector<std::uint8_t> ProfilesTest::PngBytes(int width, int height, int seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows follow each other without padding: at width 4 the pixel x = 3, y = 2 starts at byte
      // (2 * 4 + 3) * 4 = 44. Red and green hold the position and blue the seed, so another seed
      // from 0 to 255 gives another picture.
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(seed);
      p[3] = 255;
    }
  }
  std::vector<std::uint8_t> png;
  // The encoder takes a plain function pointer, so the lambda cannot capture; the vector travels
  // as the context, and each call appends to it.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, width, height, 4, pixels.data(), width * 4);
  return png;
}

void ProfilesTest::WritePng(const fs::path& path, int width, int height, int seed) {
  const std::vector<std::uint8_t> png = PngBytes(width, height, seed);
  ASSERT_FALSE(png.empty());
  Put(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

std::int64_t ProfilesTest::Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Lets mktime decide on daylight-saving time from the zone set in SetUp: noon on 1 July becomes
  // 10:00 UTC, noon on 1 January 11:00 UTC.
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t));
}

// Reports failure by its result instead of an assertion, and does not create the parent folder as
// Put does. The pixels must hold width * height * 4 bytes.
bool WriteRgbaPng(const fs::path& path, const std::vector<std::uint8_t>& rgba, int width,
                  int height) {
  std::vector<std::uint8_t> png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
      },
      &png, width, height, 4, rgba.data(), width * 4);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return !png.empty() && out.good();
}

launcher::UiText EnglishUi() { return launcher::UiTextOf(1); }

}  // namespace launcher_profiles_test
