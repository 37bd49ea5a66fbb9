// Values written across lines, as the parser reads them, held against the real dotenv readers
// (Node's dotenv as pinned, Debian's python3-dotenv): seeded files of quoted values over several
// lines in double and single quotes (and backticks, which only Node's dotenv reads so), with
// comments, CRLF, escapes, blank lines and keys after them, and three real files. Where both
// readers read a key alike, the parser reads it so; where they do not, the file says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>

#include "shared/env_parser.hpp"
#include "support/dotenv_readers.hpp"
#include "support/parsed_env.hpp"
#include "support/test_seed.hpp"

namespace mirovan {
namespace {

using testing::DotenvValues;

// Each key's last value, as a program that loads the file gets it.
DotenvValues values_of(const ParsedEnvFile& parsed) {
  DotenvValues values;
  for (const ParsedEntry& entry : parsed.entries) values[std::string(entry.key)] = std::string(entry.value);
  return values;
}

std::size_t first_issue_line(const ParsedEnvFile& parsed, std::string_view type) {
  for (const ParseIssue& issue : parsed.issues) {
    if (issue.issue_type == type) return issue.line_number;
  }
  return 0;
}

std::size_t line_of(const ParsedEnvFile& parsed, const std::string& key) {
  std::size_t line = 0;
  for (const ParsedEntry& entry : parsed.entries) {
    if (entry.key == key) line = entry.line_number;
  }
  return line;
}

struct Tally {
  std::size_t spans = 0;         // values the parser read across lines
  std::size_t told_apart = 0;    // lines whose readers read apart, said in an issue
  std::size_t keys_checked = 0;  // keys both readers read alike
};

// The rule, for one file: every key both readers read alike is read so; a key they read apart, or
// one the parser reads that neither does, comes after a "multiline" issue, or after an invalid
// line, which each reader reads in its own way (python-dotenv's word of such a line is a key
// without a value); a value read across lines has no issue on the lines it takes.
void expect_read_as_readers(const std::string& text, const DotenvValues& node, const DotenvValues& python,
                            Tally& tally) {
  const ParsedEnvFile parsed = parse_env_text(text);
  const DotenvValues ours = values_of(parsed);
  const std::size_t told = first_issue_line(parsed, kMultilineIssue);
  const std::size_t invalid = first_issue_line(parsed, "invalid");
  const std::string where = "file:\n" + text + "\nparsed:\n" + testing::describe(parsed) +
                            "node: " + testing::describe(node) + "\npython: " + testing::describe(python);
  std::set<std::string> keys;
  for (const DotenvValues* values : {&node, &python, &ours}) {
    for (const auto& [key, value] : *values) keys.insert(key);
  }
  for (const std::string& key : keys) {
    const auto in_node = node.find(key);
    const auto in_python = python.find(key);
    const bool alike = in_node != node.end() && in_python != python.end() && in_node->second == in_python->second;
    if (alike) {
      ++tally.keys_checked;
      EXPECT_TRUE(ours.contains(key) && ours.at(key) == in_node->second) << key << " as both readers read it\n"
                                                                         << where;
      continue;
    }
    // A line without "=" that python-dotenv reads as a key without a value is an invalid line to
    // the parser, as to Node's dotenv.
    const bool bare_word = in_node == node.end() && in_python != python.end() && !in_python->second;
    if (bare_word && !ours.contains(key)) continue;
    const std::size_t line = line_of(parsed, key);
    const std::size_t cause = std::min(told != 0 ? told : SIZE_MAX, invalid != 0 ? invalid : SIZE_MAX);
    EXPECT_TRUE(cause != SIZE_MAX && (line == 0 || cause <= line)) << key << " is read apart, with no issue before it\n"
                                                                   << where;
  }
  for (const ParsedEntry& entry : parsed.entries) {
    if (entry.line_count == 1) continue;
    ++tally.spans;
    for (const ParseIssue& issue : parsed.issues) {
      EXPECT_FALSE(issue.line_number > entry.line_number && issue.line_number <= entry.last_line())
          << "an issue inside the value of " << entry.key << "\n"
          << where;
    }
  }
  for (const ParseIssue& issue : parsed.issues) tally.told_apart += issue.issue_type == kMultilineIssue;
}

// Seeded files: plain keys, comments and blank lines around values opened in a quote on one line
// and closed on a later one, their lines made of pieces that escape, close early or look like keys.
std::vector<std::string> generated_files(std::mt19937& random, std::size_t count) {
  const std::vector<std::string> quotes = {"\"", "\"", "'", "'", "`"};
  const std::vector<std::string> inner = {
      "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA",
      "u4QuUoobAgMBAAE=",
      "X_KEY=looks like a key",
      "# not a comment inside",
      "",
      "   indented  ",
      "a\\nb",
      "say \\\"hi\\\"",
      "it\\'s",
      "back\\\\slash",
      "tab\\there",
      "x==y",
      "#",
      "other ' quote",
      "other \" quote",
      "ends in a quote\"",
      "ends in a tick'",
      "a`b",
      "$HOME",
      "caf\xC3\xA9",
  };
  const std::vector<std::string> firsts = {"-----BEGIN PUBLIC KEY-----", "THIS", "", "  lead", "a\\nb"};
  // No line starts with a quote or "=" but a value's first: left over from a value that closed
  // early, such a line is read with the line before it by Node's dotenv (after "KEY=" or a word)
  // or as a key in quotes across lines by python-dotenv, lines the parser reads alone.
  const std::vector<std::string> lasts = {"-----END PUBLIC KEY-----", "STRING", "tail  "};
  const std::vector<std::string> tails = {"", "", " ", " # after", "\t#c", " trailing"};
  const std::vector<std::string> plain = {"plain", "a=b", "https://example.test/x?y=1", "", "CHANGE_ME"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> lines(1, 8);
  std::uniform_int_distribution<int> inner_lines(0, 4);
  std::vector<std::string> files;
  for (std::size_t f = 0; f < count; ++f) {
    const bool crlf = f % 4 == 3;
    std::string file;
    int keys = 0;
    const auto key = [&](const char* prefix) { return std::string(prefix) + std::to_string(++keys); };
    for (int n = lines(random); n > 0; --n) {
      switch (kind(random)) {
        case 0: file += "# a comment\n"; break;
        case 1: file += "\n"; break;
        case 2: file += key("PLAIN_") + "=" + pick(plain) + "\n"; break;
        default: {
          const std::string quote = pick(quotes);
          std::string value = (random() % 3 == 0 ? "export " : "") + key("SPAN_") + "=" + quote + pick(firsts) + "\n";
          for (int k = inner_lines(random); k > 0; --k) {
            std::string piece = pick(inner);
            // A key-like line inside keeps its key to itself, as the file's keys are unique.
            if (piece.starts_with("X_KEY")) piece = key("INNER_") + piece.substr(5);
            // Some lines inside end in the value's own quote, which closes it there.
            value += piece + "\n";
          }
          file += value + pick(lasts) + quote + pick(tails) + "\n";
        }
      }
    }
    file += key("AFTER_") + "=last\n";
    if (crlf) {
      std::string with_cr;
      for (const char c : file) with_cr += c == '\n' ? std::string("\r\n") : std::string(1, c);
      file = with_cr;
    }
    files.push_back(std::move(file));
  }
  return files;
}

TEST(ParserAndReaders, GeneratedFilesWithValuesAcrossLinesAreReadAsBothReadersReadThem) {
  std::mt19937 random(testing::test_seed(5011));
  const std::vector<std::string> files = generated_files(random, 400);
  const testing::DotenvReadings readings = testing::read_texts_with_dotenv_readers(files);
  ASSERT_EQ(readings.node.size(), files.size());
  ASSERT_EQ(readings.python.size(), files.size());
  Tally tally;
  for (std::size_t i = 0; i < files.size(); ++i) {
    expect_read_as_readers(files[i], readings.node[i], readings.python[i], tally);
  }
  // The files hold both kinds, many times over.
  EXPECT_GT(tally.spans, 100u);
  EXPECT_GT(tally.told_apart, 100u);
  EXPECT_GT(tally.keys_checked, 1000u);
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(MIROVAN_SOURCE_DIR) + "/tests/fixtures/multiline/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Three real files: what each reader reads of their values across lines, and the issue where
// the two read one apart. Their one-line values are read as before, which the readers do not all
// share (an escaped "\n" in double quotes, a "#" without a space before it).
TEST(ParserAndReaders, RealFilesHoldingValuesAcrossLines) {
  const std::vector<std::string> names = {"node-dotenv.env.multiline", "phpdotenv-multiline.env",
                                          "excalidraw-shape.env.development"};
  std::vector<std::string> texts;
  for (const std::string& name : names) texts.push_back(fixture(name));
  const testing::DotenvReadings readings = testing::read_texts_with_dotenv_readers(texts);
  ASSERT_EQ(readings.node.size(), texts.size());
  ASSERT_EQ(readings.python.size(), texts.size());

  struct Span {
    std::size_t file;
    std::string key;
    std::size_t line;
    std::size_t last_line;
  };
  const std::vector<Span> spans = {{0, "MULTI_DOUBLE_QUOTED", 28, 32},
                                   {0, "MULTI_SINGLE_QUOTED", 34, 38},
                                   {0, "MULTI_PEM_DOUBLE_QUOTED", 46, 52},
                                   {2, "VITE_APP_PLUS_EXPORT_PUBLIC_KEY", 10, 18}};
  for (const Span& span : spans) {
    const ParsedEnvFile parsed = parse_env_text(texts[span.file]);
    const auto entry = std::find_if(parsed.entries.begin(), parsed.entries.end(),
                                    [&](const ParsedEntry& e) { return e.key == span.key; });
    ASSERT_NE(entry, parsed.entries.end()) << span.key;
    EXPECT_EQ(entry->line_number, span.line) << span.key;
    EXPECT_EQ(entry->last_line(), span.last_line) << span.key;
    EXPECT_EQ(std::optional<std::string>(std::string(entry->value)), readings.node[span.file].at(span.key)) << span.key;
    EXPECT_EQ(std::optional<std::string>(std::string(entry->value)), readings.python[span.file].at(span.key))
        << span.key;
  }
  EXPECT_EQ(std::string(parse_env_text(texts[0]).entries[22].value), "THIS\nIS\nA\nMULTILINE\nSTRING");

  // Read apart: a backtick across lines (Node's dotenv alone), and escaped quotes that python
  // decodes. Each is read line by line, as the readers do not share a reading.
  const std::vector<std::tuple<std::size_t, std::size_t, std::string>> apart = {
      {0, 40,
       "Value of MULTI_BACKTICKED is read differently by Node's dotenv and python-dotenv: Node's dotenv reads lines 40 "
       "to 44 as one value, python-dotenv reads line 40 alone; Mirovan reads these lines one by one"},
      {1, 1,
       "Value of TEST is read differently by Node's dotenv and python-dotenv: both read lines 1 to 3 as one value, but "
       "decode its escapes differently; Mirovan reads these lines one by one"}};
  for (const auto& [file, line, message] : apart) {
    const ParsedEnvFile parsed = parse_env_text(texts[file]);
    std::vector<std::string> told;
    for (const ParseIssue& issue : parsed.issues) {
      if (issue.issue_type == kMultilineIssue)
        told.push_back(std::to_string(issue.line_number) + ": " + std::string(issue.message));
    }
    EXPECT_EQ(told, std::vector<std::string>{std::to_string(line) + ": " + message});
  }
  // No line of a PEM body is a key any more: "u4QuUoobAgMBAAE=" was one.
  for (const std::string& text : texts) {
    for (const ParsedEntry& entry : parse_env_text(text).entries) {
      EXPECT_FALSE(entry.key.starts_with("MIIB") || entry.key == "u4QuUoobAgMBAAE") << entry.key;
    }
  }
}

}  // namespace
}  // namespace mirovan
