/*
 * Runs the project commands (rescan, delete, key search) against a real folder and database held
 * by a ProjectFixture. A test writes files, imports the folder, changes the disk or the stored
 * rows, calls the command again and then checks both the returned result and the tables.
 * `stored_state` dumps the tables as text, so that "nothing was changed" is one comparison of a
 * dump before with a dump after. Rescans come in two forms: the plain call stores a new scan each
 * time, while RescanWhen::Changed stores one only when something differs and says so in `stored`.
 */
#include "modules/projects/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "modules/projects/detail.hpp"
#include "modules/projects/project_fixture.hpp"
#include "modules/scanner/scanner.hpp"
#include "platform/git_runner.hpp"
#include "shared/entry_value.hpp"

namespace mirovan {
namespace {

using testing::error_text;
using testing::ProjectFixture;
using Paths = std::vector<std::string>;

// Everything a rescan may change, as text.
std::vector<std::string> stored_state(ProjectFixture& fx) {
  // SELECT * takes in each column, so a changed timestamp shows up as well as a changed value. The
  // statement in front of each row keeps rows of different tables apart.
  std::vector<std::string> all;
  for (const char* sql : {"SELECT * FROM projects", "SELECT * FROM env_files ORDER BY id",
                          "SELECT * FROM env_entries ORDER BY id", "SELECT * FROM parse_issues ORDER BY id",
                          "SELECT * FROM health_findings ORDER BY id", "SELECT * FROM git_findings ORDER BY id",
                          "SELECT * FROM version_snapshots ORDER BY id", "SELECT * FROM scan_events ORDER BY id"}) {
    for (std::string& row : fx.rows(sql)) all.push_back(sql + std::string(": ") + row);
  }
  return all;
}

TEST(RescanProject, SortsEveryPathIntoAddedModifiedRemovedOrUnchanged) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  fx.write("app/b/.env", "B=1\n");
  fx.write("app/c/.env", "C=1\n");
  fx.write("app/a/.env", "D=1\n");
  const std::string id = fx.import("app");

  // The files were written in the order root, b, c, a; the result lists them in path order.
  auto quiet = rescan_project(*fx.state, id);
  ASSERT_TRUE(quiet.ok()) << error_text(quiet);
  EXPECT_EQ(quiet->unchanged, (Paths{".env", "a/.env", "b/.env", "c/.env"}));
  EXPECT_TRUE(quiet->added.empty() && quiet->modified.empty() && quiet->removed.empty());
  // The rowid settles the order when the import and the rescan carry the same created_at. The
  // plain rescan stores a snapshot even though no file changed.
  EXPECT_EQ(fx.one("SELECT reason FROM version_snapshots ORDER BY created_at DESC, rowid DESC LIMIT 1"),
            "Project rescan");

  // One change per outcome: b gets new content, c goes away and two files are new, while the root
  // .env is left alone. The file a/.env keeps its content on disk too, but loses its stored hash
  // below and must therefore come out as modified.
  fx.write("app/b/.env", "B=2\n");
  std::filesystem::remove(fx.projects.path() / "app/c/.env");
  fx.write("app/.env.local", "N=1\n");
  fx.write("app/z/.env", "N=1\n");
  // An empty stored hash never counts as unchanged.
  ASSERT_TRUE(fx.db().exec("UPDATE env_files SET file_hash = '' WHERE relative_path = 'a/.env'").ok());

  auto changed = rescan_project(*fx.state, id);
  ASSERT_TRUE(changed.ok()) << error_text(changed);
  EXPECT_EQ(changed->added, (Paths{".env.local", "z/.env"}));
  EXPECT_EQ(changed->modified, (Paths{"a/.env", "b/.env"}));
  EXPECT_EQ(changed->removed, (Paths{"c/.env"}));
  EXPECT_EQ(changed->unchanged, (Paths{".env"}));
  // Both rescans stored a snapshot under this reason; the one the import may have made is not
  // counted here.
  EXPECT_EQ(fx.one("SELECT COUNT(*) FROM version_snapshots WHERE reason = 'Project rescan'"), "2");

  std::string json;
  write_rescan_result_json(changed.value(), json);
  EXPECT_EQ(
      json,
      R"({"added":[".env.local","z/.env"],"modified":["a/.env","b/.env"],"removed":["c/.env"],"unchanged":[".env"]})");
}

TEST(RescanProject, DoesNotReportBundleFilesWithoutAFileAsRemoved) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string id = fx.import("app");
  // This row stands for a file that is known to the project but has no file on disk:
  // exists_on_disk is 0 and the hash is empty. The rescan finds nothing at api/.env, yet must
  // neither report it as removed nor delete its row, hence the count of 2.
  ASSERT_TRUE(
      execute(fx.db(),
              "INSERT INTO env_files (id, project_id, relative_path, environment_name, file_hash, "
              "exists_on_disk, created_at, updated_at) VALUES ('f', ?1, 'api/.env', 'default', '', 0, 't', 't')",
              id)
          .ok());
  auto result = rescan_project(*fx.state, id);
  ASSERT_TRUE(result.ok()) << error_text(result);
  EXPECT_TRUE(result->removed.empty());
  EXPECT_EQ(fx.count("env_files"), 2);
}

TEST(RescanProject, AFailureInTheMiddleLeavesTheStoredStateUnchanged) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\nB=\n");
  fx.write("app/.env.example", "A=\n");
  const std::string id = fx.import("app");
  const auto before = stored_state(fx);

  // A modified, an added and a removed file give the rescan something of each kind to write before
  // it fails.
  fx.write("app/.env", "A=2\nC=3\n");
  fx.write("app/x/.env", "X=1\n");
  std::filesystem::remove(fx.projects.path() / "app/.env.example");
  // The trigger is made after the import, so only the rescan's snapshot hits it. RAISE(ABORT)
  // undoes just the failing INSERT and leaves the transaction open; what the rescan wrote before
  // it goes away only if the rescan rolls back itself.
  ASSERT_TRUE(fx.db()
                  .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON version_snapshots "
                        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")
                  .ok());
  EXPECT_EQ(error_text(rescan_project(*fx.state, id)), "database error: disk I/O error");
  EXPECT_EQ(stored_state(fx), before);
  // A transaction left open would make the next BEGIN on this connection fail.
  EXPECT_FALSE(fx.db().in_transaction());
}

TEST(RescanProject, AFolderThatIsGoneChangesNothing) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string id = fx.import("app");
  const auto before = stored_state(fx);
  // A missing folder must end in an error. Taken for an empty folder, it would turn each stored
  // file into a removed one.
  std::filesystem::remove_all(fx.projects.path() / "app");
  EXPECT_EQ(error_text(rescan_project(*fx.state, id)), "project path is not a folder");
  EXPECT_EQ(stored_state(fx), before);
  EXPECT_EQ(error_text(rescan_project(*fx.state, "nope")), "not found: project");
}

// A file that stopped being readable while the project was closed: the rescan still reads and
// stores every other file, lists that one with why it was not read, and keeps what is stored of
// it (ids, values, hash) as the copy of the last scan that read it, claiming no finding for it.
// Once it is readable again it is read as any file.
TEST(RescanProject, AFileThatCannotBeReadKeepsItsStoredCopyWhileTheOthersAreRescanned) {
  namespace fs = std::filesystem;
  // One way to make app/.env unreadable: `make` receives the path of the file, and `why` is the
  // exact message the rescan must store for it.
  struct Breakage {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string why;
  };
  const std::vector<Breakage> breakages = {
      {"a byte that is not UTF-8", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "C=\xff\n"; },
       kNotUtf8Message},
      {"a folder in its place",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p);
       },
       kFolderMessage},
      {"a named pipe in its place",
       [](const fs::path& p) {
         fs::remove(p);
         // Opening a pipe for reading normally waits for a writer, so a rescan that simply opened
         // it would hang here.
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       kPipeMessage},
      {"no permission to read it", [](const fs::path& p) { fs::permissions(p, fs::perms::none); },
       "Env file could not be read: Permission denied (os error 13)"},
  };
  for (const Breakage& breakage : breakages) {
    SCOPED_TRACE(breakage.what);
    // Root reads a file of any mode.
    if (breakage.why.find("Permission") != std::string::npos && ::geteuid() == 0) continue;
    ProjectFixture fx;
    fx.write("app/.env", "A=1\nB=secret-b\n");
    // Z is in the example alone, so the import finds it missing from .env. That finding has to be
    // gone once the file can no longer be read.
    fx.write("app/.env.example", "A=\nB=\nZ=\n");
    fx.write("app/web/.env.local", "C=1\n");
    const std::string id = fx.import("app");
    // Id, hash and modification time in one text: all three must outlast the failed read.
    const auto file_row = [&] {
      return fx.one(
          "SELECT id || ' ' || file_hash || ' ' || last_modified_at FROM env_files WHERE relative_path = '.env'");
    };
    const std::string row_before = file_row();
    // Sorted by key name, so index 0 is the entry of A and index 1 that of B.
    const auto entry_ids = [&] {
      return fx.rows(
          "SELECT ee.id FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id "
          "WHERE ef.relative_path = '.env' ORDER BY ee.key_name");
    };
    const std::vector<std::string> ids_before = entry_ids();
    ASSERT_EQ(ids_before.size(), 2u);

    const fs::path env = fx.projects.path() / "app/.env";
    breakage.make(env);
    fx.write("app/web/.env.local", "C=2\nD=3\n");
    auto rescan = rescan_project(*fx.state, id);
    ASSERT_TRUE(rescan.ok()) << error_text(rescan);
    // The unread file counts as modified: its path is still there, so it is not removed, and its
    // state differs from the last scan.
    EXPECT_EQ(rescan->modified, (Paths{".env", "web/.env.local"}));
    EXPECT_EQ(rescan->unchanged, (Paths{".env.example"}));
    EXPECT_TRUE(rescan->removed.empty());

    // The sibling's change is stored.
    EXPECT_EQ(fx.rows("SELECT ee.key_name FROM env_entries ee JOIN env_files ef ON ef.id = ee.env_file_id "
                      "WHERE ef.relative_path = 'web/.env.local' ORDER BY ee.key_name"),
              (Paths{"C", "D"}));
    // The file says why it was not read, and its stored copy is as it was.
    EXPECT_EQ(fx.rows("SELECT pi.issue_type || ' ' || pi.line_number || ' ' || pi.message FROM parse_issues pi "
                      "JOIN env_files ef ON ef.id = pi.env_file_id WHERE ef.relative_path = '.env'"),
              (Paths{std::string(kNotReadIssueType) + " 1 " + breakage.why}));
    EXPECT_EQ(file_row(), row_before);
    EXPECT_EQ(entry_ids(), ids_before);
    // The ids alone would not show that the value survived, so B is read back with the key.
    auto value = load_entry_value(fx.db(), fx.key(), ids_before[1]);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), "secret-b");
    // Nothing is claimed of a file not read: no key of the example is missing from it.
    EXPECT_EQ(fx.rows("SELECT hf.message FROM health_findings hf JOIN env_files ef ON ef.id = hf.env_file_id "
                      "WHERE ef.relative_path = '.env'"),
              Paths{});
    // The readable sibling is still held against the example: it has C and D and so lacks A, B and
    // Z. C and D would be extra findings, which the filter on 'missing' leaves out.
    EXPECT_EQ(fx.rows("SELECT hf.message FROM health_findings hf JOIN env_files ef ON ef.id = hf.env_file_id "
                      "WHERE ef.relative_path = 'web/.env.local' AND hf.finding_type = 'missing' ORDER BY hf.key_name"),
              (Paths{"A is missing from web/.env.local", "B is missing from web/.env.local",
                     "Z is missing from web/.env.local"}));

    // Opening the project again finds nothing new to store while the file stays as it is.
    auto again = rescan_project(*fx.state, id, RescanWhen::Changed);
    ASSERT_TRUE(again.ok()) << error_text(again);
    EXPECT_EQ(again->stored, false);
    EXPECT_EQ(again->unchanged, (Paths{".env", ".env.example", "web/.env.local"}));

    // Readable again: read as any file, the reason gone.
    if (fs::is_directory(env)) {
      fs::remove(env);
    } else {
      fs::permissions(env, fs::perms::owner_all);
      // The old file has to go before the write below: opening a pipe for writing would wait for a
      // reader.
      fs::remove(env);
    }
    fx.write("app/.env", "A=9\n");
    auto mended = rescan_project(*fx.state, id, RescanWhen::Changed);
    ASSERT_TRUE(mended.ok()) << error_text(mended);
    EXPECT_EQ(mended->modified, (Paths{".env"}));
    EXPECT_EQ(fx.rows("SELECT pi.issue_type FROM parse_issues pi JOIN env_files ef ON ef.id = pi.env_file_id "
                      "WHERE ef.relative_path = '.env'"),
              Paths{});
    // The entry of A keeps its id although its value went from 1 to 9; the entry of B is gone with
    // its line.
    EXPECT_EQ(entry_ids(), Paths{ids_before[0]});
  }
}

// The same content read again after the file was not read is stored again: its reason must go.
TEST(RescanProject, AFileReadAgainWithItsOldContentIsStoredAgain) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string id = fx.import("app");
  const std::filesystem::path env = fx.projects.path() / "app/.env";
  std::filesystem::remove(env);
  std::filesystem::create_directories(env);
  ASSERT_TRUE(rescan_project(*fx.state, id).ok());
  std::filesystem::remove(env);
  fx.write("app/.env", "A=1\n");
  // The unread file kept the hash of "A=1\n", so the hashes match again. Compared by hash alone,
  // the file would be unchanged and the stored reason would stay in parse_issues.
  auto rescan = rescan_project(*fx.state, id, RescanWhen::Changed);
  ASSERT_TRUE(rescan.ok()) << error_text(rescan);
  EXPECT_EQ(rescan->modified, (Paths{".env"}));
  EXPECT_EQ(rescan->stored, true);
  EXPECT_EQ(fx.count("parse_issues"), 0);
}

// Runs git in `dir` and expects exit status 0. A failed ASSERT leaves only this helper, not the
// test that called it, so the test runs on with the failure recorded.
void git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const GitRun run = run_git(dir.string(), args);
  ASSERT_EQ(run.outcome, GitRun::Outcome::Exited);
  ASSERT_EQ(run.exit_status, 0);
}

// Opening a project asks for a rescan stored only when something differs: an unchanged project
// is left exactly as stored, and each kind of change the findings can see is stored in full.
TEST(RescanProject, WhenChangedStoresOnlyAChangeOfTheFilesOrOfTheirGitFindings) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::filesystem::path app = fx.root("app");
  fx.write("app/.env.example", "A=\n");
  // The repository has to exist before the import. Made later, it could change the git findings,
  // and the first rescan below would no longer be quiet.
  git(app, {"init", "-q", "."});
  const std::string id = fx.import("app");
  const auto count = [&](const char* table) { return fx.rows(std::string("SELECT id FROM ") + table).size(); };

  const auto before = stored_state(fx);
  auto quiet = rescan_project(*fx.state, id, RescanWhen::Changed);
  ASSERT_TRUE(quiet.ok()) << error_text(quiet);
  EXPECT_EQ(quiet->stored, false);
  EXPECT_EQ(quiet->unchanged, (Paths{".env", ".env.example"}));
  EXPECT_EQ(stored_state(fx), before);

  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> git_types;  // the stored git findings after the change
  };
  // The steps build on each other, so their order matters. The first two leave .env itself alone
  // and change only what git says of it: ignored, it has no finding; put in the index, it is
  // tracked. Since .gitignore already covers it by then, git add needs -f. The last step changes
  // the content and keeps the tracked finding.
  const Change changes[] = {
      {"a .gitignore covers .env", [&] { fx.write("app/.gitignore", ".env\n"); }, {}},
      {"git's index holds .env",
       [&] {
         git(app, {"add", "-f", ".env"});
       },
       {"tracked"}},
      {"the file changed", [&] { fx.write("app/.env", "A=2\n"); }, {"tracked"}},
  };
  for (const Change& change : changes) {
    const std::size_t snapshots = count("version_snapshots");
    change.make();
    auto stored = rescan_project(*fx.state, id, RescanWhen::Changed);
    ASSERT_TRUE(stored.ok()) << change.what << ": " << error_text(stored);
    EXPECT_EQ(stored->stored, true) << change.what;
    EXPECT_EQ(fx.rows("SELECT finding_type FROM git_findings ORDER BY finding_type"), change.git_types) << change.what;
    // Exactly one more snapshot shows that the change was stored as one scan.
    EXPECT_EQ(count("version_snapshots"), snapshots + 1) << change.what;
    auto again = rescan_project(*fx.state, id, RescanWhen::Changed);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->stored, false) << change.what << ": the stored scan matches the disk";
  }
  // The full rescan still answers without the flag.
  auto full = rescan_project(*fx.state, id);
  ASSERT_TRUE(full.ok());
  // An absent flag differs from false: it means the caller did not ask whether anything had to be
  // stored.
  EXPECT_EQ(full->stored, std::nullopt);
}

TEST(ProjectCommands, RescanAndDeleteNeedTheKey) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string id = fx.import("app");
  fx.lock();
  EXPECT_EQ(error_text(rescan_project(*fx.state, id)), "workspace is locked");
  EXPECT_EQ(error_text(delete_project(*fx.state, id)), "workspace is locked");
  EXPECT_EQ(fx.count("projects"), 1);
  // The readers work while locked.
  EXPECT_EQ(list_projects(*fx.state)->size(), 1u);
  EXPECT_EQ(search_env_keys(*fx.state, "a")->size(), 1u);
  EXPECT_TRUE(get_project_detail(*fx.state, AppHandle{}, id).ok());
}

// The duplicate A in app gives it findings and an issue of its own. The empty K in keep leaves
// rows of a second project behind, so that a delete reaching too far would show.
TEST(DeleteProject, RemovesEverythingStoredForTheProjectOnce) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\nA=2\n");
  fx.write("keep/.env", "K=\n");
  const std::string id = fx.import("app");
  fx.import("keep");
  // This compares texts, not numbers. It works for counts, since a positive count starts with a
  // digit from 1 to 9 and so sorts after "0".
  ASSERT_GT(fx.one("SELECT COUNT(*) FROM health_findings WHERE project_id = '" + id + "'"), "0");
  ASSERT_TRUE(delete_project(*fx.state, id).ok());
  for (const char* table : {"env_files", "scan_events", "version_snapshots", "health_findings", "git_findings"}) {
    EXPECT_EQ(fx.one("SELECT COUNT(*) FROM " + std::string(table) + " WHERE project_id = '" + id + "'"), "0") << table;
    EXPECT_NE(fx.count(table), 0) << table;
  }
  // Entries and issues carry no project id, only that of their file, so they are checked through
  // what is left: the one key of keep, and no issue whose file is gone.
  EXPECT_EQ(fx.rows("SELECT key_name FROM env_entries"), Paths{"K"});
  EXPECT_EQ(fx.one("SELECT COUNT(*) FROM parse_issues WHERE env_file_id NOT IN (SELECT id FROM env_files)"), "0");
  // Deleting a project removes rows only; the env files of the user stay on disk.
  EXPECT_TRUE(std::filesystem::exists(fx.projects.path() / "app/.env"));
  EXPECT_EQ(error_text(delete_project(*fx.state, id)), "not found: project");
  EXPECT_EQ(error_text(get_project_detail(*fx.state, AppHandle{}, id)), "not found: project");
  // Delete and detail report an unknown project, while the two checks answer with an empty list.
  EXPECT_EQ(run_health_check(*fx.state, id).value(), "[]");
  EXPECT_TRUE(run_git_safety_check(*fx.state, id)->empty());
}

TEST(SearchEnvKeys, MatchesKeysLikeTheTrimmedQuery) {
  ProjectFixture fx;
  fx.write("beta/.env", "API_URL=x\nOTHER=y\n");
  fx.write("alpha/.env", "my_api=\nApi=changeme\n");
  fx.write("alpha/b/.env", "AXB=1\nA_B=2\nNONE=\n");
  fx.import("beta");
  fx.import("alpha");

  // Gives each hit as project:path:key:status, in the order of the search, so that one comparison
  // covers match, order and status.
  auto keys = [&fx](const std::string& query) {
    std::vector<std::string> out;
    const auto results = search_env_keys(*fx.state, query).value();
    for (const KeySearchResult& r : results) {
      out.push_back(r.project_name + ":" + r.relative_path + ":" + r.key_name + ":" + r.status);
    }
    return out;
  };
  // Spaces and the tab are trimmed and case is ignored, so api finds Api, my_api and API_URL. The
  // alpha project comes first although beta was imported before it.
  EXPECT_EQ(keys("  api \t"),
            (Paths{"alpha:.env:Api:placeholder", "alpha:.env:my_api:empty", "beta:.env:API_URL:present"}));
  // The underscore acts as the LIKE wildcard for one character, so a_b finds AXB as well as A_B. X
  // (0x58) sorts before _ (0x5f).
  EXPECT_EQ(keys("a_b"), (Paths{"alpha:b/.env:AXB:present", "alpha:b/.env:A_B:present"}));
  EXPECT_EQ(keys("Ü"), Paths{});
  // A query that is blank after trimming matches each stored key: 2 in beta, 2 in alpha/.env and 3
  // in alpha/b/.env make 7.
  EXPECT_EQ(keys(" ").size(), 7u);
  EXPECT_EQ(keys("").front(), "alpha:.env:Api:placeholder");
  EXPECT_EQ(keys("").back(), "beta:.env:OTHER:present");

  // With both flags set, empty wins over placeholder in the status.
  ASSERT_TRUE(fx.db().exec("UPDATE env_entries SET is_empty = 1, is_placeholder = 1 WHERE key_name = 'OTHER'").ok());
  EXPECT_EQ(keys("other"), Paths{"beta:.env:OTHER:empty"});

  std::string json;
  write_key_search_results_json(search_env_keys(*fx.state, "other").value(), json);
  auto r = search_env_keys(*fx.state, "other")->front();
  EXPECT_EQ(json, "[{\"project_id\":\"" + r.project_id + "\",\"project_name\":\"beta\",\"env_file_id\":\"" +
                      r.env_file_id +
                      "\",\"relative_path\":\".env\",\"key_name\":\"OTHER\",\"line_number\":2,"
                      "\"status\":\"empty\"}]");
  json.clear();
  write_key_search_results_json({}, json);
  EXPECT_EQ(json, "[]");
}

}  // namespace
}  // namespace mirovan
