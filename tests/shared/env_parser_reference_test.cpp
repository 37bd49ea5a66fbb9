// The parser and the trimming it relies on, checked against a plain restatement of the same rules
// (decode every character, build every string, search with nested loops) on a table and on
// seeded random files made from the pieces that matter: quotes, "#", white space of every kind,
// CR, "export ", "=" inside values, invalid keys, invalid UTF-8 and repeated keys. A value that
// leaves a quote open takes its later lines where the dotenv readers (as dotenv_reading models
// them, held against the real ones elsewhere) both read them with it.
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shared/dotenv_reading.hpp"
#include "shared/env_parser.hpp"
#include "support/parsed_env.hpp"
#include "shared/text.hpp"

namespace mirovan {
namespace {

namespace reference {

std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const std::size_t left = text.size() - pos;
  const unsigned b0 = byte(0);
  std::size_t n = 0;
  char32_t c = 0;
  if (b0 < 0x80) {
    n = 1;
    c = b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0Fu;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07u;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0u) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3Fu);
  }
  if (n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) return 0;
  if (n == 4 && (c < 0x10000 || c > 0x10FFFF)) return 0;
  out = c;
  return n;
}

bool is_white_space(char32_t c) {
  static const std::set<char32_t> kWhiteSpace = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                                 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                                 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return kWhiteSpace.count(c) != 0;
}

std::string trim_start(const std::string& text) {
  std::size_t pos = 0;
  char32_t c = 0;
  while (pos < text.size()) {
    const std::size_t n = decode(text, pos, c);
    if (n == 0 || !is_white_space(c)) break;
    pos += n;
  }
  return text.substr(pos);
}

// A character ends at `end` when a sequence of 1 to 3 bytes decodes to exactly that length there.
std::string trim_end(const std::string& text) {
  std::size_t end = text.size();
  for (bool cut = true; cut && end > 0;) {
    cut = false;
    for (std::size_t len = 1; len <= 3 && len <= end && !cut; ++len) {
      char32_t c = 0;
      if (decode(text, end - len, c) == len && is_white_space(c)) {
        end -= len;
        cut = true;
      }
    }
  }
  return text.substr(0, end);
}

std::string trim(const std::string& text) { return trim_end(trim_start(text)); }

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool looks_like_placeholder(const std::string& value) {
  const std::string v = lower(trim(value));
  if (v.empty()) return false;
  for (const char* word :
       {"tbd", "xxx", "todo", "xxxx", "example", "<value>", "changeme", "<secret>", "change_me", "<example>",
        "replace_me", "placeholder", "example_value", "your_value_here", "<example_value>"}) {
    if (v == word) return true;
  }
  for (const std::string part : {"your-", "dummy"}) {
    for (std::size_t i = 0; i + part.size() <= v.size(); ++i) {
      if (v.compare(i, part.size(), part) == 0) return true;
    }
  }
  return false;
}

bool is_valid_key(const std::string& key) {
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

std::string strip_quote_pairs(std::string v) {
  while (v.size() >= 2 && is_quote(v.front()) && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

// True when the value opens a quote (or a backtick) that its line does not close, or closes only
// after a backslash.
bool leaves_quote_open(const std::string& v) {
  if (v.empty() || (!is_quote(v.front()) && v.front() != '`')) return false;
  for (std::size_t j = 1; j < v.size(); ++j) {
    if (v[j] != v.front()) continue;
    const std::string rest = v.substr(j + 1);
    const std::string after_space = trim_start(rest);
    if (rest.empty() || (after_space.size() < rest.size() && !after_space.empty() && after_space[0] == '#')) {
      return v[j - 1] == '\\';
    }
  }
  return true;
}

std::string clean_value(std::string v) {
  if (!v.empty() && is_quote(v.front())) {
    for (std::size_t j = 1; j < v.size(); ++j) {
      if (v[j] != v.front()) continue;
      const std::string rest = v.substr(j + 1);
      const std::string after_space = trim_start(rest);
      if (rest.empty() || (after_space.size() < rest.size() && !after_space.empty() && after_space[0] == '#')) {
        return strip_quote_pairs(v.substr(1, j - 1));
      }
    }
  }
  v = strip_quote_pairs(v);
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] == ' ' && v[i + 1] == '#') return trim_end(v.substr(0, i));
  }
  return v;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c != '\n') {
      current += c;
      continue;
    }
    if (!current.empty() && current.back() == '\r') current.pop_back();
    out.push_back(current);
    current.clear();
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// Entries of a parse result view its text; the reference owns its keys and values, so it packs
// them into one buffer that the result keeps, the way the parser keeps its copy of the text.
struct OwnedEntry {
  std::string key;
  std::string value;
  std::size_t line;
  bool placeholder;
  std::size_t line_count = 1;
};

ParsedEnvFile with_views(std::vector<OwnedEntry> owned, std::vector<ParseIssue> issues,
                         std::shared_ptr<std::deque<std::string>> messages) {
  auto packed = std::make_shared<std::string>();
  for (const OwnedEntry& e : owned) packed->append(e.key).append(e.value);
  ParsedEnvFile parsed;
  std::size_t at = 0;
  auto place = [&](const std::string& text) {
    const std::string_view view(packed->data() + at, text.size());
    at += text.size();
    return view;
  };
  for (const OwnedEntry& e : owned) {
    const std::string_view key = place(e.key);
    const std::string_view value = place(e.value);
    parsed.entries.push_back({key, value, e.line, value.empty(), e.placeholder, e.line_count});
  }
  parsed.issues = std::move(issues);
  parsed.text = std::move(packed);
  parsed.messages = std::move(messages);
  return parsed;
}

// An invalid key is quoted up to its first character that cannot stand in a key, at most 64
// bytes of it, and "***" stands for the rest.
std::string shown_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    const bool key_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!key_char || out.size() == 64) return out + "***";
    out += c;
  }
  return out;
}

// Both dotenv readers' reading of the whole text, as the parser asks them of a line that leaves a
// quote open: their bindings and stretches given up, in a list each, searched from the front.
struct Readings {
  explicit Readings(const std::string& text) : node(read_as_node_dotenv(text)), python(read_as_python_dotenv(text)) {}
  DotenvReading node;
  DotenvReading python;
};

struct LineVerdict {
  std::size_t last_line = 0;
  std::string value;
  std::string message;
};

std::string lines_named(std::size_t first, std::size_t last) {
  if (first == last) return "line " + std::to_string(first);
  return "lines " + std::to_string(first) + " to " + std::to_string(last);
}

// What a reader reads at `line`, in words after "reads".
std::string reading_at(const DotenvReading& reading, std::size_t line, bool& stretch) {
  for (const DotenvReading::Binding& b : reading.bindings()) {
    if (b.line > line || b.last_line < line) continue;
    if (b.line == line && b.last_line > line) stretch = true;
    if (b.line != line) return "line " + std::to_string(line) + " as part of " + lines_named(b.line, b.last_line);
    if (b.last_line > line) return lines_named(line, b.last_line) + " as one value";
    return "line " + std::to_string(line) + " alone";
  }
  for (const DotenvReading::Skipped& s : reading.skipped()) {
    if (s.line > line || s.last_line < line) continue;
    if (s.line == line && s.last_line > line) stretch = true;
    return "no key from " + lines_named(s.line, s.last_line);
  }
  return "no key from line " + std::to_string(line);
}

// The binding read from `line` on as the quoted value of `key`, running over later lines.
const DotenvReading::Binding* quoted_across(const DotenvReading& reading, std::size_t line, const std::string& key,
                                            char quote) {
  for (const DotenvReading::Binding& b : reading.bindings()) {
    if (b.line == line && b.key == key && !b.quoted_key && b.quote == quote && b.quote_line == line &&
        b.last_line > line && b.value)
      return &b;
  }
  return nullptr;
}

// A line whose value opens a quote it leaves open is read with the later lines up to where both
// readers close it, as the value both read; else alone, with an issue where a reader reads it
// with other lines.
LineVerdict verdict_of(const Readings& readings, std::size_t line, const std::string& key, char quote) {
  const DotenvReading::Binding* node = quoted_across(readings.node, line, key, quote);
  const DotenvReading::Binding* python = quoted_across(readings.python, line, key, quote);
  if (node && python && node->last_line == python->last_line && *node->value == *python->value) {
    return {node->last_line, std::string(*node->value), {}};
  }
  bool stretch = false;
  const std::string node_reads = reading_at(readings.node, line, stretch);
  const std::string python_reads = reading_at(readings.python, line, stretch);
  if (!stretch) return {line, {}, {}};
  std::string message = "Value of " + key + " is read differently by Node's dotenv and python-dotenv: ";
  if (node && python && node->last_line == python->last_line) {
    message += "both read " + node_reads + ", but decode its escapes differently";
  } else if (node_reads == python_reads) {
    message += "both read " + node_reads + ", but not alike";
  } else {
    message += "Node's dotenv reads " + node_reads + ", python-dotenv reads " + python_reads;
  }
  return {line, {}, message + "; Mirovan reads these lines one by one"};
}

ParsedEnvFile parse(const std::string& text) {
  std::vector<OwnedEntry> entries;
  std::vector<ParseIssue> issues;
  auto messages = std::make_shared<std::deque<std::string>>();  // what issues that name a key view
  auto kept = [&](std::string message) { return std::string_view(messages->emplace_back(std::move(message))); };
  std::set<std::string> seen;
  std::size_t number = 0;
  // A byte order mark at the start is no part of the first line; it is said on line 1.
  const std::string mark = "\xEF\xBB\xBF";
  const bool marked = text.rfind(mark, 0) == 0;
  if (marked)
    issues.push_back({"encoding", "Line begins with a byte order mark, which python-dotenv reads as part of a key", 1});
  const Readings readings(text);
  std::size_t skip_to = 0;  // the last line of a value read across lines
  for (const std::string& raw : lines(marked ? text.substr(mark.size()) : text)) {
    ++number;
    if (number <= skip_to) continue;
    std::string line = trim(raw);
    if (line.empty()) {
      issues.push_back({"blank", "Blank line", number});
    } else if (line[0] == '#') {
      issues.push_back({"comment", "Comment line", number});
    } else {
      if (line.rfind("export ", 0) == 0) line = line.substr(7);
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) {
        issues.push_back({"invalid", "Line does not contain key=value", number});
        continue;
      }
      const std::string key = trim(line.substr(0, eq));
      if (!is_valid_key(key)) {
        issues.push_back({"invalid", kept("Invalid env key: " + shown_key(key)), number});
        continue;
      }
      if (!seen.insert(key).second) issues.push_back({"duplicate", kept("Duplicate key: " + key), number});
      const std::string raw = trim(line.substr(eq + 1));
      std::string value = clean_value(raw);
      const std::size_t first = number;
      std::size_t count = 1;
      if (leaves_quote_open(raw)) {
        const LineVerdict verdict = verdict_of(readings, first, key, raw[0]);
        if (verdict.last_line > first) {
          value = verdict.value;
          count = verdict.last_line - first + 1;
          skip_to = verdict.last_line;
        } else if (!verdict.message.empty()) {
          issues.push_back({"multiline", kept(verdict.message), first});
        }
      }
      entries.push_back({key, value, first, looks_like_placeholder(value), count});
    }
  }
  return with_views(std::move(entries), std::move(issues), std::move(messages));
}

}  // namespace reference

using testing::describe;

void expect_same_as_reference(const std::string& text) {
  const ParsedEnvFile ours = parse_env_text(text);
  const ParsedEnvFile expected = reference::parse(text);
  EXPECT_TRUE(ours.entries == expected.entries && ours.issues == expected.issues) << "text: [" << text << "]\nours:\n"
                                                                                  << describe(ours) << "expected:\n"
                                                                                  << describe(expected);
}

// Pieces of env lines chosen for the rules they touch; random files join them.
const std::vector<std::string> kPieces = {
    "A",
    "KEY",
    "_k1",
    "key2",
    "1A",
    "A-B",
    "export ",
    "export\t",
    "Export ",
    "=",
    "==",
    "\"",
    "'",
    "\"x\"",
    "'y'",
    "#",
    " #",
    "# ",
    "  ",
    " ",
    "\t",
    "\v",
    "\f",
    "\r",
    "\xC2\xA0",
    "\xC2\x85",
    "\xE3\x80\x80",
    "\xE2\x80\xA8",
    "\xE1\x9A\x80",
    "\xE2\x80\x8B",
    "\xEF\xBB\xBF",
    "\xE2\x80",
    "\xC2",
    "\x80",
    "\xFF",
    "\xF0\x9F\x94\x91",
    "\xED\xA0\x80",
    "value",
    "a b",
    "p@ss",
    "changeme",
    "CHANGE_ME",
    "<secret>",
    "your-",
    "YOUR-",
    "dummy",
    "DuMmY",
    "todo",
    "TBD",
    "xxx",
    "example",
    "example_value",
    "your_value_here",
    "<example_value>",
    "x=y",
    "=#",
    "://",
    "u:pw@h",
    "tok@",
    "/",
    "?",
    "@",
};

std::string random_text(std::mt19937& rng) {
  std::string text;
  const std::size_t line_count = rng() % 10;
  for (std::size_t l = 0; l < line_count; ++l) {
    const std::size_t piece_count = rng() % 9;
    for (std::size_t p = 0; p < piece_count; ++p) text += kPieces[rng() % kPieces.size()];
    if (l + 1 < line_count || rng() % 2 == 0) text += (rng() % 4 == 0) ? "\r\n" : "\n";
  }
  return text;
}

TEST(ParseEnvTextReference, AgreesOnHandPickedFiles) {
  const std::string cases[] = {
      "",
      "\n\n\r\n",
      "A=1\nA=2\nB=3\nA=4\r\n",
      "export A=\"x\" # note\nexport\tB=1\n  export   C = ' y ' \n",
      "\xC2\xA0KEY\xE3\x80\x80=\xE2\x80\xA8value\xC2\x85\n",
      "K=\"a\" b\" # c\nK='x #y' z # w\nK=\"\nK=''\nK=\"'x'\"\n",
      "\xEF\xBB\xBF"
      "A=1\n#A=2\n A=3 \n",
      "A=\xE2\x80\n B=x\xC2\nC=\xC2\xA0\xE2\x80\nD=\x80\xA0 \n",
      "URL=a=b=c # d\nE=your-api-key\nF= DUMMY \nG=\"  changeme  \"\n",
      "K1=a\nK2=b\nK3=c\nK4=d\nK5=e\nK6=f\nK7=g\nK8=h\nK9=i\nK10=j\nK11=k\nK12=l\nK13=m\nK14=n\nK15=o\n"
      "K16=p\nK17=q\nK18=r\nK1=s\nK9=t\nK18=u\n",
      "NO_EQUALS\nA B=1\n=1\n1A=x\nlast\r",
      "K=\"-----BEGIN-----\r\nMIIB=\r\n-----END-----\" # pem\r\nAFTER=1\r\n",
      "A='x\n\nB=2\ny' \nC=\"z\nD=\\\"q\\\"\n\"\nE=`t\nF=u`\nG=\"open\nH=1\n",
      "A=\"x\\\"\nB=1\nC=\"\nA=\"y\nz\"\n",
  };
  for (const std::string& text : cases) expect_same_as_reference(text);
}

TEST(ParseEnvTextReference, AgreesOnSeededRandomFiles) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 4000; ++i) expect_same_as_reference(random_text(rng));
}

TEST(ParseEnvTextReference, AgreesOnManyKeysSeenAgain) {
  // Each key met twice, far apart, on lines short enough that the parser's first guess at the
  // number of keys is too low and its set of keys seen must grow; the larger text's set grows
  // past the size at which it moves from the heap to its own mapped memory.
  for (const int keys : {3000, 70000}) {
    std::string text;
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < keys; ++k) {
        text += "KEY_" + std::to_string(static_cast<long>(k) * 7919 % keys) + "=\n";
      }
    }
    expect_same_as_reference(text);
  }
}

TEST(TrimAndPlaceholderReference, AgreeOnSeededRandomText) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const std::size_t piece_count = rng() % 6;
    for (std::size_t p = 0; p < piece_count; ++p) text += kPieces[rng() % kPieces.size()];
    EXPECT_EQ(std::string(trim_start(text)), reference::trim_start(text)) << "[" << text << "]";
    EXPECT_EQ(std::string(trim_end(text)), reference::trim_end(text)) << "[" << text << "]";
    EXPECT_EQ(std::string(trim(text)), reference::trim(text)) << "[" << text << "]";
    EXPECT_EQ(looks_like_placeholder(text), reference::looks_like_placeholder(text)) << "[" << text << "]";
  }
}

}  // namespace
}  // namespace mirovan
