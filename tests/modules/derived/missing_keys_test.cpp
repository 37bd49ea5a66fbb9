/*
 * Runs the two ways of filling a target from an example against a real workspace: one appends the
 * missing keys to the target file on disk, the other stores entries as rows and leaves the file
 * alone. Each test imports its files first, since the calls take stored ids and not paths. Most
 * checks then compare file bytes, entry lines, snapshot reasons and a fingerprint of the tables
 * taken before the call. The failure tests use that fingerprint to show that a refused or broken
 * call leaves both disk and database as they were.
 */
#include "modules/derived/missing_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "modules/derived/fixture.hpp"
#include "platform/atomic_file.hpp"
#include "shared/entry_value.hpp"
#include "shared/hash.hpp"
#include "support/replies.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::DerivedFixture;

// A success reads "(ok)", so a call that should have been refused fails the comparison with a
// readable text.
template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? std::string("(ok)") : app_error_to_string(result.error());
}

// One project: an example with the keys A and B, and targets ending in every way a file can end.
struct MissingKeysTest : ::testing::Test {
  DerivedFixture fx;
  std::string example_id;

  void SetUp() override {
    fx.write(".env.example", "A=x\nB=y\n");
    fx.write("no-final-lf/.env", "A=1");
    fx.write("empty/.env", "");
    fx.write("crlf/.env", "A=1\r\n");
    fx.write("final-lf/.env", "A=1\n");
    fx.write("has-none/.env", "# only a remark\n");
    // The files must be on disk before the import, because it creates the rows that file_id looks
    // up.
    fx.import();
    example_id = fx.file_id(".env.example");
  }

  Result<std::string> add(const std::string& target, const std::string& mode = "empty") {
    return add_missing_keys_from_example(fx.state(), {example_id, fx.file_id(target), mode});
  }
};

TEST_F(MissingKeysTest, AppendsMissingKeysAfterTheFormerBytesInTheExampleOrder) {
  struct Case {
    const char* target;
    const char* mode;
    const char* content;
  };
  // "A=1" without a final line feed gets one before "B=" is added, so the two keys do not run
  // together. The CRLF file gets a CRLF line. An empty mode means the same as "empty", and the
  // spaces around "placeholder" are trimmed. The file holding just a remark lacks both keys and
  // gets them as A, then B.
  const Case cases[] = {
      {"no-final-lf/.env", "empty", "A=1\nB=\n"},
      {"empty/.env", "empty", "A=\nB=\n"},
      {"crlf/.env", "", "A=1\r\nB=\r\n"},
      {"final-lf/.env", " placeholder ", "A=1\nB=CHANGE_ME\n"},
      {"has-none/.env", "empty", "# only a remark\nA=\nB=\n"},
  };
  for (const Case& c : cases) {
    auto detail = add(c.target, c.mode);
    ASSERT_TRUE(detail.ok()) << c.target << ": " << error_text(detail);
    EXPECT_EQ(fx.read(c.target), c.content) << c.target;
  }
  EXPECT_EQ(fx.entry_lines(fx.file_id("has-none/.env")), "A:2 B:3");
  EXPECT_EQ(fx.snapshot_reasons(),
            "Initial import | Added missing keys to no-final-lf/.env from .env.example | "
            "Added missing keys to empty/.env from .env.example | Added missing keys to crlf/.env from .env.example | "
            "Added missing keys to final-lf/.env from .env.example | "
            "Added missing keys to has-none/.env from .env.example");
}

TEST_F(MissingKeysTest, NothingMissingWritesNothingAndRecordsNoSnapshot) {
  // The stored hash no longer matches crlf/.env. A rescan hidden in the call would rewrite it and
  // so change row_counts, even if no row were added.
  ASSERT_TRUE(fx.db().exec("UPDATE env_files SET file_hash = '' WHERE relative_path = 'crlf/.env'").ok());
  const std::string before = fx.row_counts();
  // With the example as its own target, no key can be missing. The reply is still the full project
  // detail with its six files: the example and the five targets.
  auto same = add_missing_keys_from_example(fx.state(), {example_id, example_id, "empty"});
  ASSERT_TRUE(same.ok()) << error_text(same);
  EXPECT_EQ(testing::read_detail(same.value()).env_files.size(), 6u);
  EXPECT_EQ(fx.read(".env.example"), "A=x\nB=y\n");
  EXPECT_EQ(fx.row_counts(), before);
  EXPECT_EQ(fx.snapshot_reasons(), "Initial import");
}

TEST_F(MissingKeysTest, TheTargetKeepsItsPermissionBits) {
  ASSERT_EQ(::chmod(fx.path("final-lf/.env").c_str(), 0600), 0);
  ASSERT_TRUE(add("final-lf/.env").ok());
  struct stat info {};
  ASSERT_EQ(::stat(fx.path("final-lf/.env").c_str(), &info), 0);
  // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(MissingKeys, KeyNamesDifferingInCaseAreDifferentKeys) {
  DerivedFixture fx;
  fx.write(".env.example", "api_key=\nAPI_KEY=\n");
  fx.write(".env", "API_KEY=1\n");
  fx.import();
  ASSERT_TRUE(add_missing_keys_from_example(fx.state(), {fx.file_id(".env.example"), fx.file_id(".env"), ""}).ok());
  // API_KEY is already there, so just api_key is appended; a comparison that ignored case would
  // add nothing.
  EXPECT_EQ(fx.read(".env"), "API_KEY=1\napi_key=\n");
}

TEST_F(MissingKeysTest, RefusalsComeBeforeAnythingIsWritten) {
  fs::create_directories(fx.root("second"));
  fx.write("../second/.env", "C=1\n");
  fx.import("second");
  const std::string second_id = fx.file_id(".env", "second");
  const std::string before = fx.row_counts();

  // Neither file is read: their absence does not change the answer.
  fs::remove(fx.root("second") + "/.env");
  fs::remove(fx.path(".env.example"));
  EXPECT_EQ(error_text(add_missing_keys_from_example(fx.state(), {example_id, second_id, "empty"})),
            "example and target env files must belong to the same project");
  // The order of the checks shows here: with both a bad mode and an unknown example id, the mode
  // is reported. The next call has the same ids and a good mode, and gets the lookup error.
  EXPECT_EQ(error_text(add_missing_keys_from_example(fx.state(), {"nope", second_id, "Placeholder"})),
            "value mode must be empty or placeholder");
  EXPECT_EQ(error_text(add_missing_keys_from_example(fx.state(), {"nope", second_id, "empty"})), "not found: env file");
  EXPECT_EQ(fx.row_counts(), before);
}

// A bundle's rows never passed our parser: a key that it would not read back as itself would
// turn into a live line ("NODE_OPTIONS=--require /tmp/x.js #=CHANGE_ME") or a line of its own.
TEST_F(MissingKeysTest, StoredExampleKeysTheParserWouldNotReadBackAreRefusedByNameAndNothingIsWritten) {
  const std::pair<std::string, std::string> crafted[] = {
      {"NODE_OPTIONS=--require /tmp/x.js #", "NODE_OPTIONS***"}, {"DB_URL=postgres://x\nZ=1", "DB_URL***"}, {"", ""}};
  // Each round renames the row left by the round before. It starts from B, a key that just the
  // example holds, so the targets' rows stay as they are.
  std::string previous = "B";
  for (const auto& [key, shown] : crafted) {
    ASSERT_TRUE(execute(fx.db(), "UPDATE env_entries SET key_name = ?1 WHERE key_name = ?2", key, previous).ok());
    previous = key;
    const std::string before = fx.row_counts();
    EXPECT_EQ(error_text(add("final-lf/.env", "placeholder")), "Invalid env key: " + shown) << key;
    EXPECT_EQ(fx.read("final-lf/.env"), "A=1\n");
    const std::string target = fx.file_id("empty/.env");
    // Generating writes rows and no file, yet it refuses the same keys with the same text.
    EXPECT_EQ(error_text(generate_from_example(fx.state(), {example_id, target, std::string("CHANGE_ME")})),
              "Invalid env key: " + shown);
    EXPECT_EQ(fx.entry_lines(target), "");
    EXPECT_EQ(fx.row_counts(), before);
  }
}

TEST(MissingKeys, ANonUtf8TargetOrAMissingExampleIsRefusedAndLeftAsItIs) {
  DerivedFixture fx;
  fx.write(".env.example", "A=\nB=\n");
  fx.write(".env", "A=1\n");
  fx.write(".env.local", "A=1\n");
  fx.import();
  const std::string example = fx.file_id(".env.example");
  // Bytes a scan would refuse, written after it and recorded as seen.
  fx.write(".env", "A=\xff\xfe\n");
  // The stored hash is made to fit the new bytes. Otherwise the call could stop because the file
  // changed since the scan, and the UTF-8 check would not be reached.
  ASSERT_TRUE(
      execute(fx.db(), "UPDATE env_files SET file_hash = ?1 WHERE relative_path = '.env'", sha256_hex("A=\xff\xfe\n"))
          .ok());
  EXPECT_EQ(error_text(add_missing_keys_from_example(fx.state(), {example, fx.file_id(".env"), "empty"})),
            "target env file contains non-UTF-8 content");
  EXPECT_EQ(fx.read(".env"), "A=\xff\xfe\n");
  fs::remove(fx.path(".env.example"));
  // The example is now gone from disk although its row remains. The call needs its content, so the
  // read error comes back and .env.local is not touched.
  EXPECT_EQ(error_text(add_missing_keys_from_example(fx.state(), {example, fx.file_id(".env.local"), "empty"})),
            "io error: No such file or directory (os error 2)");
  EXPECT_EQ(fx.read(".env.local"), "A=1\n");
  EXPECT_EQ(fx.snapshot_reasons(), "Initial import");
}

// Three failures are forced in turn: the snapshot insert, the COMMIT, and the folder sync of the
// file write. After each one the file has its former bytes and the tables their former
// fingerprint.
TEST_F(MissingKeysTest, AFailedSnapshotOrCommitPutsTheFormerBytesBackAndLeavesNoRows) {
  const std::string before = fx.row_counts();
  fx.refuse_snapshots();
  EXPECT_EQ(error_text(add("crlf/.env")), "database error: snapshot refused");
  EXPECT_EQ(fx.read("crlf/.env"), "A=1\r\n");
  EXPECT_EQ(fx.row_counts(), before);

  ASSERT_TRUE(fx.db().exec("DROP TRIGGER refuse_snapshots").ok());
  fx.break_commit();
  // rfind with position 0 tests for a prefix, so the message may go on after these words.
  EXPECT_EQ(error_text(add("no-final-lf/.env")).rfind("database error: FOREIGN KEY constraint failed", 0), 0u);
  EXPECT_EQ(fx.read("no-final-lf/.env"), "A=1");
  EXPECT_EQ(fx.row_counts(), before);
  // A failed COMMIT on a deferred key leaves SQLite's transaction open, so this holds only if the
  // call rolls back.
  EXPECT_FALSE(fx.db().in_transaction());

  ASSERT_TRUE(fx.db().exec("DROP TRIGGER break_commit").ok());
  // The hook returns an errno for the step to fail with, or 0 to let the step run.
  set_atomic_write_fault_for_testing(
      [](AtomicWriteStep step) { return step == AtomicWriteStep::SyncFolder ? EIO : 0; });
  EXPECT_EQ(error_text(add("no-final-lf/.env")), "io error: Input/output error (os error 5)");
  // The hook has to be cleared before the last add below, which would otherwise fail with the same
  // error.
  set_atomic_write_fault_for_testing({});
  EXPECT_EQ(fx.read("no-final-lf/.env"), "A=1");
  EXPECT_EQ(fx.row_counts(), before);

  // The restored file still matches its stored hash, so the next edit passes the guard.
  ASSERT_TRUE(add("no-final-lf/.env").ok());
  EXPECT_EQ(fx.read("no-final-lf/.env"), "A=1\nB=\n");
}

struct GenerateTest : ::testing::Test {
  DerivedFixture fx;
  std::string example_id;
  std::string target_id;
  std::string project_id;

  void SetUp() override {
    fx.write(".env.example", "C=\nA=\nD=\nE=\n");
    fx.write(".env", "A=1\n\n# remark\nB=2\n");
    project_id = fx.import();
    example_id = fx.file_id(".env.example");
    target_id = fx.file_id(".env");
  }
};

TEST_F(GenerateTest, EntriesFollowTheLastLineNumberAndTheReplyListsThemInOrder) {
  auto reply = respond_generated_entries(generate_from_example(fx.state(), {example_id, target_id, std::nullopt}));
  ASSERT_TRUE(reply.ok()) << error_text(reply);
  EXPECT_EQ(reply.value(), "[{\"key_name\":\"C\",\"env_file_id\":\"" + target_id +
                               "\",\"line_number\":5},"
                               "{\"key_name\":\"D\",\"env_file_id\":\"" +
                               target_id +
                               "\",\"line_number\":6},"
                               "{\"key_name\":\"E\",\"env_file_id\":\"" +
                               target_id + "\",\"line_number\":7}]");
  EXPECT_EQ(fx.entry_lines(target_id), "A:1 B:4 C:5 D:6 E:7");
  // The new entries exist as rows only; the file keeps its bytes.
  EXPECT_EQ(fx.read(".env"), "A=1\n\n# remark\nB=2\n");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM version_snapshots WHERE reason = 'Generated from example' "
                     "AND env_file_id = '" +
                     target_id + "'"),
            1);
  // No default value was given, so the three entries are stored as empty and not as placeholders.
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM env_entries WHERE env_file_id = '" + target_id +
                     "' AND key_name IN ('C','D','E') AND is_empty = 1 AND is_placeholder = 0 AND is_secret = 1"),
            3);
}

TEST_F(GenerateTest, ValuesAreSealedForTheTargetAndFlaggedFromTheDefault) {
  ASSERT_TRUE(generate_from_example(fx.state(), {example_id, target_id, std::string("changeme")}).ok());
  auto stmt =
      fx.db().prepare("SELECT id, is_empty, is_placeholder FROM env_entries WHERE env_file_id = ?1 AND key_name = 'C'");
  ASSERT_TRUE(stmt->bind(target_id).ok());
  ASSERT_TRUE(stmt->step().value());
  // Loading the value with the workspace key shows that the row can be opened again under its own
  // id. "changeme" is then flagged as a placeholder and as not empty.
  auto value = load_entry_value(fx.db(), fx.state().key->view(), stmt->text(0).value());
  ASSERT_TRUE(value.ok()) << error_text(value);
  EXPECT_EQ(value.value(), "changeme");
  EXPECT_EQ(stmt->integer(1).value(), 0);
  EXPECT_EQ(stmt->integer(2).value(), 1);
}

// With no entries in the target, numbering starts at 1. The example belongs to another project and
// is still accepted, which add_missing_keys_from_example would refuse.
TEST(Generate, AnEmptyTargetStartsAtOneAndAnExampleOfAnotherProjectCounts) {
  DerivedFixture fx;
  fx.write(".env", "");
  fs::create_directories(fx.root("other"));
  fx.write("../other/.env.example", "X=\nY=\nZ=\n");
  fx.import();
  fx.import("other");
  const std::string target = fx.file_id(".env");
  auto generated = generate_from_example(fx.state(), {fx.file_id(".env.example", "other"), target, std::string()});
  ASSERT_TRUE(generated.ok()) << error_text(generated);
  EXPECT_EQ(fx.entry_lines(target), "X:1 Y:2 Z:3");
}

// The two ids are treated differently: an unknown example counts as one without keys and still
// records a snapshot, while an unknown target is an error that changes no row.
TEST_F(GenerateTest, AnUnknownExampleGivesNoEntriesButASnapshotAndAnUnknownTargetFails) {
  auto none = generate_from_example(fx.state(), {"no-such-example", target_id, std::nullopt});
  ASSERT_TRUE(none.ok()) << error_text(none);
  std::string json;
  write_generated_entries_json(none.value(), json);
  EXPECT_EQ(json, "[]");
  EXPECT_EQ(fx.snapshot_reasons(), "Initial import | Generated from example");

  const std::string before = fx.row_counts();
  EXPECT_EQ(error_text(generate_from_example(fx.state(), {example_id, "no-such-target", std::nullopt})),
            "database error: Query returned no rows");
  EXPECT_EQ(fx.row_counts(), before);
  // Dropping the key locks the workspace. This comes last because the calls above need it.
  fx.state().key.reset();
  EXPECT_EQ(error_text(generate_from_example(fx.state(), {example_id, target_id, std::nullopt})),
            "workspace is locked");
}

}  // namespace
}  // namespace mirovan
