/*
 * Pins down how env files and snapshots are compared. Fixtures seed sealed values in a database, a
 * comparison opens them with the workspace key, and the resulting table is checked as short text
 * through describe or as JSON. The two comparisons rate rows differently: between env files a
 * missing or empty cell decides the row's status, while between snapshots missing cells are
 * ignored and an empty value is just another value. The fixture must be unlocked before comparing,
 * and one value that cannot be opened fails the whole call.
 */
#include "modules/comparisons/comparisons.hpp"

#include <gtest/gtest.h>

#include "modules/snapshots/snapshots.hpp"
#include "support/env_fixture.hpp"

namespace mirovan {
namespace {

using testing::EnvFixture;

// One line per row: key, status, then each cell's masked value and status.
std::string describe(const ComparisonTable& table) {
  std::string out;
  for (const ComparisonRow& row : table.rows) {
    out += row.key_name + " " + row.status + ":";
    for (const ComparisonCell& cell : row.cells)
      out += " " + cell.env_file_id + "=" + cell.masked_value + "/" + cell.status;
    out += "\n";
  }
  return out;
}

// Success becomes "ok", so a check for an expected error also fails readably when the call
// unexpectedly succeeds.
std::string error_text(const Result<ComparisonTable>& result) {
  return result.ok() ? "ok" : app_error_to_string(result.error());
}

// The seeded keys cover the status precedence from missing down to same. The two optional flags at
// the end of an entry mark it as empty and as a placeholder; they are set by hand to match the
// value.
void add_two_files(EnvFixture& fx) {
  fx.project("p1", "P", "/p");
  fx.file("a", "p1", ".env");
  fx.file("b", "p1", ".env.local");
  // MISSING: only in a, and empty there: missing wins over empty.
  fx.entry("a1", "p1", "a", "MISSING", "", 1, true);
  // EMPTY: empty in a, a placeholder in b: empty wins over placeholder.
  fx.entry("a2", "p1", "a", "EMPTY", "", 2, true);
  fx.entry("b2", "p1", "b", "EMPTY", "changeme", 2, false, true);
  // PLACEHOLDER: the same placeholder text in both: placeholder wins over same.
  fx.entry("a3", "p1", "a", "PLACEHOLDER", "changeme", 3, false, true);
  fx.entry("b3", "p1", "b", "PLACEHOLDER", "changeme", 3, false, true);
  // Equal values with no flag set: the one row that ends up as same when both files are compared.
  fx.entry("a4", "p1", "a", "DATABASE_URL", "postgres://x", 4);
  fx.entry("b4", "p1", "b", "DATABASE_URL", "postgres://x", 4);
  // The values differ only by a trailing space in b, so the row is different: nothing is trimmed
  // before comparing.
  fx.entry("a5", "p1", "a", "API_KEY", "abc", 5);
  fx.entry("b5", "p1", "b", "API_KEY", "abc ", 5);
  // A key of its own beside API_KEY, since key names are case-sensitive. So are values: "ABC"
  // against "abc" is different.
  fx.entry("a6", "p1", "a", "api_key", "ABC", 6);
  fx.entry("b6", "p1", "b", "api_key", "abc", 6);
}

TEST(CompareEnvFiles, RatesRowsByPrecedenceInByteOrderWithoutValues) {
  EnvFixture fx;
  add_two_files(fx);
  fx.unlock();
  // The unknown id in the middle is dropped without an error, and the two known files keep the
  // order of the request.
  auto table = compare_env_files(*fx.state, {"a", "nope", "b"});
  ASSERT_TRUE(table.ok()) << error_text(table);
  ASSERT_EQ(table->env_files.size(), 2u);
  EXPECT_EQ(table->env_files[0].relative_path, ".env");
  EXPECT_EQ(table->env_files[1].id, "b");
  // Byte order puts capitals before small letters, so api_key comes last, after PLACEHOLDER. A
  // masked cell shows the same eight stars whatever the value's length.
  EXPECT_EQ(describe(table.value()),
            "API_KEY different: a=********/present b=********/present\n"
            "DATABASE_URL same: a=********/present b=********/present\n"
            "EMPTY empty: a=empty/empty b=********/placeholder\n"
            "MISSING missing: a=empty/empty b=missing/missing\n"
            "PLACEHOLDER placeholder: a=********/placeholder b=********/placeholder\n"
            "api_key different: a=********/present b=********/present\n");

  const std::string json = comparison_table_json(table.value());
  EXPECT_EQ(json.find("postgres"), std::string::npos);
  EXPECT_EQ(json.find("changeme"), std::string::npos);
  const std::string start =
      R"({"env_files":[{"id":"a","relative_path":".env"},{"id":"b","relative_path":".env.local"}],)"
      R"("rows":[{"key_name":"API_KEY","cells":[{"env_file_id":"a","masked_value":"********","value":null,)"
      R"("status":"present"},)";
  // rfind from position 0 is a starts-with test; the rest of the JSON is left open here.
  EXPECT_EQ(json.rfind(start, 0), 0u) << json;
  EXPECT_NE(
      json.find(R"({"env_file_id":"b","masked_value":"missing","value":null,"status":"missing"}],"status":"missing"})"),
      std::string::npos);
}

TEST(CompareEnvFiles, OneFileUnknownIdsRepeatedIdsAndNoIds) {
  EnvFixture fx;
  add_two_files(fx);
  fx.unlock();
  // Rows come only from keys found in the files compared, so MISSING, which b lacks, has no row. A
  // single ordinary value counts as same.
  EXPECT_EQ(describe(compare_env_files(*fx.state, {"b"}).value()),
            "API_KEY same: b=********/present\n"
            "DATABASE_URL same: b=********/present\n"
            "EMPTY placeholder: b=********/placeholder\n"
            "PLACEHOLDER placeholder: b=********/placeholder\n"
            "api_key same: b=********/present\n");
  // A repeated id is not merged: it gives a second column, which agrees with the first.
  auto repeated = compare_env_files(*fx.state, {"b", "b"}).value();
  EXPECT_EQ(repeated.env_files.size(), 2u);
  EXPECT_EQ(repeated.rows[0].status, "same");

  for (const TextList& ids : {TextList{}, TextList{"x", "y"}}) {
    EXPECT_EQ(comparison_table_json(compare_env_files(*fx.state, ids).value()), R"({"env_files":[],"rows":[]})");
  }
}

TEST(CompareEnvFiles, NeedsTheKeyAndFailsWholeOnAValueThatDoesNotOpen) {
  EnvFixture fx;
  add_two_files(fx);
  EXPECT_EQ(error_text(compare_env_files(*fx.state, {"a"})), "workspace is locked");
  // Even an empty list is refused while locked, so the key is checked before the ids are looked
  // at.
  EXPECT_EQ(error_text(compare_snapshots(*fx.state, {})), "workspace is locked");
  fx.unlock();
  // Only the key name changes, not the ciphertext. The value was sealed together with its key
  // name, so b4 no longer opens, and the readable entries of a are not returned either.
  ASSERT_TRUE(fx.db.exec("UPDATE env_entries SET key_name = 'RENAMED' WHERE id = 'b4'").ok());
  EXPECT_EQ(error_text(compare_env_files(*fx.state, {"a", "b"})), "crypto error");
}

// Two files in one project, so that a snapshot of the whole project and one of .env alone hold
// different sets of keys.
struct SnapshotFixture : EnvFixture {
  SnapshotFixture() {
    project("p1", "P", "/p");
    file("env", "p1", ".env");
    file("local", "p1", ".env.local");
    entry("e1", "p1", "env", "B", "one", 1);
    entry("e2", "p1", "env", "EMPTY_LATER", "value", 2);
    entry("e3", "p1", "local", "A", "x", 1);
    unlock();
  }
  // Without a file_id the snapshot covers the whole project. The new id is found by its reason, so
  // each call in a test needs a reason of its own, and one without a single quote, as it is pasted
  // into the SQL.
  std::string snapshot(const std::optional<std::string>& file_id, const std::string& reason) {
    EXPECT_TRUE(create_snapshot(db, key, "p1", file_id, reason).ok());
    return text("SELECT id FROM version_snapshots WHERE reason = '" + reason + "'");
  }
};

TEST(CompareSnapshots, MissingCellsDoNotCountAndAnEmptyValueDiffers) {
  SnapshotFixture fx;
  const std::string whole = fx.snapshot(std::nullopt, "Initial import");
  // The entry is replaced between the two snapshots: the first holds "value", the second an empty
  // string.
  ASSERT_TRUE(execute(fx.db, "DELETE FROM env_entries WHERE id = 'e2'").ok());
  fx.entry("e2", "p1", "env", "EMPTY_LATER", "", 2, true);
  const std::string single = fx.snapshot(std::string("env"), "Value updated");

  // The later snapshot is asked for first, which shows that columns follow the request and not the
  // time. The relative_path of a column carries the snapshot's reason.
  auto table = compare_snapshots(*fx.state, {single, whole});
  ASSERT_TRUE(table.ok()) << error_text(table);
  ASSERT_EQ(table->env_files.size(), 2u);
  EXPECT_EQ(table->env_files[0].id, single);
  EXPECT_EQ(table->env_files[0].relative_path, "Value updated");
  // ".env.local:A" sorts before ".env:B" because "." comes before ":".
  EXPECT_EQ(describe(table.value()), ".env.local:A same: " + single + "=missing/missing " + whole +
                                         "=********/present\n" + ".env:B same: " + single + "=********/present " +
                                         whole + "=********/present\n" + ".env:EMPTY_LATER different: " + single +
                                         "=empty/empty " + whole + "=********/present\n");

  auto one = compare_snapshots(*fx.state, {whole, whole}).value();
  EXPECT_EQ(one.env_files.size(), 2u);
  for (const ComparisonRow& row : one.rows) EXPECT_EQ(row.status, "same");
  EXPECT_EQ(comparison_table_json(compare_snapshots(*fx.state, {}).value()), R"({"env_files":[],"rows":[]})");
  // The quote before value keeps "masked_value" from matching, so this finds only a value field
  // that holds text instead of null.
  EXPECT_EQ(comparison_table_json(table.value()).find("\"value\":\""), std::string::npos);
}

TEST(CompareSnapshots, AnUnknownOrUnreadableSnapshotFailsTheWholeComparison) {
  SnapshotFixture fx;
  const std::string whole = fx.snapshot(std::nullopt, "Initial import");
  // Unlike an unknown env file id, which is skipped, an unknown snapshot id is an error.
  EXPECT_EQ(error_text(compare_snapshots(*fx.state, {whole, "no-such-snapshot"})),
            "database error: Query returned no rows");

  // A payload that opens but is not a snapshot payload.
  auto sealed = encrypt_record(fx.key, R"({"project_name":"P","root_path":"/p"})", snapshot_aad("p1", "bad")).value();
  ASSERT_TRUE(execute(fx.db, "INSERT INTO version_snapshots VALUES ('bad', 'p1', NULL, 'r', ?1, ?2, ?3, 1, 't')",
                      sealed.ciphertext, sealed.nonce, sealed.tag)
                  .ok());
  const std::string text = error_text(compare_snapshots(*fx.state, {whole, "bad"}));
  // Only the start is compared, because the JSON error may go on with further detail.
  EXPECT_EQ(text.rfind("json error: missing field `env_files`", 0), 0u) << text;

  // Only the tag changes. The error is a crypto error and not a JSON one, so a payload is parsed
  // only after it has opened.
  ASSERT_TRUE(
      fx.db
          .exec("UPDATE version_snapshots SET payload_tag = 'AAAAAAAAAAAAAAAAAAAAAA==' WHERE reason = 'Initial import'")
          .ok());
  EXPECT_EQ(error_text(compare_snapshots(*fx.state, {whole})), "crypto error");
}

}  // namespace
}  // namespace mirovan
