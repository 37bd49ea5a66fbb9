/*
 * Checks how a project's env files become a snapshot: a JSON payload is built from the database,
 * sealed into a row of version_snapshots, listed, and opened again. Several tests share one demo
 * project, whose exact JSON is a constant that the building, reading and sealing tests compare
 * with. Sealed rows are opened either by hand from their columns or through compare_snapshots,
 * which shows that a payload is bound to its project id and snapshot id. The reader is then tried
 * alone on texts that are almost a payload or are one in another form.
 */
#include "modules/snapshots/snapshots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "modules/comparisons/comparisons.hpp"
#include "support/env_fixture.hpp"

namespace mirovan {
namespace {

using testing::EnvFixture;

// Paths inserted out of order, entries out of line order, values that need escaping.
void add_demo_project(EnvFixture& fx) {
  // The files go in as apps/web/.env, .env.example, .env, the reverse of their byte order: '.'
  // (0x2E) sorts before 'a', and .env is a prefix of .env.example. A payload in insertion order
  // would therefore fail the comparison.
  fx.project("p1", "Demo \"app\"", "/home/dev/démo");
  fx.file("f-web", "p1", "apps/web/.env");
  fx.file("f-example", "p1", ".env.example");
  fx.file("f-env", "p1", ".env");
  // This value holds a quote, a backslash followed by the letter n, a real line feed and the
  // control byte 0x01, so a writer that confuses the two forms of \n or lets the control byte
  // through gives another text.
  fx.entry("e1", "p1", "f-env", "Z_LAST", "q\"b\\n\nx\x01y", 3);
  fx.entry("e2", "p1", "f-env", "A_FIRST", "grüße €", 1);
  fx.entry("e3", "p1", "f-env", "EMPTY", "", -3);
  fx.entry("e4", "p1", "f-web", "PORT", "3000", 1);
}

const char* const kDemoPayload =
    R"({"project_name":"Demo \"app\"","root_path":"/home/dev/démo","env_files":[)"
    R"({"relative_path":".env","entries":[{"key_name":"EMPTY","value":"","line_number":-3},)"
    R"({"key_name":"A_FIRST","value":"grüße €","line_number":1},)"
    R"({"key_name":"Z_LAST","value":"q\"b\\n\nx\u0001y","line_number":3}]},)"
    R"({"relative_path":".env.example","entries":[]},)"
    R"({"relative_path":"apps/web/.env","entries":[{"key_name":"PORT","value":"3000","line_number":1}]}]})";

// Opens a stored snapshot without the module's own reading path. The additional data is computed
// from the project id and id found in the row, so a payload sealed for other ids fails here. A
// failure comes back as a text that equals no payload, which lets callers use one plain
// comparison.
std::string open_payload(EnvFixture& fx, const std::string& snapshot_id) {
  EncryptedRecord record{
      std::string(kRecordAlgorithm),
      fx.text("SELECT payload_nonce FROM version_snapshots WHERE id = '" + snapshot_id + "'"),
      fx.text("SELECT payload_ciphertext FROM version_snapshots WHERE id = '" + snapshot_id + "'"),
      fx.text("SELECT payload_tag FROM version_snapshots WHERE id = '" + snapshot_id + "'"),
      snapshot_aad(fx.text("SELECT project_id FROM version_snapshots WHERE id = '" + snapshot_id + "'"), snapshot_id),
      1};
  auto opened = decrypt_record(fx.key, record);
  return opened.ok() ? std::string(opened.value().view()) : "does not open";
}

TEST(SnapshotPayloadJson, FilesInByteOrderEntriesByLineAndStandardEscaping) {
  EnvFixture fx;
  add_demo_project(fx);
  auto payload = build_snapshot_payload(fx.db, fx.key, "p1", std::nullopt);
  ASSERT_TRUE(payload.ok()) << app_error_to_string(payload.error());
  EXPECT_EQ(snapshot_payload_json(payload.value()), kDemoPayload);

  // What is written reads back unchanged.
  auto read = read_snapshot_payload(kDemoPayload);
  // The result is asserted first because the next line takes its value, which exists only on
  // success.
  ASSERT_TRUE(read.ok()) << app_error_to_string(read.error());
  EXPECT_EQ(snapshot_payload_json(read.value()), kDemoPayload);
}

// Entries come by line, those on one line in stored order, however far the stored order is
// from the lines: long cycles of positions, ties, negative numbers.
TEST(SnapshotPayloadJson, EntriesFarFromLineOrderComeByLineWithTiesInStoredOrder) {
  EnvFixture fx;
  fx.project("p1", "p", "/p");
  fx.file("f", "p1", ".env");
  std::vector<std::pair<std::int64_t, std::string>> stored;  // line, key
  for (int i = 0; i < 200; ++i) {
    // 37 and 61 have no common factor, so the lines jump about and repeat after 61 entries: i = 0,
    // 1, 2 give -5, 32, 8, and K0, K61, K122 and K183 all land on line -5. Each line from -5 to 55
    // gets three or four entries.
    const std::int64_t line = (i * 37) % 61 - 5;
    const std::string key = "K" + std::to_string(i);
    fx.entry("e" + std::to_string(i), "p1", "f", key, "v" + std::to_string(i), line);
    stored.emplace_back(line, key);
  }
  // The expected order needs a stable sort: the comparison looks at the line alone, and std::sort
  // could reorder entries that share one.
  std::stable_sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto payload = build_snapshot_payload(fx.db, fx.key, "p1", std::nullopt);
  ASSERT_TRUE(payload.ok()) << app_error_to_string(payload.error());
  const auto& entries = payload.value().env_files.at(0).entries;
  ASSERT_EQ(entries.size(), stored.size());
  for (std::size_t n = 0; n < entries.size(); ++n) {
    EXPECT_EQ(entries[n].line_number, stored[n].first) << n;
    EXPECT_EQ(entries[n].key_name, stored[n].second) << n;
    // Key and value carry the same number (K17 has v17), so this catches a sort that moves lines
    // and keys but leaves the values behind.
    EXPECT_EQ(entries[n].value, "v" + entries[n].key_name.substr(1)) << n;
  }
}

TEST(CreateSnapshot, SealsThePayloadForItsRowAndListsNewestFirst) {
  EnvFixture fx;
  add_demo_project(fx);
  // The first two calls are identical on purpose: below, their rows must differ in id and
  // ciphertext although both seal the same payload.
  ASSERT_TRUE(create_snapshot(fx.db, fx.key, "p1", std::nullopt, "Initial import").ok());
  ASSERT_TRUE(create_snapshot(fx.db, fx.key, "p1", std::nullopt, "Initial import").ok());
  ASSERT_TRUE(create_snapshot(fx.db, fx.key, "p1", std::string("f-web"), "Value updated").ok());

  auto list = list_snapshots(fx.db, "p1").value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].reason, "Value updated");
  EXPECT_EQ(list[0].env_file_id, std::optional<std::string>("f-web"));
  EXPECT_EQ(list[1].env_file_id, std::nullopt);
  // Neighbours may carry equal times when snapshots are made quickly, hence "not earlier" instead
  // of "later". The checks on list[0] above still require the last one made to come first.
  EXPECT_GE(list[0].created_at, list[1].created_at);
  EXPECT_GE(list[1].created_at, list[2].created_at);
  EXPECT_EQ(list[0].id.size(), 36u);
  EXPECT_NE(list[1].id, list[2].id);
  EXPECT_NE(fx.text("SELECT payload_ciphertext FROM version_snapshots WHERE id = '" + list[1].id + "'"),
            fx.text("SELECT payload_ciphertext FROM version_snapshots WHERE id = '" + list[2].id + "'"));
  EXPECT_EQ(fx.text("SELECT CAST(key_version AS TEXT) FROM version_snapshots LIMIT 1"), "1");

  // The oldest snapshot covers the whole project. The newest was made for f-web alone, so its
  // payload keeps the project's name and root but lists just that file.
  EXPECT_EQ(open_payload(fx, list[2].id), kDemoPayload);
  EXPECT_EQ(open_payload(fx, list[0].id),
            R"({"project_name":"Demo \"app\"","root_path":"/home/dev/démo","env_files":[)"
            R"({"relative_path":"apps/web/.env","entries":[{"key_name":"PORT","value":"3000","line_number":1}]}]})");

  // A snapshot of the whole project has no file id, and the summary must write it as null instead
  // of leaving the member out.
  std::string json;
  JsonWriter writer(json);
  write_snapshot_summary_json(writer, list[1]);
  EXPECT_EQ(json, R"({"id":")" + list[1].id +
                      R"(","project_id":"p1","env_file_id":null,"reason":"Initial import",)"
                      R"("created_at":")" +
                      list[1].created_at + R"("})");
}

TEST(CreateSnapshot, ListsByTimeAndKeepsSnapshotsOfDeletedFiles) {
  EnvFixture fx;
  add_demo_project(fx);
  ASSERT_TRUE(create_snapshot(fx.db, fx.key, "p1", std::string("f-web"), "first").ok());
  ASSERT_TRUE(create_snapshot(fx.db, fx.key, "p1", std::nullopt, "second").ok());
  // The times are set against the order of creation, so a list sorted by insertion would put
  // "second" first. Deleting the file must keep its snapshot and merely clear env_file_id.
  ASSERT_TRUE(fx.db
                  .exec("UPDATE version_snapshots SET created_at = '2026-01-02T00:00:00+00:00' WHERE reason = 'first';"
                        "UPDATE version_snapshots SET created_at = '2026-01-01T00:00:00+00:00' WHERE reason = 'second';"
                        "DELETE FROM env_files WHERE id = 'f-web'")
                  .ok());
  auto list = list_snapshots(fx.db, "p1").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].reason, "first");
  EXPECT_EQ(list[0].env_file_id, std::nullopt);
  EXPECT_TRUE(list_snapshots(fx.db, "no-such-project").value().empty());
}

TEST(CreateSnapshot, RefusesAFileOfAnotherProjectAndUnknownIds) {
  EnvFixture fx;
  add_demo_project(fx);
  fx.project("p2", "Other", "/other");
  fx.file("f-other", "p2", ".env");
  fx.entry("e9", "p2", "f-other", "SECRET", "other project's value", 1);

  struct Case {
    const char* project_id;
    std::optional<std::string> env_file_id;
  };
  // A file of another project, an unknown file and an unknown project are all answered with the
  // same message. In the first case p1 and f-other both exist, so it is their pairing that must be
  // checked.
  const Case cases[] = {{"p1", std::string("f-other")}, {"p1", std::string("no-such-file")}, {"no-such", std::nullopt}};
  for (const Case& c : cases) {
    auto status = create_snapshot(fx.db, fx.key, c.project_id, c.env_file_id, "Value updated");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(app_error_to_string(status.error()), "database error: Query returned no rows");
  }
  EXPECT_EQ(fx.text("SELECT CAST(COUNT(*) AS TEXT) FROM version_snapshots"), "0");

  // An entry that does not open under the key fails the snapshot with its error.
  auto wrong_key = create_snapshot(fx.db, std::string(32, 'w'), "p1", std::nullopt, "x");
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_EQ(app_error_to_string(wrong_key.error()), "crypto error");
}

TEST(CreateSnapshot, ARecordMovedToAnotherProjectOrIdNoLongerOpens) {
  EnvFixture fx;
  add_demo_project(fx);
  fx.project("p2", "Other", "/other");
  // compare_snapshots is handed the workspace state and no key, so the workspace has to be
  // unlocked before it can open a payload.
  fx.unlock();
  ASSERT_TRUE(create_snapshot(fx.db, fx.key, "p1", std::nullopt, "Initial import").ok());
  const std::string id = list_snapshots(fx.db, "p1").value()[0].id;
  // Shows that the row opens where it was made, so the failures below come from the changed id or
  // project and from nothing else.
  ASSERT_TRUE(compare_snapshots(*fx.state, {id}).ok());

  // The same sealed columns under another id.
  ASSERT_TRUE(fx.db
                  .exec(("INSERT INTO version_snapshots SELECT 'copied', project_id, env_file_id, reason, "
                         "payload_ciphertext, payload_nonce, payload_tag, key_version, created_at FROM "
                         "version_snapshots WHERE id = '" +
                         id + "'")
                            .c_str())
                  .ok());
  auto copied = compare_snapshots(*fx.state, {"copied"});
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(app_error_to_string(copied.error()), "crypto error");

  // The original row keeps its id and sealed columns and changes its project alone, which must be
  // enough to stop it from opening.
  ASSERT_TRUE(fx.db.exec(("UPDATE version_snapshots SET project_id = 'p2' WHERE id = '" + id + "'").c_str()).ok());
  auto moved = compare_snapshots(*fx.state, {id});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(app_error_to_string(moved.error()), "crypto error");
}

TEST(SnapshotPayloadReader, RefusesWhatIsNotExactlyAPayload) {
  // Prefix and suffix form a valid payload around one entry, so in the cases that use them the
  // entry decides the outcome.
  const std::string entry_prefix =
      R"({"project_name":"P","root_path":"/r","env_files":[{"relative_path":".env","entries":[)";
  const std::string entry_suffix = "]}]}";
  struct Case {
    std::string text;
    const char* cause;  // empty when the text is accepted
  };
  // Types are strict: 1.0 is refused although it is a whole number, and 9223372036854775808 is one
  // more than a signed 64-bit integer holds. Members may come in any order, but none may be
  // missing or given twice.
  const Case cases[] = {
      {entry_prefix + R"({"key_name":"A","line_number":1})" + entry_suffix, "missing field `value`"},
      {entry_prefix + R"({"key_name":"A","value":"x","value":"y","line_number":1})" + entry_suffix,
       "duplicate field `value`"},
      {entry_prefix + R"({"key_name":"A","value":"x","line_number":1.0})" + entry_suffix, "invalid type"},
      {entry_prefix + R"({"key_name":"A","value":"x","line_number":"1"})" + entry_suffix, "invalid type"},
      {entry_prefix + R"({"key_name":"A","value":"x","line_number":9223372036854775808})" + entry_suffix, "invalid"},
      {entry_prefix + R"({"key_name":"A","value":null,"line_number":1})" + entry_suffix, "invalid type"},
      {R"({"project_name":"P","root_path":"/r","env_files":[]} x)", "trailing characters"},
      {R"({"project_name":"P","root_path":"/r"})", "missing field `env_files`"},
      {R"({"project_name":"P","root_path":"/r","env_files":{}})", "invalid type"},
      {"", "EOF"},
      // Accepted: a negative line, an unknown member, the array form, trailing white space.
      {entry_prefix + R"({"key_name":"A","value":"x","line_number":-3,"comment":"c"})" + entry_suffix, ""},
      {R"(["P","/r",[[".env",[["A","x",2]]]]])", ""},
      {R"({"env_files":[],"root_path":"/r","project_name":"P"} )"
       "\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_snapshot_payload(c.text);
    if (std::string(c.cause).empty()) {
      EXPECT_TRUE(read.ok()) << app_error_to_string(read.error());
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::Json);
    // The cause is searched for inside the message, so the wording around it may change without
    // breaking the case.
    EXPECT_NE(read.error().text.find(c.cause), std::string::npos) << read.error().text;
  }
  auto negative =
      read_snapshot_payload(entry_prefix + R"({"key_name":"A","value":"x","line_number":-3})" + entry_suffix);
  EXPECT_EQ(negative.value().env_files[0].entries[0].line_number, -3);
  // In the array form the position stands for the name: an entry is key, value, line, so "x" in
  // second place is the value.
  EXPECT_EQ(read_snapshot_payload(R"(["P","/r",[[".env",[["A","x",2]]]]])").value().env_files[0].entries[0].value, "x");
}

}  // namespace
}  // namespace mirovan
