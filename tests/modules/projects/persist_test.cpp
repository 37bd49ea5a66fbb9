/*
 * Checks how a scan of a project folder is merged into the rows already stored for it. Files and
 * entries keep their ids across scans, matched by path and by key, while values are sealed again
 * and issues and findings are replaced as a whole. Most tests import a folder, change it on disk,
 * call rescan and compare the tables. The last ones use sync_project_after_write, which does the
 * same work after a write and adds a snapshot, inside a transaction the caller owns.
 */
#include "modules/projects/persist.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "modules/findings/findings.hpp"
#include "modules/projects/detail.hpp"
#include "modules/projects/project_fixture.hpp"
#include "modules/scanner/scanner.hpp"
#include "shared/entry_value.hpp"

namespace mirovan {
namespace {

using testing::detail_of;
using testing::error_text;
using testing::ProjectFixture;

// Looks the key up by name alone, whatever its file, so it suits tests in which the name occurs in
// a single file. The name goes into the SQL as it is and must not contain a quote.
std::string entry_id(ProjectFixture& fx, const std::string& key) {
  return fx.one("SELECT id FROM env_entries WHERE key_name = '" + key + "'");
}

// A failure comes back as its error text, so a failed comparison shows why the value could not be
// opened.
std::string value_of(ProjectFixture& fx, const std::string& key) {
  auto value = load_entry_value(fx.db(), fx.key(), entry_id(fx, key));
  return value.ok() ? value.value() : error_text(value);
}

// Reads the folder from disk as it is now and stores the result under an existing project id. It
// opens no transaction itself, and a scan error is returned before the database is touched.
Status rescan(ProjectFixture& fx, const std::string& project_id, const std::string& name) {
  auto files = scan_project_folder(fx.root(name));
  if (!files.ok()) return files.take_error();
  return persist_scan(fx.db(), fx.key(), fx.root(name), project_id, files.value());
}

// Parse issues are stored and sent in the clear, while the workspace is locked too: a malformed
// line whose secret stands before its "=" leaves none of it in the database.
TEST(PersistScan, MalformedLinesStoreNoTextOfTheirValues) {
  ProjectFixture fx;
  // The first three lines are malformed but do contain "=", so a message quoting everything before
  // it would carry the secret. What may remain is the leading name with "***" after it:
  // "STRIPE_KEY sk_live_51HxQ2=" becomes "STRIPE_KEY***", and a leading "export" is dropped.
  fx.write("app/.env", "API_TOKEN: c2VjcmV0xQ==\nSTRIPE_KEY sk_live_51HxQ2=\nexport GH_TOKEN ghp_16C7e42F=\nOK=1\n");
  fx.import("app");
  const std::vector<std::string> messages = fx.rows("SELECT message FROM parse_issues ORDER BY line_number");
  EXPECT_EQ(messages, (std::vector<std::string>{"Invalid env key: API_TOKEN***", "Invalid env key: STRIPE_KEY***",
                                                "Invalid env key: GH_TOKEN***"}));
  // Health findings are searched too, since their messages are stored in the clear just like those
  // of the parse issues.
  const std::string everything = fx.one("SELECT group_concat(message, '|') FROM parse_issues") + "|" +
                                 fx.one("SELECT group_concat(message, '|') FROM health_findings");
  for (const char* secret : {"c2VjcmV0xQ", "sk_live", "ghp_"}) EXPECT_EQ(everything.find(secret), std::string::npos);
}

TEST(PersistScan, ARescanOfAnUnchangedProjectKeepsIdsAndSealsEveryValueAfresh) {
  ProjectFixture fx;
  // The empty B and the missing C are there to produce issues and findings. Without them the
  // checks on replaced ids below would have nothing to look at, which the two ASSERT_FALSE lines
  // guard against.
  fx.write("app/.env", "A=1\n# note\nB=\n");
  fx.write("app/.env.example", "A=\nC=x\n");
  const std::string id = fx.import("app");
  const auto files = fx.rows("SELECT id, relative_path FROM env_files ORDER BY id");
  const auto entries = fx.rows("SELECT id, key_name FROM env_entries ORDER BY id");
  // Nonce and ciphertext are taken as one string per entry. A value sealed again must differ in
  // that pair even though its plain text is the same.
  const auto seals = fx.rows("SELECT value_nonce, value_ciphertext FROM env_entries ORDER BY id");
  const auto issues = fx.rows("SELECT id FROM parse_issues ORDER BY id");
  const auto findings = fx.rows("SELECT id FROM health_findings UNION ALL SELECT id FROM git_findings");
  const std::string scanned_at = fx.one("SELECT last_scanned_at FROM projects");
  ASSERT_FALSE(issues.empty());
  ASSERT_FALSE(findings.empty());

  ASSERT_TRUE(rescan(fx, id, "app").ok());

  EXPECT_EQ(fx.rows("SELECT id, relative_path FROM env_files ORDER BY id"), files);
  EXPECT_EQ(fx.rows("SELECT id, key_name FROM env_entries ORDER BY id"), entries);
  for (const std::string& seal : fx.rows("SELECT value_nonce, value_ciphertext FROM env_entries ORDER BY id")) {
    EXPECT_EQ(std::count(seals.begin(), seals.end(), seal), 0);
  }
  EXPECT_EQ(fx.count("parse_issues"), static_cast<std::int64_t>(issues.size()));
  // The number of issues is unchanged but none of the old ids is left, so the rows were replaced
  // and not kept. Ids of issues and findings must not be held across a scan.
  for (const std::string& issue : issues)
    EXPECT_EQ(fx.rows("SELECT 1 FROM parse_issues WHERE id = '" + issue + "'").size(), 0u);
  for (const std::string& finding : findings) {
    EXPECT_EQ(fx.rows("SELECT 1 FROM health_findings WHERE id = '" + finding +
                      "' UNION ALL "
                      "SELECT 1 FROM git_findings WHERE id = '" +
                      finding + "'")
                  .size(),
              0u);
  }
  // The times are compared as text and may be equal, because two scans can fall within one tick of
  // the clock.
  EXPECT_GE(fx.one("SELECT last_scanned_at FROM projects"), scanned_at);
  // The import logs a scan as well, so one rescan makes two events.
  EXPECT_EQ(fx.rows("SELECT message FROM scan_events"),
            (std::vector<std::string>{"Scanned 2 env files", "Scanned 2 env files"}));
}

TEST(PersistScan, ChangedKeysKeepTheirIdsRemovedKeysGoAndNewKeysGetNewIds) {
  ProjectFixture fx;
  fx.write("app/.env", "KEEP=1\nCHANGE=old\nDROP=x\n");
  const std::string id = fx.import("app");
  const std::string keep = entry_id(fx, "KEEP");
  const std::string change = entry_id(fx, "CHANGE");

  // KEEP and CHANGE swap places, DROP goes and ADD is new. An entry is matched by its key and not
  // by its line, so CHANGE keeps its id while its line number goes from 2 to 1.
  fx.write("app/.env", "CHANGE=new\nKEEP=1\nADD=y\n");
  ASSERT_TRUE(rescan(fx, id, "app").ok());

  EXPECT_EQ(entry_id(fx, "KEEP"), keep);
  EXPECT_EQ(entry_id(fx, "CHANGE"), change);
  EXPECT_EQ(value_of(fx, "CHANGE"), "new");
  EXPECT_EQ(fx.one("SELECT line_number FROM env_entries WHERE key_name = 'CHANGE'"), "1");
  EXPECT_TRUE(fx.rows("SELECT 1 FROM env_entries WHERE key_name = 'DROP'").empty());
  EXPECT_NE(entry_id(fx, "ADD"), keep);
  EXPECT_EQ(value_of(fx, "ADD"), "y");
}

TEST(PersistScan, AKeyOnSeveralLinesEndsWithItsLastLine) {
  ProjectFixture fx;
  fx.write("app/.env", "# top\nK=first\nA=1\n\nK=last\n");
  const std::string id = fx.import("app");
  EXPECT_EQ(fx.one("SELECT COUNT(*), line_number FROM env_entries WHERE key_name = 'K'"), "1|5");
  EXPECT_EQ(value_of(fx, "K"), "last");
  EXPECT_EQ(fx.one("SELECT COUNT(*) FROM parse_issues WHERE issue_type = 'duplicate' AND line_number = 5"), "1");
  // The duplicate finding has no key_name, so it has to be looked up by its type.
  EXPECT_EQ(fx.one("SELECT COUNT(*) FROM health_findings WHERE finding_type = 'duplicate' AND key_name IS NULL"), "1");

  // A rescan meets K twice again and must end with the same single row, not take the second line
  // for a new key.
  const std::string before = entry_id(fx, "K");
  ASSERT_TRUE(rescan(fx, id, "app").ok());
  EXPECT_EQ(entry_id(fx, "K"), before);
  EXPECT_EQ(value_of(fx, "K"), "last");
}

TEST(PersistScan, AFileGoneFromDiskLosesItsRowsButItsSnapshotsStay) {
  ProjectFixture fx;
  fx.write("app/.env", "A=\n");
  fx.write("app/.env.local", "B=\n");
  const std::string id = fx.import("app");
  const std::string gone = fx.one("SELECT id FROM env_files WHERE relative_path = '.env.local'");
  // This snapshot points at the file that is about to vanish. It is inserted by hand so that the
  // test has a row with env_file_id set.
  ASSERT_TRUE(execute(fx.db(),
                      "INSERT INTO version_snapshots (id, project_id, env_file_id, reason, payload_ciphertext, "
                      "payload_nonce, payload_tag, key_version, created_at) VALUES ('s1', ?1, ?2, 'r', 'c', 'n', "
                      "'t', 1, '2026-01-01T00:00:00+00:00')",
                      id, gone)
                  .ok());

  std::filesystem::remove(fx.projects.path() / "app/.env.local");
  ASSERT_TRUE(rescan(fx, id, "app").ok());

  EXPECT_EQ(fx.rows("SELECT relative_path FROM env_files"), std::vector<std::string>{".env"});
  for (const char* table : {"env_entries", "parse_issues", "health_findings", "git_findings"}) {
    EXPECT_TRUE(fx.rows("SELECT 1 FROM " + std::string(table) + " WHERE env_file_id = '" + gone + "'").empty())
        << table;
  }
  // Removing the file row clears the reference and leaves the snapshot in place, so history
  // outlives the file it was taken from.
  EXPECT_EQ(fx.one("SELECT env_file_id FROM version_snapshots WHERE id = 's1'"), "<null>");
}

// An empty scan is a valid result and not an error: it removes the file rows and the findings but
// keeps the project, and it is logged with a count of 0.
TEST(PersistScan, AScanThatFindsNothingEmptiesTheProject) {
  ProjectFixture fx;
  fx.write("app/.env", "A=\n");
  const std::string id = fx.import("app");
  std::filesystem::remove(fx.projects.path() / "app/.env");
  ASSERT_TRUE(rescan(fx, id, "app").ok());
  EXPECT_EQ(fx.count("env_files") + fx.count("health_findings") + fx.count("git_findings"), 0);
  // The import has logged an event already, so the newest one is picked by rowid.
  EXPECT_EQ(fx.one("SELECT message FROM scan_events ORDER BY rowid DESC LIMIT 1"), "Scanned 0 env files");
}

// A bundle import stores files whose bytes are not on disk: no hash, exists_on_disk 0.
void add_bundle_file(ProjectFixture& fx, const std::string& project_id, const std::string& file_id,
                     const std::string& path) {
  // A failing ASSERT_TRUE returns from this function and not from the test that called it, which
  // is also why the function returns void.
  ASSERT_TRUE(execute(fx.db(),
                      "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
                      "exists_on_disk, last_modified_at, created_at, updated_at) VALUES (?1, ?2, ?3, 'default', '', "
                      "0, NULL, 't', 't')",
                      file_id, project_id, path)
                  .ok());
  // The entry id is derived from the file id, so a test can tell whether this very row survived a
  // scan: "bundle-file" gives "bundle-file-entry".
  ASSERT_TRUE(execute(fx.db(),
                      "INSERT INTO env_entries (id, env_file_id, key_name, value_ciphertext, value_nonce, value_tag, "
                      "key_version, is_secret, is_empty, is_placeholder, line_number, updated_at) VALUES "
                      "(?1, ?2, 'SECRET', 'c', 'n', 't', 1, 1, 0, 0, 1, 't')",
                      file_id + "-entry", file_id)
                  .ok());
}

TEST(PersistScan, KeepsBundleFilesThatAreNotOnDiskAndAdoptsThemWhenTheyAppear) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string id = fx.import("app");
  add_bundle_file(fx, id, "bundle-file", "svc/.env");
  // Here the flag says the file is not on disk although it is. The scan has to correct it to 1.
  ASSERT_TRUE(execute(fx.db(), "UPDATE env_files SET exists_on_disk = 0 WHERE relative_path = '.env'").ok());

  ASSERT_TRUE(rescan(fx, id, "app").ok());
  // The scan does not see svc/.env, yet the row stays because exists_on_disk is 0. A row with 1
  // would be removed, as in the test of a file gone from disk, so this flag alone separates the
  // two cases.
  EXPECT_EQ(fx.one("SELECT id, file_hash, exists_on_disk FROM env_files WHERE relative_path = 'svc/.env'"),
            "bundle-file||0");
  EXPECT_EQ(fx.one("SELECT id FROM env_entries WHERE env_file_id = 'bundle-file'"), "bundle-file-entry");
  EXPECT_EQ(fx.one("SELECT exists_on_disk FROM env_files WHERE relative_path = '.env'"), "1");

  // Now the path exists on disk. The stored row is taken over with its id, gets a hash of 64
  // characters and the flag 1, and from then on follows the file: SECRET goes and OTHER comes.
  fx.write("app/svc/.env", "OTHER=2\n");
  ASSERT_TRUE(rescan(fx, id, "app").ok());
  EXPECT_EQ(fx.one("SELECT id, exists_on_disk, length(file_hash) FROM env_files WHERE relative_path = 'svc/.env'"),
            "bundle-file|1|64");
  EXPECT_EQ(fx.rows("SELECT key_name FROM env_entries WHERE env_file_id = 'bundle-file'"),
            std::vector<std::string>{"OTHER"});
}

// The stored health findings of a project file by file, each file's in rowid order, with the file
// given by its path.
std::vector<std::string> stored_health(ProjectFixture& fx, const std::string& project_id) {
  // The columns and the "|" between them have to match what computed_health builds, down to
  // "<null>" for a missing key.
  return fx.rows(
      "SELECT f.relative_path, h.key_name, h.severity, h.finding_type, h.message "
      "FROM health_findings h JOIN env_files f ON f.id = h.env_file_id "
      "WHERE h.project_id = '" +
      project_id + "' ORDER BY f.relative_path, h.rowid");
}

// What a scan of the folder computes, file by file, each file's in list order, which is the order
// they are stored in.
std::vector<std::string> computed_health(ProjectFixture& fx, const std::string& name) {
  const auto files = scan_project_folder(fx.root(name)).value().files;
  auto findings = compute_health_findings(files);
  // The sort has to be stable. It groups the findings by file to match the query, and within a
  // file the list order is the very thing being compared. Each finding must have a path here,
  // since the comparison dereferences it.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const auto& a, const auto& b) { return *a.relative_path < *b.relative_path; });
  std::vector<std::string> out;
  for (const HealthFindingDraft& f : findings) {
    out.push_back((f.relative_path ? *f.relative_path : "<null>") + "|" + std::string(f.key_name().value_or("<null>")) +
                  "|" + std::string(f.severity()) + "|" + std::string(f.finding_type()) + "|" + f.message());
  }
  return out;
}

TEST(PersistScan, EachScanLeavesExactlyItsFindingsUnderNewIds) {
  ProjectFixture fx;
  fx.write("other/.env.example", "O=\n");
  fx.write("other/.env", "P=1\n");
  const std::string other = fx.import("other");
  // A second project with findings of its own stands beside the one being rescanned. Its ids and
  // times are compared at the end, so a scan that replaced findings without regard to the project
  // would be noticed.
  const auto other_findings = fx.rows("SELECT id, created_at FROM health_findings ORDER BY rowid");
  ASSERT_FALSE(other_findings.empty());

  // Each step changes the list: more findings, the same ones, some shifted, fewer, none, some again.
  const std::vector<std::vector<std::pair<std::string, std::string>>> steps = {
      {{".env.example", "A=\nB=\nC=\n"}, {".env", "A=1\n"}, {"x/.env", "B=changeme\nZ=1\n"}},
      {{".env.example", "A=\nB=\nC=\n"}, {".env", "A=1\n"}, {"x/.env", "B=changeme\nZ=1\n"}},
      {{".env.example", "A=\nB=\nC=\n"}, {".env", "A=1\nA=2\nQ=\n"}, {"x/.env", "B=changeme\nZ=1\n"}},
      {{".env.example", "A=\nC=\n"}, {".env", "A=1\nC=3\n"}, {"x/.env", "Z=1\n"}},
      {{".env", "A=1\n"}, {"x/.env", "Z=1\n"}},
      {{".env.example", "K=\n"}, {".env", "A=1\n"}, {"x/.env", "K=xxx\n"}},
  };
  std::string id;
  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // The folder is built anew for each step, so a file the step does not name is gone from disk.
    // In step 0 there is no folder yet, which remove_all does not treat as an error.
    std::filesystem::remove_all(fx.root("app"));
    for (const auto& [path, text] : steps[step]) fx.write("app/" + path, text);
    // This also picks up ids of the other project. They do no harm, because the check below asks
    // for old ids within this project only.
    const auto before = fx.rows("SELECT id FROM health_findings");
    if (step == 0) {
      id = fx.import("app");
    } else {
      ASSERT_TRUE(rescan(fx, id, "app").ok());
    }
    // Compares content and order, so a finding left over from the previous step, a missing one or
    // two in the wrong order all fail here.
    EXPECT_EQ(stored_health(fx, id), computed_health(fx, "app"));
    for (const std::string& old : before) {
      EXPECT_TRUE(
          fx.rows("SELECT 1 FROM health_findings WHERE project_id = '" + id + "' AND id = '" + old + "'").empty());
    }
    // Every finding of the project must carry the time of the last scan. A row kept from an
    // earlier scan would show up as a mismatch even if its content were right.
    EXPECT_EQ(fx.one("SELECT COUNT(*) FROM health_findings WHERE project_id = '" + id +
                     "' AND created_at <> (SELECT last_scanned_at FROM projects WHERE id = '" + id + "')"),
              "0");
  }
  EXPECT_EQ(fx.rows("SELECT id, created_at FROM health_findings WHERE project_id = '" + other + "' ORDER BY rowid"),
            other_findings);
}

// The health reply of a project without ids: what the user sees, in the order it comes.
std::vector<std::string> health_reply(ProjectFixture& fx, const std::string& project_id) {
  // Ids are left out because two projects with the same files are compared, and their ids differ.
  const auto findings = load_health_findings_json(fx.db(), project_id);
  std::vector<std::string> out;
  for (const testing::HealthFinding& f : testing::read_health_findings(findings.value())) {
    out.push_back(f.key_name.value_or("<null>") + "|" + f.severity + "|" + f.finding_type + "|" + f.message);
  }
  return out;
}

// Every step compares the project that has been rescanned so far with a new import of the same
// files. In step 1 .env gains a duplicate key while b/.env has had one since step 0. If old rows
// were kept and new ones appended, the finding of b/.env would come first merely because it is
// older.
TEST(PersistScan, ARescanListsTiedFindingsInTheOrderAFirstImportOfTheSameFilesDoes) {
  // Findings that tie on severity, type and key come back in the order they were stored.
  const std::vector<std::vector<std::pair<std::string, std::string>>> steps = {
      {{".env", "A=1\n"}, {"b/.env", "B=1\nB=2\n"}},
      {{".env", "A=1\nA=2\n"}, {"b/.env", "B=1\nB=2\n"}},
      {{".env", "A=1\nA=2\nC=1\nC=2\n"}, {"b/.env", "B=1\nB=2\n"}, {"c/.env", "D=\nD=\n"}},
      {{".env.example", "K=\n"}, {".env", "K=\n"}, {"b/.env", "B=1\nB=2\nK=\n"}},
      {{".env.example", "K=\nL=\n"}, {".env", "K=\nL=\n"}, {"b/.env", "B=1\nB=2\nK=\n"}},
  };
  ProjectFixture fx;
  std::string id;
  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Each step needs a folder name of its own, since importing a known root would return the
    // stored project without scanning.
    const std::string fresh = "fresh" + std::to_string(step);
    std::filesystem::remove_all(fx.root("app"));
    for (const auto& [path, text] : steps[step]) {
      fx.write("app/" + path, text);
      // The same text goes to both folders, so any difference in the replies comes from the
      // history of the first project.
      fx.write(fresh + "/" + path, text);
    }
    if (step == 0) {
      id = fx.import("app");
    } else {
      ASSERT_TRUE(rescan(fx, id, "app").ok());
    }
    // Health findings are loaded by project, so the earlier fresh projects in this database do not
    // mix into either side.
    EXPECT_EQ(health_reply(fx, id), health_reply(fx, fx.import(fresh)));
  }
}

TEST(PersistScan, AFailingStatementStopsTheScanWithTheDatabaseError) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string id = fx.import("app");
  // The insert into git_findings is made to fail, and its message has to reach the caller. What
  // the failed scan leaves in the tables is not checked here; the sync test below covers rolling
  // back.
  ASSERT_TRUE(fx.db()
                  .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON git_findings "
                        "BEGIN SELECT RAISE(ABORT, 'no room'); END")
                  .ok());
  EXPECT_EQ(error_text(rescan(fx, id, "app")), "database error: no room");
}

TEST(PersistScan, SealsValuesUnderTheEntryPlaceSoTheyOpenOnlyThere) {
  ProjectFixture fx;
  // Both entries have the same key name, so a seal tied to the name alone would still open after
  // the swap. It has to depend on where the entry is stored.
  fx.write("app/.env", "A=alpha\n");
  fx.write("app/.env.local", "A=beta\n");
  fx.import("app");
  // Swapping the two sealed values between files must not let either open.
  ASSERT_TRUE(fx.db()
                  .exec("CREATE TEMP TABLE seals AS SELECT env_file_id, value_ciphertext c, value_nonce n, value_tag t "
                        "FROM env_entries; "
                        "UPDATE env_entries SET (value_ciphertext, value_nonce, value_tag) = (SELECT c, n, t FROM "
                        "seals WHERE seals.env_file_id <> env_entries.env_file_id)")
                  .ok());
  for (const std::string& id : fx.rows("SELECT id FROM env_entries")) {
    EXPECT_EQ(error_text(load_entry_value(fx.db(), fx.key(), id)), "crypto error");
  }
}

// A trailing slash does not hide the folder name. Where no usable name remains, as for "/", an
// empty root, a path ending in ".." or bytes that are not UTF-8, the fixed name "Project" is used,
// so a project is not stored without a name.
TEST(ProjectName, IsTheRootFolderNameOrProject) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/app", "app"}, {"/home/me/app/", "app"}, {"/", "Project"},         {"", "Project"},
      {"/a/..", "Project"},    {"/a/b\xff", "Project"},  {"/srv/my app", "my app"}};
  for (const auto& [root, name] : cases) EXPECT_EQ(project_name_for_root(root), name) << root;
}

TEST(PersistScan, APersistedProjectTakesItsFolderNameAgain) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string id = fx.import("app");
  // A project may carry a name that did not come from its folder. The next scan overwrites it with
  // the folder name, so such a name lasts only until then.
  ASSERT_TRUE(fx.db().exec("UPDATE projects SET name = 'From bundle'").ok());
  ASSERT_TRUE(rescan(fx, id, "app").ok());
  EXPECT_EQ(fx.one("SELECT name FROM projects"), "app");
}

TEST(SyncProjectAfterWrite, StoresTheNewFileAndRecordsTheCallersSnapshotInsideItsTransaction) {
  ProjectFixture fx;
  fx.write("app/.env.example", "A=\n");
  const std::string id = fx.import("app");
  fx.write("app/.env", "A=1\n");

  // The sync and the load of the detail run in one transaction, so the reply describes what is
  // about to be committed. MV_TRY leaves the lambda on an error, and with_transaction then rolls
  // back.
  auto committed = detail_of(with_transaction(fx.db(), [&]() -> Result<std::string> {
    MV_TRY(sync_project_after_write(fx.db(), fx.key(), id, fx.root("app"), "Created from example"));
    return load_project_detail_json(fx.db(), id);
  }));
  ASSERT_TRUE(committed.ok()) << error_text(committed);
  ASSERT_EQ(committed->env_files.size(), 2u);
  EXPECT_EQ(committed->env_files[0].relative_path, ".env");
  // The snapshot just taken comes first in the detail; the one from the import makes the count 2.
  EXPECT_EQ(committed->snapshots.at(0).reason, "Created from example");
  EXPECT_EQ(fx.count("version_snapshots"), 2);

  // The caller rolls back: nothing of the sync stays.
  fx.write("app/.env.local", "B=1\n");
  auto rolled_back = with_transaction(fx.db(), [&]() -> Status {
    MV_TRY(sync_project_after_write(fx.db(), fx.key(), id, fx.root("app"), "Later"));
    MV_TRY_ASSIGN(std::string detail, load_project_detail_json(fx.db(), id));
    EXPECT_EQ(testing::read_detail(detail).env_files.size(), 3u);  // the detail sees the open transaction
    // The sync itself has succeeded at this point. Returning an error from the lambda is what
    // makes with_transaction undo it, so the counts below stay at 2 files and 2 snapshots.
    return AppError::message("later step failed");
  });
  EXPECT_EQ(error_text(rolled_back), "later step failed");
  EXPECT_EQ(fx.count("env_files"), 2);
  EXPECT_EQ(fx.count("version_snapshots"), 2);
}

// A write elsewhere in the project while a stored file stands replaced by a pipe: the file keeps
// its stored copy and says why, instead of being dropped as gone.
TEST(SyncProjectAfterWrite, KeepsTheStoredCopyOfAFileReplacedByAPipe) {
  ProjectFixture fx;
  fx.write("app/.env.example", "A=\n");
  fx.write("app/.env.local", "B=kept\n");
  const std::string id = fx.import("app");
  const std::filesystem::path local = fx.projects.path() / "app/.env.local";
  std::filesystem::remove(local);
  // mkfifo fails if the path exists, which is why the file is removed first. Opening a pipe for
  // reading normally waits for a writer, and there is none here, so a scan that opened it like a
  // plain file would hang.
  ASSERT_EQ(::mkfifo(local.c_str(), 0600), 0);
  fx.write("app/.env", "A=1\n");

  auto synced = detail_of(with_transaction(fx.db(), [&]() -> Result<std::string> {
    MV_TRY(sync_project_after_write(fx.db(), fx.key(), id, fx.root("app"), "Created from example"));
    return load_project_detail_json(fx.db(), id);
  }));
  ASSERT_TRUE(synced.ok()) << error_text(synced);
  ASSERT_EQ(synced->env_files.size(), 3u);
  // The detail lists .env, .env.example and .env.local in this order, so the replaced file is at
  // index 2.
  const testing::EnvFileDetail& kept = synced->env_files[2];
  EXPECT_EQ(kept.relative_path, ".env.local");
  ASSERT_EQ(kept.entries.size(), 1u);
  // The old entry is still there and its value still opens, so the kept row has a usable seal and
  // not just its key name.
  EXPECT_EQ(load_entry_value(fx.db(), fx.key(), kept.entries[0].id).value(), "kept");
  ASSERT_EQ(kept.parse_issues.size(), 1u);
  // The kept copy has one issue, which tells the user that the values shown are the stored ones
  // and why the file was not read again.
  EXPECT_EQ(kept.parse_issues[0].issue_type, kNotReadIssueType);
  EXPECT_EQ(kept.parse_issues[0].message, kPipeMessage);
}

}  // namespace
}  // namespace mirovan
