// The check that a text may replace an env file's text: what Node's dotenv and python-dotenv read
// from it against what they read before, and the line a refusal blames.
#include "modules/variables/reader_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/variables/reading_rule.hpp"
#include "shared/error.hpp"
#include "support/dotenv_readers.hpp"

namespace mirovan {
namespace {

struct Case {
  std::string before;
  std::string after;
  std::vector<WrittenKey> written;
  std::string error;  // empty: taken
  std::vector<std::size_t> origins = {};
};

// Each case meets its refusal (or is taken), and the real readers agree: a refused text breaks the
// rule of the readers (reading_rule.hpp), a taken one keeps it.
void expect_checks(const std::vector<Case>& cases) {
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    texts.push_back(c.before);
    texts.push_back(c.after);
  }
  const testing::DotenvReadings real = testing::read_texts_with_dotenv_readers(texts);
  ASSERT_EQ(real.node.size(), texts.size());
  ASSERT_EQ(real.python.size(), texts.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const Status status = check_readers_keep_keys(c.before, c.after, c.written, c.origins);
    EXPECT_EQ(status.ok() ? std::string() : app_error_to_string(status.error()), c.error)
        << "[" << c.before << "] to [" << c.after << "]";
    testing::WrittenValues written;
    for (const WrittenKey& key : c.written) {
      written[std::string(key.key)] = key.value ? std::optional<std::string>(*key.value) : std::nullopt;
    }
    const testing::Readings before = testing::readings_of(c.before, real.node[2 * n], real.python[2 * n]);
    const testing::Readings after = testing::readings_of(c.after, real.node[2 * n + 1], real.python[2 * n + 1]);
    const std::optional<std::string> broken = testing::rule_break(before, after, written);
    EXPECT_EQ(broken.has_value(), !c.error.empty())
        << broken.value_or("the rule holds") << ": [" << c.before << "] to [" << c.after << "]";
  }
}

const std::string kRefusal = "env file cannot be written: ";

// Another key that a reader reads as Mirovan does and would read otherwise refuses the write; the
// refusal says which line opens what, and where it closes or that it never does.
TEST(ReaderCheck, AWriteIsRefusedWhenAReaderWouldReadAnotherKeyOtherwiseNamingTheLineToBlame) {
  const std::string f_closed_by_l =
      kRefusal +
      "line 1 (F) opens a \"`\" that line 3 (L) would then close, so Node's dotenv would read lines 1 to 3 "
      "as one value";
  expect_checks({
      // Writing a value without the backtick that stopped F lets Node's dotenv read F across lines.
      {"F=`open\nM=a`b\nL=x`\n", "F=`open\nM=2\nL=x`\n", {{"M", "2"}}, f_closed_by_l},
      // Values that keep a backtick there, or change the closing line's value, change nothing.
      {"F=`open\nM=a`b\nL=x`\n", "F=`open\nM=c`d\nL=x`\n", {{"M", "c`d"}}, ""},
      {"F=`open\nM=a`b\nL=x`\n", "F=`open\nM=a`b\nL=y`\n", {{"L", "y`"}}, ""},
      // Dropping the stopping line, or moving it after the close; lines are named as they stand now.
      {"F=`open\nM=a`b\nL=x`\n", "F=`open\nL=x`\n", {{"M", std::nullopt}}, f_closed_by_l, {1, 3}},
      {"F=`open\nM=a`b\nL=x`\n", "F=`open\nL=x`\nM=a`b\n", {}, f_closed_by_l, {1, 3, 2}},
      // A quote closes the quoted key python-dotenv reads from a line that is nobody's key: A and B are
      // lost. That word is no key of Mirovan's and may be part of a value: it is not named.
      {"'junk\nA=1\nB=2\n",
       "'junk\nA=1\nB=\"it's\"\n",
       {{"B", "it's"}},
       kRefusal + "line 1 opens a \"'\" that no later line closes (line 3 (B) has one with more after it), so "
                  "python-dotenv would read no key from line 1 to line 3"},
      {"'a\nB=1\n'=x\n",
       "'a\nB=\"it's\"\n'=x\n",
       {{"B", "it's"}},
       kRefusal + "line 1 opens a \"'\" that no later line closes (line 2 (B) has one with more after it), so "
                  "python-dotenv would read no key from line 1 to line 2"},
      // A move that brings a quote's lines together from apart: the lines are named as they stood,
      // from the first to the last of them.
      {"K1='open\nK2=a'b\n`junk\nK4=\"open\n",
       "K1='open\n`junk\nK4=\"open\nK2=a'b\n",
       {},
       kRefusal + "line 1 (K1) opens a \"'\" that no later line closes (line 2 (K2) has one with more after it), so "
                  "python-dotenv would read no key from line 1 to line 4",
       {1, 3, 4, 2}},
      {"A=1\n\"x\"\n",
       "A=\n\"x\"\n",
       {{"A", ""}},
       kRefusal + "line 1 (A) has no value on its line, so Node's dotenv would read line 2 as its value"},
      // A line end of another kind changes no reading.
      {"A=1\r\nB='x'\r\n", "A=2\r\nB='x'\r\n", {{"A", "2"}}, ""},
      // A key defined twice: the line that wins changes.
      {"DUP=first\nMID=1\nDUP=second\n",
       "DUP=first\nMID=1\n",
       {{"DUP", std::nullopt}},
       kRefusal + "Mirovan, Node's dotenv and python-dotenv would still read DUP from line 1",
       {1, 2}},
      {"DUP=first\nMID=1\nDUP=second\n",
       "DUP=second\nMID=1\nDUP=first\n",
       {},
       kRefusal + "DUP is defined on lines 1 and 3, so Mirovan, Node's dotenv and python-dotenv would then read it "
                  "from line 1",
       {3, 2, 1}},
  });
}

// A written key that a reader would not read as written refuses the write, blaming the line that
// keeps it from being read, or its own line.
TEST(ReaderCheck, AWrittenKeyThatAReaderWouldNotReadAsWrittenIsRefusedNamingTheLineThatStopsIt) {
  expect_checks({
      {"FIRST=1\nTYPO='unclosed\nB=2\nNAME=O'Brien\n",
       "FIRST=1\nTYPO='unclosed\nB=3\nNAME=O'Brien\n",
       {{"B", "3"}},
       kRefusal + "line 2 (TYPO) opens a \"'\" that no later line closes (line 4 (NAME) has one with more after it), "
                  "so python-dotenv reads no key from line 2 to line 4"},
      {"A=`x\nB=1\nC=y`\n",
       "A=`x\nB=2\nC=y`\n",
       {{"B", "2"}},
       kRefusal + "line 1 (A) opens a \"`\" that line 3 (C) closes, so Node's dotenv reads lines 1 to 3 as one value"},
      {"F='open\nM=1\nL=x' tail\n",
       "F='open\nM=\"a'b\"\nL=x' tail\n",
       {{"M", "a'b"}},
       kRefusal + "line 1 (F) opens a \"'\" that no later line closes (line 2 (M) has one with more after it), so "
                  "python-dotenv would read no key from line 1 to line 2"},
      {"\xEF\xBB\xBF"
       "BASIC=1\nB=2\n",
       "\xEF\xBB\xBF"
       "BASIC=3\nB=2\n",
       {{"BASIC", "3"}},
       kRefusal + "line 1 (BASIC) begins with a byte order mark, which python-dotenv reads as part of its key"},
      {"\xEF\xBB\xBF"
       "BASIC=1\nB=2\n",
       "\xEF\xBB\xBF"
       "B=2\n",
       {{"BASIC", std::nullopt}},
       kRefusal +
           "line 2 (B) would then come first, after the byte order mark, which python-dotenv would read as part of "
           "its key",
       {2}},
      // Its own line: nothing else is to blame.
      {"B=1\n",
       "B=1\n__proto__=x\n",
       {{"__proto__", "x"}},
       kRefusal + "Node's dotenv would then not read __proto__ as written"},
  });
}

// An edit after which a reader reads the file as Mirovan does is taken, though that reader then
// reads another key otherwise than before.
TEST(ReaderCheck, AnEditThatMendsAReadersReadingIsTaken) {
  expect_checks({
      {"F=`open\nM=2\nL=x`\n", "F=`open\nM=a`b\nL=x`\n", {{"M", "a`b"}}, ""},
      {"A=\"a\\\" # note\nB=\"y\"\n", "A=\"a\" # note\nB=\"y\"\n", {{"A", "a"}}, ""},
      {"FIRST=1\nTYPO='unclosed\nB=2\nNAME=O'Brien\n",
       "FIRST=1\nTYPO=closed\nB=2\nNAME=O'Brien\n",
       {{"TYPO", "closed"}},
       ""},
      {"A='open\nTGT='old'\n", "A='open\nTGT=new-value-1\n", {{"TGT", "new-value-1"}}, ""},
      {"\xEF\xBB\xBF"
       "BASIC=1\nB=2\n",
       "\xEF\xBB\xBF"
       "BASIC=1\n",
       {{"B", std::nullopt}},
       "",
       {1}},
  });
}

// Where Mirovan reads a value across lines, it too reads each line as the lines around it say: an
// edit that would make it read another key otherwise, or a key that nothing wrote and no row holds,
// is refused; beside lines read one by one, a key may come to be read.
TEST(ReaderCheck, BesideAValueAcrossLinesMirovanReadsEveryKeyAsBeforeAndNoKeyBesides) {
  const std::string pem = "K=\"-----BEGIN-----\nabc=\n-----END-----\"\n";
  expect_checks({
      // Opening a quote before it makes the readers read the value apart: its lines would then be
      // read one by one, "abc" among them.
      {"A=1\n" + pem,
       "A=\"1\n" + pem,
       {{"A", "\"1"}},
       kRefusal + "Mirovan would then read K differently, and line 1 (A) would open a '\"' that no later line closes "
                  "(line 2 (K) has one with more after it), so python-dotenv would read no key from line 1 to line 2"},
      // A value across lines that a later line of its key overrides: read apart, its lines would
      // give a key no row holds.
      {"K=\"x\nZ=1\n\"\nK=2\n", "K=\"x\nZ=1\n'\nK=2\n", {}, kRefusal + "Mirovan would then read Z differently"},
      {"K=\"x\nZ=1\n\"\nK=2\n", "K=\"x\nZ=1\n\"\nK=2\nB=3\n", {}, kRefusal + "Mirovan would then read B differently"},
      {"K=\"x\nZ=1\n\"\nK=2\n", "K=\"x\nZ=1\n\"\nK=2\nB=3\n", {{"B", "3"}}, ""},
      {"A=1\n" + pem, "A=2\n" + pem, {{"A", "2"}}, ""},
      {"A=1\n", "A=1\nB=2\n", {}, ""},
  });
}

}  // namespace
}  // namespace mirovan
