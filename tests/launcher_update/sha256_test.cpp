// The OS layer's SHA-256 (BCrypt on Windows, OpenSSL elsewhere) against the standard's vectors.
#include <gtest/gtest.h>

#include "support/update_test_support.h"

namespace {

TEST(UpdateSha256, StandardVectors) {
  using update_test::Sha256Hex;
  using update_test::ToBytes;
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(ToBytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(ToBytes(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
