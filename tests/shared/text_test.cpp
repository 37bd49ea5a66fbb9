#include "shared/text.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceButNotTheByteOrderMark) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b \t", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},  // U+00A0 and U+3000
      {"\xE2\x80\xA8x\xC2\x85", "x"},  // U+2028 and U+0085
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // BOM stays
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // U+200B is not White_Space
      {"\v\f\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Utf8, ValidationRefusesOverlongsSurrogatesAndTruncation) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x94\x91"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A bad byte after a run of ASCII, at every place of a text read eight bytes at a time.
  for (std::size_t at = 0; at < 20; ++at) {
    for (const char* bad : {"\xFF", "\xC0\xAF", "\xE2\x82"}) {
      std::string text(20, 'a');
      text.insert(at, bad);
      EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
  }
}

TEST(Utf8, EachInvalidSequenceBecomesOneReplacementCharacter) {
  // The maximal-subpart cases of the Unicode standard (Table 3-8) and the WHATWG decoder; "R"
  // stands for one U+FFFD.
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"\xE2\x82", "R"},  // truncated three-byte sequence
      {"a\xE2\x82"
       "b",
       "aRb"},
      {"\xF0\x9F\x98", "R"},  // truncated four-byte sequence
      {"\xF0\x9F\x98"
       "\xE2\x82\xAC",
       "R\xE2\x82\xAC"},
      {"\xE2\x82\xE2\x82", "RR"},
      {"\xC3", "R"},
      {"\x80\x80", "RR"},            // lone continuation bytes, one each
      {"\xC0\xAF", "RR"},            // overlong lead bytes never start a sequence
      {"\xE0\x80\xAF", "RRR"},       // E0 80 is not a start: three
      {"\xED\xA0\x80", "RRR"},       // surrogates: three
      {"\xF4\x90\x80\x80", "RRRR"},  // above U+10FFFF: four
      {"\xF5\x80", "RR"},
      {"\xFF\xFE", "RR"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "aRRRbRcRRd"},  // Table 3-8
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (char ch : c.expected) expected += ch == 'R' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
    EXPECT_EQ(to_valid_utf8(c.bytes), expected) << ::testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace mirovan
