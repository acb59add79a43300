/*
 * Checks the XEX reader with images that a builder makes in memory. SampleSpec describes a small
 * valid image, BuildXex turns it into bytes and reports where its parts lie, and the tests load it
 * as it is, cut it short or overwrite single fields. ParseAndLoad runs the two steps in their
 * required order: the header is parsed first, and only a valid one is used to load data into guest
 * memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "generated/default/tools/xex_builder.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/xex.h"
#include "platform/runtime/xobject.h"

namespace {

using larkmoor::xex::BuildXex;
using larkmoor::xex::PutBig32;
using larkmoor::xex::XexLayout;
using larkmoor::xex::XexSpec;
using rex::system::X_STATUS_INVALID_IMAGE_FORMAT;
using rex::system::X_STATUS_NOT_SUPPORTED;
using rex::system::X_STATUS_SUCCESS;

// The 0x300 data bytes follow a pattern, the index times 7 modulo 256, so a byte loaded to the
// wrong address is likely to show. They fill only the start of the 0x4000 byte image; the rest
// must read as zero.
XexSpec SampleSpec(uint16_t compression) {
  XexSpec spec;
  spec.entry_point = 0x82000100;
  spec.image_base = 0x82000000;
  spec.image_size = 0x4000;
  spec.stack_size = 0x20000;
  spec.compression = compression;
  for (int i = 0; i < 0x300; ++i) spec.data.push_back(static_cast<uint8_t>(i * 7));
  return spec;
}

// Parses and loads from an exact-size copy, so that a read past the end is a real overrun
// (AddressSanitizer reports it).
uint32_t ParseAndLoad(const std::vector<uint8_t>& bytes, rex::memory::Memory* memory,
                      rex::XexHeader* header_out = nullptr) {
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  exact.shrink_to_fit();
  rex::XexHeader header;
  const char* error = nullptr;
  uint32_t status = rex::ParseXexHeader(exact, header, &error);
  // With no memory given, only the header is checked.
  if (status == X_STATUS_SUCCESS && memory) {
    status = rex::LoadXexImageData(exact, header, *memory, &error);
  }
  if (status != X_STATUS_SUCCESS) {
    // Each failure must come with a message; the status alone is not enough.
    EXPECT_NE(error, nullptr);
  }
  if (header_out) *header_out = header;
  return status;
}

class XexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = rex::memory::Memory::Create();
    ASSERT_NE(memory_, nullptr);
  }
  std::unique_ptr<rex::memory::Memory> memory_;
};

TEST_F(XexTest, ValidImagesParseAndLoad) {
  for (uint16_t compression : {uint16_t{0}, uint16_t{1}}) {
    SCOPED_TRACE(compression);
    // This is the last word of the image, 0x82000000 + 0x4000 - 4, far behind the data. Filling it
    // with ones makes the later check for zero meaningful, also in the second round, which uses
    // the same memory.
    memory_->Store<uint32_t>(0x82003FFCu, 0xFFFFFFFFu);  // the load zeroes the whole image
    rex::XexHeader header;
    ASSERT_EQ(ParseAndLoad(BuildXex(SampleSpec(compression)), memory_.get(), &header),
              X_STATUS_SUCCESS);
    EXPECT_EQ(header.entry_point, 0x82000100u);
    EXPECT_EQ(header.image_base, 0x82000000u);
    EXPECT_EQ(header.image_size, 0x4000u);
    EXPECT_EQ(header.title_id, 0x5A3C17E2u);
    EXPECT_EQ(header.default_stack_size, 0x20000u);
    // The last data byte: 0x2FF is 767, and 767 * 7 = 5369, which is 249 modulo 256.
    EXPECT_EQ(*memory_->TranslateVirtual(0x82000000u + 0x2FF), static_cast<uint8_t>(0x2FF * 7));
    EXPECT_EQ(*memory_->TranslateVirtual(0x82000005u), 35);
    EXPECT_EQ(memory_->Load<uint32_t>(0x82003FFCu), 0u);
  }
}

TEST_F(XexTest, EveryTruncationFailsWithoutReadingPastTheEnd) {
  for (uint16_t compression : {uint16_t{0}, uint16_t{1}}) {
    XexLayout layout;
    const std::vector<uint8_t> full = BuildXex(SampleSpec(compression), &layout);
    // The raw format cannot tell a short base file from a short image, so only cuts inside
    // the header must fail there; the basic format names its data size, so every cut fails.
    const size_t must_fail_below = compression == 1 ? full.size() : layout.header_size;
    // Tries every length from an empty file up to one byte below the limit.
    for (size_t length = 0; length < must_fail_below; ++length) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(ParseAndLoad(cut, memory_.get()), X_STATUS_INVALID_IMAGE_FORMAT)
          << "compression " << compression << " cut at " << length;
    }
  }
}

TEST_F(XexTest, EncryptedOrCompressedBaseFilesAreRefused) {
  XexSpec encrypted = SampleSpec(0);
  encrypted.encryption = 1;
  EXPECT_EQ(ParseAndLoad(BuildXex(encrypted), memory_.get()), X_STATUS_NOT_SUPPORTED);
  XexSpec compressed = SampleSpec(0);
  // Unlike 0 and 1, this compression value is not supported. The header is well formed, so the
  // status is "not supported" rather than "invalid format".
  compressed.compression = 2;
  EXPECT_EQ(ParseAndLoad(BuildXex(compressed), memory_.get()), X_STATUS_NOT_SUPPORTED);
}

// One way to damage a valid file: the function changes the bytes in place and uses the layout to
// find the field.
struct Corruption {
  const char* name;
  void (*apply)(std::vector<uint8_t>& bytes, const XexLayout& layout);
};

TEST_F(XexTest, MalformedHeadersFail) {
  // Each case breaks one field. The optional headers start at byte 24 and take 8 bytes each, so
  // with a header of 200 bytes the "just past" count is 176 / 8 + 1 = 23, ending at 208. An image
  // size of 0x7F000000 from 0x82000000 passes 4 GiB, and a size of 0x200 is less than the 0x300
  // data bytes but still holds the entry point.
  const Corruption cases[] = {
      {"bad magic", [](auto& b, const auto&) { b[3] = '1'; }},
      {"optional header count past the end",
       [](auto& b, const auto&) { PutBig32(b, 20, 0x10000000u); }},
      {"optional header count just past the header",
       [](auto& b, const auto& l) { PutBig32(b, 20, (l.header_size - 24) / 8 + 1); }},
      {"header size past the file", [](auto& b, const auto&) { PutBig32(b, 8, 0x7FFFFFF0u); }},
      {"header size below the fixed header", [](auto& b, const auto&) { PutBig32(b, 8, 4); }},
      {"execution info offset past the end",
       [](auto& b, const auto& l) {
         // The execution info is the fourth optional header.
         PutBig32(b, l.optional_table_offset + 8 * 3 + 4, 0xFFFFFFF0u);
       }},
      {"file format record size past the end",
       [](auto& b, const auto& l) { PutBig32(b, l.file_format_offset, 0xFFFFFFFFu); }},
      {"security info past the end", [](auto& b, const auto&) { PutBig32(b, 16, 0xFFFFFFFCu); }},
      {"image larger than the address space",
       [](auto& b, const auto& l) { PutBig32(b, l.security_offset + 4, 0x7F000000u); }},
      {"base file larger than the image",
       [](auto& b, const auto& l) { PutBig32(b, l.security_offset + 4, 0x200u); }},
      {"entry point outside the image",
       [](auto& b, const auto& l) { PutBig32(b, l.optional_table_offset + 4, 0x81000000u); }},
  };
  for (const Corruption& c : cases) {
    XexLayout layout;
    // Built afresh for each case, so that no damage carries over to the next.
    std::vector<uint8_t> bytes = BuildXex(SampleSpec(0), &layout);
    c.apply(bytes, layout);
    EXPECT_EQ(ParseAndLoad(bytes, memory_.get()), X_STATUS_INVALID_IMAGE_FORMAT) << c.name;
  }
}

TEST_F(XexTest, BasicBlocksLargerThanTheImageFailBeforeWriting) {
  XexLayout layout;
  std::vector<uint8_t> bytes = BuildXex(SampleSpec(1), &layout);
  PutBig32(bytes, layout.file_format_offset + 12, 0x00100000u);  // the zero run overflows
  // A marker at the image base, where the first block would be written. It must survive, which
  // shows that the sizes are checked before memory is cleared or copied to.
  memory_->Store<uint32_t>(0x82000000u, 0x12345678u);
  EXPECT_EQ(ParseAndLoad(bytes, memory_.get()), X_STATUS_INVALID_IMAGE_FORMAT);
  EXPECT_EQ(memory_->Load<uint32_t>(0x82000000u), 0x12345678u);
}

}  // namespace
