#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "modules/findings/findings.hpp"
#include "platform/git_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the real git in `dir` for test set-up; fails the test when it does not succeed.
void git(const TempDir& dir, std::vector<std::string> args) {
  const GitRun run = run_git(dir.str(), args);
  ASSERT_EQ(run.outcome, GitRun::Outcome::Exited);
  ASSERT_EQ(run.exit_status, 0) << args[0];
}

void init_repository(const TempDir& dir) {
  git(dir, {"init", "-q", "."});
  git(dir, {"config", "user.name", "Test"});
  git(dir, {"config", "user.email", "test@example.com"});
}

std::vector<ScannedEnvFile> scan(const TempDir& dir) {
  auto files = scan_project_folder(dir.str());
  EXPECT_TRUE(files.ok()) << app_error_to_string(files.error());
  return files.ok() ? std::move(files).value() : std::vector<ScannedEnvFile>{};
}

std::vector<std::string> lines(const std::vector<GitFindingDraft>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.severity + "|" + f.finding_type + "|" + f.relative_path + "|" + f.message);
  return out;
}

TEST(GitFindings, WithoutGitignoreEveryFileIsNotIgnored) {
  TempDir dir;
  dir.write(".env", "A=1\n");
  dir.write(".env.example", "A=\n");
  EXPECT_EQ(lines(compute_git_findings(dir.str(), scan(dir))),
            (std::vector<std::string>{
                "warning|not_ignored|.env|.env is not covered by .gitignore",
                "warning|not_ignored|.env.example|.env.example is not covered by .gitignore",
            }));
}

TEST(GitFindings, RealRepositoryReportsTrackedFilesOnly) {
  TempDir dir;
  init_repository(dir);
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
                "warning|not_ignored|.env.example|.env.example is not covered by .gitignore",
                "error|tracked|.env.example|.env.example appears to be tracked by git",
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
  git(dir, {"config", "core.fsmonitor", hook.string()});

  const auto findings = compute_git_findings(dir.str(), scan(dir));
  EXPECT_EQ(lines(findings).back(), "error|tracked|.env|.env appears to be tracked by git");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(GitFindings, NoGitEntryInTheRootMeansNoGitRunEvenInsideARepository) {
  TempDir dir;
  init_repository(dir);
  dir.write("sub/.env", "A=1\n");
  git(dir, {"add", "-f", "sub/.env"});
  git(dir, {"commit", "-q", "-m", "initial"});

  auto files = scan_project_folder((dir.path() / "sub").string());
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(lines(compute_git_findings((dir.path() / "sub").string(), *files)),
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
  const std::vector<ScannedEnvFile> files = scan(dir);

  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.str());
  EXPECT_EQ(lines(compute_git_findings(dir.str(), files)),
            std::vector<std::string>{"warning|not_ignored|.env|.env is not covered by .gitignore"});
}

TEST(GitFindings, AGitFileThatIsNoRepositoryGivesNoTrackedFinding) {
  TempDir dir;
  dir.write(".git", "not a repository\n");
  dir.write(".gitignore", ".env\n");
  dir.write(".env", "A=1\n");
  EXPECT_TRUE(compute_git_findings(dir.str(), scan(dir)).empty());
}

}  // namespace
}  // namespace mirovan
