#include "launcher/controls/mapping.h"

#include <gtest/gtest.h>

#include <SDL3/SDL_gamepad.h>

#include <string>

namespace launcher {
namespace {

constexpr ButtonMask Bit(int n) { return ButtonMask{1} << n; }

enum : int { kA = 0, kB = 1, kX = 2, kY = 3, kLt = 6, kStart = 10, kGuide = 12 };
enum : int { kSouth = 0, kEast = 1, kWest = 2, kNorth = 3, kPaddle2 = 17, kPaddle4 = 19 };

TEST(MappingValues, NameTablesAndPrimaryButton) {
  EXPECT_EQ(ButtonNames.size(), 28u);
  EXPECT_EQ(ButtonNames[16].name, "paddle1");
  EXPECT_EQ(ButtonNames[27].bit, 33);
  EXPECT_EQ(PrimaryButton(0), -1);
  EXPECT_EQ(PrimaryButton(Bit(26) | Bit(31)), -1);  // bits without a name never count
  EXPECT_EQ(PrimaryButton(Bit(33) | Bit(19)), 19);
  EXPECT_EQ(PrimaryButton(Bit(33) | Bit(40)), 33);
  EXPECT_EQ(GamepadTypeName(SDL_GAMEPAD_TYPE_XBOX360), "xbox360");
  EXPECT_EQ(GamepadTypeName(SDL_GAMEPAD_TYPE_PS4), "ps4");
  EXPECT_EQ(GamepadTypeName(SDL_GAMEPAD_TYPE_UNKNOWN), "standard");
  EXPECT_EQ(GamepadTypeName(9999), "standard");
}

TEST(MappingValues, MasksInForceForOneController) {
  const RemapMasks defaults = DefaultRemapMasks();
  EXPECT_EQ(defaults[kA], Bit(kSouth) | Bit(kPaddle4));
  EXPECT_EQ(defaults[kGuide], Bit(5) | Bit(15) | Bit(20));

  const struct {
    const char* remap;
    const char* device_remap;
    const char* type;
    const char* key;
    int function;
    ButtonMask expected;
  } cases[] = {
      // Empty values give the defaults.
      {"", "", "xbox360", "k", kA, defaults[kA]},
      // A type entry wins over "*" for the functions it names, in either order.
      {"*:a=east;xbox360:a=north", "", "xbox360", "k", kA, Bit(kNorth)},
      {"xbox360:a=north;*:a=east", "", "xbox360", "k", kA, Bit(kNorth)},
      {"xbox360:a=north;*:a=east", "", "ps4", "k", kA, Bit(kEast)},
      {"XBOX360 : a=north", "", "xbox360", "k", kA, Bit(kNorth)},
      // Spaces and case in a pair.
      {"*: A = East | PADDLE4 ", "", "ps4", "k", kA, Bit(kEast) | Bit(kPaddle4)},
      // Unknown names are ignored; an empty list leaves no button; bad pairs change nothing.
      {"*:a=east|nosuch", "", "ps4", "k", kA, Bit(kEast)},
      {"*:start=", "", "ps4", "k", kStart, 0},
      {"*:star=east,=east,east", "", "ps4", "k", kA, defaults[kA]},
      {":a=east", "", "ps4", "k", kA, defaults[kA]},
      // Later pairs overwrite earlier ones.
      {"*:a=east,a=west", "", "ps4", "k", kA, Bit(kWest)},
      // A device entry's key may hold colons; keys compare lower-cased.
      {"", "AA:BB:CC:DD:EE:FF:a=west", "ps4", "aa:bb:cc:dd:ee:ff", kA, Bit(kWest)},
      {"", "XB360-0042:a=east,b=south|paddle2,lt=", "xbox360", "XB360-0042", kB,
       Bit(kSouth) | Bit(kPaddle2)},
      {"", "XB360-0042:a=east,b=south|paddle2,lt=", "xbox360", "XB360-0042", kLt, 0},
      {"", "XB360-0042:a=east", "xbox360", "XB360-004", kA, defaults[kA]},
      // Several entries of one controller all apply, in order; the device beats the type.
      {"*:x=north", "k:x=west;k:y=south;other:x=east", "ps4", "K", kX, Bit(kWest)},
      {"*:x=north", "k:x=west;k:y=south;other:x=east", "ps4", "K", kY, Bit(kSouth)},
      // The triggers' pseudo-buttons.
      {"*:a=lt|rt", "", "ps4", "k", kA, Bit(32) | Bit(33)},
  };
  for (const auto& c : cases) {
    RemapMasks masks{};
    DeviceRemapMasks(masks, c.remap, c.device_remap, c.type, c.key);
    EXPECT_EQ(masks[c.function], c.expected) << c.remap << " | " << c.device_remap;
  }
  RemapMasks without_type{};
  TypeRemapMasks(without_type, "*:a=east;xbox360:a=north", "xbox360", false);
  EXPECT_EQ(without_type[kA], Bit(kEast));
}

TEST(MappingValues, WritingAControllersRemap) {
  const RemapMasks reference = DefaultRemapMasks();
  RemapMasks masks = reference;
  masks[kA] = Bit(kEast);
  masks[kB] = Bit(kSouth) | Bit(kPaddle2);
  masks[kLt] = 0;
  std::string out;
  BuildDeviceRemap(out, " first:a=west ;; k:y=north ;second:b=east", "K", masks, reference);
  EXPECT_EQ(out, "first:a=west;second:b=east;K:a=east,b=south|paddle2,lt=");

  // Masks equal to the reference drop the entry and keep the others in order.
  BuildDeviceRemap(out, out, "k", reference, reference);
  EXPECT_EQ(out, "first:a=west;second:b=east");

  // What is written reads back to the same masks.
  BuildDeviceRemap(out, out, "K", masks, reference);
  RemapMasks read{};
  DeviceRemapMasks(read, "", out, "ps4", "K");
  EXPECT_EQ(read, masks);
}

TEST(MappingValues, CalibrationLists) {
  std::string out;
  SetListEntry(out, "k1=rx:0:100, K2=ly:5:9", "k2", "ry:1:2");
  EXPECT_EQ(out, "k1=rx:0:100,k2=ry:1:2");
  SetListEntry(out, "k1=rx:0:100, K2=ly:5:9", "k2", "");
  EXPECT_EQ(out, "k1=rx:0:100");
  // Entries without "=" stay; empty ones go; a key holding "=" is split at the last one.
  SetListEntry(out, ",junk,,a=b=rx:1:2", "a=b", "lx:3:4");
  EXPECT_EQ(out, "junk,a=b=lx:3:4");

  const auto calibration = ReadCalibration("XB=rx:-32768:32767", "xb");
  ASSERT_TRUE(calibration);
  EXPECT_EQ(calibration->channel, 2);
  EXPECT_EQ(calibration->rest, -32768);
  EXPECT_EQ(calibration->full, 32767);
  // Rest equal to full and unknown channels do not count; the later valid entry does.
  EXPECT_FALSE(ReadCalibration("k=rx:100:100,k=wx:0:100", "k"));
  const auto later = ReadCalibration("k=ly:0:10,k=az:5:-5,k=rx:1:1", "k");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->channel, 8);
  EXPECT_EQ(later->full, -5);
}

}  // namespace
}  // namespace launcher
