#include "shared/hash.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(Sha256Hex, MatchesKnownDigestsInLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Bytes are hashed as they are: a NUL and a CR change the digest.
  EXPECT_NE(sha256_hex(std::string("A=1\n", 4)), sha256_hex(std::string("A=1\r\n", 5)));
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

}  // namespace
}  // namespace mirovan
