// The built-in avatars as SVG, the picture choice's slot between the dialog's thread and the UI,
// the photo texture cache, and the profile screens' numbers.
#include <nanosvg.h>
#include <nanosvgrast.h>

#include <thread>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_flow.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher_profiles_test {
namespace {

namespace fs = std::filesystem;

// The body rasterised at 100 x 100; empty when it does not parse.
std::vector<unsigned char> Rasterise(std::string_view body) {
  // The body carries no root element of its own, so one is added here. With width, height and
  // viewBox all 100, one SVG unit is one pixel, and the tests can name pixels in the drawing's own
  // coordinates.
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100' viewBox='0 0 100 100'>" +
      std::string(body) + "</svg>";
  // nsvgParse writes into the text it reads, which is why the SVG sits in a local, mutable string
  // and not in a view.
  NSVGimage* image = nsvgParse(svg.data(), "px", 96.0f);
  if (!image || !image->shapes) {
    // NanoSVG can return an image without shapes for text it could not use. That image still has
    // to be freed, and it counts as a failed parse here.
    if (image) nsvgDelete(image);
    return {};
  }
  std::vector<unsigned char> pixels(100 * 100 * 4);
  NSVGrasterizer* rasterizer = nsvgCreateRasterizer();
  nsvgRasterize(rasterizer, image, 0, 0, 1.0f, pixels.data(), 100, 100, 100 * 4);
  nsvgDeleteRasterizer(rasterizer);
  nsvgDelete(image);
  return pixels;
}

// Drops the alpha and packs the rest as 0xRRGGBB. The coordinates are not checked: x and y must
// lie in 0 to 99 and the vector must not be empty.
std::uint32_t Pixel(const std::vector<unsigned char>& pixels, int x, int y) {
  const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * 100 + x) * 4];
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

TEST(AvatarsTest, EachBodyDrawsItsBackgroundAndAHead) {
  const std::pair<std::string_view, std::uint32_t> backgrounds[] = {
      {"fox", 0x2E3B4E}, {"owl", 0x3B2F5C},   {"robot", 0x1F4A47},
      {"cat", 0x4A2A3A}, {"skull", 0x2A2A2E}, {"photo", 0x3A4150}};
  for (const auto& [name, background] : backgrounds) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> pixels = Rasterise(launcher::AvatarSvg(name));
    ASSERT_FALSE(pixels.empty());
    // Two points near the upper corners show that the background reaches the edges.
    EXPECT_EQ(Pixel(pixels, 1, 1), background);
    EXPECT_EQ(Pixel(pixels, 98, 2), background);
    EXPECT_NE(Pixel(pixels, 50, 36), background) << "the head covers the middle";
  }
  // An unknown name gets the fox's drawing, not an empty body.
  EXPECT_EQ(launcher::AvatarSvg("dragon"), launcher::AvatarSvg("fox"));
  // The two tables are matched by index, so a new avatar must take the same place in both.
  for (std::size_t i = 0; i < launcher::kBuiltInAvatars.size(); ++i) {
    EXPECT_EQ(launcher::kBuiltInAvatars[i].name, launcher::kBuiltInAvatarNames[i]);
  }
}

TEST(PictureChoiceTest, TheCallbackHandsTheFirstFileOverAndAlwaysFreesItsRecord) {
  auto slot = std::make_shared<launcher::PictureChoice>();
  // Each record is a heap-allocated shared_ptr that the callback must delete. Until then it adds
  // one to the slot's use count, and that is how a leaked record would show.
  const auto record = [&] { return new std::shared_ptr<launcher::PictureChoice>(slot); };
  const char* const two[] = {"/pictures/a.png", "/pictures/b.png", nullptr};
  const char* const none[] = {nullptr};

  std::thread dialog([&] { launcher::PictureDialogCallback(record(), two, 0); });
  // The join comes before the count is read, since a running thread could still hold its
  // reference.
  dialog.join();
  EXPECT_EQ(slot.use_count(), 1) << "the dialog's reference is gone";
  launcher::PictureDialogCallback(record(), none, -1);     // cancelled
  launcher::PictureDialogCallback(record(), nullptr, -1);  // an error
  EXPECT_EQ(slot.use_count(), 1);
  // The two calls without a file left the earlier choice in place.
  EXPECT_EQ(launcher::TakePictureChoice(*slot), "/pictures/a.png");
  EXPECT_EQ(launcher::TakePictureChoice(*slot), std::nullopt) << "taken once";

  const char* const later[] = {"/pictures/c.png", nullptr};
  launcher::PictureDialogCallback(record(), two, 0);
  launcher::PictureDialogCallback(record(), later, 0);
  EXPECT_EQ(launcher::TakePictureChoice(*slot), "/pictures/c.png") << "a newer choice replaces";

  // A dialog that answers after its owner let go still finds the slot alive.
  auto* late = record();
  // From here the record holds the last reference, so the callback must finish with the slot
  // before it deletes the record.
  slot.reset();
  launcher::PictureDialogCallback(late, two, 0);
}

TEST_F(ProfilesTest, ProfilePicturesAreTheCentreSquareAt256) {
  // At 200 pixels high, the source must be enlarged to reach 256, not only cropped.
  WritePng(base_ / "wide.png", 300, 200);
  Put(base_ / "broken.heic", "not decodable here");
  const std::optional<launcher::Image> picture =
      launcher::DecodeProfilePicture(profile_store::ToUtf8(base_ / "wide.png").value());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 256);
  EXPECT_EQ(picture->height, 256);
  EXPECT_FALSE(
      launcher::DecodeProfilePicture(profile_store::ToUtf8(base_ / "broken.heic").value()));
  EXPECT_FALSE(
      launcher::DecodeProfilePicture(profile_store::ToUtf8(base_ / "missing.png").value()));
}

TEST_F(ProfilesTest, PhotoTexturesAreDecodedOnceAndDroppedOnRequest) {
  int made = 0;
  std::vector<launcher::TextureId> released;
  const launcher::TextureMaker textures{
      [&](const std::uint8_t*, std::int32_t width, std::int32_t height) {
        EXPECT_EQ(width, 256);
        EXPECT_EQ(height, 256);
        // Ids count up from 1, because 0 stands for no texture in the results below.
        return static_cast<launcher::TextureId>(++made);
      },
      [&](launcher::TextureId id) { released.push_back(id); }};
  launcher::AvatarTextures cache;
  profile_store::Profile profile;
  profile.id = "A";
  profile.folder = base_ / "profile";
  // The file is 64 x 64, so the sizes expected by the maker also cover the enlargement.
  WritePng(profile.folder / "avatar.png", 64, 64);

  profile.avatar = "fox";
  EXPECT_EQ(cache.Load(profile, textures), 0u);
  EXPECT_EQ(cache.size(), 0u) << "a built-in avatar is never looked up";

  profile.avatar = "photo";
  EXPECT_EQ(cache.Load(profile, textures), 1u);
  EXPECT_EQ(cache.Load(profile, textures), 1u);
  EXPECT_EQ(made, 1);

  Put(profile.folder / "avatar.png", "broken now");
  EXPECT_EQ(cache.Load(profile, textures), 1u) << "cached until dropped";
  // Drop only retires the texture; ReleaseRetired hands it back later, once no drawing can refer
  // to it.
  cache.Drop("A");
  EXPECT_TRUE(released.empty()) << "this frame may still draw it";
  cache.ReleaseRetired(textures);
  EXPECT_EQ(released, (std::vector<launcher::TextureId>{1}));
  EXPECT_EQ(cache.Load(profile, textures), 0u) << "a photo that does not decode";
  // The failure takes an entry of its own, which keeps a bad file from being decoded on every
  // frame.
  EXPECT_EQ(cache.size(), 1u) << "cached as none";
  WritePng(profile.folder / "avatar.png", 64, 64);
  EXPECT_EQ(cache.Load(profile, textures), 0u) << "not decoded again until dropped";
  EXPECT_EQ(made, 1);
}

TEST(ProfileNumbersTest, LevelsCompletionAndGameColours) {
  EXPECT_EQ(launcher::ProfileLevel(0), 1);
  EXPECT_EQ(launcher::ProfileLevel(99), 1);
  EXPECT_EQ(launcher::ProfileLevel(100), 2);
  // A level is 100 points and the first is 1: 1250 / 100 gives 12, plus 1 is 13.
  EXPECT_EQ(launcher::ProfileLevel(1250), 13);
  // Percentages round to the nearest with halves going up: 1 of 8 is 12.5 and gives 13, 1 of 201
  // is just under 0.5 and gives 0. A total of 0 gives 0 instead of dividing.
  const std::tuple<int, int, int> completions[] = {{0, 0, 0},   {5, 0, 0},    {1, 3, 33},
                                                   {2, 3, 67},  {1, 8, 13},   {1, 200, 1},
                                                   {1, 201, 0}, {50, 50, 100}};
  for (const auto& [earned, total, percent] : completions) {
    EXPECT_EQ(launcher::CompletionPercent(earned, total), percent) << earned << "/" << total;
  }
  // Colour 0 means that no accent is set and selects the default one, so pure black cannot be an
  // accent.
  EXPECT_EQ(launcher::GameColor(0), 0xF26A1Bu);
  EXPECT_EQ(launcher::GameColor(0x123456), 0x123456u);
  // Each channel: integer part of (c - b) * 0.14 + b + 0.5 over #171513.
  EXPECT_EQ(launcher::GameTileFill(0), 0x362114u) << "the accent 0 tile";
  // For the default accent's red, (242 - 23) * 0.14 + 23 + 0.5 is 54.16, cut to 54 or 0x36.
  EXPECT_EQ(launcher::GameTileFill(0xFFFFFF), 0x373634u);
  EXPECT_EQ(launcher::GameTileFill(0x000001), 0x141210u);
}

}  // namespace
}  // namespace launcher_profiles_test
