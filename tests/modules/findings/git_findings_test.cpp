/*
 * Checks the findings about env files that .gitignore does not cover or that git tracks, using
 * real repositories in temporary folders. The first tests scan a folder and compute the findings
 * directly, while the later ones import a project and read the stored rows or the replies.
 * Coverage is worked out from the .gitignore files alone, whereas tracked files come from running
 * git, which happens only when the project root itself has a .git entry. Several tests therefore
 * stage or commit a file and then check whether a tracked finding appears. The machine running
 * them needs git on its PATH.
 */
#include <sys/wait.h>

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modules/findings/findings.hpp"
#include "modules/projects/commands.hpp"
#include "shared/text.hpp"
#include "platform/git_runner.hpp"
#include "modules/projects/project_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the real git in `dir` for test set-up; fails the test when it does not succeed.
void git(const std::string& dir, std::vector<std::string> args) {
  // A failed ASSERT leaves just this helper and not the calling test. Callers that must stop wrap
  // the call in ASSERT_NO_FATAL_FAILURE.
  const GitRun run = run_git(dir, args);
  ASSERT_EQ(run.outcome, GitRun::Outcome::Exited);
  ASSERT_EQ(run.exit_status, 0) << args[0];
}
void git(const TempDir& dir, std::vector<std::string> args) { git(dir.str(), std::move(args)); }

// The identity is set in the repository itself, so commits work on a machine where git has no user
// configured.
void init_repository(const std::string& dir) {
  git(dir, {"init", "-q", "."});
  git(dir, {"config", "user.name", "Test"});
  git(dir, {"config", "user.email", "test@example.com"});
}
void init_repository(const TempDir& dir) { init_repository(dir.str()); }

ProjectScan scan(const TempDir& dir) {
  auto scanned = scan_project_folder(dir.str());
  EXPECT_TRUE(scanned.ok()) << app_error_to_string(scanned.error());
  // ASSERT cannot be used in a function that returns a value, so a failed scan is recorded above
  // and the test goes on with an empty scan.
  return scanned.ok() ? std::move(scanned).value() : ProjectScan{};
}

std::vector<std::string> lines(const std::vector<GitFindingDraft>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings)
    out.push_back(f.severity + "|" + f.finding_type + "|" + f.relative_path + "|" + f.message);
  return out;
}

TEST(GitFindings, WithoutGitignoreEveryFileButTheExamplesIsNotIgnored) {
  TempDir dir;
  dir.write(".env", "A=1\n");
  dir.write(".env.example", "A=\n");
  dir.write("apps/web/.env.example", "A=\n");
  dir.write("apps/web/.env.example.local", "A=\n");
  // A file named exactly .env.example is exempt at any depth. The name .env.example.local merely
  // starts like one, so it is reported.
  EXPECT_EQ(
      lines(compute_git_findings(dir.str(), scan(dir))),
      (std::vector<std::string>{
          "warning|not_ignored|.env|.env is not covered by .gitignore",
          "warning|not_ignored|apps/web/.env.example.local|apps/web/.env.example.local is not covered by .gitignore",
      }));
}

TEST(GitFindings, RealRepositoryReportsTrackedFilesButNoCommittedExample) {
  TempDir dir;
  init_repository(dir);
  // The lines end in CRLF, and the pattern must still match as ".env" without the carriage return.
  // It then covers .env, x/.env and [x]/.env, which leaves apps/.env.local as the one uncovered
  // file.
  dir.write(".gitignore", ".env\r\n!.env.example\r\n");
  dir.write(".env", "A=1\n");
  dir.write(".env.example", "A=\n");
  dir.write("x/.env", "B=1\n");
  dir.write("[x]/.env", "C=1\n");
  dir.write("apps/.env.local", "D=1\n");
  // Read as a glob, "[x]/.env" would match the tracked x/.env.
  git(dir, {"add", "-f", ".env.example", "x/.env", ".gitignore"});
  git(dir, {"commit", "-q", "-m", "initial"});

  EXPECT_EQ(lines(compute_git_findings(dir.str(), scan(dir))),
            (std::vector<std::string>{
                "warning|not_ignored|apps/.env.local|apps/.env.local is not covered by .gitignore",
                "error|tracked|x/.env|x/.env appears to be tracked by git",
            }));
}

TEST(GitFindings, RepositoryFsmonitorCommandNeverRuns) {
  TempDir dir;
  init_repository(dir);
  dir.write(".env", "A=1\n");
  git(dir, {"add", "-f", ".env"});
  git(dir, {"commit", "-q", "-m", "initial"});
  const fs::path marker = dir.path() / "fsmonitor-ran";
  const auto hook = dir.write("hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  // The hook is configured after the last set-up command, so a marker could come only from the git
  // run behind the findings.
  git(dir, {"config", "core.fsmonitor", hook.string()});

  const auto findings = compute_git_findings(dir.str(), scan(dir));
  // The tracked finding proves that git did run, so the missing marker is not just the result of
  // git being skipped. It is the last line because .env, with no .gitignore, is also reported as
  // not ignored.
  EXPECT_EQ(lines(findings).back(), "error|tracked|.env|.env appears to be tracked by git");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(GitFindings, NoGitEntryInTheRootMeansNoGitRunEvenInsideARepository) {
  TempDir dir;
  init_repository(dir);
  dir.write("sub/.env", "A=1\n");
  git(dir, {"add", "-f", "sub/.env"});
  git(dir, {"commit", "-q", "-m", "initial"});

  // The scan starts in sub, which has no .git of its own although the repository above tracks
  // sub/.env. The file is therefore reported as not ignored but not as tracked.
  auto scanned = scan_project_folder((dir.path() / "sub").string());
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(lines(compute_git_findings((dir.path() / "sub").string(), *scanned)),
            std::vector<std::string>{"warning|not_ignored|.env|.env is not covered by .gitignore"});
}

TEST(GitFindings, MissingGitOnlySuppressesTrackedFindings) {
  TempDir dir;
  init_repository(dir);
  dir.write(".gitignore", "*.local\n");
  dir.write(".env", "A=1\n");
  dir.write(".env.local", "A=1\n");
  git(dir, {"add", "-f", ".env", ".env.local"});
  git(dir, {"commit", "-q", "-m", "initial"});
  // The scan and the commits come before PATH is changed, so the missing git affects just the
  // findings.
  const ProjectScan files = scan(dir);

  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.str());
  // Both files are tracked. With git out of reach, .env.local is covered and gives nothing, and
  // .env keeps its coverage warning; the failure to start git is not an error.
  EXPECT_EQ(lines(compute_git_findings(dir.str(), files)),
            std::vector<std::string>{"warning|not_ignored|.env|.env is not covered by .gitignore"});
}

// The .git entry is an ordinary file that points to no repository, so git has no tracked files to
// report. The .gitignore covers .env, which leaves the list empty.
TEST(GitFindings, AGitFileThatIsNoRepositoryGivesNoTrackedFinding) {
  TempDir dir;
  dir.write(".git", "not a repository\n");
  dir.write(".gitignore", ".env\n");
  dir.write(".env", "A=1\n");
  EXPECT_TRUE(compute_git_findings(dir.str(), scan(dir)).empty());
}

// What an import through the core stored: "path|severity|type" per git finding, in stored order.
std::vector<std::string> stored_git_findings(testing::ProjectFixture& fx, const std::string& project_id) {
  // Ordering by rowid keeps the order of insertion, so the expected lists also fix the order in
  // which findings are stored.
  return fx.rows(
      "SELECT f.relative_path, g.severity, g.finding_type FROM git_findings g "
      "JOIN env_files f ON f.id = g.env_file_id WHERE g.project_id = '" +
      project_id + "' ORDER BY g.rowid");
}

void write_files(testing::ProjectFixture& fx, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, content] : files) fx.write(path, content);
}

TEST(GitFindings, AnImportStoresCoverageAsGitSeesItWithNestedGitignoreFiles) {
  testing::ProjectFixture fx;
  const std::string root = fx.root("shop");
  // The root pattern ".env*.local" covers .env.local. In apps/web, "/.env" is anchored to that
  // folder: it covers apps/web/.env but neither apps/web/.env.production nor apps/api/.env.
  // "/config/" covers the whole folder and with it config/.env. The root .env is uncovered and
  // also committed, so it gets two findings.
  write_files(fx, {{"shop/.gitignore", "node_modules\n.env*.local\n"},
                   {"shop/apps/web/.gitignore", "/.env\n/config/\n"},
                   {"shop/.env", "A=1\n"},
                   {"shop/.env.local", "A=1\n"},
                   {"shop/.env.example", "A=\n"},
                   {"shop/apps/web/.env", "A=1\n"},
                   {"shop/apps/web/.env.production", "A=1\n"},
                   {"shop/apps/web/config/.env", "A=1\n"},
                   {"shop/apps/api/.env", "A=1\n"}});
  ASSERT_NO_FATAL_FAILURE(init_repository(root));
  ASSERT_NO_FATAL_FAILURE(git(root, {"add", "-f", ".env", ".env.example", ".gitignore"}));
  ASSERT_NO_FATAL_FAILURE(git(root, {"commit", "-q", "-m", "initial"}));

  const std::string id = fx.import("shop");
  EXPECT_EQ(stored_git_findings(fx, id), (std::vector<std::string>{
                                             ".env|warning|not_ignored",
                                             ".env|error|tracked",
                                             "apps/api/.env|warning|not_ignored",
                                             "apps/web/.env.production|warning|not_ignored",
                                         }));
}

// A .gitignore is matched as its bytes and never goes into a reply: with Latin-1 lines in it, the
// replies that carry findings stay UTF-8.
TEST(GitFindings, AGitignoreWithLinesThatAreNotUtf8StillCoversAndEveryReplyStaysUtf8) {
  testing::ProjectFixture fx;
  const std::string root = fx.root("app");
  // ".env" covers both files of that name. "[\xE9x].env.local" asks for one more character before
  // ".env.local", so it does not match .env.local, which stays the single finding.
  write_files(fx, {{"app/.gitignore", "# fichiers g\xE9n\xE9r\xE9s\n.env\n.env.d\xE9v\n[\xE9x].env.local\n"},
                   {"app/.env", "A=1\n"},
                   {"app/.env.local", "A=1\n"},
                   {"app/apps/.env", "A=1\n"}});
  ASSERT_NO_FATAL_FAILURE(init_repository(root));

  auto imported = import_project(*fx.state, root, DetailForm::Full);
  ASSERT_TRUE(imported.ok()) << app_error_to_string(imported.error());
  // The reply is checked as raw text before it is parsed, since the parser would reject bad bytes
  // with an exception instead of a plain test failure.
  EXPECT_TRUE(is_valid_utf8(imported.value()));
  const nlohmann::json detail = nlohmann::json::parse(imported.value());
  std::vector<std::string> found;
  for (const nlohmann::json& finding : detail["git"]) found.push_back(finding["message"]);
  EXPECT_EQ(found, std::vector<std::string>{".env.local is not covered by .gitignore"});
  // The safety check builds its reply on a path of its own, so its bytes are checked as well.
  auto checked = run_git_safety_check(*fx.state, detail["project"]["id"]);
  ASSERT_TRUE(checked.ok());
  std::string reply;
  write_git_findings_json(checked.value(), reply);
  EXPECT_TRUE(is_valid_utf8(reply));
}

TEST(GitFindings, AnImportOfAFolderInsideALargerWorkTreeTakesItsGitignoreFilesButRunsNoGit) {
  testing::ProjectFixture fx;
  const std::string top = fx.root("top");
  // Patterns above the project count from their own folder: "/svc/api/.env.production" from top,
  // "api/config/" from svc. Together with "*.local" they cover all but svc/api/.env.
  write_files(fx, {{"top/.gitignore", "*.local\n/svc/api/.env.production\n"},
                   {"top/svc/.gitignore", "api/config/\n"},
                   {"top/svc/api/.env", "A=1\n"},
                   {"top/svc/api/.env.local", "A=1\n"},
                   {"top/svc/api/.env.production", "A=1\n"},
                   {"top/svc/api/config/.env", "A=1\n"}});
  ASSERT_NO_FATAL_FAILURE(init_repository(top));
  // Staging is enough for git to track the file, so no commit is needed. A tracked finding would
  // appear below if git were run for svc/api, which has no .git entry.
  ASSERT_NO_FATAL_FAILURE(git(top, {"add", "-f", "svc/api/.env"}));

  const std::string id = fx.import("top/svc/api");
  EXPECT_EQ(stored_git_findings(fx, id), std::vector<std::string>{".env|warning|not_ignored"});
}

}  // namespace
}  // namespace mirovan
