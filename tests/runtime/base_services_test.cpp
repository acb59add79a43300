/*
 * Checks the small helpers for bit scans, string building, UTF-8 paths and files, each in a test
 * that stands alone.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/runtime/bits.h"
#include "platform/runtime/filesystem.h"
#include "platform/runtime/string_buffer.h"

namespace {

TEST(BaseServices, BitUtilities) {
  EXPECT_EQ(rex::lzcnt(uint32_t{1}), 31);
  EXPECT_EQ(rex::lzcnt(uint32_t{0}), 32);
  // Bit 40 is the highest one set, which leaves 63 - 40 = 23 zeros above it.
  EXPECT_EQ(rex::lzcnt(uint64_t{1} << 40), 23);
  EXPECT_EQ(rex::tzcnt(uint32_t{0x80}), 7);
  // With no bit set, the count is the width of the argument's type, here 16.
  EXPECT_EQ(rex::tzcnt(uint16_t{0}), 16);
  uint32_t index = 99;
  // A failed scan leaves the index untouched, hence the 99 that must survive.
  EXPECT_FALSE(rex::bit_scan_forward(uint32_t{0}, &index));
  EXPECT_EQ(index, 99u);
  EXPECT_TRUE(rex::bit_scan_forward(uint64_t{0x300000000ull}, &index));
  EXPECT_EQ(index, 32u);
  // In two's complement -8 ends in the bits 1000, so the lowest set bit is 3.
  EXPECT_TRUE(rex::bit_scan_forward(int32_t{-8}, &index));
  EXPECT_EQ(index, 3u);
}

TEST(BaseServices, StringBuffer) {
  rex::string::StringBuffer buffer(16);
  buffer.Append('a');
  buffer.Append("bc");
  buffer.AppendFormat(" {:08X}", 0x40000000u);
  EXPECT_EQ(buffer.to_string(), "abc 40000000");
  buffer.Reset();
  EXPECT_EQ(buffer.length(), 0u);
  EXPECT_STREQ(buffer.buffer(), "");
}

TEST(BaseServices, PathsAndFiles) {
  const std::string utf8 = "Brennick \xC3\xA9t\xC3\xA9.toml";
  const auto path = std::filesystem::current_path() / rex::to_path(utf8);
  EXPECT_EQ(rex::path_to_utf8(path.filename()), utf8);
  {
    // The inner scope closes the file, so its bytes are written out before the size is checked.
    // Binary mode keeps the newline at one byte, which gives 6.
    auto file = rex::filesystem::OpenFile(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("x = 1\n", file.get());
  }
  EXPECT_EQ(std::filesystem::file_size(path), 6u);
  EXPECT_EQ(rex::filesystem::OpenFile(std::filesystem::current_path() / "absent" / "f", "rb"),
            nullptr);
  const auto exe = rex::filesystem::GetExecutablePath();
  EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
  EXPECT_EQ(rex::filesystem::GetExecutableFolder(), exe.parent_path());
}

}  // namespace
