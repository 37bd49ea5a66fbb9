// The lines Mirovan writes, read back by the real dotenv readers of the user's programs: Node's
// dotenv and python-dotenv (interpolation off), beside our own parser.
#include "modules/variables/line_form.hpp"

#include <gtest/gtest.h>

#include <random>

#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"
#include "support/dotenv_readers.hpp"

namespace mirovan {
namespace {

using testing::describe;
using testing::DotenvValues;

// Values users keep in env files, and the characters each reader treats specially.
const std::vector<std::string> kValueTable = {
    "",
    "plain",
    "a#b",
    "#x",
    "a #b",
    "`tick`",
    "`half",
    "it's",
    "say \"hi\"",
    "it's \"x\" # y",
    "'single'",
    "\"double\"",
    "\"'both'\"",
    "$HOME",
    "${DB_HOST}:5432",
    "pa$$word",
    "C:\\Users\\dev",
    "a\\nb",
    "a\\\\b",
    "ends in \\",
    "\\'",
    " padded ",
    "\tlead",
    "trail\xC2\xA0",
    "\xEF\xBB\xBF"
    "bom",
    "mid\xC2\x85"
    "dle",
    "caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x94\x91",
    "postgresql://shop:new pass#1@localhost/shop",
    "https://user:p%40ss@example.com/path?q=1#frag",
    "{\"a\":1,\"b\":[\"x\",\"y\"]}",
    "{'a': 1}",
    "x=y",
    "=",
    "a'b\"c`d",
    "line\xE2\x80\xA8sep",
    "'quoted'\xE2\x80\xA8tail",
    // Node's dotenv strips quotes around a line of a bare value cut at U+2028.
    "a\xE2\x80\xA8'b'",
    "a\xE2\x80\xA9`b` \"c\"",
};

std::string in_quotes(char quote, const std::string& value) {
  if (quote == '\0') return value;
  return std::string(1, quote) + value + quote;
}

// What our parser reads from a text, in the readers' form.
DotenvValues own_reading(const std::string& text) {
  DotenvValues values;
  for (const ParsedEntry& entry : parse_env_text(text).entries)
    values[std::string(entry.key)] = std::string(entry.value);
  return values;
}

// Pieces for the seeded values: what each reader treats specially, and some plain text.
std::vector<std::string> generated_values(std::size_t count) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "0",
                                           " ",
                                           "\t",
                                           "#",
                                           " #",
                                           "'",
                                           "\"",
                                           "`",
                                           "\\",
                                           "\\n",
                                           "\\\\",
                                           "\\'",
                                           "\\\"",
                                           "$",
                                           "${X}",
                                           "=",
                                           ":",
                                           "@",
                                           "/",
                                           "\xC3\xA9",
                                           "\xF0\x9F\x94\x91",
                                           "\xC2\xA0",
                                           "\xE2\x80\xA8",
                                           "\xC2\x85",
                                           "\xEF\xBB\xBF",
                                           "\x1C",
                                           "\x0B",
                                           "{",
                                           "}",
                                           "//",
                                           "x#"};
  std::mt19937 random(20240617);
  std::uniform_int_distribution<std::size_t> length(0, 7);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::vector<std::string> values;
  for (std::size_t i = 0; i < count; ++i) {
    std::string value;
    for (std::size_t n = length(random); n > 0; --n) value += pieces[piece(random)];
    values.push_back(std::move(value));
  }
  return values;
}

// Every line the core writes is read back as exactly its value by all three readers; a value it
// refuses is one that none of the three forms carries through all three. The table and a seeded
// set of values built from the readers' special characters, each written as a new line and as a
// rewrite of a line with "export", spacing and a comment, all read by one process of each reader.
TEST(LineForm, EveryWrittenLineReadsBackInEveryReaderAndARefusedValueFitsNoForm) {
  std::vector<std::string> values = kValueTable;
  for (std::string& value : generated_values(700)) values.push_back(std::move(value));

  struct Probe {
    std::size_t value;
    std::string text;
    std::string what;
    bool written;  // a line the core chose; else a form it refused
  };
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    Result<std::string> fresh = format_entry_line("KEY", value);
    Result<std::string> rewritten = rewrite_entry_line("  export KEY = 'old' # note", "KEY", value);
    EXPECT_EQ(fresh.ok(), rewritten.ok()) << value;
    if (fresh.ok()) {
      probes.push_back({i, fresh.value() + "\n", "new line", true});
      probes.push_back({i, "A=1\n" + rewritten.value() + "\nB=2\n", "rewritten line", true});
    } else {
      for (char quote : {'\0', '"', '\''}) {
        probes.push_back({i, "KEY=" + in_quotes(quote, value) + "\n", std::string("refused form ") + quote, false});
      }
    }
  }
  std::vector<std::string> texts;
  for (const Probe& probe : probes) texts.push_back(probe.text);
  const testing::DotenvReadings readings = testing::read_texts_with_dotenv_readers(texts);
  ASSERT_EQ(readings.node.size(), probes.size());
  ASSERT_EQ(readings.python.size(), probes.size());

  std::size_t refused = 0;
  for (std::size_t p = 0; p < probes.size(); ++p) {
    const Probe& probe = probes[p];
    const std::string& value = values[probe.value];
    DotenvValues expected = {{"KEY", value}};
    if (probe.what == "rewritten line") expected = {{"A", "1"}, {"KEY", value}, {"B", "2"}};
    const DotenvValues own = own_reading(probe.text);
    if (probe.written) {
      EXPECT_EQ(own, expected) << probe.what << " " << probe.text;
      EXPECT_EQ(readings.node[p], expected) << probe.what << " " << probe.text << describe(readings.node[p]);
      EXPECT_EQ(readings.python[p], expected) << probe.what << " " << probe.text << describe(readings.python[p]);
    } else {
      ++refused;
      const bool all_read_back = own == expected && readings.node[p] == expected && readings.python[p] == expected;
      EXPECT_FALSE(all_read_back) << "refused although this form reads back: " << probe.text;
    }
  }
  // The set is rich enough to show both sides.
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, probes.size());
}

TEST(LineForm, AValueKeepsItsLinesQuotesWhenTheyStillReadBackAndIsQuotedOnlyWhereAReaderNeedsIt) {
  struct Case {
    std::string line;
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"KEY=old", "plain", "KEY=plain"},
      {"KEY=old", "a#b", "KEY=\"a#b\""},
      {"KEY=old", "#x", "KEY=\"#x\""},
      {"KEY=old", "`tick`", "KEY=\"`tick`\""},
      {"KEY=old", "say \"hi\"", "KEY=say \"hi\""},
      {"KEY=old", "\"hi\" there", "KEY='\"hi\" there'"},
      {"KEY=old", "a\\nb #c", "KEY='a\\nb #c'"},
      {"KEY='old'", "plain", "KEY='plain'"},
      {"export KEY=old # note", "a#b", "export KEY=\"a#b\" # note"},
      // U+0085 before the key is white space to our parser but not to Node's dotenv.
      {"\xC2\x85KEY=old", "new", "KEY=new"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = rewrite_entry_line(c.line, "KEY", c.value);
    ASSERT_TRUE(line.ok()) << c.value << ": " << app_error_to_string(line.error());
    EXPECT_EQ(line.value(), c.written) << c.value;
  }
}

TEST(LineForm, ARefusalSaysWhatStopsEachForm) {
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"it's \"x\" # y",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, the \"#\" would start a comment; in double quotes, the '\"' would end the quotes; in single "
       "quotes, the \"'\" would end the quotes"},
      {"'x'",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, the \"'\" at its start would open quotes; in double quotes, the single quotes around it would be "
       "read as quotes; in single quotes, the \"'\" would end the quotes"},
      {" \\\\ 'a\"",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, the space at its start would be dropped; in double quotes, the '\"' would end the quotes; in "
       "single quotes, the \"'\" would end the quotes"},
      {"a\nB=2", "env values and keys cannot contain line breaks"},
      {"a\rb", "env values and keys cannot contain line breaks"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = format_entry_line("KEY", c.value);
    ASSERT_FALSE(line.ok()) << c.value;
    EXPECT_EQ(app_error_to_string(line.error()), c.error);
  }
}

// Keys from bundles and example rows never passed our parser on this machine.
TEST(LineForm, AKeyTheParserWouldNotReadBackIsRefusedByName) {
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"K=B", "Invalid env key: K***"},
      {"# C", "Invalid env key: ***"},
      {"", "Invalid env key: "},
      {"DB_URL=postgres://x\nZ", "Invalid env key: DB_URL***"},
      {"NODE_OPTIONS=--require /tmp/x.js #", "Invalid env key: NODE_OPTIONS***"},
      {"A\x01" + std::string(70, 'B'), "Invalid env key: A***"},
      // A run of key characters is named up to 64 of them.
      {std::string(70, 'B') + "=x", "Invalid env key: " + std::string(64, 'B') + "***"},
      {"1" + std::string(70, 'B'), "Invalid env key: 1" + std::string(63, 'B') + "***"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_error_to_string(check_writable_key(c.key).error()), c.error);
    Result<std::string> line = format_entry_line(c.key, "CHANGE_ME");
    ASSERT_FALSE(line.ok()) << c.key;
    EXPECT_EQ(app_error_to_string(line.error()), c.error);
  }
  EXPECT_TRUE(check_writable_key("_a1").ok());
}

}  // namespace
}  // namespace mirovan
