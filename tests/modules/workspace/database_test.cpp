#include "modules/workspace/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::TempDir;

std::int64_t user_version(Db& db) { return pragma_integer(db, "user_version").value(); }

bool has_comment_column(Db& db) {
  auto stmt = db.prepare("SELECT 1 FROM pragma_table_info('env_entries') WHERE name = 'comment'").value();
  return stmt.step().value();
}

std::int64_t count(Db& db, const std::string& sql) {
  auto stmt = db.prepare(sql).value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.integer(0).value();
}

Db raw_open(const std::string& path) { return Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value(); }

// env_entries as a version-1 file had it, before the comment column.
void create_v1_without_comment(const std::string& path) {
  Db db = raw_open(path);
  ASSERT_TRUE(db.exec("CREATE TABLE env_entries (id TEXT PRIMARY KEY, env_file_id TEXT NOT NULL, key_name TEXT "
                      "NOT NULL, value_ciphertext TEXT NOT NULL, value_nonce TEXT NOT NULL, value_tag TEXT NOT "
                      "NULL, key_version INTEGER NOT NULL, is_secret INTEGER NOT NULL, is_empty INTEGER NOT NULL, "
                      "is_placeholder INTEGER NOT NULL, line_number INTEGER NOT NULL, updated_at TEXT NOT NULL);"
                      "PRAGMA user_version = 1;")
                  .ok());
}

TEST(Database, FirstOpenCreatesPrivateFolderFileAndCurrentSchema) {
  TempDir dir;
  std::string folder = dir.str() + "/data/com.tovik.mirovan-app";
  auto db = open_database(folder + "/mirovan.sqlite3");
  ASSERT_TRUE(db.ok()) << app_error_to_string(db.error());
  EXPECT_EQ(user_version(*db), 4);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 9);
  EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            6 + 7);  // schema + lookup
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/mirovan.sqlite3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Database, MigrationsBringEveryOlderVersionToFour) {
  struct Case {
    const char* name;
    const char* setup;  // statements run on a raw connection before open_database
    bool v1_without_comment;
    bool gains_schema;  // the batch or the comment step ran
  };
  const Case cases[] = {
      {"version 1 without comment", nullptr, true, true},
      {"version 1 with comment",
       "CREATE TABLE env_entries (id TEXT, key_name TEXT, comment TEXT); PRAGMA user_version = 1;", false, true},
      {"version 2", "CREATE TABLE marker (x); PRAGMA user_version = 2;", false, false},
      {"version 3", "CREATE TABLE marker (x); PRAGMA user_version = 3;", false, false},
      {"negative version", "CREATE TABLE marker (x); PRAGMA user_version = -1;", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.str() + "/mirovan.sqlite3";
    if (c.v1_without_comment) {
      create_v1_without_comment(path);
    } else {
      Db raw = raw_open(path);
      ASSERT_TRUE(raw.exec(c.setup).ok());
    }
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << c.name << ": " << app_error_to_string(db.error());
    EXPECT_EQ(user_version(*db), 4) << c.name;
    EXPECT_EQ(has_comment_column(*db), c.gains_schema) << c.name;
  }
}

// A file written before invalid keys were masked holds a malformed line's secret in the clear
// until its project is rescanned; opening it masks what the parser masks now and nothing else.
TEST(Database, OpeningMasksInvalidKeyMessagesStoredByOlderBuilds) {
  TempDir dir;
  std::string path = dir.str() + "/mirovan.sqlite3";
  const char* const stored[][2] = {
      {"Invalid env key: API_TOKEN: c2VjcmV0xQ", "Invalid env key: API_TOKEN***"},
      {"Invalid env key: STRIPE_KEY sk_live_51HxQ2", "Invalid env key: STRIPE_KEY***"},
      {"Invalid env key: GH_TOKEN***", "Invalid env key: GH_TOKEN***"},
      {"Invalid env key: ", "Invalid env key: "},
      {"Line does not contain key=value", "Line does not contain key=value"},
  };
  {
    auto db = open_database(path);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = OFF").ok());
    for (const auto& row : stored) {
      ASSERT_TRUE(execute(*db,
                          "INSERT INTO parse_issues (id, env_file_id, issue_type, line_number, message) "
                          "VALUES (lower(hex(randomblob(8))), 'f', 'invalid', 1, ?1)",
                          row[0])
                      .ok());
    }
    ASSERT_TRUE(execute(*db,
                        "INSERT INTO parse_issues (id, env_file_id, issue_type, line_number, message) "
                        "VALUES ('dup', 'f', 'duplicate', 2, 'Duplicate key: A B')")
                    .ok());
  }
  for (int open = 0; open < 2; ++open) {  // a second open finds nothing left to mask
    auto db = open_database(path);
    ASSERT_TRUE(db.ok()) << app_error_to_string(db.error());
    auto read = db->prepare("SELECT message FROM parse_issues WHERE issue_type = 'invalid' ORDER BY rowid");
    ASSERT_TRUE(read.ok());
    for (const auto& row : stored) {
      ASSERT_TRUE(read->step().value());
      EXPECT_EQ(read->text(0).value(), row[1]);
    }
    EXPECT_EQ(count(*db, "SELECT count(*) FROM parse_issues WHERE message = 'Duplicate key: A B'"), 1);
  }
}

// Key search names the key-name index in its statement, so a file that lacks it must gain it.
TEST(Database, AFileWithoutTheKeyNameIndexGainsItWhenOpened) {
  TempDir dir;
  std::string path = dir.str() + "/mirovan.sqlite3";
  {
    auto db = open_database(path);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("DROP INDEX idx_env_entries_key_name").ok());
  }
  auto db = open_database(path);
  ASSERT_TRUE(db.ok()) << app_error_to_string(db.error());
  EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_env_entries_key_name'"), 1);
}

TEST(Database, VersionTwoAndThreeOnlyRaiseTheNumber) {
  TempDir dir;
  std::string path = dir.str() + "/mirovan.sqlite3";
  {
    Db raw = raw_open(path);
    ASSERT_TRUE(raw.exec("CREATE TABLE marker (x); PRAGMA user_version = 2;").ok());
  }
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  // The schema batch only runs for new files, so no project tables appear.
  EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'projects'"), 0);
}

TEST(Database, NewerSchemaIsRefusedAndLeftUntouched) {
  TempDir dir;
  std::string path = dir.str() + "/mirovan.sqlite3";
  {
    Db raw = raw_open(path);
    ASSERT_TRUE(raw.exec("CREATE TABLE marker (x); PRAGMA user_version = 5;").ok());
  }
  auto db = open_database(path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(app_error_to_string(db.error()), "database schema version 5 is newer than supported version 4");
  EXPECT_EQ(app_error_diagnostic(db.error()),
            "Message(\"database schema version 5 is newer than supported version 4\")");
  Db raw = raw_open(path);
  EXPECT_EQ(user_version(raw), 5);
  EXPECT_EQ(count(raw, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 1);
}

class OpenWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.str() + "/mirovan.sqlite3";
    {
      auto db = open_database(path_);
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(db->exec("INSERT INTO projects VALUES ('p1','P','/r','t','t',NULL);"
                           "INSERT INTO env_files VALUES ('f1','p1','.env','development','h',1,NULL,'t','t');"
                           "INSERT INTO env_entries VALUES ('e1','f1','A','c','n','g',1,0,0,0,1,NULL,'t');"
                           "INSERT INTO parse_issues VALUES ('i1','f1','blank',2,'Blank line');"
                           "INSERT INTO version_snapshots VALUES ('s1','p1','f1','r','c','n','g',1,'t');"
                           "INSERT INTO scan_events VALUES ('v1','p1','completed','m','t');"
                           "INSERT INTO health_findings VALUES ('h1','p1','f1','A','warning','empty','m','t');"
                           "INSERT INTO git_findings VALUES ('g1','p1','f1','high','tracked','m','t');")
                      .ok());
    }
    // A fresh connection: cascades must not depend on the connection that created the rows.
    db_ = open_database(path_).value();
  }

  TempDir dir_;
  std::string path_;
  Db db_;
};

TEST_F(OpenWorkspace, DeletingAnEnvFileKeepsItsSnapshotsWithoutTheFile) {
  ASSERT_TRUE(db_.exec("DELETE FROM env_files WHERE id = 'f1'").ok());
  EXPECT_EQ(count(db_, "SELECT count(*) FROM env_entries"), 0);
  EXPECT_EQ(count(db_, "SELECT count(*) FROM parse_issues"), 0);
  EXPECT_EQ(count(db_, "SELECT count(*) FROM health_findings"), 0);
  EXPECT_EQ(count(db_, "SELECT count(*) FROM git_findings"), 0);
  EXPECT_EQ(count(db_, "SELECT count(*) FROM version_snapshots WHERE env_file_id IS NULL"), 1);
}

TEST_F(OpenWorkspace, DeletingAProjectRemovesEveryDependentRow) {
  ASSERT_TRUE(db_.exec("DELETE FROM projects WHERE id = 'p1'").ok());
  for (const char* table : {"env_files", "env_entries", "parse_issues", "version_snapshots", "scan_events",
                            "health_findings", "git_findings"}) {
    EXPECT_EQ(count(db_, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

TEST_F(OpenWorkspace, NaturalKeysAreUnique) {
  for (const char* sql : {"INSERT INTO env_files VALUES ('f2','p1','.env','x','h',1,NULL,'t','t')",
                          "INSERT INTO env_entries VALUES ('e2','f1','A','c','n','g',1,0,0,0,2,NULL,'t')",
                          "INSERT INTO projects VALUES ('p2','Q','/r','t','t',NULL)"}) {
    Status status = db_.exec(sql);
    ASSERT_FALSE(status.ok()) << sql;
    EXPECT_NE(app_error_to_string(status.error()).find("UNIQUE constraint failed"), std::string::npos);
  }
}

TEST_F(OpenWorkspace, StrictColumnReadsRefuseNullAndNumbersAsText) {
  auto stmt = db_.prepare("SELECT last_scanned_at, line_number FROM projects, env_entries").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.text(0).error().kind, ErrorKind::Database);
  EXPECT_EQ(stmt.text(1).error().kind, ErrorKind::Database);
  EXPECT_FALSE(stmt.optional_text(0).value().has_value());

  auto pairs = db_.prepare("SELECT relative_path, last_modified_at FROM env_files").value();
  auto collected = collect_text_pairs(pairs);
  ASSERT_FALSE(collected.ok());
  EXPECT_EQ(collected.error().kind, ErrorKind::Database);
}

TEST_F(OpenWorkspace, TransactionFrameRollsBackAFailedBodyAndRunsTheRepair) {
  bool repaired = false;
  Status status = with_transaction(
      db_,
      [&]() -> Status {
        MV_TRY(db_.exec("DELETE FROM env_entries"));
        return AppError::message("boom");
      },
      [&] { repaired = true; });
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(repaired);
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(count(db_, "SELECT count(*) FROM env_entries"), 1);
}

TEST_F(OpenWorkspace, TransactionFrameRunsTheRepairAfterAFailedCommitAndLeavesNoOpenTransaction) {
  sqlite3_commit_hook(
      db_.get(), [](void*) { return 1; }, nullptr);
  bool repaired = false;
  Status status = with_transaction(
      db_, [&]() -> Status { return db_.exec("DELETE FROM env_entries"); }, [&] { repaired = true; });
  sqlite3_commit_hook(db_.get(), nullptr, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, ErrorKind::Database);
  EXPECT_TRUE(repaired);
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(count(db_, "SELECT count(*) FROM env_entries"), 1);
  EXPECT_TRUE(db_.exec("BEGIN IMMEDIATE; COMMIT").ok());
}

}  // namespace
}  // namespace mirovan
