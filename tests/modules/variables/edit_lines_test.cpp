// An env file's lines as an edit finds and changes entries in them: by the parser's reading, so
// that a value read across lines is found, replaced, taken out and put back whole, its lines
// keeping their numbers and line ends, and a line inside it is never taken for a key.
#include "modules/variables/edit_lines.hpp"

#include <gtest/gtest.h>

namespace mirovan {
namespace {

constexpr const char* kPem = "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkq=\nAgMBAAE=\n-----END PUBLIC KEY-----";

TEST(EditLines, AnEntryIsFoundWhereTheParserReadsItAndNeverInsideAValueAcrossLines) {
  const EditLines lines("# A=comment\nB=2\nA=1\nC=\"x\nA=inside\ny\"\nexportA=x\n  export A = 3 # last\napi_key=x\n");
  struct Case {
    std::string key;
    std::int64_t stored;
    std::optional<EntryLines> found;
  };
  const Case cases[] = {
      {"A", 3, EntryLines{2, 1}},  // still right
      {"A", 8, EntryLines{7, 1}},  // the later of two entries, "export " and blanks around its "="
      {"A", 1, EntryLines{2, 1}},  // a comment now stands there
      {"A", 2, EntryLines{2, 1}},  // another key now stands there
      {"A", 5, EntryLines{2, 1}},  // a line inside C's value
      {"A", 0, EntryLines{2, 1}},  // never written
      {"A", -4, EntryLines{2, 1}},      {"A", 99, EntryLines{2, 1}},
      {"C", 4, EntryLines{3, 3}},                                      // its value takes three lines
      {"C", 0, EntryLines{3, 3}},       {"API_KEY", 9, std::nullopt},  // keys are compared exactly
      {"exportA", 7, EntryLines{6, 1}},                                // a key of its own to the parser, not A
      {"MISSING", 2, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lines.find_entry(c.key, c.stored), c.found) << c.key << " " << c.stored;
  EXPECT_EQ(lines.entry_text({3, 3}), "C=\"x\nA=inside\ny\"");
}

TEST(EditLines, AValueAcrossLinesIsReplacedTakenOutAndPutBackWholeInTheFilesLineEnds) {
  std::string text;
  for (const char c : std::string("A=1\nKEY=\"") + kPem + "\" # pem\nB=2\n") {
    text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  EditLines lines(text);
  const std::optional<EntryLines> key = lines.find_entry("KEY");
  ASSERT_EQ(key, (EntryLines{1, 4}));
  EXPECT_EQ(lines.entry_text(*key), std::string("KEY=\"") + kPem + "\" # pem");

  // One line in place of four: the lines after it move up, and keep their numbers.
  EditLines shorter = lines;
  shorter.replace(*key, "KEY=short");
  EXPECT_EQ(shorter.text(), "A=1\r\nKEY=short\r\nB=2\r\n");
  EXPECT_EQ(std::vector<std::size_t>(shorter.origins().begin(), shorter.origins().end()),
            (std::vector<std::size_t>{1, 2, 6}));
  EXPECT_EQ(shorter.find_entry("B"), (EntryLines{2, 1}));

  // Five lines in place of one, each ended as the file ends its lines.
  EditLines longer = shorter;
  longer.replace({1, 1}, "KEY='a\nb\nc\nd\ne'");
  EXPECT_EQ(longer.text(), "A=1\r\nKEY='a\r\nb\r\nc\r\nd\r\ne'\r\nB=2\r\n");
  EXPECT_EQ(std::vector<std::size_t>(longer.origins().begin(), longer.origins().end()),
            (std::vector<std::size_t>{1, 2, 0, 0, 0, 0, 6}));
  EXPECT_EQ(longer.parsed().entries[1].value, "a\nb\nc\nd\ne");

  // Taken out and put back after B, all four lines with their numbers.
  EditLines moved = lines;
  TakenLines taken = moved.remove(*key);
  EXPECT_EQ(moved.text(), "A=1\r\nB=2\r\n");
  moved.insert(2, std::move(taken));
  EXPECT_EQ(moved.text(), std::string("A=1\r\nB=2\r\nKEY=\"") +
                              "-----BEGIN PUBLIC KEY-----\r\nMIIBIjANBgkq=\r\nAgMBAAE=\r\n" +
                              "-----END PUBLIC KEY-----\" # pem\r\n");
  EXPECT_EQ(std::vector<std::size_t>(moved.origins().begin(), moved.origins().end()),
            (std::vector<std::size_t>{1, 6, 2, 3, 4, 5}));
  EXPECT_EQ(moved.parsed().entries[2].value, kPem);

  // New last lines of a value across lines.
  EditLines added = lines;
  added.append("NEW=\"x\ny\"");
  EXPECT_TRUE(added.text().ends_with("B=2\r\nNEW=\"x\r\ny\"\r\n"));
}

TEST(EditLines, RemovingAKeyTakesEveryEntryOfItWithAllItsLinesAndNothingInsideAnotherValue) {
  EditLines lines(std::string("K='one\ntwo'\nOTHER=\"x\nK=inside\ny\"\nK=") + "\"" + kPem + "\"\nLAST=1\n");
  EXPECT_EQ(remove_key_lines(lines, "K"), 2u);
  EXPECT_EQ(lines.text(), "OTHER=\"x\nK=inside\ny\"\nLAST=1\n");
}

}  // namespace
}  // namespace mirovan
