// Our reading of whole env files as Node's dotenv and python-dotenv read them, held against the
// real readers.
#include "shared/dotenv_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/dotenv_readers.hpp"
#include "support/test_seed.hpp"

namespace mirovan {
namespace {

using testing::describe;
using testing::DotenvValues;

DotenvValues values_of(const DotenvReading& reading) {
  DotenvValues values;
  for (const DotenvReading::Binding& binding : reading.bindings()) {
    values[std::string(binding.key)] = binding.value ? std::optional<std::string>(*binding.value) : std::nullopt;
  }
  return values;
}

// Files that run values across lines: quotes and backticks opened on one line and closed, or
// stopped, on another, backslashed quotes, comments, "KEY: value", "export", blank lines, white
// space of one reader's kind only (U+001C and U+0085 python's, U+FEFF Node's, U+2028 a line end
// to Node), CRLF and lines no reader takes.
const std::vector<std::string> kFixedFiles = {
    "F=`open\nM=a`b\nL=x`\n",
    "F=`open\nM=2\nL=x`\n",
    "F='open\nM=1\nL=x' tail\n",
    "F='open\nM=\"a'b\"\nL=x' tail\n",
    "'junk\nA=1\nB=\"it's\"\n",
    "A=\"a\\\"b\\\" \nB=\\\"x\nC=2\n",
    "A='x\\'y\\' # c\nB='z'\n",
    "A:\nB=1\n",
    "A\n=1\n",
    "A=\n\"x\"\n",
    "export\nFOO=1\n",
    "__proto__=x\nB=1\n",
    "A=a\xE2\x80\xA8'b'\xE2\x80\xA8\"c\nB=1",
    "\xEF\xBB\xBF"
    "A=1\r\nB=\"x\r\ny\"\r\n",
    "F=\"open\nM=1\nL=x\"\x1C\nC=3\n",
    "'k\ney'=1\nB=2\n",
    "A=x \x1C#c\nB=1 #c\nC= #c\n",
    // A lone carriage return ends a line for both readers, but no line of the file's.
    "X=1\rC=2\nD=3\n",
    "#c `\rC=  \t\r",
};

// Seeded files of lines put together from those pieces.
std::vector<std::string> random_files(std::mt19937& random, std::size_t count) {
  const std::vector<std::string> heads = {"",  "",   "  ", "export ",  "export\n", "\t",          "'",
                                          "#", "\n", "=",  "\xC2\x85", "\x1C",     "\xEF\xBB\xBF"};
  const std::vector<std::string> keys = {"A", "B", "C", "D.e-f", "__proto__", "'q'", "A", "B", "x y"};
  const std::vector<std::string> separators = {"=", "=", "=", " = ", "=\n", ": ", ":", ":\n", "", "= "};
  const std::vector<std::string> pieces = {
      "x",    "yz",  " ",    "\t",   "#",        " #c",          "'",        "\"",   "`",
      "\\",   "\\'", "\\\"", "\\`",  "\\n",      "\xE2\x80\xA8", "\xC2\xA0", "\x1C", "\xC2\x85",
      "\\\\", "=",   "$",    "\x0B", "\xC3\xA9", "'x'",          "\"x\"",    "`x`",  "\xEF\xBB\xBF"};
  const std::vector<std::string> ends = {"\n", "\n", "\n", "\r\n", "\n\n", " # note\n", "\r"};
  std::uniform_int_distribution<std::size_t> lines(1, 10);
  std::uniform_int_distribution<std::size_t> length(0, 5);
  std::uniform_int_distribution<int> alone(0, 5);
  std::uniform_int_distribution<int> shape(0, 3);
  const std::vector<std::string> quotes = {"'", "\"", "`"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  std::vector<std::string> files;
  for (std::size_t f = 0; f < count; ++f) {
    std::string file;
    for (std::size_t n = lines(random); n > 0; --n) {
      std::string value;
      for (std::size_t p = length(random); p > 0; --p) value += pick(pieces);
      // Half the values open or close a quote, for a value of an earlier or later line.
      const std::string quote = pick(quotes);
      switch (shape(random)) {
        case 0: value = quote + value; break;
        case 1: value += quote; break;
        default: break;
      }
      // One pick after another, so that every compiler draws them in the same order.
      std::string line = pick(heads);
      line += pick(keys);
      line += pick(separators);
      line += value;
      if (alone(random) == 0) line = value;  // a value's later line, or a line no reader takes
      file += line + pick(ends);
    }
    files.push_back(std::move(file));
  }
  return files;
}

// Seeded files of the lines most env files hold, which are read in one plain pass: comments,
// blank lines and KEY=value lines, bare or quoted, with "export", CRLF, a comment after a quoted
// value, non-ASCII values; and now and then a line that is not plain: a comment holding U+2028,
// "export =", "__proto__", a key without "=", a value with "#", a backslash or U+00A0, text
// after a closing quote.
std::vector<std::string> plain_files(std::mt19937& random, std::size_t count) {
  const std::vector<std::string> heads = {"", "", "", "  ", "\t", "export ", "export\t"};
  const std::vector<std::string> keys = {"A", "B", "K_1", "a.b-c", "export", "A", "B"};
  const std::vector<std::string> separators = {"=", "=", " = ", "\t=\t", "= "};
  const std::vector<std::string> pieces = {"v", "1",  "a b", "x:y",      "$X",       "{}",          "=",
                                           "/", "\t", " ",   "\xC3\xA9", "\xC2\xA3", "\xE2\x80\x94"};
  const std::vector<std::string> inner = {"v", " ", "#", "'", "`", "\"", "\xE2\x80\xA8", "\xC2\x85", "$"};
  const std::vector<std::string> after = {"", "", " ", " # c 'q'", "#c"};
  const std::vector<std::string> others = {"# comment 'q' \"d\" `b`", "", "   ", "# \xE2\x80\x94 note"};
  const std::vector<std::string> breakers = {
      "# a\xE2\x80\xA8"
      "B=1",
      "export =1",
      "__proto__=x",
      "C",
      "D=a #b",
      "E=a\\b",
      "F=\xC2\xA0x",
      "G=\"x\" y",
      "H:x"};
  const std::vector<std::string> ends = {"\n", "\n", "\r\n"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  auto chance = [&](int in) { return std::uniform_int_distribution<int>(0, in - 1)(random) == 0; };
  std::vector<std::string> files;
  for (std::size_t f = 0; f < count; ++f) {
    std::string file;
    for (std::size_t n = std::uniform_int_distribution<std::size_t>(1, 8)(random); n > 0; --n) {
      std::string line;
      if (chance(25)) {
        line = pick(breakers);
      } else if (chance(5)) {
        line = pick(others);
      } else {
        std::string value;
        for (std::size_t p = std::uniform_int_distribution<std::size_t>(0, 4)(random); p > 0; --p) {
          value += pick(chance(3) ? inner : pieces);
        }
        if (chance(2)) {
          const std::string quote = chance(2) ? "\"" : "'";
          std::erase_if(value, [&](char c) { return c == quote[0]; });
          value = quote + value + quote + pick(after);
        } else {
          std::erase_if(value, [](char c) { return c == '#' || c == '\'' || c == '"' || c == '`'; });
        }
        line = pick(heads);
        line += pick(keys);
        line += pick(separators);
        line += value;
      }
      file += line + pick(ends);
    }
    files.push_back(std::move(file));
  }
  return files;
}

// What our readers read from a whole file is what the real ones read, for files whose values
// run across lines and for files of plain lines, which are read in one pass.
TEST(DotenvReading, AWholeFileReadsAsTheRealReadersReadIt) {
  const unsigned seed = testing::test_seed(20261217);
  std::mt19937 random(seed);
  std::vector<std::string> files = kFixedFiles;
  for (std::string& file : random_files(random, 3000)) files.push_back(std::move(file));
  const std::size_t first_plain = files.size();
  for (std::string& file : plain_files(random, 2000)) files.push_back(std::move(file));
  const auto plain = std::count_if(files.begin() + static_cast<std::ptrdiff_t>(first_plain), files.end(),
                                   [](const std::string& file) { return read_plain_env_lines(file).has_value(); });
  EXPECT_GT(plain, 600);
  EXPECT_LT(plain, 1900);

  const testing::DotenvReadings real = testing::read_texts_with_dotenv_readers(files);
  ASSERT_EQ(real.node.size(), files.size());
  ASSERT_EQ(real.python.size(), files.size());
  // The files are rich enough: each reader reads values across lines in many of them.
  auto across_lines = [](const std::vector<DotenvValues>& readings) {
    return std::count_if(readings.begin(), readings.end(), [](const DotenvValues& values) {
      return std::any_of(values.begin(), values.end(),
                         [](const auto& kv) { return kv.second && kv.second->find('\n') != std::string::npos; });
    });
  };
  EXPECT_GT(across_lines(real.node), 150);
  EXPECT_GT(across_lines(real.python), 100);
  for (std::size_t f = 0; f < files.size(); ++f) {
    const DotenvValues node = values_of(read_as_node_dotenv(files[f]));
    const DotenvValues python = values_of(read_as_python_dotenv(files[f]));
    EXPECT_EQ(node, real.node[f]) << "[" << files[f] << "] ours " << describe(node) << ", Node's dotenv "
                                  << describe(real.node[f]);
    EXPECT_EQ(python, real.python[f]) << "[" << files[f] << "] ours " << describe(python) << ", python-dotenv "
                                      << describe(real.python[f]);
  }
}

// Lines `first` to `last` of a text, each with its line end.
std::string lines_of(std::string_view text, std::size_t first, std::size_t last) {
  std::size_t line = 1;
  std::size_t from = 0;
  while (line < first && from < text.size()) {
    from = text.find('\n', from);
    if (from == std::string_view::npos) return {};
    ++from;
    ++line;
  }
  std::size_t to = from;
  for (; line <= last && to < text.size(); ++line) {
    const std::size_t end = text.find('\n', to);
    to = end == std::string_view::npos ? text.size() : end + 1;
  }
  return std::string(text.substr(from, to - from));
}

// Each binding knows the lines it is read from, and python-dotenv those of a stretch it gave up
// on: the real reader reads from those lines alone what our reading of the whole file reads from
// them (its bindings within them; another binding may share a line with one). Lines that a
// binding shares with one running on past them are read only with the whole file.
TEST(DotenvReading, EachBindingIsReadFromTheLinesItSaysInTheRealReaders) {
  const unsigned seed = testing::test_seed(20270106);
  std::mt19937 random(seed);
  std::vector<std::string> files = kFixedFiles;
  for (std::string& file : random_files(random, 1500)) files.push_back(std::move(file));
  struct Piece {
    std::size_t file;
    bool node;
    DotenvValues read;  // what the lines alone read
  };
  std::vector<Piece> pieces;
  std::vector<std::string> texts;
  std::size_t spanning = 0;
  std::size_t given_up = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const DotenvReading node = read_as_node_dotenv(files[f]);
    const DotenvReading python = read_as_python_dotenv(files[f]);
    for (const bool is_node : {true, false}) {
      const DotenvReading& reading = is_node ? node : python;
      // Lines shared with a binding or stretch that runs on past them are not read alone.
      const auto crosses = [&](std::size_t line, std::size_t last_line, std::size_t first, std::size_t last) {
        return (line < first && first <= last_line) || (line <= last && last < last_line);
      };
      const auto piece = [&](std::size_t first, std::size_t last) {
        EXPECT_LE(first, last) << files[f];
        for (const DotenvReading::Binding& b : reading.bindings()) {
          if (crosses(b.line, b.last_line, first, last)) return false;
        }
        for (const DotenvReading::Skipped& s : reading.skipped()) {
          if (crosses(s.line, s.last_line, first, last)) return false;
        }
        DotenvValues read;
        for (const DotenvReading::Binding& binding : reading.bindings()) {
          if (binding.line >= first && binding.last_line <= last) {
            read[std::string(binding.key)] = binding.value ? std::optional<std::string>(*binding.value) : std::nullopt;
          }
        }
        pieces.push_back({f, is_node, std::move(read)});
        texts.push_back(lines_of(files[f], first, last));
        return true;
      };
      for (const DotenvReading::Binding& binding : reading.bindings()) {
        if (piece(binding.line, binding.last_line) && binding.last_line > binding.line) ++spanning;
      }
      for (const DotenvReading::Skipped& skipped : reading.skipped()) {
        if (piece(skipped.line, skipped.last_line) && skipped.last_line > skipped.line) ++given_up;
      }
    }
  }
  EXPECT_GT(spanning, 300u);
  EXPECT_GT(given_up, 100u);
  const testing::DotenvReadings real = testing::read_texts_with_dotenv_readers(texts);
  ASSERT_EQ(real.node.size(), texts.size());
  ASSERT_EQ(real.python.size(), texts.size());
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    const DotenvValues& read = piece.node ? real.node[p] : real.python[p];
    EXPECT_EQ(read, piece.read) << (piece.node ? "Node's dotenv" : "python-dotenv") << " from [" << texts[p] << "] of ["
                                << files[piece.file] << "]";
  }
}

}  // namespace
}  // namespace mirovan
