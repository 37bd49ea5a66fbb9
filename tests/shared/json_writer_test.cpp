/*
 * Checks the JSON text that JsonWriter and json_string produce, byte by byte. Escaping is tested
 * with fixed cases and then against a simple reference at many positions; the layout tests cover
 * commas, nesting and indentation; and a last test reads written text back with the parser. A
 * writer appends to a string owned by the caller, so the tests inspect that string after the
 * closing call.
 */
#include "shared/json_writer.hpp"

#include <gtest/gtest.h>

#include "shared/json_reader.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string in, out;
  };
  // Bytes 0x7F and above pass through when they form valid UTF-8, but the lone 0xFF becomes the
  // replacement character EF BF BD. Its literal is split because a following b would be taken as
  // another hex digit.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f\x0b", 4), "\"\\u0000\\u0001\\u001f\\u000b\""},
      {"\x7f \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x94\x91 <>&'", "\"\x7f \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x94\x91 <>&'\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

// Texts are scanned several bytes at a time: every byte that needs an escape must be found at any
// place in a long run of plain bytes, and the bytes next to those that need one must not be taken
// for them.
TEST(JsonWriter, FindsEveryByteToEscapeAtAnyPlaceInALongText) {
  // Works one byte at a time, so it cannot share a mistake that comes from scanning several bytes
  // together.
  auto reference = [](const std::string& text) {
    std::string out = "\"";
    // Unsigned, because a signed char would make UTF-8 bytes negative and send them into the
    // control character branch.
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        const char* named = c == '\b'   ? "\\b"
                            : c == '\t' ? "\\t"
                            : c == '\n' ? "\\n"
                            : c == '\f' ? "\\f"
                            : c == '\r' ? "\\r"
                                        : nullptr;
        if (named != nullptr) {
          out += named;
        } else {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        }
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  // Neighbours in value are included on purpose: space follows 0x1f, ! and # enclose the quote,
  // and [ and ] enclose the backslash.
  const std::string specials[] = {
      "\"",       "\\",           std::string(1, '\0'), "\x1f", "\n", " ", "!", "#", "[", "]", "\x7f",
      "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x94\x91"};
  for (const std::string& special : specials) {
    // Lengths 0 to 19 with every insertion point put the special bytes at the start, the end and
    // across the steps of a wide scan.
    for (std::size_t length = 0; length < 20; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, special);
        EXPECT_EQ(json_string(text), reference(text)) << "at " << at << " of " << length;
        EXPECT_TRUE(is_valid_utf8(text));
      }
    }
  }
}

TEST(JsonWriter, WritesCompactMembersInTheOrderGiven) {
  std::string out;
  JsonWriter w(out);
  w.begin_object()
      .string_field("zeta", "z")
      .int_field("alpha", -9223372036854775807LL - 1)
      .optional_string_field("none", std::nullopt)
      .optional_string_field("some", std::string("s"))
      .string_list_field("empty", {})
      .string_list_field("list", {"a", "b"});
  write_bool_field(w, "flag", false);
  // Text passed to raw goes in unchanged, but still gets its separating comma like other elements.
  w.key("nested").begin_array().begin_object().end_object().raw("{\"pre\":1}").null().end_array();
  w.end_object();
  EXPECT_EQ(out, R"({"zeta":"z","alpha":-9223372036854775808,"none":null,"some":"s","empty":[],"list":["a","b"],)"
                 R"("flag":false,"nested":[{},{"pre":1},null]})");
}

TEST(JsonWriter, BoolFieldWritesACommaOnlyAfterTheFirstMember) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  write_bool_field(w, "initialized", true);
  write_bool_field(w, "unlocked", false);
  w.end_object();
  EXPECT_EQ(out, R"({"initialized":true,"unlocked":false})");
}

TEST(JsonWriter, PrettyLayoutIndentsByTwoSpacesWithoutAFinalLineFeed) {
  std::string out;
  JsonWriter w(out, JsonLayout::Pretty);
  // The empty list stays on one line as [], while a filled one puts its element and closing
  // bracket on lines of their own.
  w.begin_object()
      .string_field("format", "mirovan.encrypted_bundle")
      .int_field("bundle_version", 1)
      .string_field("algorithm", "AES-256-GCM")
      .key("empty")
      .begin_array()
      .end_array()
      .key("list")
      .begin_array()
      .integer(1)
      .end_array()
      .end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"format\": \"mirovan.encrypted_bundle\",\n"
            "  \"bundle_version\": 1,\n"
            "  \"algorithm\": \"AES-256-GCM\",\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    1\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, WrittenTextReadsBackUnchanged) {
  // Mixes named escapes, a control byte without a short name and a two-byte character, so a
  // mismatch between writer and parser would show.
  const std::string value = "line\n\"quoted\" \\ tab\t\x01 \xC3\xA9";
  std::string out;
  JsonWriter(out).begin_array().string(value).end_array();
  auto parsed = parse_json_text(out);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(parsed.value()[0].get<std::string>(), value);
}

}  // namespace
}  // namespace mirovan
