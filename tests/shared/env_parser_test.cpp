#include "shared/env_parser.hpp"
#include "support/parsed_env.hpp"
#include "support/peak_memory.hpp"

#include <map>
#include <memory>

#include <gtest/gtest.h>

namespace mirovan {
namespace {

// Expected entries view string literals, which outlive every test.
ParsedEntry entry(std::string_view key, std::string_view value, std::size_t line, bool placeholder = false) {
  return {key, value, line, value.empty(), placeholder};
}

// Expected issues, likewise.
ParseIssue issue(std::string_view type, std::string_view message, std::size_t line) { return {type, message, line}; }

using testing::describe;

TEST(ParseEnvText, LinesKeysExportsAndIssues) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ParsedEntry> entries;
    std::vector<ParseIssue> issues;
  };
  const Case cases[] = {
      {"empty text", "", {}, {}},
      {"one line feed", "\n", {}, {issue("blank", "Blank line", 1)}},
      {"no final line feed", "A=1", {entry("A", "1", 1)}, {}},
      {"CRLF lines", "A=1\r\nB=2\r\n", {entry("A", "1", 1), entry("B", "2", 2)}, {}},
      {"last line keeps CR until trimmed", "A=1\nB=2\r", {entry("A", "1", 1), entry("B", "2", 2)}, {}},
      {"white-space line is blank",
       "A=1\n \t\xC2\xA0\nB=2",
       {entry("A", "1", 1), entry("B", "2", 3)},
       {issue("blank", "Blank line", 2)}},
      {"indented comment", "   # note", {}, {issue("comment", "Comment line", 1)}},
      {"commented entry", "#A=1", {}, {issue("comment", "Comment line", 1)}},
      {"export prefix", "export A=1", {entry("A", "1", 1)}, {}},
      {"export alone", "export", {}, {issue("invalid", "Line does not contain key=value", 1)}},
      {"export in capitals", "Export A=1", {}, {issue("invalid", "Invalid env key: Export***", 1)}},
      {"export with a tab", "export\tA=1", {}, {issue("invalid", "Invalid env key: export***", 1)}},
      {"no equals sign", "JUST_TEXT", {}, {issue("invalid", "Line does not contain key=value", 1)}},
      {"empty key", "=1", {}, {issue("invalid", "Invalid env key: ", 1)}},
      {"key starting with a digit", "1A=x", {}, {issue("invalid", "Invalid env key: 1A", 1)}},
      {"key with a hyphen", "A-B=x", {}, {issue("invalid", "Invalid env key: A***", 1)}},
      {"key with a space", "A B=x", {}, {issue("invalid", "Invalid env key: A***", 1)}},
      {"underscore key", "_a1=x", {entry("_a1", "x", 1)}, {}},
      {"key and value trimmed", "  KEY \t=  v  ", {entry("KEY", "v", 1)}, {}},
      {"equals signs in the value", "URL=a=b=c", {entry("URL", "a=b=c", 1)}, {}},
      {"empty value", "A=", {entry("A", "", 1)}, {}},
      // As some editors save a file: the key is read, and the mark said, as python-dotenv reads it
      // as part of the key.
      {"byte order mark before the first key",
       "\xEF\xBB\xBF"
       "A=1\nB=2",
       {entry("A", "1", 1), entry("B", "2", 2)},
       {issue("encoding", "Line begins with a byte order mark, which python-dotenv reads as part of a key", 1)}},
      {"byte order mark before a blank line",
       "\xEF\xBB\xBF\n",
       {},
       {issue("encoding", "Line begins with a byte order mark, which python-dotenv reads as part of a key", 1),
        issue("blank", "Blank line", 1)}},
      {"byte order mark later is part of its line",
       "A=1\n\xEF\xBB\xBF"
       "B=2",
       {entry("A", "1", 1)},
       {issue("invalid", "Invalid env key: ***", 2)}},
      {"duplicate keeps both entries",
       "A=1\nB=2\nA=3",
       {entry("A", "1", 1), entry("B", "2", 2), entry("A", "3", 3)},
       {issue("duplicate", "Duplicate key: A", 3)}},
      {"keys are case-sensitive", "a=1\nA=2", {entry("a", "1", 1), entry("A", "2", 2)}, {}},
      {"invalid key is not remembered",
       "A B=1\nA B=2",
       {},
       {issue("invalid", "Invalid env key: A***", 1), issue("invalid", "Invalid env key: A***", 2)}},
      {"every kind of line is numbered",
       "# c\n\nA=changeme\nbad\nA=2\n",
       {entry("A", "changeme", 3, true), entry("A", "2", 5)},
       {issue("comment", "Comment line", 1), issue("blank", "Blank line", 2),
        issue("invalid", "Line does not contain key=value", 4), issue("duplicate", "Duplicate key: A", 5)}},
  };
  for (const auto& c : cases) {
    const ParsedEnvFile parsed = parse_env_text(c.text);
    EXPECT_EQ(parsed.entries, c.entries) << c.name << "\n" << describe(parsed);
    EXPECT_EQ(parsed.issues, c.issues) << c.name << "\n" << describe(parsed);
  }
}

TEST(ParseEnvText, QuotesProtectTheirContentAndCommentsCutBareValues) {
  struct Case {
    std::string line;
    std::string value;
  };
  const Case cases[] = {
      {R"(A="x")", "x"},
      {R"(A='x')", "x"},
      {R"(A="'x'")", "x"},
      {R"(A='')", ""},
      {R"(A="x')", R"("x')"},
      {R"(A=" x ")", " x "},
      {R"(A="p@ss #1")", "p@ss #1"},
      {R"(A="abc # x")", "abc # x"},
      {R"(A=" # x")", " # x"},
      {R"(A='x' # note)", "x"},
      {R"(A="a # b" # c)", "a # b"},
      {"A=\"x\"\t# note", "x"},
      {R"(A="a" # "b")", "a"},
      {R"(A="a"b")", R"(a"b)"},
      {R"(A="x" y)", R"("x" y)"},
      {R"(A="x" #y" # z)", "x"},
      {R"(A=")", R"(")"},
      {"A=abc # note", "abc"},
      {"A=abc#x", "abc#x"},
      {"A=abc\t# note", "abc\t# note"},
      {"A=abc  # note", "abc"},
      {"A=# note", "# note"},
      {"A= # note", "# note"},
      {R"(A='x #y' z # w)", "'x"},
  };
  for (const auto& c : cases) {
    const ParsedEnvFile parsed = parse_env_text(c.line);
    ASSERT_EQ(parsed.entries.size(), 1u) << c.line << "\n" << describe(parsed);
    EXPECT_EQ(parsed.entries[0].value, c.value) << c.line;
    EXPECT_EQ(parsed.entries[0].is_empty, c.value.empty()) << c.line;
    EXPECT_TRUE(parsed.issues.empty()) << c.line;
  }
}

TEST(ParseEnvText, FlagsEmptyAndPlaceholderValues) {
  const ParsedEnvFile parsed = parse_env_text("A=\nB=\"\"\nC=your-api-key\nD=real-secret-123\nE=\"TODO\"\n");
  const std::vector<ParsedEntry> expected = {entry("A", "", 1), entry("B", "", 2), entry("C", "your-api-key", 3, true),
                                             entry("D", "real-secret-123", 4), entry("E", "TODO", 5, true)};
  EXPECT_EQ(parsed.entries, expected) << describe(parsed);
}

// Entries view the text the result holds. A short text lives inside its string object, so the
// result must keep that object in place while records move; the caller's buffer may change.
TEST(ParseEnvText, EntriesOutliveTheCallersTextAndMovesOfTheResult) {
  std::vector<ParsedEnvFile> results;
  std::string caller = "SHORT=1";
  results.push_back(parse_env_text(caller));
  caller = "LONG_KEY_PAST_THE_INLINE_BUFFER=a value longer than an inline string\n";
  results.push_back(parse_env_text(caller));
  caller.assign(caller.size(), 'x');
  results.push_back(parse_env_text(std::make_shared<const std::string>("B=2")));
  // Copies, and moves whenever the list grows.
  for (int i = 0; i < 64; ++i) results.push_back(results[static_cast<std::size_t>(i % 3)]);

  const ParsedEnvFile copy = results[1];
  results.erase(results.begin() + 1);  // only copies hold that text now
  EXPECT_EQ(results[0].entries, std::vector<ParsedEntry>{entry("SHORT", "1", 1)});
  EXPECT_EQ(results[1].entries, std::vector<ParsedEntry>{entry("B", "2", 1)});
  EXPECT_EQ(copy.entries, std::vector<ParsedEntry>{
                              entry("LONG_KEY_PAST_THE_INLINE_BUFFER", "a value longer than an inline string", 1)});
  std::map<std::string, int> keys;
  for (const ParsedEnvFile& r : results) {
    ASSERT_EQ(r.entries.size(), 1u);
    ++keys[std::string(r.entries[0].key)];
  }
  EXPECT_EQ(keys, (std::map<std::string, int>{{"B", 22}, {"LONG_KEY_PAST_THE_INLINE_BUFFER", 21}, {"SHORT", 23}}));
}

// Issues view literals or messages the result holds (short ones inside their string objects):
// copies and moves of the result keep them, also once the first result is gone.
TEST(ParseEnvText, IssueMessagesOutliveTheCallersTextAndMovesOfTheResult) {
  std::vector<ParsedEnvFile> results;
  std::string caller =
      "A=1\nA=2\n\n# c\nA B=1\nLONG_KEY_PAST_THE_INLINE_BUFFER=1\nLONG_KEY_PAST_THE_INLINE_BUFFER=2\nbad";
  results.push_back(parse_env_text(caller));
  caller.assign(caller.size(), 'x');
  for (int i = 0; i < 64; ++i) results.push_back(results[0]);
  const ParsedEnvFile copy = results[0];
  results.clear();
  EXPECT_EQ(copy.issues,
            (std::vector<ParseIssue>{issue("duplicate", "Duplicate key: A", 2), issue("blank", "Blank line", 3),
                                     issue("comment", "Comment line", 4), issue("invalid", "Invalid env key: A***", 5),
                                     issue("duplicate", "Duplicate key: LONG_KEY_PAST_THE_INLINE_BUFFER", 7),
                                     issue("invalid", "Line does not contain key=value", 8)}))
      << describe(copy);
  const std::string kept = copy.issues[0].message;  // a caller may keep a message as its own text
  EXPECT_EQ(kept, "Duplicate key: A");
}

// A file of a million blank lines is a million issues: each holds views, not texts, and the list
// is sized once, so the parse takes a few dozen bytes per line rather than a hundred or more.
// AddressSanitizer's shadow of the lists counts in the peak too; the release build's run holds the
// tight bound.
constexpr std::size_t kBytesPerBlankLine = testing::kUnderAddressSanitizer ? 96 : 56;

TEST(ParseEnvText, AMillionBlankLinesCostAFewDozenBytesEach) {
  constexpr std::size_t kLines = 1'000'000;
  const auto text = std::make_shared<const std::string>(std::string(kLines - 1, '\n') + "# last\n");
  ParsedEnvFile parsed;
  const std::size_t growth = testing::peak_growth([&] { parsed = parse_env_text(text); });
  ASSERT_EQ(parsed.issues.size(), kLines);
  EXPECT_EQ(parsed.issues.front(), issue("blank", "Blank line", 1));
  EXPECT_EQ(parsed.issues[kLines / 2], issue("blank", "Blank line", kLines / 2 + 1));
  EXPECT_EQ(parsed.issues.back(), issue("comment", "Comment line", kLines));
  EXPECT_TRUE(parsed.entries.empty());
  EXPECT_LT(growth, kLines * kBytesPerBlankLine) << growth;
}

// The shared form parses the caller's own text, without a copy.
TEST(ParseEnvText, SharedTextIsKeptNotCopiedAndNoTextReadsAsEmpty) {
  const auto text = std::make_shared<const std::string>("KEY=value\n");
  const ParsedEnvFile parsed = parse_env_text(text);
  EXPECT_EQ(parsed.text, text);
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].key.data(), text->data());

  const ParsedEnvFile none = parse_env_text(std::shared_ptr<const std::string>());
  EXPECT_TRUE(none.entries.empty() && none.issues.empty());
}

TEST(LooksLikePlaceholder, RecognisesDummyValuesOnly) {
  struct Case {
    std::string value;
    bool placeholder;
  };
  const Case cases[] = {
      {"TODO", true},
      {"  changeme  ", true},
      {"CHANGE_ME", true},
      {"<Secret>", true},
      {"my-dummy-key", true},
      {"your-api-key", true},
      {"tbd", true},
      {"xxx", true},
      {"XXXX", true},
      {"example", true},
      {"<value>", true},
      {"<example>", true},
      {"replace_me", true},
      {"Placeholder", true},
      {"example_value", true},
      {"YOUR_VALUE_HERE", true},
      {"<example_value>", true},
      {"\xC2\xA0tbd\xE3\x80\x80", true},
      {"DUMMY", true},
      {"todo list", false},
      {"example.com", false},
      {"xx", false},
      {"xxxxx", false},
      {"", false},
      {"   ", false},
      {"your_api_key", false},
      {"s3cr3t-value", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_placeholder(c.value), c.placeholder) << "[" << c.value << "]";
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

// Issue messages are stored and shown in the clear, also while the workspace is locked: of a
// malformed line, only the leading run of key characters is quoted, and never any of `secret`.
TEST(ParseEnvText, AnInvalidKeyMessageQuotesOnlyWhatCanBeAKey) {
  struct Case {
    std::string line;
    const char* message;
    const char* secret;  // what must not appear in the message
  };
  const std::string long_run(70, 'K');
  const Case cases[] = {
      {"API_TOKEN: c2VjcmV0xQ==", "Invalid env key: API_TOKEN***", "c2VjcmV0xQ"},
      {"STRIPE_KEY sk_live_51HxQ2=", "Invalid env key: STRIPE_KEY***", "sk_live"},
      {"export GH_TOKEN ghp_16C7e42F=", "Invalid env key: GH_TOKEN***", "ghp_"},
      {"PASSWORD\thunter2=", "Invalid env key: PASSWORD***", "hunter2"},
      {"DATABASE_URL postgres://u:secret@h/db?sslmode=require", "Invalid env key: DATABASE_URL***", "secret"},
      {"URL https://ghp_token@github.com/org/repo.git?x=1", "Invalid env key: URL***", "ghp_token"},
      {"TOKEN\xC2\xA0"
       "abc\xE2\x80\x8B"
       "def=",
       "Invalid env key: TOKEN***", "abc"},
      {"sk-proj-abc=1", "Invalid env key: sk***", "proj"},
      {":hidden=1", "Invalid env key: ***", "hidden"},
      {"1ABC=x", "Invalid env key: 1ABC", nullptr},
  };
  for (const Case& c : cases) {
    const ParsedEnvFile parsed = parse_env_text(c.line);
    ASSERT_EQ(parsed.issues.size(), 1u) << c.line;
    EXPECT_EQ(parsed.issues[0].issue_type, "invalid") << c.line;
    const std::string message(parsed.issues[0].message);
    EXPECT_EQ(message, c.message) << c.line;
    if (c.secret != nullptr) {
      EXPECT_EQ(message.find(c.secret), std::string::npos) << c.line;
    }
    EXPECT_TRUE(parsed.entries.empty()) << c.line;
  }
  // A run of key characters longer than any key is cut to its first 64.
  const ParsedEnvFile long_key = parse_env_text(long_run + " x=1");
  EXPECT_EQ(long_key.issues[0].message, "Invalid env key: " + long_run.substr(0, 64) + "***");
}

}  // namespace
}  // namespace mirovan
