// Pictures through the OS layer's codecs (WIC on Windows, stb_image on Linux): PNG fixtures
// written by the test with stb_image_write into its own temp folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <objbase.h>
#endif

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "launcher/app/images.h"
#include "tests/launcher/app/test_support.h"

using launcher::Image;
using launcher_test::TempFolder;

namespace {

// A picture whose every pixel tells its position: red = x, green = y, blue and alpha fixed.
Image Gradient(int width, int height) {
  Image image{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), width, height};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 13);
      p[2] = 0x5A;
      p[3] = static_cast<uint8_t>(255 - (x + y) % 64);
    }
  }
  return image;
}

std::string EncodePng(const Image& image) {
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<size_t>(size));
      },
      &png, image.width, image.height, 4, image.pixels.data(), image.width * 4);
  return png;
}

void WritePng(const std::filesystem::path& path, const Image& image) {
  const std::string png = EncodePng(image);
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(Images, DecodesUpToTheSizeLimit) {
  TempFolder temp;
  const Image big = Gradient(1024, 1024);
  const std::string png = EncodePng(big);
  const auto decoded = launcher::DecodeImage(Bytes(png));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 1024);
  EXPECT_EQ(decoded->height, 1024);
  EXPECT_EQ(decoded->pixels, big.pixels);

  WritePng(temp.path() / "wide.png", Gradient(1025, 10));
  EXPECT_FALSE(launcher::DecodeImageFile(temp.path() / "wide.png").has_value());
  const std::string wide = EncodePng(Gradient(1025, 10));
  EXPECT_FALSE(launcher::DecodeImage(Bytes(wide)).has_value());
  // The square of the same file is taken: its centre 10 x 10, scaled to 64 x 64.
  const auto square = launcher::DecodeImageFileSquare(temp.path() / "wide.png", 64);
  ASSERT_TRUE(square.has_value());
  EXPECT_EQ(square->width, 64);
  EXPECT_EQ(square->height, 64);
  EXPECT_EQ(square->pixels.size(), 64u * 64 * 4);
}

TEST(Images, BadInputGivesNothing) {
  TempFolder temp;
  EXPECT_FALSE(launcher::DecodeImage({}).has_value());
  const std::string junk = "not a picture at all";
  EXPECT_FALSE(launcher::DecodeImage(Bytes(junk)).has_value());
  EXPECT_FALSE(launcher::DecodeImageFile(temp.path() / "missing.png").has_value());
  EXPECT_FALSE(launcher::DecodeImageFileSquare(temp.path() / "missing.png", 32).has_value());
  std::ofstream(temp.path() / "junk.png", std::ios::binary) << junk;
  EXPECT_FALSE(launcher::DecodeImageFile(temp.path() / "junk.png").has_value());
  EXPECT_FALSE(launcher::DecodeImageFileSquare(temp.path() / "junk.png", 32).has_value());
  // A folder where a file is expected.
  std::filesystem::create_directories(temp.path() / "folder.png");
  EXPECT_FALSE(launcher::DecodeImageFile(temp.path() / "folder.png").has_value());
}

// Vertical colour bands 50 columns wide: the square keeps columns 50 to 249, so the first and
// last bands are gone and the picture starts with the second band.
TEST(Images, SquareKeepsTheCentreColumns) {
  TempFolder temp;
  static constexpr uint8_t kBands[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                           {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
  Image bands{std::vector<uint8_t>(300 * 200 * 4), 300, 200};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      uint8_t* p = &bands.pixels[(static_cast<size_t>(y) * 300 + x) * 4];
      const uint8_t* c = kBands[x / 50];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  WritePng(temp.path() / "bands.png", bands);
  const auto square = launcher::DecodeImageFileSquare(temp.path() / "bands.png", 200);
  ASSERT_TRUE(square.has_value());
  ASSERT_EQ(square->width, 200);
  // Band centres of the result (away from the edges, where a cubic filter blends).
  for (int band = 1; band <= 4; ++band) {
    const int x = (band - 1) * 50 + 25;
    for (int y : {0, 100, 199}) {
      const uint8_t* p = &square->pixels[(static_cast<size_t>(y) * 200 + x) * 4];
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(p[c], kBands[band][c], 8) << "band " << band << " x " << x << " y " << y;
      }
      EXPECT_EQ(p[3], 255);
    }
  }
  // A smaller square of the same picture still shows the same four bands in order.
  const auto small = launcher::DecodeImageFileSquare(temp.path() / "bands.png", 40);
  ASSERT_TRUE(small.has_value());
  for (int band = 1; band <= 4; ++band) {
    const uint8_t* p = &small->pixels[(20 * 40 + (band - 1) * 10 + 5) * 4];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], kBands[band][c], 24) << "small band " << band;
  }
}

TEST(Images, SavePngThenDecodeGivesTheSamePixels) {
  TempFolder temp;
  const Image image = Gradient(37, 23);
  const auto target = temp.path() / "avatar.png";
  ASSERT_TRUE(launcher::SavePng(target, image));
  auto decoded = launcher::DecodeImageFile(target);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 37);
  EXPECT_EQ(decoded->height, 23);
  EXPECT_EQ(decoded->pixels, image.pixels);
  // Saving over an existing file replaces it whole.
  const Image other = Gradient(5, 9);
  ASSERT_TRUE(launcher::SavePng(target, other));
  decoded = launcher::DecodeImageFile(target);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixels, other.pixels);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "avatar.png.tmp"));
}

TEST(Images, SavePngIntoAMissingFolderCreatesNothing) {
  TempFolder temp;
  const auto target = temp.path() / "no such folder" / "avatar.png";
  EXPECT_FALSE(launcher::SavePng(target, Gradient(4, 4)));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "no such folder"));
  // A file where the folder should be.
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_FALSE(launcher::SavePng(temp.path() / "file" / "avatar.png", Gradient(4, 4)));
  EXPECT_EQ(std::filesystem::file_size(temp.path() / "file"), 1u);
}

#if defined(_WIN32)
// A thread already in a single-threaded apartment: the calls work and leave it in it.
TEST(Images, WorkOnAnApartmentThreadedThread) {
  TempFolder temp;
  const auto target = temp.path() / "sta.png";
  bool saved = false, decoded = false, still_sta = false;
  std::thread thread([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    saved = launcher::SavePng(target, Gradient(8, 8));
    const auto image = launcher::DecodeImageFile(target);
    decoded = image.has_value() && image->pixels == Gradient(8, 8).pixels;
    // Asking for the same apartment again answers S_FALSE: the thread is still in it.
    const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    still_sta = again == S_FALSE;
    if (SUCCEEDED(again)) CoUninitialize();
    CoUninitialize();
  });
  thread.join();
  EXPECT_TRUE(saved);
  EXPECT_TRUE(decoded);
  EXPECT_TRUE(still_sta);
}
#else
// A header announcing a picture far beyond the square's pixel budget gives nothing (refused on
// the sizes before anything is allocated).
TEST(Images, SquareOfAHugePictureGivesNothing) {
  TempFolder temp;
  // A PNG header announcing 20000 x 20000 pixels, with no image data behind it.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const auto be32 = [&png](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xFF);
  };
  be32(13);
  png += "IHDR";
  be32(20000);
  be32(20000);
  png += std::string("\x08\x06\x00\x00\x00", 5);
  be32(0);  // CRC, not checked by the size probe
  std::ofstream(temp.path() / "huge.png", std::ios::binary) << png;
  EXPECT_FALSE(launcher::DecodeImageFileSquare(temp.path() / "huge.png", 64).has_value());
}
#endif
