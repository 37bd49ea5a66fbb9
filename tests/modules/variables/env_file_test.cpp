#include "modules/variables/env_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "modules/variables/fixture.hpp"
#include "modules/variables/line_ends.hpp"
#include "platform/atomic_file.hpp"
#include "shared/hash.hpp"

namespace mirovan {
namespace {

using testing::EditFixture;

std::string error_text(const AppError& error) { return app_error_to_string(error); }

// The write-back and the step that ends it, outside a command: nothing to put back afterwards.
// The project's id.
Result<std::string> write_entry_values(Db& db, std::string_view key, std::string_view env_file_id,
                                       const TextList& entry_ids) {
  MV_TRY_ASSIGN(const EnvFileLocation location, locate_env_file(db, env_file_id));
  FileRestore unused;
  MV_TRY_ASSIGN(const WrittenText written,
                mirovan::write_entry_values(db, key, location, env_file_id, entry_ids, unused));
  MV_TRY(finish_write(db, key,
                      {.project_id = location.project_id,
                       .env_file_id = env_file_id,
                       .text = &written.text,
                       .renumber = written.lines_moved}));
  return location.project_id;
}

TEST(WriteEntryValues, WritesTheStoredValueIntoItsLineAndStoresTheNewHash) {
  struct Case {
    const char* name;
    std::string content;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"crlf lines", "A=1\r\nB=2\r\n", "B", "A=1\r\nB=2\r\n"},
      {"crlf without a final line end", "A=1\r\nB=2", "A", "A=1\r\nB=2\r\n"},
      {"no final line feed", "A=1\nB=2", "A", "A=1\nB=2\n"},
      {"a final empty line stays", "A=1\n\n", "A", "A=1\n\n"},
      {"comments and blanks stay", "# top\n\nA=1 # note\n", "A", "# top\n\nA=1 # note\n"},
      {"export prefix and comment stay", "export A=1  # note\r\nB=2\n", "A", "export A=1  # note\r\nB=2\n"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", c.content);
    std::string id = fx.entry_id(file, c.key);
    auto project = write_entry_values(fx.db(), fx.key(), file, {id});
    ASSERT_TRUE(project.ok()) << c.name << ": " << error_text(project.error());
    EXPECT_EQ(project.value(), fx.project_id());
    EXPECT_EQ(fx.read(".env"), c.expected) << c.name;
    EXPECT_EQ(fx.stored_hash(file), sha256_hex(c.expected)) << c.name;
  }
}

TEST(WriteEntryValues, AnEmptyFileAndNoEntriesBecomeASingleLineFeed) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "");
  ASSERT_TRUE(write_entry_values(fx.db(), fx.key(), file, {}).ok());
  EXPECT_EQ(fx.read(".env"), "\n");
  EXPECT_EQ(fx.stored_hash(file), sha256_hex("\n"));
}

TEST(WriteEntryValues, StaleLineNumbersNeverOverwriteCommentsOrOtherKeys) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t stored_line;
    bool empty_hash;
    std::string expected;
  };
  const Case cases[] = {
      // An entry made without a file write (line 0) whose key the file lacks is appended.
      {"generated entry", "# c\nB=2\n", 0, false, "# c\nB=2\nNEW=v\n"},
      {"negative line", "B=2\n", -3, false, "B=2\nNEW=v\n"},
      {"beyond the end", "B=2\n", 9, false, "B=2\nNEW=v\n"},
      // The stored number points at a comment, the key stands elsewhere.
      {"moved key", "# NEW=old\nB=2\nNEW=old\n", 1, false, "# NEW=old\nB=2\nNEW=v\n"},
      // Empty stored hash: the file was never checked, line 2 now holds another key.
      {"empty-hash file", "A=1\nB=2\n", 2, true, "A=1\nB=2\nNEW=v\n"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "");
    fx.write(".env", c.content);
    fx.set_stored_hash(file, c.empty_hash ? "" : sha256_hex(c.content));
    std::string id = fx.add_entry(file, "NEW", "v", c.stored_line);
    ASSERT_TRUE(write_entry_values(fx.db(), fx.key(), file, {id}).ok()) << c.name;
    EXPECT_EQ(fx.read(".env"), c.expected) << c.name;
    EXPECT_EQ(fx.line_number(id), c.stored_line) << c.name;  // rows keep their numbers until a scan
  }
}

TEST(WriteEntryValues, ARepeatedKeyIsStoredOnItsLaterLineAndWrittenThere) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=first\nB=2\nA=second\n");
  std::string id = fx.entry_id(file, "A");
  EXPECT_EQ(fx.line_number(id), 3);
  ASSERT_TRUE(execute(fx.db(), "UPDATE env_entries SET line_number = 3 WHERE id = ?1", id).ok());
  ASSERT_TRUE(write_entry_values(fx.db(), fx.key(), file, {id}).ok());
  EXPECT_EQ(fx.read(".env"), "A=first\nB=2\nA=second\n");
}

// The limit is on what is written: a write-back never takes a file past 1 MiB, nor one already
// past it any further, and a file past it is still written when it does not grow.
TEST(WriteEntryValues, TheWriteLimitHoldsForTheTextWrittenNotForTheFileAsItWas) {
  struct Case {
    const char* name;
    std::size_t size;
    bool appended;  // a stored entry without a line, which the write-back appends
    bool taken;
  };
  const Case cases[] = {
      {"at the limit", kWriteLimitBytes, false, true},
      {"at the limit, growing", kWriteLimitBytes, true, false},
      {"past the limit, not growing", kWriteLimitBytes + 1, false, true},
      {"past the limit, growing", kWriteLimitBytes + 1, true, false},
      {"under it, growing to exactly it", kWriteLimitBytes - 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditFixture fx;
    std::string content = "A=1\n# " + std::string(c.size - 7, 'x') + "\n";
    ASSERT_EQ(content.size(), c.size);
    std::string file = fx.add_file(".env", content);
    TextList ids = {fx.entry_id(file, "A")};
    if (c.appended) ids.push_back(fx.add_entry(file, "N", "1", 0));  // "N=1\n": 4 bytes more
    auto result = write_entry_values(fx.db(), fx.key(), file, ids);
    if (c.taken) {
      ASSERT_TRUE(result.ok()) << error_text(result.error());
      EXPECT_EQ(fx.read(".env").size(), c.size + (c.appended ? 4 : 0));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(error_text(result.error()), "env file is too large to write safely; limit is 1 MB");
      EXPECT_EQ(fx.read(".env"), content);
      EXPECT_EQ(fx.stored_hash(file), sha256_hex(content));
    }
  }
}

TEST(WriteEntryValues, RefusesWithoutWritingAndNamesTheCause) {
  struct Case {
    const char* name;
    std::string expected_error;
  };
  const Case cases[] = {
      {"unknown file", "not found: env file"},
      {"file gone", "io error: No such file or directory (os error 2)"},
      {"outside edit", "env file on disk was modified externally; please reload or rescan first"},
      {"not utf-8", "io error: stream did not contain valid UTF-8"},
      {"entry of another file", "database error: Query returned no rows"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\n");
    std::string other = fx.add_file(".env.local", "X=1\n");
    TextList ids = {fx.entry_id(file, "A")};
    std::string target = file;
    std::string name = c.name;
    std::string expected_bytes = "A=1\n";
    if (name == "unknown file") target = "nope";
    if (name == "file gone") std::filesystem::remove(fx.path(".env"));
    if (name == "outside edit") expected_bytes = "A=changed\n";
    if (name == "not utf-8") {
      expected_bytes = "A=\xff\n";
      fx.set_stored_hash(file, "");
    }
    if (name == "entry of another file") ids.push_back(fx.entry_id(other, "X"));
    if (name != "file gone") fx.write(".env", expected_bytes);

    auto result = write_entry_values(fx.db(), fx.key(), target, ids);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(error_text(result.error()), c.expected_error) << name;
    if (name != "file gone") {
      EXPECT_EQ(fx.read(".env"), expected_bytes) << name;
    }
    if (name != "not utf-8") {
      EXPECT_EQ(fx.stored_hash(file), sha256_hex("A=1\n")) << name;
    }
  }
}

// Stored values that never came through the editor (a generated default, a bundle) can hold a
// carriage return, and their keys anything; written as they are they would add lines that read
// back as other keys. A stored key is refused by name. (A line feed is written across lines in
// quotes: values_across_lines_test.cpp.)
TEST(WriteEntryValues, AStoredKeyTheParserWouldNotReadBackOrAValueWithACarriageReturnIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string key_name;
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      // Node's dotenv and python-dotenv end a line at a lone carriage return.
      {"value with a carriage return", "NEW", "x\rADMIN=1", "env values and keys cannot contain line breaks"},
      {"key with a line feed", "NEW\nADMIN", "1", "Invalid env key: NEW***"},
      {"key with a carriage return", "NEW\rADMIN", "1", "Invalid env key: NEW***"},
      {"key with an equals sign", "K=B", "1", "Invalid env key: K***"},
      {"key that is a comment", "# C", "1", "Invalid env key: ***"},
      {"empty key", "", "1", "Invalid env key: "},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\n");
    std::string good = fx.entry_id(file, "A");
    std::string bad = fx.add_entry(file, c.key_name, c.value, 0);
    auto result = write_entry_values(fx.db(), fx.key(), file, {good, bad});
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(error_text(result.error()), c.error) << c.name;
    EXPECT_EQ(fx.read(".env"), "A=1\n") << c.name;
    EXPECT_EQ(fx.stored_hash(file), sha256_hex("A=1\n")) << c.name;
  }
  // A carriage return inside a stored line ends no line for the parser: a rewrite of it would
  // swallow what follows, so such a file is not rewritten at all.
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\rB=2\n");
  auto refused = write_entry_values(fx.db(), fx.key(), file, {fx.entry_id(file, "A")});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()), kBareCarriageReturnMessage);
  EXPECT_EQ(fx.read(".env"), "A=1\rB=2\n");
}

// A bundle or a generated default can store a value wrapped in quotes, which no line reads back.
TEST(WriteEntryValues, AStoredValueNoQuotingReadsBackIsRefusedBeforeAnythingIsWritten) {
  for (bool appended : {false, true}) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\n");
    fx.write(".env", "A=1\nQ=old\n");
    fx.set_stored_hash(file, sha256_hex("A=1\nQ=old\n"));
    std::string good = fx.entry_id(file, "A");
    // On its own line, or with no line of its own (appended).
    std::string bad =
        fx.add_entry(file, appended ? "NEW" : "Q", appended ? "\"quoted\"" : "'quoted'", appended ? 0 : 2);
    auto result = write_entry_values(fx.db(), fx.key(), file, {good, bad});
    ASSERT_FALSE(result.ok()) << appended;
    EXPECT_TRUE(error_text(result.error()).starts_with("env value cannot be written so that"))
        << error_text(result.error());
    EXPECT_EQ(fx.read(".env"), "A=1\nQ=old\n");
    EXPECT_EQ(fx.stored_hash(file), sha256_hex("A=1\nQ=old\n"));
  }
}

TEST(WriteEntryValues, AFailedWriteKeepsTheOriginalBytesAndLeavesNoTemporaryFile) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1");
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) { return step == AtomicWriteStep::SyncFile ? EIO : 0; });
  auto result = write_entry_values(fx.db(), fx.key(), file, {fx.entry_id(file, "A")});
  set_atomic_write_fault_for_testing(nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
  EXPECT_EQ(fx.read(".env"), "A=1");
  EXPECT_EQ(fx.files_in_root(), 1u);
  EXPECT_EQ(fx.stored_hash(file), sha256_hex("A=1"));
}

TEST(EnvFilePieces, EnsureFileUnchangedReturnsTheBytesOrRefusesAnOutsideEdit) {
  EditFixture fx;
  fx.write(".env.example", "A=\xff\n");
  auto unchanged = [&](const std::string& relative, const std::string& stored_hash) {
    return ensure_file_unchanged({fx.project_id(), fx.root(), relative, stored_hash});
  };
  EXPECT_EQ(unchanged(".env.example", sha256_hex("A=\xff\n")).value().bytes, "A=\xff\n");
  EXPECT_EQ(unchanged(".env.example", "").value().bytes, "A=\xff\n");
  EXPECT_EQ(unchanged(".env.example", sha256_hex("x")).error().kind, ErrorKind::Message);
  EXPECT_EQ(unchanged(".env.missing", "").error().kind, ErrorKind::Io);
}

TEST(EnvFilePieces, OnlyNoSuchFileCountsAsMissing) {
  EditFixture fx;
  fx.write("plain", "x");
  std::filesystem::create_directories(fx.path("folder"));
  auto read = [&](const std::string& relative) {
    return read_file_if_present(ProjectFile::open(fx.root(), relative).value());
  };
  EXPECT_FALSE(read("absent").value().has_value());
  EXPECT_FALSE(read("plain/below").value().has_value());  // ENOTDIR
  EXPECT_FALSE(read("gone/below").value().has_value());
  auto folder = read("folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(error_text(folder.error()), "io error: Is a directory (os error 21)");
  std::filesystem::create_symlink(fx.path("plain"), fx.path("link"));
  auto link = read("link");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(error_text(link.error()), "link is a symbolic link; refusing to write outside the project");
}

TEST(EnvFilePieces, RenumberingGivesEachParsedKeyItsLineAndARepeatedKeyItsLaterOne) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\nB=2\nC=3\n");
  std::string other = fx.add_file(".env.local", "B=1\nA=2\n");
  ASSERT_TRUE(renumber_entries(fx.db(), file, "# c\nB=2\nA=1\nX=9\nB=3\n", "now").ok());
  EXPECT_EQ(fx.entry_lines(file), "A:3 C:3 B:5");
  EXPECT_EQ(fx.entry_lines(other), "B:1 A:2");  // another file's rows of the same keys stay
  EXPECT_EQ(fx.count("SELECT count(*) FROM env_entries WHERE updated_at = 'now'"), 2);
}

// Rows are looked up by key in stored order; the answers must not depend on how far that order
// is from the text's: one line moved, the whole file reversed, keys gone from the text.
TEST(EnvFilePieces, RenumberingFollowsTheTextWhateverTheStoredOrder) {
  const auto keys_text = [](const std::vector<int>& order, bool commented) {
    std::string text;
    for (int k : order) text += (commented ? "# gone\nK" : "K") + std::to_string(k) + "=v\n";
    return text;
  };
  std::vector<int> in_order(30);
  std::iota(in_order.begin(), in_order.end(), 0);
  std::vector<int> moved = in_order;
  std::rotate(moved.begin() + 5, moved.begin() + 6, moved.begin() + 21);  // K5 after K20
  std::vector<int> reversed(in_order.rbegin(), in_order.rend());
  std::vector<int> odd_reversed;
  for (int k = 29; k > 0; k -= 2) odd_reversed.push_back(k);
  const std::string stored = keys_text(in_order, false);

  // What every row must read after: its key's line in the text, or its old line (and its old
  // stamp) when the text has no such key.
  const auto expected = [&](const std::string& text) {
    std::map<std::string, std::int64_t> line_of;
    std::int64_t line = 0;
    for (std::size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
      ++line;
      const std::string one = text.substr(start, text.find('\n', start) - start);
      if (one[0] != '#') line_of[one.substr(0, one.find('='))] = line;
    }
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (int k : in_order) {
      const std::string key = "K" + std::to_string(k);
      rows.emplace_back(line_of.count(key) ? line_of[key] : k + 1, key);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& [n, key] : rows) out += (out.empty() ? "" : " ") + key + ":" + std::to_string(n);
    return std::pair(out, static_cast<std::int64_t>(line_of.size()));
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"unchanged", stored},
      {"one moved", keys_text(moved, false)},
      {"reversed", keys_text(reversed, false)},
      {"odd keys only, reversed, between comments", keys_text(odd_reversed, true)},
  };
  for (const Case& c : cases) {
    EditFixture fx;
    const std::string file = fx.add_file(".env", stored);
    ASSERT_TRUE(renumber_entries(fx.db(), file, c.text, "now").ok()) << c.name;
    const auto [lines, stamped] = expected(c.text);
    EXPECT_EQ(fx.entry_lines(file), lines) << c.name;
    EXPECT_EQ(fx.count("SELECT count(*) FROM env_entries WHERE updated_at = 'now'"), stamped) << c.name;
  }
}

TEST(EnvFilePieces, LookupsAnswerWithTheirOwnErrors) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\n");
  EXPECT_EQ(error_text(locate_env_file(fx.db(), "nope").error()), "not found: env file");
  auto location = locate_env_file(fx.db(), file).value();
  EXPECT_EQ(location.root_path, fx.root());
  EXPECT_EQ(location.relative_path, ".env");
  EXPECT_EQ(load_entry_key_line(fx.db(), fx.entry_id(file, "A"), file).value().line_number, 1);
  EXPECT_EQ(error_text(load_entry_key_line(fx.db(), fx.entry_id(file, "A"), "other").error()),
            "database error: Query returned no rows");
}

}  // namespace
}  // namespace mirovan
