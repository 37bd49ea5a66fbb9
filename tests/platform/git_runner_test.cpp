/*
 * Tests how git is started as a child process and how its answers about tracked files are read.
 * run_git tells whether git ran, timed out or never started; git_tracks_path and git_tracked_paths
 * turn that into yes or no, for one path or for a batch. Most tests put their own folder first on
 * PATH, either empty or with a shell script named git, while others use the installed git and a
 * real repository. ScopedEnv and TempDir undo these changes when a test ends.
 */
#include "platform/git_runner.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace mirovan {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A stand-in `git` on a private PATH, for what a real git cannot show (its environment, a hang).
void write_fake_git(const TempDir& bin, const std::string& body) {
  const auto path = bin.write("git", "#!/bin/sh\n" + body);
  // The owner's execute bit is needed, or a search of PATH would not accept the script.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(GitRunner, MissingGitIsNotStarted) {
  TempDir empty;
  ScopedEnv path("PATH", empty.str());
  const GitRun run = run_git(empty.str(), {"--version"});
  EXPECT_EQ(run.outcome, GitRun::Outcome::NotStarted);
  EXPECT_FALSE(git_tracks_path(empty.str(), ".env"));
}

TEST(GitRunner, RealGitReportsItsExitStatus) {
  TempDir dir;
  const GitRun ok = run_git(dir.str(), {"--version"});
  EXPECT_EQ(ok.outcome, GitRun::Outcome::Exited);
  EXPECT_EQ(ok.exit_status, 0);
  const GitRun bad = run_git(dir.str(), {"no-such-subcommand-here"});
  // A failing command still counts as Exited: the outcome says that git ran to its end, the status
  // how it ended.
  EXPECT_EQ(bad.outcome, GitRun::Outcome::Exited);
  EXPECT_NE(bad.exit_status, 0);
}

TEST(GitRunner, ChildGetsArgumentsWorkingFolderNullStdinAndNoPrompt) {
  TempDir bin;
  TempDir work;
  // The script writes to relative names, so its notes land in whatever folder it was started in.
  // The tests read them back from the work folder.
  write_fake_git(bin,
                 "printf '%s\\n' \"$@\" > args.txt\n"
                 "pwd > cwd.txt\n"
                 "echo \"$GIT_TERMINAL_PROMPT\" > prompt.txt\n"
                 "cat > stdin.txt\n"
                 "ls /proc/$$/fd > fds.txt\n"
                 "echo noise; echo noise >&2\n"
                 "exit 3\n");
  // The private folder comes first so that the script wins over a real git; the others supply cat
  // and ls.
  ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  // Set to 1 in the parent, so the 0 seen by the child must come from run_git.
  ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");

  // Arguments have to arrive unsplit and unexpanded. If a shell had read them, "a b" would be two
  // arguments and a file named x would appear.
  const GitRun run = run_git(work.str(), {"a b", "$(touch x)", "--"});
  EXPECT_EQ(run.outcome, GitRun::Outcome::Exited);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(work.read("args.txt"), "a b\n$(touch x)\n--\n");
  EXPECT_FALSE(std::filesystem::exists(work.path() / "x"));
  EXPECT_EQ(work.read("cwd.txt"), work.str() + "\n");
  EXPECT_EQ(work.read("prompt.txt"), "0\n");
  EXPECT_EQ(work.read("stdin.txt"), "");
  // Only the standard descriptors reach the child (the shell keeps its script on 10 or above).
  std::istringstream fds(work.read("fds.txt"));
  for (std::string line; std::getline(fds, line);) {
    const int fd = std::stoi(line);
    EXPECT_TRUE(fd <= 2 || fd >= 10) << "inherited descriptor " << fd;
  }
}

TEST(GitRunner, AHangingGitIsKilledAtTheLimit) {
  TempDir bin;
  TempDir work;
  // The sleep is a child of the script, not of the test. Killing just the script would leave it
  // running for a minute, so its process id is noted for the check below.
  write_fake_git(bin, "sleep 60 &\necho $! > child.txt\nwait\n");
  ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");

  const GitRun run = run_git(work.str(), {}, std::chrono::milliseconds(300));
  EXPECT_EQ(run.outcome, GitRun::Outcome::TimedOut);
  // This second run overwrites child.txt, so the process looked up below is the one started here.
  EXPECT_FALSE(git_tracks_path(work.str(), ".env", std::chrono::milliseconds(300)));
  // What git started dies with it: gone, or at most a zombie waiting for its reaper.
  const std::string child = work.read("child.txt");
  ASSERT_FALSE(child.empty());
  // Cuts the newline that echo added: "1234\n" gives /proc/1234/stat.
  const std::string proc = "/proc/" + child.substr(0, child.size() - 1) + "/stat";
  std::string state;
  // Death is not instantaneous, so this polls for up to 200 * 10 ms = 2 s. An empty state means
  // the process entry is gone; in the stat line the state letter follows the command name in
  // parentheses, so ") Z" marks a zombie.
  for (int i = 0; i < 200; ++i) {
    state.clear();
    if (FILE* f = std::fopen(proc.c_str(), "r")) {
      char buffer[512] = {};
      if (std::fgets(buffer, sizeof buffer, f) != nullptr) state = buffer;
      std::fclose(f);
    }
    if (state.empty() || state.find(") Z") != std::string::npos) break;
    ::usleep(10'000);
  }
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

}  // namespace
}  // namespace mirovan

namespace mirovan {
namespace {

void git_ok(const TempDir& dir, const std::vector<std::string>& args) {
  const GitRun run = run_git(dir.str(), args);
  ASSERT_EQ(run.outcome, GitRun::Outcome::Exited);
  ASSERT_EQ(run.exit_status, 0) << args[0];
}

// A repository whose index holds paths that tempt a batched answer to differ from one run per path.
void make_tricky_repository(const TempDir& dir) {
  git_ok(dir, {"init", "-q", "."});
  // The commit needs an identity, and the machine running the test may have none configured.
  git_ok(dir, {"config", "user.name", "Test"});
  git_ok(dir, {"config", "user.email", "test@example.com"});
  for (const char* path : {"x/.env", "a/.env.local", "p/.env/inner", "sp ace/.env", "caf\xC3\xA9/.env", "nl\n/.env",
                           ".env.example", "a-b/.env"}) {
    dir.write(path, "K=v\n");
  }
  // Forced, so that ignore rules set up on the machine cannot keep the .env files out of the
  // index.
  git_ok(dir, {"add", "-f", "--", "."});
  git_ok(dir, {"commit", "-q", "-m", "initial"});
}

const std::vector<std::string> kQueries = {
    "x/.env",    "[x]/.env",     "a/.env", "a/.env.local", "p/.env", "p", "sp ace/.env", "caf\xC3\xA9/.env",
    "nl\n/.env", ".env.example", ".env",   "a-b/.env",     "a",      "*", "x/*",
};

TEST(GitTrackedPaths, BatchedAnswersEqualOneRunPerPath) {
  TempDir dir;
  make_tricky_repository(dir);
  std::vector<bool> one_by_one;
  for (const auto& path : kQueries) one_by_one.push_back(git_tracks_path(dir.str(), path));
  // The answers come back in the order of the queries, one for each.
  EXPECT_EQ(git_tracked_paths(dir.str(), kQueries), one_by_one);
  EXPECT_EQ(one_by_one, (std::vector<bool>{true, false, false, true, true, true, true, true, true, true, false, true,
                                           true, false, false}));
}

TEST(GitTrackedPaths, AFailedBatchFallsBackToOneRunPerPath) {
  TempDir dir;
  make_tricky_repository(dir);
  // A git that refuses any list longer than one path, as it does for a path inside a submodule.
  TempDir bin;
  // Counts the arguments after "--" and exits with 128 if there are several. The batch of three
  // paths below fails that way, while a run with one path gets through to the real git.
  const auto wrapper = bin.write("git",
                                 "#!/bin/sh\n"
                                 "n=0; seen=0\n"
                                 "for a in \"$@\"; do [ $seen = 1 ] && n=$((n+1)); [ \"$a\" = -- ] && seen=1; done\n"
                                 "[ $n -gt 1 ] && exit 128\n"
                                 "exec /usr/bin/git \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  EXPECT_EQ(git_tracked_paths(dir.str(), {"x/.env", ".env", "a/.env.local"}), (std::vector<bool>{true, false, true}));
}

TEST(GitTrackedPaths, ABatchThatTimesOutCountsAsNotTrackedWithoutAFurtherRunPerPath) {
  TempDir bin;
  TempDir work;
  // Appends a line at each start, so calls.txt shows how often git was run.
  write_fake_git(bin, "echo run >> calls.txt\nsleep 60 &\nwait\n");
  ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  // The limit leaves a loaded machine time to start the fake git, which then never ends.
  EXPECT_EQ(git_tracked_paths(work.str(), {".env", "a/.env", "b/.env"}, std::chrono::seconds(5)),
            (std::vector<bool>{false, false, false}));
  // A hanging git would otherwise hold the scan for one more limit per path.
  EXPECT_EQ(work.read("calls.txt"), "run\n");
}

TEST(GitTrackedPaths, NothingIsTrackedWithoutGitOrOutsideARepository) {
  TempDir dir;
  dir.write(".env", "A=1\n");
  // The real git runs but finds no repository here. That gives false, not an error.
  EXPECT_EQ(git_tracked_paths(dir.str(), {".env"}), std::vector<bool>{false});
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.str());
  EXPECT_EQ(git_tracked_paths(dir.str(), {".env"}), std::vector<bool>{false});
  // No queries give an empty answer, even with no git on PATH.
  EXPECT_TRUE(git_tracked_paths(dir.str(), {}).empty());
}

}  // namespace
}  // namespace mirovan
