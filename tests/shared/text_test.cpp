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

namespace mirovan {
namespace {

std::size_t first_special_by_byte(std::string_view text, std::size_t from) {
  for (std::size_t k = from; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == '"' || c == '\\') return k;
  }
  return text.size();
}

// The word-at-a-time search must find exactly what a byte-by-byte one finds: every special byte
// at every place in and across eight-byte words, beside the bytes nearest to being special
// (space, DEL, bytes of UTF-8 sequences) and after a run of controls that borrow across bytes.
TEST(FindJsonSpecial, FindsWhatAByteByByteSearchFinds) {
  const std::string fillers[] = {" ", "a", "\x7f", "\x80", "\xff", "\xc3\xa9", "!", "#", "[", "]"};
  const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x01", "\x1f", "\n", "\t"};
  for (const std::string& filler : fillers) {
    for (const std::string& special : specials) {
      for (std::size_t length = 0; length <= 24; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
          std::string text;
          while (text.size() < length) text += filler;
          text.resize(length);
          if (at < length) text.replace(at, 1, special);
          for (std::size_t from = 0; from <= text.size(); from += 3) {
            ASSERT_EQ(find_json_special(text, from), first_special_by_byte(text, from))
                << "filler " << int(static_cast<unsigned char>(filler[0])) << ", special "
                << int(static_cast<unsigned char>(special[0])) << ", length " << length << ", at " << at << ", from "
                << from;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace mirovan
