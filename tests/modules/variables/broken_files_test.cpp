// Edits of files that some dotenv reader already reads otherwise than Mirovan (a backslash before a
// closing quote, a quote or a backtick left open, a byte order mark, a key defined twice), judged on
// what Node's dotenv and python-dotenv really read: an edit that mends the file is taken, one that
// breaks a key is refused, and the refusal names the line to blame.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/variables/reading_rule.hpp"
#include "support/dotenv_readers.hpp"
#include "support/test_seed.hpp"

namespace mirovan {
namespace {

using testing::EditKind;
using testing::FileEdit;
using testing::own_reading;
using Json = nlohmann::json;

const std::string kMark = "\xEF\xBB\xBF";
const std::string kRefusal = "env file cannot be written: ";

struct FixedRow {
  std::string name;
  std::string initial;
  FileEdit edit;
  std::string after;  // the file as written; empty when refused
  std::string error;  // the refusal; empty when taken
};

// Edits of the files from which users met a refusal where a repair was due, or one that did not say
// which line to mend.
TEST(BrokenFiles, ARepairIsTakenAndARefusalNamesTheLineToBlame) {
  const std::string typo = "FIRST=1\nTYPO='unclosed\nB=2\nNAME=O'Brien\n";
  const std::string typo_blamed =
      kRefusal +
      "unquoted or in double quotes, line 2 (TYPO) opens a \"'\" that no later line closes (line 4 (NAME) has one "
      "with more after it), so python-dotenv reads no key from line 2 to line 4; in single quotes, line 2 (TYPO) "
      "opens a \"'\" that no later line closes (line 3 (B) has one with more after it), so python-dotenv would read "
      "no key from line 2 to line 3";
  const std::vector<FixedRow> rows = {
      {"a backslash before the closing quote, mended",
       "A=\"a\\\" # note\nB=\"y\"\n",
       {EditKind::Update, "A", "a"},
       "A=\"a\" # note\nB=\"y\"\n",
       ""},
      {"a quote left open, closed",
       typo,
       {EditKind::Update, "TYPO", "closed"},
       "FIRST=1\nTYPO=closed\nB=2\nNAME=O'Brien\n",
       ""},
      {"a key after a quote left open", typo, {EditKind::Update, "B", "3"}, "", typo_blamed},
      {"a key before a quote left open",
       typo,
       {EditKind::Update, "FIRST", "0"},
       "FIRST=0\nTYPO='unclosed\nB=2\nNAME=O'Brien\n",
       ""},
      // python-dotenv gives up on line 2 up to the quote in line 4, and reads on from line 5.
      {"a key added after a quote left open", typo, {EditKind::Add, "ADDED", "v"}, typo + "ADDED=v\n", ""},
      {"a backtick that a later line closes",
       "A=`x\nB=1\nC=y`\n",
       {EditKind::Update, "B", "2"},
       "",
       kRefusal + "line 1 (A) opens a \"`\" that line 3 (C) closes, so Node's dotenv reads lines 1 to 3 as one value"},
      {"a quote left open before a quoted value, written bare",
       "A='open\nTGT='old'\n",
       {EditKind::Update, "TGT", "new-value-1"},
       "A='open\nTGT=new-value-1\n",
       ""},
      {"a backslash before a backtick",
       "A=1\nTGT=old\nB='x'\n",
       {EditKind::Update, "TGT", "\\\\`"},
       "A=1\nTGT=\\\\`\nB='x'\n",
       ""},
      {"a backtick and both quotes",
       "A=1\nTGT=old\nB='x'\n",
       {EditKind::Update, "TGT", "`'\""},
       "A=1\nTGT=`'\"\nB='x'\n",
       ""},
      {"a byte order mark kept", kMark + "BASIC=1\nB=2\n", {EditKind::Update, "B", "3"}, kMark + "BASIC=1\nB=3\n", ""},
      {"the key after a byte order mark",
       kMark + "BASIC=1\nB=2\n",
       {EditKind::Update, "BASIC", "3"},
       "",
       kRefusal + "line 1 (BASIC) begins with a byte order mark, which python-dotenv reads as part of its key"},
      {"a key defined twice, deleted",
       "DUP=first\nMID=1\nDUP=second\nLAST=9\n",
       {EditKind::Delete, "DUP", ""},
       "MID=1\nLAST=9\n",
       ""},
  };
  testing::Core core;
  std::vector<testing::EditOutcome> edits;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const FixedRow& row = rows[n];
    edits.push_back(testing::run_edit(core, "f" + std::to_string(n), row.initial, row.edit));
    EXPECT_EQ(edits.back().error, row.error) << row.name;
    if (row.error.empty()) {
      EXPECT_EQ(edits.back().after, row.after) << row.name;
    }
  }
  const testing::RuleTally tally = testing::judge_edits(edits);
  EXPECT_GE(tally.repairs, 2u);
}

// Lines that some reader reads otherwise than Mirovan, and the lines around them.
const std::vector<std::string> kBreakingValues = {"\"a\\\" # note", "'b\\'", "\"c\\\"",  "'unclosed",
                                                  "\"unclosed",     "`open", "`open # c"};
const std::vector<std::string> kPlainValues = {"plain", "'sq-val'",    "\"dq-val\"", "O'Brien", "it`s", "x'",
                                               "y\"",   "\"a b\" # c", "`tick`",     "a#b",     "",     "z`"};
// Values written into them.
const std::vector<std::string> kWritten = {"2",    "closed", "a b",  "it's", "say \"hi\"", "`",   "\\\\`",
                                           "`'\"", "a\\",    "x #y", "",     "O'Brien",    "a`b", "\"q\""};

enum class Break { Backslash, LeftOpen, Mark, Twice };

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// A file of three to six keys broken in one way for one reader.
std::string broken_file(std::mt19937& random, Break kind) {
  const std::size_t count = std::uniform_int_distribution<std::size_t>(3, 6)(random);
  const std::size_t at = std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  std::vector<std::string> lines;
  for (std::size_t n = 0; n < count; ++n) {
    std::string value = pick(random, kPlainValues);
    if (n == at && (kind == Break::Backslash || kind == Break::LeftOpen)) {
      const std::size_t first = kind == Break::Backslash ? 0 : 3;
      const std::size_t last = kind == Break::Backslash ? 2 : kBreakingValues.size() - 1;
      value = kBreakingValues[std::uniform_int_distribution<std::size_t>(first, last)(random)];
    }
    lines.push_back("K" + std::to_string(n) + "=" + value);
  }
  if (kind == Break::Twice) {
    const std::size_t again = std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    const std::size_t where = std::uniform_int_distribution<std::size_t>(again + 1, count)(random);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(where),
                 "K" + std::to_string(again) + "=" + pick(random, kPlainValues));
  }
  std::string text = kind == Break::Mark ? kMark : "";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every kind of edit (update, write back, addition, deletion, move, missing keys added) on every
// key of files already broken for one reader: each taken edit keeps the rule of the readers
// (reading_rule.hpp), each refused one changes nothing, breaks the rule in every text it could
// write, and names the line to blame.
TEST(BrokenFiles, EveryEditOfAFileBrokenForOneReaderKeepsTheRuleOrIsRefusedNamingTheLine) {
  const unsigned seed = testing::test_seed(20270105);
  SCOPED_TRACE("MIROVAN_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  testing::Core core;
  std::vector<testing::EditOutcome> edits;
  std::size_t folder = 0;
  const auto edit = [&](const std::string& text, const FileEdit& one) {
    edits.push_back(testing::run_edit(core, "g" + std::to_string(folder++), text, one));
  };
  for (std::size_t f = 0; f < 60; ++f) {
    const Break kind = static_cast<Break>(f % 4);
    const std::string text = broken_file(random, kind);
    std::vector<std::string> keys;
    for (const auto& [key, value] : own_reading(text)) keys.push_back(key);
    for (const std::string& key : keys) {
      edit(text, {EditKind::Update, key, pick(random, kWritten)});
      edit(text, {EditKind::WriteBack, key, ""});
      edit(text, {EditKind::Delete, key, ""});
      edit(text, {EditKind::Move, key, "", std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random)});
    }
    edit(text, {EditKind::Add, "ADDED", pick(random, kWritten)});
    edit(text, {EditKind::AddMissing, "MISSING", ""});
  }
  const testing::RuleTally tally = testing::judge_edits(edits);
  // The table is rich enough to show every side.
  EXPECT_GT(tally.taken, 600u);
  EXPECT_GT(tally.refused, 80u);
  EXPECT_GT(tally.repairs, 30u);
}

// A file that begins with a byte order mark lists its first key, says so on line 1 without its
// value, and keeps the mark when written.
TEST(BrokenFiles, AByteOrderMarkIsNoPartOfTheFirstKeyAndIsSaidOnLineOne) {
  testing::Core core;
  core.write("m/.env", kMark + "BASIC=secret-value\nB=2\n");
  const CommandReply imported = core.call("import_project", {{"rootPath", core.folder("m")}});
  ASSERT_TRUE(imported.ok) << imported.error;
  const Json detail = Json::parse(imported.json);
  const Json& file = detail["env_files"][0];
  ASSERT_EQ(file["entries"].size(), 2u);
  EXPECT_EQ(file["entries"][0]["key_name"], "BASIC");
  EXPECT_EQ(file["entries"][0]["line_number"], 1);
  ASSERT_EQ(file["parse_issues"].size(), 1u) << file["parse_issues"].dump();
  EXPECT_EQ(file["parse_issues"][0]["issue_type"], "encoding");
  EXPECT_EQ(file["parse_issues"][0]["line_number"], 1);
  EXPECT_EQ(file["parse_issues"][0]["message"],
            "Line begins with a byte order mark, which python-dotenv reads as part of a key");
  EXPECT_EQ(imported.json.find("secret-value"), std::string::npos);
}

// Deleting a key defined twice removes every line of it: no reader reads it, and the project has
// no row and no issue of it left.
TEST(BrokenFiles, DeletingAKeyDefinedTwiceRemovesEveryLineOfItWithItsRowAndIssue) {
  testing::Core core;
  core.write("d/.env", "DUP=first\nMID=1\nDUP=second\nLAST=9\n");
  const CommandReply imported = core.call("import_project", {{"rootPath", core.folder("d")}});
  ASSERT_TRUE(imported.ok) << imported.error;
  const Json file = Json::parse(imported.json)["env_files"][0];
  ASSERT_EQ(file["parse_issues"].size(), 1u);
  const CommandReply deleted =
      core.call("delete_env_entry", {{"request", {{"entry_id", testing::entry_id(file, "DUP")}}}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(core.read("d/.env"), "MID=1\nLAST=9\n");
  const Json now = Json::parse(deleted.json)["env_files"][0];
  std::vector<std::pair<std::string, int>> rows;
  for (const Json& entry : now["entries"]) rows.emplace_back(entry["key_name"], entry["line_number"]);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{{"MID", 1}, {"LAST", 2}}));
  EXPECT_EQ(now["parse_issues"], Json::array());
  const testing::DotenvReadings read = testing::read_texts_with_dotenv_readers({core.read("d/.env")});
  ASSERT_EQ(read.node.size(), 1u);
  ASSERT_EQ(read.python.size(), 1u);
  EXPECT_FALSE(read.node[0].contains("DUP"));
  EXPECT_FALSE(read.python[0].contains("DUP"));
}

}  // namespace
}  // namespace mirovan
