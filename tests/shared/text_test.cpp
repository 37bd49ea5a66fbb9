#include "shared/text.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceButNotTheByteOrderMark) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"  a b \t", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},           // U+00A0 and U+3000
      {"\xE2\x80\xA8x\xC2\x85", "x"},           // U+2028 and U+0085
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},  // BOM stays
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // U+200B is not White_Space
      {"\v\f\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Utf8, ValidationRefusesOverlongsSurrogatesAndTruncation) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x94\x91"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A bad byte after a run of ASCII, at every place of a text read eight bytes at a time.
  for (std::size_t at = 0; at < 20; ++at) {
    for (const char* bad : {"\xFF", "\xC0\xAF", "\xE2\x82"}) {
      std::string text(20, 'a');
      text.insert(at, bad);
      EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
  }
}

}  // namespace
}  // namespace mirovan
