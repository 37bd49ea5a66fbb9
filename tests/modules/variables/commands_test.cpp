/*
 * Runs the commands that reveal, update, add, delete, write back and reorder env entries against a
 * real file and database, and checks after each call that the file's bytes, the stored hash, the
 * rows and the snapshots still agree. The first part takes the commands one by one with tables of
 * contents and expected results. The second part runs the writing commands through shared lists
 * and makes them fail: by an outside edit, a locked workspace, a failed file write or a refused
 * COMMIT. Faults are installed through hooks and must be removed before the next edit is expected
 * to work.
 */
#include "modules/variables/commands.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "modules/variables/fixture.hpp"
#include "support/failing_wal.hpp"
#include "support/replies.hpp"
#include "platform/atomic_file.hpp"
#include "shared/env_parser.hpp"
#include "shared/hash.hpp"

namespace mirovan {
namespace {

using testing::EditFixture;

std::string error_text(const AppError& error) { return app_error_to_string(error); }

// Turns a result into one string, "ok" or the error's text, so a test can compare both outcomes in
// the same way and a failed expectation prints the actual error.
template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? "ok" : error_text(result.error());
}

// Makes one step of the atomic file write fail with ENOSPC for as long as the object lives; a
// return of 0 lets a step go on. The tests keep it in an inner block so that the hook is gone
// before later writes.
struct WriteFault {
  explicit WriteFault(AtomicWriteStep failing) {
    set_atomic_write_fault_for_testing([failing](AtomicWriteStep step) { return step == failing ? ENOSPC : 0; });
  }
  ~WriteFault() { set_atomic_write_fault_for_testing(nullptr); }
};

// Makes COMMIT fail on this connection: when a SQLite commit hook returns nonzero, the commit
// becomes a rollback. It keeps a reference, so the database must outlive it.
struct CommitFault {
  explicit CommitFault(Db& db) : db_(db) {
    sqlite3_commit_hook(
        db_.get(), [](void*) { return 1; }, nullptr);
  }
  ~CommitFault() { sqlite3_commit_hook(db_.get(), nullptr, nullptr); }
  Db& db_;
};

// --- reveal and update ---------------------------------------------------------------------

TEST(RevealEnvValue, ReturnsThePlaintextAndRefusesUnknownIdsAndALockedWorkspace) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "API_KEY=s3cret\n");
  EXPECT_EQ(reveal_env_value(fx.state(), fx.entry_id(file, "API_KEY")).value(), "s3cret");
  EXPECT_EQ(outcome(reveal_env_value(fx.state(), "nope")), "database error: Query returned no rows");
  // Dropping the key is how these tests lock the workspace. The rows stay readable, so the entry's
  // id can still be looked up on the next line.
  fx.state().key.reset();
  EXPECT_EQ(outcome(reveal_env_value(fx.state(), fx.entry_id(file, "API_KEY"))), "workspace is locked");
}

TEST(UpdateEnvValue, RewritesTheEntrysLineStoresTheHashAndRecordsASnapshot) {
  struct Case {
    std::string content;
    std::string key;
    std::string value;
    std::string expected;
  };
  // The file's own line ending is kept, and a last line without one gets it: "A=1\nB=2" ends in
  // "B=2\n" even though A keeps its value. Quotes are added where the value needs them, so an
  // empty value becomes A="" and " lead" stays in quotes, while "new value" is written bare.
  const Case cases[] = {
      {"A=1\r\nB=2\r\n", "B", "new", "A=1\r\nB=new\r\n"},
      {"A=1\nB=2", "A", "1", "A=1\nB=2\n"},  // the same value still rewrites and normalises
      // What the user did not edit stays: the export prefix and a trailing comment.
      {"# c\nA=1 # note\n", "A", "", "# c\nA=\"\" # note\n"},
      {"export JWT_SECRET=x  # note\n", "JWT_SECRET", "new value", "export JWT_SECRET=new value  # note\n"},
      {"A=\"x\" # note\r\nB=2\r\n", "A", " lead", "A=\" lead\" # note\r\nB=2\r\n"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", c.content);
    std::string id = fx.entry_id(file, c.key);
    auto detail = update_env_value(fx.state(), {id, c.value});
    ASSERT_TRUE(detail.ok()) << outcome(detail);
    EXPECT_EQ(testing::read_detail(detail.value()).project.id, fx.project_id());
    EXPECT_EQ(fx.read(".env"), c.expected);
    // The stored hash must be that of the new bytes, since the next edit compares it with the file
    // and would otherwise take this write for an outside change.
    EXPECT_EQ(fx.stored_hash(file), sha256_hex(c.expected));
    EXPECT_EQ(fx.stored_value(id), c.value);
    EXPECT_EQ(fx.snapshot_reasons(), "Value updated");
    EXPECT_EQ(fx.count("SELECT is_empty FROM env_entries WHERE id = '" + id + "'"), c.value.empty() ? 1 : 0);
    EXPECT_FALSE(fx.db().in_transaction());
  }
}

TEST(UpdateEnvValue, ValuesThatNeedQuotesReadBackUnchangedOnTheNextScan) {
  // Written carelessly, each of these could read back differently: " #" starts a comment, outer
  // spaces get lost, and a lone quote may open a value that runs on.
  for (std::string value : {"a #b", " lead", "trail ", "it's", "say \"hi\" #now", "x=y", "#start"}) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "K=old\nNEXT=1\n");
    ASSERT_TRUE(update_env_value(fx.state(), {fx.entry_id(file, "K"), value}).ok()) << value;
    // The file is parsed afresh, because the database would return the right value even if the
    // line were written wrongly.
    ParsedEnvFile rescanned = parse_env_text(fx.read(".env"));
    ASSERT_EQ(rescanned.entries.size(), 2u) << value;
    EXPECT_EQ(rescanned.entries[0].value, value) << fx.read(".env");
    // The following entry must survive too: a quote left open in K could swallow the line of NEXT.
    EXPECT_EQ(rescanned.entries[1].value, "1");
  }
}

// A line feed is written across lines in quotes (values_across_lines_test.cpp); a carriage
// return, which the dotenv readers read as one, is refused.
TEST(UpdateEnvValue, RefusesCarriageReturnsAFileGoneFromDiskAndUnknownEntriesChangingNothing) {
  // remove_file deletes the file after its entry was stored, and unknown passes an id that no row
  // has. The two are separate because a missing file and a missing row give different errors.
  struct Case {
    std::string value;
    bool remove_file;
    bool unknown;
    std::string error;
  };
  const Case cases[] = {
      {"a\rb", false, false, "env values and keys cannot contain line breaks"},
      {"a\r\nB=2", false, false, "env values and keys cannot contain line breaks"},
      {"v", true, false, "io error: No such file or directory (os error 2)"},
      {"v", false, true, "not found: env entry"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\n");
    std::string id = fx.entry_id(file, "A");
    if (c.remove_file) std::filesystem::remove(fx.path(".env"));
    auto result = update_env_value(fx.state(), {c.unknown ? "nope" : id, c.value});
    EXPECT_EQ(outcome(result), c.error);
    // The row is read even where an unknown id was passed, to show that no other entry was changed
    // in its place.
    EXPECT_EQ(fx.stored_value(id), "1");
    EXPECT_EQ(fx.snapshot_reasons(), "");
    if (!c.remove_file) {
      EXPECT_EQ(fx.read(".env"), "A=1\n");
    }
    EXPECT_FALSE(fx.db().in_transaction());
  }
}

// The parser strips outer quote pairs, so such a value would change at the next scan; python-dotenv
// cannot parse the last value's line in any form and would drop the key.
TEST(UpdateEnvValue, AndAddRefuseAValueNoQuotingReadsBackLeavingFileAndDatabaseAsTheyWere) {
  for (std::string value : {"\"quoted\"", "'single'", "\"'both'\"", "it's \"x\" # y"}) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "export A=1 # note\n");
    std::string id = fx.entry_id(file, "A");
    const std::string hash = fx.stored_hash(file);
    // Only the start of the message is compared, so the text after it may vary with the value.
    const std::string refused = "env value cannot be written so that Mirovan, Node's dotenv and python-dotenv";
    // Both commands run on the same fixture, so the refused update must leave the file and hash in
    // a state in which the add gets as far as its own refusal.
    EXPECT_TRUE(outcome(update_env_value(fx.state(), {id, value})).starts_with(refused)) << value;
    EXPECT_TRUE(outcome(add_env_entry(fx.state(), {file, "NEW", value})).starts_with(refused)) << value;
    EXPECT_EQ(fx.read(".env"), "export A=1 # note\n") << value;
    EXPECT_EQ(fx.stored_hash(file), hash);
    EXPECT_EQ(fx.stored_value(id), "1");
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM env_entries WHERE key_name = 'NEW'"), 0);
    EXPECT_EQ(fx.snapshot_reasons(), "");
    EXPECT_FALSE(fx.db().in_transaction());
  }
}

// An unknown entry or file is named before anything about the value or the key is said.
TEST(UpdateEnvValue, AndAddAnswerNotFoundBeforeCheckingTheValueOrTheKey) {
  EditFixture fx;
  // The two quoted values would be refused for an entry that exists, so the answer "not found"
  // shows that the lookup comes first.
  for (std::string value : {"a\nb", "'x'", "it's \"x\" # y"}) {
    EXPECT_EQ(outcome(update_env_value(fx.state(), {"nope", value})), "not found: env entry") << value;
    EXPECT_EQ(outcome(add_env_entry(fx.state(), {"nope", "OK", value})), "not found: env file") << value;
  }
  for (std::string key : {"1A", "A\nB", ""}) {
    EXPECT_EQ(outcome(add_env_entry(fx.state(), {"nope", key, "v"})), "not found: env file") << key;
  }
}

// --- add -------------------------------------------------------------------------------------

TEST(AddEnvEntry, AppendsTheLineAndStoresTheEntryOnIt) {
  struct Case {
    std::string content;
    std::string expected;
    std::int64_t line;
  };
  const Case cases[] = {
      {"A=1", "A=1\nNEW=v\n", 2},
      {"A=1\r\n", "A=1\r\nNEW=v\r\n", 2},
      {"", "NEW=v\n", 1},
      {"# c\n\n", "# c\n\nNEW=v\n", 3},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", c.content);
    auto detail = add_env_entry(fx.state(), {file, "NEW", "v"});
    ASSERT_TRUE(detail.ok()) << outcome(detail);
    EXPECT_EQ(fx.read(".env"), c.expected);
    EXPECT_EQ(fx.stored_hash(file), sha256_hex(c.expected));
    std::string id = fx.entry_id(file, "NEW");
    EXPECT_EQ(fx.line_number(id), c.line);
    EXPECT_EQ(fx.stored_value(id), "v");
    EXPECT_EQ(fx.snapshot_reasons(), "Entry added");
  }
}

// A file taken over from a bundle (no stored hash) may already define the key on an earlier
// line. The appended line is the one every reader and the next scan take, so the entry stands
// on it and a later edit rewrites it.
TEST(AddEnvEntry, AKeyTheFileAlreadyDefinesIsStoredOnTheAppendedLineThatReadersTake) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\nB=2\n");
  // Removing the row alone leaves A=1 in the file, so the file defines a key that the database
  // does not know and the add is not refused as a duplicate.
  ASSERT_TRUE(execute(fx.db(), "DELETE FROM env_entries WHERE key_name = 'A'").ok());
  fx.set_stored_hash(file, "");
  ASSERT_TRUE(add_env_entry(fx.state(), {file, "A", "new"}).ok());
  const std::string id = fx.entry_id(file, "A");
  EXPECT_EQ(fx.line_number(id), 3);
  ASSERT_TRUE(update_env_value(fx.state(), {id, "newer"}).ok());
  EXPECT_EQ(fx.read(".env"), "A=1\nB=2\nA=newer\n");
}

TEST(AddEnvEntry, CreatesAFileThatIsGoneFromDisk) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\n");
  std::filesystem::remove(fx.path(".env"));
  ASSERT_TRUE(add_env_entry(fx.state(), {file, "NEW", "a #b"}).ok());
  // The new file holds just the added line. The row of A still exists, but its former line is not
  // written again.
  EXPECT_EQ(fx.read(".env"), "NEW=\"a #b\"\n");
  EXPECT_EQ(fx.line_number(fx.entry_id(file, "NEW")), 1);
  EXPECT_EQ(fx.stored_hash(file), sha256_hex("NEW=\"a #b\"\n"));
}

TEST(AddEnvEntry, NeverCreatesAMissingFileThroughALinkOutOfTheProject) {
  EditFixture fx;
  testing::TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), fx.path("linked"));
  // The file is first added under a real folder to get a valid row; the row is then pointed at
  // linked/.env, a path that no ordinary add in this test produced.
  std::string file = fx.add_file("config/.env", "A=1\n");
  // The row now names a path below the link, as a bundle import can.
  std::filesystem::remove_all(fx.path("config"));
  ASSERT_TRUE(
      execute(fx.db(), "UPDATE env_files SET relative_path = 'linked/.env', file_hash = '' WHERE id = ?1", file).ok());
  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "NEW", "v"})),
            "linked is a symbolic link; refusing to write outside the project");
  // Looks in the link's target itself, since an error message alone would not prove that nothing
  // was written there.
  EXPECT_FALSE(std::filesystem::exists(outside.path() / ".env"));
}

TEST(AddEnvEntry, AKeyTheFileAlreadyHasIsRefusedInWordsAndNothingIsWritten) {
  for (const std::string relative : {".env", "apps/web/.env.local"}) {
    EditFixture fx;
    // The missing last line ending is a trap: any rewrite would add one, so unchanged bytes show
    // that the file was not normalised either.
    std::string file = fx.add_file(relative, "# top\r\nA=1");
    const std::string hash = fx.stored_hash(file);
    const auto modified = std::filesystem::last_write_time(fx.path(relative));
    EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "A", "2"})), "A already exists in " + relative);
    EXPECT_EQ(fx.read(relative), "# top\r\nA=1");
    // The time also catches a rewrite with the same bytes, which the comparison of contents cannot
    // see.
    EXPECT_EQ(std::filesystem::last_write_time(fx.path(relative)), modified) << "the file was rewritten";
    EXPECT_EQ(fx.stored_hash(file), hash);
    EXPECT_EQ(fx.count("SELECT count(*) FROM env_entries"), 1);
    EXPECT_EQ(fx.snapshot_reasons(), "");
    EXPECT_FALSE(fx.db().in_transaction());
  }
}

TEST(AddEnvEntry, AFailedCommitRemovesTheFileItCreatedOrPutsTheFormerBytesBack) {
  for (bool existed : {false, true}) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1");
    if (!existed) std::filesystem::remove(fx.path(".env"));
    {
      // The hook lives in this block only, because the transaction at the end of the test must be
      // able to commit again.
      CommitFault fault(fx.db());
      EXPECT_EQ(add_env_entry(fx.state(), {file, "NEW", "v"}).error().kind, ErrorKind::Database);
    }
    EXPECT_EQ(std::filesystem::exists(fx.path(".env")), existed);
    if (existed) {
      EXPECT_EQ(fx.read(".env"), "A=1");
    }
    // Counts what is in the folder: one file if .env was there before, none if the command created
    // it. A temporary or backup file left behind would raise the number.
    EXPECT_EQ(fx.files_in_root(), existed ? 1u : 0u);
    EXPECT_EQ(fx.count("SELECT count(*) FROM env_entries"), 1);
    EXPECT_EQ(fx.snapshot_reasons(), "");
    EXPECT_FALSE(fx.db().in_transaction());
    // Taking the write lock and committing shows that the failed command left neither an open
    // transaction nor a lock on the connection.
    EXPECT_TRUE(fx.db().exec("BEGIN IMMEDIATE; COMMIT").ok());
  }
}

TEST(AddEnvEntry, AWriteThatFailsAfterTheNewBytesAreInPlaceStillPutsTheDiskBack) {
  for (bool existed : {false, true}) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1");
    if (!existed) std::filesystem::remove(fx.path(".env"));
    {
      // This step comes after the rename, so the new text already stands under the file's name
      // when the error is reported. Undoing it takes a real restore, or a removal if there was no
      // file before.
      WriteFault fault(AtomicWriteStep::SyncFolder);
      EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "NEW", "v"})),
                "io error: No space left on device (os error 28)");
    }
    EXPECT_EQ(std::filesystem::exists(fx.path(".env")), existed);
    if (existed) {
      EXPECT_EQ(fx.read(".env"), "A=1");
    }
    EXPECT_EQ(fx.files_in_root(), existed ? 1u : 0u);
    EXPECT_EQ(fx.count("SELECT count(*) FROM env_entries"), 1);
    EXPECT_FALSE(fx.db().in_transaction());
  }
}

TEST(AddEnvEntry, RefusesKeysAndValuesThatWouldNotReadBackAsOneEntry) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  // The message shows the key up to the first character that cannot stand in one and puts *** for
  // the rest: "BAD-KEY" gives BAD***, " PADDED" gives *** alone. "1ABC" has no such character and
  // is shown whole, being refused for its first digit. Line breaks are checked first and have
  // their own message.
  const Case cases[] = {
      {"NEW", "a\rB=2", "env values and keys cannot contain line breaks"},
      {"NEW\r", "v", "env values and keys cannot contain line breaks"},
      {"NEW\nB", "v", "env values and keys cannot contain line breaks"},
      {"1ABC", "v", "Invalid env key: 1ABC"},
      {"BAD-KEY", "v", "Invalid env key: BAD***"},
      {" PADDED", "v", "Invalid env key: ***"},
      {"export X", "v", "Invalid env key: export***"},
      {"#X", "v", "Invalid env key: ***"},
      {"", "v", "Invalid env key: "},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\n");
    EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, c.key, c.value})), c.error) << c.key;
    EXPECT_EQ(fx.read(".env"), "A=1\n");
    EXPECT_EQ(fx.count("SELECT count(*) FROM env_entries"), 1);
  }
}

TEST(AddEnvEntry, AppliesTheWriteLimit) {
  EditFixture fx;
  // "A=1\n# " is 6 bytes and the last line feed 1, so with 1,048,570 times 'x' the file has
  // 1,048,577 bytes, one more than 1,048,576.
  std::string content = "A=1\n# " + std::string(1'048'577 - 7, 'x') + "\n";
  std::string file = fx.add_file(".env", content);
  EXPECT_EQ(outcome(add_env_entry(fx.state(), {file, "NEW", "v"})),
            "env file is too large to write safely; limit is 1 MB");
  EXPECT_EQ(fx.read(".env"), content);
}

// --- delete ----------------------------------------------------------------------------------

TEST(DeleteEnvEntry, DropsTheEntrysLineRenumbersTheRestAndRecordsASnapshot) {
  struct Case {
    const char* name;
    std::string content;
    std::string key;
    std::string expected;
    std::string rows;
  };
  const Case cases[] = {
      {"only line", "A=1\n", "A", "", ""},
      {"crlf kept", "# c\r\nA=1\r\nB=2\r\nC=3", "A", "# c\r\nB=2\r\nC=3\r\n", "B:2 C:3"},
      // Every line of the key goes: a reader would read the one left.
      {"repeated key: every line", "A=old\nB=2\nA=new\n", "A", "B=2\n", "B:1"},
      {"byte order mark kept", "\xEF\xBB\xBF# c\nA=1\nB=2\n", "A", "\xEF\xBB\xBF# c\nB=2\n", "B:2"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", c.content);
    auto detail = delete_env_entry(fx.state(), {fx.entry_id(file, c.key)});
    ASSERT_TRUE(detail.ok()) << c.name << ": " << outcome(detail);
    EXPECT_EQ(fx.read(".env"), c.expected) << c.name;
    EXPECT_EQ(fx.stored_hash(file), sha256_hex(c.expected)) << c.name;
    // entry_lines gives "key:line" pairs from the database, so this proves that the stored numbers
    // follow the shortened file.
    EXPECT_EQ(fx.entry_lines(file), c.rows) << c.name;
    EXPECT_EQ(fx.snapshot_reasons(), "Entry deleted") << c.name;
  }
}

TEST(DeleteEnvEntry, StaleLineNumbersDropOnlyALineThatDefinesTheKey) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t stored;
    bool empty_hash;
    std::string expected;
  };
  const Case cases[] = {
      {"generated entry", "# keep\nB=2\n", 0, false, "# keep\nB=2\n"},
      {"number on a comment", "# keep\nB=2\nDEL=1\n", 1, false, "# keep\nB=2\n"},
      {"number on another key", "B=2\nC=3\n", 2, true, "B=2\nC=3\n"},
      {"beyond the end", "B=2", 7, false, "B=2\n"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    // The file is added empty and filled afterwards, so no rows come from its content and the one
    // entry, with its wrong line, is the test's own.
    std::string file = fx.add_file(".env", "");
    fx.write(".env", c.content);
    // Without this the guard would take the new content for an outside edit and refuse the
    // deletion. An empty hash stands for a file whose hash was never stored.
    fx.set_stored_hash(file, c.empty_hash ? "" : sha256_hex(c.content));
    std::string id = fx.add_entry(file, "DEL", "x", c.stored);
    ASSERT_TRUE(delete_env_entry(fx.state(), {id}).ok()) << c.name;
    EXPECT_EQ(fx.read(".env"), c.expected) << c.name;
    EXPECT_EQ(fx.count("SELECT count(*) FROM env_entries"), 0) << c.name;
  }
}

TEST(DeleteEnvEntry, AFileGoneFromDiskLosesTheRowAndStaysGone) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\nB=2\n");
  std::filesystem::remove(fx.path(".env"));
  ASSERT_TRUE(delete_env_entry(fx.state(), {fx.entry_id(file, "A")}).ok());
  EXPECT_FALSE(std::filesystem::exists(fx.path(".env")));
  EXPECT_EQ(fx.entry_lines(file), "B:2");
  EXPECT_EQ(fx.stored_hash(file), sha256_hex("A=1\nB=2\n"));
  EXPECT_EQ(fx.snapshot_reasons(), "Entry deleted");
  EXPECT_EQ(outcome(delete_env_entry(fx.state(), {"nope"})), "not found: env entry");
}

// --- write back -------------------------------------------------------------------------------

TEST(WriteEnvFile, NormalisesTheFileWithoutASnapshot) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\r\nB=2");
  // No value changes, so the rewrite does nothing but complete the last line ending, using the
  // carriage return the file already has. The hash follows the new bytes, but no snapshot is
  // recorded.
  auto detail = write_env_file(fx.state(), {file, {}});
  ASSERT_TRUE(detail.ok()) << outcome(detail);
  EXPECT_EQ(fx.read(".env"), "A=1\r\nB=2\r\n");
  EXPECT_EQ(fx.stored_hash(file), sha256_hex("A=1\r\nB=2\r\n"));
  EXPECT_EQ(fx.snapshot_reasons(), "");
}

// --- reorder ---------------------------------------------------------------------------------

struct ReorderCase {
  // One reorder and its result; rows lists the stored entries as "key:line" in their new order.
  const char* name;
  std::string content;
  std::vector<std::string> order;  // keys in the new order
  std::string expected;            // file after the call; empty: unchanged
  std::string rows;
};

TEST(ReorderEnvEntries, MovesTheEntryThatMovedMostAfterItsNewPredecessor) {
  const ReorderCase cases[] = {
      {"to the top, under the comment block",
       "# header\n\nA=1\nB=2\nC=3\nD=4\n",
       {"D", "A", "B", "C"},
       "# header\n\nD=4\nA=1\nB=2\nC=3\n",
       "D:3 A:4 B:5 C:6"},
      {"swap of neighbours", "A=1\nB=2\nC=3\nD=4\n", {"A", "C", "B", "D"}, "A=1\nC=3\nB=2\nD=4\n", "A:1 C:2 B:3 D:4"},
      {"to the end",
       "A=1\nB=2\n# tail\nC=3\nD=4",
       {"B", "C", "D", "A"},
       "B=2\n# tail\nC=3\nD=4\nA=1\n",
       "B:1 C:3 D:4 A:5"},
      {"carriage returns stay", "A=1\r\nB=2\r\nC=3\r\n", {"C", "A", "B"}, "C=3\r\nA=1\r\nB=2\r\n", "C:1 A:2 B:3"},
      {"export prefixes and comments move with their lines",
       "export A=1 # a\nB=2\nC=\"3\" # c\n",
       {"C", "A", "B"},
       "C=\"3\" # c\nexport A=1 # a\nB=2\n",
       "C:1 A:2 B:3"},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", c.content);
    ReorderEnvEntriesRequest request{file, {}};
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      request.items.push_back({fx.entry_id(file, c.order[i]), static_cast<std::int64_t>(i + 1)});
    }
    auto detail = reorder_env_entries(fx.state(), request);
    ASSERT_TRUE(detail.ok()) << c.name << ": " << outcome(detail);
    EXPECT_EQ(fx.read(".env"), c.expected) << c.name;
    EXPECT_EQ(fx.stored_hash(file), sha256_hex(c.expected)) << c.name;
    EXPECT_EQ(fx.entry_lines(file), c.rows) << c.name;
    EXPECT_EQ(fx.snapshot_reasons(), "Entries reordered") << c.name;
  }
}

// Asking for the order that is already stored succeeds without any write, which also holds for a
// file with one entry or none.
TEST(ReorderEnvEntries, ChangesNothingWithoutAMoveAndRecordsNoSnapshot) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"stored order", "A=1\nB=2\nC=3", {"A", "B", "C"}},
      {"the one entry", "A=1", {"A"}},
      {"no entry", "# only a comment", {}},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    std::string file = fx.add_file(".env", c.content);
    ReorderEnvEntriesRequest request{file, {}};
    for (const auto& key : c.order) request.items.push_back({fx.entry_id(file, key), 0});
    // Touches nothing: no row of the database and not the file's time.
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(fx.path(".env"), long_ago);
    // total_changes() counts the rows changed on this connection since it was opened, so an equal
    // number afterwards means that no insert, update or delete took place.
    const std::int64_t changes = fx.count("SELECT total_changes()");
    ASSERT_TRUE(reorder_env_entries(fx.state(), request).ok()) << c.name;
    EXPECT_EQ(fx.count("SELECT total_changes()"), changes) << c.name;
    EXPECT_EQ(std::filesystem::last_write_time(fx.path(".env")), long_ago) << c.name;
    // The first content has no line ending at its end, and it must not get one here, unlike in a
    // real move.
    EXPECT_EQ(fx.read(".env"), c.content) << c.name;
    EXPECT_EQ(fx.stored_hash(file), sha256_hex(c.content)) << c.name;
    EXPECT_EQ(fx.snapshot_reasons(), "") << c.name;
    EXPECT_FALSE(fx.db().in_transaction());
  }
}

// A list that is not the file's entries with one of them moved was made from entries the file no
// longer has: moving by it would undo a change made outside, or move nothing under a success.
TEST(ReorderEnvEntries, RefusesAListThatIsNotTheStoredEntriesWithOneMovedAndTouchesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> order;  // X1 names an entry of another file, "?" an id of none
  };
  // From A B C D, the order B A D C needs two moves and D B C A needs two as well, so neither can
  // come from moving one entry. The other cases fail on membership: an id too few, too many,
  // foreign, unknown or repeated, where "one entry twice" even has the right length.
  const Case cases[] = {
      {"reversed", {"D", "C", "B", "A"}},
      {"two entries moved", {"B", "A", "D", "C"}},
      {"two far entries swapped", {"D", "B", "C", "A"}},
      {"an entry fewer", {"B", "A", "C"}},
      {"an entry more", {"B", "A", "C", "D", "X1"}},
      {"an entry of another file in place of one", {"B", "A", "C", "X1"}},
      {"an unknown id in place of one", {"A", "B", "C", "?"}},
      {"one entry twice", {"B", "A", "C", "C"}},
      {"one item", {"D"}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    EditFixture fx;
    const std::string content = "A=1\nB=2\nC=3\nD=4\n";
    std::string file = fx.add_file(".env", content);
    std::string other = fx.add_file(".env.local", "X1=1\n");
    ReorderEnvEntriesRequest request{file, {}};
    for (const auto& key : c.order) {
      // Keys starting with X are looked up in the second file, which gives an id that exists but
      // belongs elsewhere; "?" gives an id that no row has.
      const std::string id = key == "?" ? std::string("no-such-entry") : fx.entry_id(key[0] == 'X' ? other : file, key);
      request.items.push_back({id, static_cast<std::int64_t>(request.items.size() + 1)});
    }
    const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(fx.path(".env"), long_ago);
    const std::int64_t changes = fx.count("SELECT total_changes()");
    EXPECT_EQ(outcome(reorder_env_entries(fx.state(), request)),
              "reorder items do not match the env file's current entries; please reload and try again")
        << c.name;
    EXPECT_EQ(fx.count("SELECT total_changes()"), changes) << c.name;
    EXPECT_EQ(std::filesystem::last_write_time(fx.path(".env")), long_ago) << c.name;
    EXPECT_EQ(fx.read(".env"), content) << c.name;
    EXPECT_EQ(fx.entry_lines(file), "A:1 B:2 C:3 D:4") << c.name;
    EXPECT_EQ(fx.snapshot_reasons(), "") << c.name;
    EXPECT_FALSE(fx.db().in_transaction()) << c.name;
  }
}

// Every move of one entry to every other place, on lists of several lengths: the file's order is
// then the requested one, the comment above the entries staying first.
TEST(ReorderEnvEntries, EveryMoveOfOneEntryWritesTheRequestedOrder) {
  // Lengths 2, 3 and 5 give 2, 6 and 20 moves, 28 in all, each on a fresh fixture so that no move
  // builds on another's result.
  for (std::size_t n : {2u, 3u, 5u}) {
    for (std::size_t from = 0; from < n; ++from) {
      for (std::size_t to = 0; to < n; ++to) {
        if (from == to) continue;
        EditFixture fx;
        std::vector<std::string> order;
        std::string content = "# head\n";
        for (std::size_t i = 0; i < n; ++i) {
          order.push_back("K" + std::to_string(i));
          content += order.back() + "=" + std::to_string(i) + "\n";
        }
        std::string file = fx.add_file(".env", content);
        const std::string moved = order[from];
        // The key is taken out before it is put in, so "to" is its final place in both directions.
        // With three keys, moving 0 to 2 first leaves K1 K2 and then gives K1 K2 K0.
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), moved);
        ReorderEnvEntriesRequest request{file, {}};
        std::string expected = "# head\n";
        for (const std::string& key : order) {
          request.items.push_back({fx.entry_id(file, key), static_cast<std::int64_t>(request.items.size() + 1)});
          // The value is the key's number, so K2 must still read K2=2, which shows that whole
          // lines moved and values did not stay in place.
          expected += key + "=" + key.substr(1) + "\n";
        }
        auto detail = reorder_env_entries(fx.state(), request);
        ASSERT_TRUE(detail.ok()) << n << " " << from << "->" << to << ": " << outcome(detail);
        EXPECT_EQ(fx.read(".env"), expected) << n << " " << from << "->" << to;
        EXPECT_EQ(fx.snapshot_reasons(), "Entries reordered");
      }
    }
  }
}

TEST(ReorderEnvEntries, AMovedEntryWithoutALineIsANoOp) {
  EditFixture fx;
  std::string file = fx.add_file(".env", "A=1\nB=2\n");
  std::string generated = fx.add_entry(file, "GEN", "x", 0);  // made without a file write
  ReorderEnvEntriesRequest request{file, {}};
  for (const std::string& id : {fx.entry_id(file, "A"), fx.entry_id(file, "B"), generated}) {
    request.items.push_back({id, 0});
  }
  ASSERT_TRUE(reorder_env_entries(fx.state(), request).ok());  // GEN (line 0) was first, now last
  // GEN is the entry that moved, and it has no line in the file to move, so the call succeeds
  // without touching the text or recording a snapshot.
  EXPECT_EQ(fx.read(".env"), "A=1\nB=2\n");
  EXPECT_EQ(fx.snapshot_reasons(), "");
}

// --- the guards and failures shared by every writing command --------------------------------

using Command = std::function<Status(EditFixture&, const std::string& file)>;

// A writing command under a common signature, with a name for failure messages. The tests below
// run each one through the same failure and expect the same guarantees.
struct GuardedCommand {
  const char* name;
  Command run;
};

// The entries are looked up when a command runs, not when the list is made, so one list serves
// many fixtures. The file passed in must define A and B. The lambdas capture by copy, since
// status_of is gone once this function returns.
std::vector<GuardedCommand> guarded_commands() {
  // The commands return results of different types; this drops the value and moves the error out,
  // leaving a plain status.
  auto status_of = [](auto result) -> Status { return result.ok() ? Status() : result.take_error(); };
  return {
      {"update",
       [=](EditFixture& fx, const std::string& f) {
         return status_of(update_env_value(fx.state(), {fx.entry_id(f, "A"), "9"}));
       }},
      {"add",
       [=](EditFixture& fx, const std::string& f) {
         return status_of(add_env_entry(fx.state(), {f, "NEW", "9"}));
       }},
      {"delete", [=](EditFixture& fx,
                     const std::string& f) { return status_of(delete_env_entry(fx.state(), {fx.entry_id(f, "A")})); }},
      {"write",
       [=](EditFixture& fx, const std::string& f) {
         return status_of(write_env_file(fx.state(), {f, {fx.entry_id(f, "A")}}));
       }},
      {"reorder",
       [=](EditFixture& fx, const std::string& f) {
         // Puts B before A, which is a real move for a file that holds just these two in the order
         // A, B.
         return status_of(reorder_env_entries(fx.state(), {f, {{fx.entry_id(f, "B"), 1}, {fx.entry_id(f, "A"), 2}}}));
       }},
  };
}

TEST(EntryCommands, EveryGuardedCommandRefusesAFileEditedOutsideAndTouchesNothing) {
  for (const auto& command : guarded_commands()) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\nB=2\n");
    const std::string hash = fx.stored_hash(file);
    // Changes the disk alone and leaves the stored hash behind, which is what the guard has to
    // notice. The change is in B, so even edits that concern only A must be refused.
    fx.write(".env", "A=1\nB=changed outside\n");
    Status status = command.run(fx, file);
    ASSERT_FALSE(status.ok()) << command.name;
    EXPECT_EQ(error_text(status.error()), "env file on disk was modified externally; please reload or rescan first")
        << command.name;
    EXPECT_EQ(fx.read(".env"), "A=1\nB=changed outside\n") << command.name;
    // The old hash must stay: storing the hash of the changed file would let the next edit pass
    // and overwrite the outside change.
    EXPECT_EQ(fx.stored_hash(file), hash) << command.name;
    EXPECT_EQ(fx.entry_lines(file), "A:1 B:2") << command.name;
    EXPECT_EQ(fx.stored_value(fx.entry_id(file, "A")), "1") << command.name;
    EXPECT_EQ(fx.snapshot_reasons(), "") << command.name;
    EXPECT_FALSE(fx.db().in_transaction()) << command.name;
  }
}

TEST(EntryCommands, AFailingWriteKeepsTheOriginalBytesLeavesNoTemporaryFileAndRollsBack) {
  for (const auto& command : guarded_commands()) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\nB=2");
    const std::string hash = fx.stored_hash(file);
    {
      // The rename is the step that puts the new file in place, so failing there means that the
      // temporary file is complete but .env is still the old one.
      WriteFault fault(AtomicWriteStep::Rename);
      Status status = command.run(fx, file);
      ASSERT_FALSE(status.ok()) << command.name;
      EXPECT_EQ(error_text(status.error()), "io error: No space left on device (os error 28)") << command.name;
    }
    EXPECT_EQ(fx.read(".env"), "A=1\nB=2") << command.name;
    // One file in the folder means that the temporary file was removed after the failed rename.
    EXPECT_EQ(fx.files_in_root(), 1u) << command.name;
    EXPECT_EQ(fx.stored_hash(file), hash) << command.name;
    EXPECT_EQ(fx.entry_lines(file), "A:1 B:2") << command.name;
    EXPECT_EQ(fx.stored_value(fx.entry_id(file, "A")), "1") << command.name;
    EXPECT_EQ(fx.snapshot_reasons(), "") << command.name;
    EXPECT_FALSE(fx.db().in_transaction()) << command.name;
  }
}

// The database refuses the COMMIT after the file was rewritten: the disk is full (the write-ahead
// log cannot grow), the disk fails, or the commit is refused. The file is put back as it was, so
// that the rows, the stored hash and the file still agree and the next edit passes the guard.
TEST(EntryCommands, AFailedCommitOfAnyEditPutsTheFileBackAndTheNextEditPasses) {
  // SQLite picks its file layer when a database is opened, so this has to come before the first
  // fixture is made.
  testing::install_failing_wal_vfs();
  struct Failure {
    const char* name;
    int wal_write_code;  // 0: the commit itself is refused
  };
  const Failure failures[] = {{"disk full", SQLITE_FULL}, {"write error", SQLITE_IOERR_WRITE}, {"commit refused", 0}};
  for (const Failure& failure : failures) {
    for (const auto& command : guarded_commands()) {
      const std::string name = std::string(command.name) + " / " + failure.name;
      EditFixture fx;
      std::string file = fx.add_file(".env", "A=1\nB=2\n");
      const std::string hash = fx.stored_hash(file);
      {
        // Two optionals let the loop choose one of two faults and still end either at the closing
        // brace, before the checks and the next edit run.
        std::optional<testing::FailingWalWrites> disk;
        std::optional<CommitFault> refused;
        if (failure.wal_write_code != 0) {
          disk.emplace(failure.wal_write_code);
        } else {
          refused.emplace(fx.db());
        }
        Status status = command.run(fx, file);
        ASSERT_FALSE(status.ok()) << name;
        // The three failures have different texts, so the common check is on the kind of error;
        // the text is printed if it fails.
        EXPECT_EQ(status.error().kind, ErrorKind::Database) << name << ": " << error_text(status.error());
      }
      EXPECT_EQ(fx.read(".env"), "A=1\nB=2\n") << name;
      EXPECT_EQ(fx.files_in_root(), 1u) << name;
      EXPECT_EQ(fx.stored_hash(file), hash) << name;
      EXPECT_EQ(fx.entry_lines(file), "A:1 B:2") << name;
      EXPECT_EQ(fx.stored_value(fx.entry_id(file, "A")), "1") << name;
      EXPECT_EQ(fx.snapshot_reasons(), "") << name;
      EXPECT_FALSE(fx.db().in_transaction()) << name;
      // This edit passes only if the restored bytes match the stored hash and the connection can
      // commit again, so it tests the whole recovery at once.
      EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "B"), "x"})), "ok") << name;
      EXPECT_EQ(fx.read(".env"), "A=1\nB=x\n") << name;
    }
  }
}

TEST(EntryCommands, ALockedWorkspaceIsRefusedBeforeAnythingIsRead) {
  for (const auto& command : guarded_commands()) {
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\nB=2\n");
    // The file and its entries are stored while the key is still there; from here on the commands
    // find none and must stop.
    fx.state().key.reset();
    Status status = command.run(fx, file);
    ASSERT_FALSE(status.ok()) << command.name;
    EXPECT_EQ(error_text(status.error()), "workspace is locked") << command.name;
    EXPECT_EQ(fx.read(".env"), "A=1\nB=2\n") << command.name;
  }
}

// A full disk under both the database and the project: the COMMIT (or any write of the database)
// fails after the file was replaced, and no file can be written any more. The former file comes
// back all the same, as itself (the same inode: nothing was written), for every kind of edit.
TEST(EntryCommands, OnAFullDiskAFailedEditPutsTheFormerFileBackWithoutWritingItAgain) {
  testing::install_failing_wal_vfs();
  for (const testing::Edit& edit : testing::edits()) {
    SCOPED_TRACE(edit.name);
    EditFixture fx;
    const std::string content = "A=1\nB=2\nC=3\n";
    std::string file = fx.add_file(".env", content);
    edit.prepare(fx);
    struct stat before {};
    ASSERT_EQ(::stat(fx.path(".env").c_str(), &before), 0);
    // Counted after prepare, which may change what is in the folder, so that the later comparison
    // shows just what the edit left behind.
    const std::size_t files = fx.files_in_root();
    std::string reply;
    {
      // The edit's own file write succeeds; any write after it finds no space.
      bool placed = false;
      // The rename itself passes, because the hook fails no step but CreateTemp and Write, and
      // those only once "placed" is set. A restore that writes the old text into a new file would
      // therefore fail, and renaming the kept file back is the way left.
      set_atomic_write_fault_for_testing([&placed](AtomicWriteStep step) {
        if (step == AtomicWriteStep::Rename) placed = true;
        return placed && (step == AtomicWriteStep::CreateTemp || step == AtomicWriteStep::Write) ? ENOSPC : 0;
      });
      testing::FailingWalWrites disk(SQLITE_FULL);
      reply = edit.run(fx, file);
      // The hook refers to the local "placed", so it must be cleared before this block ends.
      set_atomic_write_fault_for_testing(nullptr);
    }
    EXPECT_EQ(reply, "database error: database or disk is full");
    EXPECT_EQ(fx.read(".env"), content);
    struct stat after {};
    ASSERT_EQ(::stat(fx.path(".env").c_str(), &after), 0);
    // The same inode shows that the very file from before is back; equal bytes alone could also
    // come from a new copy.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fx.files_in_root(), files);
    EXPECT_EQ(fx.stored_hash(file), sha256_hex(content));
    EXPECT_EQ(fx.entry_lines(file), "A:1 B:2 C:3");
    EXPECT_EQ(fx.snapshot_reasons(), "");
    EXPECT_EQ(outcome(update_env_value(fx.state(), {fx.entry_id(file, "B"), "x"})), "ok");
  }
}

// When not even the rename back can be done, the reply says where the file stands: with the new
// text, which a rescan takes, never a bare database error.
TEST(EntryCommands, AnEditThatCannotPutTheFormerFileBackSaysTheFileHoldsTheNewText) {
  testing::install_failing_wal_vfs();
  for (const testing::Edit& edit : testing::edits()) {
    SCOPED_TRACE(edit.name);
    EditFixture fx;
    std::string file = fx.add_file(".env", "A=1\nB=2\nC=3\n");
    edit.prepare(fx);
    const std::size_t files = fx.files_in_root();
    std::string reply;
    {
      // The full disk makes the COMMIT fail, and this hook then makes the restore fail with EIO,
      // so two faults meet: the new text stays in the file while the database keeps the old rows.
      set_atomic_write_fault_for_testing(
          [](AtomicWriteStep step) { return step == AtomicWriteStep::PutBack ? EIO : 0; });
      testing::FailingWalWrites disk(SQLITE_FULL);
      reply = edit.run(fx, file);
      set_atomic_write_fault_for_testing(nullptr);
    }
    // The reply has to name the file, the database's error and the way out, because file and rows
    // now disagree and the caller cannot tell this from the error kind alone.
    EXPECT_EQ(reply,
              ".env holds the new text, but the change was not stored (database error: database or disk is full) "
              "and the former text could not be put back; rescan the project before editing it");
    // A write back of this file yields the same text, as its lines are already complete, so a
    // difference can be expected of the other edits only.
    if (edit.name != std::string("write back")) {
      EXPECT_NE(fx.read(".env"), "A=1\nB=2\nC=3\n");
    }
    EXPECT_EQ(fx.files_in_root(), files);
    EXPECT_EQ(fx.snapshot_reasons(), "");
  }
}

}  // namespace
}  // namespace mirovan
