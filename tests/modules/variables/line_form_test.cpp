// The lines Mirovan writes, read back by the real dotenv readers of the user's programs: Node's
// dotenv and python-dotenv (interpolation off), beside our own parser.
#include "modules/variables/line_form.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "modules/projects/project_fixture.hpp"
#include "modules/variables/edit_lines.hpp"
#include "modules/variables/line_ends.hpp"
#include "modules/variables/reading_rule.hpp"
#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"
#include "support/dotenv_readers.hpp"
#include "support/test_seed.hpp"

namespace mirovan {
namespace {

using testing::Core;
using testing::describe;
using testing::DotenvValues;
using testing::EditKind;
using testing::entry_id;
using testing::FileEdit;
using testing::own_reading;
using Json = nlohmann::json;

// Values users keep in env files.
const std::vector<std::string> kValueTable = {
    "",
    "plain",
    "a#b",
    "a #b",
    "`tick`",
    "it's",
    "say \"hi\"",
    "it's \"x\" # y",
    "\"'both'\"",
    "$HOME",
    "${DB_HOST}:5432",
    "pa$$word",
    "C:\\Users\\dev",
    "C:\\Users\\dev\\",
    "a\\nb",
    "ends in \\",
    " padded ",
    "caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x94\x91",
    "postgresql://shop:new pass#1@localhost/shop",
    "https://user:p%40ss@example.com/path?q=1#frag",
    "{\"a\":1,\"b\":[\"x\",\"y\"]}",
    "{'a': 1}",
    "x=y",
    "a'b\"c`d",
    "line\xE2\x80\xA8sep",
    "a\xE2\x80\xA9`b` \"c\"",
};

// What some reader treats specially: the opening and the end of a value, quotes and backticks,
// backslashes and escapes, "#" after white space, white space of every reader's kind (U+0085 and
// U+001C are white space to python-dotenv, U+FEFF to Node's dotenv, U+2028 ends a line there).
const std::vector<std::string> kSpecials = {
    "#",    " #",       "'",    "\"",      "`",  "\\",       "\\n",          "\\\\",
    "$",    "${X}",     "=",    " ",       "\t", "\xC2\xA0", "\xE2\x80\xA8", "\xEF\xBB\xBF",
    "\x0B", "\xC2\x85", "\x1C", "\xC3\xA9"};
const std::vector<std::string> kQuotes = {"'", "\"", "`"};

// Each special character alone, first, last, doubled, and beside each quote on either side.
std::vector<std::string> values_from_specials() {
  std::vector<std::string> values;
  for (const std::string& c : kSpecials) {
    for (const std::string& value : {c, c + "v", "v" + c, c + c, "v" + c + c + "w"}) values.push_back(value);
    for (const std::string& q : kQuotes) {
      for (const std::string& value : {q + c, c + q, q + c + "v", "v" + c + q, "v" + q + c + "w"})
        values.push_back(value);
    }
  }
  return values;
}

// Seeded strings of the special characters, quotes and plain letters.
std::vector<std::string> random_values(std::mt19937& random, std::size_t count) {
  std::vector<std::string> pieces = {"a", "Z", "0", ":", "@", "/", "{", "}", "x#"};
  pieces.insert(pieces.end(), kSpecials.begin(), kSpecials.end());
  pieces.insert(pieces.end(), kQuotes.begin(), kQuotes.end());
  std::uniform_int_distribution<std::size_t> length(1, 6);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::vector<std::string> values;
  for (std::size_t i = 0; i < count; ++i) {
    std::string value;
    for (std::size_t n = length(random); n > 0; --n) value += pieces[piece(random)];
    values.push_back(std::move(value));
  }
  return values;
}

// Files whose other lines hold quotes, comments, "export", CRLF and lines no reader takes, each
// read alike by all three readers. Q is the line to update; an added key goes at the end. A line
// that opens a backtick stands before Q in some, and quotes a value ending in a backslash could
// run into stand after it.
const std::vector<std::string> kLayouts = {
    "Q=\"x\" # note\nB=\"y\"\nC='z' # it's\n",
    "# \"dev\" and 'test' settings\nQ=x\nB=\"y # kept\"\n",
    "F=`open\nexport A=\"double # not a comment\"\nQ='x' # it's\nB='single \"inner\"' # trailing\nC=it's\n\nD=\n",
    "export A=1 # a\r\nexport Q = \"x\"\r\nB=\"y\" # \"z\"\r\n",
    "Q=x # note\n  # closes `nothing`\nB='y'\nC=\"z\"\n",
    "B=\"y\"\nF=`open\nQ=",
    "not a key line\n=novalue\nQ=\"\"\nB=2 # `x`\n",
};

struct Step {
  bool add = false;  // add_env_entry; else update_env_value of the key's entry
  std::string key;
  std::string value;
};

struct Case {
  std::string initial;  // the .env before the steps
  std::vector<Step> steps;
};

std::string in_quotes(char quote, const std::string& value) {
  if (quote == '\0') return value;
  return std::string(1, quote) + value + quote;
}

// The character a refusal names for one form, as the value holds it; none when it names none.
std::optional<std::string> named_character(const std::string& reason) {
  static const std::regex named(
      R"re(^the (?:"([^"]+)"|'([^']+)'|(space|tab)|U\+([0-9A-F]{4,6})|(single|double) quotes))re");
  std::smatch match;
  if (!std::regex_search(reason, match, named)) return std::nullopt;
  if (match[1].matched) return match[1].str();
  if (match[2].matched) return match[2].str();
  if (match[3].matched) return std::string(match[3].str() == "space" ? " " : "\t");
  if (match[5].matched) return std::string(match[5].str() == "single" ? "'" : "\"");
  const auto code = static_cast<char32_t>(std::stoul(match[4].str(), nullptr, 16));
  std::string utf8;
  if (code < 0x80) {
    utf8 += static_cast<char>(code);
  } else if (code < 0x800) {
    utf8 += static_cast<char>(0xC0 | (code >> 6));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    utf8 += static_cast<char>(0xE0 | (code >> 12));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  }
  return utf8;
}

// A file written to be read by the readers, and what each must read from it.
struct Reading {
  std::string text;
  DotenvValues expected;
  std::string what;
};

// Every value the commands write reads back as exactly that value in our parser, Node's dotenv
// and python-dotenv, and every other key of the file as before; a refused write changes nothing,
// names for each form a character of the value that stops it, and each form of it does break a
// reader in a file around it. The values are the special characters in every position, the table
// of values users keep and seeded strings; each is an update of a line of its own layout (a
// quoted line with a comment among them) and an addition to another file. One process of each
// reader reads every file.
TEST(LineForm, EveryValueTheCommandsWriteReadsBackInEveryReaderAndARefusedOneFitsNoForm) {
  const unsigned seed = testing::test_seed(20240617);
  SCOPED_TRACE("MIROVAN_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  std::vector<Case> cases = {
      // A value ending in a backslash before a line with quotes: python-dotenv lost the whole file.
      {"Q=\"x\" # note\nB=\"y\"\n", {{false, "Q", "a\\"}}},
      {"A=1\n", {{false, "A", "#\"\\"}}},
      // A backtick opening one value and ending the next: Node's dotenv lost the second key.
      {"A=1\n", {{true, "K", "`"}, {false, "A", "`"}}},
  };
  std::vector<std::string> values = values_from_specials();
  values.insert(values.end(), kValueTable.begin(), kValueTable.end());
  for (std::string& value : random_values(random, 200)) values.push_back(std::move(value));
  std::vector<std::size_t> added(values.size());
  for (std::size_t i = 0; i < added.size(); ++i) added[i] = i;
  std::shuffle(added.begin(), added.end(), random);
  for (std::size_t i = 0; i < values.size(); ++i) {
    cases.push_back({kLayouts[i % kLayouts.size()], {{true, "K", values[added[i]]}, {false, "Q", values[i]}}});
  }

  Core core;
  std::vector<Reading> readings;
  for (const std::string& layout : kLayouts) readings.push_back({layout, own_reading(layout), "layout"});
  for (const std::string& text : {std::string("A=1\n")}) readings.push_back({text, own_reading(text), "layout"});

  std::map<std::string, std::string> refusals;  // value to the refusal's text
  std::size_t written = 0;
  // A project to a case: every write rescans its project and records a snapshot of it.
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::string name = "c" + std::to_string(c);
    const std::string path = name + "/.env";
    core.write(path, cases[c].initial);
    CommandReply imported = core.call("import_project", {{"rootPath", core.folder(name)}});
    ASSERT_TRUE(imported.ok) << imported.error;
    std::string detail = imported.json;
    DotenvValues expected = own_reading(cases[c].initial);
    for (const Step& step : cases[c].steps) {
      const std::string before = core.read(path);
      const std::string shown = step.key + " to [" + step.value + "] in [" + before + "]";
      const Json parsed = Json::parse(detail);
      const Json& file = parsed["env_files"][0];
      const std::string id = entry_id(file, step.key);
      CommandReply reply =
          step.add
              ? core.call("add_env_entry",
                          {{"request", {{"env_file_id", file["id"]}, {"key_name", step.key}, {"value", step.value}}}})
              : core.call("update_env_value", {{"request", {{"entry_id", id}, {"value", step.value}}}});
      if (reply.ok) {
        ++written;
        expected[step.key] = step.value;
        detail = reply.json;
        continue;
      }
      refusals[step.value] = reply.error;
      EXPECT_EQ(core.read(path), before) << "a refused write changed the file: " << shown;
      CommandReply after = core.call("get_project_detail", {{"projectId", parsed["project"]["id"]}});
      EXPECT_EQ(after.json, detail) << "a refused write changed the project: " << shown;
      if (!step.add) {
        CommandReply stored = core.call("reveal_env_value", {{"entryId", id}});
        EXPECT_EQ(Json::parse(stored.json), *expected[step.key]) << shown;
      }
    }
    readings.push_back({core.read(path), expected, "written"});
  }

  // Each form of a refused value in a file with quotes after it and in one with a backtick
  // opened before it.
  const std::string kOpener = "F=`open\n";
  const std::string kAfter = "\nB=\"y\"\nC='z'\nT=x`\n";
  std::map<std::string, std::vector<std::size_t>> probes;  // refused value to its readings
  for (const auto& [value, error] : refusals) {
    for (char quote : {'\0', '"', '\''}) {
      const std::string line = "KEY=" + in_quotes(quote, value);
      probes[value].push_back(readings.size());
      readings.push_back({line + kAfter, {{"KEY", value}, {"B", "y"}, {"C", "z"}, {"T", "x`"}}, "form"});
      probes[value].push_back(readings.size());
      readings.push_back({kOpener + line + "\n", {{"F", "`open"}, {"KEY", value}}, "form"});
    }
  }

  std::vector<std::string> texts;
  for (const Reading& reading : readings) texts.push_back(reading.text);
  const testing::DotenvReadings read = testing::read_texts_with_dotenv_readers(texts);
  ASSERT_EQ(read.node.size(), readings.size());
  ASSERT_EQ(read.python.size(), readings.size());
  auto all_read_back = [&](std::size_t r) {
    const DotenvValues& expected = readings[r].expected;
    return own_reading(readings[r].text) == expected && read.node[r] == expected && read.python[r] == expected;
  };

  for (std::size_t r = 0; r < readings.size(); ++r) {
    const Reading& reading = readings[r];
    if (reading.what == "form") continue;
    EXPECT_EQ(own_reading(reading.text), reading.expected) << reading.what << " [" << reading.text << "]";
    EXPECT_EQ(read.node[r], reading.expected)
        << reading.what << " [" << reading.text << "] Node's dotenv: " << describe(read.node[r]);
    EXPECT_EQ(read.python[r], reading.expected)
        << reading.what << " [" << reading.text << "] python-dotenv: " << describe(read.python[r]);
  }

  // A value that no line carries is refused naming, per form, the character that stops it; one
  // that only the lines around it stop (a quote a layout leaves open) names those lines.
  const std::string prefix =
      "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: ";
  const std::string file_prefix = "env file cannot be written: ";
  const std::regex parts("unquoted, (.*); in double quotes, (.*); in single quotes, (.*)");
  const std::regex names_a_line("\\bline [0-9]+");
  for (const auto& [value, error] : refusals) {
    SCOPED_TRACE("refused [" + value + "]: " + error);
    const bool of_the_value = error.starts_with(prefix);
    ASSERT_TRUE(of_the_value || error.starts_with(file_prefix));
    const std::string reasons = error.substr((of_the_value ? prefix : file_prefix).size());
    std::smatch match;
    std::array<std::string, 3> per_form = {reasons, reasons, reasons};
    if (std::regex_match(reasons, match, parts)) per_form = {match[1].str(), match[2].str(), match[3].str()};
    for (std::size_t form = 0; form < 3; ++form) {
      if (std::regex_search(per_form[form], names_a_line)) {
        EXPECT_FALSE(of_the_value) << "a refusal of the value names a line";
        continue;
      }
      const std::optional<std::string> named = named_character(per_form[form]);
      ASSERT_TRUE(named.has_value()) << "names no character: " << per_form[form];
      EXPECT_NE(value.find(*named), std::string::npos) << "names [" << *named << "]";
      const std::size_t first = probes[value][2 * form];
      EXPECT_FALSE(all_read_back(first) && all_read_back(first + 1))
          << "refused although every reader reads it back: " << readings[first].text << readings[first + 1].text;
    }
  }
  // The table is rich enough to show both sides.
  EXPECT_GT(refusals.size(), 20u);
  EXPECT_GT(written, 10 * refusals.size());
}

// Values some reader reads across lines, for the lines of a file: one that opens a backtick or a
// quote and does not close it, one that stops such a value with a backtick or quote inside it,
// one that closes it at its end; and lines that are nobody's key but open quotes for one reader.
const std::vector<std::string> kSpanningValues = {"`open", "'open", "\"open",  "a`b",     "x`",  "x' tail", "y\"",
                                                  "it's",  "1",     "'q' # c", "`x` # c", "a'b", "b\"c"};
const std::vector<std::string> kNoKeyLines = {"'junk", "\"junk", "`junk", "# note `x`", ""};
// Values written into such files: with and without the characters that stop or close them.
const std::vector<std::string> kWrittenValues = {"2",       "a`b", "c`d",  "x`",         "`",    "`x",
                                                 "it's",    "a'b", "'q'",  "say \"hi\"", "a\"b", "`a`b",
                                                 "x' tail", "",    "a #b", "\\'",        "a\\`b"};

// Every edit of a line of a file whose values some reader reads across lines (update, addition,
// deletion, move, missing keys added) keeps the rule of the readers (reading_rule.hpp): each reads
// the written value back and every other key as before where it read it as Mirovan does. A refused
// edit changes nothing, each text it could have written breaks the rule in a real reader, and the
// refusal names the line to blame.
TEST(LineForm, AnEditKeepsWhatEachReaderReadsOrIsRefusedNamingTheLineToBlame) {
  const unsigned seed = testing::test_seed(20261218);
  SCOPED_TRACE("MIROVAN_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string refusal = "env file cannot be written: ";
  struct Case {
    std::string initial;
    FileEdit edit;
    std::string error;  // the refusal the edit must meet; empty when not fixed
  };
  const std::string f_closed_by_l =
      refusal +
      "line 1 (F) opens a \"`\" that line 3 (L) would then close, so Node's dotenv would read lines 1 to 3 "
      "as one value";
  std::vector<Case> cases = {
      // Writing a value without the backtick that stopped F lets Node's dotenv read F across lines.
      {"F=`open\nM=a`b\nL=x`\n", {EditKind::Update, "M", "2"}, f_closed_by_l},
      {"F=`open\nM=a`b\nL=x`\n", {EditKind::Update, "M", "c`d"}, "accepted"},
      {"F=`open\nM=a`b\nL=x`\n", {EditKind::Delete, "M", ""}, f_closed_by_l},
      {"F=`open\nM=a`b\nL=x`\n", {EditKind::Move, "M", "", 2}, f_closed_by_l},
      // Stopping F again where Node's dotenv reads it across lines mends the file.
      {"F=`open\nM=2\nL=x`\n", {EditKind::Update, "M", "a`b"}, "accepted"},
      // A quote closes the quoted key python-dotenv reads from a line that is nobody's key; single
      // quotes cannot hold the value.
      {"'junk\nA=1\nB=2\n",
       {EditKind::Update, "B", "it's"},
       refusal +
           "unquoted or in double quotes, line 1 opens a \"'\" that no later line closes (line 3 (B) has one with "
           "more after it), so python-dotenv would read no key from line 1 to line 3; in single quotes, the \"'\" "
           "would end the quotes"},
      // A line added after "KEY:" is read as its value. Our parser reads no key there, and a word
      // that only a dotenv reader takes for a key could be part of a value: it is not named.
      {"B=1\nA:\n",
       {EditKind::AddMissing, "K", ""},
       refusal + "line 2 has no value on its line, so Node's dotenv would read line 3 as its value"},
      {"B=1\nA:\n",
       {EditKind::Add, "K", "v"},
       refusal + "line 2 has no value on its line, so Node's dotenv would read line 3 as its value"},
  };
  for (std::size_t c = 0; c < 300; ++c) {
    std::string layout;
    const std::size_t lines = std::uniform_int_distribution<std::size_t>(3, 6)(random);
    for (std::size_t n = 0; n < lines; ++n) {
      if (std::uniform_int_distribution<int>(0, 4)(random) == 0) {
        layout += kNoKeyLines[std::uniform_int_distribution<std::size_t>(0, kNoKeyLines.size() - 1)(random)];
      } else {
        layout += "K" + std::to_string(n) + "=" +
                  kSpanningValues[std::uniform_int_distribution<std::size_t>(0, kSpanningValues.size() - 1)(random)];
      }
      layout += "\n";
    }
    FileEdit edit;
    edit.kind = static_cast<EditKind>(std::uniform_int_distribution<int>(0, 3)(random));
    edit.value = kWrittenValues[std::uniform_int_distribution<std::size_t>(0, kWrittenValues.size() - 1)(random)];
    std::vector<std::string> keys;
    for (const auto& [key, value] : own_reading(layout)) keys.push_back(key);
    if (keys.empty() || edit.kind == EditKind::Add) {
      edit.kind = EditKind::Add;
      edit.key = "ADDED";
    } else {
      edit.key = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random)];
      edit.to = std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random);
    }
    cases.push_back({layout, edit, ""});
  }

  testing::Core core;
  std::vector<testing::EditOutcome> edits;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    edits.push_back(testing::run_edit(core, "w" + std::to_string(c), cases[c].initial, cases[c].edit));
    if (!cases[c].error.empty()) {
      EXPECT_EQ(edits.back().error.empty() ? "accepted" : edits.back().error, cases[c].error) << cases[c].initial;
    }
  }
  const testing::RuleTally tally = testing::judge_edits(edits);
  // The table is rich enough to show both sides.
  EXPECT_GT(tally.taken, 100u);
  EXPECT_GT(tally.refused, 20u);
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
      // A backtick that nothing on the line closes: whether a later line does is the file's to say.
      {"KEY=old", "`", "KEY=`"},
      {"KEY=old", "`'\"x", "KEY=`'\"x"},
      // A later backtick that stops Node's dotenv from closing there keeps it from closing after.
      {"KEY=old", "`a`b", "KEY=`a`b"},
      {"KEY=old", "a`", "KEY=a`"},
      {"KEY=old", "a` #b", "KEY=\"a` #b\""},
      {"KEY=old", "#\"\\", "KEY='#\"\\'"},
      {"KEY=old", "a`b`", "KEY=a`b`"},
      {"KEY=old", "a\\", "KEY=a\\"},
      // On its own line the quote after the backslash closes the value in every reader; a later
      // quote in a file would not let it (LineForm.AnEditOfAFileWritesTheFirstFormTheWholeFileTakes).
      {"KEY=\"x\" # note", "a\\", "KEY=\"a\\\" # note"},
      {"KEY=\"x\" # note", "a\\ #b", "KEY=\"a\\ #b\" # note"},
      {"KEY=\"x\" # note", "a\\n #b", "KEY='a\\n #b' # note"},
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

// The form is chosen on the whole file as it would be: a value whose own form reads back on its
// own line but not before a later quote takes the next form that the file reads back.
TEST(LineForm, AnEditOfAFileWritesTheFirstFormTheWholeFileTakes) {
  struct Case {
    std::string initial;
    FileEdit edit;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"KEY=\"x\" # note\n", {EditKind::Update, "KEY", "a\\"}, "KEY=\"a\\\" # note\n"},
      {"KEY=\"x\" # note\nB=\"y\"\n", {EditKind::Update, "KEY", "a\\"}, "KEY=a\\ # note\nB=\"y\"\n"},
      {"KEY='x'\nB=1\n", {EditKind::Update, "KEY", "it's"}, "KEY=it's\nB=1\n"},
      {"A=`x\nKEY=old\n", {EditKind::Update, "KEY", "a`"}, "A=`x\nKEY=\"a`\"\n"},
  };
  Core core;
  std::vector<testing::EditOutcome> edits;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    edits.push_back(testing::run_edit(core, "f" + std::to_string(c), cases[c].initial, cases[c].edit));
    EXPECT_EQ(edits.back().error, "") << cases[c].initial;
    EXPECT_EQ(edits.back().after, cases[c].after) << cases[c].initial;
  }
  const testing::RuleTally tally = testing::judge_edits(edits);
  EXPECT_EQ(tally.taken, cases.size());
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
      // A line feed is carried across lines in quotes, when no quote of the value stops them.
      {"a\nsay \"it's\"",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, a line break would end the line; in double quotes, the '\"' would end the quotes; in single "
       "quotes, the \"'\" would end the quotes"},
      // Node's dotenv ends a line at U+2028 and strips the quotes around what follows it.
      {"a\xE2\x80\xA8'b\"'",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, the \"'\" around its text after a U+2028 would be read as quotes; in double quotes, the '\"' "
       "would end the quotes; in single quotes, the \"'\" would end the quotes"},
      // The dotenv readers read a carriage return as a line feed.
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
