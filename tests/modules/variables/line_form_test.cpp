// The lines Mirovan writes, read back by the real dotenv readers of the user's programs: Node's
// dotenv and python-dotenv (interpolation off), beside our own parser.
#include "modules/variables/line_form.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "modules/projects/project_fixture.hpp"
#include "modules/variables/line_ends.hpp"
#include "modules/variables/service.hpp"
#include "shared/env_parser.hpp"
#include "support/dotenv_readers.hpp"
#include "support/test_seed.hpp"

namespace mirovan {
namespace {

using testing::describe;
using testing::DotenvValues;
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

// What our parser reads from a text, in the readers' form.
DotenvValues own_reading(const std::string& text) {
  DotenvValues values;
  for (const ParsedEntry& entry : parse_env_text(text).entries)
    values[std::string(entry.key)] = std::string(entry.value);
  return values;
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

// The core behind the dispatcher, as the page and the headless driver reach it.
class Core {
 public:
  Core() { registry_.manage(std::move(fixture_.state)); }

  // The reply, or its error text with `ok` false.
  CommandReply call(const std::string& command, const Json& args) {
    DispatchContext context{&registry_, {}};
    auto reply =
        invoke_handler(context, command, InvokePayload(JsonDocument::parse(args.dump(), JsonMode::Value).value()));
    if (!reply) return CommandReply::failure("no command " + command);
    return std::move(*reply);
  }

  std::string folder(const std::string& name) { return fixture_.root(name); }
  void write(const std::string& relative, const std::string& content) { fixture_.write(relative, content); }
  std::string read(const std::string& relative) const { return fixture_.projects.read(relative); }

 private:
  testing::ProjectFixture fixture_;
  StateRegistry registry_;
};

// The id of an entry of a detail reply's file.
std::string entry_id(const Json& file, const std::string& key) {
  for (const Json& entry : file["entries"]) {
    if (entry["key_name"] == key) return entry["id"];
  }
  return {};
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

  const std::string prefix =
      "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: ";
  const std::regex parts("unquoted, (.*); in double quotes, (.*); in single quotes, (.*)");
  for (const auto& [value, error] : refusals) {
    SCOPED_TRACE("refused [" + value + "]: " + error);
    ASSERT_TRUE(error.starts_with(prefix));
    std::smatch match;
    const std::string reasons = error.substr(prefix.size());
    ASSERT_TRUE(std::regex_match(reasons, match, parts));
    for (std::size_t form = 0; form < 3; ++form) {
      const std::optional<std::string> named = named_character(match[form + 1].str());
      ASSERT_TRUE(named.has_value()) << "names no character: " << match[form + 1].str();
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

enum class Edit { Update, Add, Delete, Move, AddMissing };

struct FileEdit {
  Edit edit = Edit::Update;
  std::string key;     // the entry updated, deleted or moved, or the key added
  std::string value;   // what an update or an addition writes
  std::size_t to = 0;  // a move: the entry's new place among the file's entries
};

// The text a refused edit would have written, made by the line functions the commands use.
std::string edited_text(const std::string& before, const FileEdit& edit, const std::vector<std::string>& keys) {
  LineList lines = split_lines(before);
  const auto joined = [&] { return lines.empty() ? std::string() : join_lines(lines) + "\n"; };
  const std::optional<std::size_t> line = find_key_line(lines, edit.key);
  switch (edit.edit) {
    case Edit::Update: lines[*line] = rewrite_entry_line(lines[*line], edit.key, edit.value).value(); return joined();
    case Edit::Add: return append_lines(before, {format_entry_line(edit.key, edit.value).value()});
    case Edit::AddMissing: return append_lines(before, {edit.key + "="});
    case Edit::Delete: remove_line(lines, *line); return joined();
    case Edit::Move: {
      // A move one place up is the entry above moved one place down.
      std::size_t from = std::find(keys.begin(), keys.end(), edit.key) - keys.begin();
      std::size_t to = edit.to;
      if (to + 1 == from) std::swap(from, to);
      std::string moved = remove_line(lines, *find_key_line(lines, keys[from]));
      std::size_t anchor = find_first_entry_line(lines).value_or(0);
      if (to > from || to > 0) anchor = *find_key_line(lines, keys[to > from ? to : to - 1]) + 1;
      insert_line(lines, anchor, std::move(moved));
      return joined();
    }
  }
  return before;
}

// Every edit of a line of a file whose values some reader reads across lines (update, addition,
// deletion, move, missing keys added) leaves every other key as each reader read it, and the
// written value read back by all three; an edit refused for another line's sake changes nothing,
// and the reader it names does read the key it names otherwise in the text it would have written.
TEST(LineForm, AnEditLeavesEveryOtherKeyAsEachReaderReadItOrIsRefusedNamingTheKeyItWouldChange) {
  const unsigned seed = testing::test_seed(20261218);
  std::mt19937 random(seed);
  const std::string refusal = "env file cannot be written: ";
  struct Case {
    std::string initial;
    FileEdit edit;
    std::string error;  // the refusal the edit must meet; empty when not fixed
  };
  std::vector<Case> cases = {
      // Writing a value without the backtick that stopped F lets Node's dotenv read F across lines.
      {"F=`open\nM=a`b\nL=x`\n", {Edit::Update, "M", "2"}, refusal + "Node's dotenv would then read F differently"},
      {"F=`open\nM=a`b\nL=x`\n", {Edit::Update, "M", "c`d"}, ""},
      {"F=`open\nM=a`b\nL=x`\n", {Edit::Delete, "M", ""}, refusal + "Node's dotenv would then read F differently"},
      {"F=`open\nM=a`b\nL=x`\n", {Edit::Move, "M", "", 2}, refusal + "Node's dotenv would then read F differently"},
      // A quote closes the quoted key python-dotenv reads from a line that is nobody's key.
      {"'junk\nA=1\nB=2\n", {Edit::Update, "B", "it's"}, refusal + "python-dotenv would then read A differently"},
      // A line added after "KEY:" is read as its value. Our parser reads no key there, and a word
      // that only a dotenv reader takes for a key could be part of a value: it is not named.
      {"B=1\nA:\n",
       {Edit::AddMissing, "K", ""},
       refusal + "Node's dotenv would then read a key of the file differently"},
      {"B=1\nA:\n", {Edit::Add, "K", "v"}, refusal + "Node's dotenv would then read a key of the file differently"},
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
    edit.edit = static_cast<Edit>(std::uniform_int_distribution<int>(0, 3)(random));
    edit.value = kWrittenValues[std::uniform_int_distribution<std::size_t>(0, kWrittenValues.size() - 1)(random)];
    cases.push_back({layout, edit, ""});
  }

  struct Written {
    std::string before;
    std::string after;  // as written, or as a refused edit would have written it
    FileEdit edit;
    std::string error;  // empty: accepted
  };
  std::vector<Written> written;
  Core core;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::string name = "w" + std::to_string(c);
    const std::string path = name + "/.env";
    core.write(path, cases[c].initial);
    if (cases[c].edit.edit == Edit::AddMissing) core.write(name + "/.env.example", cases[c].edit.key + "=\n");
    CommandReply imported = core.call("import_project", {{"rootPath", core.folder(name)}});
    ASSERT_TRUE(imported.ok) << imported.error;
    const Json detail = Json::parse(imported.json);
    const Json& file = detail["env_files"][0];
    std::vector<std::string> keys;
    for (const Json& entry : file["entries"]) keys.push_back(entry["key_name"]);
    FileEdit edit = cases[c].edit;
    const bool fixed = edit.edit == Edit::AddMissing || !edit.key.empty();
    if (!fixed && (keys.empty() || edit.edit == Edit::Add)) {
      edit.edit = Edit::Add;
      edit.key = "ADDED";
    } else if (!fixed) {
      edit.key = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random)];
      edit.to = std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random);
    }
    const std::string before = core.read(path);
    const std::string shown = "[" + before + "] " + edit.key + " [" + edit.value + "]";
    auto run = [&]() -> CommandReply {
      switch (edit.edit) {
        case Edit::Update:
          return core.call("update_env_value",
                           {{"request", {{"entry_id", entry_id(file, edit.key)}, {"value", edit.value}}}});
        case Edit::Add:
          return core.call("add_env_entry",
                           {{"request", {{"env_file_id", file["id"]}, {"key_name", edit.key}, {"value", edit.value}}}});
        case Edit::Delete:
          return core.call("delete_env_entry", {{"request", {{"entry_id", entry_id(file, edit.key)}}}});
        case Edit::Move: {
          std::vector<std::string> order = keys;
          const auto from = std::find(order.begin(), order.end(), edit.key);
          order.erase(from);
          order.insert(order.begin() + static_cast<std::ptrdiff_t>(edit.to), edit.key);
          Json items = Json::array();
          for (std::size_t n = 0; n < order.size(); ++n)
            items.push_back({{"entry_id", entry_id(file, order[n])}, {"new_line_number", n + 1}});
          return core.call("reorder_env_entries", {{"request", {{"env_file_id", file["id"]}, {"items", items}}}});
        }
        case Edit::AddMissing:
          return core.call("add_missing_keys_from_example", {{"request",
                                                              {{"example_env_file_id", detail["env_files"][1]["id"]},
                                                               {"target_env_file_id", file["id"]},
                                                               {"value_mode", "empty"}}}});
      }
      return CommandReply::failure("no edit");
    };
    const CommandReply reply = run();
    if (!cases[c].error.empty()) {
      EXPECT_EQ(reply.ok ? "accepted" : reply.error, cases[c].error) << shown;
    }
    if (reply.ok) {
      written.push_back({before, core.read(path), edit, ""});
      continue;
    }
    EXPECT_EQ(core.read(path), before) << "a refused edit changed the file: " << shown;
    CommandReply after = core.call("get_project_detail", {{"projectId", detail["project"]["id"]}});
    EXPECT_EQ(Json::parse(after.json), detail) << "a refused edit changed the project: " << shown;
    // A value no line form carries is the other test's; here only other lines refuse.
    if (reply.error.starts_with(refusal))
      written.push_back({before, edited_text(before, edit, keys), edit, reply.error});
  }

  std::vector<std::string> texts;
  for (const Written& w : written) {
    texts.push_back(w.before);
    texts.push_back(w.after);
  }
  const testing::DotenvReadings read = testing::read_texts_with_dotenv_readers(texts);
  ASSERT_EQ(read.node.size(), texts.size());
  ASSERT_EQ(read.python.size(), texts.size());
  const std::regex named(
      "env file cannot be written: (Node's dotenv|python-dotenv) would then "
      "(?:read (.+) differently|not read (.+) as written)");
  std::size_t accepted = 0;
  for (std::size_t w = 0; w < written.size(); ++w) {
    const Written& one = written[w];
    const std::string shown = "[" + one.before + "] to [" + one.after + "]";
    const std::vector<std::pair<std::string, DotenvValues>> readers = {
        {"ours", own_reading(one.before)}, {"Node's dotenv", read.node[2 * w]}, {"python-dotenv", read.python[2 * w]}};
    const std::vector<DotenvValues> then = {own_reading(one.after), read.node[2 * w + 1], read.python[2 * w + 1]};
    // Each reader's reading of the text before, with what the edit sets; a deleted key is left out.
    auto expected_after = [&](DotenvValues values, DotenvValues after) {
      if (one.edit.edit == Edit::Delete) {
        values.erase(one.edit.key);
        after.erase(one.edit.key);
      } else if (one.edit.edit != Edit::Move) {
        values[one.edit.key] = one.edit.value;
      }
      return std::pair{values, after};
    };
    if (one.error.empty()) {
      ++accepted;
      for (std::size_t r = 0; r < readers.size(); ++r) {
        const auto [expected, after] = expected_after(readers[r].second, then[r]);
        EXPECT_EQ(after, expected) << readers[r].first << " " << shown << ": " << describe(after);
      }
      continue;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_match(one.error, match, named)) << one.error;
    const std::size_t r = match[1].str() == "Node's dotenv" ? 1 : 2;
    const DotenvValues& was = readers[r].second;
    const auto value_of = [](const DotenvValues& values, const std::string& key) {
      const auto found = values.find(key);
      return found == values.end() ? std::optional<std::optional<std::string>>() : found->second;
    };
    if (match[3].matched) {
      EXPECT_NE(value_of(then[r], match[3].str()), std::optional<std::string>(one.edit.value)) << one.error << shown;
    } else if (match[2].str() != "a key of the file") {
      // A moved key counts as any other: a move sets no value.
      if (one.edit.edit != Edit::Move) {
        EXPECT_NE(match[2].str(), one.edit.key) << one.error;
      }
      EXPECT_NE(value_of(then[r], match[2].str()), value_of(was, match[2].str())) << one.error << shown;
    } else {
      const auto [expected, after] = expected_after(was, then[r]);
      EXPECT_NE(after, expected) << one.error << shown;
    }
  }
  // The table is rich enough to show both sides.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(written.size() - accepted, 20u);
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
      {"KEY=old", "`", "KEY=\"`\""},
      // A later backtick that stops Node's dotenv from closing there keeps it from closing after.
      {"KEY=old", "`a`b", "KEY=`a`b"},
      {"KEY=old", "a`", "KEY=\"a`\""},
      {"KEY=old", "a`b`", "KEY=a`b`"},
      {"KEY=old", "a\\", "KEY=a\\"},
      {"KEY=\"x\" # note", "a\\", "KEY=a\\ # note"},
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
      {"#\"\\",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, the \"#\" would start a comment; in double quotes, the '\"' would end the quotes; in single "
       "quotes, the \"\\\" at its end would escape the closing quote"},
      {"`'\"x",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, the \"`\" at its start would open quotes; in double quotes, the '\"' would end the quotes; in "
       "single quotes, the \"'\" would end the quotes"},
      {"a` #b",
       "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv all read it back unchanged: "
       "unquoted, the \"#\" would start a comment; in double quotes, the \"`\" before a comment or line end would "
       "close one opened on an earlier line; in single quotes, the \"`\" before a comment or line end would close "
       "one opened on an earlier line"},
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
