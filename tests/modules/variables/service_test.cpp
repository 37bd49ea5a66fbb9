#include "modules/variables/service.hpp"

#include <gtest/gtest.h>

#include "shared/env_parser.hpp"
#include "shared/hash.hpp"

namespace mirovan {
namespace {

TEST(LineList, SplitsAtLineFeedsKeepingCarriageReturnsAndJoinsWithoutAFinalLineFeed) {
  struct Case {
    std::string text;
    LineList lines;
    std::string joined;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"A=1", {"A=1"}, "A=1"},
      {"A=1\n", {"A=1"}, "A=1"},
      {"A=1\n\n", {"A=1", ""}, "A=1\n"},
      {"\n", {""}, ""},
      {"A=1\r\nB=2\r\n", {"A=1\r", "B=2\r"}, "A=1\r\nB=2\r"},
      {"\n\nA", {"", "", "A"}, "\n\nA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
    EXPECT_EQ(join_lines(c.lines), c.joined) << c.text;
  }
}

TEST(LineList, FindsTheFirstEntryLine) {
  const LineList lines = {"# header", "", "  ", "junk", "A=1", "B=2", "A=3"};
  EXPECT_EQ(find_first_entry_line(lines), 3u);  // a line that is neither blank nor a comment
  EXPECT_EQ(find_first_entry_line({"# only", ""}), std::nullopt);
  EXPECT_EQ(find_first_entry_line({}), std::nullopt);
}

TEST(EntryLine, WritesWhatTheParserReadsBackAsTheSameValue) {
  struct Case {
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {"plain", "K=plain"},
      {"", "K="},
      {"a#b", "K=\"a#b\""},  // Node's dotenv would end a bare value at the "#"
      {"with space", "K=with space"},
      {"a #b", "K=\"a #b\""},
      {" lead", "K=\" lead\""},
      {"trail ", "K=\"trail \""},
      {"it's", "K=it's"},
      {"say \"hi\" #now", "K='say \"hi\" #now'"},
  };
  for (const auto& c : cases) {
    const auto written = format_entry_line("K", c.value);
    ASSERT_TRUE(written.ok()) << c.value;
    const std::string& line = written.value();
    EXPECT_EQ(line, c.line) << c.value;
    ParsedEnvFile parsed = parse_env_text(line + "\n");
    ASSERT_EQ(parsed.entries.size(), 1u) << c.value;
    EXPECT_EQ(parsed.entries[0].value, c.value) << c.value;
  }
}

TEST(EntryLine, AValueNoQuotingCanCarryIsRefused) {
  // The parser strips every outer quote pair, so a value wrapped in quotes cannot be kept; nor
  // can one whose quotes end a quoted part before a comment whichever quote wraps it.
  for (std::string value : {"\"quoted\"", "'single'", "\"'x'\"", " a\" #b' #c"}) {
    const auto written = format_entry_line("K", value);
    ASSERT_FALSE(written.ok()) << value;
    EXPECT_TRUE(app_error_to_string(written.error()).starts_with("env value cannot be written so that"))
        << app_error_to_string(written.error());
  }
  EXPECT_TRUE(format_entry_line("K", "it's \"fine\"").ok());
}

// What the user did not edit stays on the line: its indent, "export ", the key as written and a
// trailing comment. Whatever is written reads back as exactly the new value.
TEST(EntryLine, ARewrittenLineKeepsItsExportPrefixAndTrailingComment) {
  struct Case {
    const char* name;
    std::string line;
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"export prefix", "export JWT_SECRET=x", "new", "export JWT_SECRET=new"},
      {"export and comment", "export JWT_SECRET=x  # note", "new value", "export JWT_SECRET=new value  # note"},
      {"comment after an unquoted value", "K=old # rotate monthly", "fresh", "K=fresh # rotate monthly"},
      {"comment after a quoted value", "K=\"old value\" # note", "new value", "K=\"new value\" # note"},
      {"single quotes stay", "K='old' # note", "new", "K='new' # note"},
      {"quoted \" #\" is the value, not a comment", "K=\"a # b\"", "c", "K=\"c\""},
      {"crlf line", "export K=old # note\r", "new", "export K=new # note"},
      {"indent and spaced key", "  export K = old", "new", "  export K = new"},
      {"value needing quotes", "export K=old", " lead", "export K=\" lead\""},
      {"needing quotes, with a comment", "K=old # note", "a #b", "K=\"a #b\" # note"},
      {"empty value keeps no blank", "K = old", "", "K ="},
      {"empty value with a comment", "K=old # note", "", "K=\"\" # note"},
      {"tab before # is no comment", "K=a\t# b", "new", "K=new"},
  };
  for (const auto& c : cases) {
    const std::string key = c.line.find("JWT_SECRET") != std::string::npos ? "JWT_SECRET" : "K";
    const auto line = rewrite_entry_line(c.line, key, c.value);
    ASSERT_TRUE(line.ok()) << c.name;
    EXPECT_EQ(line.value(), c.expected) << c.name;
    ParsedEnvFile parsed = parse_env_text(line.value() + "\n");
    ASSERT_EQ(parsed.entries.size(), 1u) << c.name;
    EXPECT_EQ(parsed.entries[0].value, c.value) << c.name;
  }
}

TEST(HashGuard, PassesAnEmptyOrMatchingHashAndRefusesAnyOther) {
  EXPECT_TRUE(check_file_hash("A=1\n", "").ok());
  EXPECT_TRUE(check_file_hash("A=1\n", sha256_hex("A=1\n")).ok());
  Status refused = check_file_hash("A=2\n", sha256_hex("A=1\n"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(app_error_to_string(refused.error()),
            "env file on disk was modified externally; please reload or rescan first");
  EXPECT_FALSE(check_file_hash("A=1\n", sha256_hex("A=1\n").substr(1)).ok());
}

}  // namespace
}  // namespace mirovan
