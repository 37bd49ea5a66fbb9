/*
 * Checks the JSON replies and lists built from the stored project rows: their exact bytes, their
 * order, their counts and their errors. Some tests insert rows by hand to reach states that a scan
 * does not produce; others write files and import them. The expected text is either spelled out or
 * comes from `detail_oracle`, which is given the same database, and `streamed_json` supplies the
 * reply for that comparison. Since replies are compared byte for byte, key order, escaping and the
 * order of tied rows all count. The last test applies the same comparison to the replies of the
 * import commands.
 */
#include "modules/projects/detail.hpp"

#include <gtest/gtest.h>

#include <random>

#include "modules/projects/commands.hpp"
#include "modules/projects/import.hpp"
#include "modules/projects/project_fixture.hpp"
#include "modules/scanner/scanner.hpp"
#include "modules/snapshots/snapshots.hpp"
#include "support/detail_oracle.hpp"
#include "support/replies.hpp"

namespace mirovan {
namespace {

using testing::detail_oracle;
using testing::EnvFileDetail;
using testing::error_text;
using testing::HealthFinding;
using testing::ProjectDetail;
using testing::ProjectFixture;
using testing::read_detail;
using testing::read_health_findings;
using Texts = std::vector<std::string>;

// Stores a bare project row with no folder behind it, so tests can choose ids, names and scan
// times freely. An absent scanned_at is stored as NULL, meaning never scanned.
void add_project(ProjectFixture& fx, const std::string& id, const std::string& name,
                 const std::optional<std::string>& scanned_at) {
  ASSERT_TRUE(execute(fx.db(),
                      "INSERT INTO projects (id, name, root_path, created_at, imported_at, last_scanned_at) "
                      "VALUES (?1, ?2, '/r/' || ?1, 't', 't', ?3)",
                      id, name, scanned_at)
                  .ok());
}

TEST(ProjectDetail, WritesEveryRecordAsCompactJsonWithoutValues) {
  ProjectFixture fx;
  add_project(fx, "p", "Shop \"EU\"", "2026-01-02T03:04:05+00:00");
  ASSERT_TRUE(fx.db()
                  .exec("INSERT INTO env_files VALUES ('f', 'p', '.env', 'default', 'h', 7, NULL, 't', 't');"
                        "INSERT INTO env_entries VALUES ('e2', 'f', 'B', 'c', 'n', 't', 1, 1, 0, 1, 2, NULL, 'u2');"
                        "INSERT INTO env_entries VALUES ('e1', 'f', 'A', 'c', 'n', 't', 1, 0, 1, 1, 2, NULL, 'u1');"
                        "INSERT INTO parse_issues VALUES ('i', 'f', 'comment', 1, 'line\ttab');"
                        "INSERT INTO health_findings VALUES ('h', 'p', 'f', NULL, 'error', 'duplicate', 'm', 't');"
                        "INSERT INTO git_findings VALUES ('g', 'p', 'f', 'warning', 'not_ignored', 'g m', 't');")
                  .ok());
  auto reply = load_project_detail_json(fx.db(), "p");
  ASSERT_TRUE(reply.ok()) << error_text(reply);
  {
    // The health_issue_count of 1 covers the health finding alone; the git finding is listed but
    // not counted. Neither entry shows a value: value_preview is null for both.
    EXPECT_EQ(
        reply.value(),
        R"({"project":{"id":"p","name":"Shop \"EU\"","root_path":"/r/p","env_file_count":1,"key_count":2,)"
        R"("health_issue_count":1,"last_scanned_at":"2026-01-02T03:04:05+00:00"},)"
        R"("env_files":[{"id":"f","relative_path":".env","environment_name":"default","file_hash":"h",)"
        R"("exists_on_disk":false,"last_modified_at":null,"entries":[)"
        R"({"id":"e1","env_file_id":"f","key_name":"A","masked_value":"empty","value_preview":null,)"
        R"("is_secret":false,"is_empty":true,"is_placeholder":true,"line_number":2,"updated_at":"u1"},)"
        R"({"id":"e2","env_file_id":"f","key_name":"B","masked_value":"********","value_preview":null,)"
        R"("is_secret":true,"is_empty":false,"is_placeholder":true,"line_number":2,"updated_at":"u2"}],)"
        R"("parse_issues":[{"id":"i","env_file_id":"f","issue_type":"comment","line_number":1,"message":"line\ttab"}]}],)"
        R"("health":[{"id":"h","project_id":"p","env_file_id":"f","key_name":null,"severity":"error",)"
        R"("finding_type":"duplicate","message":"m"}],)"
        R"("git":[{"id":"g","project_id":"p","env_file_id":"f","severity":"warning","finding_type":"not_ignored",)"
        R"("message":"g m"}],"snapshots":[]})");
  }

  // An unknown id is an error, whereas a project without any rows is a valid reply with empty
  // lists and a null scan time.
  EXPECT_EQ(error_text(load_project_detail_json(fx.db(), "nope")), "not found: project");
  add_project(fx, "empty", "E", std::nullopt);
  const std::string empty = load_project_detail_json(fx.db(), "empty").value();
  EXPECT_TRUE(empty.ends_with(R"("last_scanned_at":null},"env_files":[],"health":[],"git":[],"snapshots":[]})"))
      << empty;
}

TEST(ProjectSummaries, ComeNewestScanFirstThenByNameWithUnscannedLast) {
  ProjectFixture fx;
  add_project(fx, "1", "beta", "2026-01-01T00:00:00+00:00");
  add_project(fx, "2", "never", std::nullopt);
  add_project(fx, "3", "Beta", "2026-01-01T00:00:00+00:00");
  add_project(fx, "4", "alpha", "2026-01-01T00:00:00.5+00:00");
  add_project(fx, "5", "alpha", "2025-12-31T23:59:59+00:00");
  Texts order;
  const auto summaries = load_project_summaries(fx.db()).value();
  for (const ProjectSummary& s : summaries) order.push_back(s.id);
  // Project 4 is half a second newer than 3 and 1, which share a time and are ordered by name,
  // Beta before beta although it was stored later. Project 5 is also named alpha but is older, so
  // its name does not lift it. Project 2 was never scanned and closes the list.
  EXPECT_EQ(order, (Texts{"4", "3", "1", "5", "2"}));

  std::string json;
  write_project_summaries_json({}, json);
  EXPECT_EQ(json, "[]");
}

TEST(Findings, ComeBySeverityTextDescendingThenTypeThenKey) {
  ProjectFixture fx;
  add_project(fx, "p", "P", "t");
  ASSERT_TRUE(fx.db()
                  .exec("INSERT INTO health_findings VALUES ('1', 'p', NULL, NULL, 'error', 'duplicate', 'm', 't');"
                        "INSERT INTO health_findings VALUES ('2', 'p', NULL, 'Z', 'info', 'extra', 'm', 't');"
                        "INSERT INTO health_findings VALUES ('3', 'p', NULL, 'B', 'warning', 'placeholder', 'm', 't');"
                        "INSERT INTO health_findings VALUES ('4', 'p', NULL, 'b', 'warning', 'missing', 'm', 't');"
                        "INSERT INTO health_findings VALUES ('5', 'p', NULL, 'a', 'warning', 'empty', 'm', 't');"
                        "INSERT INTO health_findings VALUES ('6', 'p', NULL, 'A', 'warning', 'missing', 'm', 't');"
                        "INSERT INTO health_findings VALUES ('7', 'p', NULL, NULL, 'warning', 'missing', 'm', 't');"
                        "INSERT INTO env_files VALUES ('f', 'p', '.env', 'default', 'h', 1, NULL, 't', 't');"
                        "INSERT INTO git_findings VALUES ('g1', 'p', 'f', 'error', 'tracked', 'm', 't');"
                        "INSERT INTO git_findings VALUES ('g2', 'p', 'f', 'warning', 'not_ignored', 'm', 't');")
                  .ok());
  Texts health;
  const std::string health_json = load_health_findings_json(fx.db(), "p").value();
  for (const HealthFinding& f : read_health_findings(health_json)) health.push_back(f.id);
  // Severity is sorted as text in descending order, so warning comes before info and info before
  // error: the errors stand last. Among the warnings the type ascends (5 is empty, then the
  // missing ones, then 3 as placeholder). The three missing ones go by key, with no key first,
  // then A, then b: 7, 6, 4.
  EXPECT_EQ(health, (Texts{"5", "7", "6", "4", "3", "2", "1"}));
  Texts git;
  const auto git_rows = load_git_findings(fx.db(), "p").value();
  for (const GitFinding& f : git_rows) git.push_back(f.id);
  EXPECT_EQ(git, (Texts{"g2", "g1"}));
  // Unlike the project detail, the list of findings treats an unknown project as one without
  // findings.
  EXPECT_EQ(load_health_findings_json(fx.db(), "other").value(), "[]");

  std::string json = health_json;
  EXPECT_TRUE(json.starts_with(
      R"([{"id":"5","project_id":"p","env_file_id":null,"key_name":"a","severity":"warning","finding_type":"empty","message":"m"},)"))
      << json;
  json.clear();
  write_git_findings_json({}, json);
  EXPECT_EQ(json, "[]");
}

// The list is sorted outside SQLite; it must be exactly the statement's order, with ties in the
// order the rows were stored, whatever texts the columns hold (bytes above 0x7f included).
TEST(Findings, ComeInTheOrderOfTheSqlSortWithTiesInStoredOrder) {
  ProjectFixture fx;
  add_project(fx, "p", "P", "t");
  add_project(fx, "q", "Q", "t");
  // The texts probe the comparison: warn is a prefix of warning, one severity is empty, and
  // Missing differs from missing only in case.
  const Texts severities = {"warning", "info", "error", "warn", ""};
  const Texts types = {"missing", "extra", "empty", "Missing"};
  // The bytes of \xc3\xa9 lie above 0x7f: compared as signed chars they would sort before the
  // ASCII letters instead of after them. An absent key and an empty one must stay apart as well.
  const std::vector<std::optional<std::string>> keys = {std::nullopt, "A", "a", "\xc3\xa9", "z", "A_B", "", "AB"};
  std::mt19937 random(7);
  for (int i = 0; i < 600; ++i) {
    // C++ leaves open in which order the arguments draw from `random`, so the rows can differ
    // between compilers. The test does not depend on them, as the expected order is read back from
    // the same table.
    ASSERT_TRUE(execute(fx.db(), "INSERT INTO health_findings VALUES (?1, ?2, NULL, ?3, ?4, ?5, 'm', 't')",
                        std::to_string(random()), i % 7 == 0 ? "q" : "p", keys[random() % keys.size()],
                        severities[random() % severities.size()], types[random() % types.size()])
                    .ok());
  }
  // The rowid as the last sort key spells out the rule for ties: equal rows stay in the order they
  // were stored. Absent keys come first, as SQLite sorts NULL below any text.
  Stmt sorted = fx.db()
                    .prepare(
                        "SELECT id FROM health_findings WHERE project_id = 'p' "
                        "ORDER BY severity DESC, finding_type, key_name, rowid")
                    .value();
  Texts expected;
  while (sorted.step().value()) expected.push_back(sorted.text(0).value());
  Texts got;
  for (const HealthFinding& f : read_health_findings(load_health_findings_json(fx.db(), "p").value())) {
    got.push_back(f.id);
  }
  // Project q took the rows whose i is a multiple of 7, from 0 to 595, which are 86 of the 600.
  // The other 514 belong to p, so this also shows that no row of q slipped in.
  ASSERT_EQ(got.size(), 600u - 86u);
  EXPECT_EQ(got, expected);
}

TEST(ProjectDetail, ScanDetailAndSnapshotListFilesInOneByteOrder) {
  ProjectFixture fx;
  // The dot (0x2e) sorts before the slash (0x2f), so a.b/.env precedes a/.env, and the upper-case
  // A of Apps precedes both. A sort by folder or one that ignores case would give another order.
  const Texts expected = {".env", ".env.local", "Apps/.env", "a.b/.env", "a/.env"};
  // Written in reverse, so that the order of creation cannot pass for the sorted one.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) fx.write("app/" + *it, "K=1\n");
  auto scanned = scan_project_folder(fx.root("app")).value().files;
  Texts scan_order;
  for (const ScannedEnvFile& f : scanned) scan_order.push_back(f.relative_path);
  EXPECT_EQ(scan_order, expected);

  const std::string id = fx.import("app");
  Texts detail_order;
  const ProjectDetail detail = read_detail(load_project_detail_json(fx.db(), id).value());
  for (const EnvFileDetail& f : detail.env_files) detail_order.push_back(f.relative_path);
  EXPECT_EQ(detail_order, expected);

  Texts snapshot_order;
  // The payload is built anew from the stored rows. Scan, detail and snapshot thus each give their
  // own list, and all three must agree.
  const SnapshotPayload payload = build_snapshot_payload(fx.db(), fx.key(), id, std::nullopt).value();
  for (const SnapshotFilePayload& f : payload.env_files) {
    snapshot_order.push_back(f.relative_path);
  }
  EXPECT_EQ(snapshot_order, expected);
}

TEST(ProjectDetail, CountsMatchTheStoredRows) {
  ProjectFixture fx;
  fx.write("app/.env", "A=\nB=changeme\nC=ok\n");
  fx.write("app/.env.example", "A=\n");
  const std::string id = fx.import("app");
  const ProjectDetail detail = read_detail(load_project_detail_json(fx.db(), id).value());
  EXPECT_EQ(detail.project.env_file_count, 2);
  // Keys are counted per file: three in .env and one in the example make 4, although A is in both.
  EXPECT_EQ(detail.project.key_count, 4);
  EXPECT_EQ(detail.project.health_issue_count, static_cast<std::int64_t>(detail.health.size()));
  // Counting the whole table works because this fixture holds a single project.
  EXPECT_EQ(detail.project.health_issue_count, fx.count("health_findings"));
  // Index 0 is .env, which sorts before .env.example.
  ASSERT_EQ(detail.env_files[0].entries.size(), 3u);
  EXPECT_EQ(detail.env_files[0].entries[0].masked_value, "empty");
  EXPECT_TRUE(detail.env_files[0].entries[1].is_placeholder);
  // A placeholder is flagged but masked like any other value; just the empty value of A is shown
  // as "empty".
  EXPECT_EQ(detail.env_files[0].entries[1].masked_value, "********");
  EXPECT_TRUE(detail.env_files[0].exists_on_disk);
  EXPECT_EQ(detail.env_files[0].file_hash.size(), 64u);
  EXPECT_TRUE(detail.env_files[0].last_modified_at.has_value());
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

// Gives the reply, or the error as text, so that a test compares success and failure in the same
// way.
std::string streamed_json(ProjectFixture& fx, const std::string& id) {
  auto json = load_project_detail_json(fx.db(), id);
  return json.ok() ? json.value() : app_error_to_string(json.error());
}

// Rows a scan would not write: findings out of reply order with ties, issues out of line order,
// entries sharing a line, texts that need escaping.
void add_unscanned_rows(ProjectFixture& fx, const std::string& project_id) {
  // The file exists only as a row, without hash or file on disk; the issues and entries below all
  // hang on it.
  ASSERT_TRUE(execute(fx.db(), "INSERT INTO env_files VALUES ('f2', ?1, 'z/.env', 'default', '', 0, NULL, 't', 't')",
                      project_id)
                  .ok());
  const Texts severities = {"warning", "info", "error", "warn"};
  const Texts types = {"missing", "extra", "empty"};
  // The last key holds a quote, a backslash and the control byte 0x01, which JSON does not allow
  // unescaped in a string.
  const std::vector<std::optional<std::string>> keys = {std::nullopt, "A", "a", "\xc3\xa9", "q\"\\\x01"};
  std::mt19937 random(11);
  for (int i = 0; i < 300; ++i) {
    // With 300 rows over 4 severities, 3 types and 5 keys there are 60 combinations, so many rows
    // tie. Each third finding belongs to no file. The number in the message tells tied rows apart.
    ASSERT_TRUE(execute(fx.db(), "INSERT INTO health_findings VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 't')",
                        "h" + std::to_string(i), project_id, i % 3 == 0 ? std::optional<std::string>() : "f2",
                        keys[random() % keys.size()], severities[random() % severities.size()],
                        types[random() % types.size()], "m\n" + std::to_string(i))
                    .ok());
  }
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(execute(fx.db(), "INSERT INTO parse_issues VALUES (?1, 'f2', 'blank', ?2, 'Blank line')",
                        "i" + std::to_string(i), static_cast<std::int64_t>(random() % 5))
                    .ok());
    ASSERT_TRUE(
        execute(fx.db(), "INSERT INTO env_entries VALUES (?1, 'f2', ?2, 'c', 'n', 't', 1, ?3, ?4, 0, ?5, NULL, 't')",
                "e" + std::to_string(i), "K" + std::to_string(random() % 9) + "\t\xe2\x82\xac" + std::to_string(i),
                static_cast<std::int64_t>(random() % 3), static_cast<std::int64_t>(i % 2),
                static_cast<std::int64_t>(random() % 4))
            .ok());
  }
}

// The reply the commands send is written straight from the rows; it must be the detail of those
// rows, byte for byte, whether they come in the order scans store them or not.
TEST(ProjectDetail, TheReplyIsTheDetailOfTheStoredRowsByteForByte) {
  ProjectFixture fx;
  fx.write("app/.env.example", "A=\nB=changeme\n# note\n\nC=1\n");
  fx.write("app/web/.env.example", "W=\nA=2\n");
  // The files cover what a scan can record: a duplicate, empty values, placeholders, comments,
  // blank lines, a line that is no entry, a quoted value and, with web/.env.local, a file without
  // any content.
  fx.write("app/.env", "A=1\nA=2\nD=\n\n# c\nE=xxx\nbad line\n");
  fx.write("app/web/.env", "B=1\nB=\nZ=\"q\"\n");
  fx.write("app/web/.env.local", "");
  const std::string id = fx.import("app");
  const std::string scanned = streamed_json(fx, id);
  EXPECT_EQ(scanned, detail_oracle(fx.db(), id));
  // Makes sure the duplicate really reached the reply; otherwise the comparison above could pass
  // without covering it.
  EXPECT_NE(scanned.find("\"finding_type\":\"duplicate\""), std::string::npos);

  // The second scan replaces rows of the first, so the reply is checked again on a table that has
  // been rewritten.
  fx.write("app/.env", "A=1\nD=\nZ=2\n");
  ASSERT_TRUE(rescan_project(*fx.state, id).ok());
  EXPECT_EQ(streamed_json(fx, id), detail_oracle(fx.db(), id));

  add_unscanned_rows(fx, id);
  EXPECT_EQ(streamed_json(fx, id), detail_oracle(fx.db(), id));

  EXPECT_EQ(streamed_json(fx, "nobody"), "not found: project");
}

// A row that no scan writes fails the reply with the database error of its first bad column. A
// text that repeats the row before it is still checked: a later issue whose bytes are the same but
// whose column is not text fails the reply too.
TEST(ProjectDetail, ARowThatIsNotWhatAScanWritesFailsTheReplyNamingItsColumn) {
  // One kind of damage: the texts of the two files, the statement that spoils a stored row and the
  // error expected for it. The index in the error counts from 0 over the columns of the reading
  // statement, not of the table: line_number of an entry is 6 here, though it is the eleventh
  // value in the inserts above.
  struct Case {
    const char* env;
    const char* example;  // none: no example
    const char* damage;
    const char* error;
  };
  // A finding and an issue of the example beside .env; then blank lines and a comment alone.
  const Case cases[] = {
      {"B=1\n", "A=\n\n",
       "UPDATE health_findings SET key_name = x'ff' WHERE rowid = (SELECT MAX(rowid) FROM health_findings)",
       "database error: Invalid column type Blob at index: 3, expected TEXT"},
      {"B=1\n", "A=\n\n", "UPDATE env_entries SET line_number = 'x'",
       "database error: Invalid column type Text at index: 6, expected INTEGER"},
      {"B=1\n", "A=\n\n", "UPDATE parse_issues SET message = CAST('\xff' AS BLOB)",
       "database error: Invalid column type Blob at index: 4, expected TEXT"},
      {"B=1\n", "A=\n\n", "UPDATE env_files SET file_hash = x'00'",
       "database error: Invalid column type Blob at index: 3, expected TEXT"},
      {"\n\n\n\n# c\n", nullptr, "UPDATE parse_issues SET message = CAST(message AS BLOB) WHERE line_number = 3",
       "database error: Invalid column type Blob at index: 4, expected TEXT"},
      {"\n\n\n\n# c\n", nullptr, "UPDATE parse_issues SET issue_type = CAST(issue_type AS BLOB) WHERE line_number = 4",
       "database error: Invalid column type Blob at index: 2, expected TEXT"},
      {"\n\n\n\n# c\n", nullptr, "UPDATE parse_issues SET id = CAST(id AS BLOB) WHERE line_number = 3",
       "database error: Invalid column type Blob at index: 0, expected TEXT"},
      {"\n\n\n\n# c\n", nullptr, "UPDATE parse_issues SET line_number = 'x' WHERE message = 'Comment line'",
       "database error: Invalid column type Text at index: 3, expected INTEGER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    // A new fixture for each case, as the damage stays in the database.
    ProjectFixture fx;
    fx.write("app/.env", c.env);
    if (c.example != nullptr) fx.write("app/.env.example", c.example);
    const std::string id = fx.import("app");
    ASSERT_TRUE(fx.db().exec(c.damage).ok());
    EXPECT_EQ(streamed_json(fx, id), c.error);
  }
}

// A file's issues mostly repeat their file id, type and message from row to row; the reply must
// still carry every row's own texts, escaped, and ids of any form.
TEST(ProjectDetail, IssueTextsThatRepeatFromRowToRowAreWrittenAsEachRowHoldsThem) {
  ProjectFixture fx;
  // Blank lines are 1 to 3, 6, 10, 11 and 13, comments are 4 and 5, so runs of equal issues are
  // broken up by other ones.
  fx.write("app/.env", "\n\n\n# a\n# b\n\nbad\nA=1\nA=2\n\n\nA B=1\n\n");
  const std::string id = fx.import("app");
  EXPECT_EQ(streamed_json(fx, id), detail_oracle(fx.db(), id));
  ASSERT_TRUE(fx.db()
                  .exec("UPDATE parse_issues SET message = 'Blank \"line\"' || char(9) WHERE line_number = 2;"
                        "UPDATE parse_issues SET issue_type = 'bl\\ank' WHERE line_number IN (3, 6);"
                        "UPDATE parse_issues SET id = 'I-\"1' WHERE line_number = 10;"
                        "UPDATE parse_issues SET id = upper(id) WHERE line_number = 11;"
                        "UPDATE parse_issues SET id = 'short' WHERE line_number = 13;")
                  .ok());
  const std::string reply = streamed_json(fx, id);
  EXPECT_EQ(reply, detail_oracle(fx.db(), id));
  // These look for the escaped texts directly, so the test does not rest on `detail_oracle` alone
  // for the escaping.
  EXPECT_NE(reply.find(R"("message":"Blank \"line\"\t")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("issue_type":"bl\\ank")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"({"id":"I-\"1")"), std::string::npos) << reply;
}

// Scans write a file's issues one after the other; rows written otherwise may interleave with
// another file's, and each file still lists its own rows alone, in stored order.
TEST(ProjectDetail, IssuesOfFilesWhoseRowsInterleaveStayWithTheirFile) {
  ProjectFixture fx;
  add_project(fx, "p", "P", "t");
  ASSERT_TRUE(fx.db()
                  .exec("INSERT INTO env_files VALUES ('a', 'p', '.env', 'default', 'h', 1, NULL, 't', 't');"
                        "INSERT INTO env_files VALUES ('b', 'p', '.env.b', 'b', 'h', 1, NULL, 't', 't');")
                  .ok());
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(execute(fx.db(), "INSERT INTO parse_issues VALUES (?1, ?2, 'blank', ?3, 'Blank line')",
                        "i" + std::to_string(i), i % 3 == 0 ? "a" : "b", static_cast<std::int64_t>(i / 2 + 1))
                    .ok());
  }
  const std::string reply = streamed_json(fx, "p");
  EXPECT_EQ(reply, detail_oracle(fx.db(), "p"));
  // In the list of a, i3 follows i0 directly: the rows i1 and i2 stored between them belong to b.
  EXPECT_NE(reply.find(R"("parse_issues":[{"id":"i0","env_file_id":"a","issue_type":"blank","line_number":1,)"
                       R"("message":"Blank line"},{"id":"i3","env_file_id":"a")"),
            std::string::npos)
      << reply;
}

// Wraps a detail the way import_target does. The detail goes in as it is, being JSON already; the
// focused id is only put in quotes, so it must not need escaping.
std::string import_result_json(const std::string& detail, const std::optional<std::string>& focused,
                               bool was_existing) {
  return "{\"detail\":" + detail + ",\"focused_env_file_id\":" + (focused ? "\"" + *focused + "\"" : "null") +
         ",\"was_existing\":" + (was_existing ? "true" : "false") + "}";
}

// What the import commands send: the stored project's detail, byte for byte, also when a fresh
// import writes its findings from what it has just stored.
TEST(ImportReplies, AreTheStoredDetailByteForByte) {
  ProjectFixture fx;
  // Every kind of finding, ties across files, a duplicate, and paths that JSON must escape.
  fx.write("app/.env.example", "A=\nB=\nC=changeme\nD=1\n");
  fx.write("app/.env", "A=1\nA=2\nZ=\n");
  // The folder name holds a quote and a backslash. Its path appears in the file list and also in
  // finding messages that name the file, so both have to be escaped.
  fx.write("app/we\"ird\\dir/.env", "B=xxx\nC=1\nY=1\n");
  fx.write("app/zeta/.env.production", "D=1\n\n# note\nAA=1\n");
  const std::string root = fx.root("app");
  // The first import creates the project, and its reply must equal what a later read of the stored
  // rows gives, down to ids and times.
  const std::string fresh = import_project(*fx.state, root).value();
  const std::string id = read_detail(fresh).project.id;
  const std::string expected = detail_oracle(fx.db(), id);
  EXPECT_EQ(fresh, expected);
  // Importing the same folder again gives back the stored project, its id and last scan time
  // included.
  EXPECT_EQ(import_project(*fx.state, root).value(), expected);

  const std::string env = fx.one("SELECT id FROM env_files WHERE relative_path = '.env'");
  // A file as the target selects the project of its folder and names that file as the focused one;
  // a folder as the target leaves the focus null. Both report the project as existing.
  EXPECT_EQ(import_target(*fx.state, {root + "/.env", ImportTargetKind::EnvFile}).value(),
            import_result_json(expected, env, true));
  EXPECT_EQ(import_target(*fx.state, {root, ImportTargetKind::Folder}).value(),
            import_result_json(expected, std::nullopt, true));

  fx.write("other/.env", "K=1\n");
  // Here the project is new, so its ids are unknown beforehand. They are read from the reply, and
  // the whole reply is then rebuilt from the database with was_existing false.
  const std::string other = import_target(*fx.state, {fx.root("other") + "/.env", ImportTargetKind::EnvFile}).value();
  const testing::ImportResult read = testing::read_import_result(other);
  // The focused id is dereferenced below, so the test has to stop here if it is absent.
  ASSERT_TRUE(read.focused_env_file_id.has_value()) << other;
  EXPECT_EQ(other, import_result_json(detail_oracle(fx.db(), read.detail.project.id), read.focused_env_file_id, false));
  EXPECT_EQ(read.detail.env_files.at(0).id, *read.focused_env_file_id);
}

}  // namespace
}  // namespace mirovan
