#include "shared/hash.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(Sha256Hex, MatchesKnownDigestsInLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Bytes are hashed as they are: a NUL and a CR change the digest.
  EXPECT_NE(sha256_hex(std::string("A=1\n", 4)), sha256_hex(std::string("A=1\r\n", 5)));
  // The whole text is hashed, past an embedded NUL (digests from Python's hashlib).
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
  EXPECT_EQ(sha256_hex("a"), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
}

}  // namespace
}  // namespace mirovan
