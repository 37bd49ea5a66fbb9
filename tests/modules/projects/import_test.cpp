/*
 * Follows an import from the picked path to the stored project. A pick is first resolved to a
 * canonical root folder and, for a file, a path relative to it; the root then decides whether a
 * stored project is returned or a new one is scanned and saved. The last group starts one step
 * earlier, where a passphrase creates or unlocks the workspace before the target is looked at. The
 * tests share that state through a ProjectFixture, whose key slot and table counts show how far a
 * call got.
 */
#include "modules/projects/import.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "modules/projects/commands.hpp"
#include "modules/projects/detail.hpp"
#include "modules/workspace/app_state.hpp"
#include "modules/projects/project_fixture.hpp"
#include "modules/scanner/scanner.hpp"
#include "modules/workspace/trusted_device.hpp"
#include "shared/entry_value.hpp"
#include "shared/hash.hpp"
#include "support/detail_oracle.hpp"
#include "support/keyring.hpp"
#include "support/replies.hpp"

namespace mirovan {
namespace {

using testing::detail_of;
using testing::EnvFileDetail;
using testing::error_text;
using testing::import_result_of;
using testing::ParseIssueRecord;
using testing::ProjectFixture;
namespace fs = std::filesystem;

// Each case is reduced to one string, either the resolved kind, root and focus or the error text,
// so successes and failures share a table. Auto settles on folder or env_file from what is on
// disk, while an explicit kind that does not match the disk is an error.
TEST(PrepareImportTarget, ResolvesEachKindOfPickOrNamesWhyNot) {
  testing::TempDir dir;
  dir.write("app/.env.local", "A=1\n");
  dir.write("app/.env.", "");
  dir.write("app/env", "");
  dir.write("app/.envrc", "");
  // File names are matched with case: .ENV is refused although it differs from .env in nothing
  // else.
  dir.write("app/.ENV", "");
  fs::create_symlink(dir.path() / "app", dir.path() / "link");
  // The expected root is canonical because the temporary directory may itself lie behind a
  // symbolic link. The picks through "link" must come out as this same folder, or one project
  // could be stored under two roots.
  const std::string app = fs::canonical(dir.path() / "app").string();

  struct Case {
    std::string path;
    ImportTargetKind kind;
    std::string expected;  // "kind|root|focus" or the error text
  };
  const std::string base = dir.str();
  const std::vector<Case> cases = {
      {base + "/app", ImportTargetKind::Auto, "folder|" + app + "|<none>"},
      {"  " + base + "/app/ \n", ImportTargetKind::Folder, "folder|" + app + "|<none>"},
      {base + "/link", ImportTargetKind::Folder, "folder|" + app + "|<none>"},
      {base + "/app/.env.local", ImportTargetKind::Auto, "env_file|" + app + "|.env.local"},
      {base + "/link/./.env.local", ImportTargetKind::EnvFile, "env_file|" + app + "|.env.local"},
      {base + "/app/.env.", ImportTargetKind::EnvFile, "env_file|" + app + "|.env."},
      {base + "/app", ImportTargetKind::EnvFile, "import target must be an .env file"},
      {base + "/app/.env.local", ImportTargetKind::Folder, "import target must be a project folder"},
      {base + "/app/env", ImportTargetKind::Auto, "selected file must be named .env, .env.example, or .env.<mode>"},
      {base + "/app/.envrc", ImportTargetKind::EnvFile,
       "selected file must be named .env, .env.example, or .env.<mode>"},
      {base + "/app/.ENV", ImportTargetKind::Auto, "selected file must be named .env, .env.example, or .env.<mode>"},
      {base + "/missing", ImportTargetKind::Auto, "io error: No such file or directory (os error 2)"},
      {"   ", ImportTargetKind::Folder, "io error: No such file or directory (os error 2)"},
      {"~", ImportTargetKind::Folder, "io error: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto prepared = prepare_import_target({c.path, c.kind});
    // For a successful result this text is replaced below; for a failed one it is what gets
    // compared.
    std::string got = error_text(prepared);
    if (prepared.ok()) {
      got = std::string(import_target_kind_name(prepared->target.kind)) + "|" + prepared->root_path + "|" +
            prepared->focus_relative_path.value_or("<none>");
      // The target path is rebuilt from the root and the focus. A pick of link/./.env.local
      // therefore has to come back as the canonical app folder plus "/.env.local", not as it was
      // typed.
      EXPECT_EQ(prepared->target.path,
                prepared->focus_relative_path ? app + "/" + *prepared->focus_relative_path : app);
    }
    EXPECT_EQ(got, c.expected) << c.path;
  }
}

TEST(PrepareImportTarget, RefusesPathsThatAreNotUtf8) {
  testing::TempDir dir;
  const std::string folder = dir.str() + "/bad\xff";
  fs::create_directories(folder);
  dir.write("ok/.env", "");
  // The file is written under a plain name first and its folder renamed afterwards. This gives a
  // valid file name below a folder that is not UTF-8, so the check has to cover the whole path and
  // not just the last part.
  fs::rename(dir.path() / "ok", folder + "x");
  EXPECT_EQ(error_text(prepare_import_target({folder, ImportTargetKind::Folder})),
            "path contains non-UTF-8 characters");
  EXPECT_EQ(error_text(prepare_import_target({folder + "x/.env", ImportTargetKind::Auto})),
            "path contains non-UTF-8 characters");
}

// The whole text is compared, so field order counts as well as content. Quotes in a path are
// escaped, and a missing focus is written as null instead of being left out.
TEST(PrepareImportTarget, WritesTheResolvedPickAsJson) {
  PreparedImportTarget prepared{{"/p/a \"b\"/.env", ImportTargetKind::EnvFile}, "/p/a \"b\"", ".env"};
  std::string out;
  write_prepared_import_target_json(prepared, out);
  EXPECT_EQ(
      out,
      R"({"target":{"path":"/p/a \"b\"/.env","kind":"env_file"},"root_path":"/p/a \"b\"","focus_relative_path":".env"})");
  out.clear();
  write_prepared_import_target_json({{"/p", ImportTargetKind::Folder}, "/p", std::nullopt}, out);
  EXPECT_EQ(out, R"({"target":{"path":"/p","kind":"folder"},"root_path":"/p","focus_relative_path":null})");
}

TEST(ImportTargetReader, ReadsObjectAndArrayFormsAndNamesItsFailures) {
  // Gives the error message or "path|kind", so that good and bad input can be checked in the same
  // way.
  auto read = [](const char* text) {
    auto target = read_json_value(text, deserialize_import_target);
    if (!target.ok()) return target.error().message;
    return target.value().path + "|" + std::string(import_target_kind_name(target.value().kind));
  };
  // Fields may come in any order and unknown ones are skipped. The spaces around the path survive
  // the reader; trimming is left to prepare_import_target, whose cases above include a padded
  // path.
  EXPECT_EQ(read(R"({"kind":"env_file","path":" /a ","extra":1})"), " /a |env_file");
  EXPECT_EQ(read(R"(["/a","auto"])"), "/a|auto");
  // A kind may also be written as an object with the variant's name as its one key and null as its
  // value.
  EXPECT_EQ(read(R"({"path":"/a","kind":{"folder":null}})"), "/a|folder");
  EXPECT_EQ(read(R"({"path":"/a","kind":"dir"})"),
            "unknown variant `dir`, expected one of `folder`, `env_file`, `auto`");
  EXPECT_EQ(read(R"({"path":"/a"})"), "missing field `kind`");
  EXPECT_EQ(read(R"(5)"), "invalid type: integer `5`, expected struct ImportTarget");

  auto request = read_json_value(R"({"trust_device":false,"passphrase":" pw ","target":{"path":"/a","kind":"folder"}})",
                                 deserialize_create_workspace_and_import_request);
  ASSERT_TRUE(request.ok());
  // The reader must hand on the passphrase with its spaces, since they are part of what unlocks
  // the workspace.
  EXPECT_EQ(request.value().passphrase, " pw ");
  EXPECT_EQ(request.value().target.path, "/a");
  auto missing =
      read_json_value(R"({"target":["/a","auto"],"passphrase":"pw"})", deserialize_create_workspace_and_import_request);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing field `trust_device`");
}

// The root path identifies a project. Three imports of one root, by folder and by two of its
// files, leave one project, one snapshot and one scan event, because a known root is answered from
// the stored rows.
TEST(ImportTarget, ImportingAKnownRootReturnsTheStoredProjectUnchanged) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  const std::string root = fx.root("app");

  auto first = import_result_of(import_target(*fx.state, {root, ImportTargetKind::Folder}));
  ASSERT_TRUE(first.ok()) << error_text(first);
  EXPECT_FALSE(first->was_existing);
  EXPECT_FALSE(first->focused_env_file_id.has_value());
  ASSERT_EQ(first->detail.env_files.size(), 1u);
  ASSERT_EQ(first->detail.snapshots.size(), 1u);
  EXPECT_EQ(first->detail.snapshots[0].reason, "Initial import");

  // This file appears after the first import. Picking it finds the known root but no stored row to
  // focus, so the import succeeds with an empty focus instead of scanning again or failing.
  fx.write("app/.env.local", "B=2\n");
  auto again = import_result_of(import_target(*fx.state, {root + "/.env.local", ImportTargetKind::Auto}));
  ASSERT_TRUE(again.ok()) << error_text(again);
  EXPECT_TRUE(again->was_existing);
  EXPECT_EQ(again->detail.project.id, first->detail.project.id);
  EXPECT_EQ(again->detail.env_files.size(), 1u);  // not rescanned
  EXPECT_FALSE(again->focused_env_file_id.has_value());

  auto focused = import_result_of(import_target(*fx.state, {root + "/.env", ImportTargetKind::EnvFile}));
  ASSERT_TRUE(focused.ok());
  // This file was stored by the first import, so the pick can be answered with its id.
  EXPECT_EQ(focused->focused_env_file_id, first->detail.env_files[0].id);

  EXPECT_EQ(fx.count("projects"), 1);
  EXPECT_EQ(fx.count("version_snapshots"), 1);
  EXPECT_EQ(fx.count("scan_events"), 1);
}

// Picking one file of an unknown folder imports the whole folder: both files are stored, and the
// pick merely decides which id is reported as focused.
TEST(ImportTarget, AFileOfANewFolderBecomesTheFocusedFile) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  fx.write("app/.env.local", "B=2\n");
  auto reply = import_target(*fx.state, {fx.root("app") + "/.env.local", ImportTargetKind::Auto});
  auto result = import_result_of(reply);
  ASSERT_TRUE(result.ok()) << error_text(result);
  ASSERT_EQ(result->detail.env_files.size(), 2u);
  // Index 1 is .env.local, as the detail lists .env before it.
  EXPECT_EQ(result->focused_env_file_id, result->detail.env_files[1].id);
  EXPECT_EQ(result->detail.project.name, "app");

  // The raw reply is checked at both ends because the parsed result would not show a change in the
  // order of the outer fields.
  const std::string& json = reply.value();
  EXPECT_TRUE(json.starts_with(R"({"detail":{"project":{"id":")")) << json;
  EXPECT_TRUE(
      json.ends_with(",\"focused_env_file_id\":\"" + *result->focused_env_file_id + "\",\"was_existing\":false}"))
      << json;
}

// A file that cannot be read does not stop the import: it is listed with why, and the other
// files are read and stored. The reply in either form says so, the full one as the rows hold it.
TEST(ImportTarget, AFileThatCannotBeReadIsListedWithWhyAndTheOthersAreImported) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  fx.write("app/apps/web/.env.local", "B=\xff\n");
  fx.write("app/apps/api/.env", "C=3\n");
  auto result = import_result_of(import_target(*fx.state, {fx.root("app"), ImportTargetKind::Folder}));
  ASSERT_TRUE(result.ok()) << error_text(result);
  std::vector<std::string> shown;
  // Builds one line per file: path, number of entries and the first four characters of the hash.
  // The closing bracket comes only with an issue, so a file that was read ends in "[" and its
  // hash, while the unread one, which has no hash, gives "0 [] unread: " and the reason.
  for (const EnvFileDetail& file : result->detail.env_files) {
    std::string line =
        file.relative_path + " " + std::to_string(file.entries.size()) + " [" + file.file_hash.substr(0, 4);
    for (const ParseIssueRecord& issue : file.parse_issues) line += "] " + issue.issue_type + ": " + issue.message;
    shown.push_back(line);
  }
  const std::string a = sha256_hex("A=1\n").substr(0, 4);
  const std::string c = sha256_hex("C=3\n").substr(0, 4);
  // The unread file still has its place in path order, after apps/api/.env, although it was
  // written to disk before it.
  EXPECT_EQ(shown, (std::vector<std::string>{".env 1 [" + a, "apps/api/.env 1 [" + c,
                                             "apps/web/.env.local 0 [] unread: " + std::string(kNotUtf8Message)}));
  // The expected text for the full form is put together separately from the stored rows, so the
  // writer is not compared with itself.
  const std::string stored = testing::detail_oracle(fx.db(), result->detail.project.id);
  for (DetailForm form : {DetailForm::Full, DetailForm::Page}) {
    std::string text;
    ASSERT_TRUE(append_project_detail_json(fx.db(), result->detail.project.id, text, nullptr, form).ok());
    if (form == DetailForm::Full) {
      EXPECT_EQ(text, stored);
    }
    // The page form is not compared in full, but it too has to carry the reason the file was not
    // read.
    EXPECT_NE(
        text.find(R"("issue_type":"unread","line_number":1,"message":"Env file is not valid UTF-8 and was not read")"),
        std::string::npos);
  }
}

TEST(ImportTarget, AFailedImportLeavesNothingSoARetryImportsAfresh) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\nB=\n");
  // The trigger makes the snapshot insert fail inside the import. Rows written before that point
  // have to be rolled back; if the project row stayed, the next import would find a known root and
  // return a half stored project as an existing one.
  ASSERT_TRUE(fx.db()
                  .exec("CREATE TEMP TRIGGER refuse_snapshot BEFORE INSERT ON version_snapshots "
                        "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                  .ok());
  auto failed = import_result_of(import_target(*fx.state, {fx.root("app"), ImportTargetKind::Folder}));
  EXPECT_EQ(error_text(failed), "database error: disk full");
  for (const char* table : {"projects", "env_files", "env_entries", "parse_issues", "health_findings", "scan_events"}) {
    EXPECT_EQ(fx.count(table), 0) << table;
  }
  // SQLite does not nest BEGIN, so a transaction left open here would make the retry fail.
  EXPECT_FALSE(fx.db().in_transaction());

  ASSERT_TRUE(fx.db().exec("DROP TRIGGER refuse_snapshot").ok());
  auto retried = import_result_of(import_target(*fx.state, {fx.root("app"), ImportTargetKind::Folder}));
  ASSERT_TRUE(retried.ok()) << error_text(retried);
  EXPECT_FALSE(retried->was_existing);
  // B has an empty value and still counts as a key, hence 2.
  EXPECT_EQ(retried->detail.project.key_count, 2);
}

// The path does not exist, so an import that looked at the disk first would answer with an io
// error. Getting the lock message shows the order of the two checks for both entry points.
TEST(ImportTarget, ALockedWorkspaceIsReportedBeforeThePathIsLookedAt) {
  ProjectFixture fx;
  fx.lock();
  EXPECT_EQ(error_text(import_target(*fx.state, {"/no/such/place", ImportTargetKind::Auto})), "workspace is locked");
  EXPECT_EQ(error_text(import_project(*fx.state, "/no/such/place")), "workspace is locked");
}

// Unlike import_target, this entry point takes folders only and refuses even a valid env file.
TEST(ImportProject, NeedsAnExistingFolder) {
  ProjectFixture fx;
  fx.write("app/.env", "A=1\n");
  EXPECT_EQ(error_text(import_project(*fx.state, fx.root("app") + "/.env")), "project path is not a folder");
  EXPECT_EQ(error_text(import_project(*fx.state, fx.root("app") + "/nope")),
            "io error: No such file or directory (os error 2)");
  // The padding and the trailing slash must be gone before the root is stored. Otherwise the next
  // call, with the bare path, would not find the project and would import it a second time.
  auto detail = detail_of(import_project(*fx.state, " " + fx.root("app") + "/ "));
  ASSERT_TRUE(detail.ok()) << error_text(detail);
  EXPECT_EQ(detail->project.root_path, fx.root("app"));
  auto again = detail_of(import_project(*fx.state, fx.root("app")));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->project.id, detail->project.id);
  EXPECT_EQ(fx.count("version_snapshots"), 1);
}

// Leaves trust_device as the request type sets it; the test that needs it on switches it on
// itself.
CreateWorkspaceAndImportRequest request_for(const std::string& path, const std::string& passphrase) {
  CreateWorkspaceAndImportRequest request;
  request.target = {path, ImportTargetKind::Auto};
  request.passphrase = passphrase;
  return request;
}

// Blank means white space of any of these kinds, including a multibyte space that an ASCII trim
// would miss. The refusal has to come before anything is written: no workspace, no project and no
// key in the slot. A new fixture for each passphrase keeps one case from hiding what another left
// behind.
TEST(CreateWorkspaceAndImport, ABlankPassphraseCreatesNothing) {
  for (const std::string passphrase : {"", "   ", "\t\n", "\xe3\x80\x80"}) {
    ProjectFixture fx;
    fx.lock();
    fx.write("app/.env", "A=1\n");
    auto result = import_result_of(create_workspace_and_import(*fx.state, request_for(fx.root("app"), passphrase)));
    EXPECT_EQ(error_text(result), "passphrase is required to encrypt imported secrets");
    EXPECT_EQ(fx.count("workspace_metadata"), 0);
    EXPECT_EQ(fx.count("projects"), 0);
    EXPECT_FALSE(fx.state->key.has_value());
  }
}

TEST(CreateWorkspaceAndImport, CreatesUnlocksAndImports) {
  ProjectFixture fx;
  fx.lock();
  fx.write("app/.env", "A=1\n");
  // The passphrase has a space on either side, which the two calls further down rely on.
  auto result =
      import_result_of(create_workspace_and_import(*fx.state, request_for(fx.root("app") + "/.env", " pass ")));
  ASSERT_TRUE(result.ok()) << error_text(result);
  EXPECT_FALSE(result->was_existing);
  EXPECT_EQ(result->focused_env_file_id, result->detail.env_files.at(0).id);
  ASSERT_TRUE(fx.state->key.has_value());
  // The value was sealed under the key that is now in the slot.
  EXPECT_EQ(load_entry_value(fx.db(), fx.key(), fx.one("SELECT id FROM env_entries")).value(), "1");

  fx.lock();
  // Now the workspace exists, so the same call unlocks it instead of creating it. "pass" without
  // the spaces is a different passphrase and must leave the slot empty.
  EXPECT_EQ(error_text(create_workspace_and_import(*fx.state, request_for(fx.root("app"), "pass"))),
            "invalid passphrase");
  EXPECT_FALSE(fx.state->key.has_value());

  // The exact passphrase unlocks the existing workspace, and the known root then returns the
  // stored project. A single metadata row shows that no second workspace was made.
  auto again = import_result_of(create_workspace_and_import(*fx.state, request_for(fx.root("app"), " pass ")));
  ASSERT_TRUE(again.ok()) << error_text(again);
  EXPECT_TRUE(again->was_existing);
  EXPECT_EQ(fx.count("workspace_metadata"), 1);
}

// The workspace step is finished before the target is resolved and is not undone when that fails.
// A caller that gets this io error is therefore already unlocked and can go on to pick another
// path.
TEST(CreateWorkspaceAndImport, AnInvalidTargetStillLeavesTheWorkspaceCreatedAndUnlocked) {
  ProjectFixture fx;
  fx.lock();
  auto result =
      import_result_of(create_workspace_and_import(*fx.state, request_for(fx.projects.str() + "/missing", "pw")));
  EXPECT_EQ(error_text(result), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(fx.count("workspace_metadata"), 1);
  EXPECT_TRUE(fx.state->key.has_value());
}

TEST(TrustedDeviceImport, CreateWorkspaceAndImportTrustsTheDeviceWithThePassphraseAsGiven) {
  // From here on the test writes to the system keyring and removes an entry from it, so this line
  // has to stay ahead of everything else.
  MIROVAN_REQUIRE_THROWAWAY_KEYRING();
  testing::ProjectFixture fx;
  fx.lock();
  fx.write("app/.env", "A=1\n");
  auto request = request_for(fx.root("app"), " spaced pass ");
  request.trust_device = true;
  auto result = import_result_of(create_workspace_and_import(*fx.state, std::move(request)));
  ASSERT_TRUE(result.ok()) << testing::error_text(result);
  auto stored = read_trusted_passphrase();
  ASSERT_TRUE(stored.ok()) << testing::error_text(stored);
  // The keyring must hold the passphrase with its spaces, because a trimmed copy would not unlock
  // the workspace later.
  EXPECT_EQ(stored->view(), " spaced pass ");
  // The keyring is not part of the fixture, so the entry has to be removed explicitly.
  ASSERT_TRUE(forget_trusted_passphrase().ok());
}

}  // namespace
}  // namespace mirovan
